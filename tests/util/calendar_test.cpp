// The calendar against dates whose weekday and day count are known.
#include <gtest/gtest.h>

#include "util/calendar.h"

using namespace brantok;

namespace {

TEST(Calendar, KnownDays) {
    struct Case {
        int64_t year;
        int month, day;
        int64_t days;  // since 1 January 1970
        int weekday;
    } cases[] = {
        {1970, 1, 1, 0, 4},           // Thursday
        {1969, 12, 31, -1, 3},        // Wednesday
        {1996, 5, 5, 9621, 0},        // Sunday
        {1996, 3, 15, 9570, 5},       // Friday
        {2000, 2, 29, 11016, 2},      // Tuesday, a leap day of a year divisible by 400
        {2000, 3, 1, 11017, 3},       // the day after it
        {1900, 2, 28, -25509, 3},     // Wednesday; 1900 has no leap day
        {1900, 3, 1, -25508, 4},
        {1999, 12, 31, 10956, 5},     // Friday
        {2024, 1, 1, 19723, 1},       // Monday
        {1, 1, 1, -719162, 1},        // Monday, the first day of the calendar
        {0, 3, 1, -719468, 3},        // year 0, a leap year, before the first day
        {9999, 12, 31, 2932896, 5},   // Friday
    };
    for (const Case& c : cases) {
        EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(weekday(c.year, c.month, c.day), c.weekday) << c.year << "-" << c.month << "-" << c.day;
        int64_t y;
        int m, d;
        civil_from_days(c.days, &y, &m, &d);
        EXPECT_EQ(y, c.year);
        EXPECT_EQ(m, c.month);
        EXPECT_EQ(d, c.day);
    }
}

TEST(Calendar, EveryDayOfFourCenturiesRoundTrips) {
    // one whole cycle of the calendar, and the weekday moves on by one a day
    int64_t start = days_from_civil(1900, 1, 1);
    int previous = weekday(1899, 12, 31);
    for (int64_t z = start; z < start + 146097; ++z) {
        int64_t y;
        int m, d;
        civil_from_days(z, &y, &m, &d);
        ASSERT_GE(d, 1);
        ASSERT_LE(d, days_in_month(y, m));
        ASSERT_EQ(days_from_civil(y, m, d), z);
        int w = weekday(y, m, d);
        ASSERT_EQ(w, (previous + 1) % 7) << y << "-" << m << "-" << d;
        previous = w;
    }
}

TEST(Calendar, MonthLengthsAndLeapYears) {
    EXPECT_TRUE(is_leap_year(1996));
    EXPECT_TRUE(is_leap_year(2000));
    EXPECT_FALSE(is_leap_year(1900));
    EXPECT_FALSE(is_leap_year(2023));
    EXPECT_EQ(days_in_month(2024, 2), 29);
    EXPECT_EQ(days_in_month(2100, 2), 28);
    EXPECT_EQ(days_in_month(2023, 4), 30);
    EXPECT_EQ(days_in_month(2023, 12), 31);
    // a day behind its month's end counts on: 30 February is 1 or 2 March
    EXPECT_EQ(days_from_civil(1996, 2, 30), days_from_civil(1996, 3, 1));
    EXPECT_EQ(days_from_civil(1997, 2, 30), days_from_civil(1997, 3, 2));
    EXPECT_STREQ(weekday_abbreviation(0), "Sun");
    EXPECT_STREQ(weekday_abbreviation(6), "Sat");
    EXPECT_STREQ(month_abbreviation(1), "Jan");
    EXPECT_STREQ(month_abbreviation(12), "Dec");
}

}  // namespace
