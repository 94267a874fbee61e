/*
 * Turns a failure into the end of the run: the message is printed, the temporary files go, and a
 * FatalExit carries the status up the stack. The checked file helpers reach fatal_because()
 * through write_error(), and it puts the system's reason on standard error before end_run()
 * throws.
 */
#include "dos/fatal.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "dos/dos.h"

namespace brantok {

namespace {
const char* program_name = "brantok";

[[noreturn]] void end_run(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    dos_remove_temps();
    throw FatalExit{status};
}
}  // namespace

void set_program_name(const char* name) {
    // Only the pointer is kept, so the string must stay valid as long as say() may run.
    program_name = name;
}

void say(const char* fmt, ...) {
    // Standard output goes out first, so that the two streams keep their order on a shared
    // terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: ", program_name);
    std::va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void say_system_error(const std::string& path, int error) {
    say("%s: %s", path.empty() ? "." : path.c_str(), std::strerror(error));
}

void fatal(int status, std::FILE* stream, const char* fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stream, fmt, ap);
    va_end(ap);
    end_run(status);
}

void fatal_because(int status, std::FILE* stream, const std::string& path, int error, const char* fmt, ...) {
    std::va_list ap, again;
    va_start(ap, fmt);
    // The measuring pass uses up `ap`, so the pass that formats needs its own copy.
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string message(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The limit counts the terminator: for a text of 5 characters n is 5 and the limit 6.
    if (n > 0) std::vsnprintf(&message[0], message.size() + 1, fmt, again);
    va_end(again);
    std::fputs(message.c_str(), stream);
    if (error != 0) {
        // the reason stands on a line of its own; standard output keeps its
        // bytes as they are (scripts read them)
        bool ends_line = !message.empty() && message.back() == '\n';
        if (stream == stderr && !ends_line) std::fputc('\n', stderr);
        say_system_error(path, error);
    }
    end_run(status);
}

void write_error(const std::string& path) {
    // errno is taken here, before any printing can change it.
    write_error(path, errno);
}

void write_error(const std::string& path, int error) {
    fatal_because(255, stdout, path, error, "Write error on %s. Aborting", path.c_str());
}

void write_bytes(DosFile& f, const void* data, size_t n) {
    if (!f.write(data, n)) write_error(f.path());
}

void seek_or_die(DosFile& f, long offset) {
    if (!f.seek(offset)) write_error(f.path());
}

void close_or_die(DosFile& f) {
    // Copied first, so that the message does not depend on what close() leaves in `f`.
    std::string path = f.path();
    if (!f.close()) write_error(path);
}

void read_error(const std::string& path) {
    read_error(path, errno);
}

void read_error(const std::string& path, int error) {
    fatal_because(255, stdout, path, error, "Read error on %s. Aborting", path.c_str());
}

}  // namespace brantok
