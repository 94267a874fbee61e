#include "inspect/export.h"

#include <cstdio>
#include <ctime>
#include <vector>
#include <unistd.h>

#include "dos/directory.h"
#include "dos/dos.h"
#include "dos/fatal.h"
#include "mime/base64.h"
#include "mime/encoded_words.h"
#include "mime/header_text.h"
#include "mime/parameters.h"
#include "mime/quoted_printable.h"
#include "util/calendar.h"
#include "util/text.h"

namespace brantok {

namespace {

// Attachments go out in base64 lines of 76 characters.
constexpr size_t kMboxBase64LineBytes = 57;

// A stored text as UTF-8 on one header line: control characters become
// blanks.
std::string header_utf8(const std::string& stored, const CodePage& codepage) {
    return codepage.to_utf8(printable_line(stored));
}

// The `from` setting is written on the host: UTF-8 when it is good UTF-8,
// else the code page's.
std::string setting_utf8(const std::string& setting, const CodePage& codepage) {
    return printable_line(is_utf8(setting) ? setting : codepage.to_utf8(setting));
}

// A display name as a phrase, folded onto lines that begin with a blank.
std::string phrase(const std::string& name, size_t used) {
    return encode_phrase(name, "\n ", used);
}

// One address as a mail reader takes it, from its UTF-8 text (without
// control characters), with `used` characters in front of it on the line:
// "Name <addr>" with the name as a phrase and the address outside it;
// "addr (comment)" with a comment outside ASCII the same way; a bare
// address as it is; a name without an address (a cc:Mail name) as a group
// of that name without members, so that the name is kept and no address
// is made up. Empty for a text of blanks.
std::string address_text(std::string t, size_t used) {
    trim(t);
    if (t.empty()) return "";
    size_t lt = t.rfind('<');
    if (lt != std::string::npos && t.back() == '>') {
        std::string name = t.substr(0, lt);
        name = unquoted(trim(name));
        std::string angle = t.substr(lt);
        if (name.empty()) return angle;
        return mailbox_text(name, angle, used);
    }
    if (t.find('@') != std::string::npos) {
        size_t open = t.find('(');
        if (open != std::string::npos && t.back() == ')' && has_8bit(t)) {
            std::string addr = t.substr(0, open);
            std::string comment = t.substr(open + 1, t.size() - open - 2);
            if (!trim(addr).empty() && !has_8bit(addr)) return mailbox_text(trim(comment), "<" + addr + ">", used);
        }
        return t;
    }
    return phrase(unquoted(t), used) + ":;";
}

bool has_date(const IndexRecord& r) {
    return r.month >= 1 && r.month <= 12 && r.day >= 1 && r.day <= 31;
}

// The date of an mbox separator line: "Fri Mar 15 14:30:05 1996".
std::string separator_date(const IndexRecord& r) {
    if (!has_date(r)) return "Thu Jan  1 00:00:00 1970";
    char t[64];
    std::snprintf(t, sizeof t, "%s %s %2u %02u:%02u:%02u %04d", weekday_abbreviation(weekday(r.year, r.month, r.day)),
                  month_abbreviation(r.month), r.day, r.hour, r.min, r.sec, r.year);
    return t;
}

// The addresses of one kind as one header field; items of blanks and
// control characters alone are left out.
std::string address_line(const StoredMessage& m, uint32_t code, const char* field, const CodePage& codepage) {
    std::string line;
    for (const StoredAddress& a : m.addresses) {
        if (a.code != code) continue;
        size_t used = line.empty() ? std::string(field).size() + 2 : 8;
        std::string text = address_text(header_utf8(a.text, codepage), used);
        if (text.empty()) continue;
        line += line.empty() ? std::string(field) + ": " : ",\n\t";
        line += text;
        if (code == kCodeFrom) break;
    }
    return line.empty() ? line : line + "\n";
}

// The text without its 0x00, with LF line ends.
std::string plain_text(const std::string& stored) {
    std::string text = stored;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    std::string t;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) t += text[i];
    if (!t.empty() && t.back() != '\n') t += '\n';
    return t;
}

// 7bit carries the text as it is unless it holds 8-bit bytes, a NUL, a
// line over 998 characters or a line an mbox reader would take for a
// separator.
bool needs_encoding(const std::string& t) {
    if (has_8bit(t)) return true;
    size_t start = 0;
    while (start < t.size()) {
        size_t end = t.find('\n', start);
        if (end == std::string::npos) end = t.size();
        if (end - start > 998 || t.compare(start, 5, "From ") == 0) return true;
        if (t.find('\0', start) < end || t.find('\r', start) < end) return true;
        start = end + 1;
    }
    return false;
}

// The stored text as quoted-printable lines ended by LF: its CR LF line
// ends are line ends, a CR alone a character, the last line ended.
std::string quoted_printable_text(const std::string& stored) {
    std::string text = stored;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    QuotedPrintableEncoder qp(QuotedPrintableEncoder::Options::mbox());
    std::string out;
    qp.add(text.data(), text.size(), out);
    qp.end_piece(out);
    if (!text.empty() && text.back() != '\n') qp.add("\n", 1, out);
    qp.finish(out);
    return out;
}

// The text/plain part, its header and its lines.
std::string text_part(const StoredMessage& m, const std::string& charset) {
    std::string text = plain_text(m.text);
    if (needs_encoding(text))
        return "Content-Type: text/plain; charset=" + charset + "\nContent-Transfer-Encoding: quoted-printable\n\n" +
               quoted_printable_text(m.text);
    return "Content-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: 7bit\n\n" + text;
}

// A name for an attachment's part and the names the text or an
// attachment item gives a person: control characters shown as "?".
std::string printable(const std::string& s) {
    std::string t = s;
    for (char& c : t)
        if (is_control(c)) c = '?';
    return t;
}

// A file being written under a temporary name: every write checked, a
// failure the run's end ("Write error on <shown>").
class FileOutput : public MimeOutput {
public:
    FileOutput(DosFile& f, std::string shown) : f_(f), shown_(std::move(shown)) {}
    using MimeOutput::text;
    void text(const char* data, size_t n) override { write(data, n); }
    void raw(const char* data, size_t n) override { write(data, n); }

private:
    void write(const char* data, size_t n) {
        if (!f_.write(data, n)) write_error(shown_);
    }
    DosFile& f_;
    std::string shown_;
};

// An attachment as its part goes out: the header it was found to need.
struct AttachmentPart {
    const StoredAttachment* stored;
    std::string header;
};

}  // namespace

void export_message(MimeOutput& out, Store& store, const IndexedMessage& im, const StoredMessage& m,
                    const ExportSettings& settings, std::string* missing) {
    const CodePage& cp = settings.codepage;
    std::string head;
    bool written_here = im.folder != 0 && (im.folder == settings.outboxfolder || im.folder == settings.sentfolder);
    if (written_here && settings.from) {
        // written on the palmtop: the sender is the user, as send writes it
        std::string from = address_text(setting_utf8(*settings.from, cp), 6);
        if (!from.empty()) head += "From: " + from + "\n";
    }
    if (head.empty()) head += address_line(m, kCodeFrom, "From", cp);
    head += address_line(m, kCodeTo, "To", cp);
    head += address_line(m, kCodeCc, "Cc", cp);
    head += address_line(m, kCodeBcc, "Bcc", cp);
    head += "Subject: " + encode_header_words(header_utf8(m.subject, cp), "\n ", 9) + "\n";
    const IndexRecord& r = im.record;
    if (has_date(r))
        head += "Date: " + date_value(r.year, r.month, r.day, r.hour, r.min, r.sec, settings.timezone, DateStyle::Mail) +
                "\n";
    head += "X-cc-Mail-Message: " + message_file_name(im.number, "") + "\n";
    head += "MIME-Version: 1.0\n";

    std::string charset = cp.mime_name();
    std::string text = text_part(m, charset);
    // the attachments whose files are there, each read when its part is
    // written
    std::vector<AttachmentPart> parts;
    auto gone = [missing](const StoredAttachment& a) {
        if (missing) *missing += (missing->empty() ? "" : ", ") + printable(a.path);
    };
    for (const StoredAttachment& a : m.attachments) {
        DosFile f;
        if (!open_stored_attachment(store, a.path, f)) {
            gone(a);
            continue;
        }
        f.close();
        std::string name = attachment_part_name(a.description, "attachment");
        parts.push_back({&a, attachment_header(settings.media_types.type_of_name(name), name, charset, false)});
    }
    if (parts.empty()) {
        out.text(head + text);
        return;
    }

    auto held = [&](const std::string& b) {
        if (text.find(b) != std::string::npos) return true;
        for (const AttachmentPart& p : parts)
            if (p.header.find(b) != std::string::npos) return true;
        return false;
    };
    std::string boundary = free_boundary("=_brantok_" + message_file_name(im.number, ""), held, store.env());
    out.text(head + multipart_field(boundary) + "\n--" + boundary + "\n" + text);
    Base64Encoder encoder(kMboxBase64LineBytes, false);
    for (const AttachmentPart& p : parts) {
        DosFile f;
        if (!open_stored_attachment(store, p.stored->path, f)) {
            gone(*p.stored);
            continue;
        }
        out.text("--" + boundary + "\n");
        write_attachment_part(out, p.header, f, encoder);
        // an attachment cut short is never written as if whole
        if (f.read_failed()) read_error(f.path());
        f.close();
    }
    out.text("--" + boundary + "--\n");
}

namespace {

// The mbox file under a temporary name beside `target`, new and private.
std::string create_temporary(const std::string& target, DosFile& f, Env& env) {
    for (int n = 0; n < 100; ++n) {
        std::string path = target + "." + std::to_string(static_cast<long>(::getpid())) +
                           (n ? "-" + std::to_string(n) : std::string()) + ".tmp";
        if (f.open_exact(path, OpenMode::CreatePrivate, env)) {
            dos_track_temp(path);
            return path;
        }
    }
    fatal(2, stderr, "%s cannot be created: no temporary file can be made beside it\n", target.c_str());
}

[[noreturn]] void target_exists(const std::string& target) {
    fatal(2, stderr, "%s cannot be created (it may exist already; it is never overwritten)\n", target.c_str());
}

// The file `temp`, written for `path`, synced, closed and moved to `path`,
// which must not exist. A failure is told as the write error of `path`.
void put_in_place(DosFile& f, const std::string& temp, const std::string& path, Env& env, bool exists_is_fatal) {
    if (!f.flush_and_sync() || !f.close()) write_error(path);
    if (!dos_rename_new(temp, path, env)) {
        if (exists_is_fatal && dos_exists(path)) target_exists(path);
        write_error(path);
    }
    dos_untrack_temp(temp);
}

// The names made in the directory `prefix` put on the disk, so that a
// power cut after the export keeps them; a failure is told as the write
// error of `shown`.
void sync_names(const std::string& prefix, const std::string& shown, Env& env) {
    Directory there(prefix, env);
    if (!there.sync_entries()) write_error(shown);
}

}  // namespace

int export_command(Store& store, const std::optional<int16_t>& folder, bool maildir, const std::string& target,
                   const ExportSettings& settings) {
    IndexListing l = list_index(store);
    if (!l.found) fatal(2, stderr, "%sinbox.ccm cannot be read\n", store.prefix().c_str());
    int status = 0;
    DosFile mbox;
    std::string mbox_temp;
    std::string dir = target;
    if (maildir) {
        if (!dir.empty() && dir.back() != '/') dir += '/';
        // the Maildir may be reached through a link; what is written into
        // it stays inside it
        if (!dos_make_directory(dir, true)) fatal(2, stderr, "%s cannot be made\n", dir.c_str());
        for (const char* sub : {"tmp", "new", "cur"})
            if (!dos_make_directory(dir + sub, false))
                fatal(2, stderr, "%s%s cannot be made (or is a symbolic link)\n", dir.c_str(), sub);
    } else {
        DosFile there;
        if (there.open_exact(target, OpenMode::ReadRegular, store.env())) target_exists(target);
        mbox_temp = create_temporary(target, mbox, store.env());
    }
    FileOutput mbox_out(mbox, target);
    int count = 0;
    for (const IndexedMessage& im : l.messages) {
        if (folder && im.folder != *folder) continue;
        std::string why;
        std::optional<StoredMessage> m = load_message(store, im.number, &why);
        std::string number = message_file_name(im.number, "");
        if (!m) {
            std::fprintf(stderr, "Message %s not exported: its file %s\n", number.c_str(), why.c_str());
            status = 1;
            continue;
        }
        std::string missing;
        if (maildir) {
            std::string name = std::to_string(static_cast<long long>(store.env().now())) + ".M" + number + "P" +
                               std::to_string(static_cast<long>(::getpid())) + ".brantok";
            std::string temp = dir + "tmp/" + name;
            DosFile f;
            if (!f.open_exact(temp, OpenMode::CreatePrivate, store.env()))
                fatal(2, stderr, "%s cannot be created (it may exist already)\n", temp.c_str());
            dos_track_temp(temp);
            FileOutput out(f, dir + "new/" + name);
            export_message(out, store, im, *m, settings, &missing);
            put_in_place(f, temp, dir + "new/" + name, store.env(), false);
        } else {
            mbox_out.text("From MAILER-DAEMON " + separator_date(im.record) + "\n");
            export_message(mbox_out, store, im, *m, settings, &missing);
            mbox_out.text("\n");
        }
        if (!missing.empty()) {
            std::fprintf(stderr, "Message %s exported without its missing attachment %s\n", number.c_str(),
                         missing.c_str());
            status = 1;
        }
        ++count;
    }
    if (maildir) {
        sync_names(dir + "new/", dir + "new/", store.env());
    } else {
        put_in_place(mbox, mbox_temp, target, store.env(), true);
        // a failure leaves no mbox
        dos_track_temp(target);
        sync_names(target.substr(0, target.find_last_of('/') + 1), target, store.env());
        dos_untrack_temp(target);
    }
    std::printf("Exported %i messages.\n", count);
    return status;
}

}  // namespace brantok
