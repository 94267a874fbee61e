/*
 * Scans a text handed over in pieces and raises flags for what it finds; a raised flag is not
 * lowered again. Between calls of add() the line length, a last CR, the bytes before the cut and
 * an unfinished UTF-8 sequence are carried over, so a finding may span pieces. end() must follow
 * the last piece: a waiting CR or cut sequence is judged there.
 */
#include "send/text_findings.h"

#include <string_view>

#include "util/charset.h"

namespace brantok {

TextFindings::TextFindings(std::string boundary) : boundary_(std::move(boundary)) {}

void TextFindings::add(const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (cr_) {
            cr_ = false;
            if (c == '\n') {
                line_ = 0;
                continue;
            }
            bare_cr = true;
            ++line_;
        }
        if (c == '\r') {
            cr_ = true;
            continue;
        }
        if (c == '\n') {
            line_ = 0;
            continue;
        }
        if (c >= 0x80) has_8bit = true;
        if (c == 0) nul = true;
        if (++line_ > kLineMax) long_line = true;
    }
    if (has_8bit && !not_utf8) check_utf8(data, n);
    if (boundary_.empty() || holds_boundary || n == 0) return;
    // the boundary may begin in an earlier piece
    std::string_view piece(data, n);
    // A match across the cut has at most this many bytes on either side: for a boundary of 4
    // bytes, 3 from before and 3 of the piece.
    const size_t keep = boundary_.size() - 1;
    std::string joint = tail_;
    joint.append(piece.substr(0, keep));
    holds_boundary = joint.find(boundary_) != std::string::npos || piece.find(boundary_) != std::string_view::npos;
    if (n >= keep) {
        tail_.assign(piece.substr(n - keep));
    } else {
        tail_.append(piece);
        if (tail_.size() > keep) tail_.erase(0, tail_.size() - keep);
    }
}

// The piece, behind what the last one left of a cut sequence, is UTF-8 up
// to a sequence that it cuts in turn.
void TextFindings::check_utf8(const char* data, size_t n) {
    std::string text = utf8_tail_ + std::string(data, n);
    size_t cut = text.size();
    // An unfinished sequence holds at most 3 bytes. With E2 82 at the end, k = 2 meets the lead
    // byte of a 3-byte sequence, so both bytes wait for the next piece.
    for (size_t k = 1; k <= 3 && k <= text.size(); ++k) {
        unsigned char c = static_cast<unsigned char>(text[text.size() - k]);
        if (c < 0x80) break;
        if (c >= 0xC0) {
            size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            if (length > k) cut = text.size() - k;
            break;
        }
    }
    not_utf8 = !is_utf8(std::string_view(text).substr(0, cut));
    utf8_tail_ = text.substr(cut);
}

void TextFindings::end() {
    if (!utf8_tail_.empty()) not_utf8 = true;
    utf8_tail_.clear();
    if (cr_) bare_cr = true;
    cr_ = false;
}

}  // namespace brantok
