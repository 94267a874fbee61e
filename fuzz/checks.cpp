/*
 * Decides whether a run of brantok kept the rules of its store and spool, and whether the mailbox
 * parser kept its own. A snapshot is a flat tree of path keys and contents, so a directory is a
 * key prefix with its closing '/', and the lookup helpers turn a directory and a name into a key
 * for the checks to read. Broken rules go to require() with a short check name and a text saying
 * where. The parser checks compare against a marker count taken separately from the raw bytes.
 * Nothing is kept between calls.
 */
#include "checks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "receive/attachment_names.h"
#include "store/coding.h"
#include "util/text.h"

namespace fuzz {

namespace {

// Both sides of a comparison must go through this, or names that differ in case alone will not
// match.
std::string folded(const std::string& s) {
    std::string f = s;
    for (char& c : f) c = brantok::upcase(c);
    return f;
}

std::string base_name(const std::string& key) {
    size_t slash = key.find_last_of('/');
    return slash == std::string::npos ? key : key.substr(slash + 1);
}

// `dir` must carry its '/': for "cc/", the key "cc/A.MSG" passes, "cc/sub/A.MSG" fails on its
// second slash and "cc/" itself on its length. An empty `dir` selects the top-level entries.
bool directly_in(const std::string& key, const std::string& dir) {
    return key.compare(0, dir.size(), dir) == 0 && key.find('/', dir.size()) == std::string::npos &&
           key.size() > dir.size();
}

}  // namespace

// The length test comes first because the subtraction is unsigned and would wrap on a shorter
// file. 56 bytes are whole (4 + 2 * 26), 57 are not, and 4 bytes are a whole index without
// records.
bool Index::whole() const {
    return found && bytes.size() >= 4 && (bytes.size() - 4) % brantok::kIndexRecordSize == 0;
}

// A missing index, or a directory in its place, leaves `found` false; a file under 4 bytes is
// found but has no records and `last` stays 0.
Index index_in(const Tree& t, const std::string& dir) {
    Index x;
    std::optional<std::string> key = find_entry(t, dir, "inbox.ccm");
    if (!key || t.at(*key) == "<dir>" || t.at(*key) == "<other>") return x;
    x.found = true;
    x.bytes = t.at(*key);
    if (x.bytes.size() < 4) return x;
    const auto* b = reinterpret_cast<const uint8_t*>(x.bytes.data());
    x.last = brantok::get_le32(b);
    // A cut-off record at the end is left out here and shows only in whole(): of 60 bytes, the
    // records at 4 and 30 are read and the 4 bytes from 56 are not.
    for (size_t pos = 4; pos + brantok::kIndexRecordSize <= x.bytes.size(); pos += brantok::kIndexRecordSize)
        x.records.push_back(brantok::decode_index_record(b + pos));
    return x;
}

uint32_t number_of(const brantok::IndexRecord& r) {
    return r.folder != 0 ? r.message_number : r.fileref;
}

// The key comes back as the snapshot spells it, so it can go straight into t.at(). Without an
// exact match, the first one in the tree's order wins.
std::optional<std::string> find_entry(const Tree& t, const std::string& dir, const std::string& name) {
    if (t.count(dir + name)) return dir + name;
    std::string want = folded(name);
    for (const auto& [key, bytes] : t)
        if (directly_in(key, dir) && folded(key.substr(dir.size())) == want) return key;
    return std::nullopt;
}

std::optional<std::string> message_entry(const Tree& t, const std::string& dir, uint32_t number) {
    return find_entry(t, dir, brantok::message_file_name(number, ".msg"));
}

// Keys are compared with their case, so a file whose name changed only in case counts as new.
std::vector<std::string> new_names(const Tree& before, const Tree& after, const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& [key, bytes] : after)
        if (directly_in(key, dir) && !before.count(key)) names.push_back(key.substr(dir.size()));
    return names;
}

// The length must be tested first: compare() at position 8 throws on a name shorter than that.
// "br00a1f2.tmp" is folded to "BR00A1F2.TMP" and passes as 2 letters, 6 hex digits and the 4 bytes
// of the extension.
bool is_temp_name(const std::string& name) {
    std::string f = folded(name);
    if (f.size() != 12 || f.compare(0, 2, "BR") != 0 || f.compare(8, 4, ".TMP") != 0) return false;
    for (size_t i = 2; i < 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(f[i]))) return false;
    return true;
}

void check_no_temp_files(const Tree& after) {
    for (const auto& [key, bytes] : after)
        require(!is_temp_name(base_name(key)), "temp-left", "a temporary file is left behind: " + key);
}

void check_run_status(const Outcome& o, const Tree& before, const Tree& after) {
    const std::string status = "the run ended with status " + std::to_string(o.status);
    // The exit status and the fatal flag are checked against each other, so a fatal end that
    // reports 0, or a 255 reached some other way, fails too.
    switch (o.status) {
        case 0: require(!o.fatal, "status", status + " through the fatal path"); break;
        case 1:
            require(!o.fatal && o.out.find(" left in the outbox\n") != std::string::npos, "status",
                    status + " but said of no message that it was left in the outbox");
            break;
        case 2:
            // The whole snapshots are compared, not just the store, so one stray file anywhere in
            // the sandbox fails the check.
            require(o.fatal && o.out.empty() && before == after, "status", status + " and did something");
            break;
        case 255: require(o.fatal, "status", status + " without the fatal path"); break;
        default: require(false, "status", status);
    }
}

// Two passes are needed: the one over `after` finds created and changed files, the one over
// `before` finds deleted ones.
void check_outside_unchanged(const Tree& before, const Tree& after, const std::vector<std::string>& kept) {
    auto outside = [&](const std::string& key) {
        // With "cc/" in `kept`, "cc/inbox.ccm" is exempt but the entry "cc" of the directory
        // itself is not. An empty string in `kept` would exempt every key.
        for (const std::string& dir : kept)
            if (key.compare(0, dir.size(), dir) == 0) return false;
        return true;
    };
    for (const auto& [key, bytes] : after) {
        if (!outside(key)) continue;
        auto was = before.find(key);
        require(was != before.end(), "outside-store", "a file outside the store's directories was created: " + key);
        require(was->second == bytes, "outside-store", "a file outside the store's directories was changed: " + key);
    }
    for (const auto& [key, bytes] : before)
        if (outside(key))
            require(after.count(key) != 0, "outside-store", "a file outside the store's directories is gone: " + key);
}

// The names in `may_change` must be in upper case, such as "INBOX.CCM", because the folded name is
// looked up there. Files that are new in `after` are not examined; new_names() lists those.
void check_files_kept(const Tree& before, const Tree& after, const std::string& dir,
                      const std::set<std::string>& may_change, const char* name) {
    for (const auto& [key, bytes] : before) {
        if (!directly_in(key, dir) || may_change.count(folded(key.substr(dir.size())))) continue;
        auto now = after.find(key);
        require(now != after.end(), name, "an existing file of the store is gone: " + key);
        require(now->second == bytes, name, "an existing file of the store was overwritten: " + key);
    }
}

// `key` must exist in `after`, since at() throws otherwise; take it from message_entry() or
// another lookup in the same snapshot.
brantok::StoredMessage check_message_whole(const Tree& after, const std::string& key) {
    const std::string& bytes = after.at(key);
    brantok::StoredMessage m = brantok::read_message_file(bytes);
    for (const std::string& fault : m.faults)
        require(false, "message-whole", key + " does not read whole: " + fault);
    // The size field exceeds the file length by 255: a file of 1000 bytes must carry 1255.
    // message_file() in the fixtures writes it by the same rule.
    require(m.header.size == bytes.size() + 255, "message-whole",
            key + ": size field " + std::to_string(m.header.size) + " for a file of " + std::to_string(bytes.size()) +
                " bytes");
    require(static_cast<size_t>(m.header.attach) == m.attachments.size() + 1, "message-whole",
            key + ": attachment count " + std::to_string(m.header.attach) + " for " +
                std::to_string(m.attachments.size()) + " attachment items");
    // The path is looked up as it stands, without folding, so it must be spelled exactly like a
    // snapshot key.
    for (const brantok::StoredAttachment& a : m.attachments)
        require(after.count(a.path) != 0, "message-whole", key + ": attachment file " + a.path + " is missing");
    return m;
}

namespace {

// The length test keeps the unsigned subtraction from wrapping when the tail is longer than the
// text.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool begins_with(const std::string& s, const std::string& head) {
    return s.compare(0, head.size(), head) == 0;
}

}  // namespace

// The text with its control characters as \xNN.
std::string shown(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative and pass for a control
        // character; the cast lets such bytes through unchanged.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// Case matters here, unlike in the store lookups. The length test makes the accesses at 9 to 11
// valid.
bool spool_name(const std::string& name) {
    return name.size() == 12 && begins_with(name, "outgoing.") && (name[9] == 'm' || name[9] == 'n') &&
           std::isdigit(static_cast<unsigned char>(name[10])) && std::isdigit(static_cast<unsigned char>(name[11]));
}

// Works from the outside in: the first field, the end of the header, each header line, then the
// end of the body. The field names are matched with their case and separator, so "Bcc: x" is not
// taken for the known "bcc:" field with its tab.
void check_spool_file(const std::string& key, const std::string& bytes) {
    require(begins_with(bytes, "To:\t") || begins_with(bytes, "cc:\t") || begins_with(bytes, "bcc:\t") ||
                begins_with(bytes, "Newsgroups: ") || begins_with(bytes, "Date:\t "),
            "spool-whole", key + " does not begin with a header line");
    size_t end = bytes.find("\r\n\r\n");
    require(end != std::string::npos, "spool-whole", key + " has no end of its header");
    // Keeps the CR LF of the last header line but not the blank line, so the loop below finds a
    // line end for every line it starts.
    std::string header = bytes.substr(0, end + 2);
    // A line end inside a field would start a header line of its own (a
    // Bcc: line of the subject's) or end the header early: every line is
    // a field of the send job's or the continuation of a folded field.
    static const char* const fields[] = {"To:\t", "cc:\t", "bcc:\t", "Newsgroups: ", "Date:\t ", "From: ",
                                         "Subject: ", "Message-ID: ", "MIME-Version: ", "Content-Type: ",
                                         "Content-type: ", "Content-Transfer-Encoding: "};
    bool header_ok = true;
    for (size_t at = 0; at < header.size();) {
        size_t eol = header.find("\r\n", at);
        std::string line = header.substr(at, eol - at);
        at = eol + 2;
        // a folded line (an address list, encoded words) begins with a
        // tab or a blank
        bool known = !line.empty() && (line[0] == '\t' || line[0] == ' ');
        for (const char* f : fields) known = known || begins_with(line, f);
        // Catches a lone CR or LF within a line: "Subject: a", a bare LF and "Bcc: x" would begin
        // with a known field and pass otherwise.
        known = known && line.find_first_of("\r\n") == std::string::npos;
        require(known, "spool-header", key + ": the header line \"" + shown(line) + "\" is no field of the send job's");
        header_ok = header_ok && known;
    }
    // The leading CR LF ties the match to the start of a line, and the trailing one to its full
    // value.
    bool mime = header.find("\r\nMIME-Version: 1.0\r\n") != std::string::npos;
    require(mime, "spool-header", key + " has no MIME-Version line in its header");
    // a broken header passed over (BRANTOK_FUZZ_ALLOW) tells nothing of the body
    if (!header_ok || !mime) return;
    if (header.find("\r\nContent-Type: multipart/mixed; boundary=\"") != std::string::npos)
        require(ends_with(bytes, "--\r\n\r\n"), "spool-whole", key + " ends before its closing boundary");
}

// ---- the parser of a spool mailbox ----

size_t opening_markers(const std::string& mailbox) {
    // Marker lines alternate between opening and closing, so only every second one counts.
    // small_mailbox() has four of them (open, close, open, close) and gives 2.
    size_t opened = 0;
    bool in_message = false;
    size_t column = 0;    // the bytes of the line so far
    bool marker = true;   // its first four are 0x01
    // Text after the four 0x01 bytes does not matter, but a line of fewer than four bytes is no
    // marker even if all of them are 0x01.
    auto end_line = [&] {
        if (column >= 4 && marker) {
            if (!in_message) ++opened;
            in_message = !in_message;
        }
        column = 0;
        marker = true;
    };
    for (size_t i = 0; i < mailbox.size(); ++i) {
        char c = mailbox[i];
        // Dropped before the column moves, so two 0x01 bytes, a NUL and two more 0x01 bytes still
        // make a marker.
        if (c == '\0' || c == '\x1A') continue;
        // CR LF ends a line as LF does; a CR and an LF that a dropped byte
        // parts stay apart
        if (c == '\n' || (c == '\r' && i + 1 < mailbox.size() && mailbox[i + 1] == '\n')) {
            // Steps over the LF of the pair, which would otherwise end a second, empty line. A CR
            // without an LF right behind it is an ordinary byte and spoils a marker if it is among
            // the first four.
            if (c == '\r') ++i;
            end_line();
            continue;
        }
        if (column < 4) marker = marker && c == '\x01';
        ++column;
    }
    // The last line may lack its line end and still be a marker.
    end_line();
    return opened;
}

namespace {

// Tab, CR and LF count as control characters too, so a folded header line that kept its break is
// caught.
bool has_control(const std::string& s) {
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return true;
    }
    return false;
}

// A text of the store: no 0x00 byte, every LF behind its CR.
void check_text_lines(const std::string& text, const std::string& what) {
    // Only the LF is tied to its partner; a CR on its own passes.
    require(text.find('\0') == std::string::npos, "parse-text", what + " holds a 0x00 byte");
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        require(at > 0 && text[at - 1] == '\r', "parse-text", what + " holds an LF without its CR at byte " + std::to_string(at));
}

// The note by which the text names attachment `n` (from 1) described as
// `description`.
std::string note_of(const std::string& description, size_t n) {
    // Must match the parser's own wording byte for byte, line ends included, because the text is
    // searched for this string and its length is taken off the total.
    return "\r\n<<Attachment: " + description + " {ccMail: ATT" + std::to_string(n) + "}>>\r\n";
}

}  // namespace

void check_parsed_mailbox(const std::string& mailbox, bool decode, const std::vector<brantok::ParsedMessage>& messages) {
    // Counted from the raw bytes and not from the parser's result, so messages lost, split or
    // merged by the parser show up.
    size_t markers = opening_markers(mailbox);
    require(messages.size() == markers, "parse-count",
            std::to_string(messages.size()) + " messages for " + std::to_string(markers) + " opening marker lines");
    // Summed over all messages for the bound at the end: a mailbox of 1000 bytes may yield at most
    // 2064. The header copies are not included.
    size_t made = 0;  // the bytes the parse made, less the notes
    for (size_t m = 0; m < messages.size(); ++m) {
        const brantok::ParsedMessage& msg = messages[m];
        const std::string which = "message " + std::to_string(m + 1);
        require(msg.complete, "parse-complete", which + " was never completed");

        const std::string& text = msg.text;
        check_text_lines(text, which + ": the text");
        // with append the copy of the header lines joins the text
        check_text_lines(msg.header_copy, which + ": the header copy");

        if (decode) {
            if (msg.head.subject)
                require(!has_control(*msg.head.subject), "parse-header-controls",
                        which + ": the subject \"" + shown(*msg.head.subject) + "\" holds a control character");
            for (const auto& kind : msg.head.addresses)
                for (const std::string& a : kind)
                    require(!has_control(a), "parse-header-controls",
                            which + ": the address \"" + shown(a) + "\" holds a control character");
        }

        require(msg.attachments.size() <= static_cast<size_t>(brantok::kMaxDecodedAttachments), "parse-attachments",
                which + ": " + std::to_string(msg.attachments.size()) + " attachments, more than a header counts");
        // `from` moves past each note found, which enforces their order: the note of ATT2 has to
        // stand behind that of ATT1.
        size_t notes = 0, from = 0;
        for (size_t a = 0; a < msg.attachments.size(); ++a) {
            const brantok::ParsedAttachment& att = msg.attachments[a];
            const std::string what = which + ", attachment " + std::to_string(a + 1);
            require(!att.description.empty(), "parse-description", what + ": an empty description");
            require(att.description.size() <= brantok::kMaxDescription, "parse-description",
                    what + ": a description of " + std::to_string(att.description.size()) + " bytes");
            require(!has_control(att.description), "parse-description",
                    what + ": the description \"" + shown(att.description) + "\" holds a control character");
            std::string note = note_of(att.description, a + 1);
            size_t at = text.find(note, from);
            require(at != std::string::npos, "parse-note", what + ": no note \"" + shown(note) + "\" in the text behind the last one");
            // The position is tested again because a failed check can be passed over; the next
            // search then starts from the last good place.
            if (at != std::string::npos) from = at + note.size();
            notes += note.size();
            made += att.bytes.size();
        }
        // A missing note is still counted in `notes`, so the sum can exceed the text; the
        // comparison keeps the unsigned subtraction from wrapping.
        made += text.size() > notes ? text.size() - notes : 0;
    }
    // without decode, a text line gains at most its CR, base64 data
    // shrinks; only the notes are added
    if (!decode)
        require(made <= 2 * mailbox.size() + 64, "parse-invented",
                std::to_string(made) + " bytes of text and attachments from a mailbox of " +
                    std::to_string(mailbox.size()) + " bytes");
}

void check_same_parse(const std::vector<brantok::ParsedMessage>& first,
                      const std::vector<brantok::ParsedMessage>& second, const std::string& how) {
    require(first.size() == second.size(), "parse-same", "the second parse (" + how + ") gave another number of messages");
    // Bounded by the shorter list, so that a difference in count that was passed over does not
    // read beyond its end.
    for (size_t m = 0; m < std::min(first.size(), second.size()); ++m) {
        const brantok::ParsedMessage& a = first[m];
        const brantok::ParsedMessage& b = second[m];
        // The attachment counts are compared here, before the loop below uses one index for both
        // lists; `same` stops that loop at the first difference.
        bool same = a.complete == b.complete && a.text == b.text && a.header_copy == b.header_copy &&
                    a.head.subject == b.head.subject && a.head.dates == b.head.dates &&
                    a.head.last_newsgroups == b.head.last_newsgroups && a.attachments.size() == b.attachments.size();
        for (int k = 0; k < brantok::MessageHead::kKinds; ++k) same = same && a.head.addresses[k] == b.head.addresses[k];
        for (size_t i = 0; same && i < a.attachments.size(); ++i)
            same = a.attachments[i].description == b.attachments[i].description &&
                   a.attachments[i].bytes == b.attachments[i].bytes;
        require(same, "parse-same", "message " + std::to_string(m + 1) + " came out otherwise the second time (" + how + ")");
    }
}

}  // namespace fuzz
