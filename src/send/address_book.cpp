#include "send/address_book.h"

#include <algorithm>
#include <cstring>

#include "dos/directory.h"
#include "dos/fatal.h"
#include "mime/header_text.h"
#include "store/coding.h"
#include "util/text.h"

namespace brantok {

namespace {

const char kIndexName[] = "vim_priv.idx";
const char kDataName[] = "vim_priv";

// hash (11), code (1), offset (4)
constexpr size_t kEntrySize = 11 + 1 + 4;
static_assert(kEntrySize == 16, "address book index entry");
constexpr size_t kIndexHeaderSize = 22;
// A record lies at its entry's offset + 42 of the data file.
constexpr long kRecordBase = 42;
// A record's text is used only when it is shorter than this.
constexpr uint16_t kRecordMax = 200;
// The address that classify() hands back holds at most this many
// characters.
constexpr size_t kResolvedMax = 499;

// Pieces in which the files are read whole.
constexpr size_t kReadChunk = 64 * 1024;

// Reads records out of the data file held in memory.
struct MemoryCursor {
    const std::vector<uint8_t>& bytes;
    size_t pos = 0;

    void seek(long p) { pos = static_cast<size_t>(p); }
    bool read(void* buf, size_t n) {
        if (pos > bytes.size() || n > bytes.size() - pos) return false;
        if (n > 0) std::memcpy(buf, bytes.data() + pos, n);
        pos += n;
        return true;
    }
};

// Reads records out of the data file itself.
struct FileCursor {
    DosFile& file;

    void seek(long p) { seek_or_die(file, p); }
    bool read(void* buf, size_t n) { return file.read_exact(buf, n); }
};

// "Smith, John" and "Smith , John" become "John Smith"; a name without a
// comma is left as it is.
std::string reorder(const std::string& name) {
    size_t comma = name.find(',');
    if (comma == std::string::npos) return name;
    std::string after = name.substr(comma + 1);
    std::string result = trim(after) + " " + name.substr(0, comma);
    return trim(result);
}

// `text` begins with `prefix`. Without regard to case, both are compared
// in upper case (upcase: a to z fold).
bool begins_with(const std::string& text, const std::string& prefix) {
    return prefix.size() <= text.size() && std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string folded(const std::string& text) {
    std::string f = text;
    for (char& c : f) c = upcase(c);
    return f;
}

// The hashes agree in their first 11 bytes, up to a 0x00 in both.
bool same_hash(const std::array<char, 11>& a, const std::array<char, 11>& b) {
    return std::strncmp(a.data(), b.data(), a.size()) == 0;
}

// A display name as a quoted string: '"' and '\\' escaped.
std::string quoted(const std::string& name) {
    std::string q = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

std::string cut_at_blank(const std::string& address) {
    return address.substr(0, address.find(' '));
}

std::string cut_resolved(const char* text) {
    return std::string(text, std::min(std::strlen(text), kResolvedMax));
}

}  // namespace

// The head of an entry, its record still to be read.
class AddressBook::EntryDecoder {
public:
    static Entry head(const uint8_t* b) {
        Entry e;
        std::memcpy(e.hash.data(), b, e.hash.size());
        e.code = static_cast<char>(b[11]);
        e.offset = static_cast<int32_t>(get_le32(b + 12));
        return e;
    }

    // Reads the record of `e`: L, for a member the 4-byte group reference,
    // then L text bytes holding the name, its 0x00, 5 (a member: 4) more
    // bytes from the 0x00 on, and the address. false when the record is
    // unusable: L of 200 or more, cut off by the end of the file, or a
    // name without its 0x00.
    template <class C>
    static bool read_record(C& c, Entry& e) {
        bool member = e.code == 'M';
        long pos = static_cast<long>(e.offset) + kRecordBase;
        if (pos < 0) return false;
        c.seek(pos);
        uint8_t lb[4];
        if (!c.read(lb, 2)) return false;
        uint16_t l_str = get_le16(lb);
        if (member) {
            if (!c.read(lb, 4)) return false;
            e.groupref = static_cast<int32_t>(get_le32(lb));
        }
        if (l_str >= kRecordMax) return false;
        char text[kRecordMax];
        if (!c.read(text, l_str)) return false;
        text[l_str] = '\0';
        size_t namelen = std::strlen(text);
        if (namelen == l_str) return false;
        size_t addr = namelen + (member ? 4 : 5);
        // a name or address is an address text: one line, printable
        e.address = printable_line(addr < l_str ? std::string(text + addr) : std::string());
        if (!member) {
            e.name = printable_line(std::string(text, namelen));
            e.display = reorder(e.name);
            e.folded = folded(e.code == 'E' ? e.display : e.name);
        }
        return true;
    }
};

AddressBook::AddressBook(Directory& files, size_t memory_limit) : files_(files), memory_limit_(memory_limit) {}

bool AddressBook::load() {
    if (source_ != Source::Unread) return source_ != Source::None;
    if (!files_.open(index_, kIndexName, OpenMode::ReadRegular) || !files_.open(data_, kDataName, OpenMode::ReadRegular)) {
        index_ = DosFile();
        data_ = DosFile();
        source_ = Source::None;
        return false;
    }
    std::vector<uint8_t> idx, data;
    if (read_whole(index_, idx, memory_limit_) && read_whole(data_, data, memory_limit_ - idx.size()) &&
        decode_all(idx, data)) {
        index_.close();
        data_.close();
        for (size_t i = 0; i < entries_.size(); ++i) {
            const Entry& e = entries_[i];
            if (e.code != 'E' && e.code != 'G') continue;
            NameKey k = key_of(e.folded);
            k.entry = static_cast<uint32_t>(i);
            k.code = e.code;
            keys_.push_back(k);
        }
        source_ = Source::Memory;
        return true;
    }
    // too large for memory: every lookup reads the files
    entries_.clear();
    entries_.shrink_to_fit();
    source_ = Source::Files;
    return true;
}

// The whole file into `bytes`; false, with what was read dropped, when it
// holds more than `limit` bytes. An I/O error ends the run.
bool AddressBook::read_whole(DosFile& f, std::vector<uint8_t>& bytes, size_t limit) {
    long size = f.size();
    if (size > 0 && static_cast<uint64_t>(size) > limit) return false;
    // room for the file and the byte that tells its end; a file that does
    // not tell its size grows the room, never past the limit
    bytes.reserve(std::min(limit, size > 0 ? static_cast<size_t>(size) : kReadChunk) + 1);
    for (;;) {
        size_t at = bytes.size();
        if (at == bytes.capacity()) bytes.reserve(std::min(limit + 1, 2 * at));
        // one byte past the limit tells a file that is too large
        size_t want = std::min({kReadChunk, limit + 1 - at, bytes.capacity() - at});
        bytes.resize(at + want);
        size_t got = f.read(bytes.data() + at, want);
        bytes.resize(at + got);
        if (f.read_failed()) read_error(f.path());
        if (bytes.size() > limit) {
            bytes.clear();
            bytes.shrink_to_fit();
            return false;
        }
        if (got < want) return true;
    }
}

// The usable entries of the book held in `idx` and `data`; false when
// they would take more memory than the limit (with the files' bytes).
bool AddressBook::decode_all(const std::vector<uint8_t>& idx, const std::vector<uint8_t>& data) {
    size_t texts = 0;
    // a trailing fragment is not an entry
    for (size_t at = kIndexHeaderSize; at + kEntrySize <= idx.size(); at += kEntrySize) {
        Entry e = EntryDecoder::head(&idx[at]);
        if (e.code != 'E' && e.code != 'G' && e.code != 'M') continue;
        MemoryCursor c{data};
        if (!EntryDecoder::read_record(c, e)) continue;
        texts += e.name.size() + e.display.size() + e.folded.size() + e.address.size();
        entries_.push_back(std::move(e));
        // (with a key for each entry at most)
        if (idx.size() + data.size() + entries_.capacity() * (sizeof(Entry) + sizeof(NameKey)) + texts >
            memory_limit_)
            return false;
    }
    return true;
}

void AddressBook::check_read() const {
    // an address book that could not be read to its end would drop names
    // silently
    if (index_.read_failed()) read_error(index_.path());
    if (data_.read_failed()) read_error(data_.path());
}

AddressBook::NameKey AddressBook::key_of(const std::string& folded) {
    NameKey k;
    size_t n = std::min<size_t>(folded.size(), sizeof k.head);
    std::memcpy(&k.head, folded.data(), n);
    std::memset(&k.mask, 0xFF, n);
    k.length = static_cast<uint32_t>(std::min<size_t>(folded.size(), UINT32_MAX));
    return k;
}

// Calls visit(entry) for the usable persons and groups in index order that
// may match the folded name `searched` as resolve() matches them (a
// person's name begins it, it begins a group's name), until it returns
// false; `visit` decides. The others are passed over by their keys when
// the book is in memory.
template <class Visit>
void AddressBook::each_candidate(const std::string& searched, Visit visit) {
    if (source_ != Source::Memory) {
        each_person_or_group(visit);
        return;
    }
    const NameKey s = key_of(searched);
    for (const NameKey& k : keys_) {
        bool may = k.code == 'E' ? k.length <= s.length && (s.head & k.mask) == k.head
                                 : s.length <= k.length && (k.head & s.mask) == s.head;
        if (may && !visit(entries_[k.entry])) break;
    }
}

// Calls visit(entry) for the usable persons and groups in index order,
// until it returns false.
template <class Visit>
void AddressBook::each_person_or_group(Visit visit) {
    if (source_ == Source::Memory) {
        for (const Entry& e : entries_)
            if ((e.code == 'E' || e.code == 'G') && !visit(e)) break;
        return;
    }
    seek_or_die(index_, static_cast<long>(kIndexHeaderSize));
    uint8_t b[kEntrySize];
    while (index_.read_exact(b, sizeof b)) {
        Entry e = EntryDecoder::head(b);
        if (e.code != 'E' && e.code != 'G') continue;
        FileCursor c{data_};
        if (!EntryDecoder::read_record(c, e)) continue;
        if (!visit(e)) break;
    }
    check_read();
}

// The same for the usable members that carry `hash`.
template <class Visit>
void AddressBook::each_member(const std::array<char, 11>& hash, Visit visit) {
    if (source_ == Source::Memory) {
        for (const Entry& e : entries_)
            if (e.code == 'M' && same_hash(e.hash, hash) && !visit(e)) break;
        return;
    }
    seek_or_die(index_, static_cast<long>(kIndexHeaderSize));
    uint8_t b[kEntrySize];
    while (index_.read_exact(b, sizeof b)) {
        Entry e = EntryDecoder::head(b);
        if (e.code != 'M' || !same_hash(e.hash, hash)) continue;
        FileCursor c{data_};
        if (!EntryDecoder::read_record(c, e)) continue;
        if (!visit(e)) break;
    }
    check_read();
}

int AddressBook::classify(std::string& name, std::string& resolved) {
    const std::string searched = name;
    int result = 0;
    if (!std::strchr(name.c_str(), '@') && load()) {
        each_person_or_group([&](const Entry& e) {
            // a record without a name is nobody's: it would match anything
            if (e.display.empty() || !begins_with(e.display, searched)) return true;
            resolved = cut_resolved(e.address.c_str());
            result = e.code == 'E' ? 1 : 2;
            return false;
        });
    }
    if (result == 0) {
        std::vector<char> text(name.c_str(), name.c_str() + name.size() + 1);
        resolved = cut_resolved(getaddress(text.data()));
        name = text.data();
    }
    return result;
}

std::string Recipient::text() const {
    switch (kind) {
        case Kind::Person: return quoted(display) + "<" + address + ">";
        case Kind::Member: return "<" + address + ">";
        case Kind::Written: break;
    }
    return address;
}

void AddressBook::resolve(const std::string& name, std::vector<Recipient>& out) {
    // an empty recipient stands for nobody
    if (is_blank_line(name.c_str())) return;
    if (std::strchr(name.c_str(), '@')) {
        out.push_back(Recipient{Recipient::Kind::Written, "", name.c_str()});
        return;
    }
    if (!load()) return;
    const std::string searched = folded(name);

    // Persons and groups, until the first group that matches; both without
    // regard to case: a person's name begins the searched one, the
    // searched name begins a group's.
    bool listfound = false;
    std::array<char, 11> matchlist{};
    int32_t listoffset = 0;
    each_candidate(searched, [&](const Entry& e) {
        if (e.code == 'E') {
            if (e.display.empty() || !begins_with(searched, e.folded)) return true;
            out.push_back(Recipient{Recipient::Kind::Person, e.display, cut_at_blank(e.address)});
            return true;
        }
        if (e.name.empty() || !begins_with(e.folded, searched)) return true;
        matchlist = e.hash;
        listoffset = e.offset;
        listfound = true;
        return false;
    });
    if (!listfound) return;

    // The members of that group, in index order.
    each_member(matchlist, [&](const Entry& e) {
        if (e.groupref != listoffset) return true;
        out.push_back(Recipient{Recipient::Kind::Member, "", cut_at_blank(e.address)});
        return true;
    });
}

}  // namespace brantok
