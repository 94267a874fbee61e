// The records of the cc:Mail store: the 26-byte index record, the 24-byte
// message header and the 49-byte address item head, with their encoders and
// decoders; the constant pieces of a message file; and the writers and
// readers of every piece of a message file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dos/dos.h"

namespace brantok {

// Index record of "inbox.ccm".
struct def_ccm {
    int16_t folder = 0;
    uint16_t unk1 = 0;
    uint16_t unk2 = 0;
    uint32_t unk3 = 0;     // message number of a folder entry
    uint32_t fileref = 0;  // message number of a folder-0 record
    uint32_t unk4 = 0;
    uint8_t day = 0;
    uint8_t month = 0;
    int16_t year = 0;
    uint8_t hund = 0;
    uint8_t sec = 0;
    uint8_t min = 0;
    uint8_t hour = 0;
};
using ccm = def_ccm;
// folder, unk1, unk2 (2 each), unk3, fileref, unk4 (4 each), day, month (1
// each), year (2), hund, sec, min, hour (1 each)
constexpr size_t kCcmSize = 2 + 2 + 2 + 4 + 4 + 4 + 1 + 1 + 2 + 1 + 1 + 1 + 1;
static_assert(kCcmSize == 26, "index record");

// Header of a message file.
struct def_msghdr {
    uint32_t j1 = 0;
    uint32_t j2 = 0;
    uint8_t day = 0;
    uint8_t month = 0;
    int16_t year = 0;
    uint8_t hund = 0;
    uint8_t sec = 0;
    uint8_t min = 0;
    uint8_t hour = 0;
    int16_t header = 0;  // number of address items
    int16_t attach = 0;  // 1 + number of attachment items
    uint32_t size = 0;   // file length + 255
};
using msghdr = def_msghdr;
// j1, j2 (4 each), day, month (1 each), year (2), hund, sec, min, hour (1
// each), header, attach (2 each), size (4)
constexpr size_t kMsghdrSize = 4 + 4 + 1 + 1 + 2 + 1 + 1 + 1 + 1 + 2 + 2 + 4;
static_assert(kMsghdrSize == 24, "message header");

// Head of an address item.
struct def_adrec {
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
using adrec = def_adrec;
// type, len1 (4 each), k (24), set1a, j2, j3 (4 each), settoone, j4, j5 (1
// each), length (2)
constexpr size_t kAdrecSize = 4 + 4 + 24 + 4 + 4 + 4 + 1 + 1 + 1 + 2;
static_assert(kAdrecSize == 49, "address item head");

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

void encode_ccm(const ccm& r, uint8_t out[kCcmSize]);
ccm decode_ccm(const uint8_t in[kCcmSize]);
void encode_msghdr(const msghdr& h, uint8_t out[kMsghdrSize]);
msghdr decode_msghdr(const uint8_t in[kMsghdrSize]);
void encode_adrec(const adrec& a, uint8_t out[kAdrecSize]);
adrec decode_adrec(const uint8_t in[kAdrecSize]);

// File name of a message or attachment number: eight upper-case hex digits
// and the extension (".msg" on import, ".MSG" on send, ".ATT").
std::string message_file_name(uint32_t number, const char* ext);

// Writers. Each ends the run through write_error() when the bytes do not
// reach the file.
void write_bytes(DosFile& f, const void* data, size_t n);
// Closes a file that was written to; ends the run through write_error()
// when what was written did not all reach it.
void close_or_die(DosFile& f);
void write_msghdr(DosFile& f, const msghdr& h);
void write_classtag(DosFile& f);
// S (2 bytes), then the text and its 0x00; a text longer than 32766 bytes
// is cut so that S stays true.
void write_subject(DosFile& f, const std::string& text);
// The 49-byte head filled as the import writes it, the text with its 0x00
// (cut to 32766 bytes) and the 3-byte trailer. Returns the head written.
adrec write_address_item(DosFile& f, uint32_t code, const std::string& text);
// Code 6, length D + P (in 16 bits), 24 zero bytes, description, path.
void write_attachment_item(DosFile& f, const std::string& path, const std::string& desc);
// The 32-byte head of the body item for a text of `length` bytes; the text
// itself follows.
void write_body_item_head(DosFile& f, uint32_t length);

// Readers, as the send path reads a message file. Each returns false when
// the file ends before the piece is whole; nothing is read past the end of
// the file or written past the end of a buffer.
// S, then S bytes (never more than the file holds); the text up to its
// first 0x00.
bool read_subject(DosFile& f, std::string& text);
// The 49-byte head into `a`, then `length` + 3 bytes into `buf` (of
// `bufsize` bytes, always zero-terminated). Text that does not fit is
// skipped, so the next item is read at its right offset.
bool read_address_item(DosFile& f, adrec& a, char* buf, size_t bufsize);

}  // namespace brantok
