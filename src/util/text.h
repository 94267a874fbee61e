// String helpers on zero-terminated byte strings.
#pragma once

#include <cstdint>
#include <string>

namespace brantok {

// C-locale white space: 0x09 to 0x0D and the blank; never 0x80 to 0xFF.
inline bool is_white(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u == ' ' || (u >= 0x09 && u <= 0x0D);
}

// Empty, or white space only (a blank line, with or without its LF).
bool is_blank_line(const char* line);

// The letter in upper case; only a to z fold (as in the C locale).
inline char upcase(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The text with A to Z in lower case (as in the C locale).
inline std::string lowercase(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A control character: a byte below 0x20, or 0x7F.
inline bool is_control(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

// The text with every control character a blank, so that it stays on its
// line wherever it is shown or written.
inline std::string printable_line(std::string text) {
    for (char& c : text)
        if (is_control(c)) c = ' ';
    return text;
}

// A file name that saves harmlessly on DOS: no drive prefix ("C:" and the
// like, also several), and a name that DOS takes for a device (CON, PRN,
// AUX, NUL, CLOCK$, COM1 to COM9, LPT1 to LPT9; whatever its extension, in
// any case, with a colon or blanks around it: "prn.txt", "LPT1:") behind a
// "_" ("_prn.txt"). A name of dots and blanks only
// ("..", "  ") names no file: empty.
std::string dos_harmless_name(std::string name);

// The value of a hexadecimal digit (either case), or -1.
inline int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The first n characters of a and b agree, ignoring the case of a to z; a
// text that ends earlier agrees only with one that ends at the same place.
bool same_ignoring_case(const char* a, const char* b, size_t n);
// The whole texts agree, ignoring the case of a to z.
bool same_ignoring_case(const char* a, const char* b);

// Removes white space at both ends in place; returns str (null for null).
char* trim(char* str);
// The same on a std::string.
std::string& trim(std::string& str);

// The bare mail address of an address text, cut out in place; returns str
// or a position inside it.
char* getaddress(char* str);

// The C library's atol as a 16-bit DOS program saw it: leading white space,
// an optional sign, decimal digits up to the first other character, 0 when
// there are none; the result wraps in 32 bits instead of overflowing.
int32_t atol32(const char* s);

}  // namespace brantok
