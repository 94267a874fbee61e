// The Gregorian calendar, proleptic (before 1582 as after), in whole days:
// leap years, month lengths, weekdays, and days counted from 1 January
// 1970, for any year an int64 holds. Nothing of the host's time zones or
// clock takes part.
#pragma once

#include <cstdint>

namespace brantok {

bool is_leap_year(int64_t year);
// Days of `month` (1 to 12) in `year`.
int days_in_month(int64_t year, int month);
// Days since 1 January 1970 (negative before) of a day of the calendar;
// a day behind the end of its month counts on (31 April is 1 May).
int64_t days_from_civil(int64_t year, int month, int day);
// The date of a day counted as days_from_civil counts it.
void civil_from_days(int64_t days, int64_t* year, int* month, int* day);
// 0 for Sunday to 6 for Saturday.
int weekday(int64_t year, int month, int day);

// "Sun" to "Sat" for 0 to 6, "Jan" to "Dec" for 1 to 12.
const char* weekday_abbreviation(int weekday);
const char* month_abbreviation(int month);

}  // namespace brantok
