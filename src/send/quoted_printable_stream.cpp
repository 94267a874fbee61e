#include "send/quoted_printable_stream.h"

namespace brantok {

namespace {

const char kHex[] = "0123456789ABCDEF";

bool is_literal(unsigned char c) {
    return (c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t';
}

}  // namespace

// Characters are appended to the line while it has room for them and the
// "=" of a soft line break.
void QuotedPrintableStream::put(const char* encoded, size_t n, std::string& out) {
    if (line_.size() + n > kLineMax - 1) {
        out += line_;
        out += "=\r\n";
        line_.clear();
    }
    line_.append(encoded, n);
}

// A blank or tab at the end of a line would be taken for padding and
// dropped: the last one is escaped.
void QuotedPrintableStream::line_end(std::string& out) {
    if (!line_.empty() && (line_.back() == ' ' || line_.back() == '\t')) {
        unsigned char last = static_cast<unsigned char>(line_.back());
        line_.pop_back();
        const char e[3] = {'=', kHex[last >> 4], kHex[last & 15]};
        put(e, sizeof e, out);
    }
    out += line_;
    out += "\r\n";
    line_.clear();
}

void QuotedPrintableStream::add(const char* data, size_t n, std::string& out) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (cr_) {
            cr_ = false;
            if (c == '\n') {
                line_end(out);
                continue;
            }
            put("=0D", 3, out);
        }
        if (c == '\r') {
            cr_ = true;
        } else if (c == '\n') {
            line_end(out);
        } else if (is_literal(c)) {
            const char one = static_cast<char>(c);
            put(&one, 1, out);
        } else {
            // a UTF-8 character is never cut by a soft line break: its
            // first byte starts a new line when the whole does not fit
            size_t bytes = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (bytes > 1 && line_.size() + 3 * bytes > kLineMax - 1) {
                out += line_;
                out += "=\r\n";
                line_.clear();
            }
            const char e[3] = {'=', kHex[c >> 4], kHex[c & 15]};
            put(e, sizeof e, out);
        }
    }
}

void QuotedPrintableStream::end_piece(std::string& out) {
    if (!cr_) return;
    cr_ = false;
    put("=0D", 3, out);
}

void QuotedPrintableStream::finish(std::string& out) {
    end_piece(out);
    if (line_.empty()) return;
    out += line_;
    out += "=\r\n";
    line_.clear();
}

}  // namespace brantok
