// The cc:Mail store in ccPath: its directory, the folder list "inbox.fld",
// the message index "inbox.ccm" and the attachment counter "inbox.att".
//
// One Store is made for a run. It keeps the index and the counter open
// from their first use to the end of the run and writes them in place. The
// numbers it hands out and the records of filed messages are held back and
// written together (see flush), a few hundred messages at a time and at
// every sync. A run that ends early writes those of the messages whose
// files are all whole and removes the files of the others (~Store).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dos/directory.h"
#include "dos/dos.h"
#include "store/drive_map.h"
#include "store/message_reader.h"
#include "store/records.h"

namespace brantok {

struct Folder {
    int16_t number = 0;
    std::string name;
};

// The folder list holds at most this many folders.
constexpr int kMaxFolders = 200;

// What the records held back file, noted before they are written (the
// import's journal of its mailbox), so that a run that is killed in
// between leaves the next one able to tell which messages are filed.
class RecordsNote {
public:
    virtual ~RecordsNote() = default;
    // The held records are about to be written; false when they cannot be
    // noted, and then none is written.
    virtual bool before_records() = 0;
    // The records noted are written.
    virtual void records_written() = 0;
    // Ends the run with the error of a before_records() that failed.
    [[noreturn]] virtual void fail() = 0;
};

class Store {
public:
    // `prefix` is ccPath, with its trailing separator; `verbose` is the
    // setting of that name (the filing step traces the folder with 1);
    // `env` is the run's (its clock, and the fault policy of ccPath's
    // files); `drives` where the palmtop's paths lie on this host.
    Store(std::string prefix, int16_t verbose, Env& env, DriveMap drives = DriveMap());
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& prefix() const { return files_.prefix(); }
    // The files of ccPath.
    Directory& files() { return files_; }
    Env& env() const { return files_.env(); }
    // Where the palmtop's drives are, for the paths of attachment items.
    DriveMap& drives() { return drives_; }
    // Writes and closes files on a thread of its own (DosFile::write_behind):
    // every one is complete before a record is written (flush), and a
    // failure ends the run there.
    WriteBehind& write_behind() { return write_behind_; }

    // Reads "inbox.fld", or ends the run with "inbox.fld not found.
    // ccPath=<path>".
    void read_folders();
    const std::vector<Folder>& folders() const { return folders_; }

    // Takes the next message number from the index's last-number field
    // (written at the next flush, as the attachment counter is).
    uint32_t next_message_number();
    // Takes the next attachment number; returns the new attachment file's
    // full path, ccPath + eight hex digits + ".ATT".
    std::string next_attachment_path();
    // Takes the next message number and creates its message file
    // "NNNNNNNN.msg" as `f`, never over an existing file: a number whose
    // file exists (a counter behind the files) is passed over, and the
    // last-number field moves on with it. Ends the run with "File error,
    // aborting" when the file cannot be created.
    uint32_t create_message_file(DosFile& f);
    // Takes the next attachment number and opens its new file as `f`,
    // created, written and closed on the store's writing thread; returns its
    // full path. A number whose file exists is passed over. Ends the run
    // with "File error while opening attachment file. Aborting" at the next
    // flush when the thread could not create it.
    std::string create_attachment_file(DosFile& f);
    // Gives the closed file `path` (a temporary file of ccPath) the next
    // attachment name, never over an existing file; returns the new full
    // path. A rename that fails ends the run with "Write error on <path>".
    std::string file_as_attachment(const std::string& path);

    // The filing step: appends the index record(s) of message `number`,
    // into folder `folder` (0 = none), dated as `dated`; held back until
    // the next flush. `files` are the message's files (the message file,
    // its attachment files), all handed over: the store's from now on, it
    // removes them should the run end before it writes their records.
    void file_message(uint32_t number, int folder, const MessageHeader& dated, std::vector<std::string> files = {});

    // Appends the record of message `number`'s own file that goes with the
    // folder entry `entry` (a write cut short between the two left the
    // entry alone); held back until the next flush.
    void file_own_record(uint32_t number, const IndexRecord& entry);

    // The index is there to be scanned: false when it does not exist (the
    // send job then has nothing to do). Ends the run with "Unable to open
    // <ccPath>inbox.ccm. Aborting" when it is there but cannot be opened
    // for update (a read-only file, a directory).
    bool has_index();

    // Highest number among the regular files "NNNNNNNN.<extension>" of
    // ccPath (eight hex digits, any letter case), or nothing.
    std::optional<uint32_t> highest_file_number(const char* extension);

    // Called with each record and its byte offset in the index.
    using RecordVisit = std::function<void(const IndexRecord&, long at)>;
    // Walks the message index from its first record to its last whole one
    // (a fragment left by an interrupted write is no record), calling
    // `visit` with each. The index is read in blocks, each from its place
    // (so a record that `visit` moves is read as it was); a failed read
    // ends the run with "Read error on <path>", a failed seek with "Write
    // error on <path>". Ends the run with "Unable to open <ccPath>inbox.ccm.
    // Aborting" when there is no index.
    void walk_index(const RecordVisit& visit);
    // For a look inside the store that changes nothing (brantok-store):
    // each of these opens its file for reading only, and only a regular
    // file; none opens the store's files for update or creates one.
    //
    // The index as it stands: its last-number field, its whole records in
    // their order and the bytes behind the last whole one. Nothing when it
    // is missing, shorter than its last-number field, or cannot be read.
    struct IndexContents {
        uint32_t last_number = 0;
        std::vector<IndexRecord> records;
        long fragment = 0;
    };
    std::optional<IndexContents> read_index();
    // The attachment counter; nothing when it is missing, shorter than its
    // four bytes, or cannot be read.
    std::optional<uint32_t> read_counter();
    // The message file of `number` read whole; nothing when it cannot be
    // opened or read, or is larger than any message file cc:Mail writes
    // (`why` says which).
    std::optional<StoredMessage> read_message(uint32_t number, std::string* why);

    // Writes `rec`, moved to `folder`, back over its 26 bytes at `at`, every
    // other byte as read; no other record, nor the last-number field, is
    // written. A failed seek or write ends the run with "Write error on
    // <path>".
    void move_record(long at, IndexRecord rec, int16_t folder);
    // Puts the index on the disk (after a flush: the records moved and
    // those held back), and nothing else; a failure ends the run with
    // "Write error on <path>. Aborting".
    void sync_index();

    // Writes what is held back: the attachment counter and the index's
    // last-number field first, then the records behind the index's last
    // one. A failed write ends the run with "Write error on <path>.
    // Aborting".
    void flush();

    // From now on `note` (nullptr: none) is told of every write of held
    // records, before and after it.
    void set_records_note(RecordsNote* note) { note_ = note; }

    // On the way out of a run that ends early: what the destructor does
    // (see store.cpp), once, while the note can still be told. Nothing is
    // held afterwards.
    void flush_on_error() noexcept;

    // Puts the index, the counter and every file written to ccPath on the
    // disk (after a flush); a failure ends the run with "Write error on <path>. Aborting".
    void sync();

    // Closes the index and the counter after a flush, checked: a failure ends the run
    // with "Write error on <path>. Aborting".
    void close();

private:
    // The message index, opened for update; ends the run with "Unable to
    // open <ccPath>inbox.ccm. Aborting" when there is none.
    DosFile& index();
    // "Unable to open <the index>. Aborting" and the reason of the failed open.
    [[noreturn]] void index_open_failed();
    uint32_t read_last_number();
    // where the records held back go (behind the index's last whole one)
    void find_records_end();
    bool note_before_records() noexcept;
    void open_counter();
    void write_counter(DosFile& f, uint32_t value);

    Directory files_;
    DriveMap drives_;
    // writes and closes the attachment files of an import
    WriteBehind write_behind_;
    int16_t verbose_;
    std::vector<Folder> folders_;
    DosFile index_;
    DosFile counter_;
    // What the index and the counter hold, once read: nobody else changes
    // them while the run holds the store.
    std::optional<uint32_t> last_number_;
    long records_end_ = -1;  // behind the last whole index record
    std::optional<uint32_t> counter_value_;
    // not written yet: the values above, and the records that go behind
    // records_end_
    bool last_number_held_ = false;
    bool counter_held_ = false;
    std::string held_records_;
    // the messages whose records are held, in the order filed: where their
    // records end in held_records_ (0 while they are made), and their files
    struct HeldMessage {
        size_t records_end = 0;
        std::vector<std::string> files;
    };
    std::vector<HeldMessage> held_messages_;
    RecordsNote* note_ = nullptr;
};


// Byte offset behind the last whole index record of an index of `length`
// bytes: a fragment left by an interrupted write is not a record.
long index_records_end(long length);

}  // namespace brantok
