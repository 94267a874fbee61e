// One directory of the run (ccPath, spooldir), listed once and kept
// current as the program creates, renames and removes files in it, so that
// finding a file without regard to the case of its name costs a hash
// lookup, however many files the directory holds.
//
// Nobody else changes these directories during a run (cc:Mail is closed
// and a second run is kept out), so the listing stays true.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"

namespace brantok {

enum class LockKind { Shared, Exclusive };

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
    // Creates a new, empty file with a unique name (BRxxxxxx.TMP, never in
    // use in any case) and returns its full path; it is tracked as
    // temporary (dos_track_temp).
    std::optional<std::string> create_unique();
    // The same, with the new file left open for reading and writing as `f`.
    std::optional<std::string> create_unique(DosFile& f);
    bool rename(const std::string& from_name, const std::string& to_name);
    // The same, but never over an existing file: false when `to_name` is
    // in use.
    bool rename_new(const std::string& from_name, const std::string& to_name);
    bool remove(const std::string& name);
    // Names of the regular files that match the DOS wildcard `pattern`
    // (see dos_wildmatch), sorted.
    std::vector<std::string> find_files(const std::string& pattern);

    // The name part of a full path inside this directory.
    std::string name_of(const std::string& path) const;

private:
    // A name of the listing, in the order the names came (a removed name
    // stays, no longer live). The listing of a large store is kept small:
    // the names stand one after the other in one text, the entries are 12
    // bytes, the table 4 bytes a slot.
    struct Entry {
        uint32_t name_at = 0;  // in names_
        uint16_t length = 0;
        bool regular = true;
        bool live = true;
        uint32_t hash = 0;  // of the case-folded name
    };
    void load();
    bool open_directory();
    const Entry* find(const std::string& name);
    Entry* find_exact(std::string_view name, uint32_t hash);
    void add(const std::string& name, bool regular);
    void drop(const std::string& name);
    void rebuild(size_t slots);
    std::string_view entry_name(const Entry& e) const;

    std::string prefix_;
    Env& env_;
    bool loaded_ = false;
    unsigned long next_temp_ = 0;  // number of the next temporary name
    int dir_fd_ = -1;              // the directory, open while locked or synced
    std::vector<Entry> entries_;
    std::string names_;
    // open addressing on the case-folded names: 1 + an index into
    // entries_, 0 for an empty slot
    std::vector<uint32_t> table_;
    size_t used_slots_ = 0;  // slots that name an entry, live or not
    size_t live_ = 0;
};

}  // namespace brantok
