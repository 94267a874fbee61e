// The DOS file services the program is written against, on a POSIX host.
//
// Nothing else in the program calls the C library's file functions: every
// open, read, write, seek, rename, remove and directory search goes through
// here. That gives three things the palmtop had and a Linux host lacks:
//  - file names that match without regard to case (INBOX.CCM is inbox.ccm);
//  - DOS text-mode reading (CR LF becomes LF, Ctrl-Z ends the file);
//  - DOS wildcard directory search;
// and one thing for tests: the fault policy of the Env a file is opened
// with can make the Nth open, write, seek, rename, close, sync or binary
// read fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/env.h"
#include "dos/write_behind.h"

namespace brantok {

enum class OpenMode {
    ReadBinary,    // existing file, read only
    UpdateBinary,  // existing file, read and write, not truncated
    CreateBinary,  // created or emptied, read and write
    // an existing regular file, read only, DOS text conventions on read;
    // anything else does not open, as for ReadRegular
    ReadText,
    CreateNew,     // a new file, read and write; fails when the name is in use
    // an existing regular file, read only; anything else (a device, a FIFO,
    // a directory) does not open, and the open never waits for a writer
    ReadRegular,
    // the same for reading and writing, not truncated
    UpdateRegular,
    // a new file that only its owner may read or write (mode 0600), read
    // and write; fails when the name is in use, also by a symbolic link
    CreatePrivate,
};

// A name is found without regard to case by one rule, wherever it is looked
// up: the entry of exactly that spelling when there is one, else of the
// entries whose names equal it without regard to case the first in byte
// order (INBOX.CCM before Inbox.ccm before inbox.ccm), so that every
// reader of a name finds the same file of a pair of twins.
//
// The entry of the directory `dir` (an open directory) that `name` names
// by that rule; nothing when there is none.
std::optional<std::string> dos_entry_named(int dir, const std::string& name);
// The same among the entries other than `name` itself.
std::optional<std::string> dos_other_spelling(int dir, const std::string& name);
// The path under which a file named `path` is found by that rule (only the
// last component is matched without regard to case), else `path`
// unchanged (so a new file gets the spelling asked for).
std::string dos_findname(const std::string& path);

// One open file. Closing is explicit and checked; the destructor closes
// without checking (for paths that are ending anyway).
class DosFile {
public:
    DosFile() = default;
    ~DosFile();
    DosFile(DosFile&& other) noexcept;
    DosFile& operator=(DosFile&& other) noexcept;
    DosFile(const DosFile&) = delete;
    DosFile& operator=(const DosFile&) = delete;

    // false when the file cannot be opened (or the fault policy of `env`
    // fails the open); the name is found as dos_findname finds it. The
    // file's operations keep to the policy of `env`, which must outlive
    // the open file.
    bool open(const std::string& path, OpenMode mode, Env& env);
    // The same for a path that is already spelled as it exists (or is to
    // be created).
    bool open_exact(const std::string& path, OpenMode mode, Env& env);
    // Opens for reading the regular file that the path `components` names
    // below the directory `root` ("" for the current directory), as a FAT
    // drive finds it: each component without regard to case, its exact
    // spelling first. false, and nothing opened, when a component is
    // missing, empty, "." or "..", holds a '/' or a 0x00, when one of them
    // is a symbolic link (nothing below `root` leads out of it), or when
    // the last one is no regular file. path() is then the path as found.
    bool open_below(const std::string& root, const std::vector<std::string>& components, Env& env);
    // errno of the last open that failed (EIO for an injected fault)
    int open_error() const { return open_error_; }
    bool is_open() const { return fp_ != nullptr || behind_ != nullptr; }
    // the path as it was actually opened (after case matching)
    const std::string& path() const { return path_; }

    // binary reads: the number of bytes read, short only at the end or on
    // an error (a read that the fault policy fails reads nothing)
    size_t read(void* buf, size_t n);
    // true when all n bytes were read
    bool read_exact(void* buf, size_t n);

    // false when the bytes did not all reach the file (or the fault
    // policy fails the write); a failed write is never reported as success
    bool write(const void* buf, size_t n);
    bool write(const std::string& s) { return write(s.data(), s.size()); }

    // Writes at `offset` from the start, leaving the file position alone
    // (for small files kept open and written in place).
    bool write_at(long offset, const void* buf, size_t n);

    bool seek(long offset);  // from the start
    long tell();
    long size();  // length of the file, -1 when unknown
    // From now on reads end at the length the file has now: a file that
    // grows while it is read, or one that tells a length it does not keep
    // to (/proc/self/pagemap tells 0 and reads without end), yields no
    // more than that. False when the length cannot be told.
    bool cap_reads_at_size();

    // Text-mode reading: one character with CR of CR LF dropped, or EOF.
    // Ctrl-Z bytes end the file where nothing but Ctrl-Z bytes follows
    // them; elsewhere they are dropped.
    int getc_text();
    // fgets on the text-mode stream: at most n - 1 characters, up to and
    // including the first LF; always zero-terminated. Returns false when
    // no character could be read. Each call is one Read of the fault
    // policy.
    bool gets(char* buf, int n);

    // true once a read has failed for another reason than the end of the
    // file (an I/O error); the reads themselves then return as at the end
    bool read_failed() const { return read_error_; }

    // Every write goes straight to the system (for small files that are
    // kept open and written in place).
    void set_unbuffered();

    // From now on the file's writes and its close are done on the thread
    // of `behind` (which must outlive the open file): for a file just
    // created for writing, written on to its end and closed. write() and
    // close() then succeed here; a failure of the system, or one the fault
    // policy gives them (counted here, taken on the thread), shows at
    // behind.wait(). Nothing else may be done with the file.
    void write_behind(WriteBehind& behind);
    // A new file `path` (spelled as it is to be created), created, written
    // and closed on the thread of `behind` as write_behind() has it: it
    // is open here at once, and the create is the thread's (a name in use
    // then, or a failure the fault policy gives the open, is its failure).
    void create_behind(const std::string& path, Env& env, WriteBehind& behind);

    // Cuts the file to `length` bytes (what was written is pushed to the
    // system first).
    bool truncate(long length);
    // Pushes buffered data to the system and to the disk.
    bool flush_and_sync();
    // true when everything written reached the file and it closed cleanly
    bool close();

private:
    bool begin_open(const std::string& path, bool text, Env& env);
    bool open_regular(bool update);
    // the same for `name` in the directory `dir` (AT_FDCWD: the current
    // one); unless `follow`, a symbolic link is not opened
    bool open_regular_at(int dir, const char* name, bool update, bool follow);
    void release();
    bool open_private();
    void give_buffer();
    bool fails(DosOp op) { return faults_ && faults_->fails(op); }

    std::FILE* fp_ = nullptr;
    // the stream's buffer for a file the program creates: one given by the
    // program, so that the C library does not ask the system for the new
    // file's block size
    std::unique_ptr<char[]> buffer_;
    FaultPolicy* faults_ = nullptr;  // of the Env the file was opened with
    WriteBehind* behind_ = nullptr;  // writes and closes the file, when set
    WriteBehind::File* behind_file_ = nullptr;  // the file there
    std::string path_;
    bool text_ = false;
    bool text_eof_ = false;
    bool read_error_ = false;
    long read_cap_ = -1;  // reads end at this offset; -1: at the file's end
    int open_error_ = 0;
};

// A rename of paths spelled as they exist (a Rename of the fault policy).
bool dos_rename_exact(const std::string& from, const std::string& to, Env& env);
// A rename that never replaces a file: false when `to` exists.
bool dos_rename_new(const std::string& from, const std::string& to, Env& env);
bool dos_exists(const std::string& path);
// `path` names something that is there and is no regular file (a FIFO, a
// device, a directory, or a link to one); nothing is opened.
bool dos_is_no_regular_file(const std::string& path);
// The directory prefixes `a` and `b` ("" for the current directory) name
// one and the same existing directory, however they are spelled ("cc/",
// "./cc/", "cc//", a link to it).
bool dos_same_directory(const std::string& a, const std::string& b);
// Why the directory prefix `prefix` ("" for the current directory) names
// no directory whose entries can be listed and whose files can be reached
// (ENOENT, ENOTDIR, EACCES, ...), or 0 when it does.
int dos_directory_error(const std::string& prefix);
// Makes the directory `path`; true also when it is a directory already.
// Unless `link_allowed`, false for a symbolic link, even to a directory
// (what is written there would land wherever the link points).
bool dos_make_directory(const std::string& path, bool link_allowed);

// A file name matches a DOS wildcard pattern: case is ignored, name and
// extension (split at the first dot) are matched apart, "?" matches any one
// character or, at the end of its part, none, "*" matches the rest of its
// part.
bool dos_wildmatch(const std::string& pattern, const std::string& name);

// Temporary files of the run: a file tracked here is removed by
// dos_remove_temps (the fatal path calls it) unless it is untracked first.
void dos_track_temp(const std::string& path);
void dos_untrack_temp(const std::string& path);
void dos_remove_temps();

// At a program's start: a write beyond the file-size limit (RLIMIT_FSIZE)
// fails with EFBIG, reported as the write error it is, where the signal
// SIGXFSZ would end the process without a word.
void dos_ignore_file_size_signal();

}  // namespace brantok
