// String helpers and address lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util/text.h"

using namespace brantok;

namespace {

TEST(Trim, Cases) {
    EXPECT_EQ(trim(static_cast<char*>(nullptr)), nullptr);
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {" \ta b\r\n", "a b"},
        {"\xE0x\xFF", "\xE0x\xFF"},  // 0x80-0xFF are not white space
        {"x", "x"},
    };
    for (const Case& c : cases) {
        // A copy, because trim changes the text in place and a literal must not be written to.
        char buf[32];
        std::strcpy(buf, c.in);
        // The result has to start at buf itself, so leading blanks are removed by moving the text
        // forward, not by returning a later pointer.
        EXPECT_EQ(trim(buf), buf);
        EXPECT_STREQ(buf, c.want);
    }
}

// Brackets take precedence over the text before them; without them the address ends at the first
// blank or tab. A bracket form that fails gives back the whole input.
TEST(GetAddress, Cases) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"Ann Smith <ann@x.org>", "ann@x.org"},
        {"<ann@x.org>", "ann@x.org"},
        {"ann@x.org (Ann Smith)", "ann@x.org"},
        {"ann@x.org", "ann@x.org"},
        {"ann@x.org\tcomment", "ann@x.org"},
        {"Ann <ann @x.org>", "Ann <ann @x.org>"},  // a blank before the ">"
        {"Ann <ann@x.org", "Ann <ann@x.org"},      // no ">"
        {"\"Ann\" ann@x.org", ""},
        {"x <a\tb>", "a\tb"},  // a tab does not stop an address in brackets
    };
    for (const Case& c : cases) {
        char buf[64];
        std::strcpy(buf, c.in);
        EXPECT_STREQ(getaddress(buf), c.want) << c.in;
    }
}

// Reading stops at the first character that is no digit, and no digits give 0. 4294967297 is 2^32
// + 1, which leaves 1.
TEST(Atol32, Cases) {
    struct Case {
        const char* in;
        int32_t want;
    } cases[] = {
        {"  -0500", -500}, {"+0100", 100}, {"yes", 0}, {"12ab", 12}, {"", 0}, {"-", 0},
        {"4294967297", 1},  // wraps in 32 bits
    };
    for (const Case& c : cases) EXPECT_EQ(atol32(c.in), c.want) << c.in;
}

}  // namespace
