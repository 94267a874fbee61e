/*
 * Builds a store on disk for a test, starts the program on it and decodes what the run leaves in
 * cc/. A test constructs a Store, which writes the settings, an index and the folder list, then
 * puts mailbox text in the spool, calls run or run_here, and passes the bytes from msg and index
 * to parse and records. Both decoders read little-endian fields at fixed offsets and accept short
 * input without throwing: parse reports it through Message::whole, while records drops a partial
 * tail.
 */
#include "receive/recv_support.h"

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;
using namespace testutil;

namespace recvtest {

const std::string kMixed = "Content-Type: multipart/mixed; boundary=b";
const std::string M = "\x01\x01\x01\x01\n";

Bytes folder_list(const std::vector<std::pair<int, std::string>>& folders) {
    Bytes b = le16(static_cast<uint16_t>(folders.size()));
    for (const auto& [number, name] : folders) {
        // The length field counts the bytes cstr returns, not the characters of name, so it
        // matches what is appended after it.
        Bytes n = cstr(name);
        b = concat({b, le16(static_cast<uint16_t>(number)), le16(static_cast<uint16_t>(n.size())), n});
    }
    return b;
}

Store::Store(const std::vector<std::pair<int, std::string>>& folders, uint32_t last,
             const std::string& extra_cfg) {
    fs::create_directories(spool());
    fs::create_directories(cc());
    write_file(cc() + "inbox.ccm", le32(last));
    write_file(cc() + "inbox.fld", folder_list(folders));
    // extra_cfg is appended as it stands, so each line in it needs its own LF.
    write_text(dir / "brantok.cfg", "spooldir=" + spool() + "\nccPath=" + cc() +
                                        "\nfrom=me@example.org\n" + extra_cfg);
}

void Store::mail(const std::string& text) const { write_text(spool() + "incoming.mai", text); }
void Store::news(const std::string& text) const { write_text(spool() + "incoming.nws", text); }
void Store::rules(const std::string& text) const { write_text(dir / "brantok.fld", text); }

RunResult Store::run(const std::vector<std::string>& args) const {
    return run_binary(dir.path(), args);
}

RunResult Store::run_here(const std::vector<std::string>& args) const {
    return run_inprocess(dir.path(), args);
}

Bytes Store::msg(uint32_t number) const {
    // Eight hex digits, ".msg" and the terminator take 13 bytes, so the buffer holds any uint32_t;
    // 26 gives 0000001A.msg.
    char name[16];
    std::snprintf(name, sizeof name, "%8.8X.msg", number);
    return read_file(cc() + name);
}

std::string Store::att_path(uint32_t number) const {
    char name[16];
    std::snprintf(name, sizeof name, "%8.8X.ATT", number);
    return cc() + name;
}

Bytes Store::att(uint32_t number) const { return read_file(att_path(number)); }

Bytes Store::index() const { return read_file(cc() + "inbox.ccm"); }

std::vector<std::string> Store::made() const {
    std::vector<std::string> names;
    for (const std::string& n : list_dir(cc()))
        if (n.rfind("inbox.", 0) != 0) names.push_back(n);
    return names;
}

std::string lines(const std::vector<std::string>& l) {
    std::string s;
    for (const std::string& x : l) s += x + "\n";
    return s;
}

std::string mailbox(const std::vector<std::string>& messages) {
    std::string s;
    for (const std::string& m : messages) s += M + m + M;
    return s;
}

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

namespace {

// A cursor with sticky failure: once ok is false, take returns nothing and the integer readers
// return 0, so parse can read several fields and test ok once. It refers to the buffer without
// copying, so the buffer must outlive it.
struct Reader {
    const Bytes& b;
    size_t pos = 0;
    bool ok = true;
    bool has(size_t n) const { return ok && pos + n <= b.size(); }
    Bytes take(size_t n) {
        if (!has(n)) {
            ok = false;
            return {};
        }
        Bytes r(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + n));
        pos += n;
        return r;
    }
    uint32_t u32() {
        Bytes r = take(4);
        // Testing ok first avoids indexing an empty r. The top byte is widened before the shift
        // because 0x80 or more would not fit an int; 01 02 00 80 gives 0x80000201.
        return ok ? r[0] | r[1] << 8 | r[2] << 16 | static_cast<uint32_t>(r[3]) << 24 : 0;
    }
    uint16_t u16() {
        Bytes r = take(2);
        return ok ? static_cast<uint16_t>(r[0] | r[1] << 8) : 0;
    }
    // max includes the terminator: "abc" needs a max of 4, and with 3 the loop runs out and clears
    // ok.
    std::string cstring(size_t max) {
        std::string s;
        while (ok && pos < b.size() && max-- > 0) {
            char c = static_cast<char>(b[pos++]);
            if (c == '\0') return s;
            s += c;
        }
        ok = false;
        return s;
    }
};

}  // namespace

Message parse(const Bytes& file) {
    Message m;
    Reader r{file};
    m.header = r.take(24);
    m.classtag_ok = r.take(11) == hex("09 00 56 49 4D 5F 4D 41 49 4C 00");
    m.subject_len = r.u16();
    Bytes s = r.take(m.subject_len);
    m.subject = str(s).c_str();
    // Each complete item uses at least 32 bytes, so the loop must end. An item that fails midway
    // is not stored, and whole stays false.
    while (r.ok && r.pos < file.size()) {
        Item it;
        it.code = r.u32();
        it.length = r.u32();
        it.block = r.take(24);
        if (it.code == 34 || it.code == 97 || it.code == 10 || it.code == 9) {
            it.head_rest = r.take(15);
            uint16_t len = r.u16();
            it.text = str(r.take(len)).c_str();
            it.trailer = r.take(3);
        } else if (it.code == 6) {
            // Both strings, terminators included, must fill the low 16 bits of length exactly.
            // With length 10, "photo" takes 6 bytes and "x.c" takes 4, which lands on end; a
            // description running past end fails the check below.
            size_t end = r.pos + (it.length & 0xFFFF);
            it.desc = r.cstring(it.length);
            it.path = r.cstring(end - r.pos);
            r.ok = r.ok && r.pos == end;
        } else if (it.code == 0x3E) {
            it.text = str(r.take(it.length));
        } else {
            r.ok = false;
        }
        if (r.ok) m.items.push_back(it);
    }
    m.whole = r.ok && r.pos == file.size();
    return m;
}

uint16_t Message::header_count() const { return header.size() == 24 ? header[16] | header[17] << 8 : 0; }
uint16_t Message::attach_count() const { return header.size() == 24 ? header[18] | header[19] << 8 : 0; }
uint32_t Message::size_field() const {
    return header.size() == 24
               ? header[20] | header[21] << 8 | header[22] << 16 | static_cast<uint32_t>(header[23]) << 24
               : 0;
}

const Item* Message::body() const {
    // A 0x3E item anywhere but last is not returned. The pointer refers into items and is valid
    // only while that vector is unchanged.
    return !items.empty() && items.back().code == 0x3E ? &items.back() : nullptr;
}

std::vector<std::pair<uint32_t, std::string>> Message::addresses() const {
    std::vector<std::pair<uint32_t, std::string>> a;
    for (const Item& it : items)
        if (it.code != 6 && it.code != 0x3E) a.emplace_back(it.code, it.text);
    return a;
}

std::vector<const Item*> Message::attachments() const {
    std::vector<const Item*> a;
    for (const Item& it : items)
        if (it.code == 6) a.push_back(&it);
    return a;
}

uint32_t last_number(const Bytes& index) {
    return index.size() < 4 ? 0 : index[0] | index[1] << 8 | index[2] << 16 | static_cast<uint32_t>(index[3]) << 24;
}

std::vector<Record> records(const Bytes& index) {
    std::vector<Record> out;
    // An incomplete last record is skipped: 56 bytes hold two records after the 4-byte number, and
    // so do 60.
    for (size_t p = 4; p + 26 <= index.size(); p += 26) {
        Record rec;
        rec.raw = Bytes(index.begin() + static_cast<long>(p), index.begin() + static_cast<long>(p + 26));
        const Bytes& x = rec.raw;
        rec.folder = static_cast<int16_t>(x[0] | x[1] << 8);
        rec.message_number = x[6] | x[7] << 8 | x[8] << 16 | static_cast<uint32_t>(x[9]) << 24;
        rec.fileref = x[10] | x[11] << 8 | x[12] << 16 | static_cast<uint32_t>(x[13]) << 24;
        rec.date = Bytes(x.begin() + 18, x.end());
        out.push_back(rec);
    }
    return out;
}

}  // namespace recvtest
