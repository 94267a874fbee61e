/*
 * Converts the store's records between structs and their bytes on disk, and holds the fixed byte
 * pieces of a message file. Fields are placed one by one at explicit offsets, low byte first, so
 * neither struct padding nor the host's byte order reaches the file. Each encoder has a decoder
 * with the same offsets, and a change to one must be made in the other. The index record and the
 * message header share the date routines.
 */
#include "store/records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "store/coding.h"

namespace brantok {

const uint8_t kClassTag[11] = {0x09, 0x00, 'V', 'I', 'M', '_', 'M', 'A', 'I', 'L', 0x00};
// Completes the body item's head: 12 bytes of code, length and zeros plus these 20 make the 32
// after which the reader expects the text.
const uint8_t kUnwrappedTextTag[20] = {'V', 'I', 'M', '_', 'U', 'N', 'W', 'R', 'A', 'P',
                                       'P', 'E', 'D', '_', 'T', 'E', 'X', 'T', 0x00, 0x00};
const uint8_t kAddressTrailer[3] = {0x01, 0x00, 0x00};
const uint8_t kZeroBlock[24] = {};

// The array bound in the parameter is not enforced by the language; the caller must supply all 8
// bytes. The year 1998 (0x07CE) is written as CE 07.
void encode_date_fields(const DateFields& d, uint8_t out[kDateFieldsSize]) {
    out[0] = d.day;
    out[1] = d.month;
    put_le16(out + 2, static_cast<uint16_t>(d.year));
    out[4] = d.hund;
    out[5] = d.sec;
    out[6] = d.min;
    out[7] = d.hour;
}

DateFields decode_date_fields(const uint8_t in[kDateFieldsSize]) {
    DateFields d;
    d.day = in[0];
    d.month = in[1];
    d.year = static_cast<int16_t>(get_le16(in + 2));
    d.hund = in[4];
    d.sec = in[5];
    d.min = in[6];
    d.hour = in[7];
    return d;
}

void encode_index_record(const IndexRecord& r, uint8_t out[kIndexRecordSize]) {
    put_le16(out + 0, static_cast<uint16_t>(r.folder));
    put_le16(out + 2, r.field2);
    put_le16(out + 4, r.field4);
    put_le32(out + 6, r.message_number);
    put_le32(out + 10, r.fileref);
    put_le32(out + 14, r.field14);
    // Passes the record as its DateFields base; the 8 bytes fill offsets 18 to 25, the end of the
    // record.
    encode_date_fields(r, out + 18);
}

IndexRecord decode_index_record(const uint8_t in[kIndexRecordSize]) {
    IndexRecord r;
    r.folder = static_cast<int16_t>(get_le16(in + 0));
    r.field2 = get_le16(in + 2);
    r.field4 = get_le16(in + 4);
    r.message_number = get_le32(in + 6);
    r.fileref = get_le32(in + 10);
    r.field14 = get_le32(in + 14);
    // Assigns to the base part only, through a reference, so the fields decoded above stay as they
    // are.
    static_cast<DateFields&>(r) = decode_date_fields(in + 18);
    return r;
}

void encode_message_header(const MessageHeader& h, uint8_t out[kMessageHeaderSize]) {
    put_le32(out + 0, h.field0);
    put_le32(out + 4, h.field4);
    encode_date_fields(h, out + 8);
    put_le16(out + 16, static_cast<uint16_t>(h.header));
    put_le16(out + 18, static_cast<uint16_t>(h.attach));
    put_le32(out + 20, h.size);
}

// Checks nothing: values are taken as they stand, and the constant fields get what the bytes hold,
// not their defaults.
MessageHeader decode_message_header(const uint8_t in[kMessageHeaderSize]) {
    MessageHeader h;
    h.field0 = get_le32(in + 0);
    h.field4 = get_le32(in + 4);
    static_cast<DateFields&>(h) = decode_date_fields(in + 8);
    h.header = static_cast<int16_t>(get_le16(in + 16));
    h.attach = static_cast<int16_t>(get_le16(in + 18));
    h.size = get_le32(in + 20);
    return h;
}

void encode_address_item_head(const AddressItemHead& a, uint8_t out[kAddressItemHeadSize]) {
    put_le32(out + 0, a.code);
    put_le32(out + 4, a.item_length);
    std::memcpy(out + 8, a.block, sizeof a.block);
    put_le32(out + 32, a.field32);
    put_le32(out + 36, a.field36);
    put_le32(out + 40, a.field40);
    out[44] = a.field44;
    out[45] = a.field45;
    out[46] = a.field46;
    // Offset 47 is odd, so the value must go out bytewise and not through a 16-bit pointer.
    put_le16(out + 47, static_cast<uint16_t>(a.length));
}

// Keeps the block and the fields of unknown meaning too, so that encoding the result gives the
// same 49 bytes again.
AddressItemHead decode_address_item_head(const uint8_t in[kAddressItemHeadSize]) {
    AddressItemHead a;
    a.code = get_le32(in + 0);
    a.item_length = get_le32(in + 4);
    std::memcpy(a.block, in + 8, sizeof a.block);
    a.field32 = get_le32(in + 32);
    a.field36 = get_le32(in + 36);
    a.field40 = get_le32(in + 40);
    a.field44 = in[44];
    a.field45 = in[45];
    a.field46 = in[46];
    a.length = static_cast<int16_t>(get_le16(in + 47));
    return a;
}

std::string message_file_name(uint32_t number, const char* ext) {
    char name[32];
    // The precision pads with zeros: 26 and ".ATT" give 0000001A.ATT. 32 bits never need more than
    // eight digits, which leaves 23 characters for the extension before snprintf cuts it.
    std::snprintf(name, sizeof name, "%8.8X%s", static_cast<unsigned>(number), ext);
    return name;
}

}  // namespace brantok
