/*
 * Checks a substring search that folds the text to upper case but takes the pattern as it stands.
 */
#include <gtest/gtest.h>

#include "receive/line_text.h"

namespace {

// Clearing bit 0x20 would turn 0x60 into 0x40 and 0xE1 into 0xC1; those rows expect no match.
// "aaab" needs a retry one character on.
TEST(ContainsUpper, Cases) {
    struct Case {
        const char* text;
        const char* pattern;
        bool found;
    } cases[] = {
        {"x base64", "BASE64", true}, {"Base64", "BASE64", true}, {"BASE64", "BASE64", true},
        {"BASE64", "base64", false},  {"aaab", "AAB", true},      {"abc", "", false},
        {"", "A", false},             {"ab", "ABC", false},       {"\x60", "\x40", false},
        {"\xE1", "\xC1", false},      {"\xE1", "\xE1", true},
    };
    for (const Case& c : cases) EXPECT_EQ(brantok::contains_upper(c.text, c.pattern), c.found) << c.text << " / " << c.pattern;
}

}  // namespace
