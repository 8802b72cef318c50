// Date arithmetic: seconds since 1970 to and from calendar dates (1970 to 2099).
#include "shared/timeutils/timeutils.h"

#define SECONDS_PER_DAY (86400)
// 1968-03-01 to 1970-01-01: counting from a March first puts each leap day at a cycle's end.
#define DAYS_1968_MARCH_TO_1970 (671)
#define DAYS_PER_4_YEARS (1461)
// 1970-01-01 was a Thursday (Monday = 0).
#define WEEKDAY_1970 (3)

// Days before each month, January first, in a common year.
static const uint16_t days_before_month[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
// Month lengths from March on; the last is February of a leap year, closing the 4-year cycle.
static const uint8_t days_in_month_from_march[] = {31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31, 29};

static int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of the first of a month, for any year at all (month 1..12); the
// proleptic four-year rule, so meaningful only for results the caller then range-checks.
static int64_t days_since_1970(int64_t year, int64_t month) {
    int64_t days = (year - 1970) * 365 + floor_div(year - 1969, 4) + days_before_month[month - 1];
    if (month > 2 && (year & 3) == 0) {
        days += 1;
    }
    return days;
}

bool timeutils_is_leap_year(uint32_t year) { return year % 4 == 0; }

uint8_t timeutils_days_in_month(uint32_t year, uint8_t month) {
    if (month == 2 && timeutils_is_leap_year(year)) {
        return 29;
    }
    return static_cast<uint8_t>(days_before_month[month] - days_before_month[month - 1]);
}

uint16_t timeutils_year_day(uint32_t year, uint8_t month, uint8_t mday) {
    uint16_t yday = static_cast<uint16_t>(days_before_month[month - 1] + mday);
    if (month > 2 && timeutils_is_leap_year(year)) {
        yday += 1;
    }
    return yday;
}

bool timeutils_seconds_since_1970_to_struct_time(uint64_t t, timeutils_struct_time_t *tm) {
    if (t > TIMEUTILS_SECONDS_MAX) {
        return false;
    }
    uint32_t days = static_cast<uint32_t>(t / SECONDS_PER_DAY);
    uint32_t secs = static_cast<uint32_t>(t % SECONDS_PER_DAY);
    tm->tm_hour = static_cast<uint8_t>(secs / 3600);
    tm->tm_min = static_cast<uint8_t>(secs / 60 % 60);
    tm->tm_sec = static_cast<uint8_t>(secs % 60);
    tm->tm_wday = static_cast<uint8_t>((days + WEEKDAY_1970) % 7);

    days += DAYS_1968_MARCH_TO_1970;
    uint32_t year = 1968 + 4 * (days / DAYS_PER_4_YEARS);
    uint32_t day_in_cycle = days % DAYS_PER_4_YEARS;
    uint32_t year_in_cycle = day_in_cycle / 365;
    if (year_in_cycle == 4) {
        year_in_cycle = 3; // the cycle's last day, February 29th
    }
    year += year_in_cycle;
    uint32_t day = day_in_cycle - year_in_cycle * 365;
    uint32_t month = 0; // 0 = March
    while (day >= days_in_month_from_march[month]) {
        day -= days_in_month_from_march[month];
        month++;
    }
    // March-first months 10 and 11 are January and February of the next year.
    uint32_t month_1 = month + 3;
    if (month_1 > 12) {
        month_1 -= 12;
        year += 1;
    }
    tm->tm_year = static_cast<uint16_t>(year);
    tm->tm_mon = static_cast<uint8_t>(month_1);
    tm->tm_mday = static_cast<uint8_t>(day + 1);
    tm->tm_yday = timeutils_year_day(year, tm->tm_mon, tm->tm_mday);
    return true;
}

uint64_t timeutils_seconds_since_1970(uint32_t year, uint8_t month, uint8_t mday, uint8_t hour, uint8_t minute,
                                      uint8_t second) {
    uint64_t days = static_cast<uint64_t>(year) * 365 + (year - 1969) / 4 + timeutils_year_day(year, month, mday) -
                    719051; // 1970 x 365 + 1: day 1 of 1970 becomes day 0
    return days * SECONDS_PER_DAY + hour * 3600u + minute * 60u + second;
}

bool timeutils_mktime_1970(int32_t year, int32_t month, int32_t mday, int32_t hours, int32_t minutes, int32_t seconds,
                           uint64_t *out) {
    // Every input is 32-bit, so each sum below stays far inside 64 bits: the day count is
    // at most about 2^32 x 366 and the seconds below 2^57.
    int64_t y = static_cast<int64_t>(year) + floor_div(static_cast<int64_t>(month) - 1, 12);
    int64_t m = static_cast<int64_t>(month) - 1 - floor_div(static_cast<int64_t>(month) - 1, 12) * 12 + 1;
    int64_t days = days_since_1970(y, m) + (static_cast<int64_t>(mday) - 1);
    int64_t t = days * SECONDS_PER_DAY + static_cast<int64_t>(hours) * 3600 + static_cast<int64_t>(minutes) * 60 +
                seconds;
    if (t < 0 || static_cast<uint64_t>(t) > TIMEUTILS_SECONDS_MAX) {
        return false;
    }
    *out = static_cast<uint64_t>(t);
    return true;
}
