/*
 * Prints what a mail store holds and what is wrong with it, for the list, folders, show and check
 * commands. Each command starts from list_index, which folds the index records into one entry per
 * message number; list, show and check then read the message files through load_message. Without a
 * readable index, list and folders end with status 2, show still prints the message, and check
 * reports the lack as a problem. check gathers its findings in one vector and prints them at the
 * end, and the attachment names it collects from the messages must be complete before
 * report_orphans compares files against them.
 */
#include "inspect/store_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_map>
#include <utility>

#include "dos/fatal.h"
#include "store/attachment_file.h"
#include "util/text.h"

namespace brantok {

namespace {

// With an empty extension message_file_name gives the number as it stands in a file name, so a
// printed number can be matched with its file.
std::string bare_number(uint32_t number) {
    return message_file_name(number, "");
}

// The pointer leads into m.addresses and holds only as long as `m` lives unchanged; null when no
// address has the code.
const StoredAddress* first_address(const StoredMessage& m, uint32_t code) {
    for (const StoredAddress& a : m.addresses)
        if (a.code == code) return &a;
    return nullptr;
}

}  // namespace

// Several records may name one message; they become one entry, which keeps the first record and
// takes the first folder other than 0. Records for message 7 with folders 0, 3 and 5 give one
// entry: it starts with folder 0, changes to 3, and the 5 is ignored.
IndexListing list_index(Store& store) {
    IndexListing l;
    std::optional<Store::IndexContents> index = store.read_index();
    // The listing goes back empty with found still false, so a caller that must tell a missing
    // index from an empty one has to look at found.
    if (!index) return l;
    l.found = true;
    l.last_number = index->last_number;
    l.fragment = index->fragment;
    // The records are moved, not copied, so from here on the loop must go over l.records and not
    // over index->records.
    l.records = std::move(index->records);
    // Positions are kept instead of pointers because l.messages may move its entries as it grows.
    std::unordered_map<uint32_t, size_t> place;  // a message number's entry in l.messages
    for (const IndexRecord& r : l.records) {
        // a folder entry names its file in message_number, a folder-0 record in fileref
        uint32_t number = r.folder != 0 ? r.message_number : r.fileref;
        // emplace changes nothing when the number is already there. For a new number, the size
        // taken before the push_back is the position the entry is about to get.
        auto same = place.emplace(number, l.messages.size());
        if (same.second) {
            l.messages.push_back(IndexedMessage{number, r.folder, r});
        } else if (l.messages[same.first->second].folder == 0) {
            l.messages[same.first->second].folder = r.folder;
        }
    }
    return l;
}

// The leading "#" of a number without a name also serves folders_command, which looks for it to
// recognise a folder that is not in the list.
std::string folder_name(const Store& store, int16_t folder) {
    if (folder == 0) return "-";
    for (const Folder& f : store.folders())
        if (f.number == folder) return f.name;
    return "#" + std::to_string(folder);
}

// Names are tried before numbers, so a folder named "12" wins over folder number 12. A number is
// accepted without being in the folder list, and "0" selects the messages in no folder when it is
// handed to list_command.
std::optional<int16_t> find_folder(const Store& store, const std::string& word) {
    for (const Folder& f : store.folders())
        if (same_ignoring_case(f.name.c_str(), word.c_str())) return f.number;
    // An empty word also has no character outside the digits, so it must be ruled out first:
    // std::stol throws on an empty string.
    if (!word.empty() && word.find_first_not_of("0123456789") == std::string::npos)
        return static_cast<int16_t>(std::stol(word.substr(0, 6)));
    return std::nullopt;
}

std::optional<StoredMessage> load_message(Store& store, uint32_t number, std::string* why) {
    return store.read_message(number, why);
}

bool open_stored_attachment(Store& store, const std::string& stored_path, DosFile& f) {
    return open_attachment(f, store.files(), store.drives(), stored_path);
}

std::string date_text(uint8_t day, uint8_t month, int16_t year, uint8_t hour, uint8_t min, uint8_t sec) {
    // The fields are printed unchecked, so a damaged record may give a month of 255. The longest
    // text, "-32768-255-255 255:255:255", has 26 characters and fits.
    char t[48];
    std::snprintf(t, sizeof t, "%04d-%02u-%02u %02u:%02u:%02u", year, month, day, hour, min, sec);
    return t;
}

const char kNoFolderNote[] = "-: in no folder (a message filed without a folder choice)";

int list_command(Store& store, const std::optional<int16_t>& folder, const PalmtopSender& sender,
                 const ShownText& shown) {
    IndexListing l = list_index(store);
    // fatal does not return, so the code below can count on a listing that was read.
    if (!l.found) fatal(2, stdout, "%sinbox.ccm cannot be read\n", store.prefix().c_str());
    struct Row {
        std::string number, folder, date, from, subject, attachments;
    };
    // The headings are an ordinary first row: they pass through the same clipping and measuring,
    // so no column gets narrower than its heading.
    std::vector<Row> rows{{"NUMBER", "FOLDER", "DATE", "FROM", "SUBJECT", "ATT"}};
    for (const IndexedMessage& im : l.messages) {
        if (folder && im.folder != *folder) continue;
        const IndexRecord& r = im.record;
        // The date comes from the index record and not from the message file, so a message whose
        // file cannot be read still shows one.
        Row row{bare_number(im.number), folder_name(store, im.folder),
                date_text(r.day, r.month, r.year, r.hour, r.min, r.sec), "", "", ""};
        std::string why;
        std::optional<StoredMessage> m = load_message(store, im.number, &why);
        if (m) {
            const StoredAddress* from = first_address(*m, kCodeFrom);
            // The from setting counts only for the outbox and sent folders and only when it is
            // set; otherwise the first From address is used, and the column stays empty when there
            // is none.
            row.from = sender.wrote(im.folder) && sender.from ? *sender.from : from ? from->text : "";
            row.subject = m->subject;
            row.attachments = std::to_string(m->attachments.size());
        } else {
            // An unreadable message keeps its row, with the reason in place of the subject, and
            // does not change the exit status.
            row.subject = "(message file " + why + ")";
        }
        rows.push_back(row);
    }
    // every column as wide as its widest entry, the texts kept to a width
    // a terminal shows; one byte of the code page is one character, so the
    // texts are cut and padded before they are converted
    auto clip = [](const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n - 1) + "~" : s; };
    auto padded = [](std::string s, size_t n) { return s.size() < n ? s + std::string(n - s.size(), ' ') : s; };
    size_t wf = 0, wfrom = 0, wsub = 0;
    for (Row& row : rows) {
        // A text over the limit ends in "~" within that limit: a folder name of 25 characters
        // becomes its first 19 and the "~". The widths are taken after the cut, and all rows must
        // be measured before the first is printed.
        row.folder = clip(row.folder, 20);
        row.from = clip(row.from, 30);
        row.subject = clip(row.subject, 40);
        wf = std::max(wf, row.folder.size());
        wfrom = std::max(wfrom, row.from.size());
        wsub = std::max(wsub, row.subject.size());
    }
    bool no_folder = false;
    for (const Row& row : rows) {
        std::printf("%-8s  %s  %-19s  %s  %s  %3s\n", row.number.c_str(), shown.line(padded(row.folder, wf)).c_str(),
                    row.date.c_str(), shown.line(padded(row.from, wfrom)).c_str(),
                    shown.line(padded(row.subject, wsub)).c_str(), row.attachments.c_str());
        // padded works on a copy, so row.folder still holds the bare "-" here. The note appears
        // only when a listed row needs it.
        no_folder = no_folder || row.folder == "-";
    }
    if (no_folder) std::printf("\n%s\n", kNoFolderNote);
    return 0;
}

// Every folder of the folder list, and every other folder the index names,
// with its number and the number of its messages; the messages in no
// folder last.
int folders_command(Store& store, const PalmtopSender& sender, const ShownText& shown) {
    IndexListing l = list_index(store);
    if (!l.found) fatal(2, stdout, "%sinbox.ccm cannot be read\n", store.prefix().c_str());
    std::vector<std::pair<int16_t, size_t>> counts;  // in the order of the list
    // Every listed folder starts at zero, so empty folders are printed too.
    for (const Folder& f : store.folders()) counts.emplace_back(f.number, 0);
    size_t in_none = 0;
    for (const IndexedMessage& im : l.messages) {
        if (im.folder == 0) {
            ++in_none;
            continue;
        }
        auto same = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == im.folder; });
        // The insertion may move the elements of the vector and make old iterators invalid, so
        // `same` has to take the one that insert returns.
        if (same == counts.end()) same = counts.insert(counts.end(), {im.folder, 0});
        ++same->second;
    }
    std::vector<std::string> names;
    size_t width = std::strlen("FOLDER");
    for (const auto& c : counts) {
        std::string name = folder_name(store, c.first);
        // A folder missing from the list is explained by the setting that names it: with
        // outboxfolder 1 and no such folder listed, the name becomes "#1 (outboxfolder)". When
        // both settings hold the same number, the outbox is named.
        if (sender.wrote(c.first) && name[0] == '#')
            name += c.first == sender.outboxfolder ? " (outboxfolder)" : " (sentfolder)";
        names.push_back(name);
        width = std::max(width, name.size());
    }
    // The lambda copies width, so it has to be made after the loop above has found the final
    // value.
    auto padded = [width](std::string s) { return s.size() < width ? s + std::string(width - s.size(), ' ') : s; };
    std::printf("NUMBER  %s  MESSAGES\n", padded("FOLDER").c_str());
    for (size_t i = 0; i < counts.size(); ++i)
        std::printf("%6d  %s  %8zu\n", counts[i].first, shown.line(padded(names[i])).c_str(), counts[i].second);
    // The row for messages in no folder and its note are printed even when the count is 0.
    std::printf("%6s  %s  %8zu\n\n%s\n", "-", padded("-").c_str(), in_none, kNoFolderNote);
    return 0;
}

// Only the message file is required. A message that the index does not name, or a store whose
// index cannot be read, still gives output, with "(not in the index)" as its folder.
int show_command(Store& store, uint32_t number, const ShownText& shown) {
    IndexListing l = list_index(store);
    std::string why;
    std::optional<StoredMessage> m = load_message(store, number, &why);
    if (!m) fatal(1, stdout, "Message %s: its file %s\n", bare_number(number).c_str(), why.c_str());
    const MessageHeader& h = m->header;
    std::printf("Message:  %s (%s)\n", bare_number(number).c_str(),
                shown.host_line(store.files().path_of(message_file_name(number, kStoredMessageExtension))).c_str());
    int16_t folder = 0;
    bool indexed = false;
    // list_index gives each number one entry at most, so the loop needs no early end.
    for (const IndexedMessage& im : l.messages)
        if (im.number == number) folder = im.folder, indexed = true;
    std::printf("Folder:   %s\n", indexed ? shown.line(folder_name(store, folder)).c_str() : "(not in the index)");
    // This date is from the header in the message file, whereas list prints the one in the index
    // record; the two may differ in a damaged store.
    std::printf("Date:     %s\n", date_text(h.day, h.month, h.year, h.hour, h.min, h.sec).c_str());
    for (const StoredAddress& a : m->addresses)
        std::printf("%-9s %s\n", (address_kind_name(a.code) + ":").c_str(), shown.line(a.text).c_str());
    std::printf("Subject:  %s\n\n", shown.line(m->subject).c_str());
    // the text as the palmtop shows it: CR LF as line ends, the 0x00 gone
    std::string text = m->text;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    // Only a CR directly before an LF is dropped, so "a\r\nb\rc" becomes "a\nb\rc" with the lone
    // CR kept.
    std::string bare;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) bare += text[i];
    std::string out = shown.text(bare);
    // fwrite takes an explicit length, so a percent sign or a 0x00 inside the text goes out like
    // any other byte.
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Ends an unfinished last line so that what follows starts on its own line. An empty text
    // needs nothing, as the blank line after the subject is already out.
    if (!bare.empty() && bare.back() != '\n') std::fputs("\n", stdout);
    if (!m->attachments.empty()) {
        std::printf("\nAttachments:\n");
        for (const StoredAttachment& a : m->attachments) {
            DosFile f;
            // -1 marks a file that could not be opened, which keeps an empty file apart from it:
            // that one is listed with 0 bytes.
            long size = open_stored_attachment(store, a.path, f) ? f.size() : -1;
            if (size >= 0)
                std::printf("  %s  %ld bytes  %s\n", shown.line(a.description).c_str(), size,
                            shown.host_line(f.path()).c_str());
            else
                std::printf("  %s  missing  %s\n", shown.line(a.description).c_str(),
                            shown.host_line(a.path).c_str());
        }
    }
    // Faults are shown but leave the status at 0; check_command reports the same faults and
    // returns 1.
    for (const std::string& fault : m->faults) std::printf("Damaged: %s\n", fault.c_str());
    return 0;
}

namespace {

// The name of an attachment file in ccPath that a message names, in upper
// case; empty when it names none there.
std::string attachment_in_store(Store& store, const StoredAttachment& a) {
    DosFile f;
    // An empty result covers both a file that cannot be opened and one that lies outside ccPath.
    // check_command opens the path again to tell them apart.
    if (!open_stored_attachment(store, a.path, f) || !is_store_attachment(f.path(), store.files())) return "";
    std::string name = f.path().substr(f.path().rfind('/') + 1);  // npos + 1 is 0
    // report_orphans raises the names it finds to upper case as well, so the comparison does not
    // depend on how the host spells them.
    for (char& c : name) c = upcase(c);
    return name;
}

// Files a run leaves when it is killed before it can tidy up: message and
// attachment files that no record of the index names (through its message
// file), and the run's temporary files.
void report_orphans(Store& store, Directory* spool, const IndexListing& l,
                    const std::set<std::string>& named_attachments, std::vector<std::string>& problems) {
    std::set<uint32_t> indexed;
    for (const IndexedMessage& im : l.messages) indexed.insert(im.number);
    for (const std::string& name : store.files().find_files("????????.msg")) {
        // The mask also matches names that are not numbers; numbered_file gives nothing for those
        // and they are passed over.
        std::optional<uint32_t> number = numbered_file(name);
        if (number && !indexed.count(*number))
            problems.push_back(name + ": no record of the index names this message file");
    }
    for (const std::string& name : store.files().find_files("????????.ATT")) {
        std::string upper;
        for (char c : name) upper += upcase(c);
        if (numbered_file(name) && !named_attachments.count(upper))
            problems.push_back(name + ": no message of the index names this attachment file");
    }
    for (const std::string& name : store.files().find_files("BR??????.TMP"))
        if (is_temporary_name(name)) problems.push_back(name + ": a temporary file of a run that did not end");
    // spool is null when it is the same directory as ccPath, which keeps a temporary file from
    // being reported twice.
    if (spool)
        for (const std::string& name : spool->find_files("BR??????.TMP"))
            if (is_temporary_name(name))
                problems.push_back(spool->prefix() + name + ": a temporary file of a run that did not end");
}

}  // namespace

int check_command(Store& store, Directory* spool, const ShownText& shown) {
    std::vector<std::string> problems;
    IndexListing l = list_index(store);
    std::set<std::string> named_attachments;
    if (!l.found) {
        problems.push_back("inbox.ccm is missing or shorter than its last-number field");
    } else {
        if (l.fragment != 0)
            problems.push_back("inbox.ccm: " + std::to_string(l.fragment) + " bytes behind the last whole record");
        std::set<int16_t> known;
        for (const Folder& f : store.folders()) known.insert(f.number);
        // insert tells whether the number is new, so three records in an unknown folder 9 give one
        // problem and not three.
        std::set<int16_t> reported;
        for (const IndexRecord& r : l.records)
            if (r.folder != 0 && !known.count(r.folder) && reported.insert(r.folder).second)
                problems.push_back("folder " + std::to_string(r.folder) + " of the index is not in inbox.fld");
        for (const IndexedMessage& im : l.messages) {
            std::string why;
            std::string name = message_file_name(im.number, ".msg");
            std::optional<StoredMessage> m = load_message(store, im.number, &why);
            if (!m) {
                problems.push_back(name + ": " + why);
                // The attachments of an unreadable message are unknown, so it adds nothing to
                // named_attachments.
                continue;
            }
            for (const std::string& fault : m->faults) problems.push_back(name + ": " + fault);
            for (const StoredAttachment& a : m->attachments) {
                std::string in_store = attachment_in_store(store, a);
                if (!in_store.empty()) {
                    named_attachments.insert(in_store);
                    continue;
                }
                // A file outside ccPath that can be opened is no problem; it is just not among the
                // names the orphan search needs.
                DosFile f;
                if (!open_stored_attachment(store, a.path, f))
                    problems.push_back(name + ": attachment file " + a.path + " is missing");
            }
        }
        // A last number equal to the highest file number is in order: with 12 as the highest file,
        // 12 passes and 11 is reported.
        std::optional<uint32_t> high = store.highest_file_number("msg");
        if (high && *high > l.last_number)
            problems.push_back("inbox.ccm: last number " + bare_number(l.last_number) + " is behind the message file " +
                               bare_number(*high));
    }
    // This check stands outside the index branch because the counter is in inbox.att, so it runs
    // even when inbox.ccm is missing. Without attachment files a missing counter is not reported.
    std::optional<uint32_t> high_att = store.highest_file_number("ATT");
    if (high_att) {
        std::optional<uint32_t> counter = store.read_counter();
        if (!counter)
            problems.push_back("inbox.att is missing or short, but attachment files exist");
        else if (*high_att > *counter)
            problems.push_back("inbox.att: counter " + bare_number(*counter) + " is behind the attachment file " +
                               bare_number(*high_att));
    }
    // Without an index no file would count as named, and every message and attachment file would
    // be reported as an orphan.
    if (l.found) report_orphans(store, spool, l, named_attachments, problems);
    for (const std::string& p : problems) std::printf("%s\n", shown.host_line(p).c_str());
    if (problems.empty()) {
        std::printf("No problems found.\n");
        return 0;
    }
    std::printf("%zu problem%s found.\n", problems.size(), problems.size() == 1 ? "" : "s");
    return 1;
}

}  // namespace brantok
