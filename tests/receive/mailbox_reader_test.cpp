// The spool mailbox reader: the pieces it yields, for every block size,
// are those of a reader that takes the file one character at a time in DOS
// text mode (CR LF as LF, a lone CR kept, a Ctrl-Z the end only where
// nothing but Ctrl-Z bytes follow it and dropped elsewhere, NUL bytes
// dropped, pieces of at most 999 characters, marker lines only at the start
// of a physical line).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "receive/mailbox_reader.h"
#include "support/testutil.h"

using namespace testutil;

namespace {

struct Piece {
    std::string text;
    bool starts_line;
    bool marker;
    bool operator==(const Piece& o) const {
        return text == o.text && starts_line == o.starts_line && marker == o.marker;
    }
};

std::ostream& operator<<(std::ostream& os, const Piece& p) {
    os << (p.starts_line ? "^" : "~") << (p.marker ? "M" : "") << "[";
    for (unsigned char c : p.text) {
        if (c >= 0x20 && c < 0x7F)
            os << c;
        else
            os << "\\x" << std::hex << static_cast<int>(c) << std::dec;
    }
    return os << "]";
}

// The pieces, one character at a time.
std::vector<Piece> reference(const std::string& raw) {
    std::string text;  // what DOS text mode reads
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\x1A') {
            // the end where only Ctrl-Z bytes follow, else dropped
            if (raw.find_first_not_of('\x1A', i) == std::string::npos) break;
            text += '\0';
            continue;
        }
        if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
            text += '\n';
            ++i;
        } else {
            text += c;
        }
    }
    std::vector<Piece> pieces;
    std::string piece;
    bool starts = true;
    auto end_piece = [&] {
        bool marker = starts && piece.compare(0, 4, "\x01\x01\x01\x01") == 0;
        pieces.push_back(Piece{piece, starts, marker});
        starts = piece.back() == '\n';
        piece.clear();
    };
    for (char c : text) {
        if (c == '\0') continue;
        piece += c;
        if (c == '\n' || piece.size() == 999) end_piece();
    }
    if (!piece.empty()) end_piece();
    return pieces;
}

std::vector<Piece> read_all(const std::string& path, size_t block) {
    brantok::Env env = testutil::test_env();
    brantok::DosFile f;
    EXPECT_TRUE(f.open_exact(path, brantok::OpenMode::ReadBinary, env));
    brantok::MailboxReader reader(f, block);
    std::vector<Piece> pieces;
    brantok::MailboxLine line;
    while (reader.next(line)) pieces.push_back(Piece{std::string(line.text), line.starts_line, line.is_marker()});
    EXPECT_FALSE(reader.failed());
    EXPECT_FALSE(reader.next(line));  // and it stays at the end
    return pieces;
}

void check(const std::string& what, const std::string& raw, const std::vector<size_t>& blocks) {
    TempDir d;
    write_text(d / "incoming.mai", raw);
    std::vector<Piece> want = reference(raw);
    for (size_t block : blocks) EXPECT_EQ(read_all(d / "incoming.mai", block), want) << what << ", block " << block;
}

const std::string M = "\x01\x01\x01\x01";

// Each input at every block size that puts a block boundary through the
// place that matters.
TEST(MailboxReader, BlockBoundariesChangeNothing) {
    std::vector<size_t> all;
    for (size_t b = 2; b <= 40; ++b) all.push_back(b);
    for (size_t b : {998, 999, 1000, 1001, 1002, 1997, 1998, 1999, 2000, 2001, 65536}) all.push_back(b);

    check("CR LF ends", "ab\r\ncd\r\n\r\nef\r\n", all);
    check("lone CRs, CR CR LF, CR at the end", "a\rb\r\r\nc\r", all);
    check("CR before Ctrl-Z, Ctrl-Z dropped", "ab\r\x1A" "cd\r\n", all);
    check("Ctrl-Z between CR and LF", "ab\r\x1A\ncd\r\n", all);
    check("Ctrl-Z first", "\x1A" "ab\n", all);
    check("Ctrl-Z inside a line and a marker", "a\x1A" "b\n\x1A" + M + "\nc\x1A\x1A\x1A" "d\n", all);
    check("Ctrl-Z bytes end the text", "ab\r\ncd" + std::string(45, '\x1A'), all);
    check("Ctrl-Z bytes, then text again", "ab\r\n" + std::string(45, '\x1A') + "cd\r\n", all);
    check("CR, then the Ctrl-Z bytes of the end", "ab\r" + std::string(3, '\x1A'), all);
    check("only Ctrl-Z bytes", std::string(50, '\x1A'), all);
    check("NUL bytes dropped, CR NUL LF stays CR LF", std::string("a\0b\r\0\nc\0\0\n\0", 11), all);
    check("only NUL bytes", std::string(50, '\0'), all);
    check("markers", M + "\n" + M + " x\r\nab" + M + "\n" + M, all);
    check("marker after a CR LF split", "abc\r\n" + M + "\r\n" + "x\r\n" + M, all);
    check("no LF at the end", "abc\ndef", all);
    check("empty", "", all);

    // pieces of 999: a line of 999 and its LF alone, 1998 and 2500 with a
    // marker where a piece begins, NUL bytes that do not count
    std::string a999(999, 'a');
    check("999-character pieces", a999 + "\n" + a999 + a999 + "\r\n" + a999 + M + " not a marker\n" +
                                      std::string(2500, 'b') + "\n" + M + "\n",
          all);
    std::string with_nul;
    for (int i = 0; i < 1200; ++i) with_nul += i % 3 == 0 ? std::string(1, '\0') : "c";
    check("NUL bytes inside a long line", with_nul + "\r\n" + with_nul, all);
}

// A mixture of every byte that matters, in lines of every length.
TEST(MailboxReader, MixedInput) {
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    const char alphabet[] = {'a', 'b', '\r', '\n', '\0', '\x01', ' ', '\xff', '\x1A'};
    std::string raw;
    while (raw.size() < 300000) {
        uint32_t r = next();
        if (r % 50 == 0) {
            raw += std::string(next() % 2400, 'x');
        } else if (r % 7 == 0) {
            raw += M;
        } else {
            raw += alphabet[r % sizeof alphabet];
        }
    }
    check("mixed", raw, {2, 3, 5, 7, 64, 999, 1000, 4096, 65536});
    check("mixed, Ctrl-Z", raw + "\x1A" + raw, {13, 65536});
    check("mixed, Ctrl-Z bytes at the end", raw + std::string(70000, '\x1A'), {13, 4096, 65536});
}

}  // namespace
