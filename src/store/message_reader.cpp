/*
 * Parses a message file held in memory into a StoredMessage and notes damage as fault texts
 * instead of failing. The fixed front (header, class tag, subject) is read first; then a loop
 * hands each offset to read_item, which stores the item and returns where the next one starts.
 * Lengths taken from the file are checked against the bytes left before they are used.
 */
#include "store/message_reader.h"

#include <cstring>

#include "store/coding.h"

namespace brantok {

namespace {

const uint8_t* at(const std::string& bytes, size_t offset) {
    return reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
}

// The text from `offset` up to its 0x00 or `end`.
std::string text_at(const std::string& bytes, size_t offset, size_t end) {
    size_t stop = offset;
    while (stop < end && bytes[stop] != '\0') ++stop;
    return bytes.substr(offset, stop - offset);
}

std::string offset_text(size_t offset) {
    return "offset " + std::to_string(offset);
}

bool is_address_code(uint32_t code) {
    return code == kCodeFrom || code == kCodeTo || code == kCodeCc || code == kCodeBcc;
}

// One item at `pos`; returns the offset behind it, or 0 after a fault.
size_t read_item(const std::string& b, size_t pos, StoredMessage& m) {
    // The caller's loop keeps pos below the size, so this unsigned subtraction can't wrap.
    if (b.size() - pos < kItemHeadSize) {
        m.faults.push_back("item at " + offset_text(pos) + " is cut short");
        return 0;
    }
    uint32_t code = get_le32(at(b, pos));
    uint32_t length = get_le32(at(b, pos + 4));
    size_t data = pos + kItemHeadSize;
    size_t left = b.size() - data;
    // Must come before the general length test, because an address item's length field is not its
    // distance to the next item. For "Anna" the import writes a text length of 5 and an item
    // length of 19, yet 17 + 5 + 3 = 25 bytes follow the first 32.
    if (is_address_code(code)) {
        // the 49-byte head, the text with its 0x00 and a 3-byte trailer
        if (b.size() - pos < kAddressItemHeadSize) {
            m.faults.push_back("address item at " + offset_text(pos) + " is cut short");
            return 0;
        }
        AddressItemHead head = decode_address_item_head(at(b, pos));
        size_t text_len = static_cast<uint16_t>(head.length);
        size_t text = pos + kAddressItemHeadSize;
        if (b.size() - text < text_len + 3) {
            m.faults.push_back("address item at " + offset_text(pos) + " runs past the end of the file");
            return 0;
        }
        m.addresses.push_back(StoredAddress{code, text_at(b, text, text + text_len)});
        return text + text_len + 3;
    }
    if (code == kCodeAttachment) {
        size_t n = static_cast<uint16_t>(length);  // the low two bytes count
        if (left < n) {
            m.faults.push_back("attachment item at " + offset_text(pos) + " runs past the end of the file");
            return 0;
        }
        StoredAttachment a;
        a.description = text_at(b, data, data + n);
        size_t path = data + a.description.size() + 1;
        // Without a 0x00 in the item the description takes all n bytes and path falls behind them.
        // The item's end is still known, so reading goes on at the next item.
        if (path >= data + n) {
            m.faults.push_back("attachment item at " + offset_text(pos) + " holds no file path");
            return data + n;
        }
        a.path = text_at(b, path, data + n);
        m.attachments.push_back(a);
        return data + n;
    }
    if (left < length) {
        m.faults.push_back("item " + std::to_string(code) + " at " + offset_text(pos) +
                           " runs past the end of the file");
        return 0;
    }
    if (code == kCodeBody) {
        if (m.has_body) m.faults.push_back("second body item at " + offset_text(pos));
        m.has_body = true;
        // length counts the text alone, since the body's tag lies within the 32-byte head. A later
        // body replaces an earlier one.
        m.text = b.substr(data, length);
    }
    // Items of other codes are stepped over unread. The result is at least 32, so 0 can stand for
    // a fault and the loop always moves forward.
    return data + length;
}

}  // namespace

std::string address_kind_name(uint32_t code) {
    switch (code) {
    case kCodeFrom: return "From";
    case kCodeTo: return "To";
    case kCodeCc: return "cc";
    case kCodeBcc: return "bcc";
    default: return "item " + std::to_string(code);
    }
}

StoredMessage read_message_file(const std::string& b) {
    StoredMessage m;
    const size_t subject_at = kMessageHeaderSize + sizeof kClassTag;
    if (b.size() < subject_at + 2) {
        m.faults.push_back("file of " + std::to_string(b.size()) + " bytes is shorter than its header");
        return m;
    }
    m.header = decode_message_header(at(b, 0));
    if (std::memcmp(at(b, kMessageHeaderSize), kClassTag, sizeof kClassTag) != 0)
        m.faults.push_back("class tag is not VIM_MAIL");
    size_t s = get_le16(at(b, subject_at));
    size_t pos = subject_at + 2;
    if (b.size() - pos < s) {
        m.faults.push_back("subject runs past the end of the file");
        return m;
    }
    m.subject = text_at(b, pos, pos + s);
    // Steps by S, not by the size of the text, which may end sooner at a 0x00. With S = 6 the
    // first item is at 37 + 6 = 43.
    pos += s;
    while (pos < b.size()) {
        pos = read_item(b, pos, m);
        if (pos == 0) break;
    }
    if (!m.has_body) m.faults.push_back("no body item");
    return m;
}

}  // namespace brantok
