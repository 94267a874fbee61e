// The import of one spool mailbox: its lines, read in large blocks, go to
// the parser, which hands each message to the filer; each message filed is
// counted on the terminal. The end of the mailbox completes a message that
// is still open.
//
// The mailbox's journal (mailbox_journal.h) says how far it is filed: the
// import reads on from there, drops the messages that a killed run filed,
// notes each batch of records in the journal before they are written, and
// once everything is on the disk says that the whole mailbox is filed.
#include <cerrno>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dos/directory.h"
#include "dos/dos.h"
#include "dos/fatal.h"
#include "mime/media_types.h"
#include "receive/mailbox_journal.h"
#include "receive/mailbox_reader.h"
#include "receive/message_filer.h"
#include "receive/message_parser.h"
#include "receive/receive.h"
#include "settings/settings.h"
#include "store/store.h"
#include "util/charset.h"
#include "util/xxhash64.h"

namespace brantok {

namespace {

constexpr size_t kHashBlock = 64 * 1024;

// Hashes the next `n` bytes of `in` onto `h`; false when the file ends or
// fails first (a failure ends the run).
bool hash_on(DosFile& in, uint64_t n, Xxh64& h) {
    std::vector<char> block(kHashBlock);
    while (n > 0) {
        size_t want = n < block.size() ? static_cast<size_t>(n) : block.size();
        size_t got = in.read(block.data(), want);
        h.update(block.data(), got);
        n -= got;
        if (got < want) {
            if (in.read_failed()) read_error(in.path());
            return false;
        }
    }
    return true;
}

// Where the import of a mailbox begins, from its journal.
struct Start {
    Xxh64 filed;                 // the hash of the bytes filed, up to where reading begins
    bool in_message = false;     // there, a filed message goes on to its closing marker
    bool in_line = false;        // there, a physical line goes on
    uint32_t filed_after = 0;    // the messages that follow are filed (a killed run's)
    std::vector<uint32_t> numbers;  // the messages behind them: filed when a record names the number
};

// The start for `in` under `journal`, with `in` positioned there: the
// filed part when the mailbox begins with it, else the beginning.
Start find_start(DosFile& in, const std::optional<MailboxJournal>& journal) {
    Start start;
    if (journal) {
        long size = in.size();
        if (size < 0) read_error(in.path());
        Xxh64 h;
        if (static_cast<uint64_t>(size) >= journal->filed_length && hash_on(in, journal->filed_length, h) &&
            h.digest() == journal->filed_hash) {
            start.filed = h;
            start.in_message = journal->ends_in_message;
            start.in_line = journal->ends_in_line;
            Xxh64 read = h;
            uint64_t more = journal->read_length - journal->filed_length;
            // the messages a killed run counted lie in what it had read:
            // they count where that is still the same
            if (more > 0 && static_cast<uint64_t>(size) >= journal->read_length && hash_on(in, more, read) &&
                read.digest() == journal->read_hash) {
                start.filed_after = journal->filed_after;
                start.numbers = journal->numbers;
            }
            if (more > 0) seek_or_die(in, static_cast<long>(journal->filed_length));
            return start;
        }
    }
    seek_or_die(in, 0);
    return Start{};
}

// The messages of the mailbox behind where reading began, one by one: each
// is filed, or dropped when the journal shows it filed. Keeps the journal:
// noted before each batch of records is written, and at the end.
class JournalledImport : public MessageSink, public RecordsNote {
public:
    JournalledImport(Store& store, MessageFiler& filer, Directory& spool, std::string journal, Start start,
                     bool progress, const char* progress_end)
        : store_(store),
          filer_(filer),
          journal_(spool, std::move(journal)),
          filed_(start.filed),
          start_in_message_(start.in_message),
          start_in_line_(start.in_line),
          skip_(start.filed_after),
          filed_after_(start.filed_after),
          numbers_(std::move(start.numbers)),
          progress_(progress),
          progress_end_(progress_end) {
        if (!numbers_.empty()) settle();
        store_.set_records_note(this);
    }
    ~JournalledImport() override {
        // a run that ends on an error writes its records here, while the
        // journal can still note them
        store_.flush_on_error();
        store_.set_records_note(nullptr);
    }

    void attach(MailboxReader& reader) { reader_ = &reader; }
    int filed() const { return count_; }

    void message_begins() override {
        drop_ = skip_ > 0;
        if (drop_) {
            --skip_;
        } else if (next_number_ < numbers_.size()) {
            uint32_t n = numbers_[next_number_++];
            drop_ = present_.count(n) > 0;
            if (drop_) entries_.push_back(Entry{n, true});
        }
        if (!drop_) filer_.message_begins();
    }
    void header_ends(const MessageHead& head) override {
        if (!drop_) filer_.header_ends(head);
    }
    void text(std::string_view bytes) override {
        if (!drop_) filer_.text(bytes);
    }
    void header_copy(std::string_view bytes) override {
        if (!drop_) filer_.header_copy(bytes);
    }
    void attachment_begins() override {
        if (!drop_) filer_.attachment_begins();
    }
    void attachment_bytes(const void* data, size_t n) override {
        if (!drop_) filer_.attachment_bytes(data, n);
    }
    void attachment_ends(const std::string& description) override {
        if (!drop_) filer_.attachment_ends(description);
    }
    void message_ends() override {
        if (drop_) return;
        // noted before the filer files it: its record may go out with the
        // batch that filing it completes
        entries_.push_back(Entry{filer_.number(), false});
        filer_.message_ends();
        ++count_;
        if (progress_) std::printf("MESSAGE #%i completed.%s", count_, progress_end_);
    }

    bool before_records() override {
        noted_ = entries_.size();
        MailboxJournal j = base();
        j.read_length = reader_->read_so_far().length();
        j.read_hash = reader_->read_so_far().digest();
        j.filed_after = filed_after_;
        for (const Entry& e : entries_) j.numbers.push_back(e.number);
        return journal_.note(j);
    }
    void records_written() override {
        for (size_t i = 0; i < noted_ && i < entries_.size(); ++i) entries_[i].written = true;
        size_t done = 0;
        while (done < entries_.size() && entries_[done].written) ++done;
        entries_.erase(entries_.begin(), entries_.begin() + static_cast<long>(done));
        filed_after_ += static_cast<uint32_t>(done);
        noted_ = 0;
    }
    [[noreturn]] void fail() override { write_error(journal_.failed()); }

    // Everything read is filed and on the disk: the journal says so, on
    // the disk too, before the count line lets the client take the mailbox
    // (unless it says so already: a mailbox that was filed before).
    void mailbox_filed(bool in_message, const std::optional<MailboxJournal>& before) {
        MailboxJournal j;
        j.filed_length = j.read_length = reader_->read_so_far().length();
        j.filed_hash = j.read_hash = reader_->read_so_far().digest();
        j.ends_in_message = in_message;
        j.ends_in_line = !reader_->read_ends_line();
        if (before && *before == j) return;
        if (!journal_.finish(j)) write_error(journal_.failed());
    }

private:
    struct Entry {
        uint32_t number;
        bool written;  // its records are in the index
    };

    // Which of the killed run's messages a record names. A folder entry
    // whose own record the kill cut off gets it now.
    void settle() {
        std::unordered_set<uint32_t> wanted(numbers_.begin(), numbers_.end());
        std::unordered_map<uint32_t, IndexRecord> entries;
        std::unordered_set<uint32_t> own;
        store_.walk_index([&](const IndexRecord& rec, long) {
            if (rec.folder != 0 && wanted.count(rec.message_number)) entries.emplace(rec.message_number, rec);
            if (rec.folder == 0 && wanted.count(rec.fileref)) own.insert(rec.fileref);
        });
        for (uint32_t n : numbers_) {
            auto entry = entries.find(n);
            if (entry != entries.end() && !own.count(n)) store_.file_own_record(n, entry->second);
            if (entry != entries.end() || own.count(n)) present_.insert(n);
        }
    }

    // the part filed before this run began
    MailboxJournal base() const {
        MailboxJournal j;
        j.filed_length = filed_.length();
        j.filed_hash = filed_.digest();
        j.ends_in_message = start_in_message_;
        j.ends_in_line = start_in_line_;
        return j;
    }

    Store& store_;
    MessageFiler& filer_;
    JournalWriter journal_;
    MailboxReader* reader_ = nullptr;
    Xxh64 filed_;
    bool start_in_message_;
    bool start_in_line_;
    uint32_t skip_;          // messages still to drop as filed
    uint32_t filed_after_;   // messages behind the filed part whose records are written
    std::vector<uint32_t> numbers_;  // the killed run's messages after those
    size_t next_number_ = 0;
    std::unordered_set<uint32_t> present_;  // of those, the ones a record names
    // the messages behind filed_after_, in mailbox order
    std::vector<Entry> entries_;
    size_t noted_ = 0;  // how many of them the journal noted last
    bool drop_ = false;
    int count_ = 0;
    bool progress_;
    const char* progress_end_;
};

}  // namespace

int import_mailbox(const Settings& settings, Store& store, Directory& spool, const std::string& name, bool news) {
    const std::string journal = journal_name(name);
    DosFile in;
    if (!spool.open(in, name, OpenMode::ReadRegular)) {
        // no mailbox is no mail; one that is there and cannot be read (a
        // FIFO, a device, a directory) is never taken for an empty one
        int error = in.open_error();
        if (error == ENODEV || error == EISDIR)
            fatal(255, stdout, "%s is no regular file. Aborting\n", spool.path_of(name).c_str());
        if (error != 0 && error != ENOENT) read_error(spool.path_of(name), error);
        // the mailbox was taken away: the next one of its name is another
        if (spool.exists(journal) && !spool.remove(journal)) write_error(spool.path_of(journal));
        return 0;
    }
    std::optional<MailboxJournal> filed;
    if (!settings.refile) filed = read_journal(spool, journal, name);
    Start start = find_start(in, filed);

    MailboxReader reader(in);
    reader.resume(start.filed, !start.in_line);
    bool in_message = start.in_message;
    MessageFiler filer(settings, store, news);

    // the code page of the setting codepage; nothing when the host has no
    // table for it (texts then keep their bytes)
    std::optional<CodePage> codepage = palmtop_codepage(settings);
    std::optional<MediaTypes> media_types;
    if (settings.decode) media_types = MediaTypes::load(store.env());
    ParseOptions options;
    options.decode = settings.decode != 0;
    options.append = settings.append != 0;
    options.verbose = settings.verbose;
    options.codepage = codepage ? &*codepage : nullptr;
    options.media_types = media_types ? &*media_types : nullptr;

    // the progress line is for the eye: on a terminal only, and with trace
    // lines on a line of its own, so that the next trace begins on its own
    JournalledImport import(store, filer, spool, journal, std::move(start), store.env().stdout_is_terminal(),
                            settings.verbose ? "\n" : "\r");
    import.attach(reader);
    MessageParser parser(options, import);

    // a message filed before goes on up to its closing marker
    for (MailboxLine line; in_message && reader.next(line);)
        if (line.is_marker()) in_message = false;
    bool closed = false;
    if (!in_message)
        while (parser.read_from(reader, &closed)) {
        }
    parser.input_ended();
    // a mailbox that fails to read has not ended: the message open at the
    // failure would be filed cut short, the rest of the mailbox never read
    if (reader.failed()) read_error(in.path());
    if (parser.close_open_message()) in_message = true;
    store.sync();
    import.mailbox_filed(in_message, filed);
    in.close();  // read only: nothing to lose
    return import.filed();
}

}  // namespace brantok
