#include "send/spool_writer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

#include "dos/directory.h"
#include "dos/fatal.h"
#include "util/text.h"

namespace brantok {

namespace {

// Pending bytes are handed to the file in blocks of about this size; a
// piece at least this long goes out in one write of its own.
constexpr size_t kBlock = 64 * 1024;

// "outgoing." and the kind letter: the number stands behind them.
constexpr size_t kNumberAt = 10;

}  // namespace

void spool_file_error(const std::string& path, int error) {
    fatal_because(255, stdout, path, error, "File error!!! (Enough File Handles Available?)\n");
}

int last_outgoing(Directory& spool, char kind) {
    int last = -1;
    for (const std::string& name : spool.find_files(std::string("outgoing.") + kind + "??")) {
        int16_t t = static_cast<int16_t>(atol32(name.c_str() + kNumberAt));
        if (t > last) last = t;
    }
    return last;
}

namespace {

// "outgoing.m07"; empty past 99.
std::string spool_name(bool news, int n) {
    if (n >= 100) return std::string();
    char name[32];
    std::snprintf(name, sizeof name, "outgoing.%c%2.2i", news ? 'n' : 'm', n);
    return name;
}

std::string spool_dir_path(Directory& spool) {
    return spool.prefix().empty() ? "." : spool.prefix();
}

}  // namespace

std::string SpoolBatch::next_name(bool news) {
    return spool_name(news, last_outgoing(spool_, news ? 'n' : 'm') + 1 + held_[news ? 1 : 0]);
}

SpoolBatch::~SpoolBatch() {
    for (const Finished& f : files_) {
        spool_.remove(spool_.name_of(f.temp_path));
        dos_untrack_temp(f.temp_path);
    }
}

void SpoolBatch::add(const SpoolWriter& out) {
    files_.push_back(Finished{out.temp_path(), out.name()});
    // "outgoing." and the kind letter
    ++held_[out.name()[kNumberAt - 1] == 'n' ? 1 : 0];
}

void SpoolBatch::put_in_place() {
    if (files_.empty()) return;
    // every file whole on the disk before any name appears
    if (!spool_.sync()) write_error(spool_dir_path(spool_));
    for (const Finished& f : files_) {
        if (!spool_.rename(spool_.name_of(f.temp_path), f.name)) write_error(spool_.prefix() + f.name);
        dos_untrack_temp(f.temp_path);
    }
    files_.clear();
    held_[0] = held_[1] = 0;
    // the new names are on the disk before anything counts on them (the
    // messages' records moving to the sent folder)
    if (!spool_.sync_entries()) write_error(spool_dir_path(spool_));
}

SpoolWriter::SpoolWriter(Directory& spool, std::string name)
    : spool_(spool), name_(std::move(name)), path_(spool.prefix() + name_) {
    // Every spool file of this kind was counted, so whatever holds the
    // name now is no file (a directory): the spool file cannot be made.
    if (spool_.exists(name_)) spool_file_error();
    std::optional<std::string> temp = spool_.create_unique(file_);
    if (!temp) spool_file_error(spool_.prefix(), file_.open_error());
    temp_path_ = *temp;
    // the blocks gathered here are the writes; no second buffer behind them
    file_.set_unbuffered();
}

SpoolWriter::~SpoolWriter() {
    if (!done_) discard();
}

void SpoolWriter::maybe_flush() {
    if (pending_.size() >= kBlock) flush();
}

void SpoolWriter::flush() {
    if (pending_.empty()) return;
    if (!file_.write(pending_)) write_error(path_);
    pending_.clear();
}

void SpoolWriter::text(const char* data, size_t n) {
    if (n == 0) return;
    const char* start = data;
    const char* end = data + n;
    while (start < end) {
        const char* lf = static_cast<const char*>(std::memchr(start, '\n', static_cast<size_t>(end - start)));
        if (!lf) {
            pending_.append(start, end);
            break;
        }
        bool cr_before = lf > data ? lf[-1] == '\r' : after_cr_;
        pending_.append(start, lf);
        if (!cr_before) pending_ += '\r';
        pending_ += '\n';
        start = lf + 1;
    }
    after_cr_ = end[-1] == '\r';
    maybe_flush();
}

void SpoolWriter::text(const char* s) {
    text(s, std::strlen(s));
}

void SpoolWriter::printf(const char* fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    std::va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n > 0) {
        std::string formatted(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(&formatted[0], formatted.size(), fmt, again);
        text(formatted.data(), static_cast<size_t>(n));
    }
    va_end(again);
}

void SpoolWriter::raw(const char* data, size_t n) {
    if (n == 0) return;
    after_cr_ = data[n - 1] == '\r';
    if (n < kBlock) {
        pending_.append(data, n);
        maybe_flush();
        return;
    }
    flush();
    if (!file_.write(data, n)) write_error(path_);
}

void SpoolWriter::finish() {
    flush();
    if (!file_.close()) write_error(path_);
    done_ = true;
}

void SpoolWriter::discard() {
    done_ = true;
    pending_.clear();
    file_.close();
    spool_.remove(spool_.name_of(temp_path_));
    dos_untrack_temp(temp_path_);
}

}  // namespace brantok
