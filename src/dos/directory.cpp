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
#include <atomic>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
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
void read_serially(const char* path, Directory::Keys& keys) {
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

#ifdef __linux__
// A large directory is read in parts at once, one thread a part: the kernel
// lists an ext4 directory's entries in the order of their names' hashes,
// gives the 63-bit hash of the next entry as the position of each, seeks
// to any such position and lets several readers through at once, so that
// part k reads from position k * 2^63 / parts to the next part's start.
//
// No file system promises any of that, so the parts are used only when
// they join without a seam: within each part the positions rise, and the
// entry at which a part stopped is the very entry the next part read
// first (or both saw the directory end). Anything else, or any call that
// fails, and the directory is read once more in one pass, the reference.

// A part: the entries from position `from` on whose own position (the one
// given with the entry before, `from` for the first) is below `to`; the
// last part has no `to` and reads to the end.
struct ListingPart {
    uint64_t from = 0;
    uint64_t to = 0;
    bool last = false;
    bool failed = false;
    bool read_any = false;  // `first` holds the first entry read
    bool ended = false;     // the directory ended, else `stop` holds the
                            // entry read at `to`
    char first[256] = {};
    char stop[256] = {};
};

// The parts' keys go to one array, in chunks of a page that the parts take
// in turn, so that the pages written are those of the keys (and of the
// last, part-filled chunk of each part).
struct ListingChunks {
    static constexpr size_t kKeys = 512;
    uint64_t* keys = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0};
    std::vector<uint32_t> filled;  // keys written in each chunk
};

// A small buffer: its size does not change the time a listing takes, and
// each part has one.
constexpr size_t kEntriesBuffer = 8192;

// A record of getdents64: inode 8 bytes, position of the next entry 8,
// length 2, type 1, the name and its NUL.
constexpr size_t kRecordName = 19;

// the name of a record of `length` bytes, or nothing when it does not hold
// one of 1 to 255 bytes
const char* record_name(const char* record, size_t length) {
    if (length <= kRecordName) return nullptr;
    size_t n = ::strnlen(record + kRecordName, length - kRecordName);
    return n < length - kRecordName && n > 0 && n < 256 ? record + kRecordName : nullptr;
}

bool read_part(const char* path, ListingPart& part, ListingChunks& chunks) {
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::lseek(fd, static_cast<off_t>(part.from), SEEK_SET) == static_cast<off_t>(part.from);
    alignas(8) char buffer[kEntriesBuffer];
    uint64_t own = part.from;
    size_t chunk = 0, in_chunk = ListingChunks::kKeys;
    bool done = false;
    while (ok && !done) {
        long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0) {
            part.ended = true;
            break;
        }
        for (size_t at = 0; at < static_cast<size_t>(got);) {
            uint64_t next = 0;
            uint16_t length = 0;
            if (at + kRecordName <= static_cast<size_t>(got)) {
                std::memcpy(&next, buffer + at + 8, sizeof next);
                std::memcpy(&length, buffer + at + 16, sizeof length);
            }
            const char* name = at + length <= static_cast<size_t>(got) ? record_name(buffer + at, length) : nullptr;
            if (!name) {
                ok = false;
                break;
            }
            if (!part.last && own >= part.to) {
                std::strcpy(part.stop, name);
                done = true;
                break;
            }
            if (!part.read_any) {
                std::strcpy(part.first, name);
                part.read_any = true;
            }
            if (!is_dot_entry(name)) {
                if (in_chunk == ListingChunks::kKeys) {
                    chunk = chunks.next.fetch_add(1, std::memory_order_relaxed);
                    if (chunk >= chunks.count) {
                        ok = false;  // more entries than the bound
                        break;
                    }
                    in_chunk = 0;
                }
                chunks.keys[chunk * ListingChunks::kKeys + in_chunk++] = entry_key(name) | kLive;
                chunks.filled[chunk] = static_cast<uint32_t>(in_chunk);
            }
            if (next <= own) {
                ok = false;
                break;
            }
            own = next;
            at += length;
        }
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

// Reads the directory in `parts` parts into `keys`; false (and `keys`
// holding nothing of use) when the parts do not join. `filled` counts the
// parts that held entries.
bool read_in_parts(const char* path, unsigned parts, off_t dir_size, bool misplaced, Directory::Keys& keys,
                   unsigned* filled = nullptr) {
    ListingChunks chunks;
    chunks.count = entry_bound(dir_size) / ListingChunks::kKeys + parts;
    keys.clear();
    keys.resize(chunks.count * ListingChunks::kKeys);  // not written (see UnwrittenAllocator)
    chunks.keys = keys.data();
    chunks.filled.assign(chunks.count, 0);

    std::vector<ListingPart> part(parts);
    uint64_t span = (uint64_t{1} << 63) / parts;
    for (unsigned k = 0; k < parts; ++k) {
        part[k].from = k * span;
        part[k].to = (k + 1) * span;
        part[k].last = k + 1 == parts;
    }
    if (misplaced && parts > 1) part[1].from += span / 2;

    bool ok = true;
    std::vector<std::thread> threads;
    threads.reserve(parts - 1);
    try {
        for (unsigned k = 1; k < parts; ++k)
            threads.emplace_back([&part, &chunks, path, k] { part[k].failed = !read_part(path, part[k], chunks); });
    } catch (const std::system_error&) {
        ok = false;  // a thread that could not start: its part is not read
    }
    part[0].failed = !read_part(path, part[0], chunks);
    for (std::thread& t : threads) t.join();
    if (threads.size() + 1 != parts) return false;

    for (unsigned k = 0; k < parts && ok; ++k) {
        const ListingPart& p = part[k];
        if (p.failed) ok = false;
        else if (p.last) ok = p.ended;
        else if (p.ended) ok = !part[k + 1].read_any;
        else ok = part[k + 1].read_any && std::strcmp(p.stop, part[k + 1].first) == 0;
    }
    if (filled) {
        *filled = 0;
        for (const ListingPart& p : part) *filled += p.read_any;
    }
    if (!ok) return false;

    // the keys closed up: only each part's last chunk has room left
    size_t n = 0, used = std::min(chunks.next.load(), chunks.count);
    for (size_t c = 0; c < used; ++c) {
        size_t from = c * ListingChunks::kKeys;
        if (n != from) std::memmove(&keys[n], &keys[from], chunks.filled[c] * sizeof(uint64_t));
        n += chunks.filled[c];
    }
    keys.resize(n);
    return true;
}

// The parts to read a directory of that size in: one below some thousands
// of entries (16 to 32 bytes each), else one a core, at most sixteen.
unsigned parts_for(off_t dir_size) {
    constexpr off_t kPartBytes = 64 * 1024;
    if (dir_size < 2 * kPartBytes) return 1;
    unsigned parts = std::min(16u, std::thread::hardware_concurrency());
    if (dir_size / kPartBytes < parts) parts = static_cast<unsigned>(dir_size / kPartBytes);
    return std::max(parts, 1u);
}
#endif

// The listing's keys of the directory: in `parts` parts (0: as many as
// its size and the machine call for) where they join, else in one pass.
// True when the parts were used.
bool read_listing_keys(const char* path, unsigned parts, bool misplaced, Directory::Keys& keys,
                       unsigned* filled = nullptr) {
    if (filled) *filled = 0;
#ifdef __linux__
    struct stat st;
    if (parts != 1 && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        if (parts == 0) parts = parts_for(st.st_size);
        if (parts > 1 && read_in_parts(path, parts, st.st_size, misplaced, keys, filled)) return true;
    }
#else
    (void)parts;
    (void)misplaced;
#endif
    read_serially(path, keys);
    return false;
}

// Every key of `keys` moved once to the next free place of its group,
// `digit` naming the group of a key, `begin` where each of the `groups`
// groups begins (and one more: where the last ends), `next` room for the
// next free place of each.
template <class Digit>
void place_in_groups(uint64_t* keys, const uint32_t* begin, uint32_t* next, size_t groups, Digit digit) {
    std::copy(begin, begin + groups, next);
    for (size_t g = 0; g < groups; ++g)
        while (next[g] < begin[g + 1]) {
            uint64_t v = keys[next[g]];
            size_t to = digit(v);
            if (to == g) {
                ++next[g];
                continue;
            }
            std::swap(v, keys[next[to]++]);
            keys[next[g]] = v;
        }
}

// The keys grouped in place by their top `bits` bits, `start` set to where
// each group begins (and the end). In two steps, by the upper bits of the
// group and then by its last eight bits within each upper group: the first
// step writes at one place per upper group (256 for 100,000 keys), the
// second among the few hundred keys of one upper group, and both stay in
// the cache, where one step over all the groups at once fetches a key from
// memory at almost every move.
void group_keys(Directory::Keys& keys, unsigned bits, std::vector<uint32_t>& start) {
    unsigned low = std::min(bits, 8u), high = bits - low;
    size_t upper_groups = size_t{1} << high, lower_groups = size_t{1} << low;
    start.assign((size_t{1} << bits) + 1, 0);
    std::vector<uint32_t> upper(upper_groups + 1, 0), next(std::max(upper_groups, lower_groups));
    auto upper_digit = [high](uint64_t v) { return high == 0 ? size_t{0} : static_cast<size_t>(v >> (64 - high)); };
    for (uint64_t v : keys) ++upper[upper_digit(v) + 1];
    for (size_t u = 0; u < upper_groups; ++u) upper[u + 1] += upper[u];
    if (upper_groups > 1) place_in_groups(keys.data(), upper.data(), next.data(), upper_groups, upper_digit);
    if (bits == 0) {
        start[1] = static_cast<uint32_t>(keys.size());
        return;
    }
    auto lower_digit = [bits, low](uint64_t v) { return static_cast<size_t>(v >> (64 - bits)) & ((size_t{1} << low) - 1); };
    for (size_t u = 0; u < upper_groups; ++u) {
        // the groups of u: start[u << low ...], the last one's end the
        // start of u + 1's first
        uint32_t* begin = &start[u << low];
        std::fill(begin, begin + lower_groups + 1, 0);
        for (uint32_t i = upper[u]; i < upper[u + 1]; ++i) ++begin[lower_digit(keys[i]) + 1];
        begin[0] = upper[u];
        for (size_t g = 0; g < lower_groups; ++g) begin[g + 1] += begin[g];
        place_in_groups(keys.data(), begin, next.data(), lower_groups, lower_digit);
    }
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

Directory::Listing Directory::read_listing(const std::string& path, unsigned parts, bool misplaced) {
    Listing listing;
    Keys keys;
    listing.joined = read_listing_keys(path.c_str(), parts, misplaced, keys, &listing.filled);
    listing.keys.assign(keys.begin(), keys.end());
    std::sort(listing.keys.begin(), listing.keys.end());
    return listing;
}

// The directory read once, a key for each entry; then the keys are grouped
// by their top bits in place (about two to a group), so that a lookup
// reads one group.
void Directory::load() {
    if (loaded_) return;
    loaded_ = true;
    const char* path = prefix_.empty() ? "." : prefix_.c_str();
    read_listing_keys(path, 0, false, listed_);
    size_t n = listed_.size();
    bucket_bits_ = 0;
    while (bucket_bits_ < 30 && (size_t{2} << bucket_bits_) <= n) ++bucket_bits_;
    group_keys(listed_, bucket_bits_, bucket_start_);
}

size_t Directory::matches(const std::string& name) const {
    uint64_t key = key_of(name);
    size_t n = 0;
    if (!bucket_start_.empty()) {
        size_t b = bucket_bits_ == 0 ? 0 : static_cast<size_t>(key >> (64 - bucket_bits_));
        for (uint32_t i = bucket_start_[b]; i < bucket_start_[b + 1]; ++i)
            if (listed_[i] == (key | kLive)) ++n;
    }
    if (!added_.empty()) {
        size_t mask = added_.size() - 1;
        for (size_t i = (key >> 17) & mask; added_[i] != 0; i = (i + 1) & mask)
            if (added_[i] == (key | kLive)) ++n;
    }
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

void Directory::grow_added() {
    size_t slots = 64;
    size_t live = 0;
    for (uint64_t v : added_) live += (v & kLive) != 0;
    while (slots < (live + 1) * 2) slots *= 2;
    std::vector<uint64_t> old;
    old.swap(added_);
    added_.assign(slots, 0);
    added_used_ = 0;
    size_t mask = slots - 1;
    for (uint64_t v : old) {
        if (!(v & kLive)) continue;
        size_t i = (v >> 17) & mask;
        while (added_[i] != 0) i = (i + 1) & mask;
        added_[i] = v;
        ++added_used_;
    }
}

void Directory::add(const std::string& name) {
    if (std::optional<uint64_t> k = numbered_key(name)) {
        add_numbered(*k);
        return;
    }
    // at most three quarters of the slots in use
    if ((added_used_ + 1) * 4 > added_.size() * 3) grow_added();
    uint64_t v = key_of(name) | kLive;
    size_t mask = added_.size() - 1;
    size_t i = (v >> 17) & mask;
    while (added_[i] != 0) i = (i + 1) & mask;
    added_[i] = v;
    ++added_used_;
}

// One live entry of that name's key goes (which one does not matter: the
// file system tells the spellings apart).
void Directory::drop(const std::string& name) {
    spellings_.clear();
    uint64_t key = key_of(name);
    if (!bucket_start_.empty()) {
        size_t b = bucket_bits_ == 0 ? 0 : static_cast<size_t>(key >> (64 - bucket_bits_));
        for (uint32_t i = bucket_start_[b]; i < bucket_start_[b + 1]; ++i)
            if (listed_[i] == (key | kLive)) {
                listed_[i] = key;
                return;
            }
    }
    if (std::optional<uint64_t> k = numbered_key(name)) {
        drop_numbered(*k);
        return;
    }
    if (!added_.empty()) {
        size_t mask = added_.size() - 1;
        for (size_t i = (key >> 17) & mask; added_[i] != 0; i = (i + 1) & mask)
            if (added_[i] == (key | kLive)) {
                added_[i] = key;  // stays in the way of the names behind it
                return;
            }
    }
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

// Another spelling of `name` on the file system, whichever is cheaper:
// each spelling looked up (a name with few letters in a large directory)
// or the directory read through.
std::optional<std::string> Directory::search_spelling(const std::string& name) {
    size_t letters = letters_in(name);
    if (letters < 16 && (size_t{1} << letters) <= listed_.size()) {
        std::vector<size_t> at;
        for (size_t i = 0; i < name.size(); ++i)
            if (upcase(name[i]) != name[i] || (name[i] >= 'A' && name[i] <= 'Z')) at.push_back(i);
        std::string s = name;
        // the spellings of DOS and of older tools first: all in upper case,
        // all in lower case
        for (size_t j : at) s[j] = upcase(name[j]);
        if (s != name && exists_exactly(s)) return s;
        for (size_t j : at) s[j] = static_cast<char>(upcase(name[j]) | 0x20);
        if (s != name && exists_exactly(s)) return s;
        for (uint32_t flips = 1; flips < (uint32_t{1} << letters); ++flips) {
            for (size_t j = 0; j < letters; ++j) s[at[j]] = (flips >> j & 1) ? static_cast<char>(name[at[j]] ^ 0x20) : name[at[j]];
            if (exists_exactly(s)) return s;
        }
        return std::nullopt;
    }
    std::optional<std::string> found;
    if (DIR* d = ::opendir(prefix_.empty() ? "." : prefix_.c_str())) {
        while (const struct dirent* de = ::readdir(d))
            if (!is_dot_entry(de->d_name) && same_ignoring_case(de->d_name, name.c_str())) {
                found = de->d_name;
                break;
            }
        ::closedir(d);
    }
    return found;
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
    std::optional<std::string> s = spelling_of(name);
    std::string path = prefix_ + (s ? *s : name);
    if (!f.open_exact(path, mode, env_)) return false;
    bool creates = mode == OpenMode::CreateBinary || mode == OpenMode::CreateNew || mode == OpenMode::CreatePrivate;
    if (creates && !s) add(name);
    return true;
}

bool Directory::create_behind(DosFile& f, const std::string& name, WriteBehind& behind) {
    if (exists(name)) return false;
    f.create_behind(prefix_ + name, env_, behind);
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
    if (!dos_rename_exact(from_path, prefix_ + (to ? *to : to_name), env_)) return false;
    if (from && to && *from == *to) return true;
    if (from) drop(*from);
    if (!to) add(to_name);
    return true;
}

bool Directory::rename_new(const std::string& from_name, const std::string& to_name) {
    if (exists(to_name)) return false;
    std::optional<std::string> from = spelling_of(from_name);
    if (!dos_rename_new(prefix_ + (from ? *from : from_name), prefix_ + to_name, env_)) return false;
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
