// Files written and closed on a thread of their own, so that the system's
// work of putting their bytes in place overlaps the program's work of
// making the next ones (an import decodes the next attachment while the
// last one is written).
//
// A file is handed over by DosFile::write_behind(): its bytes are copied
// into a few large buffers and written in order, then it is closed. A
// write or close that fails there is reported by wait(), which the owner
// calls before anything that names those files is written (the store's
// records) and before the files are synced: a failure is never taken for
// success, only told a little later.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brantok {

class WriteBehind {
public:
    WriteBehind() = default;
    // Waits for every file handed over; then the thread ends.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Bytes for the stream `fp` (the file `path`), copied: written on the
    // thread in the order given. Waits while every buffer is taken.
    void write(std::FILE* fp, const std::string& path, const void* data, size_t n);
    // The stream's bytes handed over so far are written, then it is closed
    // and `buffer` (its stdio buffer) freed.
    void close(std::FILE* fp, const std::string& path, std::unique_ptr<char[]> buffer);
    // Waits until every file handed over is written and closed. The path
    // and the system's error of the first one that failed, if one did (it
    // stays reported: nothing that names the files may be written then).
    struct Failure {
        std::string path;
        int error = 0;
    };
    std::optional<Failure> wait();

    // A buffer holds this many bytes; at most kBuffers are in use.
    static constexpr size_t kBufferBytes = 128 * 1024;
    static constexpr size_t kBuffers = 3;
    // Files a buffer may hold, open until the thread closes them (the
    // process may hold only so many open files).
    static constexpr size_t kFilesPerBuffer = 32;

private:
    // A run of one file's bytes in a buffer, and whether the file closes
    // behind them.
    struct Segment {
        std::FILE* fp = nullptr;
        std::string path;
        size_t begin = 0, end = 0;
        bool close = false;
        std::unique_ptr<char[]> stream_buffer;
    };
    // A buffer for the thread: the bytes of one file or of many small ones
    // (handed over when full, or at wait()), so that it wakes seldom.
    struct Job {
        std::vector<char> bytes;
        std::vector<Segment> segments;
    };
    Segment& segment_for(std::FILE* fp, const std::string& path);
    void submit_open();
    std::vector<char> take_buffer(std::unique_lock<std::mutex>& lock);
    void run();
    void done(Job& job, std::optional<Failure> failure);
    static std::optional<Failure> finish(Job& job);

    std::mutex mutex_;
    std::condition_variable work_;  // a job came, or the end
    std::condition_variable done_;  // a job is done, a buffer free
    std::deque<Job> jobs_;
    size_t busy_ = 0;               // jobs taken by the thread, not done
    std::vector<std::vector<char>> free_;
    size_t buffers_ = 0;            // buffers made
    std::optional<Failure> failure_;
    bool ending_ = false;
    bool no_thread_ = false;        // none could be started: jobs are done at once
    std::thread thread_;
    // the buffer being filled (main thread only)
    Job open_;
};

}  // namespace brantok
