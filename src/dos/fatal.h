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

// The same for a message that comes from a failed system call: after the
// message, one more line on standard error gives the path and the system's
// reason ("brantok: ./spool/: No such file or directory"); none when
// `error` is 0.
[[noreturn]] void fatal_because(int status, std::FILE* stream, const std::string& path, int error,
                                const char* fmt, ...) __attribute__((format(printf, 5, 6)));

// "Write error on %s. Aborting" on standard output, status 255, and the
// system's reason (errno as it stands when this is called, or `error`).
[[noreturn]] void write_error(const std::string& path);
[[noreturn]] void write_error(const std::string& path, int error);

// "Read error on %s. Aborting" on standard output, status 255: an I/O error
// while reading, which must not pass for the end of the file; and the
// system's reason as for write_error.
[[noreturn]] void read_error(const std::string& path);
[[noreturn]] void read_error(const std::string& path, int error);

// One line on standard error that begins with the program's name:
// "brantok: " and the formatted text; the line end is added.
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "<program>: <path>: <the system's text for error>" on standard error.
void say_system_error(const std::string& path, int error);
// The name those lines begin with ("brantok" unless a program sets its own).
void set_program_name(const char* name);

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
