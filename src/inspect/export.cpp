#include "inspect/export.h"

#include <cstdio>
#include <ctime>
#include <vector>
#include <unistd.h>

#include "dos/dos.h"
#include "dos/fatal.h"
#include "mime/encoded_words.h"
#include "mime/parameters.h"
#include "mime/quoted_printable.h"
#include "util/calendar.h"
#include "util/text.h"

namespace brantok {

namespace {

bool is_8bit(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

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

// One address as a mail reader takes it, from its UTF-8 text, with `used`
// characters in front of it on the line: "Name <addr>" with the name as
// a phrase and the address outside it; "addr (comment)" with a comment
// outside ASCII the same way; a bare address as it is; a name without an
// address (a cc:Mail name) as a group of that name without members, so
// that the name is kept and no address is made up. Empty for a text of
// blanks.
std::string address_text(const std::string& utf8, size_t used) {
    std::string t = trimmed(utf8);
    if (t.empty()) return "";
    size_t lt = t.rfind('<');
    if (lt != std::string::npos && t.back() == '>') {
        std::string name = unquoted(trimmed(t.substr(0, lt)));
        std::string angle = t.substr(lt);
        if (name.empty()) return angle;
        return phrase(name, used) + " " + angle;
    }
    if (t.find('@') != std::string::npos) {
        size_t open = t.find('(');
        if (open != std::string::npos && t.back() == ')' && is_8bit(t)) {
            std::string addr = trimmed(t.substr(0, open));
            std::string comment = t.substr(open + 1, t.size() - open - 2);
            if (!addr.empty() && !is_8bit(addr)) return phrase(trimmed(comment), used) + " <" + addr + ">";
        }
        return t;
    }
    return phrase(unquoted(t), used) + ":;";
}

std::string date_line(const IndexRecord& r, int32_t timezone) {
    int y = r.year, m = r.month, d = r.day;
    if (m < 1 || m > 12 || d < 1 || d > 31) return "";
    long zone = timezone < 0 ? -static_cast<long>(timezone) : timezone;
    char t[80];
    std::snprintf(t, sizeof t, "%s, %d %s %04d %02u:%02u:%02u %c%04ld", weekday_abbreviation(weekday(y, m, d)), d,
                  month_abbreviation(m), y, r.hour, r.min, r.sec, timezone < 0 ? '-' : '+', zone % 10000);
    return t;
}

// The date of an mbox separator line: "Fri Mar 15 14:30:05 1996".
std::string separator_date(const IndexRecord& r) {
    std::string d = date_line(r, 0);
    if (d.empty()) return "Thu Jan  1 00:00:00 1970";
    // "Fri, 15 Mar 1996 14:30:05 +0000" -> "Fri Mar 15 14:30:05 1996"
    char t[48];
    std::snprintf(t, sizeof t, "%.3s %s %2u %02u:%02u:%02u %04d", d.c_str(), month_abbreviation(r.month), r.day,
                  r.hour, r.min, r.sec, r.year);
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

// "name" as a MIME parameter value: quoted, or RFC 2231 for 8-bit names.
std::string parameter(const char* key, const std::string& value, const std::string& charset) {
    if (is_8bit(value)) {
        std::string v = std::string(key) + "*=" + charset + "''";
        const char* hex = "0123456789ABCDEF";
        for (char c : value) {
            unsigned char u = static_cast<unsigned char>(c);
            bool plain = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '.' ||
                         u == '-' || u == '_';
            v += plain ? std::string(1, c) : std::string("%") + hex[u >> 4] + hex[u & 15];
        }
        return v;
    }
    std::string v = std::string(key) + "=\"";
    for (char c : value) {
        if (static_cast<unsigned char>(c) < 0x20) continue;
        if (c == '"' || c == '\\') v += '\\';
        v += c;
    }
    return v + "\"";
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
    if (is_8bit(t)) return true;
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
    QuotedPrintableEncoder::Options mbox;
    mbox.eol = "\n";
    mbox.utf8 = false;
    mbox.escape_from = true;
    QuotedPrintableEncoder qp(mbox);
    std::string out;
    qp.add(text.data(), text.size(), out);
    qp.end_piece(out);
    if (!text.empty() && text.back() != '\n') qp.add("\n", 1, out);
    qp.finish(out);
    return out;
}

bool read_file(DosFile& f, std::string& data) {
    char block[65536];
    size_t got;
    data.clear();
    while ((got = f.read(block, sizeof block)) > 0) data.append(block, got);
    return !f.read_failed();
}

void write_new_file(const std::string& path, const std::string& data, Env& env) {
    DosFile f;
    if (!f.open_exact(path, OpenMode::CreatePrivate, env))
        fatal(2, stderr, "%s cannot be created (it may exist already)\n", path.c_str());
    write_bytes(f, data.data(), data.size());
    if (!f.flush_and_sync()) write_error(path);
    close_or_die(f);
}

// A name for an attachment's part and the names the text or an
// attachment item gives a person: control characters shown as "?".
std::string printable(const std::string& s) {
    std::string t = s;
    for (char& c : t)
        if (is_control(c)) c = '?';
    return t;
}

}  // namespace

std::string boundary_for(const std::string& number, const std::vector<std::string>& parts, Env& env) {
    std::string boundary = "=_brantok_" + number;
    auto held = [&parts](const std::string& b) {
        for (const std::string& p : parts)
            if (p.find(b) != std::string::npos) return true;
        return false;
    };
    while (held(boundary)) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "_%016llX", static_cast<unsigned long long>(env.random()));
        boundary = "=_brantok_" + number + suffix;
    }
    return boundary;
}

std::string base64_lines(const std::string& data) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t col = 0;
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16;
        size_t n = data.size() - i;
        if (n > 1) v |= static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
        if (n > 2) v |= static_cast<unsigned char>(data[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += n > 1 ? alphabet[(v >> 6) & 63] : '=';
        out += n > 2 ? alphabet[v & 63] : '=';
        col += 4;
        if (col == 76) {
            out += '\n';
            col = 0;
        }
    }
    if (col > 0) out += '\n';
    return out;
}

std::string export_message(Store& store, const IndexedMessage& im, const StoredMessage& m,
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
    std::string date = date_line(im.record, settings.timezone);
    if (!date.empty()) head += "Date: " + date + "\n";
    head += "X-cc-Mail-Message: " + message_file_name(im.number, "") + "\n";
    head += "MIME-Version: 1.0\n";

    std::string charset = cp.mime_name();
    std::string text = plain_text(m.text);
    std::string text_part;
    if (needs_encoding(text))
        text_part = "Content-Type: text/plain; charset=" + charset +
                    "\nContent-Transfer-Encoding: quoted-printable\n\n" + quoted_printable_text(m.text);
    else
        text_part = "Content-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: 7bit\n\n" + text;

    std::vector<std::string> parts{text_part};
    for (const StoredAttachment& a : m.attachments) {
        DosFile f;
        std::string data;
        if (!open_stored_attachment(store, a.path, f) || !read_file(f, data)) {
            if (missing) *missing += (missing->empty() ? "" : ", ") + printable(a.path);
            continue;
        }
        std::string name = a.description.empty() ? "attachment" : a.description;
        parts.push_back("Content-Type: " + settings.media_types.type_of_name(name) + "; " +
                        parameter("name", name, charset) + "\n" +
                        "Content-Transfer-Encoding: base64\n" + "Content-Disposition: attachment; " +
                        parameter("filename", name, charset) + "\n\n" + base64_lines(data));
    }
    if (parts.size() == 1) return head + text_part;

    // a text that holds the boundary would end its part there
    std::string boundary = boundary_for(message_file_name(im.number, ""), parts, store.env());
    std::string body = "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n\n";
    for (const std::string& part : parts) body += "--" + boundary + "\n" + part;
    body += "--" + boundary + "--\n";
    return head + body;
}

int export_command(Store& store, const std::optional<int16_t>& folder, bool maildir, const std::string& target,
                   const ExportSettings& settings) {
    IndexListing l = list_index(store);
    if (!l.found) fatal(2, stderr, "%sinbox.ccm cannot be read\n", store.prefix().c_str());
    int status = 0;
    DosFile mbox;
    std::string dir = target;
    if (maildir) {
        if (!dir.empty() && dir.back() != '/') dir += '/';
        // the Maildir may be reached through a link; what is written into
        // it stays inside it
        if (!dos_make_directory(dir, true)) fatal(2, stderr, "%s cannot be made\n", dir.c_str());
        for (const char* sub : {"tmp", "new", "cur"})
            if (!dos_make_directory(dir + sub, false))
                fatal(2, stderr, "%s%s cannot be made (or is a symbolic link)\n", dir.c_str(), sub);
    } else if (!mbox.open_exact(target, OpenMode::CreatePrivate, store.env())) {
        fatal(2, stderr, "%s cannot be created (it may exist already; it is never overwritten)\n", target.c_str());
    }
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
        std::string message = export_message(store, im, *m, settings, &missing);
        if (!missing.empty()) {
            std::fprintf(stderr, "Message %s exported without its missing attachment %s\n", number.c_str(),
                         missing.c_str());
            status = 1;
        }
        if (maildir) {
            std::string name = std::to_string(static_cast<long long>(store.env().now())) + ".M" + number + "P" +
                               std::to_string(static_cast<long>(::getpid())) + ".brantok";
            write_new_file(dir + "tmp/" + name, message, store.env());
            if (!dos_rename_new(dir + "tmp/" + name, dir + "new/" + name, store.env())) write_error(dir + "new/" + name);
        } else {
            std::string from_line = "From MAILER-DAEMON " + separator_date(im.record) + "\n";
            write_bytes(mbox, from_line.data(), from_line.size());
            write_bytes(mbox, message.data(), message.size());
            write_bytes(mbox, "\n", 1);
        }
        ++count;
    }
    if (!maildir) {
        if (!mbox.flush_and_sync()) write_error(target);
        close_or_die(mbox);
    }
    std::printf("Exported %i messages.\n", count);
    return status;
}

}  // namespace brantok
