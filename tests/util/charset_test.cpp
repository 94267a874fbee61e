// Code pages: declared charsets into the palmtop's code page, and back.
#include <gtest/gtest.h>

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
    };
    for (const Case& c : cases) {
        std::optional<std::string> got = cp437->from_charset(c.in, c.charset);
        ASSERT_TRUE(got) << c.charset;
        EXPECT_EQ(*got, c.want) << c.charset << " " << c.in;
    }
    EXPECT_FALSE(cp437->from_charset("x", "no-such-charset"));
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
