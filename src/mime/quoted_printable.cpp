#include "mime/quoted_printable.h"

#include <cstring>

#include "util/text.h"

namespace brantok {

namespace {

const char kHex[] = "0123456789ABCDEF";

// Escapes of a run inside a line, whose "=" each have their two characters
// in the run.
void decode_run(std::string_view run, std::string& out) {
    size_t i = 0;
    while (i < run.size()) {
        // what stands before the next "=" is itself
        size_t eq = run.find('=', i);
        if (eq == std::string_view::npos) eq = run.size();
        out.append(run.data() + i, eq - i);
        if (eq == run.size()) return;
        int hi = eq + 2 < run.size() ? hex_digit(run[eq + 1]) : -1;
        int lo = hi >= 0 ? hex_digit(run[eq + 2]) : -1;
        if (hi >= 0 && lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i = eq + 3;
        } else {
            out += '=';
            i = eq + 1;
        }
    }
}

// One line, its line end (LF, CR LF, or none at the end of the text)
// included.
void decode_line(std::string_view line, std::string& out) {
    size_t end = line.size();
    if (end > 0 && line[end - 1] == '\n') --end;
    if (end > 0 && line[end - 1] == '\r') --end;
    std::string_view eol = line.substr(end);
    // white space at the end of a line was added in transport
    size_t content = end;
    while (content > 0 && (line[content - 1] == ' ' || line[content - 1] == '\t')) --content;
    bool soft = content > 0 && line[content - 1] == '=';
    decode_run(line.substr(0, soft ? content - 1 : content), out);
    if (!soft) out.append(eol.data(), eol.size());
}

bool is_literal(unsigned char c) {
    return (c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t';
}

}  // namespace

void QuotedPrintableDecoder::feed(std::string_view piece, std::string& out) {
    size_t known = held_.size();  // held before: no LF, its last `white_` white space
    held_.append(piece.data(), piece.size());
    size_t start = 0;
    for (size_t lf; (lf = held_.find('\n', start == 0 ? known : start)) != std::string::npos; start = lf + 1)
        decode_line(std::string_view(held_).substr(start, lf + 1 - start), out);
    if (start > 0) {
        held_.erase(0, start);
        known = white_ = 0;
    }
    // what the rest of the line may still change stays: white space at the
    // end (the white space held before is not looked at again), and an
    // escape before it that may be cut; whatever stands before those is
    // decided
    size_t cut = held_.size();
    while (cut > known && (held_[cut - 1] == ' ' || held_[cut - 1] == '\t')) --cut;
    if (cut == known) cut -= white_;
    white_ = held_.size() - cut;
    if (cut >= 1 && held_[cut - 1] == '=')
        --cut;
    else if (cut >= 2 && held_[cut - 2] == '=')
        cut -= 2;
    decode_run(std::string_view(held_).substr(0, cut), out);
    held_.erase(0, cut);
}

void QuotedPrintableDecoder::finish(std::string& out) {
    if (!held_.empty()) decode_line(held_, out);
    held_.clear();
    white_ = 0;
}

std::string decode_quoted_printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    QuotedPrintableDecoder d;
    d.feed(text, out);
    d.finish(out);
    return out;
}

void QuotedPrintableEncoder::soft_break(std::string& out) {
    out += line_;
    out += '=';
    out += options_.eol;
    line_.clear();
}

// Characters are appended to the line while it has room for them and the
// "=" of a soft line break.
void QuotedPrintableEncoder::put(const char* encoded, size_t n, std::string& out) {
    if (line_.size() + n > kLineMax - 1) soft_break(out);
    line_.append(encoded, n);
}

// A blank or tab at the end of a line would be taken for padding and
// dropped: the last one is escaped.
void QuotedPrintableEncoder::line_end(std::string& out) {
    release_from(out);
    if (!line_.empty() && (line_.back() == ' ' || line_.back() == '\t')) {
        unsigned char last = static_cast<unsigned char>(line_.back());
        line_.pop_back();
        const char e[3] = {'=', kHex[last >> 4], kHex[last & 15]};
        put(e, sizeof e, out);
    }
    out += line_;
    out += options_.eol;
    line_.clear();
}

// The bytes held as a possible "From " go out as they are: the line turned
// out to begin otherwise.
void QuotedPrintableEncoder::release_from(std::string& out) {
    size_t held = from_;
    from_ = 0;
    if (held > 0) put("From ", held, out);
}

void QuotedPrintableEncoder::byte(unsigned char c, std::string& out) {
    if (options_.escape_from) {
        static const char kFrom[] = "From ";
        // a line begins with the next character: at its start, or behind a
        // soft line break that it would need
        bool line_begins = line_.empty() || line_.size() + 1 > kLineMax - 1;
        if (from_ > 0 || (c == 'F' && line_begins)) {
            if (c == static_cast<unsigned char>(kFrom[from_])) {
                if (++from_ < std::strlen(kFrom)) return;
                from_ = 0;
                put("=46", 3, out);
                put("rom ", 4, out);
                return;
            }
            release_from(out);
        }
    }
    if (is_literal(c)) {
        const char one = static_cast<char>(c);
        put(&one, 1, out);
        return;
    }
    // a UTF-8 character is never cut by a soft line break: its first byte
    // starts a new line when the whole does not fit
    size_t bytes = !options_.utf8 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (bytes > 1 && line_.size() + 3 * bytes > kLineMax - 1) soft_break(out);
    const char e[3] = {'=', kHex[c >> 4], kHex[c & 15]};
    put(e, sizeof e, out);
}

void QuotedPrintableEncoder::add(const char* data, size_t n, std::string& out) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (cr_) {
            cr_ = false;
            if (c == '\n') {
                line_end(out);
                continue;
            }
            release_from(out);
            put("=0D", 3, out);
        }
        if (c == '\r')
            cr_ = true;
        else if (c == '\n')
            line_end(out);
        else
            byte(c, out);
    }
}

void QuotedPrintableEncoder::end_piece(std::string& out) {
    if (!cr_) return;
    cr_ = false;
    release_from(out);
    put("=0D", 3, out);
}

void QuotedPrintableEncoder::finish(std::string& out) {
    end_piece(out);
    release_from(out);
    if (line_.empty()) return;
    soft_break(out);
}

}  // namespace brantok
