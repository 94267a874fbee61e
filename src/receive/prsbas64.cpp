// Base64 parts of an imported message become attachment files.
//
// The data lines are decoded with the RFC 2045 alphabet. A group of four
// characters that a line leaves incomplete is carried to the next line. The
// data ends at a blank line, at an "=", at a MIME boundary line ("--"; no
// data line begins so), at a marker line or at the end of the mailbox.
#include <cstdint>
#include <cstring>

#include "frame/globals.h"
#include "receive/receive.h"
#include "dos/fatal.h"
#include "store/message_file.h"
#include "store/records.h"
#include "util/comnfunc.h"

namespace brantok {

signed char db64[256];
char residue64[15];

namespace {

constexpr signed char kNoData = -1;
constexpr signed char kPad = -2;  // "="

struct Db64Table {
    Db64Table() {
        for (signed char& x : db64) x = kNoData;
        for (int i = 0; i < 26; ++i) {
            db64['A' + i] = static_cast<signed char>(i);
            db64['a' + i] = static_cast<signed char>(26 + i);
        }
        for (int i = 0; i < 10; ++i) db64['0' + i] = static_cast<signed char>(52 + i);
        db64[static_cast<unsigned char>('+')] = 62;
        db64[static_cast<unsigned char>('/')] = 63;
        db64[static_cast<unsigned char>('=')] = kPad;
    }
} db64_table;

// Decodes the carry followed by `line` into outatt (see DecodeOctets). An
// empty line is the last call of a part: its carry is decoded as far as an
// "=" allows and nothing is carried on.
int decode(const char* line) {
    char text[sizeof residue64 + kBufferSize];
    size_t carry = std::strlen(residue64);
    size_t linelen = std::strlen(line);
    std::memcpy(text, residue64, carry);
    std::memcpy(text + carry, line, linelen + 1);
    residue64[0] = '\0';
    size_t len = carry + linelen;
    bool last_call = linelen == 0;

    uint8_t bytes[sizeof text / 4 * 3 + 3];
    size_t n = 0;
    size_t pos = 0;
    int result = 0;
    while (result == 0 && (len - pos >= 4 || last_call)) {
        last_call = false;
        uint8_t b[3] = {0, 0, 0};
        int k = 0;
        for (; k < 4; ++k) {
            signed char x = db64[static_cast<unsigned char>(text[pos + k])];
            if (x == kPad) {
                // "=" at position 2 ends with one byte, at 3 with two
                for (int j = 0; j + 1 < k; ++j) bytes[n++] = b[j];
                result = 2;
                break;
            }
            if (x < 0) {
                // also the end of the text inside a group
                result = 1;
                break;
            }
            uint8_t v = static_cast<uint8_t>(x);
            switch (k) {
            case 0: b[0] = static_cast<uint8_t>(v << 2); break;
            case 1:
                b[0] |= static_cast<uint8_t>(v >> 4);
                b[1] = static_cast<uint8_t>(v << 4);
                break;
            case 2:
                b[1] |= static_cast<uint8_t>(v >> 2);
                b[2] = static_cast<uint8_t>(v << 6);
                break;
            case 3: b[2] |= v; break;
            }
        }
        if (k == 4) {
            std::memcpy(bytes + n, b, 3);
            n += 3;
            pos += 4;
        }
    }
    if (result == 0 && linelen > 0) {
        // one to three characters left: they start the next line's first group
        std::memcpy(residue64, text + pos, len - pos);
        residue64[len - pos] = '\0';
    }
    if (n > 0) write_bytes(outatt, bytes, n);
    return result;
}

// The data has ended without "=": what the carry holds is decoded as far
// as it goes.
void end_of_data() {
    if (residue64[0] != '\0') decode("");
}

}  // namespace

int DecodeOctets() {
    return decode(buffer);
}

int GetAttach64() {
    residue64[0] = '\0';
    for (;;) {
        if (IsMarkerLine()) {
            // the message ends inside the data: the loop closes it
            end_of_data();
            FinishAttachment();
            return ATTACH_MARKER;
        }
        trim(buffer);
        if (buffer[0] == '\0') {
            end_of_data();
            break;
        }
        if (buffer[0] == '-' && buffer[1] == '-') {
            // a boundary right after the data: it is the line after the
            // data, and dropped
            end_of_data();
            FinishAttachment();
            return ATTACH_DONE;
        }
        if (DecodeOctets() == 2) break;
        if (!ReadLine()) {
            end_of_data();
            FinishAttachment();
            return ATTACH_EOF;
        }
    }
    FinishAttachment();
    // the line after the data is dropped, unless it is a marker line
    if (!ReadLine()) return ATTACH_EOF;
    return IsMarkerLine() ? ATTACH_MARKER : ATTACH_DONE;
}

}  // namespace brantok
