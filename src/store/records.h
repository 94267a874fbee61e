// The records of the cc:Mail store: the 26-byte index record, the 24-byte
// message header and the 49-byte address item head, with their encoders and
// decoders, and the constant pieces of a message file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>


namespace brantok {

// The date and time that the index record and the message header both
// carry, in the same 8 bytes: day, month (1 each), year (2), hund, sec,
// min, hour (1 each).
struct DateFields {
    uint8_t day = 0;
    uint8_t month = 0;
    int16_t year = 0;
    uint8_t hund = 0;  // hundredths of a second
    uint8_t sec = 0;
    uint8_t min = 0;
    uint8_t hour = 0;
};
constexpr size_t kDateFieldsSize = 1 + 1 + 2 + 1 + 1 + 1 + 1;
static_assert(kDateFieldsSize == 8, "date and time fields");

void encode_date_fields(const DateFields& d, uint8_t out[kDateFieldsSize]);
DateFields decode_date_fields(const uint8_t in[kDateFieldsSize]);

// Index record of "inbox.ccm".
struct IndexRecord : DateFields {
    int16_t folder = 0;
    uint16_t unk1 = 0;
    uint16_t unk2 = 0;
    uint32_t unk3 = 0;     // message number of a folder entry
    uint32_t fileref = 0;  // message number of a folder-0 record
    uint32_t unk4 = 0;
    // the date fields follow at offset 18
};
// folder, unk1, unk2 (2 each), unk3, fileref, unk4 (4 each), day, month (1
// each), year (2), hund, sec, min, hour (1 each)
constexpr size_t kIndexRecordSize = 2 + 2 + 2 + 4 + 4 + 4 + 1 + 1 + 2 + 1 + 1 + 1 + 1;
static_assert(kIndexRecordSize == 26, "index record");

// Header of a message file.
struct MessageHeader : DateFields {
    uint32_t j1 = 0;
    uint32_t j2 = 0;
    // the date fields follow at offset 8
    int16_t header = 0;  // number of address items
    int16_t attach = 0;  // 1 + number of attachment items
    uint32_t size = 0;   // file length + 255
};
// j1, j2 (4 each), day, month (1 each), year (2), hund, sec, min, hour (1
// each), header, attach (2 each), size (4)
constexpr size_t kMessageHeaderSize = 4 + 4 + 1 + 1 + 2 + 1 + 1 + 1 + 1 + 2 + 2 + 4;
static_assert(kMessageHeaderSize == 24, "message header");

// Head of an address item.
struct AddressItemHead {
    uint32_t type = 0;
    uint32_t len1 = 0;
    uint8_t k[24] = {};
    uint32_t set1a = 0;
    uint32_t j2 = 0;
    uint32_t j3 = 0;
    uint8_t settoone = 0;
    uint8_t j4 = 0;
    uint8_t j5 = 0;
    int16_t length = 0;  // address text + its 0x00
};
// type, len1 (4 each), k (24), set1a, j2, j3 (4 each), settoone, j4, j5 (1
// each), length (2)
constexpr size_t kAddressItemHeadSize = 4 + 4 + 24 + 4 + 4 + 4 + 1 + 1 + 1 + 2;
static_assert(kAddressItemHeadSize == 49, "address item head");

// Every item starts with code (4), length (4) and a 24-byte block.
constexpr size_t kItemHeadSize = 4 + 4 + 24;
static_assert(kItemHeadSize == 32, "item head");

// Item codes.
constexpr uint32_t kCodeFrom = 34;
constexpr uint32_t kCodeTo = 97;
constexpr uint32_t kCodeCc = 10;
constexpr uint32_t kCodeBcc = 9;
constexpr uint32_t kCodeAttachment = 6;

// Constant pieces of a message file.
extern const uint8_t VIMMAIL[11];   // class tag: 09 00 "VIM_MAIL" 00
extern const uint8_t vimtext[20];   // "VIM_UNWRAPPED_TEXT" 00 00
extern const uint32_t subjcode;     // 0x3E, the body item's code
extern const uint8_t nullstr[3];    // 01 00 00, behind every address text
extern const uint8_t zero24[24];
extern const int tvalarray[5];      // address codes by kind: 34, 97, 10, 9, 10

// The longest text a 16-bit length field (text + 0x00) can tell truly.
constexpr size_t kMaxFieldText = 32766;

void encode_index_record(const IndexRecord& r, uint8_t out[kIndexRecordSize]);
IndexRecord decode_index_record(const uint8_t in[kIndexRecordSize]);
void encode_message_header(const MessageHeader& h, uint8_t out[kMessageHeaderSize]);
MessageHeader decode_message_header(const uint8_t in[kMessageHeaderSize]);
void encode_address_item_head(const AddressItemHead& a, uint8_t out[kAddressItemHeadSize]);
AddressItemHead decode_address_item_head(const uint8_t in[kAddressItemHeadSize]);

// File name of a message or attachment number: eight upper-case hex digits
// and the extension (".msg" on import, ".MSG" on send, ".ATT").
std::string message_file_name(uint32_t number, const char* ext);

}  // namespace brantok
