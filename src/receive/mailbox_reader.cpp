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

size_t text_end(const char* p, size_t len) {
    const void* z = std::memchr(p, 0x1A, len);
    return z ? static_cast<size_t>(static_cast<const char*>(z) - p) : len;
}

MailboxReader::MailboxReader(DosFile& in, size_t block_size)
    : in_(in), block_(std::max<size_t>(block_size, 2)) {
    piece_.reserve(kMaxPiece);
}

// CR LF to LF and NUL bytes out, in place; returns the cooked length. A CR
// at the very end is held back for the next block when `more_follows`.
size_t MailboxReader::cook(char* p, size_t len, bool more_follows) {
    char* w = p;
    const char* r = p;
    const char* e = p + len;
    const char* cr = find(r, e, '\r');
    const char* nul = find(r, e, '\0');
    for (;;) {
        const char* stop = std::min(cr, nul);
        size_t run = static_cast<size_t>(stop - r);
        if (w != r) std::memmove(w, r, run);
        w += run;
        r = stop;
        if (r == e) break;
        if (r == nul) {
            nul = find(++r, e, '\0');
            continue;
        }
        if (r + 1 == e) {
            if (more_follows)
                held_cr_ = true;
            else
                *w++ = '\r';
            break;
        }
        if (r[1] == '\n') {
            *w++ = '\n';
            r += 2;
        } else {
            *w++ = '\r';
            r += 1;
        }
        cr = find(r, e, '\r');
        if (nul < r) nul = find(r, e, '\0');
    }
    return static_cast<size_t>(w - p);
}

// Reads and cooks the next block; false when the input has ended.
bool MailboxReader::fill() {
    pos_ = end_ = 0;
    while (!input_over_) {
        size_t have = 0;
        if (held_cr_) {
            block_[have++] = '\r';
            held_cr_ = false;
        }
        size_t want = block_.size() - have;
        size_t got = in_.read(block_.data() + have, want);
        if (got < want) input_over_ = true;  // the end of the file, or a failed read
        size_t text = text_end(block_.data() + have, got);
        if (text < got) input_over_ = true;
        end_ = cook(block_.data(), have + text, !input_over_);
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
        const char* s = block_.data() + pos_;
        size_t room = kMaxPiece - piece_.size();
        size_t avail = std::min(room, end_ - pos_);
        const void* lf = std::memchr(s, '\n', avail);
        size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - s) + 1 : avail;
        pos_ += take;
        bool complete = lf || take == room;
        if (piece_.empty() && complete) {
            line.text = std::string_view(s, take);  // in the block itself
            break;
        }
        piece_.append(s, take);
        if (complete) {
            line.text = piece_;
            break;
        }
    }
    line.starts_line = next_starts_;
    next_starts_ = line.text.back() == '\n';
    return true;
}

}  // namespace brantok
