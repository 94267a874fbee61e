// Helpers shared by the tests: temporary directories, file bytes, running
// the built binary, and running the program in-process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testutil {

using Bytes = std::vector<uint8_t>;

// A fresh directory that is removed again with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // the directory, with a trailing '/'
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

Bytes read_file(const std::string& path);
std::string read_text(const std::string& path);
void write_file(const std::string& path, const Bytes& data);
void write_text(const std::string& path, const std::string& text);
bool exists(const std::string& path);
// names in a directory, sorted
std::vector<std::string> list_dir(const std::string& dir);

// Bytes from a string of hex pairs, blanks and commas ignored: "01 00 22 F0".
Bytes hex(const std::string& text);
std::string to_hex(const Bytes& b);
Bytes concat(std::initializer_list<Bytes> parts);
Bytes le16(uint16_t v);
Bytes le32(uint32_t v);
Bytes text_bytes(const std::string& s);  // without a terminator
Bytes cstr(const std::string& s);        // with its 0x00

struct RunResult {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs build/brantok with `args` in directory `cwd`.
RunResult run_binary(const std::string& cwd, const std::vector<std::string>& args);
// Runs build/brantok-store the same way.
RunResult run_store_tool(const std::string& cwd, const std::vector<std::string>& args);

// Runs the program's main in this process, in directory `cwd`, with the
// fault seam and the System Manager fake reset first; a fatal end is
// caught and its status returned.
// `before` runs after the reset, just before main (to install fakes);
// `after` runs when main has ended, before anything is reset.
RunResult run_inprocess(const std::string& cwd, const std::vector<std::string>& args,
                        const std::function<void()>& before = {}, const std::function<void()>& after = {});

// A minimal store: "inbox.ccm" (last number `last`), "inbox.fld" (no
// folders), and "brantok.cfg" naming `dir` as both spool directory and
// cc:Mail directory.
void make_minimal_store(const std::string& dir, uint32_t last = 0);

}  // namespace testutil
