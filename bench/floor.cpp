/* The floor of a job: reads the job's input and writes exactly the files
 * that a finished run of brantok wrote, with the same names and sizes, with
 * the cheapest calls and the same durability, so that a job's time can be
 * given as a multiple of the least time its input and the disk need.
 *
 *     brantok_floor import|send LIST [INPUT...]
 *
 * LIST holds one file a line: its size in bytes, a tab, its path (relative
 * to the working directory). The data is a constant byte; the file system
 * stores it as it stores any other. Every INPUT is read through once, in
 * blocks, before the first write.
 *
 *   import  creates and writes every file, then one syncfs.
 *   send    writes every file under a temporary name (the name and ".flt"),
 *           one syncfs, the renames, then one fsync of each directory that
 *           received a file.
 *
 * Every call is checked; the exit status is 1 on any failure. */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kChunk = 1 << 20;

struct FileToWrite {
    std::string path;
    long long size;
};

char data[kChunk];

[[noreturn]] void fail(const char *what, const std::string &path) {
    std::fprintf(stderr, "brantok_floor: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    std::exit(1);
}

void write_file(const std::string &path, long long size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) fail("open", path);
    while (size > 0) {
        size_t n = size < static_cast<long long>(kChunk) ? static_cast<size_t>(size) : kChunk;
        ssize_t w = write(fd, data, n);
        if (w <= 0) fail("write", path);
        size -= w;
    }
    if (close(fd) != 0) fail("close", path);
}

void read_through(const char *path) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) fail("open", path);
    ssize_t r;
    while ((r = read(fd, data, kChunk)) > 0) {
    }
    if (r < 0) fail("read", path);
    if (close(fd) != 0) fail("close", path);
}

void sync_directory(const std::string &dir, bool whole_file_system) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) fail("open", dir);
    if ((whole_file_system ? syncfs(fd) : fsync(fd)) != 0) fail(whole_file_system ? "syncfs" : "fsync", dir);
    if (close(fd) != 0) fail("close", dir);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3 || (std::strcmp(argv[1], "import") != 0 && std::strcmp(argv[1], "send") != 0)) {
        std::fprintf(stderr, "usage: brantok_floor import|send LIST [INPUT...]\n");
        return 2;
    }
    const bool send = std::strcmp(argv[1], "send") == 0;

    // the list is read before the first write
    std::vector<FileToWrite> files;
    {
        std::ifstream list(argv[2]);
        if (!list) fail("open", argv[2]);
        std::string line;
        while (std::getline(list, line)) {
            size_t tab = line.find('\t');
            if (tab == std::string::npos) {
                std::fprintf(stderr, "brantok_floor: bad line in %s\n", argv[2]);
                return 1;
            }
            files.push_back({line.substr(tab + 1), std::atoll(line.substr(0, tab).c_str())});
        }
        if (list.bad()) fail("read", argv[2]);
    }

    for (int i = 3; i < argc; ++i) read_through(argv[i]);
    std::memset(data, 'x', sizeof data);
    for (const FileToWrite &f : files) write_file(send ? f.path + ".flt" : f.path, f.size);
    sync_directory(".", true);
    if (!send) return 0;

    std::vector<std::string> dirs;
    for (const FileToWrite &f : files) {
        if (rename((f.path + ".flt").c_str(), f.path.c_str()) != 0) fail("rename", f.path + ".flt");
        size_t slash = f.path.rfind('/');
        std::string dir = slash == std::string::npos ? "." : f.path.substr(0, slash + 1);
        bool known = false;
        for (const std::string &d : dirs) known |= d == dir;
        if (!known) dirs.push_back(dir);
    }
    for (const std::string &d : dirs) sync_directory(d, false);
    return 0;
}
