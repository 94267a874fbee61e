// One outbox message file becomes one spool file: an RFC 822 message with
// MIME headers, its attachments as base64 parts.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "dos/dos.h"
#include "dos/fatal.h"
#include "frame/globals.h"
#include "send/send.h"
#include "store/coding.h"
#include "dos/fatal.h"
#include "store/message_file.h"
#include "store/records.h"

namespace brantok {

namespace {

const char* const Weekdays[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
const char* const months[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Pending output is handed to the file in blocks of about this size.
constexpr size_t kSpoolBlock = 8192;

// the subject field follows the header and the class tag
constexpr long kSubjectOffset = static_cast<long>(kMessageHeaderSize + sizeof VIMMAIL);

void maybe_flush(SpoolFile& out) {
    if (out.pending.size() >= kSpoolBlock) spool_flush(out);
}

// Every LF becomes CR LF, as a DOS text file is written.
void put_text(SpoolFile& out, const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == '\n') out.pending += '\r';
        out.pending += text[i];
    }
    maybe_flush(out);
}

bool leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The header's date and time form a real calendar date and time of a
// four-digit year.
bool valid_date(const MessageHeader& m) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m.year < 1 || m.year > 9999 || m.month < 1 || m.month > 12) return false;
    int last = days[m.month - 1] + (m.month == 2 && leap_year(m.year) ? 1 : 0);
    return m.day >= 1 && m.day <= last && m.hour <= 23 && m.min <= 59 && m.sec <= 59;
}

// "Date:\t SUN, 5 MAY 1996 14:03:07 -0500". A header whose date is no
// calendar date is dated at the time of sending instead.
void write_date(SpoolFile& out, const MessageHeader& m) {
    int day = m.day, month = m.month, year = m.year, hour = m.hour, min = m.min, sec = m.sec;
    if (!valid_date(m)) {
        std::time_t now = std::time(nullptr);
        const std::tm* tm = std::localtime(&now);
        day = tm->tm_mday;
        month = tm->tm_mon + 1;
        year = tm->tm_year + 1900;
        hour = tm->tm_hour;
        min = tm->tm_min;
        sec = tm->tm_sec;
    }
    long long zone = timezone;
    spool_printf(out, "Date:\t %s, %i %s %2.2i %2.2i:%2.2i:%2.2i %c%4.4lld\n",
                 Weekdays[ComputeDay(day, month, year)], day, months[month - 1], year, hour, min, sec,
                 zone >= 0 ? '+' : '-', zone >= 0 ? zone : -zone);
}

// Copies `l` bytes of message text from msg_start, fewer when the file
// ends first. An LF without a CR before it is written as CR LF; every other
// byte is written as it is.
void copy_text(DosFile& in, SpoolFile& out, long msg_start, uint64_t l) {
    if (l == 0) return;
    seek_to(in, msg_start);
    bool after_cr = false;
    while (l > 0) {
        size_t want = l < sizeof buffer ? static_cast<size_t>(l) : sizeof buffer;
        size_t got = in.read(buffer, want);
        if (got == 0) break;
        for (size_t i = 0; i < got; ++i) {
            char c = buffer[i];
            if (c == '\n' && !after_cr) out.pending += '\r';
            out.pending += c;
            after_cr = c == '\r';
        }
        maybe_flush(out);
        l -= got;
    }
}

// A line end and the signature file, read as DOS text: every CR is
// dropped, a Ctrl-Z ends it, every LF is written as CR LF.
void append_signature(SpoolFile& out) {
    if (!sigfile) return;
    DosFile sigf;
    if (!sigf.open(*sigfile, OpenMode::ReadText)) return;
    spool_text(out, "\n");
    size_t k = 0;
    int c;
    while ((c = sigf.getc_text()) != EOF) {
        if (c == '\r') continue;
        buffer[k++] = static_cast<char>(c);
        if (k == sizeof buffer) {
            put_text(out, buffer, k);
            k = 0;
        }
    }
    put_text(out, buffer, k);
    if (sigf.read_failed()) read_error(sigf.path());
    sigf.close();
}

// The name of an attachment: its path behind the last backslash.
std::string attachment_name(const std::string& path) {
    size_t bs = path.find_last_of('\\');
    return bs == std::string::npos ? path : path.substr(bs + 1);
}

// Bytes of the file behind the current position (0 when unknown).
uint64_t bytes_left(DosFile& f) {
    long pos = f.tell();
    long len = f.size();
    return (pos >= 0 && len > pos) ? static_cast<uint64_t>(len - pos) : 0;
}

// The texts of an attachment item whose data begin at `pos`: description,
// 0x00, file path, 0x00. Returns the path (empty when the data hold none).
std::string read_attachment_path(DosFile& in, long pos, uint16_t s) {
    seek_to(in, pos);
    uint64_t left = bytes_left(in);
    std::string attdesc(s < left ? s : static_cast<size_t>(left), '\0');
    attdesc.resize(in.read(&attdesc[0], attdesc.size()));
    size_t end_of_desc = attdesc.find('\0');
    if (end_of_desc == std::string::npos) return std::string();
    return std::string(attdesc.c_str() + end_of_desc + 1);
}

// Drops the unfinished spool file of a message that is not converted.
void discard(SpoolFile& out, const std::string& temp) {
    out.file.close();
    dos_remove(temp);
    dos_untrack_temp(temp);
}

}  // namespace

void seek_to(DosFile& f, long offset) {
    if (!f.seek(offset)) write_error(f.path());
}

void spool_flush(SpoolFile& out) {
    if (out.pending.empty()) return;
    if (!out.file.write(out.pending)) write_error(out.name);
    out.pending.clear();
}

void spool_raw(SpoolFile& out, const char* data, size_t n) {
    out.pending.append(data, n);
    maybe_flush(out);
}

void spool_text(SpoolFile& out, const char* text) {
    put_text(out, text, std::strlen(text));
}

void spool_printf(SpoolFile& out, const char* fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    std::va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n > 0) {
        std::string text(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(&text[0], text.size(), fmt, again);
        put_text(out, text.data(), static_cast<size_t>(n));
    }
    va_end(again);
}

void FileAbort() {
    fatal(255, stdout, "File error!!! (Enough File Handles Available?)\n");
}

int validnewsgroup(const char* t) {
    return std::strchr(t, '.') && !std::strchr(t, '@') && !std::strchr(t, ' ') ? 1 : 0;
}

int ComputeDay(int date, int month, int year) {
    if (month < 3) {
        month += 12;
        year -= 1;
    }
    int32_t x = date + ((month + 1) * 26) / 10 + (static_cast<int32_t>(year) * 125) / 100 - year / 100 +
                year / 400 - 1;
    return static_cast<int>(x % 7);
}

void SendAddresses(DosFile& sourcefile, SpoolFile& out, long addrstart, int n, char adrtype) {
    int first = 1;
    seek_to(sourcefile, addrstart);
    const uint32_t code = static_cast<unsigned char>(adrtype);
    const char* field = code == kCodeTo ? "To:\t" : code == kCodeCc ? "cc:\t" : "bcc:\t";
    AddressItemHead a;
    for (int i = 0; i < n - 1; ++i) {
        if (!read_address_item(sourcefile, a, buffer, sizeof buffer)) break;
        if (a.type != code) continue;
        if (first != 0) {
            spool_text(out, field);
            resolve_address(out, buffer, &first);
            first = 0;  // also when the first name resolved to nothing
        } else {
            resolve_address(out, buffer, &first);
        }
    }
    if (first == 0) spool_text(out, "\n");
}

void SendNewsAddresses(DosFile& sourcefile, SpoolFile& out, long addrstart, int n) {
    int first = 1;
    seek_to(sourcefile, addrstart);
    AddressItemHead a;
    for (int i = 0; i < n - 1; ++i) {
        if (!read_address_item(sourcefile, a, buffer, sizeof buffer)) break;
        if (a.type != kCodeTo || !validnewsgroup(buffer)) continue;
        if (first != 0) {
            spool_printf(out, "Newsgroups: %s", buffer);
            first = 0;
        } else {
            spool_printf(out, ",\n\t%s", buffer);
        }
    }
    if (first == 0) spool_text(out, "\n");
}

int GenerateFile(const std::string& sourcefile) {
    int t = 1;
    news = 1;
    DosFile in;
    if (!in.open(ccpath_prefix() + sourcefile, OpenMode::ReadBinary)) return -1;

    // A file shorter than its pieces leaves what is missing empty: only
    // what is there is read.
    uint8_t head[kMessageHeaderSize] = {};
    in.read(head, sizeof head);
    MessageHeader m = decode_message_header(head);
    std::string subj;
    seek_to(in, kSubjectOffset);
    read_subject(in, subj);
    long addrstart = in.tell();

    // Mail or news, from the first address item. A message without address
    // items is mail.
    if (m.header > 1) {
        AddressItemHead a;
        read_address_item(in, a, buffer, sizeof buffer);
        int r = InAddrBook(buffer, outbuffer);
        if (r >= 2 || !validnewsgroup(buffer)) news = 0;
    } else {
        news = 0;
    }

    char mn = news ? 'n' : 'm';
    int n = LastOutgoing(mn) + 1;
    if (n >= 100) FileAbort();

    // The spool file is written under a name the mail client does not pick
    // up, and gets its own name only once it is complete and on disk.
    char spoolname[32];
    std::snprintf(spoolname, sizeof spoolname, "outgoing.%c%2.2i", mn, n);
    SpoolFile out;
    out.name = spooldir_prefix() + spoolname;
    // Every spool file of this kind counted above, so whatever holds the
    // name now is no file (a directory): the spool file cannot be made.
    if (dos_exists(out.name)) FileAbort();
    std::optional<std::string> temp = dos_create_unique(spooldir_prefix());
    if (!temp) FileAbort();
    if (!out.file.open(*temp, OpenMode::CreateBinary)) FileAbort();

    if (news) {
        SendNewsAddresses(in, out, addrstart, m.header);
    } else {
        SendAddresses(in, out, addrstart, m.header, 0x61);
        SendAddresses(in, out, addrstart, m.header, 0x0A);
        SendAddresses(in, out, addrstart, m.header, 0x09);
    }

    // The body item follows the address items: code, length B, block, text.
    long body = in.tell();
    long msg_start = body + static_cast<long>(kItemHeadSize);
    uint8_t lb[4];
    seek_to(in, body + 4);
    uint64_t l = in.read_exact(lb, 4) ? get_le32(lb) : 0;
    long att_addr = msg_start + static_cast<long>(l);

    write_date(out, m);
    spool_printf(out, "From: %s\n", from ? from->c_str() : "");
    spool_printf(out, "Subject: %s\n", subj.c_str());
    if (!news) spool_printf(out, "Message-ID:\t<brantok_20_%s>\n", sourcefile.c_str());
    spool_text(out, "MIME-Version: 1.0\n");

    char boundary[40];
    bool multipart = m.attach != 1;
    if (multipart) {
        uint32_t now = static_cast<uint32_t>(std::time(nullptr));
        std::snprintf(boundary, sizeof boundary, "BRANTOK__%8.8lX", static_cast<unsigned long>(now));
        spool_printf(out, "Content-Type: multipart/mixed; boundary=\"%s\"\n\n--%s\n", boundary, boundary);
    }
    spool_text(out, "Content-type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: 7bit\n\n");

    copy_text(in, out, msg_start, l);
    append_signature(out);

    if (multipart) {
        // The attach - 1 items behind the text; one of another kind than an
        // attachment is stepped over by its length.
        long itempos = att_addr;
        for (int i = 0; i < m.attach - 1; ++i) {
            uint8_t ih[8];
            seek_to(in, itempos);
            if (!in.read_exact(ih, sizeof ih)) {
                // the file ends before the items its header announces
                discard(out, *temp);
                std::printf("Attachment item missing, message %s left in the outbox\n", sourcefile.c_str());
                return -1;
            }
            uint32_t k = get_le32(ih);
            uint32_t length = get_le32(ih + 4);
            long data = itempos + static_cast<long>(kItemHeadSize);
            if (k != kCodeAttachment) {
                itempos = data + static_cast<long>(length);
                continue;
            }
            uint16_t s = static_cast<uint16_t>(length);  // the low two bytes
            itempos = data + s;
            std::string path = read_attachment_path(in, data, s);
            std::string name = attachment_name(path);
            spool_printf(out, "\n\n--%s\n", boundary);
            spool_printf(out, "Content-Type: application/octet-stream; name=\"%s\"\n", name.c_str());
            spool_text(out, "Content-Transfer-Encoding: base64\n");
            spool_printf(out, "Content-Disposition: attachment;\n\t filename=\"%s\"\n\n", name.c_str());
            if (!send_base64(out, path)) {
                // never sent without an attachment it announces
                discard(out, *temp);
                std::printf("Attachment %s not found, message %s left in the outbox\n", path.c_str(),
                            sourcefile.c_str());
                return -1;
            }
        }
        spool_printf(out, "\n--%s--\n\n", boundary);
    }

    // a message file that could not be read whole is not sent
    if (in.read_failed()) read_error(in.path());
    spool_flush(out);
    if (!out.file.flush_and_sync() || !out.file.close()) write_error(out.name);
    if (!dos_rename(*temp, out.name)) write_error(out.name);
    dos_untrack_temp(*temp);
    in.close();
    return t;
}

}  // namespace brantok
