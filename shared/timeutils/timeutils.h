// Date arithmetic: seconds since 1970-01-01 to and from calendar dates, for the time module.
//
// The calendar is the simple one valid from 1970 to 2099: every fourth year is a leap year
// (2000 is one, 2100 would not be, so 2100 is outside the range). Every conversion here
// refuses, rather than miscomputes, a value outside that range.
#pragma once

#include <cstdint>

struct timeutils_struct_time_t {
    uint16_t tm_year; // 1970..2099
    uint8_t tm_mon;   // 1..12
    uint8_t tm_mday;  // 1..31
    uint8_t tm_hour;  // 0..23
    uint8_t tm_min;   // 0..59
    uint8_t tm_sec;   // 0..59
    uint8_t tm_wday;  // 0..6, Monday = 0
    uint16_t tm_yday; // 1..366
};

inline constexpr uint32_t TIMEUTILS_YEAR_MIN = 1970;
inline constexpr uint32_t TIMEUTILS_YEAR_MAX = 2099;
// 2099-12-31 23:59:59, the last second the leap-year rule above gets right.
inline constexpr uint64_t TIMEUTILS_SECONDS_MAX = 4102444799ULL;

bool timeutils_is_leap_year(uint32_t year);
// month 1..12
uint8_t timeutils_days_in_month(uint32_t year, uint8_t month);
// Day of the year (1-based) of a valid date.
uint16_t timeutils_year_day(uint32_t year, uint8_t month, uint8_t mday);

// The date of t seconds since 1970; false (tm untouched) when t > TIMEUTILS_SECONDS_MAX.
[[nodiscard]] bool timeutils_seconds_since_1970_to_struct_time(uint64_t t, timeutils_struct_time_t *tm);
// Seconds since 1970 of a valid date and time (year in range, every field in range).
uint64_t timeutils_seconds_since_1970(uint32_t year, uint8_t month, uint8_t mday, uint8_t hour, uint8_t minute,
                                      uint8_t second);

// Seconds since 1970 of fields that may be out of their ranges in either direction: seconds
// carry into minutes, minutes into hours, hours into days, months into years, and days roll
// through the month lengths. False when the normalised moment is outside 1970..2099.
[[nodiscard]] bool timeutils_mktime_1970(int32_t year, int32_t month, int32_t mday, int32_t hours, int32_t minutes,
                                         int32_t seconds, uint64_t *out);
