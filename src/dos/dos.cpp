#include "dos/dos.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/text.h"

namespace brantok {

namespace fs = std::filesystem;

namespace {

std::vector<std::string>& temps() {
    static std::vector<std::string> list;
    return list;
}

void split_path(const std::string& path, std::string& dir, std::string& name) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        dir.clear();
        name = path;
    } else {
        dir = path.substr(0, slash + 1);
        name = path.substr(slash + 1);
    }
}

bool exists_any(const std::string& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Matches one part (name or extension) of a DOS pattern.
bool match_part(const std::string& pat, const std::string& s) {
    size_t i = 0;
    for (; i < pat.size(); ++i) {
        char p = pat[i];
        if (p == '*') return true;
        if (i >= s.size()) {
            // only "?" (or "*") may stand behind the end of the name
            for (size_t j = i; j < pat.size(); ++j)
                if (pat[j] != '?' && pat[j] != '*') return false;
            return true;
        }
        if (p == '?') continue;
        if (upcase(p) != upcase(s[i])) return false;
    }
    return i == s.size();
}

}  // namespace

std::optional<std::string> dos_other_spelling(int dir, const std::string& name) {
    int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return std::nullopt;
    }
    std::optional<std::string> found;
    while (const struct dirent* de = ::readdir(d))
        if (de->d_name != name && same_ignoring_case(de->d_name, name.c_str()) && (!found || *found > de->d_name))
            found = de->d_name;
    ::closedir(d);
    return found;
}

std::optional<std::string> dos_entry_named(int dir, const std::string& name) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
    return dos_other_spelling(dir, name);
}

std::string dos_findname(const std::string& path) {
    if (path.empty() || exists_any(path)) return path;
    std::string dir, name;
    split_path(path, dir, name);
    if (name.empty()) return path;
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return path;
    std::optional<std::string> found = dos_other_spelling(fd, name);
    ::close(fd);
    return found ? dir + *found : path;
}

namespace {
// the buffer of a created file's stream (the block size of the usual file
// systems)
constexpr size_t kCreatedFileBuffer = 4096;
}  // namespace

DosFile::~DosFile() {
    release();
}

// Closes the stream without a look at the result (a file written behind:
// on the thread, which still writes what it was given).
void DosFile::release() {
    if (behind_)
        behind_->close(behind_file_);
    else if (fp_)
        std::fclose(fp_);
    fp_ = nullptr;
    behind_ = nullptr;
    behind_file_ = nullptr;
}

void DosFile::write_behind(WriteBehind& behind) {
    if (!fp_ || behind_) return;
    behind_ = &behind;
    behind_file_ = behind.adopt(fp_, path_, std::move(buffer_));
    fp_ = nullptr;
}

void DosFile::create_behind(const std::string& path, Env& env, WriteBehind& behind) {
    // the create is the thread's, and so is a failure the policy gives it
    bool fails = !begin_open(path, false, env);
    open_error_ = 0;
    behind_ = &behind;
    behind_file_ = behind.create(path, fails);
}

DosFile::DosFile(DosFile&& other) noexcept
    : fp_(other.fp_),
      buffer_(std::move(other.buffer_)),
      faults_(other.faults_),
      behind_(other.behind_),
      behind_file_(other.behind_file_),
      path_(std::move(other.path_)),
      text_(other.text_),
      text_eof_(other.text_eof_),
      read_error_(other.read_error_),
      read_cap_(other.read_cap_) {
    other.fp_ = nullptr;
    other.behind_ = nullptr;
    other.behind_file_ = nullptr;
}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
    if (this != &other) {
        release();
        fp_ = other.fp_;
        buffer_ = std::move(other.buffer_);
        faults_ = other.faults_;
        behind_ = other.behind_;
        behind_file_ = other.behind_file_;
        other.behind_ = nullptr;
        other.behind_file_ = nullptr;
        path_ = std::move(other.path_);
        text_ = other.text_;
        text_eof_ = other.text_eof_;
        read_error_ = other.read_error_;
        read_cap_ = other.read_cap_;
        other.fp_ = nullptr;
    }
    return *this;
}

bool DosFile::open(const std::string& path, OpenMode mode, Env& env) {
    return open_exact(dos_findname(path), mode, env);
}

// The file closed and the state of `path` set up for an open; false where
// the fault policy fails the open.
bool DosFile::begin_open(const std::string& path, bool text, Env& env) {
    release();
    path_ = path;
    text_ = text;
    text_eof_ = false;
    read_error_ = false;
    read_cap_ = -1;
    open_error_ = 0;
    faults_ = &env.faults();
    if (fails(DosOp::Open)) {
        open_error_ = EIO;
        return false;
    }
    return true;
}

bool DosFile::open_exact(const std::string& path, OpenMode mode, Env& env) {
    if (!begin_open(path, mode == OpenMode::ReadText, env)) return false;
    if (mode == OpenMode::ReadRegular || mode == OpenMode::UpdateRegular || mode == OpenMode::ReadText)
        return open_regular(mode == OpenMode::UpdateRegular);
    if (mode == OpenMode::CreatePrivate) return open_private();
    const char* how = "rb";
    switch (mode) {
        case OpenMode::ReadBinary:
        case OpenMode::ReadRegular:
        case OpenMode::UpdateRegular:
        case OpenMode::CreatePrivate:
        case OpenMode::ReadText: how = "rb"; break;
        case OpenMode::UpdateBinary: how = "r+b"; break;
        case OpenMode::CreateBinary: how = "w+b"; break;
        case OpenMode::CreateNew: how = "w+bx"; break;
    }
    if (mode != OpenMode::CreateBinary && mode != OpenMode::CreateNew) {
        // a directory opens under glibc for reading; it is not a file here
        std::error_code ec;
        if (fs::is_directory(path_, ec)) {
            open_error_ = EISDIR;
            return false;
        }
    }
    errno = 0;
    fp_ = std::fopen(path_.c_str(), how);
    if (!fp_) {
        open_error_ = errno ? errno : EIO;
        return false;
    }
    if (mode == OpenMode::CreateBinary || mode == OpenMode::CreateNew) give_buffer();
    return true;
}

bool DosFile::open_regular(bool update) {
    return open_regular_at(AT_FDCWD, path_.c_str(), update, true);
}

bool DosFile::open_regular_at(int dir, const char* name, bool update, bool follow) {
    // A look at the name first: a device is never opened (opening one can
    // act on it); then the open itself without waiting (a FIFO would wait
    // for a writer), and a look at what was opened, which may have been
    // put in the name's place in between.
    struct stat st;
    if (::fstatat(dir, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        open_error_ = errno ? errno : EIO;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        open_error_ = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
        return false;
    }
    int fd = ::openat(dir, name,
                      (update ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        open_error_ = errno ? errno : EIO;
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        open_error_ = ENODEV;
        ::close(fd);
        return false;
    }
    // reads of the regular file wait for the disk as every read does
    int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        open_error_ = errno ? errno : EIO;
        ::close(fd);
        return false;
    }
    fp_ = ::fdopen(fd, update ? "r+b" : "rb");
    if (!fp_) {
        open_error_ = errno ? errno : EIO;
        ::close(fd);
        return false;
    }
    return true;
}

namespace {

// An open directory, closed when it goes.
struct OpenDirectory {
    int fd = -1;
    ~OpenDirectory() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool DosFile::open_below(const std::string& root, const std::vector<std::string>& components, Env& env) {
    std::string found = root.empty() || root.back() == '/' ? root : root + "/";
    std::string asked = found;
    for (size_t i = 0; i < components.size(); ++i) asked += (i ? "/" : "") + components[i];
    if (!begin_open(asked, false, env)) return false;
    open_error_ = ENOENT;
    if (components.empty()) return false;
    for (const std::string& c : components)
        // (a 0x00 would cut the name for the system: "..\0x" is "..")
        if (c.empty() || c == "." || c == ".." || c.find_first_of(std::string("/\0", 2)) != std::string::npos)
            return false;
    OpenDirectory dir;
    dir.fd = ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0) return false;
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        std::optional<std::string> name = dos_entry_named(dir.fd, components[i]);
        if (!name) return false;
        // a symbolic link is never followed: nothing leads out of the root
        int next = ::openat(dir.fd, name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return false;
        ::close(dir.fd);
        dir.fd = next;
        found += *name + "/";
    }
    std::optional<std::string> name = dos_entry_named(dir.fd, components.back());
    if (!name) return false;
    path_ = found + *name;
    open_error_ = 0;
    return open_regular_at(dir.fd, name->c_str(), false, false);
}

bool DosFile::open_private() {
    // O_EXCL also refuses a symbolic link in the name's place
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        open_error_ = errno ? errno : EIO;
        return false;
    }
    fp_ = ::fdopen(fd, "w+b");
    if (!fp_) {
        open_error_ = errno ? errno : EIO;
        ::close(fd);
        return false;
    }
    give_buffer();
    return true;
}

// Before the first read or write of the stream.
void DosFile::give_buffer() {
    if (!buffer_) buffer_.reset(new char[kCreatedFileBuffer]);
    std::setvbuf(fp_, buffer_.get(), _IOFBF, kCreatedFileBuffer);
}

size_t DosFile::read(void* buf, size_t n) {
    if (!fp_ || behind_ || n == 0) return 0;
    if (fails(DosOp::Read)) {
        read_error_ = true;
        return 0;
    }
    if (read_cap_ >= 0) {
        long at = std::ftell(fp_);
        if (at < 0) {
            read_error_ = true;
            return 0;
        }
        if (at >= read_cap_) return 0;
        if (n > static_cast<unsigned long>(read_cap_ - at)) n = static_cast<size_t>(read_cap_ - at);
    }
    size_t got = std::fread(buf, 1, n, fp_);
    if (got < n && std::ferror(fp_)) read_error_ = true;
    return got;
}

bool DosFile::cap_reads_at_size() {
    long length = size();
    if (length < 0) return false;
    read_cap_ = length;
    return true;
}

bool DosFile::read_exact(void* buf, size_t n) {
    return read(buf, n) == n;
}

bool DosFile::write(const void* buf, size_t n) {
    if (!is_open()) return false;
    if (behind_) {
        // a failure is the thread's, told at its wait()
        if (fails(DosOp::Write))
            behind_->fail_here(behind_file_);
        else if (n > 0)
            behind_->write(behind_file_, buf, n);
        return true;
    }
    if (fails(DosOp::Write)) return false;
    if (n == 0) return true;
    return std::fwrite(buf, 1, n, fp_) == n;
}

bool DosFile::write_at(long offset, const void* buf, size_t n) {
    if (!fp_ || behind_ || offset < 0) return false;
    if (fails(DosOp::Write)) return false;
    if (std::fflush(fp_) != 0) return false;
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t w = ::pwrite(fileno(fp_), p, n, static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
        offset += w;
    }
    return true;
}

bool DosFile::seek(long offset) {
    if (!fp_ || behind_) return false;
    if (fails(DosOp::Seek)) return false;
    text_eof_ = false;
    return std::fseek(fp_, offset, SEEK_SET) == 0;
}

long DosFile::tell() {
    return fp_ && !behind_ ? std::ftell(fp_) : -1;
}

long DosFile::size() {
    if (!fp_ || behind_) return -1;
    if (std::fflush(fp_) != 0) return -1;
    struct stat st;
    if (::fstat(fileno(fp_), &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}

int DosFile::getc_text() {
    if (!fp_ || text_eof_) return EOF;
    int c = getc_unlocked(fp_);
    if (c == EOF) {
        if (std::ferror(fp_)) read_error_ = true;
        return EOF;
    }
    if (c == 0x1A) {
        // DOS editors end a file with Ctrl-Z bytes: they end the text only
        // where nothing else follows; anywhere else they are dropped
        while ((c = getc_unlocked(fp_)) == 0x1A) {
        }
        if (c == EOF) {
            if (std::ferror(fp_)) read_error_ = true;
            text_eof_ = true;
            return EOF;
        }
    }
    if (c == '\r') {
        int d = getc_unlocked(fp_);
        if (d == '\n') return '\n';
        if (d != EOF)
            std::ungetc(d, fp_);
        else if (std::ferror(fp_))
            read_error_ = true;
    }
    return c;
}

bool DosFile::gets(char* buf, int n) {
    if (n <= 0) return false;
    if (fails(DosOp::Read)) {
        read_error_ = true;
        buf[0] = '\0';
        return false;
    }
    int i = 0;
    while (i < n - 1) {
        int c = getc_text();
        if (c == EOF) break;
        buf[i++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buf[i] = '\0';
    return i > 0;
}

void DosFile::set_unbuffered() {
    if (fp_) std::setvbuf(fp_, nullptr, _IONBF, 0);
}

bool DosFile::truncate(long length) {
    if (!fp_ || behind_ || length < 0) return false;
    if (std::fflush(fp_) != 0) return false;
    return ::ftruncate(fileno(fp_), static_cast<off_t>(length)) == 0;
}

bool DosFile::flush_and_sync() {
    if (!fp_ || behind_) return false;
    if (fails(DosOp::Sync)) return false;
    if (std::fflush(fp_) != 0) return false;
    return ::fsync(fileno(fp_)) == 0;
}

bool DosFile::close() {
    if (!is_open()) return false;
    if (behind_) {
        // the close is the thread's, and so is a failure of it, told at
        // its wait()
        if (fails(DosOp::Close)) behind_->fail_here(behind_file_);
        release();
        return true;
    }
    std::FILE* fp = fp_;
    fp_ = nullptr;
    bool failed = std::ferror(fp) != 0;
    if (std::fclose(fp) != 0) failed = true;
    if (fails(DosOp::Close)) failed = true;
    return !failed;
}

bool dos_rename_exact(const std::string& from, const std::string& to, Env& env) {
    if (env.faults().fails(DosOp::Rename)) return false;
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool dos_rename_new(const std::string& from, const std::string& to, Env& env) {
    if (env.faults().fails(DosOp::Rename)) return false;
    // a hard link fails when the name is in use; the old name then goes
    if (::link(from.c_str(), to.c_str()) == 0) {
        if (::unlink(from.c_str()) == 0) return true;
        ::unlink(to.c_str());
        return false;
    }
    if (errno == EEXIST) return false;
    // a file system without hard links (a FAT drive): a rename that fails
    // when the name is in use, for a name outside the store (an export's
    // file) that another program may take at any moment
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    // nor such a rename: the store lock keeps everybody else out of the
    // store, so a test before the rename is enough there
    if (exists_any(to)) return false;
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool dos_exists(const std::string& path) {
    return exists_any(dos_findname(path));
}

bool dos_is_no_regular_file(const std::string& path) {
    struct stat st;
    return ::stat(dos_findname(path).c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

bool dos_same_directory(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::stat(a.empty() ? "." : a.c_str(), &sa) != 0 || ::stat(b.empty() ? "." : b.c_str(), &sb) != 0) return false;
    return S_ISDIR(sa.st_mode) && S_ISDIR(sb.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int dos_directory_error(const std::string& prefix) {
    const char* path = prefix.empty() ? "." : prefix.c_str();
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return ::access(path, X_OK) == 0 ? 0 : errno;
}

bool dos_make_directory(const std::string& path, bool link_allowed) {
    std::error_code ec;
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();  // "dir/" names the link's target
    if (!link_allowed && fs::is_symlink(p, ec)) return false;
    fs::create_directory(p, ec);
    if (ec) return false;
    return link_allowed ? fs::is_directory(p, ec) : fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

bool dos_wildmatch(const std::string& pattern, const std::string& name) {
    size_t pd = pattern.find('.');
    size_t nd = name.find('.');
    std::string pname = pattern.substr(0, pd);
    std::string pext = pd == std::string::npos ? "" : pattern.substr(pd + 1);
    std::string nname = name.substr(0, nd);
    std::string next = nd == std::string::npos ? "" : name.substr(nd + 1);
    if (nd != std::string::npos && pd == std::string::npos) return false;
    return match_part(pname, nname) && match_part(pext, next);
}

void dos_track_temp(const std::string& path) {
    temps().push_back(path);
}

void dos_untrack_temp(const std::string& path) {
    auto& t = temps();
    t.erase(std::remove(t.begin(), t.end(), path), t.end());
}

void dos_remove_temps() {
    // nothing may be created behind the removal
    WriteBehind::abandon_all();
    for (const std::string& p : temps()) std::remove(p.c_str());
    temps().clear();
}

void dos_ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace brantok
