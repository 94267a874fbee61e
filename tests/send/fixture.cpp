/*
 * Assembles little-endian byte images of outbox messages, address books and message indexes for
 * tests to write to disk. Item builders return finished pieces, which OutboxMessage::bytes joins
 * in file order. In AddressBook the person, group and member adders all go through raw, which
 * appends the record to the data and has entry index it; write then stores both buffers. Counts
 * and lengths can be set apart from the content, so damaged files come from the same code.
 */
#include "send/fixture.h"

#include "support/store_bytes.h"

#include <fstream>

using testutil::concat;
using testutil::cstr;
using testutil::le16;
using testutil::le32;
using testutil::text_bytes;

namespace sendfix {

Bytes address_item(uint32_t code, const std::string& text) {
    uint16_t length = static_cast<uint16_t>(text.size() + 1);
    return concat({le32(code), le32(length + 14u), Bytes(24, 0), le32(0x1A), le32(0x0B), le32(0),
                   {1, 0, 0}, le16(length), cstr(text), {1, 0, 0}});
}

Bytes attachment_item(const std::string& desc, const std::string& path) {
    uint32_t length = static_cast<uint32_t>(desc.size() + 1 + path.size() + 1);
    return concat({le32(6), le32(length), Bytes(24, 0), cstr(desc), cstr(path)});
}

Bytes other_item(uint32_t code, const Bytes& data) {
    return concat({le32(code), le32(static_cast<uint32_t>(data.size())), Bytes(24, 0), data});
}

Bytes OutboxMessage::bytes() const {
    int h = header ? *header : static_cast<int>(addresses.size()) + 1;
    int a = attach ? *attach : static_cast<int>(after_body.size()) + 1;
    Bytes out = testutil::message_header_bytes({day, month, year, hour, min, sec}, static_cast<int16_t>(h),
                                               static_cast<int16_t>(a), 0);
    out = concat({out, {0x09, 0x00}, cstr("VIM_MAIL")});
    out = concat({out, le16(static_cast<uint16_t>(subject.size() + 1)), cstr(subject)});
    for (const Bytes& item : addresses) out = concat({out, item});
    // An override changes only the stored length; the whole body is still written, so the two may
    // disagree.
    uint32_t b = body_length >= 0 ? static_cast<uint32_t>(body_length) : static_cast<uint32_t>(body.size());
    Bytes vim = text_bytes("VIM_UNWRAPPED_TEXT");
    vim.resize(20, 0);
    out = concat({out, le32(0x3E), le32(b), Bytes(4, 0), vim, text_bytes(body)});
    for (const Bytes& item : after_body) out = concat({out, item});
    // the header's size field: the file's length + 255
    uint32_t size = static_cast<uint32_t>(out.size() + 255);
    // Patched last, because the size is known only once every item has been appended.
    for (int i = 0; i < 4; ++i) out[20 + i] = static_cast<uint8_t>(size >> (8 * i));
    return out;
}

int32_t AddressBook::raw(const std::string& hash, char code, const Bytes& record) {
    // Must be taken before the insert. The 42 bytes already in data make the first record's offset
    // 0; after an 18-byte record the next gets 18.
    int32_t offset = static_cast<int32_t>(data.size()) - 42;
    data.insert(data.end(), record.begin(), record.end());
    entry(hash, code, offset);
    return offset;
}

void AddressBook::entry(const std::string& hash, char code, int32_t offset) {
    Bytes h(hash.begin(), hash.end());
    // Pads or cuts the hash to 11 bytes, which keeps each entry at 16. The offset is not checked
    // against data.
    h.resize(11, 0);
    idx = concat({idx, h, {static_cast<uint8_t>(code)}, le32(static_cast<uint32_t>(offset))});
}

int32_t AddressBook::person(const std::string& hash, const std::string& name, const std::string& address) {
    Bytes text = concat({cstr(name), {1, 2, 3, 4}, cstr(address)});
    return raw(hash, 'E', concat({le16(static_cast<uint16_t>(text.size())), text}));
}

int32_t AddressBook::group(const std::string& hash, const std::string& name) {
    Bytes text = concat({cstr(name), {0, 0, 0, 0}, cstr("")});
    return raw(hash, 'G', concat({le16(static_cast<uint16_t>(text.size())), text}));
}

int32_t AddressBook::member(const std::string& grouphash, int32_t groupoffset, const std::string& name,
                            const std::string& address) {
    Bytes text = concat({cstr(name), {7, 7, 7}, cstr(address)});
    return raw(grouphash, 'M',
               concat({le16(static_cast<uint16_t>(text.size())), le32(static_cast<uint32_t>(groupoffset)), text}));
}

void AddressBook::write(const std::string& dir) const {
    // The name is joined on directly, so dir must end with a separator.
    testutil::write_file(dir + "vim_priv.idx", idx);
    testutil::write_file(dir + "vim_priv", data);
}

Bytes record_of_length(const std::string& name, const std::string& address, uint16_t l) {
    Bytes text = concat({cstr(name), {1, 2, 3, 4}, cstr(address)});
    // Also cuts a text longer than l.
    text.resize(l, 0);
    return concat({le16(l), text});
}

Bytes index_record(int16_t folder, uint32_t number) {
    return testutil::index_record_bytes(folder, number, 0x20, {5, 5, 1996, 14, 3, 7});
}

Bytes message_index(uint32_t last, const std::vector<Bytes>& records) {
    Bytes out = le32(last);
    for (const Bytes& r : records) out = concat({out, r});
    return out;
}

std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        // An existing CR is not noticed: CR LF becomes CR CR LF.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace sendfix
