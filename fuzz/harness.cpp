/*
 * Splits a fuzz input into parts, keeps one reusable sandbox directory, runs the program's entry
 * points inside the fuzzer's process and aborts with a report when a check fails. A target that
 * needs files takes the sandbox first, which also clears the notes, then writes its input, runs
 * the program and inspects a snapshot. The sandbox's last known contents are kept between inputs,
 * so that a reset can touch only what differs. Each run adds its captured output to the notes that
 * a failed check prints. Streams, working directory and notes are shared by the whole process, so
 * runs must not overlap.
 */
#include "harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "dos/dos.h"
#include "dos/fatal.h"
#include "inspect/store_tool.h"
#include "run/run.h"
#include "run/system_manager.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace fuzz {

const char kPartSeparator[] = "\n@@PART@@\n";
const char kAbsent[] = "@@ABSENT@@";
const char kMediaTypes[] =
    "text/plain txt text\ntext/html html htm\ntext/calendar ics\nimage/png png\nimage/jpeg jpeg jpg\n"
    "application/pdf pdf\napplication/zip zip\naudio/mpeg mp3\nvideo/mp4 mp4\nmessage/rfc822 eml\n";

// N separators give N + 1 parts, so even an empty input has one (empty) part. "a", the 10-byte
// separator and "b" are cut at 1 and resumed at 11, which gives "a" and "b". The newline that ends
// one separator is used up and cannot also begin the next.
Parts::Parts(const uint8_t* data, size_t size) {
    std::string all(reinterpret_cast<const char*>(data), size);
    const size_t sep = std::strlen(kPartSeparator);
    size_t start = 0;
    for (;;) {
        size_t at = all.find(kPartSeparator, start);
        if (at == std::string::npos) break;
        parts_.push_back(all.substr(start, at - start));
        start = at + sep;
    }
    parts_.push_back(all.substr(start));
}

std::optional<std::string> Parts::get(size_t i) const {
    if (i >= parts_.size()) return std::nullopt;
    return parts_[i];
}

std::optional<std::string> Parts::file(size_t i) const {
    // Only a part that equals the marker as a whole counts as absent; get() and get_or() hand the
    // marker back as ordinary text.
    if (i >= parts_.size() || parts_[i] == kAbsent) return std::nullopt;
    return parts_[i];
}

std::string Parts::get_or(size_t i, const std::string& fallback) const {
    return i < parts_.size() ? parts_[i] : fallback;
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::string line;
    auto add = [&] {
        // Without a NUL, find gives npos and substr keeps the whole line.
        std::string word = line.substr(0, line.find('\0'));
        if (!word.empty()) words.push_back(word);
        line.clear();
    };
    for (char c : text) {
        if (c == '\n' || c == '\r')
            add();
        else
            line += c;
    }
    // The last line may lack a line end. The empty word this adds otherwise, like the one between
    // CR and LF, is dropped by `add`.
    add();
    return words;
}

std::vector<std::string> setting_words(const std::vector<std::string>& words, std::initializer_list<const char*> keys) {
    std::vector<std::string> found;
    for (const std::string& w : words) {
        // The first '=' ends the key, so a value may hold further ones.
        size_t eq = w.find('=');
        if (eq == std::string::npos) continue;
        std::string key = w.substr(0, eq);
        for (const char* k : keys)
            if (brantok::same_ignoring_case(key.c_str(), k)) {
                found.push_back(w);
                // One match is enough; going on could add the same word twice if `keys` named a
                // key twice.
                break;
            }
    }
    return found;
}

// ---- the sandbox ----

namespace {

std::string sandbox_base;
std::string media_types_file;  // beside the sandbox, written with it

// Runs through atexit, where an exception would end in terminate, hence the error code. An abort
// skips atexit handlers, so the sandbox of a failed check stays on disk.
void remove_sandbox_base() {
    std::error_code ec;
    if (!sandbox_base.empty()) fs::remove_all(sandbox_base, ec);
}

// A memory file system when there is one: every run syncs what it wrote,
// and a sync of a disk for each of thousands of runs a second would slow
// the fuzzer and every other user of the disk.
std::string choose_base() {
    if (const char* env = std::getenv("BRANTOK_FUZZ_TMP")) return env;
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return fs::temp_directory_path().string();
}

}  // namespace

namespace {

// Empty until the first fresh_sandbox(), afterwards the same path with its trailing '/', to which
// relative names are appended directly.
std::string box;
// What the sandbox holds, as its last snapshot saw it; only while nothing
// was written into it since.
Tree seen;
// Cleared by write_file and make_dir whatever path they are given. What the program itself writes
// does not pass through them, so it takes a snapshot of the box after a run to bring `seen` up to
// date.
bool seen_valid = false;

}  // namespace

const std::string& fresh_sandbox() {
    if (box.empty()) {
        std::string templ = choose_base() + "/brantok-fuzz-XXXXXX";
        // mkdtemp replaces the X's in place, so it needs a writable copy that ends in a NUL.
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) {
            std::perror("brantok fuzz: mkdtemp");
            std::abort();
        }
        sandbox_base = buf.data();
        std::atexit(remove_sandbox_base);
        box = sandbox_base + "/box/";
        // Lies beside box/, not in it, so that emptying the sandbox keeps it and no snapshot of
        // the box shows it.
        write_file(sandbox_base + "/mime.types", kMediaTypes);
        media_types_file = sandbox_base + "/mime.types";
    }
    new_input();
    std::error_code ec;
    fs::remove_all(box, ec);
    fs::create_directory(box);
    seen.clear();
    // Has to follow the write_file call above, which clears the flag.
    seen_valid = true;
    return box;
}

namespace {

// Makes the sandbox, which holds `seen`, hold `want`: what is not wanted
// is removed (the entries below a directory before it), what differs is
// written. False when a removal fails.
bool change_sandbox(const Tree& want) {
    // A directory's name sorts before the names below it ("cc" before "cc/x"), so walking
    // backwards empties a directory before rmdir reaches it.
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
        auto w = want.find(it->first);
        bool dir = it->second == "<dir>";
        // An entry of the same kind stays, even with other bytes, since the second loop overwrites
        // it. A file that is to become a directory, or the reverse, must go first.
        if (w != want.end() && (w->second == "<dir>") == dir) continue;
        std::string path = box + it->first;
        // On a failure the sandbox is left half changed; the caller then rebuilds it from nothing.
        if ((dir ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0) return false;
    }
    for (const auto& [path, bytes] : want) {
        auto s = seen.find(path);
        if (s != seen.end() && s->second == bytes) continue;
        if (bytes == "<dir>")
            make_dir(box + path);
        else
            write_file(box + path, bytes);
    }
    return true;
}

}  // namespace

const std::string& sandbox_holding(const Tree& want) {
    // The order of the tests matters: change_sandbox may only run when `seen` is known to match
    // the disk.
    if (box.empty() || !seen_valid || !change_sandbox(want)) {
        fresh_sandbox();
        write_tree(box, want);
    }
    // Needed for the path that changes the sandbox in place, which does not go through
    // fresh_sandbox().
    new_input();
    seen = want;
    // Set only now, because the writes above cleared it. `want` thereby serves as the snapshot
    // without the disk being read again.
    seen_valid = true;
    // BRANTOK_FUZZ_VERIFY_RESET: each reset is checked against a snapshot
    static const bool verify = std::getenv("BRANTOK_FUZZ_VERIFY_RESET") != nullptr;
    if (verify) require(snapshot(box) == want, "sandbox-reset", "the sandbox does not hold the store it was reset to");
    return box;
}

// Creates or replaces one file, whose directory must already exist. Any failure aborts, since a
// run on a partly written input would make the later checks meaningless.
void write_file(const std::string& path, const std::string& bytes) {
    seen_valid = false;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    size_t done = 0;
    // write may take fewer bytes than asked, so the rest is offered again. Empty `bytes` skip the
    // loop and leave an empty file.
    while (fd >= 0 && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // close can report an error that write did not, so its result counts too.
    if (fd < 0 || done < bytes.size() || ::close(fd) != 0) {
        std::fprintf(stderr, "brantok fuzz: cannot write %s\n", path.c_str());
        std::abort();
    }
}

std::optional<std::string> read_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char block[16384];
    ssize_t n;
    while ((n = ::read(fd, block, sizeof block)) > 0) bytes.append(block, static_cast<size_t>(n));
    ::close(fd);
    // A read error gives nothing rather than the bytes read so far; an empty file gives an empty
    // string.
    if (n < 0) return std::nullopt;
    return bytes;
}

void make_dir(const std::string& path) {
    seen_valid = false;
    fs::create_directories(path);
}

Tree snapshot(const std::string& dir) {
    Tree t;
    std::string base = fs::path(dir).string();
    // The length of `base` is what gets cut off each path, so it must include the slash: below
    // "/t/box/", "/t/box/cc/a" becomes "cc/a".
    if (base.empty() || base.back() != '/') base += '/';
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // the entries' paths begin with `dir` as it was given
        std::string rel = it->path().string().substr(base.size());
        // The link itself is looked at, not its target, so a symbolic link is recorded as
        // "<other>".
        fs::file_status st = it->symlink_status();
        if (fs::is_regular_file(st))
            t[rel] = read_file(it->path().string()).value_or("<unreadable>");
        else if (fs::is_directory(st))
            t[rel] = "<dir>";
        else
            t[rel] = "<other>";
    }
    // Compared as text: only the very path that fresh_sandbox() returned refreshes `seen`. A walk
    // cut short by an error gives an incomplete tree, which must not steer the next reset.
    if (dir == box) {
        seen = t;
        seen_valid = !ec;
    }
    return t;
}

void write_tree(const std::string& dir, const Tree& tree) {
    // a directory's entry comes before the entries below it
    for (const auto& [path, bytes] : tree) {
        // `dir` is joined without a separator and so must end in '/'.
        if (bytes == "<dir>")
            make_dir(dir + path);
        else
            write_file(dir + path, bytes);
    }
}

// ---- the program in this process ----

namespace {

bool show_output() {
    static const bool show = std::getenv("BRANTOK_FUZZ_SHOW") != nullptr;
    return show;
}

// The program's standard output and error go to memory while it runs (and
// are shown afterwards with BRANTOK_FUZZ_SHOW set): the C streams are
// swapped, not the descriptors, so that a sanitizer report (written to
// descriptor 2) still reaches the terminal.
class Capture {
public:
    // There is no destructor to put the streams back, so finish() must be called, and only once,
    // since it closes the streams and frees their buffers.
    Capture() {
        real_out_ = stdout;
        real_err_ = stderr;
        out_ = ::open_memstream(&out_buf_, &out_len_);
        err_ = ::open_memstream(&err_buf_, &err_len_);
        if (!out_ || !err_) std::abort();
        stdout = out_;
        stderr = err_;
    }
    void finish(Outcome& o) {
        stdout = real_out_;
        stderr = real_err_;
        // Closing flushes the stream and settles the buffer's address and length, so both are read
        // only after it. The buffers then belong to this class to free.
        std::fclose(out_);
        std::fclose(err_);
        o.out.assign(out_buf_, out_len_);
        o.err.assign(err_buf_, err_len_);
        std::free(out_buf_);
        std::free(err_buf_);
        if (show_output()) {
            std::fwrite(o.out.data(), 1, o.out.size(), stdout);
            std::fwrite(o.err.data(), 1, o.err.size(), stderr);
            std::fflush(stdout);
            std::fflush(stderr);
        }
    }

private:
    std::FILE* real_out_ = nullptr;
    std::FILE* real_err_ = nullptr;
    std::FILE* out_ = nullptr;
    std::FILE* err_ = nullptr;
    char* out_buf_ = nullptr;
    char* err_buf_ = nullptr;
    size_t out_len_ = 0;
    size_t err_len_ = 0;
};

// The clock of every run (1997-03-12 09:41:05 UTC) and the seed of its
// random numbers.
constexpr std::time_t kClock = 858159665;
constexpr uint64_t kSeed = 0xF022;

template <class Main>
Outcome run_main(const std::string& cwd, const char* program, const std::vector<std::string>& args, Main main_fn) {
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    // The pointers lead into the strings of `words`, which must not grow or move from here until
    // the run ends.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);

    // The working directory belongs to the process, so it is put back after the run.
    fs::path old = fs::current_path();
    fs::current_path(cwd);
    // every run has an environment of its own: a fixed clock and seed, no
    // fault armed, no System Manager
    brantok::Env env(kClock, kSeed);
    if (!media_types_file.empty()) env.set_media_types_path(media_types_file);
    Outcome o;
    Capture capture;
    try {
        o.status = main_fn(static_cast<int>(words.size()), argv.data(), env);
    } catch (const brantok::FatalExit& e) {
        // The exception stands in for the exit of a real process; its status is recorded and the
        // fuzzer goes on.
        o.status = e.status;
        o.fatal = true;
    }
    capture.finish(o);
    fs::current_path(old);
    return o;
}

}  // namespace

Outcome run_brantok(const std::string& cwd, const std::vector<std::string>& words) {
    brantok::SystemManager none;
    Outcome o = run_main(cwd, "brantok", words,
                         [&none](int argc, char** argv, brantok::Env& env) { return brantok::run(argc, argv, env, none); });
    transcript("brantok", o);
    return o;
}

Outcome run_store_tool(const std::string& cwd, const std::vector<std::string>& words) {
    Outcome o = run_main(cwd, "brantok-store", words,
                         [](int argc, char** argv, brantok::Env& env) { return brantok::store_tool(argc, argv, env); });
    transcript("brantok-store", o);
    return o;
}

// ---- checks ----

namespace {

// Grows with each transcript() until new_input() clears it.
std::string notes;

// Keeps the report readable: of 6010 bytes the first 6000 are shown, then "10 bytes more".
std::string clipped(const std::string& s) {
    const size_t keep = 6000;
    return s.size() <= keep ? s : s.substr(0, keep) + "\n[... " + std::to_string(s.size() - keep) + " bytes more]";
}

// Uses descriptor 2 directly, so it does not depend on where the C stream stderr points.
void write_stderr(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(2, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

void new_input() {
    notes.clear();
}

void transcript(const std::string& label, const Outcome& o) {
    notes += "--- " + label + ": status " + std::to_string(o.status) + (o.fatal ? " (fatal)" : "") + "\n";
    notes += "--- standard output:\n" + clipped(o.out) + "\n";
    notes += "--- standard error:\n" + clipped(o.err) + "\n";
}

// The commas on both sides make only whole names match: a list holding "date" does not pass over
// "date-value". The variable is read once, and a space beside a comma would become part of the
// name.
bool allowed(const char* name) {
    static const std::string allow = [] {
        const char* env = std::getenv("BRANTOK_FUZZ_ALLOW");
        return "," + std::string(env ? env : "") + ",";
    }();
    return allow.find("," + std::string(name) + ",") != std::string::npos;
}

// Returns despite a violated check when the name is allowed, so the code after a call cannot rely
// on `ok`. Callers build `what` even when the check holds, so that expression must be valid either
// way.
void require(bool ok, const char* name, const std::string& what) {
    if (ok || allowed(name)) return;
    write_stderr("\n==== brantok fuzz check [" + std::string(name) + "] failed: " + what + "\n" + notes +
                 "==== (BRANTOK_FUZZ_ALLOW=" + name + " passes over this check)\n");
    std::abort();
}

}  // namespace fuzz
