#include "dos/directory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "util/comnfunc.h"

namespace brantok {

namespace fs = std::filesystem;

namespace {

std::string folded(const std::string& name) {
    std::string f = name;
    for (char& c : f) c = upcase(c);
    return f;
}

}  // namespace

Directory::Directory(std::string prefix) : prefix_(std::move(prefix)) {}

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
    if (dos_fault_injected(DosOp::Sync)) return false;
    if (!open_directory()) return false;
#ifdef __linux__
    // one pass over the file system: every file the job wrote, in one call
    if (::syncfs(dir_fd_) != 0) return false;
#else
    ::sync();
#endif
    return ::fsync(dir_fd_) == 0;
}

void Directory::load() {
    if (loaded_) return;
    loaded_ = true;
    std::error_code ec;
    fs::directory_iterator it(prefix_.empty() ? fs::path(".") : fs::path(prefix_), ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code tec;
        bool regular = it->is_regular_file(tec) && !tec;
        add(it->path().filename().string(), regular);
    }
}

void Directory::add(const std::string& name, bool regular) {
    std::vector<Entry>& same = entries_[folded(name)];
    for (Entry& e : same) {
        if (e.name == name) {
            e.regular = regular;
            return;
        }
    }
    same.push_back(Entry{name, regular});
}

void Directory::drop(const std::string& name) {
    auto it = entries_.find(folded(name));
    if (it == entries_.end()) return;
    auto& same = it->second;
    same.erase(std::remove_if(same.begin(), same.end(), [&](const Entry& e) { return e.name == name; }),
               same.end());
    if (same.empty()) entries_.erase(it);
}

const Directory::Entry* Directory::find(const std::string& name) {
    load();
    auto it = entries_.find(folded(name));
    if (it == entries_.end() || it->second.empty()) return nullptr;
    for (const Entry& e : it->second)
        if (e.name == name) return &e;
    return &it->second.front();
}

std::string Directory::name_of(const std::string& path) const {
    if (path.compare(0, prefix_.size(), prefix_) == 0) return path.substr(prefix_.size());
    return path;
}

std::string Directory::path_of(const std::string& name) {
    const Entry* e = find(name);
    return prefix_ + (e ? e->name : name);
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
    if (!f.open_exact(path, mode)) return false;
    if (mode == OpenMode::CreateBinary || mode == OpenMode::CreateNew) add(name_of(path), true);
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
    if (!dos_rename_exact(from_path, to_path)) return false;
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
    if (!dos_rename_new(from_path, to_path)) return false;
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
    for (const auto& [key, same] : entries_)
        for (const Entry& e : same)
            if (e.regular && dos_wildmatch(pattern, e.name)) found.push_back(e.name);
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace brantok
