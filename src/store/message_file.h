// The pieces of a message file: the writers append them to the bytes of a
// message being built; the readers take them from a message file as the
// send job reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dos/dos.h"
#include "store/records.h"

namespace brantok {

// The 24-byte header.
void put_message_header(std::string& out, const MessageHeader& h);
// The header's bytes over the first 24 bytes of `out`.
void patch_message_header(std::string& out, const MessageHeader& h);
// The class tag: 09 00 "VIM_MAIL" 00.
void put_class_tag(std::string& out);
// S (2 bytes), then the text and its 0x00; a text longer than 32766 bytes
// is cut so that S stays true. The text ends at its first 0x00.
void put_subject(std::string& out, const std::string& text);
// The 49-byte head filled as the import writes it, the text with its 0x00
// (cut to 32766 bytes) and the 3-byte trailer. Returns the head written.
AddressItemHead put_address_item(std::string& out, uint32_t code, const std::string& text);
// The longest attachment description that cc:Mail shows.
constexpr size_t kMaxDescription = 255;
// Code 6, length D + P (in 16 bits), 24 zero bytes, description (cut to
// kMaxDescription bytes), path.
void put_attachment_item(std::string& out, const std::string& path, const std::string& desc);
// The 32-byte head of the body item for a text of `length` bytes; the text
// itself follows.
void put_body_item_head(std::string& out, uint32_t length);

// Readers. Each returns false when the file ends before the piece is
// whole; nothing is read past the end of the file or written past the end
// of a buffer.
// S, then S bytes (never more than the file holds); the text up to its
// first 0x00. `file_length` is the file's length when the caller knows it
// (asking the file for it drops what the stream has read ahead).
bool read_subject(DosFile& f, std::string& text, long file_length = -1);
// The 49-byte head into `a`, then `length` + 3 bytes into `buf` (of
// `bufsize` bytes, always zero-terminated). Text that does not fit is
// skipped, so the next item is read at its right offset.
bool read_address_item(DosFile& f, AddressItemHead& a, char* buf, size_t bufsize);

}  // namespace brantok
