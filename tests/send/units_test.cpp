// The send job's small pieces: weekdays, newsgroup names, spool numbers and
// base64 lines.
#include <gtest/gtest.h>

#include <filesystem>

#include "frame/globals.h"
#include "send/send.h"
#include "support/testutil.h"

using namespace testutil;
using namespace brantok;

namespace {

TEST(ComputeDay, WeekdaysOfKnownDates) {
    struct Case {
        int day, month, year, weekday;
    } cases[] = {
        {5, 5, 1996, 0},    // SUN
        {29, 2, 2000, 2},   // TUE
        {31, 12, 1999, 5},  // FRI
        {1, 1, 2024, 1},    // MON
        {1, 3, 2000, 3},    // WED, the day after a leap day
        {28, 2, 1900, 3},   // WED, 1900 is no leap year
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComputeDay(c.day, c.month, c.year), c.weekday) << c.day << "." << c.month << "." << c.year;
}

TEST(Validnewsgroup, DotWithoutAtOrBlank) {
    struct Case {
        const char* text;
        int result;
    } cases[] = {
        {"comp.sys.palmtops", 1}, {"comp.sys\tpalmtops", 1},  // a tab is no blank
        {"palmtops", 0},          {"pat@example.org", 0},
        {"comp.sys.palmtops (group)", 0}, {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(validnewsgroup(c.text), c.result) << c.text;
}

TEST(LastOutgoing, HighestNumberOfEachKind) {
    struct Case {
        std::vector<std::string> files;
        int mail, news;
    } cases[] = {
        {{}, -1, -1},
        {{"outgoing.m00", "outgoing.m01", "outgoing.m02", "outgoing.m03", "outgoing.m04", "outgoing.m09"}, 9, -1},
        {{"outgoing.m03", "outgoing.n07"}, 3, 7},
        {{"outgoing.mab"}, 0, -1},
        {{"outgoing.m"}, 0, -1},
        {{"outgoing.m7", "OUTGOING.M05"}, 7, -1},
        {{"Outgoing.N42"}, -1, 42},
        {{"outgoing.m-5"}, -1, -1},
        {{"outgoing.mail", "outgoing.m123", "xoutgoing.m05", "outgoing.x05"}, -1, -1},
    };
    for (const Case& c : cases) {
        TempDir d;
        for (const std::string& f : c.files) write_text(d / f, "x");
        reset_globals();
        spooldir = d.path();
        EXPECT_EQ(LastOutgoing('m'), c.mail) << (c.files.empty() ? "" : c.files[0]);
        EXPECT_EQ(LastOutgoing('n'), c.news) << (c.files.empty() ? "" : c.files[0]);
    }
    reset_globals();
}

TEST(LastOutgoing, DirectoriesAreNotCounted) {
    TempDir d;
    std::filesystem::create_directory(d / "outgoing.m50");
    write_text(d / "outgoing.m02", "x");
    reset_globals();
    spooldir = d.path();
    EXPECT_EQ(LastOutgoing('m'), 2);
    reset_globals();
}

class Base64 : public ::testing::Test {
protected:
    void SetUp() override {
        reset_globals();
        ccPath = dir.path();
    }
    void TearDown() override { reset_globals(); }

    // What send_base64 writes for the file at `path`; "FAILED" when it
    // reports that the file cannot be opened.
    std::string encode(const std::string& path) {
        SpoolFile out;
        out.name = dir / "spool";
        EXPECT_TRUE(out.file.open(out.name, OpenMode::CreateBinary));
        bool ok = send_base64(out, path);
        spool_flush(out);
        EXPECT_TRUE(out.file.close());
        return ok ? read_text(dir / "spool") : "FAILED:" + read_text(dir / "spool");
    }
    std::string encode_bytes(const Bytes& content) {
        write_file(dir / "att.bin", content);
        return encode(dir / "att.bin");
    }
    TempDir dir;
};

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST_F(Base64, LinesOf54BytesAndThePadding) {
    struct Case {
        Bytes content;
        std::string lines;
    } cases[] = {
        {{}, ""},
        {text_bytes("abc"), "YWJj\r\n"},
        {text_bytes("ab"), "YWI=\r\n"},
        {text_bytes("a"), "YQ==\r\n"},
        {{0xFF}, "/w==\r\n"},
        {{0xFB, 0xFF, 0xBF}, "+/+/\r\n"},  // the high bits of every position
        {{0x00, 0x10, 0x83}, "ABCD\r\n"},
        {Bytes(54, 'a'), repeat("YWFh", 18) + "\r\n"},
        {Bytes(55, 'a'), repeat("YWFh", 18) + "\r\nYQ==\r\n"},
        {Bytes(56, 'a'), repeat("YWFh", 18) + "\r\nYWE=\r\n"},
        {Bytes(108, 'a'), repeat(repeat("YWFh", 18) + "\r\n", 2)},
    };
    for (const Case& c : cases) EXPECT_EQ(encode_bytes(c.content), c.lines) << c.content.size() << " bytes";
}

TEST_F(Base64, PalmtopPathsAreLookedForInCcPath) {
    write_text(dir / "00000005.att", "abc");
    write_text(dir / "report.txt", "ab");
    EXPECT_EQ(encode("C:\\_DAT\\00000005.ATT"), "YWJj\r\n");
    EXPECT_EQ(encode("C:REPORT.TXT"), "YWI=\r\n");
    // neither as stored nor in ccPath: nothing is written
    EXPECT_EQ(encode("C:\\_DAT\\00000006.ATT"), "FAILED:");
    EXPECT_EQ(encode("C:\\_DAT\\"), "FAILED:");
    EXPECT_EQ(encode(""), "FAILED:");
    // a plain name is only looked for as it stands
    std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path("/");
    EXPECT_EQ(encode("00000005.ATT"), "FAILED:");
    std::filesystem::current_path(cwd);
}

}  // namespace
