/*
 * Turns the state of a mailbox's import into a checksummed binary record and finds the last whole
 * one when a later run starts. Each record is a complete state, so reading needs just the last
 * that decodes, and an append cut short costs that one state. A writer's first note replaces the
 * old file with a single record and keeps it open, later notes append to it, and finish leaves one
 * record again. When a write fails, failed_ holds the path for the caller's message.
 */
#include "receive/mailbox_journal.h"

#include <cerrno>
#include <cstring>

#include "dos/directory.h"
#include "dos/dos.h"
#include "dos/fatal.h"
#include "store/coding.h"
#include "util/xxhash64.h"

namespace brantok {

namespace {

const char kMagic[8] = {'B', 'R', 'T', 'K', 'J', 'R', 'N', 'L'};
// Raising this makes existing journals undecodable, and read_journal ends the run on those.
constexpr uint16_t kVersion = 1;
// Magic 8, version 2, flags 2, two lengths and two hashes 32, filed_after 4 and the count 4 make
// 52.
constexpr size_t kHead = 52;
constexpr size_t kCheck = 8;
// far more than the states a run appends
constexpr size_t kMaxJournal = 256 << 20;

uint64_t hash_of(const void* p, size_t n) {
    Xxh64 h;
    h.update(p, n);
    return h.digest();
}

}  // namespace

// A field left out here would let mailbox_filed skip writing a state that differs only in it.
bool MailboxJournal::operator==(const MailboxJournal& o) const {
    return filed_length == o.filed_length && filed_hash == o.filed_hash && ends_in_message == o.ends_in_message &&
           ends_in_line == o.ends_in_line && read_length == o.read_length && read_hash == o.read_hash &&
           filed_after == o.filed_after && numbers == o.numbers;
}

// At most two characters of the extension are kept behind the j: "in.box" gives "in.jbo", "mail"
// gives "mail.j".
std::string journal_name(const std::string& mailbox) {
    size_t dot = mailbox.rfind('.');
    std::string stem = dot == std::string::npos ? mailbox : mailbox.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : mailbox.substr(dot + 1, 2);
    return stem + ".j" + ext;
}

std::string encode_journal(const MailboxJournal& j) {
    std::string out(kHead + 4 * j.numbers.size() + kCheck, '\0');
    auto* p = reinterpret_cast<uint8_t*>(&out[0]);
    std::memcpy(p, kMagic, sizeof kMagic);
    put_le16(p + 8, kVersion);
    put_le16(p + 10, static_cast<uint16_t>((j.ends_in_message ? 1 : 0) | (j.ends_in_line ? 2 : 0)));
    put_le64(p + 12, j.filed_length);
    put_le64(p + 20, j.filed_hash);
    put_le64(p + 28, j.read_length);
    put_le64(p + 36, j.read_hash);
    put_le32(p + 44, j.filed_after);
    put_le32(p + 48, static_cast<uint32_t>(j.numbers.size()));
    uint8_t* q = p + kHead;
    for (uint32_t n : j.numbers) {
        put_le32(q, n);
        q += 4;
    }
    // The check covers everything before it: with three numbers it stands at 52 + 12 = 64, and the
    // record is 72 bytes long.
    put_le64(q, hash_of(p, static_cast<size_t>(q - p)));
    return out;
}

namespace {

// The record at `p` of the `size` bytes there, when it is whole; `*used`
// is then its length.
std::optional<MailboxJournal> decode_record(const uint8_t* p, size_t size, size_t* used) {
    if (size < kHead + kCheck) return std::nullopt;
    if (std::memcmp(p, kMagic, sizeof kMagic) != 0 || get_le16(p + 8) != kVersion) return std::nullopt;
    uint16_t flags = get_le16(p + 10);
    uint32_t n = get_le32(p + 48);
    // The count is still unchecked here, so the product is taken in 64 bits, where a huge count
    // cannot wrap, and the hash below never reads past the bytes.
    if (flags > 3 || size < kHead + 4 * static_cast<uint64_t>(n) + kCheck) return std::nullopt;
    size_t checked = kHead + 4 * static_cast<size_t>(n);
    if (get_le64(p + checked) != hash_of(p, checked)) return std::nullopt;
    *used = checked + kCheck;
    MailboxJournal j;
    j.ends_in_message = (flags & 1) != 0;
    j.ends_in_line = (flags & 2) != 0;
    j.filed_length = get_le64(p + 12);
    j.filed_hash = get_le64(p + 20);
    j.read_length = get_le64(p + 28);
    j.read_hash = get_le64(p + 36);
    j.filed_after = get_le32(p + 44);
    // find_start subtracts these unsigned lengths, so the order must hold.
    if (j.read_length < j.filed_length) return std::nullopt;
    for (uint32_t i = 0; i < n; ++i) j.numbers.push_back(get_le32(p + kHead + 4 * i));
    return j;
}

}  // namespace

std::optional<MailboxJournal> decode_journal(const std::string& bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    std::optional<MailboxJournal> last;
    size_t at = 0, used = 0;
    // Stops at the first record that is not whole, even if others follow: records of 60 and 72
    // bytes and then 30 stray bytes give the second.
    while (std::optional<MailboxJournal> j = decode_record(p + at, bytes.size() - at, &used)) {
        last = std::move(j);
        at += used;
    }
    return last;
}

std::optional<MailboxJournal> read_journal(Directory& spool, const std::string& name, const std::string& mailbox) {
    DosFile f;
    if (!spool.open(f, name, OpenMode::ReadRegular)) {
        // Only an absent journal means that nothing is filed; taking an unreadable one for that
        // would file the messages again.
        if (!spool.exists(name)) return std::nullopt;
        fatal_because(255, stdout, spool.path_of(name), f.open_error(), "Read error on %s. Aborting",
                      spool.path_of(name).c_str());
    }
    long size = f.size();
    if (size < 0) read_error(f.path());
    std::string bytes(static_cast<size_t>(std::min<long>(size, kMaxJournal + 1)), '\0');
    // A file that ends early is no error: the rest stays zero, where no record begins.
    if (!f.read_exact(&bytes[0], bytes.size()) && f.read_failed()) read_error(f.path());
    std::optional<MailboxJournal> j = decode_journal(bytes);
    if (!j)
        fatal(255, stdout, "%s is damaged: give refile=1 to file %s whole. Aborting", f.path().c_str(),
              spool.path_of(mailbox).c_str());
    return j;
}

JournalWriter::JournalWriter(Directory& spool, std::string name) : spool_(spool), name_(std::move(name)) {}

bool JournalWriter::note(const MailboxJournal& j) {
    if (appending_.is_open()) {
        // The state must be on the disk before this returns true, since the index records it
        // announces are written next.
        if (appending_.write(encode_journal(j)) && appending_.flush_and_sync()) return true;
        failed_ = spool_.path_of(name_);
        return false;
    }
    return replace(j, true, &appending_);
}

bool JournalWriter::finish(const MailboxJournal& j) {
    if (appending_.is_open() && !appending_.close()) {
        failed_ = spool_.path_of(name_);
        return false;
    }
    return replace(j, true, nullptr);
}

// A new file of the one state `j` under a temporary name, renamed over the
// journal; with `durable` synced before and after the rename. `*kept`
// (when given) keeps it open for appending.
bool JournalWriter::replace(const MailboxJournal& j, bool durable, DosFile* kept) {
    DosFile f;
    std::optional<std::string> temp = spool_.create_unique(f);
    if (!temp) {
        failed_ = spool_.prefix();
        return false;
    }
    f.set_unbuffered();
    bool written = f.write(encode_journal(j)) && (!durable || f.flush_and_sync());
    int error = errno;
    // The close comes first in the condition so that it happens even after a failed write.
    if (!kept) written = f.close() && written;
    // Until this rename the old journal stands untouched, so a failure before it loses no state.
    if (written && spool_.rename(spool_.name_of(*temp), name_)) {
        dos_untrack_temp(*temp);
        // The open file follows the rename, so later notes append to the journal itself.
        if (kept) *kept = std::move(f);
        if (!durable || spool_.sync_entries()) return true;
        failed_ = spool_.prefix();
        return false;
    }
    // The cleanup below can overwrite errno, so the cause is kept and put back for the caller.
    error = written ? errno : error;
    f.close();
    spool_.remove(spool_.name_of(*temp));
    dos_untrack_temp(*temp);
    failed_ = spool_.path_of(name_);
    errno = error;
    return false;
}

}  // namespace brantok
