// timezone=local: imported dates in the host's zone of their own moment,
// the send job's Date line in the zone of the moment of sending.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "receive/dates.h"
#include "settings/settings.h"
#include "support/testutil.h"

using namespace testutil;
using namespace brantok;
namespace fs = std::filesystem;

namespace {

// TZ set for the life of the object, and put back after.
class HostZone {
public:
    explicit HostZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~HostZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

std::string stamp(const StoredDate& d) {
    char s[40];
    std::snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.min, d.sec);
    return s;
}

TEST(TimezoneLocal, TheSettingReadsLocalInAnyCase) {
    Settings s;
    EXPECT_EQ(s.timezone, ZoneSetting(0));
    for (const char* v : {"local", "LOCAL", "Local"}) {
        apply_setting(s, "timezone", v);
        EXPECT_TRUE(s.timezone.local) << v;
    }
    apply_setting(s, "timezone", "");  // the default stays 0
    EXPECT_EQ(s.timezone, ZoneSetting(0));
    apply_setting(s, "timezone", "-0500");
    EXPECT_EQ(s.timezone.hhmm_at(0), -500);
}

TEST(TimezoneLocal, ImportedDatesMoveIntoTheZoneOfTheirOwnMoment) {
    HostZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");  // the rules of Berlin, without tzdata
    struct Case {
        const char* date;
        const char* want;
    } cases[] = {
        {"Mon, 15 Jan 2024 12:00:00 +0000", "2024-01-15 13:00:00"},  // winter: +0100
        {"Mon, 15 Jul 2024 12:00:00 +0000", "2024-07-15 14:00:00"},  // summer: +0200
        {"Sun, 31 Mar 2024 00:59:30 +0000", "2024-03-31 01:59:30"},  // the last minute of winter time
        {"Sun, 31 Mar 2024 01:00:00 +0000", "2024-03-31 03:00:00"},  // the first of summer time
        {"Sun, 27 Oct 2024 00:30:00 GMT", "2024-10-27 02:30:00"},    // 02:30 twice: the summer one
        {"Sun, 27 Oct 2024 01:30:00 GMT", "2024-10-27 02:30:00"},    // and the winter one
        {"Sat, 30 Mar 2024 20:00:00 -0500", "2024-03-31 03:00:00"},  // the sender's zone first
        {"31 Feb 2024 12:00:00 +0000", "2024-02-31 12:00:00"},       // no calendar date: as written
    };
    for (const Case& c : cases) EXPECT_EQ(stamp(parse_date(c.date, ZoneSetting::host_local())), c.want) << c.date;
    // TZ is honoured: the same moment in another host zone
    HostZone india("IST-5:30");
    EXPECT_EQ(stamp(parse_date("Mon, 15 Jul 2024 12:00:00 +0000", ZoneSetting::host_local())), "2024-07-15 17:30:00");
}

TEST(TimezoneLocal, RunsFileAndSendInTheLocalZone) {
    HostZone zone("XYZ+3");  // three hours west of UTC all year
    TempDir d;
    std::string root = d / "store";
    fs::copy(std::string(BRANTOK_SOURCE_DIR) + "/examples/store", root, fs::copy_options::recursive);
    root += "/";
    RunResult r = run_binary(root, {"timezone=local", "send", "recvmail"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string spool = read_text(root + "spool/outgoing.m00");
    EXPECT_NE(spool.find("Date:\t WED, 12 MAR 1997 09:41:05 -0300\r\n"), std::string::npos) << spool;
    r = run_store_tool(root, {"list"});
    // the example mailbox's 19:02:11 -0500 and 07:45:00 +0000
    EXPECT_NE(r.out.find("1996-03-15 21:02:11"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1996-03-16 04:45:00"), std::string::npos) << r.out;
}

}  // namespace
