#include "dos/write_behind.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace brantok {

WriteBehind::~WriteBehind() {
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
WriteBehind::Segment& WriteBehind::segment_for(std::FILE* fp, const std::string& path) {
    if (open_.segments.empty() || open_.segments.back().fp != fp || open_.segments.back().close) {
        Segment s;
        s.fp = fp;
        s.path = path;
        s.begin = s.end = open_.bytes.size();
        open_.segments.push_back(std::move(s));
    }
    return open_.segments.back();
}

void WriteBehind::write(std::FILE* fp, const std::string& path, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        if (open_.bytes.capacity() == 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            open_.bytes = take_buffer(lock);
        }
        Segment& s = segment_for(fp, path);
        size_t k = std::min(n, kBufferBytes - open_.bytes.size());
        open_.bytes.insert(open_.bytes.end(), p, p + k);
        s.end = open_.bytes.size();
        p += k;
        n -= k;
        if (open_.bytes.size() == kBufferBytes) submit_open();
    }
}

void WriteBehind::close(std::FILE* fp, const std::string& path, std::unique_ptr<char[]> buffer) {
    Segment& s = segment_for(fp, path);
    s.close = true;
    s.stream_buffer = std::move(buffer);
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

// Every segment's bytes onto its file, and the closes; the first step that
// failed, with the system's error.
std::optional<WriteBehind::Failure> WriteBehind::finish(Job& job) {
    std::optional<Failure> failure;
    auto failed = [&failure](const Segment& s, int error) {
        if (!failure) failure = Failure{s.path, error ? error : EIO};
    };
    for (Segment& s : job.segments) {
        size_t n = s.end - s.begin;
        if (n > 0 && std::fwrite(job.bytes.data() + s.begin, 1, n, s.fp) != n) failed(s, errno);
        if (s.close) {
            if (std::ferror(s.fp)) failed(s, EIO);
            if (std::fclose(s.fp) != 0) failed(s, errno);
            s.stream_buffer.reset();
        }
    }
    return failure;
}

}  // namespace brantok
