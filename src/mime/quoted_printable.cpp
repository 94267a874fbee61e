/*
 * Translates quoted-printable text into bytes and back. The decoder class gathers pieces in held_,
 * passes on through decode_run what later input cannot change, and gives the rest to
 * decode_quoted_printable once the LF or the end of the text has come. Pieces must be fed in order
 * and finish called last, or the held end is lost. The encoder builds one output line at a time
 * and breaks it before it grows too long.
 */
#include "mime/quoted_printable.h"

#include "util/text.h"

namespace brantok {

namespace {

const char kHex[] = "0123456789ABCDEF";

std::string escaped(unsigned char u) {
    return std::string("=") + kHex[u >> 4] + kHex[u & 15];
}

}  // namespace

namespace {

// Escapes of a run inside a line, whose "=" each have their two characters
// in the run.
void decode_run(std::string_view run, std::string& out) {
    for (size_t i = 0; i < run.size(); ++i) {
        char c = run[i];
        // An "=" without two hex digits behind it goes out alone and the next character is looked
        // at afresh: "==41" gives "=A".
        int hi = c == '=' && i + 2 < run.size() ? hex_digit(run[i + 1]) : -1;
        int lo = hi >= 0 ? hex_digit(run[i + 2]) : -1;
        if (hi >= 0 && lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
}

}  // namespace

// A piece may hold an LF only as its last byte, since decode_run knows no line ends. From "a=4"
// the "a" goes out and "=4" is held; a following "1b" with its LF makes the line "=41b", which
// gives "Ab".
void QuotedPrintableDecoder::feed(std::string_view piece, std::string& out) {
    held_.append(piece.data(), piece.size());
    if (!held_.empty() && held_.back() == '\n') {
        out += decode_quoted_printable(held_);
        held_.clear();
        return;
    }
    // what the rest of the line may still change stays: white space at the
    // end, and an escape that may be cut
    size_t cut = held_.size();
    // Repeated until nothing moves, because taking off an escape can bare white space or another
    // "=" before it: "x =4=" is held from the blank on.
    for (;;) {
        size_t before = cut;
        while (cut > 0 && (held_[cut - 1] == ' ' || held_[cut - 1] == '\t')) --cut;
        if (cut >= 1 && held_[cut - 1] == '=') --cut;
        else if (cut >= 2 && held_[cut - 2] == '=') cut -= 2;
        if (cut == before) break;
    }
    decode_run(std::string_view(held_).substr(0, cut), out);
    held_.erase(0, cut);
}

void QuotedPrintableDecoder::finish(std::string& out) {
    if (!held_.empty()) out += decode_quoted_printable(held_);
    held_.clear();
}

std::string decode_quoted_printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string::npos ? text.size() : lf;
        size_t content_end = end;
        if (content_end > start && text[content_end - 1] == '\r') --content_end;
        std::string eol = text.substr(content_end, (lf == std::string::npos ? end : end + 1) - content_end);
        // white space at the end of a line was added in transport
        while (content_end > start && (text[content_end - 1] == ' ' || text[content_end - 1] == '\t'))
            --content_end;
        bool soft = false;
        for (size_t i = start; i < content_end; ++i) {
            char c = text[i];
            if (c != '=') {
                out += c;
                continue;
            }
            // White space is already trimmed here, so an "=" followed only by blanks is a soft
            // break too.
            if (i + 1 == content_end) {
                soft = true;
                break;
            }
            int hi = i + 2 < content_end ? hex_digit(text[i + 1]) : -1;
            int lo = i + 2 < content_end ? hex_digit(text[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
            } else {
                out += c;
            }
        }
        if (!soft) out += eol;
        start = lf == std::string::npos ? text.size() : lf + 1;
    }
    return out;
}

std::string encode_quoted_printable(const std::string& text, const char* eol) {
    std::string out, line;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char u = static_cast<unsigned char>(text[i]);
        if (u == '\n') {
            // white space at a line end is escaped so that it survives
            if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
                unsigned char last = static_cast<unsigned char>(line.back());
                line.pop_back();
                // The escape is two characters longer than the blank it replaces: behind 74
                // characters it would make 77, so "=20" goes on a line of its own.
                if (line.size() + 3 > 75) {
                    out += line + "=" + eol;
                    line.clear();
                }
                line += escaped(last);
            }
            out += line + eol;
            line.clear();
            continue;
        }
        bool from_at_start = line.empty() && text.compare(i, 5, "From ") == 0;
        std::string piece;
        if (((u >= 33 && u <= 126 && u != '=') || u == ' ' || u == '\t') && !from_at_start)
            piece = std::string(1, static_cast<char>(u));
        else
            piece = escaped(u);
        // The limit of 75 leaves room for the "=" of a soft break. A piece is added whole, so no
        // escape is split between lines.
        if (line.size() + piece.size() > 75) {
            out += line + "=" + eol;
            line.clear();
        }
        line += piece;
    }
    // A text without a last LF ends in a soft break: "ab" becomes "ab=" and decodes with no line
    // end added.
    if (!line.empty()) out += line + "=" + eol;
    return out;
}

}  // namespace brantok
