// Date arithmetic against CPython's time.gmtime and calendar.timegm (tables from gen_timeutils_cases.py).

#include <gtest/gtest.h>

#include "shared/timeutils/timeutils.h"

namespace {

// Checks the conversions between seconds since 1970 and calendar fields in both directions. Rows
// of the first type pair a moment with its exact fields and drive both directions; rows of the
// second give fields that may lie outside their usual ranges, with the seconds they must add up
// to. Both types have to stand before the include of the tables that use them. The other tests
// need no table: they probe the edges of the supported range and hold the years in it against the
// Gregorian leap rule.
struct date_case_t {
    uint64_t seconds;
    int year, month, mday, hour, minute, second, wday, yday;
};
// The fields are signed so that a row can go below a field's range and force a borrow from the
// larger ones.
struct mktime_case_t {
    int32_t year, month, mday, hour, minute, second;
    uint64_t seconds;
};
#include "timeutils_cases.inc"

TEST(Timeutils, SecondsToDateMatchesCPython) {
    for (const date_case_t &c : date_cases) {
        SCOPED_TRACE(c.seconds);
        timeutils_struct_time_t tm{};
        ASSERT_TRUE(timeutils_seconds_since_1970_to_struct_time(c.seconds, &tm));
        EXPECT_EQ(tm.tm_year, c.year);
        EXPECT_EQ(tm.tm_mon, c.month);
        EXPECT_EQ(tm.tm_mday, c.mday);
        EXPECT_EQ(tm.tm_hour, c.hour);
        EXPECT_EQ(tm.tm_min, c.minute);
        EXPECT_EQ(tm.tm_sec, c.second);
        EXPECT_EQ(tm.tm_wday, c.wday);
        EXPECT_EQ(tm.tm_yday, c.yday);
        // The day of the year is also worked out from the date alone and must agree with the
        // table; it counts from 1, as 31 December gives 365 or 366 below.
        EXPECT_EQ(timeutils_year_day(tm.tm_year, tm.tm_mon, tm.tm_mday), c.yday);
    }
}

TEST(Timeutils, DateToSecondsMatchesCPython) {
    for (const date_case_t &c : date_cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(timeutils_seconds_since_1970(c.year, c.month, c.mday, c.hour, c.minute, c.second), c.seconds);
        uint64_t t = 0;
        ASSERT_TRUE(timeutils_mktime_1970(c.year, c.month, c.mday, c.hour, c.minute, c.second, &t));
        EXPECT_EQ(t, c.seconds);
    }
}

TEST(Timeutils, MktimeNormalisesFieldsLikeCPython) {
    for (const mktime_case_t &c : mktime_cases) {
        SCOPED_TRACE(::testing::Message() << c.year << "-" << c.month << "-" << c.mday << " " << c.hour << ":"
                                          << c.minute << ":" << c.second);
        uint64_t t = 0;
        ASSERT_TRUE(timeutils_mktime_1970(c.year, c.month, c.mday, c.hour, c.minute, c.second, &t));
        EXPECT_EQ(t, c.seconds);
    }
}

TEST(Timeutils, RefusesMomentsOutsideTheCalendar) {
    timeutils_struct_time_t tm{};
    // A marker value: it shows whether a refused conversion wrote to the struct.
    tm.tm_year = 1234;
    EXPECT_FALSE(timeutils_seconds_since_1970_to_struct_time(TIMEUTILS_SECONDS_MAX + 1, &tm));
    EXPECT_FALSE(timeutils_seconds_since_1970_to_struct_time(UINT64_MAX, &tm));
    EXPECT_EQ(tm.tm_year, 1234); // untouched on refusal

    // The extreme rows would overflow 32-bit sums of the fields. In the last one the month alone
    // reaches back about 178 million years (2147483648 / 12).
    struct {
        int32_t year, month, mday, hour, minute, second;
    } const refused[] = {
        {2100, 1, 1, 0, 0, 0},           // where every-fourth-year stops being right
        {2099, 12, 31, 23, 59, 60},      // one second past the end, by carrying
        {1969, 12, 31, 23, 59, 59},      // before the epoch
        {1970, 1, 1, 0, 0, -1},          // the same, by borrowing
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
        {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
        {2000, INT32_MIN, 1, 0, 0, 0},
    };
    for (const auto &r : refused) {
        uint64_t t = 7;
        EXPECT_FALSE(timeutils_mktime_1970(r.year, r.month, r.mday, r.hour, r.minute, r.second, &t)) << r.year;
        EXPECT_EQ(t, 7u);
    }
}

TEST(Timeutils, LeapYearsAndMonthLengths) {
    // Every fourth year, with no century rule: 2000 is leap, which is right; 2100 is out of range.
    for (uint32_t year = TIMEUTILS_YEAR_MIN; year <= TIMEUTILS_YEAR_MAX; year++) {
        bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        EXPECT_EQ(timeutils_is_leap_year(year), leap) << year;
        EXPECT_EQ(timeutils_days_in_month(year, 2), leap ? 29 : 28) << year;
        // The last day of the year depends on all the preceding month lengths, so an error in one
        // shows here.
        EXPECT_EQ(timeutils_year_day(year, 12, 31), leap ? 366 : 365) << year;
    }
    const uint8_t lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (uint8_t m = 1; m <= 12; m++) {
        EXPECT_EQ(timeutils_days_in_month(2001, m), lengths[m - 1]) << int(m);
    }
}

} // namespace
