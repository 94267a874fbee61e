/*
 * Assembles the bytes of a small store from the bottom up: little-endian fields and item writers
 * make folder lists, messages and index records, and these become the entries of one snapshot tree
 * that can be written to disk. The message numbers tie the parts together, so the constants, the
 * index records and the file names in the tree must change together. The spool mailbox and the
 * rules are separate and not in the tree.
 */
#include "fixtures.h"

#include "harness.h"
#include "store/coding.h"
#include "store/message_file.h"
#include "store/records.h"
#include "support/store_bytes.h"

namespace fuzz {

// outbox_index() files both messages under folder 1, and default_rules() refers to "Friends" and
// "Work" by name, so keep these in step.
const std::vector<std::pair<int16_t, std::string>> kFolders = {
    {1, "Outbox"}, {2, "Sent"}, {3, "comp.sys.palmtops"}, {4, "Friends"}, {5, "Work"}};

namespace {

// the date of the example store's mail
const testutil::RecordDate kDate = {12, 3, 1997, 9, 41, 5};

std::string le16(uint16_t v) {
    uint8_t b[2];
    brantok::put_le16(b, v);
    // The length is given because the bytes may be 0, which would end the string early.
    return std::string(reinterpret_cast<char*>(b), 2);
}

std::string le32(uint32_t v) {
    uint8_t b[4];
    brantok::put_le32(b, v);
    return std::string(reinterpret_cast<char*>(b), 4);
}

}  // namespace

// A count, then for each folder its number, the name's length with its NUL, and the name: {2,
// "Sent"} becomes 02 00, 05 00, "Sent" and 00.
std::string folder_list(const std::vector<std::pair<int16_t, std::string>>& folders) {
    std::string b = le16(static_cast<uint16_t>(folders.size()));
    for (const auto& [number, name] : folders) {
        b += le16(static_cast<uint16_t>(number));
        b += le16(static_cast<uint16_t>(name.size() + 1));
        b += name;
        b += '\0';
    }
    return b;
}

std::string message_file(const std::string& subject, const std::vector<std::pair<uint32_t, std::string>>& addresses,
                         const std::string& body, const std::vector<std::pair<std::string, std::string>>& attachments) {
    // The items are built before the header because the header carries the total size.
    std::string b;
    brantok::put_class_tag(b);
    brantok::put_subject(b, subject);
    for (const auto& [code, text] : addresses) brantok::put_address_item(b, code, text);
    brantok::put_body_item_head(b, static_cast<uint32_t>(body.size()));
    b += body;
    // The pair holds the description first, but the writer takes the path first.
    for (const auto& [desc, path] : attachments) brantok::put_attachment_item(b, path, desc);
    // Both counts are one above the number of items, so the outbox mail gets 3 for its two
    // addresses and 2 for its one attachment. The size is the full file length + 255, as
    // check_message_whole() demands.
    testutil::Bytes h = testutil::message_header_bytes(
        kDate, static_cast<int16_t>(addresses.size() + 1), static_cast<int16_t>(attachments.size() + 1),
        static_cast<uint32_t>(brantok::kMessageHeaderSize + b.size()) + 255);
    return std::string(h.begin(), h.end()) + b;
}

std::string outbox_mail() {
    return message_file("Photos of the trip", {{brantok::kCodeTo, "John Smith"}, {brantok::kCodeCc, "Palmtop Club"}},
                        "Hi John,\r\n\r\nthe notes of our trip are attached.\r\n\r\nPat\r\n",
                        {{"TRIP.TXT", "C:\\_DAT\\TRIP.TXT"}});
}

std::string outbox_news() {
    return message_file("Battery life of the 200LX", {{brantok::kCodeTo, "comp.sys.palmtops"}},
                        "How long do your AA cells last in a 200LX?\r\n", {});
}

std::string index_record(int16_t folder, uint32_t number) {
    // The number is passed twice so that number_of() gives the same result for a folder entry and
    // a folder-0 record.
    testutil::Bytes r = testutil::index_record_bytes(folder, number, number, {kDate.day, kDate.month, kDate.year,
                                                                              kDate.hour, kDate.min, 0});
    return std::string(r.begin(), r.end());
}

std::string outbox_index() {
    // Comes to 4 + 2 * 26 = 56 bytes, a whole index by Index::whole().
    return le32(kLastNumber) + index_record(1, kMailNumber) + index_record(1, kNewsNumber);
}

std::pair<std::string, std::string> address_book() {
    std::string idx(22, '\0');
    std::string data(42, '\0');
    auto add = [&](const std::string& hash, char code, const std::string& record) {
        // Taken before the record is appended, and counted from behind the 42 leading bytes. The
        // first person is at 0; that record is 62 bytes long, so the second is at 62.
        uint32_t offset = static_cast<uint32_t>(data.size() - 42);
        data += record;
        std::string h = hash;
        // Pads the key to a fixed 11 bytes; with the code and the offset, an index entry has 16.
        h.resize(11, '\0');
        idx += h;
        idx += code;
        idx += le32(offset);
        return offset;
    };
    auto person = [&](const std::string& hash, const std::string& name, const std::string& address) {
        std::string text = name + std::string(1, '\0') + std::string(4, '\0') + address + std::string(1, '\0');
        add(hash, 'E', le16(static_cast<uint16_t>(text.size())) + text);
    };
    person("E0000001", "Smith, John", "john.smith@example.com (John at the office)");
    person("E0000002", "Miller, Ann", "ann.miller@example.net");
    std::string gtext = std::string("Palmtop Club") + std::string(1, '\0') + std::string(4, '\0') + std::string(1, '\0');
    // The group goes in before its members, because each member record carries the group's offset.
    uint32_t club = add("G0000001", 'G', le16(static_cast<uint16_t>(gtext.size())) + gtext);
    auto member = [&](const std::string& name, const std::string& address) {
        std::string text = name + std::string(1, '\0') + std::string(3, '\0') + address + std::string(1, '\0');
        // Members are indexed under the group's key, and the length field counts the text alone,
        // not the 4 bytes of the group's offset.
        add("G0000001", 'M', le16(static_cast<uint16_t>(text.size())) + le32(club) + text);
    };
    member("Ann Miller", "ann.miller@example.net");
    member("Bob Jones", "bob@example.org");
    return {idx, data};
}

std::string small_mailbox() {
    // Opens and closes a message alike, hence the two in a row between the mails.
    const std::string m = "\x01\x01\x01\x01\n";
    return m +
           "Date: Fri, 15 Mar 1996 19:02:11 -0500\n"
           "From: Jane Smith <jane.smith@example.com>\n"
           "To: Pat Palmtop <pat@example.org>\n"
           "Subject: Trail notes\n"
           "\n"
           "See you at nine!\n" +
           m + m +
           "From: desk@example.net\n"
           "To: pat@example.org\n"
           "Subject: urgent: the notes\n"
           "\n"
           "--b\n"
           "Content-Type: text/plain; name=\"notes.txt\"\n"
           "Content-Transfer-Encoding: base64\n"
           "\n"
           "VHJhaWwgbm90ZXMNCg==\n"
           "\n"
           "--b--\n" +
           m;
}

std::string default_rules() {
    // Each rule fits one mail of small_mailbox(): "smith" is in the first sender, "urgent" in the
    // second subject.
    return "From:, smith, Friends\nSubject:, urgent, Work\n";
}

std::string sandbox_cfg(const std::string& extra) {
    // `extra` is appended as it stands and must bring its own line ends.
    return "spooldir=spool/\nccPath=cc/\nfrom=\"Pat Palmtop <pat@example.org>\"\nlockwait=0\n" + extra;
}

const Tree& store_tree() {
    // Built on the first call and shared afterwards; copy it to make a variant. A directory has an
    // entry of its own without a '/', besides the keys of its files.
    static const Tree tree = [] {
        Tree t;
        t["brantok.cfg"] = sandbox_cfg();
        t["cc"] = "<dir>";
        t["cc/inbox.fld"] = folder_list(kFolders);
        t["cc/inbox.ccm"] = outbox_index();
        t["cc/0000001E.MSG"] = outbox_mail();
        t["cc/0000001F.MSG"] = outbox_news();
        t["cc/TRIP.TXT"] = "Day 1: Lake Constance by ferry.\r\nDay 2: the palmtop survived the rain.\r\n";
        auto [idx, data] = address_book();
        t["cc/vim_priv.idx"] = idx;
        t["cc/vim_priv"] = data;
        t["spool"] = "<dir>";
        return t;
    }();
    return tree;
}

void write_store(const std::string& root) {
    write_tree(root, store_tree());
}

}  // namespace fuzz
