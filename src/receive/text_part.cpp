#include "receive/text_part.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "receive/attachment_names.h"
#include "receive/line_text.h"
#include "util/text.h"

namespace brantok {

namespace {

// Bytes of undeclared text held while it may still prove not to be UTF-8;
// beyond, the text is read as UTF-8.
constexpr size_t kMaxGuess = 64 * 1024;
// A line this long is no line of a uuencoded block.
constexpr size_t kMaxUuLine = 4096;

bool starts(const std::string& s, const char* prefix) { return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0; }

// A charset whose bytes are not ASCII's for ASCII text: a uuencoded block
// cannot be seen in it line by line.
bool wide_charset(const std::string& cs) {
    return starts(cs, "utf-16") || starts(cs, "utf-32") || starts(cs, "ucs-2") || starts(cs, "ucs-4") ||
           starts(cs, "utf-7") || starts(cs, "unicode") || starts(cs, "utf16") || starts(cs, "utf32");
}

// The line without its line end.
std::string_view content(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

int uu_value(char c) { return (static_cast<unsigned char>(c) - 0x20) & 0x3F; }

// A data line of a uuencoded block: a length character, then the
// characters of that many bytes (a few more or trailing blanks dropped are
// borne).
bool is_uu_line(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x60) return false;
    size_t n = static_cast<size_t>(uu_value(s[0]));
    if (n > 45) return false;
    size_t chars = s.size() - 1;
    return chars + 2 >= (4 * n + 2) / 3 && chars <= (n + 2) / 3 * 4 + 2;
}

std::string uu_decode(std::string_view s) {
    size_t n = static_cast<size_t>(uu_value(s[0]));
    std::string out;
    for (size_t i = 1; out.size() < n; i += 4) {
        int v[4];
        for (int k = 0; k < 4; ++k) v[k] = i + k < s.size() ? uu_value(s[i + k]) : 0;
        out += static_cast<char>(v[0] << 2 | v[1] >> 4);
        out += static_cast<char>((v[1] << 4 | v[2] >> 2) & 0xFF);
        out += static_cast<char>((v[2] << 6 | v[3]) & 0xFF);
    }
    out.resize(n);
    return out;
}

// "begin 644 name": the name, or nothing when the line is no such line.
std::optional<std::string> uu_begin_name(std::string_view s) {
    if (s.compare(0, 6, "begin ") != 0) return std::nullopt;
    size_t i = 6, digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '7') ++i, ++digits;
    if (digits < 3 || digits > 4 || i >= s.size() || s[i] != ' ') return std::nullopt;
    std::string_view name = trimmed(s.substr(i + 1));
    if (name.empty()) return std::nullopt;
    std::optional<std::string> desc = description_of(name);
    return desc ? desc : std::string("default");
}

}  // namespace

void TextOut::put(std::string_view bytes) {
    converted_.clear();
    converted_.reserve(bytes.size() + bytes.size() / 16 + 2);
    char last = tail_.empty() ? 0 : tail_.back();
    // runs without LF and 0x00 are copied whole; an LF gets its CR, a 0x00
    // is dropped (the text ends at its 0x00)
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    auto find = [](const char* from, const char* to, char c) {
        const void* at = std::memchr(from, c, static_cast<size_t>(to - from));
        return at ? static_cast<const char*>(at) : to;
    };
    const char* nul = find(p, end, '\0');
    while (p < end) {
        if (nul < p) nul = find(p, end, '\0');
        const char* stop = find(p, nul, '\n');
        if (stop > p) {
            converted_.append(p, static_cast<size_t>(stop - p));
            last = stop[-1];
        }
        if (stop == end) break;
        if (*stop == '\n') {
            if (last != '\r') converted_ += '\r';
            converted_ += '\n';
            last = '\n';
        }
        p = stop + 1;
    }
    if (converted_.empty()) return;
    out_.text(converted_);
    tail_ += converted_.substr(converted_.size() - std::min<size_t>(converted_.size(), 4));
    if (tail_.size() > 4) tail_.erase(0, tail_.size() - 4);
}

void TextOut::begin_block() {
    if (tail_.empty() || tail_ == "\r\n\r\n") return;
    bool line_ended = tail_.size() >= 2 && tail_.compare(tail_.size() - 2, 2, "\r\n") == 0;
    put(line_ended ? "\n" : "\n\n");
}

TextPart::TextPart(const CodePage* codepage, const std::string& charset, int16_t verbose, TextOut& out, UuTarget& uu)
    : codepage_(codepage), out_(out), uu_(uu) {
    std::string cs = lowercase(std::string(trimmed(charset)));
    if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"') cs = cs.substr(1, cs.size() - 2);
    lines_ = !wide_charset(cs);
    if (!codepage_) return;
    if (cs.empty() || cs == "us-ascii" || cs == "ascii") {
        reading_ = Reading::Guess;
        return;
    }
    stream_ = CharsetStream::open(*codepage_, cs);
    if (stream_) {
        reading_ = Reading::Charset;
    } else if (verbose == 1) {
        std::printf("UNKNOWN CHARSET: %s, text kept as it is\n", cs.c_str());
    }
}

void TextPart::feed(std::string_view bytes) {
    if (!lines_) {
        convert(bytes);
        return;
    }
    while (!bytes.empty()) {
        size_t lf = bytes.find('\n');
        if (lf == std::string_view::npos) {
            partial_.append(bytes.data(), bytes.size());
            if (partial_.size() > kMaxUuLine) {
                line(partial_);
                partial_.clear();
            }
            return;
        }
        if (partial_.empty()) {
            line(bytes.substr(0, lf + 1));
        } else {
            partial_.append(bytes.data(), lf + 1);
            line(partial_);
            partial_.clear();
        }
        bytes.remove_prefix(lf + 1);
    }
}

// One line of the text: a uuencoded block begins with a "begin" line that a
// data line follows, and ends at its "end" line (or at the first line that
// is no data line, which stays text).
void TextPart::line(std::string_view l) {
    std::string_view body = content(l);
    if (in_uu_) {
        if (body == "end") {
            uu_.uu_end();
            in_uu_ = false;
            return;
        }
        if (is_uu_line(body)) {
            uu_.uu_bytes(uu_decode(body));
            return;
        }
        uu_.uu_end();
        in_uu_ = false;
    }
    if (!begin_line_.empty()) {
        std::optional<std::string> name = uu_begin_name(content(begin_line_));
        // undeclared text still held while it may prove not to be UTF-8
        // goes before the block's note
        if (is_uu_line(body)) settle_guess();
        if (is_uu_line(body) && uu_.uu_begin(*name)) {
            in_uu_ = true;
            begin_line_.clear();
            uu_.uu_bytes(uu_decode(body));
            return;
        }
        convert(begin_line_);
        begin_line_.clear();
    }
    if (body.size() < kMaxUuLine && uu_begin_name(body)) {
        begin_line_.assign(l.data(), l.size());
        return;
    }
    convert(l);
}

void TextPart::convert(std::string_view bytes) {
    switch (reading_) {
    case Reading::Bytes: out(bytes); return;
    case Reading::Guess: guess(bytes); return;
    case Reading::Charset:
    case Reading::Utf8:
        converted_.clear();
        stream_->feed(bytes, converted_);
        out(converted_);
        return;
    }
}

// Undeclared text (or US-ASCII): ASCII passes as it is; from the first
// 8-bit byte on the bytes are held until they prove not to be UTF-8 (then
// they are read as Windows-1252, as mail readers read them) or the part
// ends well-formed (then they are read as UTF-8).
void TextPart::guess(std::string_view bytes) {
    size_t start = 0;
    if (held_.empty()) {
        while (start < bytes.size() && static_cast<unsigned char>(bytes[start]) < 0x80) ++start;
        if (start > 0) out(bytes.substr(0, start));
        if (start == bytes.size()) return;
    }
    for (size_t i = start; i < bytes.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        bool ok = true;
        if (continuation_ > 0) {
            ok = b >= next_low_ && b <= next_high_;
            next_low_ = 0x80;
            next_high_ = 0xBF;
            --continuation_;
        } else if (b >= 0xC2 && b <= 0xDF) {
            continuation_ = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            continuation_ = 2;
            // no overlong form (E0 80..9F), no surrogate (ED A0..BF)
            if (b == 0xE0) next_low_ = 0xA0;
            if (b == 0xED) next_high_ = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            continuation_ = 3;
            // no overlong form (F0 80..8F), nothing above U+10FFFF (F4 90..)
            if (b == 0xF0) next_low_ = 0x90;
            if (b == 0xF4) next_high_ = 0x8F;
        } else {
            ok = b < 0x80;
        }
        if (!ok) {
            not_utf8();
            convert(bytes.substr(start));
            return;
        }
    }
    held_.append(bytes.data() + start, bytes.size() - start);
    if (held_.size() <= kMaxGuess) return;
    settle_guess();
}

// Undeclared text that is no UTF-8: what was held and what follows are
// Windows-1252.
void TextPart::not_utf8() {
    std::string held;
    held.swap(held_);
    stream_ = CharsetStream::open(*codepage_, "WINDOWS-1252");
    reading_ = stream_ ? Reading::Charset : Reading::Bytes;
    convert(held);
}

// Undeclared text held so far, well-formed UTF-8 up to here, is written
// now and read as UTF-8 from here on (a character it leaves incomplete
// continues in the stream).
void TextPart::settle_guess() {
    if (reading_ != Reading::Guess || held_.empty()) return;
    std::string held;
    held.swap(held_);
    stream_ = CharsetStream::open(*codepage_, "UTF-8");
    reading_ = Reading::Utf8;
    convert(held);
}

void TextPart::finish() {
    if (!partial_.empty()) {
        line(partial_);
        partial_.clear();
    }
    if (!begin_line_.empty()) {
        convert(begin_line_);
        begin_line_.clear();
    }
    if (in_uu_) {
        uu_.uu_end();
        in_uu_ = false;
    }
    if (reading_ == Reading::Guess && !held_.empty()) {
        // a character left incomplete at the end is no UTF-8
        if (continuation_ == 0)
            settle_guess();
        else
            not_utf8();
    }
    converted_.clear();
    if ((reading_ == Reading::Charset || reading_ == Reading::Utf8) && stream_) stream_->finish(converted_);
    out(converted_);
}

}  // namespace brantok
