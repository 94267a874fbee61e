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

void WriteBehind::write(std::FILE* fp, const std::string& path, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        if (open_.fp != fp) {
            submit_open();
            open_.fp = fp;
            open_.path = path;
        }
        if (open_.bytes.capacity() == 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            open_.bytes = take_buffer(lock);
        }
        size_t k = std::min(n, kBufferBytes - open_.bytes.size());
        open_.bytes.insert(open_.bytes.end(), p, p + k);
        p += k;
        n -= k;
        if (open_.bytes.size() == kBufferBytes) submit_open();
    }
}

void WriteBehind::close(std::FILE* fp, const std::string& path, std::unique_ptr<char[]> buffer) {
    if (open_.fp != fp) {
        submit_open();
        open_.fp = fp;
        open_.path = path;
    }
    open_.close = true;
    open_.stream_buffer = std::move(buffer);
    submit_open();
}

std::optional<WriteBehind::Failure> WriteBehind::wait() {
    submit_open();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return jobs_.empty() && busy_ == 0; });
    return failure_;
}

// The buffer being filled goes to the thread.
void WriteBehind::submit_open() {
    if (!open_.fp) return;
    Job job = std::move(open_);
    open_ = Job();
    submit(std::move(job));
}

void WriteBehind::submit(Job job) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&WriteBehind::run, this);
        } catch (const std::system_error&) {
            // no thread to be had: the job is done here and now
            lock.unlock();
            int error = finish(job);
            lock.lock();
            if (error && !failure_) failure_ = Failure{job.path, error};
            if (job.bytes.capacity() > 0) {
                job.bytes.clear();
                free_.push_back(std::move(job.bytes));
            }
            return;
        }
    }
    jobs_.push_back(std::move(job));
    work_.notify_one();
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
        int error = finish(job);
        lock.lock();
        --busy_;
        if (error && !failure_) failure_ = Failure{job.path, error};
        if (job.bytes.capacity() > 0) {
            job.bytes.clear();
            free_.push_back(std::move(job.bytes));
        }
        done_.notify_all();
    }
}

// The job's bytes onto its file, and the close; the system's error of the
// first step that failed, or 0.
int WriteBehind::finish(Job& job) {
    int error = 0;
    if (!job.bytes.empty() && std::fwrite(job.bytes.data(), 1, job.bytes.size(), job.fp) != job.bytes.size())
        error = errno ? errno : EIO;
    if (job.close) {
        if (std::ferror(job.fp) && !error) error = EIO;
        if (std::fclose(job.fp) != 0 && !error) error = errno ? errno : EIO;
        job.stream_buffer.reset();
    }
    return error;
}

}  // namespace brantok
