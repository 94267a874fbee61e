#include "dos/directory.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include "util/text.h"

namespace brantok {

namespace {

// FNV-1a, 64 bits, of the name with a to z in upper case.
uint64_t folded_hash(std::string_view name) {
    uint64_t h = 14695981039346656037ull;
    for (char c : name) {
        h ^= static_cast<unsigned char>(upcase(c));
        h *= 1099511628211ull;
    }
    return h;
}

constexpr uint64_t kLive = 1;

bool is_dot_entry(const char* n) {
    return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

// An entry's key: the hash of its case-folded name with bit 1 set.
uint64_t entry_key(std::string_view name) {
    return (folded_hash(name) & ~uint64_t{3}) | 2;
}

// A bound of the entries a directory holds: its size in bytes is more than
// its entry count times eight.
size_t entry_bound(off_t dir_size) {
    return std::min<size_t>(static_cast<size_t>(dir_size) / 8, size_t{1} << 24);
}

// One pass of readdir, a key appended for each entry.
void read_keys(const char* path, std::vector<uint64_t>& keys) {
    keys.clear();
    DIR* d = ::opendir(path);
    if (!d) return;
    struct stat st;
    // pages reserved but never touched take no memory
    if (::fstat(::dirfd(d), &st) == 0 && st.st_size > 0) keys.reserve(entry_bound(st.st_size));
    while (const struct dirent* de = ::readdir(d)) {
        if (is_dot_entry(de->d_name)) continue;
        keys.push_back(entry_key(de->d_name) | kLive);
    }
    ::closedir(d);
}

// The letters of a name whose case a spelling may change.
size_t letters_in(const std::string& name) {
    size_t n = 0;
    for (char c : name)
        if (upcase(c) != c || (c >= 'A' && c <= 'Z')) ++n;
    return n;
}

// A name of the files a store numbers, eight hex digits, a dot and MSG or
// ATT in any case, as a number of 35 bits (the extension above the 32 of
// the digits); nothing for any other name.
std::optional<uint64_t> numbered_key(const std::string& name) {
    std::optional<uint32_t> number = numbered_file(name);
    if (!number) return std::nullopt;
    uint64_t v = *number;
    std::string ext{upcase(name[9]), upcase(name[10]), upcase(name[11])};
    if (ext == "MSG") return v;
    if (ext == "ATT") return v | (uint64_t{1} << 32);
    return std::nullopt;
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

bool Directory::on_fat() {
    if (!fat_) {
        fat_ = false;
#ifdef __linux__
        // the msdos and vfat drivers both give this type
        constexpr long kMsdosSuperMagic = 0x4d44;
        struct statfs fs;
        const char* path = prefix_.empty() ? "." : prefix_.c_str();
        if (::statfs(path, &fs) == 0) fat_ = static_cast<long>(fs.f_type) == kMsdosSuperMagic;
#endif
    }
    return *fat_;
}

std::string Directory::new_spelling(const std::string& name) {
    return on_fat() ? dos_spelling(name) : name;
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

uint64_t Directory::key_of(std::string_view name) {
    return entry_key(name);
}

// The directory read once, a key for each entry, sorted, so that a lookup
// is a binary search.
void Directory::load() {
    if (loaded_) return;
    loaded_ = true;
    read_keys(prefix_.empty() ? "." : prefix_.c_str(), listed_);
    std::sort(listed_.begin(), listed_.end());
}

size_t Directory::matches(const std::string& name) const {
    uint64_t live = key_of(name) | kLive;
    auto [first, last] = std::equal_range(listed_.begin(), listed_.end(), live);
    size_t n = static_cast<size_t>(last - first) + added_.count(live);
    if (!numbered_.empty())
        if (std::optional<uint64_t> k = numbered_key(name); k && in_numbered(*k)) ++n;
    return n;
}

bool Directory::in_numbered(uint64_t n) const {
    auto it = std::upper_bound(numbered_.begin(), numbered_.end(), std::make_pair(n, ~uint64_t{0}));
    return it != numbered_.begin() && n < std::prev(it)->second;
}

void Directory::add_numbered(uint64_t n) {
    if (!numbered_.empty() && numbered_.back().second == n) {
        ++numbered_.back().second;  // the next number of a run
        return;
    }
    auto it = std::upper_bound(numbered_.begin(), numbered_.end(), std::make_pair(n, ~uint64_t{0}));
    if (it != numbered_.begin() && std::prev(it)->second == n) {
        --it;
        ++it->second;
    } else {
        it = numbered_.insert(it, {n, n + 1});
    }
    auto next = std::next(it);
    if (next != numbered_.end() && next->first == it->second) {
        it->second = next->second;
        numbered_.erase(next);
    }
}

void Directory::drop_numbered(uint64_t n) {
    auto it = std::upper_bound(numbered_.begin(), numbered_.end(), std::make_pair(n, ~uint64_t{0}));
    if (it == numbered_.begin() || n >= std::prev(it)->second) return;
    --it;
    uint64_t end = it->second;
    if (it->first == n) {
        if (++it->first == end) numbered_.erase(it);
        return;
    }
    it->second = n;
    if (n + 1 < end) numbered_.insert(std::next(it), {n + 1, end});
}

void Directory::add(const std::string& name) {
    if (std::optional<uint64_t> k = numbered_key(name))
        add_numbered(*k);
    else
        added_.insert(key_of(name) | kLive);
}

// One live entry of that name's key goes (which one does not matter: the
// file system tells the spellings apart). A listed entry keeps its place
// with bit 0 cleared, which keeps the keys in order: it is the first of
// its live ones.
void Directory::drop(const std::string& name) {
    spellings_.clear();
    uint64_t live = key_of(name) | kLive;
    auto it = std::lower_bound(listed_.begin(), listed_.end(), live);
    if (it != listed_.end() && *it == live) {
        *it = live & ~kLive;
        return;
    }
    if (std::optional<uint64_t> k = numbered_key(name)) {
        drop_numbered(*k);
        return;
    }
    if (auto added = added_.find(live); added != added_.end()) added_.erase(added);
}

bool Directory::exists_exactly(const std::string& name) const {
    struct stat st;
    return ::lstat((prefix_ + name).c_str(), &st) == 0;
}

std::optional<std::string> Directory::spelling_of(const std::string& name) {
    load();
    if (matches(name) == 0) return std::nullopt;
    if (exists_exactly(name)) return name;
    for (const auto& [asked, found] : spellings_)
        if (asked == name) return found;
    std::optional<std::string> found = search_spelling(name);
    if (found) {
        // a few, for the names a run looks up again and again
        if (spellings_.size() >= 8) spellings_.erase(spellings_.begin());
        spellings_.emplace_back(name, *found);
    }
    return found;
}

// Another spelling of `name` on the file system, the first in byte order
// (see dos_entry_named), whichever way is cheaper: each spelling looked up
// in that order (a name with few letters in a large directory) or the
// directory read through.
std::optional<std::string> Directory::search_spelling(const std::string& name) {
    size_t letters = letters_in(name);
    if (letters < 16 && (size_t{1} << letters) <= listed_.size()) {
        std::vector<size_t> at;
        for (size_t i = 0; i < name.size(); ++i)
            if (upcase(name[i]) != name[i] || (name[i] >= 'A' && name[i] <= 'Z')) at.push_back(i);
        // upper case sorts before lower case, and the first letter counts
        // most: spelling m has the letter j in lower case where bit
        // (letters - 1 - j) of m is set
        std::string s = name;
        for (uint32_t m = 0; m < (uint32_t{1} << letters); ++m) {
            for (size_t j = 0; j < letters; ++j) {
                char up = upcase(name[at[j]]);
                s[at[j]] = (m >> (letters - 1 - j) & 1) ? static_cast<char>(up | 0x20) : up;
            }
            if (s != name && exists_exactly(s)) return s;
        }
        return std::nullopt;
    }
    if (!open_directory()) return std::nullopt;
    return dos_other_spelling(dir_fd_, name);
}

std::string Directory::name_of(const std::string& path) const {
    if (path.compare(0, prefix_.size(), prefix_) == 0) return path.substr(prefix_.size());
    return path;
}

std::string Directory::path_of(const std::string& name) {
    std::optional<std::string> s = spelling_of(name);
    return prefix_ + (s ? *s : name);
}

bool Directory::exists(const std::string& name) {
    return spelling_of(name).has_value();
}

bool Directory::is_regular_file(const std::string& name) {
    std::optional<std::string> s = spelling_of(name);
    struct stat st;
    return s && ::stat((prefix_ + *s).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Directory::open(DosFile& f, const std::string& name, OpenMode mode) {
    bool creates = mode == OpenMode::CreateBinary || mode == OpenMode::CreateNew || mode == OpenMode::CreatePrivate;
    std::optional<std::string> s = spelling_of(name);
    std::string path = prefix_ + (s ? *s : creates ? new_spelling(name) : name);
    if (!f.open_exact(path, mode, env_)) return false;
    if (creates && !s) add(name);
    return true;
}

bool Directory::create_behind(DosFile& f, const std::string& name, WriteBehind& behind) {
    if (exists(name)) return false;
    f.create_behind(prefix_ + new_spelling(name), env_, behind);
    add(name);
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
    std::optional<std::string> from = spelling_of(from_name);
    std::optional<std::string> to = spelling_of(to_name);
    std::string from_path = prefix_ + (from ? *from : from_name);
    if (!dos_rename_exact(from_path, prefix_ + (to ? *to : new_spelling(to_name)), env_)) return false;
    if (from && to && *from == *to) return true;
    if (from) drop(*from);
    if (!to) add(to_name);
    return true;
}

bool Directory::rename_new(const std::string& from_name, const std::string& to_name) {
    if (exists(to_name)) return false;
    std::optional<std::string> from = spelling_of(from_name);
    if (!dos_rename_new(prefix_ + (from ? *from : from_name), prefix_ + new_spelling(to_name), env_)) return false;
    if (from) drop(*from);
    add(to_name);
    return true;
}

bool is_temporary_name(const std::string& name) {
    if (name.size() != 12 || !same_ignoring_case(name.c_str(), "BR", 2) ||
        !same_ignoring_case(name.c_str() + 8, ".TMP", 4))
        return false;
    for (size_t i = 2; i < 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

int Directory::remove_stale_temporaries() {
    int removed = 0;
    for (const std::string& name : find_files("BR??????.TMP"))
        if (is_temporary_name(name) && remove(name)) ++removed;
    return removed;
}

bool Directory::remove(const std::string& name) {
    std::optional<std::string> s = spelling_of(name);
    if (std::remove((prefix_ + (s ? *s : name)).c_str()) != 0) return false;
    if (s) drop(*s);
    return true;
}

std::vector<std::string> Directory::find_files(const std::string& pattern) {
    std::vector<std::string> found;
    DIR* d = ::opendir(prefix_.empty() ? "." : prefix_.c_str());
    if (!d) return found;
    int fd = ::dirfd(d);
    while (const struct dirent* de = ::readdir(d)) {
        const char* n = de->d_name;
        if (is_dot_entry(n) || !dos_wildmatch(pattern, n)) continue;
        bool regular = de->d_type == DT_REG;
        if (de->d_type == DT_UNKNOWN || de->d_type == DT_LNK) {
            struct stat st;
            regular = ::fstatat(fd, n, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (regular) found.push_back(n);
    }
    ::closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

std::string dos_spelling(const std::string& name) {
    size_t dot = name.find('.');
    size_t base = std::min(dot, name.size());
    size_t ext = dot == std::string::npos ? 0 : name.size() - dot - 1;
    if (base < 1 || base > 8 || (dot != std::string::npos && (ext < 1 || ext > 3))) return name;
    std::string spelled = name;
    for (size_t i = 0; i < name.size(); ++i) {
        if (i == dot) continue;
        char c = name[i];
        bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       (c != '\0' && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr);
        if (!allowed) return name;
        spelled[i] = upcase(c);
    }
    return spelled;
}

std::optional<uint32_t> numbered_file(const std::string& name) {
    if (name.size() != 12 || name[8] != '.') return std::nullopt;
    uint32_t v = 0;
    for (size_t i = 0; i < 8; ++i) {
        int d = hex_digit(name[i]);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    return v;
}

}  // namespace brantok
