#include "store/message_file.h"

#include <algorithm>
#include <cstring>

#include "dos/fatal.h"
#include "store/coding.h"

namespace brantok {

namespace {

void put(std::string& out, const void* data, size_t n) {
    out.append(static_cast<const char*>(data), n);
}

}  // namespace

void put_message_header(std::string& out, const MessageHeader& h) {
    uint8_t b[kMessageHeaderSize];
    encode_message_header(h, b);
    put(out, b, sizeof b);
}

void patch_message_header(std::string& out, const MessageHeader& h) {
    uint8_t b[kMessageHeaderSize];
    encode_message_header(h, b);
    if (out.size() < sizeof b) out.resize(sizeof b);
    std::memcpy(&out[0], b, sizeof b);
}

void put_class_tag(std::string& out) {
    put(out, kClassTag, sizeof kClassTag);
}

void put_subject(std::string& out, const std::string& text) {
    size_t len = std::min(std::strlen(text.c_str()), kMaxFieldText);
    uint8_t s[2];
    put_le16(s, static_cast<uint16_t>(len + 1));
    put(out, s, 2);
    put(out, text.data(), len);
    out += '\0';
}

AddressItemHead put_address_item(std::string& out, uint32_t code, const std::string& text) {
    size_t len = std::min(std::strlen(text.c_str()), kMaxFieldText);
    AddressItemHead a;
    a.code = code;
    a.length = static_cast<int16_t>(len + 1);
    a.item_length = static_cast<uint32_t>(a.length) + kAddressItemLengthExtra;
    a.field32 = kAddressField32;
    a.field36 = kAddressField36;
    a.field44 = kAddressField44;
    uint8_t head[kAddressItemHeadSize];
    encode_address_item_head(a, head);
    put(out, head, sizeof head);
    put(out, text.data(), len);
    out += '\0';
    put(out, kAddressTrailer, sizeof kAddressTrailer);
    return a;
}

void put_attachment_item(std::string& out, const std::string& path, const std::string& description) {
    // the description ends at its first 0x00 and is never longer than
    // cc:Mail shows, so that the 16-bit length always tells the truth
    std::string desc = description.c_str();
    if (desc.size() > kMaxDescription) desc.resize(kMaxDescription);
    // the item length is formed in 16 bits; its upper two bytes are 0
    size_t total = desc.size() + 1 + path.size() + 1;
    if (total > 0xFFFF) write_error(path);  // no path is that long
    uint16_t len = static_cast<uint16_t>(total);
    uint8_t head[8];
    put_le32(head, kCodeAttachment);
    put_le32(head + 4, len);
    put(out, head, sizeof head);
    put(out, kZeroBlock, sizeof kZeroBlock);
    put(out, desc.c_str(), desc.size() + 1);
    put(out, path.c_str(), path.size() + 1);
}

void put_body_item_head(std::string& out, uint32_t length) {
    uint8_t head[12] = {};
    put_le32(head, kCodeBody);
    put_le32(head + 4, length);
    put(out, head, sizeof head);
    put(out, kUnwrappedTextTag, sizeof kUnwrappedTextTag);
}

bool read_subject(DosFile& f, std::string& text, long file_length) {
    uint8_t s[2];
    text.clear();
    if (!f.read_exact(s, 2)) return false;
    size_t want = get_le16(s);
    // never allocate more than the file can still hold
    long pos = f.tell();
    long len = file_length >= 0 ? file_length : f.size();
    size_t left = (pos >= 0 && len >= pos) ? static_cast<size_t>(len - pos) : 0;
    std::string block(std::min(want, left), '\0');
    size_t got = f.read(&block[0], block.size());
    block.resize(got);
    text = block.c_str();
    return got == want;
}

bool read_address_item(DosFile& f, AddressItemHead& a, char* buf, size_t bufsize) {
    buf[0] = '\0';
    uint8_t head[kAddressItemHeadSize];
    if (!f.read_exact(head, sizeof head)) return false;
    a = decode_address_item_head(head);
    size_t want = static_cast<size_t>(static_cast<uint16_t>(a.length)) + 3;
    size_t take = std::min(want, bufsize - 1);
    size_t got = f.read(buf, take);
    buf[got] = '\0';
    if (got < take) return false;
    if (want > take) {
        // stepping over the rest fails only on an I/O error, which ends the
        // run: the items behind it would be read from the wrong place
        long pos = f.tell();
        if (pos < 0) write_error(f.path());
        seek_or_die(f, pos + static_cast<long>(want - take));
    }
    return true;
}

}  // namespace brantok
