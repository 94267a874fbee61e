// One directory of the run (ccPath, spooldir), listed once when a name is
// first looked up, and kept current as the program creates, renames and
// removes files in it, so that finding a file without regard to the case
// of its name costs no system call for a name that is not there, however
// many files the directory holds.
//
// The listing keeps no names: of every entry only a 64-bit hash of its
// name with a to z in upper case, eight bytes a file, grouped by their top
// bits in one pass. It answers "no file of any spelling of that name" for
// certain; where it holds the hash, the file system names the spelling
// (the exact one first, then the others).
//
// Nobody else changes these directories during a run (cc:Mail is closed
// and a second run is kept out), so the listing stays true.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"

namespace brantok {

enum class LockKind { Shared, Exclusive };

// A name of the form of a run's temporary files: BR, six hexadecimal
// digits, .TMP (any letter case).
bool is_temporary_name(const std::string& name);

// An allocator whose elements start out unwritten: a vector sized at once
// to a bound of what it will hold takes memory only for the pages that
// are then written.
template <class T>
struct UnwrittenAllocator {
    using value_type = T;
    UnwrittenAllocator() = default;
    template <class U>
    UnwrittenAllocator(const UnwrittenAllocator<U>&) {}
    T* allocate(size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, size_t n) { std::allocator<T>{}.deallocate(p, n); }
    template <class U>
    void construct(U* p) { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) { ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...); }
    template <class U>
    bool operator==(const UnwrittenAllocator<U>&) const { return true; }
    template <class U>
    bool operator!=(const UnwrittenAllocator<U>&) const { return false; }
};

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

    // The keys of the entries of the directory `path`, sorted, read as a
    // large directory is read for its listing: in `parts` parts at once
    // (1: one pass). With `misplaced` the second part starts past its
    // place, as on a file system where the parts do not join. `joined`
    // tells whether the parts were used (else the one pass was), `filled`
    // how many parts held entries.
    struct Listing {
        std::vector<uint64_t> keys;
        bool joined = false;
        unsigned filled = 0;
    };
    static Listing read_listing(const std::string& path, unsigned parts, bool misplaced);

    // The keys of the listing: as many as the directory holds entries, the
    // vector sized to a bound at first (see UnwrittenAllocator).
    using Keys = std::vector<uint64_t, UnwrittenAllocator<uint64_t>>;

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
    void add(const std::string& name);
    void drop(const std::string& name);
    void grow_added();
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
    // the listing: keys grouped by their top `bucket_bits_` bits, the
    // group of b at [bucket_start_[b], bucket_start_[b + 1])
    Keys listed_;
    std::vector<uint32_t> bucket_start_;
    unsigned bucket_bits_ = 0;
    // the names the run added, but for numbered ones: open addressing, 0
    // for an empty slot, a key without bit 0 for a removed one
    std::vector<uint64_t> added_;
    size_t added_used_ = 0;  // slots that are not empty
    std::vector<std::pair<uint64_t, uint64_t>> numbered_;
    // spellings found on the file system for names spelled otherwise,
    // by the name asked for; emptied when a name goes
    std::vector<std::pair<std::string, std::string>> spellings_;
};

// The number of a file named "NNNNNNNN.<extension>" (eight hex digits, a
// dot, three characters), or nothing for any other name.
std::optional<uint32_t> numbered_file(const std::string& name);

}  // namespace brantok
