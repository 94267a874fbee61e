#include "dos/fatal.h"

#include <cstdarg>

#include "dos/dos.h"

namespace brantok {

void fatal(int status, std::FILE* stream, const char* fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stream, fmt, ap);
    va_end(ap);
    std::fflush(stdout);
    std::fflush(stderr);
    dos_remove_temps();
    throw FatalExit{status};
}

void write_error(const std::string& path) {
    fatal(255, stdout, "Write error on %s. Aborting", path.c_str());
}

void write_bytes(DosFile& f, const void* data, size_t n) {
    if (!f.write(data, n)) write_error(f.path());
}

void seek_or_die(DosFile& f, long offset) {
    if (!f.seek(offset)) write_error(f.path());
}

void close_or_die(DosFile& f) {
    std::string path = f.path();
    if (!f.close()) write_error(path);
}

void read_error(const std::string& path) {
    fatal(255, stdout, "Read error on %s. Aborting", path.c_str());
}

}  // namespace brantok
