// A spool mailbox read as lines, in large blocks.
//
// The mailbox is read in binary blocks and the DOS text conventions are
// applied to each block: CR LF becomes LF (a lone CR stays), and NUL bytes,
// which a text line cannot carry, are dropped. A Ctrl-Z (0x1A) ends the
// input only where nothing but Ctrl-Z bytes follow it (what a DOS editor
// appends); elsewhere 8-bit mail carries it now and then, and it is dropped
// like a NUL byte, so that it never cuts off the rest of the mailbox. Since
// a Ctrl-Z that ends the input is followed by Ctrl-Z bytes alone, dropping
// every Ctrl-Z yields the same lines without looking ahead: the reader
// treats 0x1A and 0x00 alike (a CR and an LF that only dropped bytes part
// stay apart).
// The lines are served in pieces of at most 999 characters, each ending
// with its LF or where the 999 characters are full (a longer line comes as
// several pieces, only the last of which ends with LF), and each knows
// whether it begins a physical line: only there can a marker line stand.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "util/xxhash64.h"

namespace brantok {

// One piece of a line: valid until the next piece is read.
struct MailboxLine {
    std::string_view text;     // 1 to 999 characters, no 0x00
    bool starts_line = true;   // begins a physical line

    // Four 0x01 bytes at the start of a physical line.
    bool is_marker() const {
        return starts_line && text.size() >= 4 && text[0] == '\x01' && text[1] == '\x01' &&
               text[2] == '\x01' && text[3] == '\x01';
    }
};

// Where the mailbox's bytes come from: a file, or a text in memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `n` bytes; fewer only at the end or when the read failed.
    virtual size_t read(void* buf, size_t n) = 0;
    // A read failed: the input broke off.
    virtual bool failed() const = 0;
};

class FileSource : public ByteSource {
public:
    explicit FileSource(DosFile& f) : f_(f) {}
    size_t read(void* buf, size_t n) override { return f_.read(buf, n); }
    bool failed() const override { return f_.read_failed(); }

private:
    DosFile& f_;
};

class TextSource : public ByteSource {
public:
    explicit TextSource(std::string_view text) : text_(text) {}
    size_t read(void* buf, size_t n) override;
    bool failed() const override { return false; }

private:
    std::string_view text_;
};

class MailboxReader {
public:
    // The longest piece of a line.
    static constexpr size_t kMaxPiece = 999;
    static constexpr size_t kDefaultBlock = 64 * 1024;

    // Reads `in` (open for binary reading) in blocks of `block_size` bytes.
    explicit MailboxReader(DosFile& in, size_t block_size = kDefaultBlock);
    // Reads `in` in the same way.
    explicit MailboxReader(ByteSource& in, size_t block_size = kDefaultBlock);
    MailboxReader(const MailboxReader&) = delete;
    MailboxReader& operator=(const MailboxReader&) = delete;

    // The next piece; false at the end of the input, and when it fails to
    // read (failed() tells the two apart).
    bool next(MailboxLine& line);
    // A read failed: the input has not ended, it broke off.
    bool failed() const { return in_.failed(); }

    // For a reader of many lines at once: the whole lines that follow in
    // the block, each with its LF, as they were read (a CR before an LF is
    // still there), when the next piece begins a physical line; empty when
    // none. Valid until the next call of next() or skip().
    std::string_view lines_ahead();
    // The first `n` characters of lines_ahead(), whole lines, are read.
    void skip(size_t n) { pos_ += n; }

    // Before the first line: the input is read on from byte `hashed`.length()
    // of the mailbox (where it stands now), whose bytes up to there gave
    // `hashed`; `at_line_start` tells whether a physical line begins there.
    void resume(const Xxh64& hashed, bool at_line_start);
    // The bytes of the mailbox read so far, as they came (the lines served
    // may lag behind by a block): how many, and their hash.
    const Xxh64& read_so_far() const { return hashed_; }
    // The last of those bytes is an LF, or none was read.
    bool read_ends_line() const { return last_byte_ == '\n'; }

private:
    bool fill();
    size_t cook(char* p, size_t len);

    std::optional<FileSource> file_;
    ByteSource& in_;
    std::vector<char> block_;
    size_t pos_ = 0;           // cooked bytes in block_ from pos_ to end_ not yet served
    size_t end_ = 0;
    bool held_cr_ = false;     // a CR ended the last block: the next one tells what it is
    bool input_over_ = false;  // the file has ended
    bool cooked_ = false;      // the block's CR LF pairs are LF already, its dropped bytes out
    bool next_starts_ = true;  // the next piece begins a physical line
    std::string piece_;        // a piece that spans two blocks
    std::optional<size_t> lines_end_;  // just after the block's last LF, once looked for
    Xxh64 hashed_;             // every byte read from the input
    char last_byte_ = '\n';
};

// The piece is a whole physical line: it begins one and ends it, with its
// LF or, shorter than a piece, at the end of the input.
inline bool is_whole_line(const MailboxLine& line) {
    return line.starts_line && (line.text.back() == '\n' || line.text.size() < MailboxReader::kMaxPiece);
}

// The block holds a byte that a text line drops: NUL or Ctrl-Z.
bool has_dropped_bytes(const char* p, size_t len);

}  // namespace brantok
