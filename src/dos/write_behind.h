// Files written and closed on a thread of their own, so that the system's
// work of putting their bytes in place overlaps the program's work of
// making the next ones (an import decodes the next attachment while the
// last one is written).
//
// A file is one the caller opened and hands over (DosFile::write_behind),
// or one the thread creates itself (DosFile::create_behind: a new file,
// never put over one that exists). Its bytes are copied into a few large
// buffers and written in order, then it is closed. A create, write or close
// that fails there is reported by wait(), which the owner calls before
// anything that names those files is written (the store's records) and
// before the files are synced: a failure is never taken for success, only
// told a little later. The thread takes the files in the order they were
// handed over: when a file fails, every file closed before it is whole.
//
// A step that the fault policy fails (DosFile counts it when it is handed
// over, so the count does not hang on the thread's pace) fails on the
// thread, where the system's failure would: the create makes nothing, a
// write leaves the bytes before it written and none after.
//
// The fatal path ends every WriteBehind of the run (abandon_all) before it
// removes the run's temporary files, so that none is created behind their
// removal.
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
    WriteBehind();
    // Waits for every file handed over; then the thread ends.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // A file of the thread's, from its adopt() or create() to its close().
    class File;
    // The stream `fp` (the file `path`, nothing written to it yet), whose
    // writes and close are the thread's from now on; `buffer` is its stdio
    // buffer, freed when it is closed.
    File* adopt(std::FILE* fp, const std::string& path, std::unique_ptr<char[]> buffer);
    // The new file `path`, created by the thread before its first bytes
    // (never over an existing file, also not over a symbolic link); with
    // `fails`, the thread's create fails (EIO) and makes nothing.
    File* create(const std::string& path, bool fails = false);
    // Bytes for `file`, copied: written on the thread in the order given.
    // Waits while every buffer is taken.
    void write(File* file, const void* data, size_t n);
    // The file's next write on the thread fails here (EIO): the bytes
    // handed over before are written, none after; it is still closed.
    void fail_here(File* file);
    // The file's bytes handed over so far are written, then it is closed;
    // the handle is the thread's again.
    void close(File* file);
    // Waits until every file handed over is written and closed. The path,
    // the step and the system's error of the first one that failed, if one
    // did (it stays reported: nothing that names the files may be written
    // then).
    struct Failure {
        std::string path;
        int error = 0;
        bool create = false;  // the file could not be created
    };
    std::optional<Failure> wait();
    // wait() of every WriteBehind there is; from then on none of them
    // creates a file (the fatal path's, before the temporary files go: a
    // file closed while the run unwinds is not made after them).
    static void abandon_all();

    // A buffer holds this many bytes; at most kBuffers are in use.
    static constexpr size_t kBufferBytes = 128 * 1024;
    static constexpr size_t kBuffers = 3;
    // Files a buffer may hold, open until the thread closes them (the
    // process may hold only so many open files).
    static constexpr size_t kFilesPerBuffer = 32;

private:
    // A run of one file's bytes in a buffer, and whether the file closes
    // behind them.
    static constexpr size_t kNoFailure = static_cast<size_t>(-1);
    struct Segment {
        File* file = nullptr;
        size_t begin = 0, end = 0;
        bool close = false;
        size_t fail_at = kNoFailure;  // a failure of the policy's at this byte
    };
    // A buffer for the thread: the bytes of one file or of many small ones
    // (handed over when full, or at wait()), so that it wakes seldom.
    struct Job {
        std::vector<char> bytes;
        std::vector<Segment> segments;
        bool creates = true;  // false once abandoned
    };
    Segment& segment_for(File* file);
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
    bool abandoned_ = false;        // main thread only
    bool no_thread_ = false;        // none could be started: jobs are done at once
    std::thread thread_;
    // the buffer being filled (main thread only)
    Job open_;
};

}  // namespace brantok
