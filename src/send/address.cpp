// cc:Mail's address book: "vim_priv.idx" (a 22-byte header, then one
// 16-byte entry per person, group and group member) and "vim_priv" (the
// data records that the entries point to).
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "dos/fatal.h"
#include "frame/globals.h"
#include "send/send.h"
#include "store/coding.h"
#include "util/comnfunc.h"

namespace brantok {

namespace {

// One index entry.
struct def_idx {
    char hash[11];  // the members of a group carry the group's hash
    char code;      // 'E' person, 'G' group, 'M' member
    int32_t offset; // its data record begins at offset + 42
};
// hash (11), code (1), offset (4)
constexpr size_t kIdxSize = 11 + 1 + 4;
static_assert(kIdxSize == 16, "address book index entry");
constexpr long kIdxHeaderSize = 22;
constexpr long kRecordBase = 42;
// A record's text is used only when it is shorter than this.
constexpr uint16_t kRecordMax = 200;

struct AddressBook {
    DosFile index;
    DosFile data;
};

bool open_book(AddressBook& book) {
    if (!book.index.open(ccpath_prefix() + "vim_priv.idx", OpenMode::ReadBinary) ||
        !book.data.open(ccpath_prefix() + "vim_priv", OpenMode::ReadBinary))
        return false;
    seek_to(book.index, kIdxHeaderSize);
    return true;
}

// An address book that could not be read to its end would drop names
// silently: an I/O error ends the run.
void check_read(const AddressBook& book) {
    if (book.index.read_failed()) read_error(book.index.path());
    if (book.data.read_failed()) read_error(book.data.path());
}

// The next whole entry; false at the end of the index (a trailing fragment
// is not an entry).
bool next_entry(AddressBook& book, def_idx& e) {
    uint8_t b[kIdxSize];
    if (!book.index.read_exact(b, sizeof b)) return false;
    std::memcpy(e.hash, b, sizeof e.hash);
    e.code = static_cast<char>(b[11]);
    e.offset = static_cast<int32_t>(get_le32(b + 12));
    return true;
}

// The name and the address of a data record.
struct Record {
    std::string name;
    std::string address;
    int32_t groupref = 0;  // members only
};

// Reads the record of `e`: L, for a member the 4-byte group reference,
// then L text bytes holding the name, its 0x00, `gap` more bytes and the
// address. false when the record is unusable: L of 200 or more, cut off
// by the end of the file, or a name without its 0x00.
bool read_record(AddressBook& book, const def_idx& e, bool member, Record& r) {
    long pos = static_cast<long>(e.offset) + kRecordBase;
    uint8_t lb[4];
    if (pos < 0) return false;
    seek_to(book.data, pos);
    if (!book.data.read_exact(lb, 2)) return false;
    uint16_t l_str = get_le16(lb);
    if (member) {
        if (!book.data.read_exact(lb, 4)) return false;
        r.groupref = static_cast<int32_t>(get_le32(lb));
    }
    if (l_str >= kRecordMax) return false;
    char locbuff[kRecordMax];
    if (!book.data.read_exact(locbuff, l_str)) return false;
    locbuff[l_str] = '\0';
    size_t namelen = std::strlen(locbuff);
    if (namelen == l_str) return false;
    r.name.assign(locbuff, namelen);
    size_t addr = namelen + (member ? 4 : 5);
    r.address = addr < l_str ? std::string(locbuff + addr) : std::string();
    return true;
}

// "Smith, John" and "Smith , John" become "John Smith"; a name without a
// comma is left as it is.
std::string reorder(const std::string& name) {
    size_t comma = name.find(',');
    if (comma == std::string::npos) return name;
    std::string after = name.substr(comma + 1);
    std::string result = trim(after) + " " + name.substr(0, comma);
    return trim(result);
}

// `text` begins with `prefix`, with case counting or not.
bool begins_with(const std::string& text, const std::string& prefix, bool ignore_case) {
    if (prefix.size() > text.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (ignore_case ? upcase(text[i]) != upcase(prefix[i]) : text[i] != prefix[i]) return false;
    }
    return true;
}

void copy_out(char* resolved, const char* text) {
    size_t n = std::strlen(text);
    if (n > 499) n = 499;
    std::memmove(resolved, text, n);
    resolved[n] = '\0';
}

// The separator rule of an address list.
void separate(SpoolFile& outfile, int* first) {
    if (*first == 0)
        spool_text(outfile, ",\n\t");
    else
        *first = 0;
}

std::string cut_at_blank(const std::string& address) {
    return address.substr(0, address.find(' '));
}

}  // namespace

int InAddrBook(char* name, char* resolved) {
    std::string searched = name;
    int result = 0;
    if (std::strchr(name, '@')) {
        copy_out(resolved, getaddress(name));
        return 0;
    }
    AddressBook book;
    if (open_book(book)) {
        def_idx e;
        while (result == 0 && next_entry(book, e)) {
            if (e.code != 'E' && e.code != 'G') continue;
            Record r;
            if (!read_record(book, e, false, r)) continue;
            std::string stored = reorder(r.name);
            // a record without a name is nobody's: it would match anything
            if (stored.empty()) continue;
            if (begins_with(stored, searched, false)) {
                copy_out(resolved, r.address.c_str());
                result = e.code == 'E' ? 1 : 2;
            }
        }
        check_read(book);
    }
    if (result == 0) copy_out(resolved, getaddress(name));
    return result;
}

void resolve_address(SpoolFile& outfile, const char* name, int* first) {
    // an empty recipient stands for nobody
    if (IsBlankLine(name)) return;
    if (std::strchr(name, '@')) {
        separate(outfile, first);
        spool_text(outfile, name);
        return;
    }
    AddressBook book;
    if (!open_book(book)) return;
    std::string searched = name;
    int listfound = 0;
    char matchlist[11] = {};
    int32_t listoffset = 0;

    // Persons and groups, until the first group that matches.
    def_idx e;
    while (!listfound && next_entry(book, e)) {
        if (e.code != 'E' && e.code != 'G') continue;
        Record r;
        if (!read_record(book, e, false, r)) continue;
        if (e.code == 'E') {
            std::string person = reorder(r.name);
            if (person.empty() || !begins_with(searched, person, true)) continue;
            separate(outfile, first);
            spool_printf(outfile, "\"%s\"<%s>", person.c_str(), cut_at_blank(r.address).c_str());
        } else {
            if (r.name.empty() || !begins_with(r.name, searched, true)) continue;
            std::memcpy(matchlist, e.hash, sizeof matchlist);
            listoffset = e.offset;
            listfound = 1;
        }
    }
    check_read(book);
    if (!listfound) return;
    seek_to(book.index, kIdxHeaderSize);

    // The members of that group, in index order.
    while (next_entry(book, e)) {
        if (e.code != 'M' || std::strncmp(e.hash, matchlist, sizeof matchlist) != 0) continue;
        Record r;
        if (!read_record(book, e, true, r) || r.groupref != listoffset) continue;
        separate(outfile, first);
        spool_printf(outfile, "<%s>", cut_at_blank(r.address).c_str());
    }
    check_read(book);
}

}  // namespace brantok
