/*
 * Holds bytes in memory up to a bound and moves them to a uniquely named file once an append would
 * pass it. From then on memory_ is only the tail not yet written, so it must be flushed before the
 * file is read back or handed over; size_ counts both.
 */
#include "receive/spill_buffer.h"

#include <cstdio>
#include <memory>

#include "dos/fatal.h"

namespace brantok {

namespace {

// What a spilled buffer gathers before it writes.
constexpr size_t kWriteBlock = 64 * 1024;

}  // namespace

SpillBuffer::SpillBuffer(Directory& dir, size_t bound) : dir_(dir), bound_(bound) {}

void SpillBuffer::append(std::string_view bytes) {
    // With a bound of 100 and 60 bytes held, 40 more stay in memory and 41 spill.
    if (!spilled() && memory_.size() + bytes.size() > bound_) spill();
    memory_.append(bytes.data(), bytes.size());
    size_ += bytes.size();
    if (spilled() && memory_.size() >= kWriteBlock) flush();
}

void SpillBuffer::spill() {
    if (!dir_.create_unique(file_)) fatal_because(255, stderr, dir_.prefix(), file_.open_error(), "File error, aborting");
    flush();
}

void SpillBuffer::flush() {
    write_bytes(file_, memory_.data(), memory_.size());
    memory_.clear();
}

void SpillBuffer::copy_to(SpillBuffer& to) {
    if (!spilled()) {
        to.append(memory_);
        return;
    }
    flush();
    seek_or_die(file_, 0);
    std::unique_ptr<char[]> block(new char[kWriteBlock]);
    for (size_t left = size_; left > 0;) {
        size_t want = left < kWriteBlock ? left : kWriteBlock;
        if (file_.read(block.get(), want) != want) read_error(file_.path());
        to.append(std::string_view(block.get(), want));
        left -= want;
    }
}

// Needs a spilled buffer, since flush writes to file_. The file is not removed here; the caller
// gets its path.
std::string SpillBuffer::release_file() {
    flush();
    std::string path = file_.path();
    close_or_die(file_);
    memory_.clear();
    size_ = 0;
    return path;
}

void SpillBuffer::clear() {
    if (spilled()) {
        std::string path = file_.path();
        close_or_die(file_);
        dir_.remove(dir_.name_of(path));
        dos_untrack_temp(path);
    }
    memory_.clear();
    size_ = 0;
}

}  // namespace brantok
