#include "dos/directory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include "util/text.h"

namespace brantok {

namespace {

// FNV-1a of the name with a to z in upper case.
uint32_t folded_hash(std::string_view name) {
    uint32_t h = 2166136261u;
    for (char c : name) {
        h ^= static_cast<unsigned char>(upcase(c));
        h *= 16777619u;
    }
    return h;
}

bool same_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upcase(a[i]) != upcase(b[i])) return false;
    return true;
}

}  // namespace

Directory::Directory(std::string prefix, Env& env) : prefix_(std::move(prefix)), env_(env) {}

Directory::~Directory() {
    if (dir_fd_ >= 0) ::close(dir_fd_);
}

bool Directory::open_directory() {
    if (dir_fd_ >= 0) return true;
    dir_fd_ = ::open(prefix_.empty() ? "." : prefix_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return dir_fd_ >= 0;
}

Directory::LockResult Directory::lock(LockKind kind, long wait_ms) {
    if (!open_directory()) return LockResult::NoDirectory;
    int how = (kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    constexpr long kPollMs = 20;
    for (long waited = 0;; waited += kPollMs) {
        if (::flock(dir_fd_, how) == 0) return LockResult::Held;
        if (errno != EWOULDBLOCK && errno != EINTR) return LockResult::Busy;
        if (waited >= wait_ms) return LockResult::Busy;
        ::usleep(kPollMs * 1000);
    }
}

bool Directory::sync() {
    if (env_.faults().fails(DosOp::Sync)) return false;
    if (!open_directory()) return false;
#ifdef __linux__
    // one pass over the file system: every file the job wrote, in one call
    if (::syncfs(dir_fd_) != 0) return false;
#else
    ::sync();
#endif
    return ::fsync(dir_fd_) == 0;
}

bool Directory::sync_entries() {
    if (env_.faults().fails(DosOp::Sync)) return false;
    if (!open_directory()) return false;
    return ::fsync(dir_fd_) == 0;
}

void Directory::load() {
    if (loaded_) return;
    loaded_ = true;
    // readdir with the type each entry carries: a directory of 100,000
    // files is listed in one pass, without a stat or an allocation each
    DIR* d = ::opendir(prefix_.empty() ? "." : prefix_.c_str());
    if (!d) return;
    int fd = ::dirfd(d);
    while (const struct dirent* de = ::readdir(d)) {
        const char* n = de->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        bool regular = de->d_type == DT_REG;
        if (de->d_type == DT_UNKNOWN || de->d_type == DT_LNK) {
            struct stat st;
            regular = ::fstatat(fd, n, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        add(n, regular);
    }
    ::closedir(d);
}

std::string_view Directory::entry_name(const Entry& e) const {
    return std::string_view(names_).substr(e.name_at, e.length);
}

Directory::Entry* Directory::find_exact(std::string_view name, uint32_t hash) {
    if (table_.empty()) return nullptr;
    size_t mask = table_.size() - 1;
    for (size_t i = hash & mask; table_[i] != 0; i = (i + 1) & mask) {
        Entry& e = entries_[table_[i] - 1];
        if (e.live && e.hash == hash && entry_name(e) == name) return &e;
    }
    return nullptr;
}

// A table of `slots` (a power of two) over the live entries, which keep
// their order; once a quarter of the entries are removed ones, they and
// their names go.
void Directory::rebuild(size_t slots) {
    if ((entries_.size() - live_) * 4 > entries_.size()) {
        std::vector<Entry> kept;
        kept.reserve(live_);
        std::string names;
        for (const Entry& e : entries_) {
            if (!e.live) continue;
            Entry k = e;
            k.name_at = static_cast<uint32_t>(names.size());
            names.append(entry_name(e));
            kept.push_back(k);
        }
        entries_.swap(kept);
        names_.swap(names);
    }
    table_.clear();
    table_.shrink_to_fit();
    table_.assign(slots, 0);
    size_t mask = slots - 1;
    for (size_t n = 0; n < entries_.size(); ++n) {
        if (!entries_[n].live) continue;
        size_t i = entries_[n].hash & mask;
        while (table_[i] != 0) i = (i + 1) & mask;
        table_[i] = static_cast<uint32_t>(n + 1);
    }
    used_slots_ = live_;
}

void Directory::add(const std::string& name, bool regular) {
    uint32_t hash = folded_hash(name);
    if (Entry* e = find_exact(name, hash)) {
        e->regular = regular;
        return;
    }
    // at most three quarters of the slots in use
    if ((used_slots_ + 1) * 4 > table_.size() * 3) {
        size_t slots = 16;
        while (slots * 3 < (live_ + 1) * 2 * 4) slots *= 2;  // room to grow
        rebuild(slots);
    }
    Entry e;
    e.name_at = static_cast<uint32_t>(names_.size());
    e.length = static_cast<uint16_t>(name.size());
    e.regular = regular;
    e.hash = hash;
    names_ += name;
    entries_.push_back(e);
    size_t mask = table_.size() - 1;
    size_t i = hash & mask;
    while (table_[i] != 0) i = (i + 1) & mask;
    table_[i] = static_cast<uint32_t>(entries_.size());
    ++used_slots_;
    ++live_;
}

void Directory::drop(const std::string& name) {
    if (Entry* e = find_exact(name, folded_hash(name))) {
        e->live = false;
        --live_;
    }
}

// The entry of exactly that name, else the first one added whose name
// equals it without regard to case.
const Directory::Entry* Directory::find(const std::string& name) {
    load();
    if (table_.empty()) return nullptr;
    uint32_t hash = folded_hash(name);
    size_t mask = table_.size() - 1;
    const Entry* first = nullptr;
    for (size_t i = hash & mask; table_[i] != 0; i = (i + 1) & mask) {
        const Entry& e = entries_[table_[i] - 1];
        if (!e.live || e.hash != hash) continue;
        std::string_view n = entry_name(e);
        if (n == name) return &e;
        if (same_folded(n, name) && (!first || &e < first)) first = &e;
    }
    return first;
}

std::string Directory::name_of(const std::string& path) const {
    if (path.compare(0, prefix_.size(), prefix_) == 0) return path.substr(prefix_.size());
    return path;
}

std::string Directory::path_of(const std::string& name) {
    const Entry* e = find(name);
    return e ? prefix_ + std::string(entry_name(*e)) : prefix_ + name;
}

bool Directory::exists(const std::string& name) {
    return find(name) != nullptr;
}

bool Directory::is_regular_file(const std::string& name) {
    const Entry* e = find(name);
    return e && e->regular;
}

bool Directory::open(DosFile& f, const std::string& name, OpenMode mode) {
    std::string path = path_of(name);
    if (!f.open_exact(path, mode, env_)) return false;
    if (mode == OpenMode::CreateBinary || mode == OpenMode::CreateNew || mode == OpenMode::CreatePrivate)
        add(name_of(path), true);
    return true;
}

std::optional<std::string> Directory::create_unique() {
    DosFile f;
    std::optional<std::string> path = create_unique(f);
    if (!path) return std::nullopt;
    if (!f.close()) {
        remove(name_of(*path));
        dos_untrack_temp(*path);
        return std::nullopt;
    }
    return path;
}

std::optional<std::string> Directory::create_unique(DosFile& f) {
    static_assert(sizeof(unsigned long) >= 4, "24-bit name counter");
    if (next_temp_ == 0) next_temp_ = (static_cast<unsigned long>(::getpid()) * 7919UL) & 0xFFFFFFUL;
    for (int tries = 0; tries < 1000; ++tries) {
        char name[16];
        std::snprintf(name, sizeof name, "BR%6.6lX.TMP", next_temp_ & 0xFFFFFFUL);
        next_temp_ = (next_temp_ + 1) & 0xFFFFFFUL;
        if (exists(name)) continue;  // also a twin in another case
        if (!open(f, name, OpenMode::CreateNew)) {
            if (f.open_error() == EEXIST) continue;
            return std::nullopt;
        }
        dos_track_temp(f.path());
        return f.path();
    }
    return std::nullopt;
}

bool Directory::rename(const std::string& from_name, const std::string& to_name) {
    const Entry* from = find(from_name);
    bool regular = from ? from->regular : true;
    std::string from_path = path_of(from_name);
    std::string to_path = path_of(to_name);
    if (!dos_rename_exact(from_path, to_path, env_)) return false;
    drop(name_of(from_path));
    add(name_of(to_path), regular);
    return true;
}

bool Directory::rename_new(const std::string& from_name, const std::string& to_name) {
    if (exists(to_name)) return false;
    const Entry* from = find(from_name);
    bool regular = from ? from->regular : true;
    std::string from_path = path_of(from_name);
    std::string to_path = prefix_ + to_name;
    if (!dos_rename_new(from_path, to_path, env_)) return false;
    drop(name_of(from_path));
    add(to_name, regular);
    return true;
}

bool Directory::remove(const std::string& name) {
    std::string path = path_of(name);
    if (std::remove(path.c_str()) != 0) return false;
    drop(name_of(path));
    return true;
}

std::vector<std::string> Directory::find_files(const std::string& pattern) {
    load();
    std::vector<std::string> found;
    for (const Entry& e : entries_) {
        if (!e.live || !e.regular) continue;
        std::string name(entry_name(e));
        if (dos_wildmatch(pattern, name)) found.push_back(std::move(name));
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace brantok
