// Attachments as base64 part bodies: one line of at most 72 characters per
// 54 bytes of the file, streamed in constant memory.
#include <string>

#include "dos/dos.h"
#include "dos/fatal.h"
#include "frame/globals.h"
#include "send/send.h"

namespace brantok {

namespace {

const unsigned char Base64[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr size_t kBlock = 54;

bool is_letter(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

// The attachment file: the path as stored, else, for a palmtop path such as
// C:\_DAT\00000005.ATT, the name behind its last backslash in ccPath.
bool open_attachment(DosFile& f, const std::string& fname) {
    if (fname.empty()) return false;
    if (f.open(fname, OpenMode::ReadBinary)) return true;
    size_t bs = fname.find_last_of('\\');
    bool drive = fname.size() >= 2 && fname[1] == ':' && is_letter(fname[0]);
    std::string base;
    if (bs != std::string::npos)
        base = fname.substr(bs + 1);
    else if (drive)
        base = fname.substr(2);
    if (base.empty()) return false;
    return f.open(ccpath_prefix() + base, OpenMode::ReadBinary);
}

// Encodes t bytes (1 to 54) into outbuf; returns the number of characters.
size_t encode_block(const unsigned char* inbuf, size_t t, char* outbuf) {
    size_t o = 0;
    const unsigned char* p = inbuf;
    for (; t >= 3; t -= 3, p += 3) {
        outbuf[o++] = static_cast<char>(Base64[p[0] >> 2]);
        outbuf[o++] = static_cast<char>(Base64[((p[0] & 0x03) << 4) | (p[1] >> 4)]);
        outbuf[o++] = static_cast<char>(Base64[((p[1] & 0x0F) << 2) | (p[2] >> 6)]);
        outbuf[o++] = static_cast<char>(Base64[p[2] & 0x3F]);
    }
    if (t == 1) {
        outbuf[o++] = static_cast<char>(Base64[p[0] >> 2]);
        outbuf[o++] = static_cast<char>(Base64[(p[0] & 0x03) << 4]);
        outbuf[o++] = '=';
        outbuf[o++] = '=';
    } else if (t == 2) {
        outbuf[o++] = static_cast<char>(Base64[p[0] >> 2]);
        outbuf[o++] = static_cast<char>(Base64[((p[0] & 0x03) << 4) | (p[1] >> 4)]);
        outbuf[o++] = static_cast<char>(Base64[(p[1] & 0x0F) << 2]);
        outbuf[o++] = '=';
    }
    return o;
}

}  // namespace

bool send_base64(SpoolFile& outfile, const std::string& fname) {
    DosFile f;
    if (!open_attachment(f, fname)) return false;
    unsigned char inbuf[kBlock];
    char outbuf[100];
    for (;;) {
        size_t t = f.read(inbuf, sizeof inbuf);
        if (t == 0) break;  // the file ended with the previous block
        size_t o = encode_block(inbuf, t, outbuf);
        outbuf[o++] = '\r';
        outbuf[o++] = '\n';
        spool_raw(outfile, outbuf, o);
        if (t < kBlock) break;  // a short block is the last one
    }
    // an attachment cut short by an I/O error is never sent as if whole
    if (f.read_failed()) read_error(f.path());
    f.close();
    return true;
}

}  // namespace brantok
