/*
 * Gives the tests their file fixtures, byte builders and program runners. Bytes built by the small
 * encoders go to disk through the write helpers and come back through the read helpers for
 * comparison as hex text. A program runs either as a child process through the shell, with its
 * output sent to files in a temporary directory, or inside the test process, with gtest capturing
 * the output. The in-process way carries a Host whose fault policy can be armed beforehand and
 * counted afterwards, and the fault sweep builds on those counts.
 */
#include "support/testutil.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dos/dos.h"
#include "dos/fatal.h"
#include "run/run.h"

namespace fs = std::filesystem;

namespace testutil {

// mkdtemp overwrites the X's in place, so it gets a writable copy ending in 0x00. The '/' added
// here lets names be appended to the path directly.
TempDir::TempDir() {
    std::string templ = (fs::temp_directory_path() / "brantok-test-XXXXXX").string();
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = std::string(buf.data()) + "/";
}

// The error_code form keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// A file that cannot be opened reads as no bytes, just like an empty one.
Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path) {
    Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

void write_file(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void write_text(const std::string& path, const std::string& text) {
    write_file(path, Bytes(text.begin(), text.end()));
}

bool exists(const std::string& path) {
    return fs::exists(path);
}

// Directory order is unspecified; sorting lets tests compare the whole list. Names of
// subdirectories are included.
std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Pairs are formed after everything but hex digits is dropped, so spacing does not matter: "0200
// 03" gives 02 00 03. A last digit without a partner is ignored.
Bytes hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string to_hex(const Bytes& b) {
    std::string s;
    char tmp[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(tmp, sizeof tmp, "%02X", b[i]);
        if (i) s += ' ';
        s += tmp;
    }
    return s;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Low byte first: 0x1234 becomes 34 12.
Bytes le16(uint16_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

Bytes le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

Bytes text_bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes cstr(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

namespace {

// A quote inside the text closes the quoted part, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'. An empty string becomes '' and so still counts as an argument.
std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

RunResult run_program(const std::string& bin, const std::string& cwd, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}) {
    TempDir cap;
    // the user's own settings file is never read by a test
    std::string cmd = "cd " + shell_quote(cwd) + " && env XDG_CONFIG_HOME=/nonexistent/.config";
    // env takes assignments from left to right, so an XDG_CONFIG_HOME given here replaces the one
    // above.
    for (const auto& e : env) cmd += " " + shell_quote(e);
    cmd += " " + shell_quote(bin);
    for (const auto& a : args) cmd += " " + shell_quote(a);
    cmd += " >" + shell_quote(cap / "out") + " 2>" + shell_quote(cap / "err") + " </dev/null";
    int rc = std::system(cmd.c_str());
    RunResult r;
    // -1 stands for a shell that did not end by a normal exit.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    // The output has to be read before the return, which removes the capture directory.
    r.out = read_text(cap / "out");
    r.err = read_text(cap / "err");
    return r;
}

}  // namespace

RunResult run_binary(const std::string& cwd, const std::vector<std::string>& args,
                     const std::vector<std::string>& env) {
    return run_program(BRANTOK_BIN, cwd, args, env);
}

std::optional<RunResult> run_binary_unprivileged(const std::string& cwd, const std::vector<std::string>& args) {
    if (::geteuid() != 0) return run_binary(cwd, args);
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) return std::nullopt;
    // setpriv becomes the program to run, and the real binary is passed as one of its arguments.
    std::vector<std::string> words = {"--reuid=65534", "--regid=65534", "--clear-groups", BRANTOK_BIN};
    words.insert(words.end(), args.begin(), args.end());
    return run_program("setpriv", cwd, words);
}

RunResult run_store_tool(const std::string& cwd, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
    return run_program(BRANTOK_STORE_BIN, cwd, args, env);
}

RunResult run_inprocess(const std::string& cwd, const std::vector<std::string>& args,
                        const std::function<void(Host&)>& before, const std::function<void(Host&)>& after) {
    Host host;
    if (before) before(host);
    std::vector<std::string> words = {"brantok"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of `words`, which must not change from here on. The closing
    // null pointer is not part of the argument count.
    for (auto& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);

    std::string old = fs::current_path().string();
    // The working directory belongs to the whole process, so the old one is put back after the
    // run.
    fs::current_path(cwd);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    RunResult r;
    try {
        r.status = brantok::run(static_cast<int>(words.size()), argv.data(), host.env, host.system_manager);
    } catch (const brantok::FatalExit& e) {
        r.status = e.status;
    }
    std::fflush(stdout);
    if (after) after(host);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    fs::current_path(old);
    return r;
}

FaultedRun run_with_fault(const std::string& cwd, const std::vector<std::string>& args, brantok::DosOp op, long n,
                          bool from_then_on) {
    FaultedRun r;
    // Only the RunResult part is assigned. `ops` is set earlier, by the second callback while the
    // Host still exists, and this assignment leaves it alone.
    static_cast<RunResult&>(r) = run_inprocess(
        cwd, args,
        [&](Host& h) {
            if (from_then_on)
                h.env.faults().fail_from(op, n);
            else
                h.env.faults().fail_at(op, n);
        },
        [&](Host& h) { r.ops = h.env.faults().count(op); });
    return r;
}

const char* op_name(brantok::DosOp op) {
    switch (op) {
        case brantok::DosOp::Open: return "open";
        case brantok::DosOp::Write: return "write";
        case brantok::DosOp::Seek: return "seek";
        case brantok::DosOp::Rename: return "rename";
        case brantok::DosOp::Close: return "close";
        case brantok::DosOp::Sync: return "sync";
        case brantok::DosOp::Count_: break;
    }
    return "?";
}

void sweep_faults(const std::vector<brantok::DosOp>& kinds,
                  const std::function<long(brantok::DosOp op, long n, const std::string& where)>& run) {
    for (brantok::DosOp op : kinds) {
        for (long n = 1;; ++n) {
            long ops = run(op, n, std::string(op_name(op)) + " #" + std::to_string(n));
            if (n == 1) {
                EXPECT_GT(ops, 0) << op_name(op) << ": the run makes none";
            }
            // A run making 3 writes is hit at n = 1, 2 and 3; at n = 4 it reports 3, fewer than n,
            // and the next kind begins.
            if (ops < n) break;
            // Bounds a sweep that never gets past its fault; a failure here returns at once,
            // leaving out the remaining kinds.
            ASSERT_LT(n, 5000) << op_name(op) << ": no run without the fault";
        }
    }
}

// `dir` must end in '/', since the file names are joined straight onto it.
void make_minimal_store(const std::string& dir, uint32_t last) {
    write_file(dir + "inbox.ccm", le32(last));
    write_file(dir + "inbox.fld", hex("00 00"));
    write_text(dir + "brantok.cfg", "spooldir=" + dir + "\nccPath=" + dir + "\nfrom=me@example.org\n");
}

}  // namespace testutil
