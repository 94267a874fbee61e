#include "receive/mailbox_reader.h"

#include <algorithm>
#include <cstring>

namespace brantok {

namespace {

const char* find(const char* from, const char* end, char c) {
    const void* p = std::memchr(from, c, static_cast<size_t>(end - from));
    return p ? static_cast<const char*>(p) : end;
}

}  // namespace

bool has_dropped_bytes(const char* p, size_t len) {
    return std::memchr(p, '\0', len) != nullptr || std::memchr(p, 0x1A, len) != nullptr;
}

size_t TextSource::read(void* buf, size_t n) {
    size_t k = std::min(n, text_.size());
    std::memcpy(buf, text_.data(), k);
    text_.remove_prefix(k);
    return k;
}

MailboxReader::MailboxReader(DosFile& in, size_t block_size)
    : file_(FileSource(in)), in_(*file_), block_(std::max<size_t>(block_size, 2)) {
    piece_.reserve(kMaxPiece);
}

MailboxReader::MailboxReader(ByteSource& in, size_t block_size) : in_(in), block_(std::max<size_t>(block_size, 2)) {
    piece_.reserve(kMaxPiece);
}

// CR LF to LF and NUL and Ctrl-Z bytes out, in place, for a block that
// holds either (a CR and an LF that only a dropped byte parts stay apart);
// returns the cooked length.
size_t MailboxReader::cook(char* p, size_t len) {
    char* w = p;
    const char* r = p;
    const char* e = p + len;
    const char* cr = find(r, e, '\r');
    const char* nul = find(r, e, '\0');
    const char* sub = find(r, e, 0x1A);
    for (;;) {
        const char* stop = std::min(cr, std::min(nul, sub));
        size_t run = static_cast<size_t>(stop - r);
        if (w != r) std::memmove(w, r, run);
        w += run;
        r = stop;
        if (r == e) break;
        if (r == nul) {
            nul = find(++r, e, '\0');
            continue;
        }
        if (r == sub) {
            sub = find(++r, e, 0x1A);
            continue;
        }
        if (r + 1 < e && r[1] == '\n') {
            *w++ = '\n';
            r += 2;
        } else {
            *w++ = '\r';
            r += 1;
        }
        cr = find(r, e, '\r');
        if (nul < r) nul = find(r, e, '\0');
        if (sub < r) sub = find(r, e, 0x1A);
    }
    return static_cast<size_t>(w - p);
}

// Reads the next block; false when the input has ended. A CR at the end of
// a block waits for the next one, so that a CR LF pair always stands in
// one block. A block without NUL and Ctrl-Z bytes (nearly every one) is
// used as it was read: next() takes its CR LF pairs as LF.
bool MailboxReader::fill() {
    pos_ = end_ = 0;
    lines_end_.reset();
    while (!input_over_) {
        size_t have = 0;
        if (held_cr_) {
            block_[have++] = '\r';
            held_cr_ = false;
        }
        size_t want = block_.size() - have;
        size_t got = in_.read(block_.data() + have, want);
        if (got < want) input_over_ = true;  // the end of the file, or a failed read
        if (got > 0) {
            hashed_.update(block_.data() + have, got);
            last_byte_ = block_[have + got - 1];
        }
        size_t len = have + got;
        if (len > 0 && !input_over_ && block_[len - 1] == '\r') {
            held_cr_ = true;
            --len;
        }
        cooked_ = has_dropped_bytes(block_.data(), len);
        end_ = cooked_ ? cook(block_.data(), len) : len;
        if (end_ > 0) return true;
    }
    return false;
}

bool MailboxReader::next(MailboxLine& line) {
    piece_.clear();
    for (;;) {
        if (pos_ == end_ && !fill()) {
            if (piece_.empty()) return false;
            line.text = piece_;
            break;
        }
        char* s = block_.data() + pos_;
        size_t room = kMaxPiece - piece_.size();
        size_t avail = end_ - pos_;
        // an LF one place beyond the room still ends the piece when a CR
        // stands before it
        const void* found = std::memchr(s, '\n', std::min(room + 1, avail));
        if (found) {
            size_t i = static_cast<size_t>(static_cast<const char*>(found) - s);
            bool crlf = !cooked_ && i > 0 && s[i - 1] == '\r';
            size_t n = i + 1 - (crlf ? 1 : 0);
            if (n <= room) {
                pos_ += i + 1;
                if (crlf) s[i - 1] = '\n';
                if (piece_.empty()) {
                    line.text = std::string_view(s, n);  // in the block itself
                } else {
                    piece_.append(s, n);
                    line.text = piece_;
                }
                break;
            }
        }
        // no LF within the room: the piece is full, or the block has ended
        size_t take = std::min(room, avail);
        pos_ += take;
        if (take == room && piece_.empty()) {
            line.text = std::string_view(s, take);
            break;
        }
        piece_.append(s, take);
        if (take == room) {
            line.text = piece_;
            break;
        }
    }
    line.starts_line = next_starts_;
    next_starts_ = line.text.back() == '\n';
    return true;
}

void MailboxReader::resume(const Xxh64& hashed, bool at_line_start) {
    hashed_ = hashed;
    last_byte_ = at_line_start ? '\n' : ' ';
    next_starts_ = at_line_start;
}

std::string_view MailboxReader::lines_ahead() {
    if (!next_starts_ || pos_ >= end_) return {};
    if (!lines_end_) {
        // once a block: where its last LF stands
        size_t n = end_;
        while (n > 0 && block_[n - 1] != '\n') --n;
        lines_end_ = n;
    }
    if (pos_ >= *lines_end_) return {};
    return std::string_view(block_.data() + pos_, *lines_end_ - pos_);
}

}  // namespace brantok
