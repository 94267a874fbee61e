// Date fields of imported messages: reading by position, the zone
// correction in hours and minutes, two-digit years, and dates that are no
// calendar dates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "receive/dates.h"
#include "receive/recv_support.h"

using namespace brantok;

namespace {

struct Stamp {
    int year, month, day, hour, min, sec;
};

bool operator==(const Stamp& a, const Stamp& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.min == b.min && a.sec == b.sec;
}

std::ostream& operator<<(std::ostream& os, const Stamp& s) {
    return os << s.year << "-" << s.month << "-" << s.day << " " << s.hour << ":" << s.min << ":"
              << s.sec;
}

// Parses `text` with the given local zone.
Stamp parse(const std::string& text, int32_t local_zone) {
    StoredDate d = parse_date(text, local_zone);
    return {d.year, d.month, d.day, d.hour, d.min, d.sec};
}

struct Case {
    const char* text;
    int32_t timezone;
    Stamp want;
};

void check(const std::vector<Case>& cases) {
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.text, c.timezone), c.want) << "\"" << c.text << "\" timezone " << c.timezone;
}

TEST(Date, FieldsAreReadByPositionWithOrWithoutWeekday) {
    check({
        {"Fri, 15 Mar 1996 14:30:05 +0100", 100, {1996, 3, 15, 14, 30, 5}},
        {"15 Mar 1996 14:30:05 +0100", 100, {1996, 3, 15, 14, 30, 5}},
        {"  \tFri,15 Mar 1996 14:30:05 +0100\r\n", 100, {1996, 3, 15, 14, 30, 5}},
        // the weekday is skipped because it has no number, whatever it says
        {"Xyz 15 Mar 1996 14:30:05 +0100", 100, {1996, 3, 15, 14, 30, 5}},
        // month: first three letters, any case; none gives 13
        {"15 March 1996 14:30:05 +0100", 100, {1996, 3, 15, 14, 30, 5}},
        {"15 mar 1996 14:30:05 +0100", 100, {1996, 3, 15, 14, 30, 5}},
        {"15 dEcember 1996 14:30:05 +0100", 100, {1996, 12, 15, 14, 30, 5}},
        {"15 Ma 1996 14:30:05 +0100", 100, {1996, 13, 15, 14, 30, 5}},
        {"15 Mrz 1996 14:30:05 +0100", 100, {1996, 13, 15, 14, 30, 5}},
        // nothing at all, or delimiters only
        {"", 0, {0, 13, 0, 0, 0, 0}},
        {" , ,, ", -500, {0, 13, 0, 0, 0, 0}},
    });
}

TEST(Date, NumericZoneMovesTimeIntoLocalZone) {
    check({
        {"Fri, 15 Mar 1996 14:30:05 +0100", -500, {1996, 3, 15, 8, 30, 5}},
        {"Tue, 31 Dec 1996 20:00:00 -0500", 0, {1997, 1, 1, 1, 0, 0}},
        {"Wed, 1 Jan 1997 00:10:00 +0100", 0, {1996, 12, 31, 23, 10, 0}},
        {"15 Mar 1996 01:00:00 -0800", 0, {1996, 3, 15, 9, 0, 0}},
        // a zone comment after the zone is never read
        {"15 Mar 1996 14:30:05 -0500 (EST)", 0, {1996, 3, 15, 19, 30, 5}},
        // zones with minutes, in the field and in the setting
        {"15 Mar 1996 12:00:00 +0530", 0, {1996, 3, 15, 6, 30, 0}},
        {"15 Mar 1996 12:00:00 +0000", -230, {1996, 3, 15, 9, 30, 0}},
        {"15 Mar 1996 12:00:00 -0230", 530, {1996, 3, 15, 20, 0, 0}},
        {"15 Mar 1996 12:00:00 -0045", 0, {1996, 3, 15, 12, 45, 0}},
        // February of leap and common years, across the month end
        {"1 Mar 1996 02:00:00 +0530", 0, {1996, 2, 29, 20, 30, 0}},
        {"1 Mar 1900 02:00:00 +0300", 0, {1900, 2, 28, 23, 0, 0}},
        {"1 Mar 2000 02:00:00 +0300", 0, {2000, 2, 29, 23, 0, 0}},
        {"28 Feb 2100 23:30:00 -0100", 0, {2100, 3, 1, 0, 30, 0}},
        // a leap second is kept; zones are whole minutes
        {"31 Dec 1998 23:59:60 +0000", 100, {1999, 1, 1, 0, 59, 60}},
    });
}

// The named zones of RFC 5322 move the time like the numeric zones they
// stand for; anything else that is no number leaves it alone.
TEST(Date, NamedZonesMoveTheTimeLikeNumericOnes) {
    check({
        {"Tue, 3 Jun 2014 08:44:38 EDT", 0, {2014, 6, 3, 12, 44, 38}},
        {"15 Mar 1996 14:30:05 EST", 100, {1996, 3, 15, 20, 30, 5}},
        {"15 Mar 1996 14:30:05 GMT", -500, {1996, 3, 15, 9, 30, 5}},
        {"15 Mar 1996 14:30:05 UT", -500, {1996, 3, 15, 9, 30, 5}},
        {"15 Mar 1996 14:30:05 gmt", 130, {1996, 3, 15, 16, 0, 5}},
        {"15 Mar 1996 23:30:05 CST", 0, {1996, 3, 16, 5, 30, 5}},
        {"15 Mar 1996 14:30:05 cdt", 0, {1996, 3, 15, 19, 30, 5}},
        {"15 Mar 1996 14:30:05 MST", 0, {1996, 3, 15, 21, 30, 5}},
        {"15 Mar 1996 14:30:05 MDT", 0, {1996, 3, 15, 20, 30, 5}},
        {"31 Dec 1996 20:30:05 PST", 0, {1997, 1, 1, 4, 30, 5}},
        {"15 Mar 1996 14:30:05 PDT", -700, {1996, 3, 15, 14, 30, 5}},
        // military letters count as -0000; J is none
        {"15 Mar 1996 14:30:05 Z", -500, {1996, 3, 15, 9, 30, 5}},
        {"15 Mar 1996 14:30:05 a", -500, {1996, 3, 15, 9, 30, 5}},
        {"15 Mar 1996 14:30:05 J", -500, {1996, 3, 15, 14, 30, 5}},
        // other names, and names that only begin so, are no zone
        {"15 Mar 1996 14:30:05 UTC", -500, {1996, 3, 15, 14, 30, 5}},
        {"15 Mar 1996 14:30:05 CET", -500, {1996, 3, 15, 14, 30, 5}},
        {"15 Mar 1996 14:30:05 ESTX", -500, {1996, 3, 15, 14, 30, 5}},
        {"15 Mar 1996 14:30:05 (PST)", -500, {1996, 3, 15, 14, 30, 5}},
        // a named zone with no calendar date behind it moves nothing
        {"31 Feb 1996 14:30:05 EST", 0, {1996, 2, 31, 14, 30, 5}},
        {"15 Mar 1996 14:30:05 +01x", 0, {1996, 3, 15, 14, 30, 5}},
        {"15 Mar 1996 14:30:05 +", 0, {1996, 3, 15, 14, 30, 5}},
    });
}

TEST(Date, TimeWithoutSecondsTakesZoneThatFollows) {
    check({
        {"15 Mar 1996 10:20 -0500", 0, {1996, 3, 15, 15, 20, 0}},
        {"15 Mar 1996 10:20 GMT", 100, {1996, 3, 15, 11, 20, 0}},
        // no zone either: the empty zone is 0, so the time moves by timezone
        {"15 Mar 1996 10:20", 100, {1996, 3, 15, 11, 20, 0}},
        {"15 Mar 1996 10:20,-0500", 0, {1996, 3, 15, 15, 20, 0}},
    });
}

TEST(Date, TwoAndThreeDigitYears) {
    check({
        {"15 Mar 96 14:30:05 GMT", 0, {1996, 3, 15, 14, 30, 5}},
        {"15 Mar 00 14:30:05 GMT", 0, {2000, 3, 15, 14, 30, 5}},
        {"15 Mar 49 14:30:05 GMT", 0, {2049, 3, 15, 14, 30, 5}},
        {"15 Mar 50 14:30:05 GMT", 0, {1950, 3, 15, 14, 30, 5}},
        {"15 Mar 101 14:30:05 GMT", 0, {2001, 3, 15, 14, 30, 5}},
        {"15 Mar 2049 14:30:05 GMT", 0, {2049, 3, 15, 14, 30, 5}},
        {"15 Mar 0096 14:30:05 GMT", 0, {96, 3, 15, 14, 30, 5}},
        // the completed year takes part in the correction
        {"Tue, 31 Dec 99 20:00:00 -0500", 0, {2000, 1, 1, 1, 0, 0}},
    });
}

TEST(Date, NoCalendarDateIsStoredAsParsed) {
    check({
        {"15 Xyz 1996 14:30:05 +0100", 0, {1996, 13, 15, 14, 30, 5}},
        {"32 Jan 1996 23:30:00 -0100", 0, {1996, 1, 32, 23, 30, 0}},
        {"29 Feb 1997 23:30:00 -0100", 0, {1997, 2, 29, 23, 30, 0}},
        {"15 Mar 1996 24:00:00 -0100", 0, {1996, 3, 15, 24, 0, 0}},
        {"15 Mar 1996 12:60:00 -0100", 0, {1996, 3, 15, 12, 60, 0}},
        {"15 Mar 1996 12:00:61 -0100", 0, {1996, 3, 15, 12, 0, 61}},
        // one-byte fields keep the low 8 bits of what was written
        {"271 Mar 1996 14:30:05 +0100", 0, {1996, 3, 15, 14, 30, 5}},
        {"15 Mar 1996 -1:30:05 +0100", 0, {1996, 3, 15, 255, 30, 5}},
        // a date that the correction would carry out of the calendar
        {"1 Jan 0001 00:30:00 +0100", 0, {1, 1, 1, 0, 30, 0}},
        {"15 Mar 1996 14:30:05 +2147483647", 0, {1996, 3, 15, 14, 30, 5}},
    });
}

TEST(Date, OddTextStaysInsideItsBuffer) {
    // Under the sanitizers: no text may make the parser step outside it.
    std::vector<std::string> texts = {
        std::string(2000, ','), std::string(999, '9'), std::string(999, ':'),
        "1:" + std::string(998, '2'), "Mon, " + std::string(995, 'x'), "1 2 3 4:5:6 7 8 9 10",
        "31 Dec 9999 23:59:59 -99999999999999999999", "1 Jan 1 0:0:0 +99999999999999999999",
        "\x01\xff\x80 Mar\xe1 \xff:\xff:\xff \xff"};
    for (const auto& t : texts) parse(t, -1200);
    SUCCEED();
}

// The trace of verbose 1, for every Date field as it is parsed; other
// values write none.
TEST(Date, VerboseOneTracesEveryDateField) {
    using namespace recvtest;
    for (const char* verbose : {"verbose=1", "verbose=2"}) {
        Store s;
        s.mail(mailbox({lines({"Date: Fri, 15 Mar 1996 14:30:05 +0100", "", "a"}),
                        lines({"Subject: x", "Date: 15 Mar 96 14:30:05 EST"})}));
        testutil::RunResult r = s.run({"recvmail", "timezone=-500", verbose});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        if (std::string(verbose) == "verbose=1") {
            EXPECT_EQ(r.out, "Corrected date/time: yr:1996 Month:3 Day:15 Hour:8 Min:30 Sec:5\n"
                             "FOLDER: 0\n"
                             "Corrected date/time: yr:1996 Month:3 Day:15 Hour:14 Min:30 Sec:5\n"
                             "FOLDER: 0\n\nThreaded 2 incoming email messages.\n");
        } else {
            EXPECT_EQ(r.out, "\nThreaded 2 incoming email messages.\n");
        }
        // and the header holds the corrected date, hundredths 0
        testutil::Bytes h = recvtest::parse(s.msg(1)).header;
        EXPECT_EQ(testutil::Bytes(h.begin() + 8, h.begin() + 16), testutil::hex("0F 03 CC 07 00 05 1E 08"));
    }
}

}  // namespace
