#include "mime/encoded_words.h"

#include <algorithm>
#include <optional>

#include "util/text.h"

namespace brantok {

namespace {

std::optional<std::string> decode_q(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_') {
            out += ' ';
        } else if (s[i] == '=') {
            // A "=" too close to the end gets -1 for the absent digit, so a cut escape refuses the
            // whole word. "=C3" adds the one byte 0xC3, and the loop's own step completes the jump
            // over three characters.
            int hi = i + 1 < s.size() ? hex_digit(s[i + 1]) : -1;
            int lo = i + 2 < s.size() ? hex_digit(s[i + 2]) : -1;
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::optional<std::string> decode_b(const std::string& s) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        // Padding ends the data; b64_value() would refuse it as a bad character.
        if (c == '=') break;
        int v = b64_value(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        // At most 6 bits wait between rounds, so older ones may fall off the top of `acc`. "SGk="
        // gives 6 bits, then 12 ("H" goes out, 4 stay), then 10 ("i" goes out, 2 stay), and those
        // 2 are dropped.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

// An encoded word: its charset as mail_charset() reads it (a language
// dropped), its text decoded into bytes of that charset, and the offset
// behind it.
struct Word {
    std::string charset;
    std::string bytes;
    size_t end = 0;
};

// The encoded word that begins at `pos`; nothing when none begins there or
// when the host has no table for its charset.
std::optional<Word> word_at(const std::string& t, size_t pos, const CodePage& cp) {
    if (t.compare(pos, 2, "=?") != 0) return std::nullopt;
    size_t q1 = t.find('?', pos + 2);
    if (q1 == std::string::npos || q1 + 2 >= t.size() || t[q1 + 2] != '?') return std::nullopt;
    size_t stop = t.find("?=", q1 + 3);
    if (stop == std::string::npos) return std::nullopt;
    std::string charset = t.substr(pos + 2, q1 - pos - 2);
    size_t star = charset.find('*');  // RFC 2231 language: "UTF-8*en"
    if (star != std::string::npos) charset = charset.substr(0, star);
    std::string data = t.substr(q1 + 3, stop - q1 - 3);
    if (data.find(' ') != std::string::npos || charset.empty()) return std::nullopt;
    char enc = upcase(t[q1 + 1]);
    std::optional<std::string> bytes = enc == 'Q' ? decode_q(data) : enc == 'B' ? decode_b(data) : std::nullopt;
    if (!bytes) return std::nullopt;
    charset = mail_charset(charset);
    // a charset of blanks alone names none (the C library would take the
    // locale's)
    if (charset.empty() || !cp.from_charset(std::string(), charset)) return std::nullopt;
    return Word{charset, *bytes, stop + 2};
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::string decode_encoded_words(const std::string& t, const CodePage& cp) {
    std::string out;
    // Adjacent words of one charset are converted as one text: mailers cut
    // words by bytes, so a character may begin in one word and end in the
    // next, and the shift state of ISO-2022-JP runs from word to word.
    std::string run;
    std::string run_charset;  // empty while no run is open
    auto flush = [&] {
        if (run_charset.empty()) return;
        out += cp.from_charset(run, run_charset).value_or(run);
        run.clear();
        run_charset.clear();
    };
    size_t pos = 0;
    bool after_word = false;
    while (pos < t.size()) {
        if (std::optional<Word> w = word_at(t, pos, cp)) {
            if (run_charset != w->charset) flush();
            run_charset = std::move(w->charset);
            run += w->bytes;
            pos = w->end;
            after_word = true;
            continue;
        }
        if (after_word && is_blank(t[pos])) {
            // white space that only separates two encoded words goes
            size_t next = pos;
            while (next < t.size() && is_blank(t[next])) ++next;
            if (next < t.size() && word_at(t, next, cp)) {
                pos = next;
                continue;
            }
        }
        flush();
        after_word = false;
        out += t[pos++];
    }
    flush();
    return out;
}

std::string encode_header_words(const std::string& utf8, const std::string& fold, size_t used) {
    // a header line holds at most 998 characters, and only printable ones
    constexpr size_t kLineMax = 998;
    bool plain = used + utf8.size() <= kLineMax;
    for (char c : utf8) {
        unsigned char u = static_cast<unsigned char>(c);
        // CR and LF count as unprintable here, so a line end in the text gets encoded and cannot
        // begin a new header line.
        if (u >= 0x7F || (u < 0x20 && u != '\t')) plain = false;
    }
    if (plain) return utf8;
    const char* hex = "0123456789ABCDEF";
    const std::string head = "=?UTF-8?Q?", tail = "?=";
    std::string out, word;
    auto flush = [&] {
        if (word.empty()) return;
        if (!out.empty()) out += fold;
        out += head + word + tail;
        word.clear();
    };
    for (size_t i = 0; i < utf8.size();) {
        // a character is never split between two words
        unsigned char u = static_cast<unsigned char>(utf8[i]);
        // The lead byte tells the length of the character. A stray continuation byte counts as
        // one, and the loop below stops at the end of a cut sequence.
        size_t n = u < 0x80 ? 1 : u >= 0xF0 ? 4 : u >= 0xE0 ? 3 : u >= 0xC0 ? 2 : 1;
        std::string piece;
        for (size_t k = 0; k < n && i + k < utf8.size(); ++k) {
            unsigned char b = static_cast<unsigned char>(utf8[i + k]);
            // "=", "?" and "_" are left out because they have a meaning inside a word; they go out
            // as escapes.
            bool plain = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                         b == '!' || b == '*' || b == '+' || b == '-' || b == '/';
            if (b == ' ')
                piece += '_';
            else if (plain)
                piece += static_cast<char>(b);
            else
                piece += std::string("=") + hex[b >> 4] + hex[b & 15];
        }
        // the first word shares its line with what stands in front of it;
        // it holds one character at least
        size_t limit = out.empty() ? std::max<size_t>(76 - std::min<size_t>(used, 76), 24) : 75;
        // Head and tail take 12 characters. With "Subject: " in front, `used` is 9 and the limit
        // 67, which leaves 55 for the first word's data; later words have 63. The lower bound of
        // 24 leaves 12, just enough for a four-byte character in escapes.
        if (!word.empty() && head.size() + word.size() + piece.size() + tail.size() > limit) flush();
        word += piece;
        i += n;
    }
    flush();
    return out;
}

std::string encode_phrase(const std::string& name, const std::string& fold, size_t used) {
    bool atoms = true;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80) return encode_header_words(name, fold, used);
        bool atext = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                     std::string("!#$%&'*+-/=?^_`{|}~").find(c) != std::string::npos;
        if (!atext) atoms = false;
    }
    if (atoms) return name;
    std::string q = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

std::string decode_header_text(const std::string& text, const CodePage& codepage, const std::string& charset) {
    std::string raw = text;
    bool eight_bit = false;
    for (char c : raw) eight_bit = eight_bit || static_cast<unsigned char>(c) >= 0x80;
    if (eight_bit) {
        std::optional<std::string> converted;
        if (is_utf8(raw))
            converted = codepage.from_charset(raw, "UTF-8");
        else if (!charset.empty())
            converted = codepage.from_charset(raw, mail_charset(charset));
        if (converted) raw = *converted;
    }
    return printable_line(decode_encoded_words(raw, codepage));
}

}  // namespace brantok
