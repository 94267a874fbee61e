// Helpers of the import tests: a store with its spool and cc:Mail
// directories, spool mailboxes, and a reader of the message files and the
// index that the import writes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/testutil.h"

namespace recvtest {

using testutil::Bytes;

// A store in a temporary directory: spool/ and cc/ below it, "brantok.cfg"
// naming them, "inbox.ccm" with the last number `last` and "inbox.fld"
// with `folders` (number, name).
struct Store {
    explicit Store(const std::vector<std::pair<int, std::string>>& folders = {}, uint32_t last = 0,
                   const std::string& extra_cfg = "");
    testutil::TempDir dir;
    std::string spool() const { return dir / "spool/"; }
    std::string cc() const { return dir / "cc/"; }
    void mail(const std::string& text) const;  // spool/incoming.mai
    void news(const std::string& text) const;  // spool/incoming.nws
    void rules(const std::string& text) const; // brantok.fld
    testutil::RunResult run(const std::vector<std::string>& args) const;
    testutil::RunResult run_here(const std::vector<std::string>& args) const;  // in-process
    Bytes msg(uint32_t number) const;  // cc/%8.8X.msg
    Bytes att(uint32_t number) const;  // cc/%8.8X.ATT
    std::string att_path(uint32_t number) const;
    Bytes index() const;               // cc/inbox.ccm
    // names in cc/ other than inbox.*
    std::vector<std::string> made() const;
};

// "\1\1\1\1\n" + each message + "\1\1\1\1\n"; each message is a list of
// lines joined with LF.
std::string mailbox(const std::vector<std::string>& messages);
std::string lines(const std::vector<std::string>& l);
extern const std::string M;  // the marker line, LF included
// The Content-Type line of a multipart message whose boundary is "b": the
// headers of a base64 part count only after a boundary line "--b".
extern const std::string kMixed;

Bytes folder_list(const std::vector<std::pair<int, std::string>>& folders);

struct Item {
    uint32_t code = 0;
    uint32_t length = 0;
    Bytes block;        // the 24 bytes behind code and length
    Bytes head_rest;    // address items: bytes 32 to 48 of the head
    std::string text;   // address text / body text (all B bytes)
    std::string desc;   // attachment description
    std::string path;   // attachment file path
    Bytes trailer;      // address items: the 3 bytes behind the text
};

struct Message {
    Bytes header;  // 24 bytes
    bool classtag_ok = false;
    uint16_t subject_len = 0;
    std::string subject;  // up to its 0x00
    std::vector<Item> items;
    bool whole = false;   // parsed to the last byte, nothing left over
    uint16_t header_count() const;
    uint16_t attach_count() const;
    uint32_t size_field() const;
    const Item* body() const;  // the last item when it is the body item
    std::vector<std::pair<uint32_t, std::string>> addresses() const;
    std::vector<const Item*> attachments() const;
};

Message parse(const Bytes& file);

struct Record {
    int16_t folder;
    uint32_t message_number, fileref;
    Bytes date;  // the 8 bytes from day to hour
    Bytes raw;
};
uint32_t last_number(const Bytes& index);
std::vector<Record> records(const Bytes& index);

std::string str(const Bytes& b);

}  // namespace recvtest
