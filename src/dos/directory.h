// One directory of the run (ccPath, spooldir), listed once when a name is
// first looked up, and kept current as the program creates, renames and
// removes files in it, so that finding a file without regard to the case
// of its name costs no system call for a name that is not there, however
// many files the directory holds.
//
// The listing keeps no names: of every entry only a 64-bit hash of its
// name with a to z in upper case, eight bytes a file, sorted. It answers
// "no file of any spelling of that name" for certain; where it holds the
// hash, the file system names the spelling by the rule of dos_entry_named
// (the exact one first, then the others in byte order).
//
// Nobody else changes these directories during a run (cc:Mail is closed
// and a second run is kept out by the lock, which a run takes before the
// listing), so the listing stays true. (A look on the disk for other
// spellings before each create, against programs heedless of the lock,
// made an import of small messages a fifth slower.)
//
// On a FAT file system (a palmtop's card, in a card reader or through
// mtools) a new file gets the spelling DOS gives it, the 8.3 name in upper
// case: a name in lower or mixed case would get a long-name entry beside
// its short one, which DOS does not know of and leaves orphaned when
// cc:Mail deletes the file. Elsewhere a new file is spelled as asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dos/dos.h"

namespace brantok {

enum class LockKind { Shared, Exclusive };

// A name of the form of a run's temporary files: BR, six hexadecimal
// digits, .TMP (any letter case).
bool is_temporary_name(const std::string& name);

class Directory {
public:
    // `prefix` is the directory with its trailing separator ("" for the
    // current directory). The files opened in it, its renames and syncs
    // keep to the fault policy of `env`, which must outlive the object.
    Directory(std::string prefix, Env& env);
    ~Directory();
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    // Takes an advisory lock on the directory, held until the object goes
    // (a run that ends in any way lets it go with the process). Waits up to
    // `wait_ms` for another holder to let go.
    enum class LockResult { Held, Busy, NoDirectory };
    LockResult lock(LockKind kind, long wait_ms);
    // Puts everything written to the directory's file system, and the
    // directory itself, on the disk. False when that fails.
    bool sync();
    // Puts the directory's own entries on the disk (the names created,
    // renamed or removed in it), and nothing else: an fsync of the
    // directory alone. False when that fails.
    bool sync_entries();

    const std::string& prefix() const { return prefix_; }
    Env& env() const { return env_; }
    // The directory lies on a FAT file system (asked of the system once).
    bool on_fat();

    // The full path under which `name` is found: the exact spelling when
    // it exists, else an entry whose name equals it without regard to
    // case, else prefix + name (so a new file gets the spelling asked for).
    std::string path_of(const std::string& name);
    // An entry of that name (file or directory) exists, in any case.
    bool exists(const std::string& name);
    bool is_regular_file(const std::string& name);

    // Opens the file `name` as path_of finds it; a created file becomes an
    // entry.
    bool open(DosFile& f, const std::string& name, OpenMode mode);
    // The new file `name` (no file of any spelling of it is there) as `f`,
    // created on the thread of `behind` (DosFile::create_behind); it is an
    // entry from now on. false when a file of that name is there.
    bool create_behind(DosFile& f, const std::string& name, WriteBehind& behind);
    // Creates a new, empty file with a unique name (BRxxxxxx.TMP, never in
    // use in any case) and returns its full path; it is tracked as
    // temporary (dos_track_temp).
    std::optional<std::string> create_unique();
    // Removes the temporary files (BRxxxxxx.TMP, regular files only) that a
    // run killed before it could tidy up left here; for a run that holds
    // the directory's lock, so that none of them is in use. Returns how
    // many were removed.
    int remove_stale_temporaries();
    // The same, with the new file left open for reading and writing as `f`.
    std::optional<std::string> create_unique(DosFile& f);
    bool rename(const std::string& from_name, const std::string& to_name);
    // The same, but never over an existing file: false when `to_name` is
    // in use.
    bool rename_new(const std::string& from_name, const std::string& to_name);
    bool remove(const std::string& name);
    // Names of the regular files that match the DOS wildcard `pattern`
    // (see dos_wildmatch), sorted, as the directory holds them now (it is
    // read again for this).
    std::vector<std::string> find_files(const std::string& pattern);

    // The name part of a full path inside this directory.
    std::string name_of(const std::string& path) const;

private:
    // An entry: the hash of its case-folded name with bit 1 set (so that
    // it is never 0) and bit 0 set while the file is there.
    static uint64_t key_of(std::string_view name);
    void load();
    bool open_directory();
    // live entries of that name's key
    size_t matches(const std::string& name) const;
    // The spelling under which `name` exists: the exact one when it
    // exists, else another one of the directory's; nothing when none.
    std::optional<std::string> spelling_of(const std::string& name);
    std::optional<std::string> search_spelling(const std::string& name);
    bool exists_exactly(const std::string& name) const;
    // The spelling of a new file `name`: as DOS writes it on FAT, else as
    // asked.
    std::string new_spelling(const std::string& name);
    void add(const std::string& name);
    void drop(const std::string& name);
    // the run's numbered files (see numbered_key) as ranges [first, end)
    // of their key; a run numbers its files one after the other
    bool in_numbered(uint64_t n) const;
    void add_numbered(uint64_t n);
    void drop_numbered(uint64_t n);

    std::string prefix_;
    Env& env_;
    bool loaded_ = false;
    unsigned long next_temp_ = 0;  // number of the next temporary name
    int dir_fd_ = -1;              // the directory, open while locked or synced
    std::optional<bool> fat_;      // on_fat(), once asked
    // the listing's keys, sorted (a removed entry's without bit 0)
    std::vector<uint64_t> listed_;
    // the keys of the names the run added, but for numbered ones
    std::unordered_multiset<uint64_t> added_;
    std::vector<std::pair<uint64_t, uint64_t>> numbered_;
    // spellings found on the file system for names spelled otherwise,
    // by the name asked for; emptied when a name goes
    std::vector<std::pair<std::string, std::string>> spellings_;
};

// A name as DOS writes it: a name of the 8.3 form (one to eight characters,
// optionally a dot and one to three more, each a letter, a digit or one of
// !#$%&'()-@^_`{}~) in upper case; any other name as it is.
std::string dos_spelling(const std::string& name);

// The number of a file named "NNNNNNNN.<extension>" (eight hex digits, a
// dot, three characters), or nothing for any other name.
std::optional<uint32_t> numbered_file(const std::string& name);

}  // namespace brantok
