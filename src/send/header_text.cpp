#include "send/header_text.h"

#include <cstring>

#include "mime/encoded_words.h"
#include "mime/parameters.h"

namespace brantok {

namespace {

// Encoded words are folded onto lines that begin with a blank; the spool
// writer makes each LF a CR LF.
const char kFold[] = "\n ";

// The length of the last line of `text`, whose first line stands behind
// `used` characters.
size_t last_line(const std::string& text, size_t used) {
    size_t lf = text.rfind('\n');
    return lf == std::string::npos ? used + text.size() : text.size() - lf - 1;
}

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// `words`, then `angle` behind a blank on the same line when the line
// stays within the limit, else on a line of its own.
std::string with_angle(const std::string& words, const std::string& angle, size_t used) {
    bool fits = last_line(words, used) + 1 + angle.size() <= kEncodedLineMax;
    return words + (fits ? " " : kFold) + angle;
}

}  // namespace

std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

std::string without_controls(const std::string& text) {
    std::string out;
    for (char c : text)
        if (!is_control(c)) out += c;
    return out;
}

bool has_control(const std::string& text) {
    for (char c : text)
        if (is_control(c) && c != '\t') return true;
    return false;
}

bool has_8bit(const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
    return false;
}

std::string encode_address(const std::string& utf8, size_t used) {
    if (!has_8bit(utf8)) return utf8;
    // Name <addr>
    size_t lt = utf8.rfind('<');
    size_t gt = lt == std::string::npos ? std::string::npos : utf8.find('>', lt);
    if (gt != std::string::npos) {
        std::string phrase = trimmed(utf8.substr(0, lt));
        std::string angle = utf8.substr(lt, gt + 1 - lt);
        std::string rest = utf8.substr(gt + 1);
        if (phrase.empty() || !has_8bit(phrase)) return utf8;
        std::string words = encode_header_words(unquoted(phrase), kFold, used);
        return with_angle(words, angle, used) + rest;
    }
    // addr (comment)
    size_t open = utf8.find('(');
    size_t close = open == std::string::npos ? std::string::npos : utf8.rfind(')');
    if (close != std::string::npos && close > open) {
        std::string comment = utf8.substr(open + 1, close - open - 1);
        if (!has_8bit(comment)) return utf8;
        std::string head = utf8.substr(0, open + 1);
        std::string words = encode_header_words(comment, kFold, used + head.size());
        return head + words + utf8.substr(close);
    }
    return utf8;
}

std::string encode_name_and_address(const std::string& name_utf8, const std::string& address_utf8, size_t used) {
    return with_angle(encode_header_words(name_utf8, kFold, used), "<" + address_utf8 + ">", used);
}

}  // namespace brantok
