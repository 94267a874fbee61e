// Builders of the cc:Mail files that the send job reads: outbox message
// files, the address book and the message index. They lay the bytes out
// field by field and share nothing with the program's own writers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace sendfix {

using testutil::Bytes;

// One address item: 49-byte head, text and its 0x00, trailer 01 00 00.
Bytes address_item(uint32_t code, const std::string& text);
// One attachment item: code 6, length D + P, 24 zero bytes, the texts.
Bytes attachment_item(const std::string& desc, const std::string& path);
// An item of any code whose length field tells the data that follow.
Bytes other_item(uint32_t code, const Bytes& data);

// An outbox message file as cc:Mail composes it: header, class tag,
// subject, `header` - 1 address items, body item, `attach` - 1 items.
struct OutboxMessage {
    uint8_t day = 5, month = 5;
    int16_t year = 1996;
    uint8_t hour = 14, min = 3, sec = 7;
    std::string subject = "Hi";
    std::vector<Bytes> addresses;   // address items, in order
    std::string body;               // the text, stored as it is
    std::vector<Bytes> after_body;  // attachment (or other) items
    // unset: derived (addresses + 1, after_body + 1)
    std::optional<int> header;
    std::optional<int> attach;
    // -1: the body's size
    int64_t body_length = -1;

    OutboxMessage& to(const std::string& t) { return add(97, t); }
    OutboxMessage& cc(const std::string& t) { return add(10, t); }
    OutboxMessage& bcc(const std::string& t) { return add(9, t); }
    OutboxMessage& add(uint32_t code, const std::string& t) {
        addresses.push_back(address_item(code, t));
        return *this;
    }
    OutboxMessage& attach_file(const std::string& path, const std::string& desc = "file") {
        after_body.push_back(attachment_item(desc, path));
        return *this;
    }
    Bytes bytes() const;
};

// The address book: "vim_priv.idx" and "vim_priv". Each adder returns the
// entry's offset (its record lies at offset + 42 of the data file).
struct AddressBook {
    Bytes idx = Bytes(22, 0);
    Bytes data = Bytes(42, 0);

    int32_t person(const std::string& hash, const std::string& name, const std::string& address);
    int32_t group(const std::string& hash, const std::string& name);
    int32_t member(const std::string& grouphash, int32_t groupoffset, const std::string& name,
                   const std::string& address);
    // an entry with the record bytes given whole (L included)
    int32_t raw(const std::string& hash, char code, const Bytes& record);
    void entry(const std::string& hash, char code, int32_t offset);
    void write(const std::string& dir) const;
};

// A person or group record whose text (name, 0x00, 4 bytes, address,
// 0x00) is padded to exactly `l` bytes.
Bytes record_of_length(const std::string& name, const std::string& address, uint16_t l);

// A 26-byte index record of folder `folder` for message number `number`.
Bytes index_record(int16_t folder, uint32_t number);
Bytes message_index(uint32_t last, const std::vector<Bytes>& records);

// "\n" as the spool file writes it.
std::string crlf(const std::string& text);

}  // namespace sendfix
