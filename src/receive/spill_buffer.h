// Bytes of the message being imported (its text, the copy of its header
// lines) kept in memory up to a bound and, beyond it, in a temporary file
// of ccPath, so that an ordinary message needs no file of its own and a
// message of any size no more memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "dos/directory.h"
#include "dos/dos.h"

namespace brantok {

class SpillBuffer {
public:
    // Beyond `bound` bytes the bytes go to a temporary file of `dir`.
    SpillBuffer(Directory& dir, size_t bound);
    SpillBuffer(const SpillBuffer&) = delete;
    SpillBuffer& operator=(const SpillBuffer&) = delete;

    // Ends the run with "File error, aborting" when the temporary file
    // cannot be made, with the write error when it cannot be written.
    void append(std::string_view bytes);
    size_t size() const { return size_; }
    bool spilled() const { return file_.is_open(); }
    // All the bytes, while they are in memory (not spilled).
    const std::string& bytes() const { return memory_; }

    // Appends all the bytes onto `to` (from the file, when spilled: a file
    // that cannot be read back ends the run with the read error).
    void copy_to(SpillBuffer& to);
    // Spilled: closes the file (checked) and hands it over; the caller
    // takes its path, still tracked as temporary. The buffer is empty.
    std::string release_file();
    // Forgets the bytes; the temporary file is closed (checked) and removed.
    void clear();

private:
    void spill();
    void flush();

    Directory& dir_;
    size_t bound_;
    std::string memory_;  // all bytes, or once spilled those not yet written
    size_t size_ = 0;
    DosFile file_;
};

}  // namespace brantok
