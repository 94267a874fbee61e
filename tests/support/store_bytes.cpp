/*
 * Builds index records and message headers as raw bytes, low byte first, by appending the fields
 * in file order; it does not call the store's encoders, but takes the fixed fields from the
 * store's constants.
 */
#include "support/store_bytes.h"

#include "store/records.h"

namespace testutil {

namespace {

void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

Bytes date_bytes(const RecordDate& d) {
    Bytes b = {d.day, d.month};
    put16(b, static_cast<uint16_t>(d.year));
    // The hundredths are always 0, so 14:30:05 becomes 00 05 1E 0E.
    b.insert(b.end(), {0, d.sec, d.min, d.hour});
    return b;
}

Bytes index_record_bytes(int16_t folder, uint32_t message_number, uint32_t fileref, const RecordDate& d) {
    Bytes b;
    // The cast keeps the bits of a negative folder: -2 becomes FE FF.
    put16(b, static_cast<uint16_t>(folder));
    put16(b, brantok::kIndexField2);
    put16(b, brantok::kIndexField4);
    put32(b, message_number);
    put32(b, fileref);
    put32(b, brantok::kIndexField14);
    // The date starts at offset 18 and ends the record at 26 bytes.
    Bytes date = date_bytes(d);
    b.insert(b.end(), date.begin(), date.end());
    return b;
}

Bytes message_header_bytes(const RecordDate& d, int16_t header, int16_t attach, uint32_t size) {
    Bytes b;
    put32(b, brantok::kHeaderField0);
    put32(b, brantok::kHeaderField4);
    Bytes date = date_bytes(d);
    b.insert(b.end(), date.begin(), date.end());
    put16(b, static_cast<uint16_t>(header));
    put16(b, static_cast<uint16_t>(attach));
    put32(b, size);
    return b;
}

}  // namespace testutil
