// Helpers shared by the tests: temporary directories, file bytes, running
// the built binary, and running the program in-process.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dos/env.h"
#include "run/system_manager.h"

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

// Runs build/brantok with `args` in directory `cwd`, with the environment
// variables `env` ("NAME=value") added. XDG_CONFIG_HOME names a directory
// that does not exist unless `env` sets it, so that no test reads the
// user's settings file.
RunResult run_binary(const std::string& cwd, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {});
// Runs build/brantok the same way as a user that file modes hold for: this
// process's own when it is not root, else "nobody" (uid 65534) through
// setpriv(1), for whom `cwd` and what the run reads must be open. Nothing
// when root has no setpriv.
std::optional<RunResult> run_binary_unprivileged(const std::string& cwd, const std::vector<std::string>& args);
// Runs build/brantok-store the same way, with the environment variables
// `env` ("NAME=value") added.
RunResult run_store_tool(const std::string& cwd, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {});

// The clock of the tests' runs (2024-03-15 09:15:02 UTC) and the seed of
// their random numbers.
constexpr std::time_t kTestNow = 1710494102;
constexpr uint64_t kTestSeed = 0x5EED;
// An Env of that clock and seed, no fault armed.
inline brantok::Env test_env() {
    return brantok::Env(kTestNow, kTestSeed);
}

// What an in-process run is given: the test Env and a System Manager
// (none resident).
struct Host {
    brantok::Env env = test_env();
    brantok::SystemManager system_manager;
};

// Runs the program in this process, in directory `cwd`, on a fresh Host; a
// fatal end is caught and its status returned. `before` runs just before
// the program (to arm a fault, to make a System Manager), `after` when it
// has ended (to read the fault policy's counts).
RunResult run_inprocess(const std::string& cwd, const std::vector<std::string>& args,
                        const std::function<void(Host&)>& before = {}, const std::function<void(Host&)>& after = {});

// A run whose nth operation of kind `op` fails (n = 0: none), with
// `from_then_on` every later one too (a disk that stays full), and the
// number of operations of that kind it made: fewer than n when the fault
// was never reached.
struct FaultedRun : RunResult {
    long ops = 0;
};
FaultedRun run_with_fault(const std::string& cwd, const std::vector<std::string>& args, brantok::DosOp op, long n,
                          bool from_then_on = false);

// The fault sweep: for each kind of `kinds`, n = 1, 2, ... until the nth
// operation is one the run never reaches, `run(op, n, where)` makes a run
// whose nth operation of kind `op` fails, checks what it left, and returns
// the number of operations of that kind the run made. `where` names the
// fault ("write #3") for the test's messages. Every kind must be reached
// at least once.
void sweep_faults(const std::vector<brantok::DosOp>& kinds,
                  const std::function<long(brantok::DosOp op, long n, const std::string& where)>& run);
const char* op_name(brantok::DosOp op);

// A minimal store: "inbox.ccm" (last number `last`), "inbox.fld" (no
// folders), and "brantok.cfg" naming `dir` as both spool directory and
// cc:Mail directory.
void make_minimal_store(const std::string& dir, uint32_t last = 0);

}  // namespace testutil
