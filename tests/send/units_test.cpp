// The send job's small pieces: weekdays, newsgroup names, spool numbers and
// base64 lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "dos/directory.h"
#include "send/base64_encoder.h"
#include "send/message_writer.h"
#include "send/outbox_message.h"
#include "send/spool_writer.h"
#include "support/testutil.h"

using namespace testutil;
using namespace brantok;

namespace {

TEST(WeekdayOf, KnownDates) {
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
        EXPECT_EQ(weekday_of(c.day, c.month, c.year), c.weekday) << c.day << "." << c.month << "." << c.year;
}

TEST(IsNewsgroupName, DotWithoutAtOrBlank) {
    struct Case {
        const char* text;
        bool result;
    } cases[] = {
        {"comp.sys.palmtops", true}, {"comp.sys\tpalmtops", true},  // a tab is no blank
        {"palmtops", false},          {"pat@example.org", false},
        {"comp.sys.palmtops (group)", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_newsgroup_name(c.text), c.result) << c.text;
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
        Directory spool(d.path());
        EXPECT_EQ(last_outgoing(spool, 'm'), c.mail) << (c.files.empty() ? "" : c.files[0]);
        EXPECT_EQ(last_outgoing(spool, 'n'), c.news) << (c.files.empty() ? "" : c.files[0]);
    }
}

TEST(LastOutgoing, DirectoriesAreNotCounted) {
    TempDir d;
    std::filesystem::create_directory(d / "outgoing.m50");
    write_text(d / "outgoing.m02", "x");
    Directory spool(d.path());
    EXPECT_EQ(last_outgoing(spool, 'm'), 2);
}

class Base64 : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directory(dir / "out"); }

    // What the encoder writes for the attachment `path` (ccPath being
    // `dir`) into a spool file; "FAILED:" when the attachment does not
    // open.
    std::string encode(const std::string& path) {
        Directory files(dir.path());
        DosFile f;
        if (!open_attachment(f, files, path)) return "FAILED:";
        Directory spool(dir / "out/");
        {
            SpoolWriter out(spool, "spool");
            Base64Encoder encoder;
            encoder.encode(f, out);
            out.commit();
        }
        EXPECT_FALSE(f.read_failed());
        std::string text = read_text(dir / "out/spool");
        std::filesystem::remove(dir / "out/spool");
        return text;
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
        {Bytes(53, 'a'), repeat("YWFh", 17) + "YWE=\r\n"},
        {Bytes(54, 'a'), repeat("YWFh", 18) + "\r\n"},
        {Bytes(55, 'a'), repeat("YWFh", 18) + "\r\nYQ==\r\n"},
        {Bytes(56, 'a'), repeat("YWFh", 18) + "\r\nYWE=\r\n"},
        {Bytes(108, 'a'), repeat(repeat("YWFh", 18) + "\r\n", 2)},
    };
    for (const Case& c : cases) EXPECT_EQ(encode_bytes(c.content), c.lines) << c.content.size() << " bytes";
}

// Base64 of `data` worked out six bits at a time, 54 bytes to a line.
std::string reference_base64(const Bytes& data) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t line = 0; line < data.size(); line += 54) {
        size_t n = std::min<size_t>(54, data.size() - line);
        size_t line_start = out.size();
        uint32_t bits = 0;
        int held = 0;
        for (size_t i = 0; i < n; ++i) {
            bits = (bits << 8) | data[line + i];
            held += 8;
            while (held >= 6) {
                held -= 6;
                out += alphabet[(bits >> held) & 0x3F];
            }
        }
        if (held > 0) out += alphabet[(bits << (6 - held)) & 0x3F];
        while ((out.size() - line_start) % 4 != 0) out += '=';
        out += "\r\n";
    }
    return out;
}

// The file is read and encoded a block of lines at a time: the lines are
// the same whichever line of a block the file ends in.
TEST_F(Base64, FilesAroundTheBlockSize) {
    const size_t block = Base64Encoder::kBlockBytes;
    ASSERT_EQ(block % 54, 0u);
    for (size_t n : {block - 1, block, block + 1, block + 54, 2 * block + 55, 3 * block - 2}) {
        Bytes content(n);
        uint32_t x = static_cast<uint32_t>(n);
        for (uint8_t& b : content) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 16);
        }
        EXPECT_TRUE(encode_bytes(content) == reference_base64(content)) << n << " bytes";
    }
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
