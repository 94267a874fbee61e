// The bytes of one message file as the import lays them out: the 24-byte
// header, the class tag, the subject, the address items, the attachment
// items and the body item, in that order. They are built in memory; a
// message of very many items hands its first blocks to the file before it
// closes, and the header, whose counts and size are known only then, is
// written last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "dos/dos.h"
#include "store/records.h"

namespace brantok {

class MessageLayout {
public:
    // A new message dated `local` (a Date field dates it anew): the
    // provisional header and the class tag.
    void begin(const std::tm& local);
    MessageHeader& header() { return header_; }

    void subject(const std::string& text);
    // One address item; the header counts it.
    void address(uint32_t code, const std::string& text);
    // One attachment item, the file under `path`; the header counts it.
    void attachment(const std::string& path, const std::string& description);
    // The body item and its text.
    void body(std::string_view text);

    // Blocks written to `file` ahead of the close: whether there are any.
    bool written_ahead() const { return written_ > 0; }
    // Writes what has gathered to `file` once it makes a block.
    void write_block(DosFile& file);
    // Writes the rest, then the header with its final values.
    void write_rest(DosFile& file);

private:
    MessageHeader header_;
    std::string bytes_;   // not yet written
    size_t written_ = 0;  // bytes already in the file
};

}  // namespace brantok
