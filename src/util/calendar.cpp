/*
 * Turns dates into day numbers and back by integer arithmetic alone, with years counted from
 * March. The weekday follows from the day number, and no state is kept between calls.
 */
#include "util/calendar.h"

namespace brantok {

namespace {

const char* const kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

bool is_leap_year(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(int64_t y, int m) {
    constexpr int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap_year(y) ? 29 : len[m - 1];
}

// The calendar repeats every 400 years (146097 days); counted in eras
// that begin on 1 March, the leap day is the last day of a year.
int64_t days_from_civil(int64_t y, int m, int d) {
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is shifted first to round down: -1 gives
    // era -1 and yoe 399.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;                                   // 0 to 399
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;  // 0 to 365
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;           // 0 to 146096
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t* y, int* m, int* d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // Leap days come out before the division, or the last day of an era would land in year 400:
    // 146096 - 100 + 4 - 1 = 145999, and 145999 / 365 is 399.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2);
}

int weekday(int64_t y, int m, int d) {
    // 1 January 1970 was a Thursday
    int64_t w = (days_from_civil(y, m, d) + 4) % 7;
    // Before 1970 the remainder can be negative: day -5 gives -1, which becomes 6, a Saturday.
    return static_cast<int>(w < 0 ? w + 7 : w);
}

const char* weekday_abbreviation(int w) {
    // Any int folds into 0 to 6, so -1 gives "Sat".
    return kWeekdays[((w % 7) + 7) % 7];
}

const char* month_abbreviation(int m) {
    return m >= 1 && m <= 12 ? kMonths[m - 1] : "???";
}

}  // namespace brantok
