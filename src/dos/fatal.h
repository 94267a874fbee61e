// The one way a run ends early: print the message, remove the temporary
// files, and end with a status. fatal() throws FatalExit; the program's
// entry (run(), brantok-store) catches it and returns the status, so the
// objects of the run close on the way out.
#pragma once

#include <cstdio>
#include <string>

namespace brantok {

// What fatal() throws: the exit status of the run.
struct FatalExit {
    int status;
};

// Writes the formatted message to `stream` (no line end is added), removes
// the temporary files still open, and ends the run with `status` (throws
// FatalExit).
[[noreturn]] void fatal(int status, std::FILE* stream, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// "Write error on %s. Aborting" on standard output, status 255.
[[noreturn]] void write_error(const std::string& path);

// "Read error on %s. Aborting" on standard output, status 255: an I/O error
// while reading, which must not pass for the end of the file.
[[noreturn]] void read_error(const std::string& path);

class DosFile;
// Writes to a file, or ends the run through write_error() when the bytes do
// not reach it.
void write_bytes(DosFile& f, const void* data, size_t n);
// Positions `f` at `offset` from its start. A seek that fails is an I/O
// error like a failed write: the run ends through write_error().
void seek_or_die(DosFile& f, long offset);
// Closes a file that was written to; ends the run through write_error()
// when what was written did not all reach it.
void close_or_die(DosFile& f);

}  // namespace brantok
