// The records of a cc:Mail store as bytes, laid out field by field, for the
// tests and the fuzz fixtures: the index record and the message header.
// The constant fields hold the store's constants (store/records.h).
#pragma once

#include <cstdint>
#include <vector>

namespace testutil {

using Bytes = std::vector<uint8_t>;

// The date and time of a record (its hundredths are 0).
struct RecordDate {
    uint8_t day = 0, month = 0;
    int16_t year = 0;
    uint8_t hour = 0, min = 0, sec = 0;
};

// The eight date and time bytes: day, month, year (2), hundredths, second,
// minute, hour.
Bytes date_bytes(const RecordDate& d);

// A 26-byte index record: folder, the constant fields, the message number
// field, fileref, the date.
Bytes index_record_bytes(int16_t folder, uint32_t message_number, uint32_t fileref, const RecordDate& d);

// A 24-byte message header: the constant fields, the date, the number of
// address items + 1 (`header`), of attachment items + 1 (`attach`), the
// size field.
Bytes message_header_bytes(const RecordDate& d, int16_t header, int16_t attach, uint32_t size);

}  // namespace testutil
