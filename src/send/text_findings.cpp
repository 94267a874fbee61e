/*
 * Scans a text given in pieces for what decides its encoding, and for a boundary. A pending CR,
 * the line length and the last bytes carry over between calls, so the cuts between pieces do not
 * change the result once end() has been called.
 */
#include "send/text_findings.h"

#include <string_view>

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
            // The CR is known to stand alone one byte late; it still counts towards the line
            // length.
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
    if (boundary_.empty() || holds_boundary || n == 0) return;
    // the boundary may begin in an earlier piece
    std::string_view piece(data, n);
    // A match across the cut has at most size - 1 bytes on either side: for a 5-byte boundary, 4
    // old bytes and 4 new ones are enough.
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

void TextFindings::end() {
    if (cr_) bare_cr = true;
    cr_ = false;
}

}  // namespace brantok
