#include "store/store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dos/fatal.h"
#include "store/coding.h"
#include "util/text.h"

namespace brantok {

namespace {

const char kIndexName[] = "inbox.ccm";
const char kFolderListName[] = "inbox.fld";
const char kCounterName[] = "inbox.att";

// The index is walked this many records at a time.
constexpr size_t kRecordsPerRead = 2048;
// Records of filed messages held back before they are written together.
constexpr size_t kHeldRecordBytes = 8192;
// A message file larger than this is not one cc:Mail wrote.
constexpr long kMaxMessageFile = 64L << 20;

// Reads the index `f`: its last-number field into `last_number` (left
// alone when the file is shorter), then its records from the first up to
// `end`, calling `visit` with each. The records are read in blocks, each
// from its place, so a record that `visit` moves is read as it was; a read
// that comes short ends the walk. false when a seek or a read fails.
bool read_index_file(DosFile& f, long end, std::optional<uint32_t>& last_number, const Store::RecordVisit& visit) {
    uint8_t b[4];
    if (!f.seek(0)) return false;
    if (!f.read_exact(b, sizeof b)) return !f.read_failed();
    last_number = get_le32(b);
    std::vector<uint8_t> block(kRecordsPerRead * kIndexRecordSize);
    for (long pos = 4; pos + static_cast<long>(kIndexRecordSize) <= end;) {
        size_t records = std::min(kRecordsPerRead, static_cast<size_t>(end - pos) / kIndexRecordSize);
        size_t want = records * kIndexRecordSize;
        if (!f.seek(pos)) return false;
        size_t got = f.read(block.data(), want);
        for (size_t i = 0; i < got / kIndexRecordSize; ++i)
            visit(decode_index_record(&block[i * kIndexRecordSize]), pos + static_cast<long>(i * kIndexRecordSize));
        if (got < want) break;
        pos += static_cast<long>(want);
    }
    return !f.read_failed();
}

}  // namespace

long index_records_end(long length) {
    if (length < 4) return 4;
    return 4 + ((length - 4) / static_cast<long>(kIndexRecordSize)) * static_cast<long>(kIndexRecordSize);
}

Store::Store(std::string prefix, int16_t verbose, Env& env, DriveMap drives)
    : files_(std::move(prefix), env), drives_(std::move(drives)), verbose_(verbose) {}

// A run that ends early (the fatal path, or an exception) still files the
// messages that were complete before it, and leaves no file that no record
// names. Complete are the messages held before the first one that has a
// file the writing thread could not write (or whose records the run ended
// in the middle of making): the thread takes the files in
// the order they were handed over, and a message hands its files over
// before it is filed, so every file of those before was whole when that
// one failed. Later messages may be whole too; they go with it, so that
// what a run files is always its mailbox's messages up to one, which the
// next run files on from. The numbers are written before the records, as
// flush writes them; where they cannot be, no record is. Everything else
// the run made goes: the files of the messages not filed (those of the
// open message are temporary files of the run, removed before this), and
// a counter shorter than its four bytes. A failure here goes unsaid, as
// the run already ends with the error that brought it here.
Store::~Store() {
    flush_on_error();
}

void Store::flush_on_error() noexcept {
    std::optional<WriteBehind::Failure> failed = write_behind_.wait();
    size_t complete = held_messages_.size();
    for (size_t i = 0; i < complete; ++i) {
        const std::vector<std::string>& files = held_messages_[i].files;
        bool file_failed = failed && std::find(files.begin(), files.end(), failed->path) != files.end();
        if (file_failed || held_messages_[i].records_end == 0) complete = i;
    }

    bool numbers_written = true;
    uint8_t b[4];
    if (counter_held_ && counter_.is_open()) {
        put_le32(b, *counter_value_);
        numbers_written = counter_.write_at(0, b, 4);
        counter_held_ = false;
    }
    if (counter_.is_open()) {
        // a short counter is a missing one; one that is not there says so
        long size = counter_.size();
        if (size >= 0 && size < 4) {
            std::string path = counter_.path();
            (void)counter_.close();
            (void)files_.remove(files_.name_of(path));
        }
    }
    if (last_number_held_ && index_.is_open()) {
        put_le32(b, *last_number_);
        numbers_written = index_.write_at(0, b, 4) && numbers_written;
        last_number_held_ = false;
    }

    size_t filed = 0;
    if (numbers_written && complete > 0 && index_.is_open() && note_before_records()) {
        if (index_.write_at(records_end_, held_records_.data(), held_messages_[complete - 1].records_end)) {
            filed = complete;
        } else {
            // no record stays of a message whose files go: the index is cut
            // back, or where it cannot be, the messages whose records are
            // whole in it keep their files
            (void)index_.truncate(records_end_);
            long length = index_.size();
            while (filed < complete && length >= records_end_ + static_cast<long>(held_messages_[filed].records_end))
                ++filed;
        }
    }
    for (size_t i = filed; i < held_messages_.size(); ++i)
        for (const std::string& path : held_messages_[i].files) (void)files_.remove(files_.name_of(path));
    held_messages_.clear();
    held_records_.clear();
}

// The note of the records about to be written, on the way out: a note that
// fails, or ends the run itself, lets no record be written.
bool Store::note_before_records() noexcept {
    if (!note_) return true;
    try {
        return note_->before_records();
    } catch (...) {
        return false;
    }
}

void Store::read_folders() {
    DosFile f;
    if (!files_.open(f, kFolderListName, OpenMode::ReadRegular))
        fatal_because(255, stdout, prefix() + kFolderListName, f.open_error(), "inbox.fld not found. ccPath=%s",
                      (prefix() + kFolderListName).c_str());

    folders_.clear();
    // a list cut short by a failed read would file messages into no folder
    auto read_or_die = [&f](void* buf, size_t n) {
        if (f.read_exact(buf, n)) return true;
        if (f.read_failed()) read_error(f.path());
        return false;
    };
    uint8_t b[2];
    if (!read_or_die(b, 2)) return;
    int count = static_cast<int16_t>(get_le16(b));
    count = std::min(count, kMaxFolders);
    for (int i = 0; i < count; ++i) {
        // folder number (2), name length L (2), L bytes holding the name
        uint8_t head[4];
        if (!read_or_die(head, 4)) break;
        uint16_t len = get_le16(head + 2);
        // a name is kept to 99 bytes; the rest of its L bytes is skipped
        char name[100] = {};
        size_t take = std::min<size_t>(len, sizeof name - 1);
        if (!read_or_die(name, take)) break;
        if (len > take && !f.seek(f.tell() + static_cast<long>(len - take))) break;
        folders_.push_back(Folder{static_cast<int16_t>(get_le16(head)), std::string(name, strnlen(name, take))});
    }
}

bool Store::has_index() {
    if (index_.is_open()) return true;
    if (files_.open(index_, kIndexName, OpenMode::UpdateRegular)) {
        index_.set_unbuffered();
        return true;
    }
    // an index that is there but cannot be written (read-only, no regular
    // file) is no empty outbox
    if (index_.open_error() != ENOENT) index_open_failed();
    return false;
}

DosFile& Store::index() {
    if (!has_index()) index_open_failed();
    return index_;
}

void Store::index_open_failed() {
    const std::string& path = index_.path();
    fatal_because(255, stdout, path, index_.open_error(), "Unable to open %s. Aborting", path.c_str());
}

void Store::walk_index(const RecordVisit& visit) {
    DosFile& f = index();
    flush();
    long length = f.size();
    if (length < 0) read_error(f.path());
    std::optional<uint32_t> last_number;
    if (!read_index_file(f, index_records_end(length), last_number, visit)) {
        if (f.read_failed()) read_error(f.path());
        write_error(f.path());  // a seek that failed
    }
}

std::optional<Store::IndexContents> Store::read_index() {
    DosFile f;
    if (!files_.open(f, kIndexName, OpenMode::ReadRegular)) return std::nullopt;
    long length = f.size();
    if (length < 4) return std::nullopt;
    IndexContents index;
    long end = index_records_end(length);
    index.fragment = length - end;
    std::optional<uint32_t> last_number;
    auto keep = [&index](const IndexRecord& r, long) { index.records.push_back(r); };
    if (!read_index_file(f, end, last_number, keep) || !last_number) return std::nullopt;
    index.last_number = *last_number;
    return index;
}

std::optional<uint32_t> Store::read_counter() {
    DosFile f;
    uint8_t b[4];
    if (!files_.open(f, kCounterName, OpenMode::ReadRegular) || !f.read_exact(b, sizeof b)) return std::nullopt;
    return get_le32(b);
}

std::optional<StoredMessage> Store::read_message(uint32_t number, std::string* why) {
    auto fail = [why](const char* reason) {
        if (why) *why = reason;
        return std::nullopt;
    };
    DosFile f;
    if (!files_.open(f, message_file_name(number, kStoredMessageExtension), OpenMode::ReadRegular))
        return fail("cannot be opened");
    long size = f.size();
    if (size < 0) return fail("size cannot be told");
    if (size > kMaxMessageFile) return fail("is larger than any message file");
    std::string bytes(static_cast<size_t>(size), '\0');
    if (f.read(&bytes[0], bytes.size()) != bytes.size() || f.read_failed()) return fail("cannot be read");
    return read_message_file(bytes);
}

void Store::move_record(long at, IndexRecord rec, int16_t folder) {
    rec.folder = folder;
    uint8_t raw[kIndexRecordSize];
    encode_index_record(rec, raw);
    DosFile& f = index();
    if (!f.write_at(at, raw, sizeof raw)) write_error(f.path());
}

void Store::sync_index() {
    flush();
    if (index_.is_open() && !index_.flush_and_sync()) write_error(index_.path());
}

uint32_t Store::read_last_number() {
    DosFile& f = index();
    if (last_number_) return *last_number_;
    uint8_t b[4];
    seek_or_die(f, 0);
    if (!f.read_exact(b, 4)) {
        if (f.read_failed()) read_error(f.path());
        fatal(255, stdout, "Unable to open %s%s. Aborting", prefix().c_str(), kIndexName);
    }
    last_number_ = get_le32(b);
    return *last_number_;
}

// A counter is four bytes at the start of a file that is never shorter:
// one pwrite of four bytes that lie in one page and one disk sector. The
// system copies them into the file's page in one piece (a process that is
// killed stops only between pages), so a kill leaves the old value or the
// new one, never a mix. Nothing depends on more: a counter behind the
// files in use only makes the numbers move on past them (no file is ever
// created over another), and a counter file cut short is taken as missing.
void Store::write_counter(DosFile& f, uint32_t value) {
    uint8_t b[4];
    put_le32(b, value);
    if (!f.write_at(0, b, 4)) write_error(f.path());
}

uint32_t Store::next_message_number() {
    uint32_t next = read_last_number() + 1;
    last_number_ = next;
    last_number_held_ = true;
    return next;
}

void Store::open_counter() {
    if (!files_.open(counter_, kCounterName, OpenMode::UpdateRegular) &&
        (files_.exists(kCounterName) || !files_.open(counter_, kCounterName, OpenMode::CreateBinary))) {
        // a counter that exists but cannot be updated (or is no regular
        // file) is never started again: that would hand out the names of
        // existing files
        fatal(255, stderr, "File error while opening attachment file. Aborting");
    }
    counter_.set_unbuffered();
    long size = counter_.size();
    if (size < 0) read_error(counter_.path());
    if (size < 4) {
        // a counter file that a run left empty or short (killed between
        // creating it and writing it) is a missing one: the numbers go on
        // past the attachment files in use
        counter_value_ = highest_file_number("ATT").value_or(0);
        return;
    }
    uint8_t b[4];
    seek_or_die(counter_, 0);
    if (!counter_.read_exact(b, 4)) read_error(counter_.path());
    counter_value_ = get_le32(b);
}

std::string Store::next_attachment_path() {
    if (!counter_.is_open()) open_counter();
    uint32_t next = *counter_value_ + 1;
    counter_value_ = next;
    counter_held_ = true;
    return prefix() + message_file_name(next, ".ATT");
}

std::optional<uint32_t> Store::highest_file_number(const char* extension) {
    std::optional<uint32_t> high;
    for (const std::string& name : files_.find_files(std::string("????????.") + extension)) {
        std::optional<uint32_t> v = numbered_file(name);
        if (v && (!high || *v > *high)) high = v;
    }
    return high;
}

namespace {

// Far more numbers than a palmtop's store ever holds files: a counter that
// finds every one of them in use is broken.
constexpr int kMaxNumbersInUse = 1 << 20;

}  // namespace

uint32_t Store::create_message_file(DosFile& f) {
    for (int tries = 0; tries < kMaxNumbersInUse; ++tries) {
        uint32_t number = next_message_number();
        std::string name = message_file_name(number, ".msg");
        if (!files_.exists(name) && files_.open(f, name, OpenMode::CreateNew)) return number;
        if (!files_.exists(name) && f.open_error() != EEXIST) break;
        if (verbose_ == 1) std::printf("IN USE: %s, message number moved on\n", name.c_str());
    }
    fatal_because(255, stderr, prefix(), f.open_error(), "File error, aborting");
}

std::string Store::create_attachment_file(DosFile& f) {
    for (int tries = 0; tries < kMaxNumbersInUse; ++tries) {
        std::string name = files_.name_of(next_attachment_path());
        // (the directory table refuses a name in use, in any case)
        if (files_.create_behind(f, name, write_behind_)) return f.path();
        if (verbose_ == 1) std::printf("IN USE: %s, attachment number moved on\n", name.c_str());
    }
    fatal(255, stderr, "File error while opening attachment file. Aborting");
}

std::string Store::file_as_attachment(const std::string& path) {
    for (int tries = 0; tries < kMaxNumbersInUse; ++tries) {
        std::string target = next_attachment_path();
        std::string name = files_.name_of(target);
        if (files_.exists(name)) {
            if (verbose_ == 1) std::printf("IN USE: %s, attachment number moved on\n", name.c_str());
            continue;
        }
        if (!files_.rename_new(files_.name_of(path), name)) write_error(target);
        return files_.path_of(name);
    }
    fatal(255, stderr, "File error while opening attachment file. Aborting");
}

void Store::file_message(uint32_t number, int folder, const MessageHeader& dated, std::vector<std::string> files) {
    // the files are the store's before anything here can end the run
    held_messages_.push_back(HeldMessage{0, std::move(files)});
    uint32_t n = read_last_number();
    find_records_end();

    IndexRecord rec;
    if (folder != 0) {
        rec.folder = static_cast<int16_t>(folder);
        rec.message_number = number;
        rec.fileref = n;
        n = n + 1;
    } else {
        rec.folder = 0;
        rec.message_number = 0;
        rec.fileref = number;
    }
    if (verbose_ == 1) std::printf("FOLDER: %i\n", folder);
    // the date and time as the message header holds them, whatever they are
    static_cast<DateFields&>(rec) = dated;

    // Both records go out in one write, so that a failing write leaves no
    // folder entry without the record of its message file.
    uint8_t r[2 * kIndexRecordSize];
    size_t n_bytes = kIndexRecordSize;
    encode_index_record(rec, r);
    if (folder != 0) {
        rec.message_number = 1;
        rec.folder = 0;
        rec.fileref = number;
        encode_index_record(rec, r + kIndexRecordSize);
        n_bytes = 2 * kIndexRecordSize;
    }
    held_records_.append(reinterpret_cast<const char*>(r), n_bytes);
    held_messages_.back().records_end = held_records_.size();
    if (folder != 0) {
        last_number_ = n;
        last_number_held_ = true;
    }
    if (held_records_.size() >= kHeldRecordBytes) flush();
}

void Store::find_records_end() {
    if (records_end_ >= 0) return;
    // new records go behind the last whole record, over any fragment
    long length = index().size();
    if (length < 0) write_error(index_.path());  // never write over the first records
    records_end_ = index_records_end(length);
}

void Store::file_own_record(uint32_t number, const IndexRecord& entry) {
    find_records_end();
    IndexRecord rec = entry;
    rec.folder = 0;
    rec.message_number = 1;
    rec.fileref = number;
    uint8_t r[kIndexRecordSize];
    encode_index_record(rec, r);
    held_records_.append(reinterpret_cast<const char*>(r), sizeof r);
    // a message of no files of its own: written with those filed after it
    held_messages_.push_back(HeldMessage{held_records_.size(), {}});
}

// The files written behind first, then the counters, the records behind them: a run killed in between
// leaves numbers passed over (no file is ever created over another) and
// message files that no record names, which check reports; never a record
// whose number a later run would hand out again.
void Store::flush() {
    // the files written behind are complete before a record names them
    if (std::optional<WriteBehind::Failure> failed = write_behind_.wait()) {
        // only attachment files are created there
        if (failed->create)
            fatal_because(255, stderr, failed->path, failed->error,
                          "File error while opening attachment file. Aborting");
        write_error(failed->path, failed->error);
    }
    if (counter_held_) {
        write_counter(counter_, *counter_value_);
        counter_held_ = false;
    }
    if (last_number_held_) {
        write_counter(index_, *last_number_);
        last_number_held_ = false;
    }
    if (!held_records_.empty()) {
        // what the records file is noted first (a run killed in between
        // leaves the note, which the next run settles against the index)
        if (note_ && !note_->before_records()) note_->fail();
        if (!index_.write_at(records_end_, held_records_.data(), held_records_.size())) write_error(index_.path());
        records_end_ += static_cast<long>(held_records_.size());
        held_records_.clear();
        if (note_) note_->records_written();
    }
    held_messages_.clear();
}

void Store::sync() {
    flush();
    if (index_.is_open() && !index_.flush_and_sync()) write_error(index_.path());
    if (counter_.is_open() && !counter_.flush_and_sync()) write_error(counter_.path());
    if (!files_.sync()) write_error(prefix());
}

void Store::close() {
    flush();
    if (index_.is_open()) close_or_die(index_);
    if (counter_.is_open()) close_or_die(counter_);
}

}  // namespace brantok
