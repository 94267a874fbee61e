#include "store/records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frame/fatal.h"
#include "store/coding.h"

namespace brantok {

const uint8_t VIMMAIL[11] = {0x09, 0x00, 'V', 'I', 'M', '_', 'M', 'A', 'I', 'L', 0x00};
const uint8_t vimtext[20] = {'V', 'I', 'M', '_', 'U', 'N', 'W', 'R', 'A', 'P',
                             'P', 'E', 'D', '_', 'T', 'E', 'X', 'T', 0x00, 0x00};
const uint32_t subjcode = 0x3E;
const uint8_t nullstr[3] = {0x01, 0x00, 0x00};
const uint8_t zero24[24] = {};
const int tvalarray[5] = {kCodeFrom, kCodeTo, kCodeCc, kCodeBcc, kCodeCc};

void encode_ccm(const ccm& r, uint8_t out[kCcmSize]) {
    put_le16(out + 0, static_cast<uint16_t>(r.folder));
    put_le16(out + 2, r.unk1);
    put_le16(out + 4, r.unk2);
    put_le32(out + 6, r.unk3);
    put_le32(out + 10, r.fileref);
    put_le32(out + 14, r.unk4);
    out[18] = r.day;
    out[19] = r.month;
    put_le16(out + 20, static_cast<uint16_t>(r.year));
    out[22] = r.hund;
    out[23] = r.sec;
    out[24] = r.min;
    out[25] = r.hour;
}

ccm decode_ccm(const uint8_t in[kCcmSize]) {
    ccm r;
    r.folder = static_cast<int16_t>(get_le16(in + 0));
    r.unk1 = get_le16(in + 2);
    r.unk2 = get_le16(in + 4);
    r.unk3 = get_le32(in + 6);
    r.fileref = get_le32(in + 10);
    r.unk4 = get_le32(in + 14);
    r.day = in[18];
    r.month = in[19];
    r.year = static_cast<int16_t>(get_le16(in + 20));
    r.hund = in[22];
    r.sec = in[23];
    r.min = in[24];
    r.hour = in[25];
    return r;
}

void encode_msghdr(const msghdr& h, uint8_t out[kMsghdrSize]) {
    put_le32(out + 0, h.j1);
    put_le32(out + 4, h.j2);
    out[8] = h.day;
    out[9] = h.month;
    put_le16(out + 10, static_cast<uint16_t>(h.year));
    out[12] = h.hund;
    out[13] = h.sec;
    out[14] = h.min;
    out[15] = h.hour;
    put_le16(out + 16, static_cast<uint16_t>(h.header));
    put_le16(out + 18, static_cast<uint16_t>(h.attach));
    put_le32(out + 20, h.size);
}

msghdr decode_msghdr(const uint8_t in[kMsghdrSize]) {
    msghdr h;
    h.j1 = get_le32(in + 0);
    h.j2 = get_le32(in + 4);
    h.day = in[8];
    h.month = in[9];
    h.year = static_cast<int16_t>(get_le16(in + 10));
    h.hund = in[12];
    h.sec = in[13];
    h.min = in[14];
    h.hour = in[15];
    h.header = static_cast<int16_t>(get_le16(in + 16));
    h.attach = static_cast<int16_t>(get_le16(in + 18));
    h.size = get_le32(in + 20);
    return h;
}

void encode_adrec(const adrec& a, uint8_t out[kAdrecSize]) {
    put_le32(out + 0, a.type);
    put_le32(out + 4, a.len1);
    std::memcpy(out + 8, a.k, sizeof a.k);
    put_le32(out + 32, a.set1a);
    put_le32(out + 36, a.j2);
    put_le32(out + 40, a.j3);
    out[44] = a.settoone;
    out[45] = a.j4;
    out[46] = a.j5;
    put_le16(out + 47, static_cast<uint16_t>(a.length));
}

adrec decode_adrec(const uint8_t in[kAdrecSize]) {
    adrec a;
    a.type = get_le32(in + 0);
    a.len1 = get_le32(in + 4);
    std::memcpy(a.k, in + 8, sizeof a.k);
    a.set1a = get_le32(in + 32);
    a.j2 = get_le32(in + 36);
    a.j3 = get_le32(in + 40);
    a.settoone = in[44];
    a.j4 = in[45];
    a.j5 = in[46];
    a.length = static_cast<int16_t>(get_le16(in + 47));
    return a;
}

std::string message_file_name(uint32_t number, const char* ext) {
    char name[32];
    std::snprintf(name, sizeof name, "%8.8X%s", static_cast<unsigned>(number), ext);
    return name;
}

void write_bytes(DosFile& f, const void* data, size_t n) {
    if (!f.write(data, n)) write_error(f.path());
}

void close_or_die(DosFile& f) {
    std::string path = f.path();
    if (!f.close()) write_error(path);
}

void write_msghdr(DosFile& f, const msghdr& h) {
    uint8_t b[kMsghdrSize];
    encode_msghdr(h, b);
    write_bytes(f, b, sizeof b);
}

void write_classtag(DosFile& f) {
    write_bytes(f, VIMMAIL, sizeof VIMMAIL);
}

void write_subject(DosFile& f, const std::string& text) {
    size_t len = std::min(std::strlen(text.c_str()), kMaxFieldText);
    uint8_t s[2];
    put_le16(s, static_cast<uint16_t>(len + 1));
    write_bytes(f, s, 2);
    write_bytes(f, text.data(), len);
    write_bytes(f, "", 1);
}

adrec write_address_item(DosFile& f, uint32_t code, const std::string& text) {
    size_t len = std::min(std::strlen(text.c_str()), kMaxFieldText);
    adrec a;
    a.type = code;
    a.length = static_cast<int16_t>(len + 1);
    a.len1 = static_cast<uint32_t>(a.length) + 14;
    a.set1a = 0x1A;
    a.j2 = 0x0B;
    a.j3 = 0;
    a.settoone = 1;
    uint8_t head[kAdrecSize];
    encode_adrec(a, head);
    write_bytes(f, head, sizeof head);
    write_bytes(f, text.data(), len);
    write_bytes(f, "", 1);
    write_bytes(f, nullstr, sizeof nullstr);
    return a;
}

void write_attachment_item(DosFile& f, const std::string& path, const std::string& desc) {
    // the item length is formed in 16 bits; its upper two bytes are 0
    uint16_t len = static_cast<uint16_t>(desc.size() + 1 + path.size() + 1);
    uint8_t head[8];
    put_le32(head, kCodeAttachment);
    put_le32(head + 4, len);
    write_bytes(f, head, sizeof head);
    write_bytes(f, zero24, sizeof zero24);
    write_bytes(f, desc.c_str(), desc.size() + 1);
    write_bytes(f, path.c_str(), path.size() + 1);
}

void write_body_item_head(DosFile& f, uint32_t length) {
    uint8_t head[12] = {};
    put_le32(head, subjcode);
    put_le32(head + 4, length);
    write_bytes(f, head, sizeof head);
    write_bytes(f, vimtext, sizeof vimtext);
}

bool read_subject(DosFile& f, std::string& text) {
    uint8_t s[2];
    text.clear();
    if (!f.read_exact(s, 2)) return false;
    size_t want = get_le16(s);
    // never allocate more than the file can still hold
    long pos = f.tell();
    long len = f.size();
    size_t left = (pos >= 0 && len >= pos) ? static_cast<size_t>(len - pos) : 0;
    std::string block(std::min(want, left), '\0');
    size_t got = f.read(&block[0], block.size());
    block.resize(got);
    text = block.c_str();
    return got == want;
}

bool read_address_item(DosFile& f, adrec& a, char* buf, size_t bufsize) {
    buf[0] = '\0';
    uint8_t head[kAdrecSize];
    if (!f.read_exact(head, sizeof head)) return false;
    a = decode_adrec(head);
    size_t want = static_cast<size_t>(static_cast<uint16_t>(a.length)) + 3;
    size_t take = std::min(want, bufsize - 1);
    size_t got = f.read(buf, take);
    buf[got] = '\0';
    if (got < take) return false;
    if (want > take) {
        // stepping over the rest fails only on an I/O error, which ends the
        // run: the items behind it would be read from the wrong place
        long pos = f.tell();
        if (pos < 0 || !f.seek(pos + static_cast<long>(want - take))) write_error(f.path());
    }
    return true;
}

}  // namespace brantok
