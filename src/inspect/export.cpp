#include "inspect/export.h"

#include <cstdio>
#include <ctime>
#include <vector>
#include <unistd.h>

#include "dos/dos.h"
#include "dos/fatal.h"
#include "mime/quoted_printable.h"

namespace brantok {

namespace {

const char* const kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_8bit(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

// A stored text as one header line: control characters become blanks;
// 8-bit text becomes an RFC 2047 word in IBM437.
std::string header_text(const std::string& s) {
    std::string t;
    for (char c : s) t += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
    if (!is_8bit(t)) return t;
    std::string w = "=?IBM437?Q?";
    const char* hex = "0123456789ABCDEF";
    for (char c : t) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u == ' ')
            w += '_';
        else if (u >= 0x80 || u == '=' || u == '?' || u == '_' || u == '"')
            w += std::string("=") + hex[u >> 4] + hex[u & 15];
        else
            w += c;
    }
    return w + "?=";
}

// "name" as a MIME parameter value: quoted, or RFC 2231 for 8-bit names.
std::string parameter(const char* key, const std::string& value) {
    if (is_8bit(value)) {
        std::string v = std::string(key) + "*=IBM437''";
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

std::string date_line(const IndexRecord& r, int32_t timezone) {
    int y = r.year, m = r.month, d = r.day;
    if (m < 1 || m > 12 || d < 1 || d > 31) return "";
    // Zeller's congruence for the weekday (0 = Sunday)
    int mm = m < 3 ? m + 12 : m, yy = m < 3 ? y - 1 : y;
    int k = yy % 100, j = yy / 100;
    int h = (d + 13 * (mm + 1) / 5 + k + k / 4 + j / 4 + 5 * j) % 7;  // 0 = Saturday
    int wd = (h + 6) % 7;
    long zone = timezone < 0 ? -static_cast<long>(timezone) : timezone;
    char t[80];
    std::snprintf(t, sizeof t, "%s, %d %s %04d %02u:%02u:%02u %c%04ld", kWeekdays[wd], d, kMonths[m - 1], y, r.hour,
                  r.min, r.sec, timezone < 0 ? '-' : '+', zone % 10000);
    return t;
}

// The date of an mbox separator line: "Fri Mar 15 14:30:05 1996".
std::string separator_date(const IndexRecord& r) {
    std::string d = date_line(r, 0);
    if (d.empty()) return "Thu Jan  1 00:00:00 1970";
    // "Fri, 15 Mar 1996 14:30:05 +0000" -> "Fri Mar 15 14:30:05 1996"
    char t[48];
    std::snprintf(t, sizeof t, "%.3s %s %2u %02u:%02u:%02u %04d", d.c_str(), kMonths[r.month - 1], r.day, r.hour,
                  r.min, r.sec, r.year);
    return t;
}

std::string address_line(const StoredMessage& m, uint32_t code, const char* field) {
    std::string line;
    for (const StoredAddress& a : m.addresses) {
        if (a.code != code || a.text.empty()) continue;
        line += line.empty() ? std::string(field) + ": " : ",\n\t";
        line += header_text(a.text);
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

bool read_file(const std::string& path, std::string& data, Env& env) {
    DosFile f;
    if (!f.open_exact(path, OpenMode::ReadBinary, env)) return false;
    char block[65536];
    size_t got;
    data.clear();
    while ((got = f.read(block, sizeof block)) > 0) data.append(block, got);
    return !f.read_failed();
}

void write_new_file(const std::string& path, const std::string& data, Env& env) {
    DosFile f;
    if (!f.open_exact(path, OpenMode::CreateNew, env)) fatal(2, stderr, "%s cannot be created (it may exist already)\n",
                                                         path.c_str());
    write_bytes(f, data.data(), data.size());
    if (!f.flush_and_sync()) write_error(path);
    close_or_die(f);
}

}  // namespace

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

std::string export_message(Store& store, const IndexedMessage& im, const StoredMessage& m, int32_t timezone,
                           std::string* missing) {
    std::string head;
    head += address_line(m, kCodeFrom, "From");
    head += address_line(m, kCodeTo, "To");
    head += address_line(m, kCodeCc, "Cc");
    head += address_line(m, kCodeBcc, "Bcc");
    head += "Subject: " + header_text(m.subject) + "\n";
    std::string date = date_line(im.record, timezone);
    if (!date.empty()) head += "Date: " + date + "\n";
    head += "X-cc-Mail-Message: " + message_file_name(im.number, "") + "\n";
    head += "MIME-Version: 1.0\n";

    std::string text = plain_text(m.text);
    std::string text_part;
    if (needs_encoding(text))
        text_part = "Content-Type: text/plain; charset=IBM437\nContent-Transfer-Encoding: quoted-printable\n\n" +
                    encode_quoted_printable(text);
    else
        text_part = "Content-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: 7bit\n\n" + text;

    std::vector<std::string> parts;
    for (const StoredAttachment& a : m.attachments) {
        std::string file = attachment_file(store, a.path);
        std::string data;
        if (file.empty() || !read_file(file, data, store.env())) {
            if (missing) *missing += (missing->empty() ? "" : ", ") + a.path;
            continue;
        }
        std::string name = a.description.empty() ? "attachment" : a.description;
        parts.push_back("Content-Type: application/octet-stream; " + parameter("name", name) + "\n" +
                        "Content-Transfer-Encoding: base64\n" + "Content-Disposition: attachment; " +
                        parameter("filename", name) + "\n\n" + base64_lines(data));
    }
    if (parts.empty()) return head + text_part;

    std::string boundary = "=_brantok_" + message_file_name(im.number, "");
    std::string body = "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n\n";
    body += "--" + boundary + "\n" + text_part;
    for (const std::string& part : parts) body += "--" + boundary + "\n" + part;
    body += "--" + boundary + "--\n";
    return head + body;
}

int export_command(Store& store, const std::optional<int16_t>& folder, bool maildir, const std::string& target,
                   int32_t timezone) {
    IndexListing l = list_index(store);
    if (!l.found) fatal(2, stderr, "%sinbox.ccm cannot be read\n", store.prefix().c_str());
    int status = 0;
    DosFile mbox;
    std::string dir = target;
    if (maildir) {
        if (!dir.empty() && dir.back() != '/') dir += '/';
        for (const char* sub : {"", "tmp", "new", "cur"})
            if (!dos_make_directory(dir + sub)) fatal(2, stderr, "%s%s cannot be made\n", dir.c_str(), sub);
    } else if (!mbox.open_exact(target, OpenMode::CreateNew, store.env())) {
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
        std::string message = export_message(store, im, *m, timezone, &missing);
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
