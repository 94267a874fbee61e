// A whole message file read back: header, subject, address items, body
// text and attachment items, in whichever order the file holds them (the
// import writes the body last, cc:Mail writes it behind the addresses).
// For looking inside a store; the send job streams its messages instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/records.h"

namespace brantok {

struct StoredAddress {
    uint32_t code = 0;  // 34 From, 97 To, 10 cc, 9 bcc
    std::string text;
};

struct StoredAttachment {
    std::string description;
    std::string path;  // as stored: a path of the host or of the palmtop
};

struct StoredMessage {
    MessageHeader header;
    std::string subject;
    std::vector<StoredAddress> addresses;
    bool has_body = false;
    std::string text;  // the body item's B bytes
    std::vector<StoredAttachment> attachments;
    // What does not parse, one text per fault ("class tag is not VIM_MAIL",
    // "item at offset 130 runs past the end of the file"); empty for a
    // whole file.
    std::vector<std::string> faults;
};

// Reads the pieces of a message file held in `bytes`. Never reads outside
// them: a piece cut short is a fault and ends the reading.
StoredMessage read_message_file(const std::string& bytes);

// The text of an address or attachment name as shown to a person: the
// bare text without its item code. "From", "To", "cc", "bcc" or "item N".
std::string address_kind_name(uint32_t code);

}  // namespace brantok
