#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Days since 1899-12-30, the fraction is the time of day; the database and the host's
// records count time this way.
using TDateTime = double;

// A broken-down local date and time.
struct LocalDateTime {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int dayOfWeek = 7;  // 1 = Sunday .. 7 = Saturday

    bool operator==(const LocalDateTime&) const = default;
};

LocalDateTime ToLocal(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point FromLocal(const LocalDateTime& d);

// Calendar arithmetic without a time zone.
TDateTime EncodeDateTime(const LocalDateTime& d);
LocalDateTime DecodeDateTime(TDateTime value);
int DayOfWeek(int year, int month, int day);  // 1 = Sunday

// Local wall time as TDateTime and back.
TDateTime ToTDateTime(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point FromTDateTime(TDateTime value);

// FILETIME: 100 ns intervals since 1601-01-01 UTC.
std::uint64_t ToFileTime(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point FromFileTime(std::uint64_t fileTime);

// Formats with the tokens yyyy yy mm dd hh nn ss zzz (m, d, h, n, s without leading zero);
// text in double or single quotes and any other character is copied.
std::string FormatDateTime(std::string_view format, const LocalDateTime& d);

}  // namespace platform
