#include "mime/header_text.h"

#include <cstring>

#include "mime/encoded_words.h"
#include "mime/parameters.h"
#include "util/text.h"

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

std::string trimmed(std::string s) {
    return trim(s);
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

std::string mailbox_text(const std::string& name_utf8, const std::string& angle, size_t used) {
    return with_angle(encode_phrase(name_utf8, kFold, used), angle, used);
}

namespace {

bool is_label_char(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
}

// "[192.0.2.1]": printable characters other than brackets and backslash.
bool is_domain_literal(const std::string& d) {
    if (d.size() < 3 || d.front() != '[' || d.back() != ']') return false;
    for (size_t i = 1; i + 1 < d.size(); ++i) {
        unsigned char u = static_cast<unsigned char>(d[i]);
        if (u < 33 || u > 126 || u == '[' || u == ']' || u == '\\') return false;
    }
    return true;
}

// local@domain: a local part of atoms between single dots (bytes outside
// ASCII allowed, as an address outside ASCII goes out as it is) and a
// domain.
bool is_addr_spec(const std::string& a) {
    size_t at = a.rfind('@');
    if (at == std::string::npos || at == 0) return false;
    std::string local = a.substr(0, at);
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string::npos) return false;
    for (char c : local) {
        unsigned char u = static_cast<unsigned char>(c);
        bool atext = u >= 0x80 || is_label_char(c) || c == '.' ||
                     std::string("!#$%&'*+/=?^`{|}~").find(c) != std::string::npos;
        if (!atext) return false;
    }
    return is_domain(a.substr(at + 1));
}

}  // namespace

bool is_domain(const std::string& d) {
    if (is_domain_literal(d)) return true;
    if (d.empty() || d.front() == '.' || d.back() == '.' || d.find("..") != std::string::npos) return false;
    for (char c : d)
        if (c != '.' && !is_label_char(c)) return false;
    return true;
}

std::string folded_field(const std::string& field) {
    std::string out;
    size_t line_start = 0;    // in `out`
    size_t last_break = std::string::npos;  // in `out`: a run of blanks outside quotes begins there
    bool quoted = false, escaped = false;
    const size_t name_end = field.find(':') + 1;  // npos + 1 is 0
    for (size_t i = 0; i < field.size(); ++i) {
        char c = field[i];
        bool blank = c == ' ' || c == '\t';
        // (never behind the field's name, nor at the start of a line: a line
        // end there shortens nothing, and one behind a line end already
        // there would leave an empty line, which ends the header)
        bool run_begins = blank && !quoted && i > name_end && field[i - 1] != ' ' && field[i - 1] != '\t' &&
                          field[i - 1] != '\n' && field.find_first_not_of(" \t", i) != std::string::npos;
        if (run_begins) {
            // the line so far is too long: break at the last place it can
            if (out.size() - line_start > kHeaderLineMax && last_break != std::string::npos) {
                out.insert(last_break, "\n");
                line_start = last_break + 1;
                last_break = std::string::npos;
            }
            if (out.size() - line_start <= kHeaderLineMax || last_break == std::string::npos) last_break = out.size();
        }
        out += c;
        if (c == '\n') {
            // a line end already there (of encoded words) begins a line
            line_start = out.size();
            last_break = std::string::npos;
        }
        if (escaped)
            escaped = false;
        else if (quoted && c == '\\')
            escaped = true;
        else if (c == '"')
            quoted = !quoted;
    }
    if (out.size() - line_start > kHeaderLineMax && last_break != std::string::npos) out.insert(last_break, "\n");
    return out;
}

std::optional<std::string> from_mailbox(const std::string& utf8, size_t used) {
    std::string t = trimmed(utf8);
    // the first '<' outside a quoted name
    size_t lt = std::string::npos;
    bool quoted = false;
    for (size_t i = 0; i < t.size() && lt == std::string::npos; ++i) {
        if (quoted && t[i] == '\\')
            ++i;
        else if (t[i] == '"')
            quoted = !quoted;
        else if (!quoted && t[i] == '<')
            lt = i;
    }
    if (lt != std::string::npos) {
        size_t gt = t.find('>', lt);
        if (gt != t.size() - 1) return std::nullopt;
        std::string addr = t.substr(lt + 1, gt - lt - 1);
        if (!is_addr_spec(addr)) return std::nullopt;
        std::string name = unquoted(trimmed(t.substr(0, lt)));
        std::string angle = "<" + addr + ">";
        if (name.empty()) return angle;
        return mailbox_text(name, angle, used);
    }
    // addr (comment)
    size_t open = t.find('(');
    std::string addr = trimmed(t.substr(0, open));
    if (!is_addr_spec(addr)) return std::nullopt;
    if (open == std::string::npos) return addr;
    if (t.back() != ')' || t.find_first_of("()", open + 1) != t.size() - 1) return std::nullopt;
    return encode_address(t, used);
}

}  // namespace brantok
