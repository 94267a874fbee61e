// The fuzz harness: a sandbox directory per input, the input split into
// the files it stands for, and the program run inside this process.
//
// The program keeps no state between runs: each run gets an Env of its own
// (a fixed clock and seed, no fault armed) and no System Manager, in
// run_brantok and run_store_tool of harness.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fuzz {

// ---- one input, several files ----

// The parts of an input are separated by this line. A part that is
// missing (fewer separators) stands for a file that does not exist; an
// empty part for an empty file.
extern const char kPartSeparator[];
extern const char kAbsent[];

class Parts {
public:
    Parts(const uint8_t* data, size_t size);
    // part `i`, or nothing when the input has fewer parts
    std::optional<std::string> get(size_t i) const;
    // part `i`, or `fallback` when missing
    std::string get_or(size_t i, const std::string& fallback) const;
    // part `i` as the bytes of a file: nothing when the part is missing
    // or is exactly kAbsent (a file that does not exist, while later
    // parts do)
    std::optional<std::string> file(size_t i) const;
    size_t count() const { return parts_.size(); }

private:
    std::vector<std::string> parts_;
};

// Command-line words, one a line of `text` (LF, CR LF or CR end a line),
// each cut at its first NUL as the program's argv would carry it; empty
// words are dropped.
std::vector<std::string> words_of(const std::string& text);
// The key=value words among `words` whose key is one of `keys` (in any
// case).
std::vector<std::string> setting_words(const std::vector<std::string>& words, std::initializer_list<const char*> keys);

// The table of media types of every run (the host's /etc/mime.types is
// not read), so that a finding replays the same on every host.
extern const char kMediaTypes[];

// ---- the sandbox ----

// What a directory tree holds: path relative to the tree -> the bytes of
// a regular file, or "<dir>" / "<other>" for anything else.
using Tree = std::map<std::string, std::string>;

// A fresh, empty directory for this input: the same path every time
// (under BRANTOK_FUZZ_TMP, else /dev/shm, else the temporary directory),
// emptied first. Returned with a trailing '/'. Begins a new input: the
// notes of the previous one are forgotten.
const std::string& fresh_sandbox();
// The sandbox made to hold the files and directories of `store` (a tree
// of known files, as write_tree takes it), and nothing else. Begins a new
// input as fresh_sandbox does. When nothing was written into the sandbox
// since its last snapshot, only what differs from that snapshot is
// removed or written.
const std::string& sandbox_holding(const Tree& store);

void write_file(const std::string& path, const std::string& bytes);
std::optional<std::string> read_file(const std::string& path);
void make_dir(const std::string& path);

Tree snapshot(const std::string& dir);
// Writes the files and makes the directories of `tree` below `dir`; a
// snapshot of an empty `dir` then gives `tree`.
void write_tree(const std::string& dir, const Tree& tree);

// ---- the program in this process ----

struct Outcome {
    int status = -1;
    bool fatal = false;  // ended through fatal()
    std::string out;     // what the program wrote to standard output
    std::string err;     // and to standard error
};

// The brantok command line `words` (without the program name), run in
// directory `cwd` as a fresh process would run it.
Outcome run_brantok(const std::string& cwd, const std::vector<std::string>& words);
// The same for brantok-store.
Outcome run_store_tool(const std::string& cwd, const std::vector<std::string>& words);

// ---- checks ----

// A violated check: the reason and what the program wrote during this
// input go to the real standard error, then the process aborts (the
// fuzzer keeps the input as a crash). `name` lets a known, reported fault
// be passed over while fuzzing: BRANTOK_FUZZ_ALLOW=name,name...
void require(bool ok, const char* name, const std::string& what);
bool allowed(const char* name);

// Notes what the program wrote, for the report of a violated check.
void transcript(const std::string& label, const Outcome& o);
// Forgets the notes of the previous input.
void new_input();

}  // namespace fuzz
