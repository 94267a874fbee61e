// Small tests and cuts on the text of one line, as views: the import reads
// its lines in place in the reader's block and never copies one to look at
// it.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/text.h"

namespace brantok {

// Empty, or white space only (a blank line, with or without its LF).
inline bool is_blank(std::string_view text) {
    for (char c : text)
        if (!is_white(c)) return false;
    return true;
}

// The text without the white space at both ends.
inline std::string_view trimmed(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (end > 0 && is_white(text[end - 1])) --end;
    while (begin < end && is_white(text[begin])) ++begin;
    return text.substr(begin, end - begin);
}

// The text without the white space at its start, or at its end.
inline std::string_view trimmed_start(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size() && is_white(text[begin])) ++begin;
    return text.substr(begin);
}
inline std::string_view trimmed_end(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && is_white(text[end - 1])) --end;
    return text.substr(0, end);
}

// The text begins with `name` (`n` characters), ignoring the case of a to z.
inline bool starts_ignoring_case(std::string_view text, const char* name, size_t n) {
    if (text.size() < n) return false;
    for (size_t k = 0; k < n; ++k)
        if (upcase(text[k]) != upcase(name[k])) return false;
    return true;
}

// The text begins with "--" (a MIME boundary line, or what may be one).
inline bool begins_dashes(std::string_view text) { return text.size() >= 2 && text[0] == '-' && text[1] == '-'; }

// The text without its final LF, if it has one.
inline std::string_view without_lf(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}

// `pattern` (upper case) occurs in `text`, a lower-case letter of the text
// matching its upper-case letter (one way only); never for an empty
// pattern.
bool contains_upper(std::string_view text, std::string_view pattern);

}  // namespace brantok
