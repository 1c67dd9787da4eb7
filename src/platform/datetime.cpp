/*
 * Converts between system clock time, broken-down local time, day-count doubles and FILETIME, and
 * formats local time as text. LocalDateTime is the hub: ToTDateTime and FromTDateTime pass through
 * it, and only ToLocal and FromLocal consult the time zone. The FILETIME pair bypasses it and
 * shifts the epoch directly. Day counts and local times carry milliseconds at best, so finer parts
 * are lost on that path.
 */
#include "platform/datetime.h"

#include <cmath>
#include <ctime>

namespace platform {
namespace {

using namespace std::chrono;

// Day 0 is 1899-12-30, so 1970-01-01 is day 25569.
constexpr int kDaysFrom1899To1970 = 25569;
constexpr std::int64_t kFileTimeTo1970 = 116444736000000000LL;  // 100 ns units
constexpr double kMsPerDay = 86400000.0;

}  // namespace

int DayOfWeek(int year, int month, int day) {
    const auto days = sys_days{std::chrono::year{year} / month / day};
    // c_encoding counts from Sunday = 0; 1970-01-01, a Thursday, gives 4 + 1 = 5.
    return static_cast<int>(weekday{days}.c_encoding()) + 1;
}

LocalDateTime ToLocal(system_clock::time_point t) {
    const auto secs = time_point_cast<seconds>(t);
    auto ms = duration_cast<milliseconds>(t - secs).count();
    auto whole = system_clock::to_time_t(secs);
    // The cast to seconds truncates toward zero: 250 ms before 1970 gives second 0 and -250 ms,
    // which becomes second -1 and 750 ms.
    if (ms < 0) {  // times before 1970 round toward the earlier second
        ms += 1000;
        --whole;
    }
    std::tm tm{};
    localtime_r(&whole, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
            static_cast<int>(ms), tm.tm_wday + 1};
}

system_clock::time_point FromLocal(const LocalDateTime& d) {
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = d.hour;
    tm.tm_min = d.minute;
    tm.tm_sec = d.second;
    // -1 lets mktime decide whether daylight saving applies. An hour repeated when clocks go back
    // is ambiguous, so such a time may not return to the same instant.
    tm.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&tm)) + milliseconds(d.millisecond);
}

TDateTime EncodeDateTime(const LocalDateTime& d) {
    const auto days = sys_days{year{d.year} / d.month / d.day}.time_since_epoch().count();
    const double timeOfDay =
        ((d.hour * 60.0 + d.minute) * 60.0 + d.second) * 1000.0 + d.millisecond;
    // 1970-01-01 06:00 gives 25569.25. The time of day is added to negative days too, as
    // DecodeDateTime expects.
    return static_cast<double>(days + kDaysFrom1899To1970) + timeOfDay / kMsPerDay;
}

LocalDateTime DecodeDateTime(TDateTime value) {
    // Rounding to whole milliseconds first keeps a tiny error in the double from turning 12:00:00
    // into 11:59:59.999.
    const auto totalMs = static_cast<std::int64_t>(std::llround(value * kMsPerDay));
    auto dayNumber = totalMs / 86400000;
    auto msOfDay = totalMs % 86400000;
    // Division truncates toward zero, so days before the epoch need a borrow: -0.25 gives day 0
    // and -21600000 ms, corrected to day -1 at 18:00.
    if (msOfDay < 0) {
        msOfDay += 86400000;
        --dayNumber;
    }
    const sys_days days{std::chrono::days{dayNumber - kDaysFrom1899To1970}};
    const year_month_day ymd{days};
    LocalDateTime d;
    d.year = static_cast<int>(ymd.year());
    d.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    d.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    d.hour = static_cast<int>(msOfDay / 3600000);
    d.minute = static_cast<int>(msOfDay / 60000 % 60);
    d.second = static_cast<int>(msOfDay / 1000 % 60);
    d.millisecond = static_cast<int>(msOfDay % 1000);
    d.dayOfWeek = static_cast<int>(weekday{days}.c_encoding()) + 1;
    return d;
}

TDateTime ToTDateTime(system_clock::time_point t) { return EncodeDateTime(ToLocal(t)); }

system_clock::time_point FromTDateTime(TDateTime value) { return FromLocal(DecodeDateTime(value)); }

std::uint64_t ToFileTime(system_clock::time_point t) {
    const auto ticks = duration_cast<duration<std::int64_t, std::ratio<1, 10000000>>>(
        t.time_since_epoch());
    return static_cast<std::uint64_t>(ticks.count() + kFileTimeTo1970);
}

system_clock::time_point FromFileTime(std::uint64_t fileTime) {
    const auto ticks = static_cast<std::int64_t>(fileTime) - kFileTimeTo1970;
    return system_clock::time_point{
        duration_cast<system_clock::duration>(duration<std::int64_t, std::ratio<1, 10000000>>{ticks})};
}

std::string FormatDateTime(std::string_view format, const LocalDateTime& d) {
    std::string out;
    auto number = [&out](int v, int width) {
        std::string digits = std::to_string(v);
        // The width is a minimum; longer numbers are written in full.
        if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
        out += digits;
    };
    std::size_t i = 0;
    auto starts = [&](std::string_view token) { return format.substr(i, token.size()) == token; };
    while (i < format.size()) {
        const char c = format[i];
        if (c == '"' || c == '\'') {
            // An unclosed quote copies everything to the end of the format, and an empty pair
            // copies nothing.
            const auto end = format.find(c, i + 1);
            const auto stop = end == std::string_view::npos ? format.size() : end;
            out.append(format.substr(i + 1, stop - i - 1));
            i = stop == format.size() ? stop : stop + 1;
        } else if (starts("yyyy")) {
            number(d.year, 4), i += 4;
        } else if (starts("yy")) {
            number(d.year % 100, 2), i += 2;
        } else if (starts("zzz")) {
            number(d.millisecond, 3), i += 3;
        } else if (starts("mm") || starts("dd") || starts("hh") || starts("nn") || starts("ss")) {
            // m is the month wherever it stands; minutes need n, as in hh:nn.
            const int v = c == 'm' ? d.month : c == 'd' ? d.day : c == 'h' ? d.hour : c == 'n' ? d.minute : d.second;
            number(v, 2), i += 2;
        } else if (c == 'm' || c == 'd' || c == 'h' || c == 'n' || c == 's') {
            const int v = c == 'm' ? d.month : c == 'd' ? d.day : c == 'h' ? d.hour : c == 'n' ? d.minute : d.second;
            number(v, 1), i += 1;
        } else {
            out.push_back(c), ++i;
        }
    }
    return out;
}

}  // namespace platform
