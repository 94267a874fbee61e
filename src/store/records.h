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

// What some fields of these records mean is not known. They are named for
// their place (fieldN: the field at offset N of its record) and hold what
// cc:Mail itself writes there; this program writes the same and reads none
// of them. The message header begins with the four bytes 01 00 22 F0 and
// 45; an index record holds the same four bytes at offset 2 and the same
// 45 at offset 14.
constexpr uint32_t kHeaderField0 = 0xF0220001;
constexpr uint32_t kHeaderField4 = 45;
constexpr uint16_t kIndexField2 = kHeaderField0 & 0xFFFF;  // 1
constexpr uint16_t kIndexField4 = kHeaderField0 >> 16;     // 0xF022
constexpr uint32_t kIndexField14 = kHeaderField4;
// an address item head's fields behind its 24-byte block
constexpr uint32_t kAddressField32 = 0x1A;
constexpr uint32_t kAddressField36 = 0x0B;
constexpr uint8_t kAddressField44 = 1;
// an address item's length field: the text's length field + 14
constexpr uint32_t kAddressItemLengthExtra = 14;

// Index record of "inbox.ccm". A new record holds the constant fields
// already.
struct IndexRecord : DateFields {
    int16_t folder = 0;
    uint16_t field2 = kIndexField2;
    uint16_t field4 = kIndexField4;
    // a folder entry: the number of the message it places in the folder;
    // a folder-0 record written on import: 1 when the message has a folder
    // entry too, else 0
    uint32_t message_number = 0;
    // a folder-0 record: the number of its message; a folder entry written
    // on import: the index's last number at the time of filing
    uint32_t fileref = 0;
    uint32_t field14 = kIndexField14;
    // the date fields follow at offset 18
};
// folder, field2, field4 (2 each), message_number, fileref, field14 (4
// each), day, month (1 each), year (2), hund, sec, min, hour (1 each)
constexpr size_t kIndexRecordSize = 2 + 2 + 2 + 4 + 4 + 4 + 1 + 1 + 2 + 1 + 1 + 1 + 1;
static_assert(kIndexRecordSize == 26, "index record");

// Header of a message file. A new header holds the constant fields
// already.
struct MessageHeader : DateFields {
    uint32_t field0 = kHeaderField0;
    uint32_t field4 = kHeaderField4;
    // the date fields follow at offset 8
    int16_t header = 0;  // number of address items
    int16_t attach = 0;  // 1 + number of attachment items
    uint32_t size = 0;   // file length + 255
};
// field0, field4 (4 each), day, month (1 each), year (2), hund, sec, min,
// hour (1 each), header, attach (2 each), size (4)
constexpr size_t kMessageHeaderSize = 4 + 4 + 1 + 1 + 2 + 1 + 1 + 1 + 1 + 2 + 2 + 4;
static_assert(kMessageHeaderSize == 24, "message header");

// Head of an address item.
struct AddressItemHead {
    uint32_t code = 0;         // the item code: kCodeFrom, kCodeTo, ...
    uint32_t item_length = 0;  // length + kAddressItemLengthExtra
    uint8_t block[24] = {};    // the item block, zero
    uint32_t field32 = 0;
    uint32_t field36 = 0;
    uint32_t field40 = 0;
    uint8_t field44 = 0;
    uint8_t field45 = 0;
    uint8_t field46 = 0;
    int16_t length = 0;  // address text + its 0x00
};
// code, item_length (4 each), block (24), field32, field36, field40 (4
// each), field44, field45, field46 (1 each), length (2)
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
constexpr uint32_t kCodeBody = 0x3E;

// The item code of an address by its kind: From, To, cc, bcc, newsgroup
// (cc and newsgroup share 10).
constexpr uint32_t kAddressCodes[5] = {kCodeFrom, kCodeTo, kCodeCc, kCodeBcc, kCodeCc};

// Constant pieces of a message file.
extern const uint8_t kClassTag[11];           // 09 00 "VIM_MAIL" 00
extern const uint8_t kUnwrappedTextTag[20];   // "VIM_UNWRAPPED_TEXT" 00 00, the body item's
extern const uint8_t kAddressTrailer[3];      // 01 00 00, behind every address text
extern const uint8_t kZeroBlock[24];          // an item block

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
// The extension under which an existing message file is looked up, by the
// send job and by brantok-store alike, so that both read the same one of
// two files whose names differ only in case.
constexpr const char* kStoredMessageExtension = ".MSG";

}  // namespace brantok
