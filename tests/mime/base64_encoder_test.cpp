// Attachments as base64 lines: 54 bytes to a line, the padding of the last
// line, and files whose end falls anywhere in a block of lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dos/directory.h"
#include "mime/base64.h"
#include "send/outbox_message.h"
#include "send/spool_writer.h"
#include "support/testutil.h"

using namespace testutil;
using namespace brantok;

namespace {

class Base64 : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directory(dir / "out"); }

    // What the encoder writes for the attachment `path` (ccPath being
    // `dir`) into a spool file; "FAILED:" when the attachment does not
    // open.
    std::string encode(const std::string& path, size_t line_bytes = Base64Encoder::kLineBytes, bool crlf = true) {
        brantok::Env files_env = testutil::test_env();
        Directory files(dir.path(), files_env);
        DosFile f;
        DriveMap none;
        if (!open_attachment(f, files, none, path)) return "FAILED:";
        brantok::Env spool_env = testutil::test_env();
        Directory spool(dir / "out/", spool_env);
        {
            SpoolWriter out(spool, "spool");
            Base64Encoder encoder(line_bytes, crlf);
            encoder.encode(f, [&out](const char* data, size_t n) { out.raw(data, n); });
            out.finish();
            SpoolBatch batch(spool);
            batch.add(out);
            batch.put_in_place();
        }
        EXPECT_FALSE(f.read_failed());
        std::string text = read_text(dir / "out/spool");
        std::filesystem::remove(dir / "out/spool");
        return text;
    }
    std::string encode_bytes(const Bytes& content, size_t line_bytes = Base64Encoder::kLineBytes, bool crlf = true) {
        write_file(dir / "att.bin", content);
        return encode(dir / "att.bin", line_bytes, crlf);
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

// Base64 of `data` worked out six bits at a time, `line_bytes` bytes to a
// line.
std::string reference_base64(const Bytes& data, size_t line_bytes = 54) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t line = 0; line < data.size(); line += line_bytes) {
        size_t n = std::min<size_t>(line_bytes, data.size() - line);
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

// The lines of an mbox: 57 bytes (76 characters) and LF, read in blocks
// of 2048 lines as well.
TEST_F(Base64, LinesOf57BytesEndedByLF) {
    const size_t block = 57 * Base64Encoder::kLinesPerBlock;
    for (size_t n : {size_t{0}, size_t{1}, size_t{56}, size_t{57}, size_t{58}, block - 1, block, block + 1, 2 * block + 58}) {
        Bytes content(n);
        uint32_t x = static_cast<uint32_t>(n) + 7;
        for (uint8_t& b : content) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 16);
        }
        std::string want = reference_base64(content, 57);
        for (size_t cr; (cr = want.find('\r')) != std::string::npos;) want.erase(cr, 1);
        EXPECT_TRUE(encode_bytes(content, 57, false) == want) << n << " bytes";
    }
    EXPECT_EQ(encode_bytes(text_bytes("ab"), 57, false), "YWI=\n");
}

Bytes random_bytes(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

std::string encoded_by(Base64Kernel kernel, const Bytes& data) {
    std::string out(Base64Encoder::encoded_size(data.size()), '\0');
    size_t n = Base64Encoder::encode_lines(data.data(), data.size(), &out[0], kernel);
    EXPECT_EQ(n, out.size());
    return out;
}

// The vector kernel against the scalar code, byte for byte, and both
// against the six-bits-at-a-time reference: every length 0-300 (every
// number of whole lines with every length of the last line), and a block
// of lines.
TEST(Base64Kernels, VectorLinesAsScalarLines) {
    if (!base64_vector_available()) GTEST_SKIP() << "this processor has no vector kernel";
    std::mt19937 rng(54);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    lengths.push_back(Base64Encoder::kBlockBytes);
    for (size_t n : lengths) {
        for (int round = 0; round < 4; ++round) {
            Bytes data = random_bytes(rng, n);
            std::string scalar = encoded_by(Base64Kernel::Scalar, data);
            ASSERT_EQ(scalar, reference_base64(data)) << n << " bytes";
            ASSERT_EQ(encoded_by(Base64Kernel::Fastest, data), scalar) << n << " bytes";
        }
    }
}

// Lines of other lengths through the vector kernel: shorter than one step
// of 24 bytes, a step and a part, many steps.
TEST(Base64Kernels, VectorLinesOfEveryLength) {
    if (!base64_vector_available()) GTEST_SKIP() << "this processor has no vector kernel";
    std::mt19937 rng(72);
    for (size_t line_bytes = 3; line_bytes <= 120; line_bytes += 3) {
        for (size_t lines : {1, 2, 5}) {
            Bytes data = random_bytes(rng, line_bytes * lines);
            std::string out(lines * (line_bytes / 3 * 4 + 2), '\0');
            base64_encode_lines_vector(data.data(), lines, line_bytes, true, &out[0]);
            ASSERT_EQ(out, reference_base64(data, line_bytes)) << lines << " lines of " << line_bytes;
            // LF alone
            std::string lf(lines * (line_bytes / 3 * 4 + 1), '\0');
            base64_encode_lines_vector(data.data(), lines, line_bytes, false, &lf[0]);
            for (size_t cr; (cr = out.find('\r')) != std::string::npos;) out.erase(cr, 1);
            ASSERT_EQ(lf, out) << lines << " lines of " << line_bytes << " with LF";
        }
    }
}

}  // namespace
