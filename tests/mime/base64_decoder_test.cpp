// Base64 parts: the decoding of data lines with their carry, where the data
// of a part ends, and the description of the attachment.
#include <cctype>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "receive/attachment_names.h"
#include "mime/base64.h"
#include "receive/recv_support.h"

using namespace testutil;
using namespace recvtest;

namespace {

const std::string kDated = "Date: Fri, 15 Mar 1996 14:30:05 GMT";

// Decodes `line` after the carry `carry`; the bytes written, and the
// result and carry through the pointers.
std::string decode(const std::string& carry, const std::string& line, int* result, std::string* carry_after) {
    brantok::Base64Decoder d;
    std::vector<uint8_t> out(brantok::Base64Decoder::max_output(line.size()), 0xEE);
    size_t n = 99;
    // a line of fewer than four characters leaves them all in the carry
    if (!carry.empty()) {
        EXPECT_EQ(d.decode_line(carry, out.data(), &n), brantok::Base64Decoder::Decoded);
    }
    EXPECT_EQ(d.carry(), carry);
    n = 99;
    *result = d.decode_line(line, out.data(), &n);
    *carry_after = std::string(d.carry());
    EXPECT_LE(n, out.size());
    return std::string(out.begin(), out.begin() + static_cast<long>(std::min(n, out.size())));
}

TEST(Base64Decoder, LinesGroupsAndCarry) {
    const int D = brantok::Base64Decoder::Decoded, E = brantok::Base64Decoder::Ended;
    struct Case {
        const char* carry;
        const char* line;
        int result;
        std::string bytes;
        const char* carry_after;
    } cases[] = {
        {"", "QUJD", D, "ABC", ""},
        {"", "QUI=", E, "AB", ""},
        {"", "QQ==", E, "A", ""},
        {"", "QUJDQUI=QUJD", E, "ABCAB", ""},     // nothing behind the "=" counts
        {"", "Q===", E, "", ""},
        {"", "=QUJD", E, "", ""},
        {"", "QUJDQ", D, "ABC", "Q"},
        {"", "QUJDQUJ", D, "ABC", "QUJ"},
        {"QU", "JD", D, "ABC", ""},
        {"QUJ", "DQUJD", D, "ABCABC", ""},
        {"Q", "U", D, "", "QU"},                  // the group stays incomplete
        {"QU", "J", D, "", "QUJ"},
        {"QQ", "==QUJD", E, "A", ""},             // the "=" of a carried group
        // characters outside the alphabet are ignored wherever they stand
        {"QU", "J DQUJD", D, "ABCABC", ""},
        {"", "QUJD QUJD", D, "ABCABC", ""},      // a blank
        {"", "QU\x80JDQUJD", D, "ABCABC", ""},   // a byte above 0x7F
        {"", "QUJDQ-UJD", D, "ABCABC", ""},
        {"", "Q*U*J*D*Q*U*J*D*", D, "ABCABC", ""},
        {"", "QUJDQUJD.QUJDQUJDQUJD", D, "ABCABCABCABCABC", ""},
        {"", "QU:I=", E, "AB", ""},
        {"", "!!!!", D, "", ""},
        {"", "QUJDQU!J", D, "ABC", "QUJ"},
        {"", "+/+/", D, "\xFB\xFF\xBF", ""},
        // the last call of a part, at a blank line: the carry gives its
        // whole bytes
        {"Q", "", D, "", ""},
        {"QU", "", D, "A", ""},
        {"QUI", "", D, "AB", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("carry \"") + c.carry + "\" line \"" + c.line + "\"");
        int result = -1;
        std::string carry_after;
        EXPECT_EQ(decode(c.carry, c.line, &result, &carry_after), c.bytes);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(carry_after, c.carry_after);
    }
}

// Every byte value through every place of a group, at every split of the
// encoded text into lines, gives the bytes back; finish() decodes a carry
// that holds the "=".
TEST(Base64Decoder, EveryByteAtEverySplit) {
    std::string data;
    for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
    data += "x";  // 257 bytes: the last group has two, and one "="
    const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string enc;
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(data[i]) << 16;
        if (i + 1 < data.size()) v |= static_cast<uint8_t>(data[i + 1]) << 8;
        if (i + 2 < data.size()) v |= static_cast<uint8_t>(data[i + 2]);
        for (int k = 3; k >= 0; --k) enc += abc[(v >> (6 * k)) & 63];
    }
    enc.back() = '=';
    ASSERT_EQ(enc.size(), 344u);
    for (size_t split = 1; split < enc.size(); ++split) {
        brantok::Base64Decoder d;
        std::string got;
        std::vector<uint8_t> out(1024);
        size_t n = 0;
        int r1 = d.decode_line(std::string_view(enc).substr(0, split), out.data(), &n);
        got.append(out.begin(), out.begin() + static_cast<long>(n));
        ASSERT_EQ(r1, brantok::Base64Decoder::Decoded) << split;
        ASSERT_EQ(d.carry().size(), split % 4) << split;
        int r2 = d.decode_line(std::string_view(enc).substr(split), out.data(), &n);
        got.append(out.begin(), out.begin() + static_cast<long>(n));
        EXPECT_EQ(r2, brantok::Base64Decoder::Ended) << split;
        EXPECT_EQ(got, data) << split;
    }
    // the same data without its "=", a blank and a stray character at every
    // place: the carry of the end gives the last bytes
    std::string bare = enc.substr(0, enc.size() - 1);
    for (size_t at = 0; at <= bare.size(); ++at) {
        for (const char* junk : {" ", "\xC3\xA9", "-_"}) {
            std::string line = bare.substr(0, at) + junk + bare.substr(at);
            brantok::Base64Decoder d;
            std::vector<uint8_t> out(brantok::Base64Decoder::max_output(line.size()));
            size_t n = 0;
            ASSERT_EQ(d.decode_line(line, out.data(), &n), brantok::Base64Decoder::Decoded);
            n += d.finish(out.data() + n);
            ASSERT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(n)), data) << at << junk;
        }
    }
    // data that ends with a carry ("x" is "eA==", "xy" is "eHk="): the whole
    // bytes it holds
    brantok::Base64Decoder d;
    uint8_t out[8];
    size_t none = 0;
    d.decode_line("eHk", out, &none);
    ASSERT_EQ(d.finish(out), 2u);
    EXPECT_EQ(std::string(out, out + 2), "xy");
    d.decode_line("eA", out, &none);
    ASSERT_EQ(d.finish(out), 1u);
    EXPECT_EQ(out[0], 'x');
    d.decode_line("e", out, &none);
    EXPECT_EQ(d.finish(out), 0u);
    EXPECT_EQ(d.finish(out), 0u);  // nothing is carried on
}

TEST(Base64Decoder, FullLinesAndCarriedLines) {
    // 76 characters give 57 bytes; 75 carry 3 into the next line
    std::string data;
    for (int i = 0; i < 114; ++i) data += static_cast<char>(i * 7);
    const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string enc;
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(data[i]) << 16 | static_cast<uint8_t>(data[i + 1]) << 8 |
                     static_cast<uint8_t>(data[i + 2]);
        for (int k = 3; k >= 0; --k) enc += abc[(v >> (6 * k)) & 63];
    }
    ASSERT_EQ(enc.size(), 152u);
    brantok::Base64Decoder d;
    std::vector<uint8_t> out(200);
    size_t n1 = 0, n2 = 0;
    EXPECT_EQ(d.decode_line(enc.substr(0, 75), out.data(), &n1), brantok::Base64Decoder::Decoded);
    EXPECT_EQ(n1, 54u);
    EXPECT_EQ(d.carry().size(), 3u);
    EXPECT_EQ(d.decode_line(enc.substr(75), out.data() + n1, &n2), brantok::Base64Decoder::Decoded);
    EXPECT_EQ(d.carry(), "");
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(n1 + n2)), data);
}

// The decoding of `line` after the carry `carry` by the given kernel:
// the bytes, the result and the carry after it, as one string to compare.
std::string decoded_by(brantok::Base64Kernel kernel, const std::string& carry, const std::string& line) {
    brantok::Base64Decoder d(kernel);
    std::vector<uint8_t> out(brantok::Base64Decoder::max_output(line.size()));
    size_t n = 0;
    if (!carry.empty()) d.decode_line(carry, out.data(), &n);  // fewer than four: all carried
    EXPECT_EQ(d.carry(), carry);
    int result = d.decode_line(line, out.data(), &n);
    return std::string(out.begin(), out.begin() + static_cast<long>(n)) + "|" + std::to_string(result) + "|" +
           std::string(d.carry());
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string random_base64(std::mt19937& rng, size_t n) {
    std::string s(n, 'A');
    for (char& c : s) c = kAlphabet[rng() % 64];
    return s;
}

// A character outside the alphabet, now and then a line end.
char random_junk(std::mt19937& rng) {
    for (;;) {
        unsigned char c = static_cast<unsigned char>(rng() % 8 == 0 ? "\r\n \t-"[rng() % 5] : rng() % 256);
        if (c != '=' && !std::strchr(kAlphabet, c)) return static_cast<char>(c);
    }
}

// The vector kernel against the scalar code, byte for byte, result and
// carry: every length 0-300, clean, with characters outside the alphabet
// at random places, with an "=" at a random place, after every carry.
TEST(Base64Decoder, VectorKernelGivesTheScalarResults) {
    if (!brantok::base64_vector_available()) GTEST_SKIP() << "this processor has no vector kernel";
    const auto fast = brantok::Base64Kernel::Fastest, scalar = brantok::Base64Kernel::Scalar;
    std::mt19937 rng(2045);
    for (size_t len = 0; len <= 300; ++len) {
        for (int round = 0; round < 8; ++round) {
            std::string line = random_base64(rng, len);
            std::string carry = random_base64(rng, rng() % 4);
            if (round >= 2 && len > 0) {
                size_t junk = 1 + rng() % (round == 2 ? 1 : 6);
                for (size_t j = 0; j < junk; ++j) line[rng() % len] = random_junk(rng);
            }
            if (round >= 5 && len > 0) line[rng() % len] = '=';
            if (round == 7 && len > 1) line[rng() % len] = '=';
            SCOPED_TRACE("carry \"" + carry + "\" line \"" + line + "\"");
            ASSERT_EQ(decoded_by(fast, carry, line), decoded_by(scalar, carry, line));
        }
    }
}

// Every byte value at every place of a step of 32 characters: only the
// alphabet goes through the kernel, with the scalar code's bytes.
TEST(Base64Decoder, VectorKernelTakesTheAlphabetOnly) {
    if (!brantok::base64_vector_available()) GTEST_SKIP() << "this processor has no vector kernel";
    std::mt19937 rng(76);
    for (int c = 0; c < 256; ++c) {
        bool data = c != 0 && std::strchr(kAlphabet, c) != nullptr;
        for (size_t at = 0; at < 32; ++at) {
            std::string step = random_base64(rng, 32);
            step[at] = static_cast<char>(c);
            std::vector<uint8_t> out(24, 0xEE);
            size_t done = brantok::base64_decode_vector(reinterpret_cast<const unsigned char*>(step.data()), 32,
                                                        out.data());
            ASSERT_EQ(done, data ? 32u : 0u) << c << " at " << at;
            if (!data) continue;
            std::string want = decoded_by(brantok::Base64Kernel::Scalar, "", step);
            ASSERT_EQ(std::string(out.begin(), out.end()) + "|0|", want) << c << " at " << at;
        }
    }
    // the steps of a run and the groups after them: what is decoded, and
    // nothing written beyond its bytes
    struct Run {
        size_t length;
        size_t junk_at;  // a blank there, or none
        size_t decoded;
    } runs[] = {
        {31, 99, 0},   // no whole step
        {32, 99, 32},  {35, 99, 32},  {36, 99, 36}, {76, 99, 76}, {95, 99, 92},
        {76, 70, 64},  // the last step holds the blank
        {76, 40, 32},  {76, 3, 0},
    };
    for (const Run& r : runs) {
        std::string text = random_base64(rng, r.length);
        if (r.junk_at < r.length) text[r.junk_at] = ' ';
        std::vector<uint8_t> out(100, 0xEE);
        size_t done = brantok::base64_decode_vector(reinterpret_cast<const unsigned char*>(text.data()), r.length,
                                                    out.data());
        ASSERT_EQ(done, r.decoded) << r.length << " " << r.junk_at;
        std::string want = decoded_by(brantok::Base64Kernel::Scalar, "", text.substr(0, done));
        EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(done / 4 * 3)) + "|0|", want);
        EXPECT_EQ(std::count(out.begin() + static_cast<long>(done / 4 * 3), out.end(), 0xEE),
                  static_cast<long>(100 - done / 4 * 3));
    }
}

// Many data lines in one call, as they stand in the mailbox (CR LF or LF
// ends, lines of 76 or of any length, an "=" somewhere or none, junk at the
// start of a line, lines too long, a last line without its end): the bytes,
// result and carry of one call per line, up to the line that is no plain
// data line, or through the line that holds the "=".
TEST(Base64Decoder, DataLinesAsLineByLine) {
    std::mt19937 rng(57);
    for (int round = 0; round < 600; ++round) {
        const std::string end = round % 2 ? "\r\n" : "\n";
        const size_t max_line = round % 4 == 0 ? 60 : 999;
        std::vector<std::string> lines(1 + rng() % 12);
        for (std::string& line : lines) {
            line = random_base64(rng, round % 3 ? 76 : 1 + rng() % 100);
            char junk = random_junk(rng);
            if (rng() % 4 == 0 && junk != '\n') line[rng() % line.size()] = junk;
        }
        if (round % 5 < 3) {
            std::string& line = lines[rng() % lines.size()];
            line[rng() % line.size()] = '=';
        }
        const bool last_whole = round % 7 != 0;
        std::string span;
        for (size_t i = 0; i < lines.size(); ++i) span += lines[i] + (i + 1 < lines.size() || last_whole ? end : "");

        brantok::Base64Decoder by_line(brantok::Base64Kernel::Scalar);
        std::string want;
        std::vector<uint8_t> out(brantok::Base64Decoder::max_output(span.size()));
        int want_result = brantok::Base64Decoder::Decoded;
        size_t want_used = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            const char c = line[0];
            bool alphabet = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
            if (!alphabet || line.size() + end.size() > max_line || (i + 1 == lines.size() && !last_whole)) break;
            size_t n = 0;
            want_result = by_line.decode_line(line, out.data(), &n);
            want.append(out.begin(), out.begin() + static_cast<long>(n));
            want_used += line.size() + end.size();
            if (want_result == brantok::Base64Decoder::Ended) break;
        }
        for (auto kernel : {brantok::Base64Kernel::Fastest, brantok::Base64Kernel::Scalar}) {
            SCOPED_TRACE("span \"" + span + "\"");
            brantok::Base64Decoder d(kernel);
            size_t n = 0, used = 0;
            int result = d.decode_lines(span, max_line, out.data(), &n, &used);
            ASSERT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(n)), want);
            ASSERT_EQ(result, want_result);
            ASSERT_EQ(used, want_used);
            if (result == brantok::Base64Decoder::Decoded) {
                ASSERT_EQ(d.carry(), by_line.carry());
            }
        }
    }
}

// The data lines of one part, in a message of its own, with what follows
// them; the attachment's bytes, and the text that the message keeps. The
// line after the data is dropped when it is a blank line or a boundary line
// (what well-formed MIME puts there); any other line is text.
TEST(Base64Part, WhereTheDataEnds) {
    const std::string head = "--b\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    struct Case {
        const char* what;
        std::vector<std::string> after;  // lines after the part's headers
        std::string bytes;
        std::string text_after;          // text behind the attachment note
    } cases[] = {
        {"blank line, then a boundary that is dropped", {"QUJD", "", "--b", "tail"}, "ABC", "tail\r\n"},
        {"\"=\", then a line of text that is kept", {"QUI=", "kept", "tail"}, "AB", "kept\r\ntail\r\n"},
        {"\"=\", then a blank line that is dropped", {"QUI=", "", "tail"}, "AB", "tail\r\n"},
        {"carry over a line end", {"QU", "JD", "", "", "tail"}, "ABC", "tail\r\n"},
        {"characters outside the alphabet are ignored", {"QUJD QUJD", "QU~JD", "", "x"}, "ABCABCABC", "x\r\n"},
        {"a carry at the blank line gives its whole bytes", {"QUJDQQ", "", "x", "tail"}, "ABCA", "x\r\ntail\r\n"},
        {"a last line without its padding", {"QUJDREVGRw", ""}, "ABCDEFG", ""},
        {"a line of no data at all", {"QUJD", "*** ... ***", "QUJD", ""}, "ABCABC", ""},
        {"a boundary right after the data ends it and is dropped",
         {"QUJD", "--b", "Content-Type: text/plain", "", "tail"}, "ABC",
         "Content-Type: text/plain\r\n\r\ntail\r\n"},
        {"a boundary after a carry", {"QUJDQUI", "--b--", "tail"}, "ABCAB", "tail\r\n"},
        {"data lines indented and with CR", {"  QUJD\t", "QUJD\r", ""}, "ABCABC", ""},
        {"no data at all: blank lines, then a boundary", {"", " ", "--b", "tail"}, "", "tail\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store s;
        s.mail(mailbox({lines({kDated, kMixed, "", "--b", "Content-Transfer-Encoding: base64", ""}) + lines(c.after)}));
        RunResult r = s.run({"recvmail"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(str(s.att(1)), c.bytes);
        Message m = parse(s.msg(1));
        ASSERT_TRUE(m.whole);
        EXPECT_EQ(m.attach_count(), 2);
        std::string note = "\r\n<<Attachment: default {ccMail: " + s.att_path(1) + "}>>\r\n";
        EXPECT_EQ(m.body()->text, head + note + c.text_after + std::string(1, '\0'));
    }
}

// Blank lines between a part's headers and its data (some mailers write
// two, or one holding blanks) are passed over: the data is decoded into
// the attachment and never dumped into the text.
TEST(Base64Part, BlankLinesBeforeTheDataArePassedOver) {
    Store s;
    s.mail(mailbox({lines({kDated, "Content-Type: multipart/mixed; boundary=\"b\"", "", "--b",
                           "Content-Type: text/plain", "", "See the scan.", "", "--b",
                           "Content-Type: application/octet-stream; name=\"scan.bin\"",
                           "Content-Transfer-Encoding: base64", "", "\r", " \t", "", "QUJDREVG", "R0g=", "",
                           "--b--", ""})}));
    RunResult r = s.run({"recvmail"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(str(s.att(1)), "ABCDEFGH");
    Message m = parse(s.msg(1));
    ASSERT_EQ(m.attachments().size(), 1u);
    EXPECT_EQ(m.attachments()[0]->desc, "scan.bin");
    const std::string& text = m.body()->text;
    EXPECT_EQ(text.find("QUJD"), std::string::npos);
    EXPECT_EQ(text, "--b\r\nContent-Type: text/plain\r\n\r\nSee the scan.\r\n\r\n--b\r\n"
                    "Content-Type: application/octet-stream; name=\"scan.bin\"\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n"
                    "\r\n<<Attachment: scan.bin {ccMail: " + s.att_path(1) + "}>>\r\n"
                    "--b--\r\n\r\n" + std::string(1, '\0'));
}

TEST(Base64Part, EncodingLinesThatStartAPartOrNot) {
    struct Case {
        const char* line;
        bool part;
    } cases[] = {
        {"Content-Transfer-Encoding: base64", true},
        {"content-transfer-encoding:  BASE64", true},
        {"CONTENT-TRANSFER-ENCODING: x-Base64-y", true},
        {"Content-Transfer-Encoding:base64", false},  // the character after the colon is skipped
        {"Content-Transfer-Encoding: 7bit", false},
        {"Content-Transfer-Encoding: base-64", false},
        {"X-Content-Transfer-Encoding: base64", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Store s;
        s.mail(mailbox({lines({kDated, kMixed, "", "--b", c.line, "", "QUJD", ""})}));
        RunResult r = s.run({"recvmail"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        Message m = parse(s.msg(1));
        EXPECT_EQ(m.attach_count(), c.part ? 2 : 1);
        EXPECT_EQ(exists(s.att_path(1)), c.part);
        if (!c.part) {
            EXPECT_EQ(m.body()->text, "--b\r\n" + std::string(c.line) + "\r\n\r\nQUJD\r\n\r\n" + '\0');
        }
    }
    // outside the headers of a part the line is text: a message that quotes
    // a MIME part, with or without a boundary line of its own, loses
    // nothing and gains no attachment
    for (const std::vector<std::string>& quoted :
         {std::vector<std::string>{kDated, "", "Content-Transfer-Encoding: base64", "", "QUJD", "more text"},
          std::vector<std::string>{kDated, "", "--quoted", "Content-Transfer-Encoding: base64", "", "QUJD"},
          std::vector<std::string>{kDated, kMixed, "", "--b", "", "As the part said:",
                                   "Content-Transfer-Encoding: base64", "", "QUJD"}}) {
        Store q;
        q.mail(mailbox({lines(quoted)}));
        ASSERT_EQ(q.run({"recvmail"}).status, 0);
        Message m = parse(q.msg(1));
        EXPECT_EQ(m.attach_count(), 1);
        EXPECT_NE(m.body()->text.find("Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n"), std::string::npos);
    }
    // in the message's own header the line is an ordinary header line
    Store s;
    s.mail(mailbox({lines({kDated, "Content-Transfer-Encoding: base64", "", "QUJD"})}));
    ASSERT_EQ(s.run({"recvmail"}).status, 0);
    EXPECT_EQ(parse(s.msg(1)).body()->text, std::string("QUJD\r\n") + '\0');
    // part headers without a blank line before the data: the data is text
    // up to the blank line, the lines after it are decoded
    Store t;
    t.mail(mailbox({lines({kDated, kMixed, "", "--b", "Content-Transfer-Encoding: base64", "QUJD", "", "QUI=", "x"})}));
    ASSERT_EQ(t.run({"recvmail"}).status, 0);
    EXPECT_EQ(str(t.att(1)), "AB");
    EXPECT_EQ(parse(t.msg(1)).body()->text.find("--b\r\nContent-Transfer-Encoding: base64\r\nQUJD\r\n\r\n"), 0u);
}

// The description from the part's fields: the disposition's filename
// first, else the type's name; quoted, bare, in the RFC 2231 forms; then
// the path and the control characters go.
TEST(AttachmentName, FromFilenameElseName) {
    static const brantok::CodePage cp437 = *brantok::CodePage::named("437");
    struct Case {
        const char* type;
        const char* disposition;
        const char* desc;  // nullptr: none
    } cases[] = {
        {"", "attachment; filename=\"report.txt\"", "report.txt"},
        {"text/plain; name=\"a b.txt\"; x=\"y\"", "", "a b.txt"},
        {"text/plain; name=\"type.txt\"", "attachment; filename=\"disp.txt\"", "disp.txt"},
        {"application/pdf; name=report.pdf", "", "report.pdf"},                 // a bare token
        {"", "attachment; FileName=Bare_Token.doc", "Bare_Token.doc"},           // any case
        {"", "attachment;  filename = \"spaced.txt\"", "spaced.txt"},
        {"", "attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf", "r\x82sum\x82.pdf"},
        {"", "attachment; filename*0*=UTF-8''Gro%C3%9Fer; filename*1*=%20Bericht.txt", "Gro\xE1" "er Bericht.txt"},
        {"", "attachment; filename*0=\"part one \"; filename*1=\"and two.txt\"", "part one and two.txt"},
        {"application/octet-stream; name=\"fallback.bin\"", "attachment", "fallback.bin"},
        {"application/octet-stream; name=\"fallback.bin\"", "attachment; filename=\"dir/\"", "fallback.bin"},
        {"x; Name=\"x.txt\"", "", "x.txt"},
        {"x; filename=\"only-on-type.txt\"", "", nullptr},   // filename belongs to the disposition
        {"", "inline; name=\"only-on-disposition.txt\"", nullptr},
        {"", "attachment; filename=\"unclosed.txt", "unclosed.txt"},
        {"", "attachment; filename=", nullptr},
        {"", "attachment; filename=\"\"", nullptr},
        {"", "attachment; filename=\"C:\\\\dos\\\\path\\\\file.exe\"", "file.exe"},
        {"", "attachment; filename=\"../../etc/passwd\"", "passwd"},
        {"", "attachment; filename=\"a\x01\tb\x7F\x1B.txt\"", "ab.txt"},
        {"", "attachment; filename=\"\xE9t\xE9.txt\"", "\xE9t\xE9.txt"},
        {"", "attachment; filename*=UTF-8''..%2F..%2Fevil%0D.txt", "evil.txt"},
        // names as today's mailers write them: raw UTF-8, encoded words in the quotes
        {"", "attachment; filename=\"r\xC3\xA9sum\xC3\xA9.pdf\"", "r\x82sum\x82.pdf"},
        {"x; name=\"=?utf-8?q?r=C3=A9sum=C3=A9.pdf?=\"", "", "r\x82sum\x82.pdf"},
        {"", "attachment; filename=\"=?UTF-8?B?R3LDtsOfZQ==?= =?UTF-8?Q?_Bericht.txt?=\"", "Gr\x94\xE1" "e Bericht.txt"},
        // saved on the palmtop under its description: no other drive, no device
        {"", "attachment; filename=\"C:AUTOEXEC.BAT\"", "AUTOEXEC.BAT"},
        {"", "attachment; filename=\"a:C:x.txt\"", "x.txt"},
        {"", "attachment; filename=CON", "_CON"},
        {"", "attachment; filename=\"prn.txt\"", "_prn.txt"},
        {"", "attachment; filename=\"Aux.tar.gz\"", "_Aux.tar.gz"},
        {"", "attachment; filename=\"COM1\"", "_COM1"},
        {"", "attachment; filename=\"lpt9.doc\"", "_lpt9.doc"},
        {"", "attachment; filename=\"nul .txt\"", "_nul .txt"},
        // a device as DOS also reads it: behind a colon, blanks before it
        {"", "attachment; filename=\"LPT1:\"", "_LPT1:"},
        {"", "attachment; filename=\"con:.txt\"", "_con:.txt"},
        {"", "attachment; filename=\" CON\"", "_ CON"},
        {"", "attachment; filename=\"aux :\"", "_aux :"},
        {"", "attachment; filename=\"COM10.txt\"", "COM10.txt"},
        {"", "attachment; filename=\"CONFIG.SYS\"", "CONFIG.SYS"},
        {"x; name=\"fallback.bin\"", "attachment; filename=\"..\"", "fallback.bin"},
        {"x; name=\"fallback.bin\"", "attachment; filename=\"   \"", "fallback.bin"},
        {"", "attachment; filename=\"C:\"", nullptr},
        {"", "attachment; filename=\"C: . \"", nullptr},
        {"", "", nullptr},
    };
    for (const Case& c : cases) {
        std::optional<std::string> desc = brantok::attachment_description(c.type, c.disposition, &cp437);
        EXPECT_EQ(desc.has_value(), c.desc != nullptr) << c.type << " | " << c.disposition;
        if (desc && c.desc) {
            EXPECT_EQ(*desc, c.desc) << c.type << " | " << c.disposition;
        }
    }
    // no code page: the bytes of an RFC 2231 name stay as they are
    EXPECT_EQ(brantok::attachment_description("", "a; filename*=UTF-8''%C3%A9.txt", nullptr),
              std::string("\xC3\xA9.txt"));
}

// The name is found on any header line of the part, before or after its
// encoding line, folded or not, in the shapes that mail programs write.
TEST(AttachmentName, FoundOnEveryHeaderLineOfThePart) {
    Store s;
    auto part = [](const std::vector<std::string>& headers) {
        std::vector<std::string> l = {"--b"};
        l.insert(l.end(), headers.begin(), headers.end());
        l.insert(l.end(), {"", "QUJD", ""});
        return lines(l);
    };
    s.mail(mailbox({lines({kDated, kMixed, "", "--b", "Content-Type: text/plain", "", "Hello", ""}) +
                    // the name on the type line before the encoding line, folded
                    part({"Content-Type: application/pdf;", "\tname=\"Quarterly Report.pdf\"",
                          "Content-Transfer-Encoding: base64"}) +
                    // the disposition before, the type after, both folded
                    part({"Content-Disposition: attachment;", " filename=\"from-disposition.xls\"",
                          "Content-Transfer-Encoding: base64", "Content-Type: application/vnd.ms-excel;",
                          " name=\"from-type.xls\""}) +
                    // bare tokens
                    part({"Content-Type: image/png; name=logo.png", "Content-Transfer-Encoding: base64"}) +
                    // RFC 2231 continuations over folded lines
                    part({"Content-Type: application/octet-stream", "Content-Transfer-Encoding: base64",
                          "Content-Disposition: attachment;", " filename*0*=UTF-8''na%C3%AFve;",
                          " filename*1*=%20notes.txt"}) +
                    // the fields of an earlier part never name a later one
                    part({"Content-Transfer-Encoding: base64"}) + "--b--\n"}));
    RunResult r = s.run({"recvmail"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Message m = parse(s.msg(1));
    std::vector<std::string> got;
    for (const Item* a : m.attachments()) got.push_back(a->desc);
    EXPECT_EQ(got, (std::vector<std::string>{"Quarterly Report.pdf", "from-disposition.xls", "logo.png",
                                             "na\x8Bve notes.txt", "default"}));
    for (uint32_t i = 1; i <= 5; ++i) EXPECT_EQ(str(s.att(i)), "ABC") << i;
}

TEST(AttachmentName, DescribesTheAttachmentOnly) {
    Store s({}, 0, "verbose=2\n");
    auto part = [](const std::vector<std::string>& headers) {
        std::vector<std::string> l = {"--b"};
        l.insert(l.end(), headers.begin(), headers.end());
        l.insert(l.end(), {"", "QUJD", ""});
        return lines(l);
    };
    s.mail(mailbox({lines({kDated, kMixed, ""}) +
                    part({"Content-Type: text/plain; name=\"before.txt\"", "Content-Transfer-Encoding: base64"}) +
                    part({"Content-Transfer-Encoding: base64",
                          "Content-Disposition: attachment; filename=\"../up/report.txt\"",
                          "Content-Type: text/plain; name=\"second.txt\""}) +
                    part({"Content-Transfer-Encoding: base64", "Content-Disposition: attachment; filename=\"x"})}));
    RunResult r = s.run({"recvmail"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Message m = parse(s.msg(1));
    ASSERT_EQ(m.attachments().size(), 3u);
    const char* want[] = {"before.txt", "report.txt", "x"};
    for (uint32_t i = 0; i < 3; ++i) {
        const Item* a = m.attachments()[i];
        EXPECT_EQ(a->desc, want[i]);
        EXPECT_EQ(a->path, s.att_path(i + 1));  // named by the counter alone
        EXPECT_EQ(a->length, a->desc.size() + 1 + a->path.size() + 1);
        EXPECT_EQ(a->block, Bytes(24, 0));
        EXPECT_EQ(str(s.att(i + 1)), "ABC");
        EXPECT_NE(m.body()->text.find("\r\n<<Attachment: " + a->desc + " {ccMail: " + a->path + "}>>\r\n"),
                  std::string::npos);
        EXPECT_NE(r.out.find("RECEIVED ATTACHMENT: " + a->desc + " Saved as: " + a->path + "\n"), std::string::npos);
    }
    // verbose 2 writes this trace line only
    for (const char* other : {"ADDR:", "FOLDER:", "Corrected"}) EXPECT_EQ(r.out.find(other), std::string::npos);
    EXPECT_EQ(read_file(s.cc() + "inbox.att"), le32(3));
    EXPECT_FALSE(exists(s.dir / "up"));
}

}  // namespace
