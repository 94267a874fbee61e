// Quoted-printable, encoded words and header parameters.
#include <gtest/gtest.h>

#include "mime/encoded_words.h"
#include "mime/parameters.h"
#include "mime/quoted_printable.h"

using namespace brantok;

namespace {

// Checks the codecs for mail headers and bodies in both directions: quoted-printable, encoded
// words and header parameters. Decoding of header text goes into a code page, and most tests use
// the one returned here, where an accented e is the single byte 82, so an expected value shows
// both the decoding and the conversion. Encoding starts from UTF-8 or raw bytes, and long results
// are decoded again to show that nothing was lost. The code page is built at the first call and
// lives until the program ends, so the reference stays valid.
const CodePage& cp437() {
    static const CodePage cp = *CodePage::named("437");
    return cp;
}

// Malformed input is kept, not rejected: "=XY" and a cut "=4" pass through as they stand. Literal
// blanks before a line end are dropped, while one written as =20 stays. A soft break is removed
// with its LF or CRLF, and an "=" at the very end counts as one.
TEST(QuotedPrintable, Decoding) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"caf=C3=A9\n", "caf\xC3\xA9\n"},
        {"soft=\nbreak\n", "softbreak\n"},
        {"soft=\r\nbreak\r\n", "softbreak\r\n"},
        {"trailing   \nblank=20\n", "trailing\nblank \n"},
        {"lower=c3=a9", "lower\xC3\xA9"},
        {"not =XY hex, a = alone\n", "not =XY hex, a = alone\n"},
        {"cut at the end =4", "cut at the end =4"},
        {"last line=", "last line"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_quoted_printable(c.in), c.want) << c.in;
}

// A text that comes in pieces decodes as the whole text, wherever the
// pieces are cut.
TEST(QuotedPrintable, PiecesDecodeAsTheWhole) {
    const std::string texts[] = {
        "caf=C3=A9 =3D x\n", "soft = \t\nnext=\r\nline\r\n", "a==41=4=\n", "=4 1= 4\n=\t=\n",
        "ends   \t \nblank= \n", "= =\r\n==\n", "last =4", "  \t=\t \t",
    };
    for (const std::string& text : texts) {
        std::string whole = decode_quoted_printable(text);
        for (size_t a = 0; a <= text.size(); ++a) {
            for (size_t b = a; b <= text.size(); ++b) {
                QuotedPrintableDecoder d;
                std::string out;
                d.feed(std::string_view(text).substr(0, a), out);
                d.feed(std::string_view(text).substr(a, b - a), out);
                d.feed(std::string_view(text).substr(b), out);
                d.finish(out);
                ASSERT_EQ(out, whole) << text << " cut at " << a << " and " << b;
            }
        }
    }
}

// A long line goes out as it comes, but for the little that the rest of
// the line may change: an "=" of a run of them is no escape once the next
// one follows, so a line of them is never held whole.
TEST(QuotedPrintable, ALongLineIsNotHeldWhole) {
    QuotedPrintableDecoder d;
    std::string out;
    for (int i = 0; i < 1000; ++i) d.feed(std::string(100, '='), out);
    EXPECT_EQ(out, std::string(99999, '='));
    for (int i = 0; i < 1000; ++i) d.feed(std::string(100, 'x') + "  ", out);
    EXPECT_EQ(out.size(), 100000 + 1000 * 102 - 2);
    d.feed("\n", out);
    d.finish(out);
    EXPECT_EQ(out.size(), 100000 + 1000 * 102 - 1);
}

TEST(QuotedPrintable, EncodingKeepsEveryByteAndTheLineLimit) {
    std::string text = "plain line\nFrom the start\ntab at end\t\n" + std::string(200, 'x') + "\n\xE9t\xE9=1\n";
    QuotedPrintableEncoder::Options mbox = QuotedPrintableEncoder::Options::mbox();
    mbox.eol = "\r\n";
    QuotedPrintableEncoder encoder(mbox);
    std::string qp;
    encoder.add(text.data(), text.size(), qp);
    encoder.finish(qp);
    EXPECT_EQ(qp.substr(0, 45), "plain line\r\n=46rom the start\r\ntab at end=09\r\n");
    size_t start = 0;
    for (size_t end = qp.find("\r\n"); end != std::string::npos; end = qp.find("\r\n", start)) {
        EXPECT_LE(end - start, 76u);
        start = end + 2;
    }
    EXPECT_NE(qp.find("=E9t=E9=3D1\r\n"), std::string::npos);
    std::string back = decode_quoted_printable(qp);
    std::string lf;
    for (size_t i = 0; i < back.size(); ++i)
        if (!(back[i] == '\r' && i + 1 < back.size() && back[i + 1] == '\n')) lf += back[i];
    EXPECT_EQ(lf, text);
}

// Blanks between two encoded words vanish, folded line ends included, but those next to plain text
// stay. A blank meant to survive is therefore inside a word, as "_". A word with an unknown
// charset or encoding, bad base64 or no end is left as written.
TEST(EncodedWords, Decoding) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"=?UTF-8?Q?caf=C3=A9?=", "caf\x82"},
        {"=?utf-8?b?Y2Fmw6k=?= au lait", "caf\x82 au lait"},
        {"=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=", "ab"},  // the blank between two words goes
        {"=?ISO-8859-1?Q?a?=\r\n =?ISO-8859-1?Q?_b?=", "a b"},
        {"Re: =?ISO-8859-1?Q?Gr=FC=DFe?= aus Bonn", "Re: Gr\x81\xE1" "e aus Bonn"},
        {"=?UTF-8*en?Q?lang?=", "lang"},
        {"=?x-unknown?Q?abc?=", "=?x-unknown?Q?abc?="},
        {"=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
        {"=?UTF-8?Q?no end", "=?UTF-8?Q?no end"},
        {"=?UTF-8?B?!!!?=", "=?UTF-8?B?!!!?="},
        {"plain text", "plain text"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_encoded_words(c.in, cp437()), c.want) << c.in;
}

TEST(EncodedWords, CharacterSplitBetweenWords) {
    // mailers cut long texts into words by bytes; in CP437 e-acute is 0x82,
    // alpha 0xE0, pi 0xE3
    struct Case {
        std::string in, want;
    } cases[] = {
        {"=?utf-8?q?caf=C3?= =?utf-8?q?=A9_au_lait?=", "caf\x82 au lait"},
        {"=?UTF-8?B?Y2Fmww==?=\r\n =?UTF-8?B?qSBhdSBsYWl0?=", "caf\x82 au lait"},
        {"=?UTF-8?Q?caf=C3?= =?utf-8*fr?B?qQ==?=", "caf\x82"},  // Q then B, case and language differ
        {"=?Shift_JIS?Q?=83?= =?SHIFT_JIS?Q?=BF?=", "\xE0"},
        // the shift into JIS X 0208 in the first word holds in the second
        {"=?ISO-2022-JP?B?GyRCJkE=?= =?ISO-2022-JP?B?JlAbKEI=?=", "\xE0\xE3"},
        // another charset, or text, ends the run: each half is a broken character
        {"=?utf-8?q?caf=C3?= =?iso-8859-1?q?=A9?=", "caf?(c)"},
        {"=?utf-8?q?caf=C3?= x =?utf-8?q?=A9?=", "caf? x ?"},
        {"=?utf-8?q?=C3?= =?x-unknown?q?a?= =?utf-8?q?=A9?=", "? =?x-unknown?q?a?= ?"},
        {"=?utf-8?q?=C3?= =? ?q?a?= =?utf-8?q?=A9?=", "? =? ?q?a?= ?"},  // blanks name no charset
        // a character cut off at the end of the last word: as in one word, a
        // "?" for each byte that is no character
        {"=?utf-8?q?caf=C3?= =?utf-8?q?=A9_=E2=82?=", "caf\x82 ??"},
        {"=?Shift_JIS?Q?a?= =?Shift_JIS?Q?=83?=", "a?"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_encoded_words(c.in, cp437()), c.want) << c.in;
    // an attachment's name in encoded words
    EXPECT_EQ(parameter_value("attachment; filename=\"=?utf-8?q?caf=C3?= =?utf-8?q?=A9.txt?=\"", "filename", cp437()),
              "caf\x82.txt");
}

TEST(EncodedWords, Encoding) {
    EXPECT_EQ(encode_header_words("plain"), "plain");
    EXPECT_EQ(encode_header_words("caf\xC3\xA9 ok"), "=?UTF-8?Q?caf=C3=A9_ok?=");
    std::string long_text;
    // Each character takes 6 characters as =C3=A9 and a word's frame takes 12, so at most 10 fit
    // into 75 and the 30 need at least three words.
    for (int i = 0; i < 30; ++i) long_text += "\xC3\xA9";
    std::string enc = encode_header_words(long_text, "\r\n ");
    size_t start = 0;
    // No end condition here: the last word has no separator after it, so it is measured up to the
    // end of the text before the loop is left.
    for (size_t end = enc.find("\r\n "); ; end = enc.find("\r\n ", start)) {
        size_t stop = end == std::string::npos ? enc.size() : end;
        EXPECT_LE(stop - start, 75u);
        EXPECT_EQ(enc.compare(start, 10, "=?UTF-8?Q?"), 0);
        if (end == std::string::npos) break;
        start = end + 3;
    }
    EXPECT_EQ(decode_encoded_words(enc, *CodePage::named("latin1")), std::string(30, '\xE9'));
}

TEST(Parameters, FoundInEveryForm) {
    struct Case {
        std::string field, name;
        std::optional<std::string> want;
    } cases[] = {
        {"attachment; filename=\"notes.txt\"", "filename", "notes.txt"},
        {"attachment; FILENAME=notes.txt", "filename", "notes.txt"},
        {"application/pdf; name=report.pdf; x=1", "name", "report.pdf"},
        {"attachment; filename=\"a \\\"quoted\\\" name\"", "filename", "a \"quoted\" name"},
        // a backslash quotes nothing but a quote or a backslash
        {"attachment; filename=\"C:\\DOS\\CMD.COM\"", "filename", "C:\\DOS\\CMD.COM"},
        {"attachment; filename=\"a\\\\b\"", "filename", "a\\b"},
        {"attachment; filename*=UTF-8''caf%C3%A9.txt", "filename", "caf\x82.txt"},
        {"attachment; filename*=iso-8859-1'de'Gr%FC%DFe.txt", "filename", "Gr\x81\xE1" "e.txt"},
        {"attachment; filename*0*=UTF-8''caf%C3%A9; filename*1=\" long.txt\"", "filename", "caf\x82 long.txt"},
        {"attachment; filename*0=\"part one \"; filename*1=\"and two\"", "filename", "part one and two"},
        {"attachment; filename=\"plain.txt\"; filename*=UTF-8''better.txt", "filename", "better.txt"},
        {"attachment; name=\"n\"", "filename", std::nullopt},
        {"attachment; filenames=x", "filename", std::nullopt},
        {"attachment", "filename", std::nullopt},
        {"attachment; filename=", "filename", ""},
        // only two hex digits make a byte: no sign, no blank, none cut off
        {"attachment; filename*=''%+1%-1% 1%zz%41%4", "filename", "%+1%-1% 1%zzA%4"},
    };
    for (const Case& c : cases) EXPECT_EQ(parameter_value(c.field, c.name, cp437()), c.want) << c.field;
    // without a code page the bytes stay in their charset
    EXPECT_EQ(parameter_value("attachment; filename*=UTF-8''caf%C3%A9.txt", "filename", nullptr),
              std::string("caf\xC3\xA9.txt"));
    EXPECT_EQ(encode_parameter("filename", "a\"b.txt"), "filename=\"a\\\"b.txt\"");
    EXPECT_EQ(encode_parameter("filename", "caf\xC3\xA9 1.txt"), "filename*=UTF-8''caf%C3%A9%201.txt");
    EXPECT_EQ(encode_parameter("filename", "a\\b\x7F.txt"), "filename*=UTF-8''a%5Cb%7F.txt");
    // too long for a line: continuations of at most 60 characters, a
    // character never cut
    std::string e12;
    for (int i = 0; i < 12; ++i) e12 += "\xC3\xA9";
    EXPECT_EQ(encode_parameter("name", e12 + ".txt", "\r\n "),
              "name*0*=UTF-8''%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9;\r\n name*1*=%C3%A9%C3%A9%C3%A9%C3%A9.txt");
}

}  // namespace
