/*
 * Checks that calendar fields survive conversion to day numbers, time points and file times, and
 * that patterns format them.
 */
#include "platform/datetime.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(DateTime, DaysCountFrom1899) {
    EXPECT_DOUBLE_EQ(EncodeDateTime({1899, 12, 30, 0, 0, 0, 0}), 0.0);
    // Two days after day zero, and noon adds half a day.
    EXPECT_DOUBLE_EQ(EncodeDateTime({1900, 1, 1, 12, 0, 0, 0}), 2.5);
    EXPECT_DOUBLE_EQ(EncodeDateTime({2026, 12, 17, 0, 0, 0, 0}), 46373.0);
}

TEST(DateTime, EncodeDecodeRoundTripsToTheMillisecond) {
    // The eighth field is the weekday, counted from Sunday as 1: 2026-02-28 is a Saturday, hence
    // 7.
    const LocalDateTime samples[] = {
        {2026, 2, 28, 23, 59, 59, 999, 7}, {2024, 2, 29, 0, 0, 0, 1, 5}, {1999, 12, 31, 12, 30, 15, 500, 6}};
    for (const auto& d : samples) EXPECT_EQ(DecodeDateTime(EncodeDateTime(d)), d) << d.year;
    EXPECT_EQ(DayOfWeek(2026, 12, 17), 5);  // Thursday
}

TEST(DateTime, LocalTimeAndFileTimeRoundTrip) {
    const auto t = FromLocal({2026, 6, 1, 8, 30, 0, 250});
    EXPECT_EQ(ToLocal(t).minute, 30);
    EXPECT_EQ(ToLocal(FromTDateTime(ToTDateTime(t))), ToLocal(t));
    EXPECT_EQ(FromFileTime(ToFileTime(t)), t);
    // 134774 days from 1601-01-01 to 1970-01-01, times 864000000000 steps of 100 ns.
    EXPECT_EQ(ToFileTime(std::chrono::system_clock::time_point{}), 116444736000000000ULL);
}

TEST(DateTime, FormatsDelphiStyleTokens) {
    const LocalDateTime d{2026, 3, 4, 9, 7, 5, 42};
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", d), "2026-03-04 09:07:05.042");
    EXPECT_EQ(FormatDateTime("yyyy/mm/dd hh:nn:ss", d), "2026/03/04 09:07:05");
    // Single letters add no leading zero; quoted text is copied.
    EXPECT_EQ(FormatDateTime("d.m.yy 'at' h", d), "4.3.26 at 9");
}

}  // namespace
}  // namespace platform
