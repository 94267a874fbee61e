// Header texts outside ASCII as they go out: addresses with encoded display
// names and comments, and the test for UTF-8.
#include <gtest/gtest.h>

#include <optional>

#include "mime/encoded_words.h"
#include "mime/header_text.h"

using namespace brantok;

namespace {

// Every line of a folded text (LF and a blank between its lines) holds at
// most 76 characters, the first behind `used`.
void expect_short_lines(const std::string& text, size_t used, const std::string& what) {
    size_t start = 0;
    for (;;) {
        size_t lf = text.find('\n', start);
        size_t len = (lf == std::string::npos ? text.size() : lf) - start + (start == 0 ? used : 0);
        EXPECT_LE(len, kEncodedLineMax) << what;
        if (lf == std::string::npos) break;
        EXPECT_EQ(text.compare(lf, 2, "\n "), 0) << what;
        start = lf + 1;
    }
}

TEST(HeaderText, Utf8IsWellFormed) {
    struct Case {
        std::string text;
        bool utf8;
    } cases[] = {
        {"", true},
        {"Pat Palmtop <pat@example.org>", true},
        {"J\xC3\xBCrgen", true},
        {"\xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"J\x81rgen", false},         // code page 437
        {"\xC3", false},              // cut off
        {"\xC3\x28", false},          // no continuation byte
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xBF", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_utf8(c.text), c.utf8) << c.text;
    EXPECT_FALSE(has_8bit(std::string("plain \x7F\x01")));
    EXPECT_TRUE(has_8bit(std::string("x\x80")));
}

TEST(HeaderText, AddressesWithNamesOutsideAscii) {
    struct Case {
        std::string text;
        size_t used;
        std::string out;
    } cases[] = {
        // ASCII is never changed
        {"pat@example.org", 4, "pat@example.org"},
        {"\"Pat, P.\" <pat@example.org>", 4, "\"Pat, P.\" <pat@example.org>"},
        {"Ren\xC3\xA9 <rene@example.org>", 4, "=?UTF-8?Q?Ren=C3=A9?= <rene@example.org>"},
        {"Ren\xC3\xA9<rene@example.org>", 4, "=?UTF-8?Q?Ren=C3=A9?= <rene@example.org>"},
        // quotes and escapes are undone; what a phrase may not hold is encoded
        {"\"M\xC3\xBCller, J\xC3\xB6rg\" <jm@example.org>", 4,
         "=?UTF-8?Q?M=C3=BCller=2C_J=C3=B6rg?= <jm@example.org>"},
        {"\"a\\\"b \xC3\xA9\" <x@example.org>", 1, "=?UTF-8?Q?a=22b_=C3=A9?= <x@example.org>"},
        // the comment of an address
        {"rene@example.org (Ren\xC3\xA9)", 4, "rene@example.org (=?UTF-8?Q?Ren=C3=A9?=)"},
        // an address outside ASCII cannot be encoded: it stays
        {"j\xC3\xB6rg@example.org", 4, "j\xC3\xB6rg@example.org"},
        {"Pat <j\xC3\xB6rg@example.org>", 4, "Pat <j\xC3\xB6rg@example.org>"},
        // the address goes on a line of its own when it does not fit
        {"\xC3\xA9 <" + std::string(60, 'x') + "@example.org>", 4,
         "=?UTF-8?Q?=C3=A9?=\n <" + std::string(60, 'x') + "@example.org>"},
    };
    for (const Case& c : cases) {
        std::string out = encode_address(c.text, c.used);
        EXPECT_EQ(out, c.out) << c.text;
        expect_short_lines(out, c.used, c.text);
    }
    EXPECT_EQ(encode_name_and_address("J\xC3\xB6rg M\xC3\xBCller", "jm@example.org", 4),
              "=?UTF-8?Q?J=C3=B6rg_M=C3=BCller?= <jm@example.org>");
}

// A long name outside ASCII becomes several encoded words, each line within
// the limit, the first behind what stands in front of it.
TEST(HeaderText, LongNamesAreFolded) {
    std::string name;
    for (int i = 0; i < 40; ++i) name += "\xC3\xA9t\xC3\xA9 ";
    for (size_t used : {size_t{1}, size_t{4}, size_t{9}, size_t{40}}) {
        std::string out = encode_address(name + "<ete@example.org>", used);
        expect_short_lines(out, used, std::to_string(used));
        EXPECT_NE(out.find("\n "), std::string::npos);
        std::string words = encode_header_words(name.substr(0, name.size() - 1), "\n ", used);
        expect_short_lines(words, used, std::to_string(used));
        EXPECT_EQ(out.substr(0, words.size()), words);
    }
}

// The from setting as one mailbox: a name with a special is a quoted
// string, a name outside ASCII encoded words; what is no single mailbox is
// nothing (the caller sends it as it stands, and says so).
TEST(HeaderText, FromSettingAsOneMailbox) {
    struct Case {
        std::string from;
        std::optional<std::string> out;
    } cases[] = {
        {"pat@example.org", "pat@example.org"},
        {"<pat@example.org>", "<pat@example.org>"},
        {"Pat Palmtop <pat@example.org>", "Pat Palmtop <pat@example.org>"},
        {"  Pat Palmtop   <pat@example.org>  ", "Pat Palmtop <pat@example.org>"},
        {"Palmtop, Pat <pat@example.org>", "\"Palmtop, Pat\" <pat@example.org>"},
        {"\"Palmtop, Pat\" <pat@example.org>", "\"Palmtop, Pat\" <pat@example.org>"},
        {"Pat J. Palmtop <pat@example.org>", "\"Pat J. Palmtop\" <pat@example.org>"},
        {"Pat \"the 200LX\" Palmtop <p@example.org>", "\"Pat \\\"the 200LX\\\" Palmtop\" <p@example.org>"},
        {"\"a\\\\b <c>\" <p@example.org>", "\"a\\\\b <c>\" <p@example.org>"},
        {"J\xC3\xBCrgen, P. <j@example.org>", "=?UTF-8?Q?J=C3=BCrgen=2C_P=2E?= <j@example.org>"},
        {"pat@example.org (Pat Palmtop)", "pat@example.org (Pat Palmtop)"},
        {"pat@[192.0.2.1]", "pat@[192.0.2.1]"},
        // none: no address, two of them, text behind the '>', a broken one
        {"Pat Palmtop", std::nullopt},
        {"PatPalmtop<pat@example.org", std::nullopt},
        {"a@example.org, b@example.org", std::nullopt},
        {"A <a@example.org>, B <b@example.org>", std::nullopt},
        {"Pat <pat@example.org> x", std::nullopt},
        {"Pat <pat@@example.org>", std::nullopt},
        {"Pat <pat@exa mple.org>", std::nullopt},
        {"pat@example.org (a) (b)", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(from_mailbox(c.from, 6), c.out) << c.from;
    // a long name puts the address on a line of its own
    std::string name(70, 'n');
    EXPECT_EQ(from_mailbox(name + ", x <p@example.org>", 6), "\"" + name + ", x\"\n <p@example.org>");
}

// Header fields fold at runs of blanks outside quotes, within 78 characters
// a line where the words allow it.
TEST(HeaderText, FieldsFoldAtBlanks) {
    const std::string w10 = "abcdefghi ";  // a word and its blank: 10 characters
    std::string seven;
    for (int i = 0; i < 7; ++i) seven += w10;
    struct Case {
        std::string field;
        std::string out;
    } cases[] = {
        {"Subject: short", "Subject: short"},
        {"Subject: " + seven + "end", "Subject: " + seven.substr(0, 69) + "\n end"},
        // a line of exactly 78 stays
        {"Subject: " + seven.substr(0, 69), "Subject: " + seven.substr(0, 69)},
        // a run of blanks moves to the next line whole
        {"Subject: " + seven.substr(0, 59) + std::string(9, ' ') + "end",
         "Subject: " + seven.substr(0, 59) + "\n" + std::string(9, ' ') + "end"},
        // a long word stays whole, and never leaves the name alone on its line
        {"Subject: " + std::string(100, 's'), "Subject: " + std::string(100, 's')},
        {"Subject: a " + std::string(100, 's') + " b", "Subject: a\n " + std::string(100, 's') + "\n b"},
        // blanks at the end never make a line of their own
        {"Subject: " + std::string(75, 's') + "      ", "Subject: " + std::string(75, 's') + "      "},
        // never inside quotes
        {"From: \"" + seven + seven + "\" <p@example.org>", "From: \"" + seven + seven + "\"\n <p@example.org>"},
        // the line ends already there stay, and begin a line
        {"Subject: =?UTF-8?Q?a?=\n " + seven + "end", "Subject: =?UTF-8?Q?a?=\n " + seven + "end"},
        // a long word behind one of them stays on its line: a line end in
        // front of its blank would leave an empty line, the header's end
        {"From: Pat\n <" + std::string(80, 'p') + "@example.org>",
         "From: Pat\n <" + std::string(80, 'p') + "@example.org>"},
        {"From: Pat\n <" + std::string(80, 'p') + "@example.org> (x)",
         "From: Pat\n <" + std::string(80, 'p') + "@example.org>\n (x)"},
    };
    for (const Case& c : cases) EXPECT_EQ(folded_field(c.field), c.out) << c.field;
}

}  // namespace
