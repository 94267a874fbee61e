// cc:Mail's address book: "vim_priv.idx" (a 22-byte header, then one
// 16-byte entry per person, group and group member) and "vim_priv" (the
// data records that the entries point to).
//
// The book is read once per run, at its first use, and every name is
// resolved from memory. A book larger than the memory limit (a damaged
// index, or far more entries than a palmtop holds) is not loaded: its
// names are looked up in the files, entry by entry, with the same rules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos.h"

namespace brantok {

class Directory;

// One address that a name stands for.
struct Recipient {
    enum class Kind {
        Written,  // a name with "@", as it is written
        Person,   // a person of the book
        Member,   // a member of a group of the book
    };
    Kind kind = Kind::Written;
    std::string display;  // Person: the stored name, reordered
    std::string address;  // Written: the name; else the stored address up to its first blank

    // As an address field holds it: the name as it is, "display"<address>
    // or <address>.
    std::string text() const;
};

class AddressBook {
public:
    // What both files together, and the entries made from them, may take
    // in memory.
    static constexpr size_t kMemoryLimit = 2 * 1024 * 1024;

    // The book of ccPath (`files`); nothing is read before the first name.
    explicit AddressBook(Directory& files, size_t memory_limit = kMemoryLimit);
    AddressBook(const AddressBook&) = delete;
    AddressBook& operator=(const AddressBook&) = delete;

    // The kind of `name`: 0 when it holds "@", matches no person or group,
    // or there is no book; 1 when the first entry whose (reordered) name
    // `name` begins, with case counting, is a person; 2 when it is a
    // group. `resolved` gets the stored address of that entry, or for 0
    // the bare address of `name` (getaddress), at most 499 characters;
    // for 0 `name` is left as getaddress leaves it in place.
    int classify(std::string& name, std::string& resolved);

    // Appends to `out` the addresses that `name` stands for: a name with
    // "@" as it is written; else every person whose reordered name begins
    // `name`, ignoring case, then the members of the first group whose name
    // `name` begins, ignoring case. Nothing for a blank name, for a name
    // that matches nobody, and when there is no book.
    void resolve(const std::string& name, std::vector<Recipient>& out);

    // Where the names are looked up; Unread before the first lookup.
    enum class Source { Unread, None, Memory, Files };
    Source source() const { return source_; }

private:
    // One usable entry: a person or group with its record, or a member
    // with its member record.
    struct Entry {
        std::array<char, 11> hash{};  // a member carries its group's hash
        char code = 0;                // 'E' person, 'G' group, 'M' member
        int32_t offset = 0;           // its record lies at offset + 42
        int32_t groupref = 0;         // members: the group's offset
        std::string name;             // as stored
        std::string display;          // persons and groups: reordered
        std::string folded;           // upper case: a person's display, a group's name
        std::string address;          // as stored, whole
    };
    // The first bytes of a person's or group's folded name, to pass over
    // at a glance the entries that cannot match a name: one per person and
    // group of entries_, in index order.
    struct NameKey {
        uint64_t head = 0;    // the first 8 bytes (fewer: zeros behind them)
        uint64_t mask = 0;    // the bytes of head that the name holds
        uint32_t entry = 0;   // in entries_
        uint32_t length = 0;  // of the folded name
        char code = 0;
    };
    static NameKey key_of(const std::string& folded);
    template <class Visit>
    void each_candidate(const std::string& searched, Visit visit);
    class EntryDecoder;

    bool load();
    bool read_whole(DosFile& f, std::vector<uint8_t>& bytes, size_t limit);
    bool decode_all(const std::vector<uint8_t>& idx, const std::vector<uint8_t>& data);
    template <class Visit>
    void each_person_or_group(Visit visit);
    template <class Visit>
    void each_member(const std::array<char, 11>& hash, Visit visit);
    void check_read() const;

    Directory& files_;
    size_t memory_limit_;
    Source source_ = Source::Unread;
    std::vector<Entry> entries_;  // Memory: the usable entries, in index order
    std::vector<NameKey> keys_;   // Memory: of its persons and groups
    DosFile index_;               // Files: both kept open for the run
    DosFile data_;
};

}  // namespace brantok
