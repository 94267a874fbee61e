// Code pages: declared charsets into the palmtop's code page, and back.
#include <gtest/gtest.h>

#include <vector>

#include "util/charset.h"

using namespace brantok;

namespace {

TEST(CodePage, FromDeclaredCharsets) {
    std::optional<CodePage> cp437 = CodePage::named("437");
    ASSERT_TRUE(cp437);
    EXPECT_EQ(cp437->name(), "CP437");
    struct Case {
        const char* charset;
        std::string in;
        std::string want;
    } cases[] = {
        {"UTF-8", "caf\xC3\xA9", "caf\x82"},                    // é is 0x82 in 437
        {"utf-8", "\xE2\x80\x9CHi\xE2\x80\x9D \xE2\x80\x94 ok", "\"Hi\" - ok"},  // not in 437
        {"ISO-8859-1", "caf\xE9 \xFC", "caf\x82 \x81"},
        {"\"latin1\"", "\xE9", "\x82"},
        {"windows-1252", "\x80 \x85", "EUR ..."},
        {"us-ascii", "plain", "plain"},
        {"UTF-8", "\xC5\x81\xC3\xB3" "d\xC5\xBA", "L\xA2" "dz"},  // Łódź: ó is 0xA2, the rest close forms
        {"UTF-8", "bad \xFF byte", "bad ? byte"},
        {"UTF-8", "\xE4\xB8\xAD", "?"},                         // no close form
        {"UTF-8", "a\xE2\x82" "A \xC3\xA9\xFF z", "a??A \x82? z"},   // a sequence that ASCII cuts short
        {"UTF-8", "\xC3", "?"},
    };
    for (const Case& c : cases) {
        std::optional<std::string> got = cp437->from_charset(c.in, c.charset);
        ASSERT_TRUE(got) << c.charset;
        EXPECT_EQ(*got, c.want) << c.charset << " " << c.in;
    }
    EXPECT_FALSE(cp437->from_charset("x", "no-such-charset"));
}

// A text fed in pieces: a character cut between two pieces is whole, a
// byte that is no character (also one beside ASCII, or the start of a
// sequence that ASCII cuts short) is "?", and a stateful charset keeps its
// state from piece to piece.
TEST(CharsetStream, PiecesIntoACodePage) {
    std::optional<CodePage> cp437 = CodePage::named("437");
    ASSERT_TRUE(cp437);
    struct Case {
        const char* charset;
        std::vector<std::string> pieces;
        std::string want;
    } cases[] = {
        {"utf-8", {"caf\xC3", "\xA9 ok"}, "caf\x82 ok"},
        {"utf-8", {"x\xE2", "\x80", "\x9Cq\xE2\x80\x9D"}, "x\"q\""},
        {"utf-8", {"a\xE2\x82" "A b"}, "a??A b"},
        {"utf-8", {"a\xE2\x82", "A b"}, "a??A b"},
        {"utf-8", {"\xFF\xFE" "a\xC0\xAF" "b\xED\xA0\x80" "c\xF4\x90\x80\x80" "d"}, "??a??b???c????d"},
        {"utf-8", {"end\xC3"}, "end?"},
        {"utf-8", {std::string("nul\0here", 8)}, std::string("nul\0here", 8)},
        {"iso-8859-1", {"caf\xE9 ", "\xFC" "ber\x80"}, "caf\x82 \x81" "berEUR"},  // read as windows-1252
        {"windows-1252", {"\x93Hi\x94 \x81."}, "\"Hi\" ?."},
        {"utf-7", {"a+AO", "k-b"}, "a\x82" "b"},
        {"iso-2022-jp", {"a\x1B$B$3", "\x1B(Bb"}, "a?b"},
        {"utf-16", {std::string("\xFF\xFE" "a\0", 4), std::string("b\0", 2)}, "ab"},
    };
    for (const Case& c : cases) {
        std::optional<CharsetStream> stream = CharsetStream::open(*cp437, c.charset);
        ASSERT_TRUE(stream) << c.charset;
        std::string out;
        for (const std::string& piece : c.pieces) stream->feed(piece, out);
        stream->finish(out);
        EXPECT_EQ(out, c.want) << c.charset << " " << c.pieces[0];
    }
    EXPECT_FALSE(CharsetStream::open(*cp437, "no-such-charset"));
}

// The host's windows-1255 and windows-1258 join a letter with the marks
// after it and hold each letter until it sees what follows: every character
// stays in its place, the last one too and one before a byte that is no
// character, at once or in pieces.
TEST(CodePage, CharsetsThatJoinMarksToLetters) {
    std::optional<CodePage> cp850 = CodePage::named("850");
    std::optional<CodePage> cp862 = CodePage::named("862");
    ASSERT_TRUE(cp850 && cp862);
    struct Case {
        const CodePage& codepage;
        const char* charset;
        std::string in;
        std::string want;
    } cases[] = {
        // a + combining acute is a, Ă has no place in 850
        {*cp850, "windows-1258", "a\xEC b \xC2 xyz \xC3 end \xC2", "\xA0 b \xB6 xyz A end \xB6"},
        {*cp862, "windows-1255", "\xF9 abc \xE0", "\x99 abc \x80"},  // shin, alef
        // a letter held before a byte that is no character
        {*cp850, "windows-1258", "A\xC2\x81x", "A\xB6?x"},
        {*cp862, "windows-1255", "\xF9\xFF y", "\x99? y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.codepage.from_charset(c.in, c.charset), c.want) << c.charset;
        for (size_t size : {1, 3, 100}) {
            std::optional<CharsetStream> stream = CharsetStream::open(c.codepage, c.charset);
            ASSERT_TRUE(stream);
            std::string out;
            for (size_t at = 0; at < c.in.size(); at += size) stream->feed(c.in.substr(at, size), out);
            stream->finish(out);
            EXPECT_EQ(out, c.want) << c.charset << " in pieces of " << size;
        }
    }
}

TEST(Utf8, FromCharsets) {
    EXPECT_EQ(utf8_from_charset("caf\xE9", "ISO-8859-1"), std::string("caf\xC3\xA9"));
    EXPECT_EQ(utf8_from_charset("a\x1B$B$3\x1B(Bb", "ISO-2022-JP"), std::string("a\xE3\x81\x93" "b"));
    // a byte that is no character, a sequence cut off at the end, a form above U+10FFFF
    EXPECT_EQ(utf8_from_charset("a\xFF" "b\xC3", "UTF-8"), std::string("a\xEF\xBF\xBD" "b\xEF\xBF\xBD"));
    EXPECT_EQ(utf8_from_charset("\xF6\x8A\x81\x8F", "UTF-8"),
              std::string("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"));
    EXPECT_FALSE(utf8_from_charset("x", "no-such-charset"));
}

TEST(CodePage, SettingsAndTheWayBack) {
    EXPECT_EQ(CodePage::named("850")->name(), "CP850");
    EXPECT_EQ(CodePage::named("1252")->name(), "CP1252");
    EXPECT_EQ(CodePage::named("latin1")->name(), "ISO-8859-1");
    // a code page has characters above 0x7F, each one byte
    for (const char* none : {"no-such-page", "UTF-8", "ascii", "SHIFT_JIS"}) EXPECT_FALSE(CodePage::named(none)) << none;
    std::optional<CodePage> cp437 = CodePage::named("437");
    EXPECT_EQ(cp437->to_utf8("caf\x82 \xB0 \xE1"), "caf\xC3\xA9 \xE2\x96\x91 \xC3\x9F");
    std::string all;
    for (int b = 0x20; b <= 0xFF; ++b) all += static_cast<char>(b);
    EXPECT_EQ(cp437->from_charset(cp437->to_utf8(all), "UTF-8"), all);
    // 850 and 437 put é in the same place, but not every letter
    EXPECT_EQ(CodePage::named("850")->from_charset("\xC3\x8A", "UTF-8"), std::string("\xD2"));  // Ê
    EXPECT_EQ(cp437->from_charset("\xC3\x8A", "UTF-8"), std::string("E"));
}

}  // namespace
