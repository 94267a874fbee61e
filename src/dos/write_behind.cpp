#include "dos/write_behind.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace brantok {

class WriteBehind::File {
public:
    std::string path;
    std::FILE* fp = nullptr;  // a stream handed over
    std::unique_ptr<char[]> stream_buffer;
    int fd = -1;              // a file the thread creates
    bool create = false;
    bool create_fails = false;  // the fault policy fails the create
    bool failed = false;      // its failure is told; the rest of it is not written
};

namespace {

// Every WriteBehind of the run (made and used on the main thread only).
std::vector<WriteBehind*>& all_writers() {
    static std::vector<WriteBehind*> list;
    return list;
}

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

WriteBehind::WriteBehind() {
    all_writers().push_back(this);
}

void WriteBehind::abandon_all() {
    for (WriteBehind* w : all_writers()) {
        (void)w->wait();
        w->abandoned_ = true;
    }
}

WriteBehind::~WriteBehind() {
    auto& all = all_writers();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    (void)wait();
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        work_.notify_all();
        thread_.join();
    }
}

// The open buffer's last segment when it is the stream's and still open,
// else a new one.
WriteBehind::Segment& WriteBehind::segment_for(File* file) {
    if (open_.segments.empty() || open_.segments.back().file != file || open_.segments.back().close) {
        Segment s;
        s.file = file;
        s.begin = s.end = open_.bytes.size();
        open_.segments.push_back(std::move(s));
    }
    return open_.segments.back();
}

WriteBehind::File* WriteBehind::adopt(std::FILE* fp, const std::string& path, std::unique_ptr<char[]> buffer) {
    File* f = new File;
    f->path = path;
    f->fp = fp;
    f->stream_buffer = std::move(buffer);
    return f;
}

WriteBehind::File* WriteBehind::create(const std::string& path, bool fails) {
    File* f = new File;
    f->path = path;
    f->create = true;
    f->create_fails = fails;
    return f;
}

void WriteBehind::fail_here(File* file) {
    Segment& s = segment_for(file);
    if (s.fail_at == kNoFailure) s.fail_at = s.end;
}

void WriteBehind::write(File* file, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        if (open_.bytes.capacity() == 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            open_.bytes = take_buffer(lock);
        }
        Segment& s = segment_for(file);
        size_t k = std::min(n, kBufferBytes - open_.bytes.size());
        open_.bytes.insert(open_.bytes.end(), p, p + k);
        s.end = open_.bytes.size();
        p += k;
        n -= k;
        if (open_.bytes.size() == kBufferBytes) submit_open();
    }
}

void WriteBehind::close(File* file) {
    Segment& s = segment_for(file);
    s.close = true;
    if (open_.segments.size() >= kFilesPerBuffer) submit_open();
}

std::optional<WriteBehind::Failure> WriteBehind::wait() {
    submit_open();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return jobs_.empty() && busy_ == 0; });
    return failure_;
}

// The buffer being filled goes to the thread (or is done here when no
// thread could be had).
void WriteBehind::submit_open() {
    if (open_.segments.empty()) return;
    Job job = std::move(open_);
    open_ = Job();
    job.creates = !abandoned_;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!thread_.joinable() && !no_thread_) {
        try {
            thread_ = std::thread(&WriteBehind::run, this);
        } catch (const std::system_error&) {
            no_thread_ = true;
        }
    }
    if (no_thread_) {
        lock.unlock();
        std::optional<Failure> failure = finish(job);
        lock.lock();
        done(job, std::move(failure));
        return;
    }
    bool idle = jobs_.empty() && busy_ == 0;
    jobs_.push_back(std::move(job));
    if (idle) work_.notify_one();  // a busy thread finds the job when it looks again
}

std::vector<char> WriteBehind::take_buffer(std::unique_lock<std::mutex>& lock) {
    done_.wait(lock, [this] { return !free_.empty() || buffers_ < kBuffers; });
    if (free_.empty()) {
        ++buffers_;
        std::vector<char> b;
        b.reserve(kBufferBytes);
        return b;
    }
    std::vector<char> b = std::move(free_.back());
    free_.pop_back();
    return b;
}

void WriteBehind::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return !jobs_.empty() || ending_; });
        if (jobs_.empty()) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        ++busy_;
        lock.unlock();
        std::optional<Failure> failure = finish(job);
        lock.lock();
        --busy_;
        done(job, std::move(failure));
        done_.notify_all();
    }
}

// With the lock held: the first failure kept, the buffer free again.
void WriteBehind::done(Job& job, std::optional<Failure> failure) {
    if (failure && !failure_) failure_ = std::move(failure);
    if (job.bytes.capacity() > 0) {
        job.bytes.clear();
        free_.push_back(std::move(job.bytes));
    }
}

// Every segment's bytes onto its file (created first where it is the
// thread's to create), and the closes; the first step that failed, with
// the system's error.
std::optional<WriteBehind::Failure> WriteBehind::finish(Job& job) {
    std::optional<Failure> failure;
    auto failed = [&failure](File& f, int error, bool create) {
        f.failed = true;
        if (!failure) failure = Failure{f.path, error ? error : EIO, create};
    };
    for (Segment& s : job.segments) {
        File& f = *s.file;
        if (f.create && f.fd < 0 && !f.failed) {
            if (!job.creates) {
                f.failed = true;  // a run that ends leaves nothing it had not made yet
            } else if (f.create_fails) {
                failed(f, EIO, true);
            } else {
                f.fd = ::open(f.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
                if (f.fd < 0) failed(f, errno, true);
            }
        }
        size_t n = std::min(s.end, s.fail_at) - s.begin;
        const char* bytes = job.bytes.data() + s.begin;
        if (n > 0 && !f.failed) {
            if (f.fp ? std::fwrite(bytes, 1, n, f.fp) != n : !write_all(f.fd, bytes, n)) failed(f, errno, false);
        }
        if (s.fail_at != kNoFailure && !f.failed) failed(f, EIO, false);
        if (s.close) {
            if (f.fp) {
                if (std::ferror(f.fp)) failed(f, EIO, false);
                if (std::fclose(f.fp) != 0) failed(f, errno, false);
            } else if (f.fd >= 0 && ::close(f.fd) != 0) {
                failed(f, errno, false);
            }
            delete s.file;
            s.file = nullptr;
        }
    }
    return failure;
}

}  // namespace brantok
