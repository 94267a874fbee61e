// The journal of a spool mailbox: how far the import has filed it, kept
// in the spool directory beside the mailbox ("incoming.jma" for
// "incoming.mai", "incoming.jnw" for "incoming.nws"), never in ccPath.
//
// The mailbox is only ever read. What identifies the part of it already
// filed is its length and the XXH64 hash of its bytes: a mailbox that
// begins with those bytes is filed from there on (nothing when it is the
// same mailbox, its new messages when it has grown); one that does not is
// another mailbox and is filed whole.
//
// Before the import writes a batch of index records, the journal names the
// messages of the batch by their message numbers, in mailbox order; a run
// that is killed before it writes the journal again leaves the next run to
// look in the index for those numbers: a message that a record names is
// filed, the others are filed again.
//
// The file holds one or more states, one after the other, the last of
// which holds (a record cut short at the end is passed over); each is
// little-endian, 60 + 4n bytes:
//
//   0   8  "BRTKJRNL"
//   8   2  version, 1
//  10   2  flags: bit 0, the filed part ends inside a message (one the end
//          of the mailbox completed); bit 1, it ends inside a line
//  12   8  filed_length: the first filed_length bytes of the mailbox are
//          filed
//  20   8  their hash
//  28   8  read_length (>= filed_length): the bytes that the run that wrote
//          the journal had read, which hold every message counted below
//  36   8  their hash
//  44   4  filed_after: the messages behind the filed part that are filed
//  48   4  n, the messages behind those that may be filed
//  52  4n  their message numbers, in mailbox order
//  52+4n 8 the hash of the bytes before it
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos.h"

namespace brantok {

class Directory;

struct MailboxJournal {
    uint64_t filed_length = 0;
    uint64_t filed_hash = 0;
    bool ends_in_message = false;
    bool ends_in_line = false;
    uint64_t read_length = 0;
    uint64_t read_hash = 0;
    uint32_t filed_after = 0;
    std::vector<uint32_t> numbers;

    bool operator==(const MailboxJournal& o) const;
};

// The journal's name for the mailbox `mailbox` ("incoming.mai" gives
// "incoming.jma").
std::string journal_name(const std::string& mailbox);

// The bytes of one state.
std::string encode_journal(const MailboxJournal& j);
// The last state of the whole ones at the start of `bytes`; nothing when
// the first is not whole (a journal damaged, or of another version).
std::optional<MailboxJournal> decode_journal(const std::string& bytes);

// Reads the journal `name` of `spool`. Nothing when there is none; a
// journal that is damaged or of another version ends the run with "<path>
// is damaged: give refile=1 to file <mailbox> whole. Aborting", one that
// fails to read with "Read error on <path>. Aborting".
std::optional<MailboxJournal> read_journal(Directory& spool, const std::string& name, const std::string& mailbox);

// The journal `name` of `spool` as an import writes it. The first state
// goes in as a new file, under a temporary name renamed over the old one;
// the states that follow are appended to it (a kill in the middle of one
// leaves a record cut short, which the next run passes over); the last
// replaces them all as a new file again. Every state is on the disk before
// note() or finish() returns (the file synced, and the directory after a
// rename), so a batch's records never reach the disk before the state
// that names them, even across a power cut. A step that fails returns
// false, with errno and failed() telling what failed.
class JournalWriter {
public:
    JournalWriter(Directory& spool, std::string name);
    bool note(const MailboxJournal& j);
    bool finish(const MailboxJournal& j);
    const std::string& failed() const { return failed_; }

private:
    bool replace(const MailboxJournal& j, bool durable, DosFile* kept);

    Directory& spool_;
    std::string name_;
    DosFile appending_;  // the journal the states are appended to
    std::string failed_;
};

}  // namespace brantok
