// The quoted-printable encoding of a text part, piece by piece.
#include <gtest/gtest.h>

#include <random>

#include "mime/quoted_printable.h"

using brantok::QuotedPrintableEncoder;

namespace {

// `text` encoded in pieces that end at `cuts` (offsets into it), as one
// text.
std::string encoded(const std::string& text, const std::vector<size_t>& cuts = {},
                    QuotedPrintableEncoder::Options options = {}) {
    QuotedPrintableEncoder qp(options);
    std::string out;
    size_t at = 0;
    for (size_t cut : cuts) {
        qp.add(text.data() + at, cut - at, out);
        at = cut;
    }
    qp.add(text.data() + at, text.size() - at, out);
    qp.finish(out);
    return out;
}

// Every line ends in CR LF and holds at most 76 characters.
void expect_lines(const std::string& out, const std::string& what) {
    size_t start = 0;
    while (start < out.size()) {
        size_t crlf = out.find("\r\n", start);
        ASSERT_NE(crlf, std::string::npos) << what << ": a line without CR LF";
        EXPECT_LE(crlf - start, QuotedPrintableEncoder::kLineMax) << what;
        EXPECT_EQ(out.find('\n', start), crlf + 1) << what << ": an LF alone";
        start = crlf + 2;
    }
}

TEST(QuotedPrintableEncoder, Encoding) {
    const std::string a75(75, 'a');
    struct Case {
        std::string text, out;
    } cases[] = {
        {"", ""},
        {"abc\r\n", "abc\r\n"},
        {"abc\n", "abc\r\n"},                  // an LF alone ends a line too
        {"abc", "abc=\r\n"},                   // no line end added
        {"a\rb\r\n", "a=0Db\r\n"},             // a CR alone is a character
        {"\r\n\r\n", "\r\n\r\n"},
        {"caf\xC3\xA9\r\n", "caf=C3=A9\r\n"},
        {"a = b\tc\r\n", "a =3D b\tc\r\n"},
        {"end \r\n", "end=20\r\n"},            // a blank at a line end survives
        {"end\t\n", "end=09\r\n"},
        {"end  ", "end  =\r\n"},               // not at a line end: the "=" follows
        {"\x01\x7F\x1A\r\n", "=01=7F=1A\r\n"},
        {"From here\r\n", "From here\r\n"},
        // lines longer than 76 characters go on behind soft line breaks
        {a75 + "\r\n", a75 + "\r\n"},
        {a75 + "b\r\n", a75 + "=\r\nb\r\n"},
        {std::string(74, 'a') + "=\r\n", std::string(74, 'a') + "=\r\n=3D\r\n"},
        {std::string(73, 'a') + "==\r\n", std::string(73, 'a') + "=\r\n=3D=3D\r\n"},
        {a75 + " \r\n", a75 + "=\r\n=20\r\n"},
        // a UTF-8 character is never cut
        {std::string(66, 'a') + "\xE2\x82\xAC\r\n", std::string(66, 'a') + "=E2=82=AC\r\n"},
        {std::string(67, 'a') + "\xE2\x82\xAC\r\n", std::string(67, 'a') + "=\r\n=E2=82=AC\r\n"},
        {std::string(70, 'a') + "\xC3\xA9", std::string(70, 'a') + "=\r\n=C3=A9=\r\n"},
    };
    for (const Case& c : cases) {
        std::string out = encoded(c.text);
        EXPECT_EQ(out, c.out) << c.text;
        expect_lines(out, c.text);
    }
}

// The text of an mbox: LF line ends, a code page's bytes (no UTF-8
// characters to keep whole), and no line that begins "From ", also behind
// a soft line break or when the "From " comes in pieces.
TEST(QuotedPrintableEncoder, MboxLines) {
    const QuotedPrintableEncoder::Options mbox = QuotedPrintableEncoder::Options::mbox();
    const std::string a75(75, 'a');
    struct Case {
        std::string text, out;
    } cases[] = {
        {"From here\n", "=46rom here\n"},
        {"From\n", "From\n"},
        {"Fro\r\n", "Fro\n"},
        {"Frob From x\n", "Frob From x\n"},
        {"Fr\rom \n", "Fr=0Dom=20\n"},
        {"From ", "=46rom =\n"},
        {"Fro", "Fro=\n"},
        {a75 + "From x\n", a75 + "=\n=46rom x\n"},
        {std::string(74, 'a') + "From x\n", std::string(74, 'a') + "F=\nrom x\n"},
        {std::string(67, 'a') + "\xE2\x82\xAC\n", std::string(67, 'a') + "=E2=82=\n=AC\n"},
    };
    for (const Case& c : cases) {
        std::string whole = encoded(c.text, {}, mbox);
        EXPECT_EQ(whole, c.out) << c.text;
        for (size_t cut = 0; cut <= c.text.size(); ++cut) EXPECT_EQ(encoded(c.text, {cut}, mbox), whole) << cut;
        if (c.text.find('\r') == std::string::npos) {
            EXPECT_EQ(brantok::decode_quoted_printable(whole), c.text);
        }
    }
}

// The pieces a text comes in change nothing, also where a CR LF is cut in
// two; only the end of the text ends a CR.
TEST(QuotedPrintableEncoder, PiecesAndTheEndOfAText) {
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \r\n\r\nline\rtwo\r\n" + std::string(90, 'x') + " \r";
    const std::string whole = encoded(text);
    for (size_t cut = 0; cut <= text.size(); ++cut) EXPECT_EQ(encoded(text, {cut}), whole) << cut;
    for (size_t cut = 0; cut + 3 <= text.size(); ++cut) EXPECT_EQ(encoded(text, {cut, cut + 3}), whole) << cut;

    QuotedPrintableEncoder qp;
    std::string out;
    qp.add("ab\r", 3, out);
    qp.end_piece(out);
    qp.add("\ncd\r\n", 5, out);
    qp.finish(out);
    EXPECT_EQ(out, "ab=0D\r\ncd\r\n");
}

// What the encoding gives back decoded is the text, every line end a CR LF.
TEST(QuotedPrintableEncoder, DecodesToTheText) {
    std::mt19937 rnd(437);
    const char alphabet[] = {'a', ' ', '\t', '=', '\r', '\n', '\x00', '\x1A', '\x7F', '\xC3', '\xA9', '\xE2', '.'};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        size_t n = rnd() % 400;
        for (size_t i = 0; i < n; ++i) text += alphabet[rnd() % sizeof alphabet];
        std::string want;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) want += '\r';
            want += text[i];
        }
        std::string out = encoded(text, {n / 3, n / 2});
        expect_lines(out, "round " + std::to_string(round));
        EXPECT_EQ(brantok::decode_quoted_printable(out), want) << "round " << round;
    }
}

}  // namespace
