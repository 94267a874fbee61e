// The import of one spool mailbox, and the building of each message in it.
//
// The mailbox is read line by line. Marker lines (four 0x01 bytes) open and
// close the messages; the reader's state says what a line is: a header
// field being captured, a body line, the headers of a base64 part or its
// data. A marker line closes the open message whatever the state, so a
// damaged message never swallows the next one, and the end of the mailbox
// completes a message that is still open.
//
// A message is written as it is read: the message file gets its header,
// class tag, subject and address items and attachment items as they come;
// the body text collects in a temporary file and becomes the last item
// when the message closes. Nothing of a message is held in memory whole.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/fatal.h"
#include "frame/globals.h"
#include "receive/pickfldr.h"
#include "receive/prsdate.h"
#include "receive/receive.h"
#include "store/message_file.h"
#include "store/records.h"
#include "store/store.h"
#include "util/comnfunc.h"

namespace brantok {

std::string outbodyname;
std::string outhdrname;

namespace {

const char marker[4] = {0x01, 0x01, 0x01, 0x01};
const char Contentcode[27] = "Content-Transfer-Encoding:";
const char HeaderSep[] = "\r\n\r\n-----------HEADER INFORMATION-----------\r\n\r\n";
const char TooLong[] = "Message too long. Added as attachment.";
// The longest body text kept inside the message file, its 0x00 included.
constexpr long kMaxBodyText = 20500;

bool line_starts = true;  // the line in buffer begins a physical line
bool next_starts = true;  // the next piece read begins one

// Files of the open message that go again if the run ends before it is
// filed: the message file and its attachment files.
std::vector<std::string> message_files;

// Copies `n` bytes from the position of `from` onto `to`, through buffer.
void copy_bytes(DosFile& from, DosFile& to, long n) {
    while (n > 0) {
        size_t want = n < kBufferSize ? static_cast<size_t>(n) : kBufferSize;
        if (from.read(buffer, want) != want) read_error(from.path());
        write_bytes(to, buffer, want);
        n -= static_cast<long>(want);
    }
}

// With the setting append: the header line as it stands, without its LF,
// and CR LF, onto the header copy.
void CopyHeaderLine() {
    if (!appendhdr) return;
    char line[kBufferSize + 1];
    size_t n = std::strlen(buffer);
    if (n > 0 && buffer[n - 1] == '\n') --n;
    std::memcpy(line, buffer, n);
    line[n++] = '\r';
    line[n++] = '\n';
    write_bytes(outhdr, line, n);
}

// A continuation line joins the captured text without a character between
// them; the text never grows beyond what a length field can tell.
void AppendToField(int i, const char* text) {
    std::string& field = *hdrstr[i];
    size_t room = field.size() < kMaxFieldText ? kMaxFieldText - field.size() : 0;
    field.append(text, std::min(std::strlen(text), room));
}

void release_message_files() {
    for (const std::string& p : message_files) dos_untrack_temp(p);
    message_files.clear();
}

// HEADER: a line that starts with a field name starts capturing it (the
// line now reads as the name followed by the trimmed text); every line is
// copied; the blank line ends the header.
void HandleHeader(msgstate& msg) {
    for (int i = FROM; i <= DATE; ++i) {
        if (same_ignoring_case(buffer, Fields[i], static_cast<size_t>(Fieldlen[i]))) {
            msg = static_cast<msgstate>(i);
            const char* text = trim(buffer + Fieldlen[i]);
            hdrstr[i] = std::string(text, std::min(std::strlen(text), kMaxFieldText));
            break;
        }
    }
    CopyHeaderLine();
    if (IsBlankLine(buffer)) {
        msg = BODY;
        WriteAddrInfo();
    }
}

// FROM to SUBJ: continuation, end of header, or the next field. True when
// the line is to be examined again in HEADER.
bool HandleField(msgstate& msg) {
    int i = msg;
    bool blank = IsBlankLine(buffer);
    if (is_white(buffer[0]) && !blank) {
        CopyHeaderLine();
        AppendToField(i, trim(buffer));
        return false;
    }
    if (blank) CopyHeaderLine();
    if (i != SUBJ) ParseAddrInfo(i);
    if (blank) {
        msg = BODY;
        WriteAddrInfo();
        return false;
    }
    msg = HEADER;
    return true;
}

// BODY: a "Content-Transfer-Encoding:" line naming base64 after the
// character that follows its colon starts a base64 part, unless the
// message holds as many attachments as its header can count (the part
// then stays in the text as it stands).
void HandleBody(msgstate& msg) {
    if (same_ignoring_case(buffer, Contentcode, 26)) {
        attname.reset();
        if (std::strlen(buffer) >= 27 && strustr(buffer + 27, "BASE64") && RoomForAttachment())
            msg = NEEDFILENAME;
    }
    PutBuffer();
}

// NEEDFILENAME: the part's headers go to the text; the first name found
// describes the attachment; the blank line ends them and the attachment
// file is made.
void HandleNeedFileName(msgstate& msg) {
    PutBuffer();
    std::string desc;
    if (!attname && CaptureAttachmentName(buffer, desc)) attname = desc;
    if (IsBlankLine(buffer)) {
        OpenAttachmentFile();
        msg = BASE64;
    }
}

// Completes whatever is pending in state `msg` and closes the message: a
// header that has not ended ends (its pending field is taken, the subject
// and address items are written), an attachment in progress is recorded.
void EndMessage(msgstate msg) {
    switch (msg) {
    case FROM:
    case TO:
    case CC:
    case BCC:
    case NEWSGROUP:
        ParseAddrInfo(msg);
        WriteAddrInfo();
        break;
    case DATE:
        ParseDate(&(*hdrstr[DATE])[0]);
        WriteAddrInfo();
        break;
    case SUBJ:
    case HEADER:
        WriteAddrInfo();
        break;
    case NEEDFILENAME:
        OpenAttachmentFile();
        FinishAttachment();
        break;
    case BASE64:
        FinishAttachment();
        break;
    case BODY:
    case BEGIN:
        break;
    }
    CloseOutFile();
}

}  // namespace

bool ReadLine() {
    line_starts = next_starts;
    int n = 0;
    while (n < kBufferSize - 1) {
        int c = in.getc_text();
        if (c == EOF) break;
        if (c == '\0') continue;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    if (n == 0) return false;
    next_starts = buffer[n - 1] == '\n';
    return true;
}

bool IsMarkerLine() {
    return line_starts && std::strncmp(buffer, marker, sizeof marker) == 0;
}

void KeepUntilFiled(const std::string& path) {
    dos_track_temp(path);
    message_files.push_back(path);
}

int import_mailbox(const Settings& settings, Store& store, Directory& spool, const std::string& name, bool is_news) {
    set_legacy_globals(settings, store, spool);
    news = is_news ? 1 : 0;
    return ThreadFile(name.c_str());
}

int ThreadFile(const char* infile) {
    if (!in.open(spooldir_prefix() + infile, OpenMode::ReadText)) return 0;
    line_starts = next_starts = true;
    residue64[0] = '\0';
    release_message_files();
    ClearAddrInfo();

    msgstate msg = BEGIN;
    int msgcount = 0;
    auto completed = [&msgcount] {
        ++msgcount;
        std::printf("MESSAGE #%i completed.\r", msgcount);
    };

    bool input = ReadLine();
    while (input) {
        bool again;
        do {
            again = false;
            if (msg != BEGIN && IsMarkerLine()) {
                EndMessage(msg);
                msg = BEGIN;
                completed();
                break;
            }
            switch (msg) {
            case BEGIN:
                if (IsMarkerLine()) {
                    msg = HEADER;
                    SetupOutFile();
                }
                break;
            case HEADER:
                HandleHeader(msg);
                break;
            case FROM:
            case TO:
            case CC:
            case BCC:
            case NEWSGROUP:
            case SUBJ:
                again = HandleField(msg);
                break;
            case DATE:
                ParseDate(&(*hdrstr[DATE])[0]);
                msg = HEADER;
                again = true;
                break;
            case BODY:
                HandleBody(msg);
                break;
            case NEEDFILENAME:
                HandleNeedFileName(msg);
                break;
            case BASE64: {
                int end = GetAttach64();
                msg = BODY;
                if (end == ATTACH_MARKER) again = true;
                if (end == ATTACH_EOF) input = false;
                break;
            }
            }
        } while (again);
        if (input) input = ReadLine();
    }
    // a mailbox that fails to read has not ended: the message open at the
    // failure would be filed cut short, the rest of the mailbox never read
    if (in.read_failed()) read_error(in.path());
    if (msg != BEGIN) {
        EndMessage(msg);
        completed();
    }
    in.close();  // read only: nothing to lose
    return msgcount;
}

void SetupOutFile() {
    fn = getnextfile();
    std::string prefix = ccpath_prefix();
    if (!out.open(prefix + message_file_name(fn, ".msg"), OpenMode::CreateBinary))
        fatal(255, stderr, "File error, aborting");
    KeepUntilFiled(out.path());

    std::optional<std::string> body = dos_create_unique(prefix);
    if (!body) fatal(255, stderr, "File error, aborting");
    outbodyname = *body;
    if (appendhdr) {
        std::optional<std::string> hdr = dos_create_unique(prefix);
        if (!hdr || !outhdr.open(*hdr, OpenMode::CreateBinary)) fatal(255, stderr, "File error, aborting");
        outhdrname = *hdr;
    }
    if (!outbody.open(outbodyname, OpenMode::CreateBinary)) fatal(255, stderr, "File error, aborting");

    msghdr1.j1 = 0xF0220001;
    msghdr1.j2 = 45;
    msghdr1.header = 0;
    msghdr1.attach = 1;
    curfolder = 0;
    // a message without a Date field is dated when it is imported
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    msghdr1.day = static_cast<uint8_t>(local.tm_mday);
    msghdr1.month = static_cast<uint8_t>(local.tm_mon + 1);
    msghdr1.year = static_cast<int16_t>(local.tm_year + 1900);
    msghdr1.hund = 0;
    msghdr1.sec = static_cast<uint8_t>(local.tm_sec);
    msghdr1.min = static_cast<uint8_t>(local.tm_min);
    msghdr1.hour = static_cast<uint8_t>(local.tm_hour);

    { std::string b; put_message_header(b, msghdr1); write_bytes(out, b.data(), b.size()); }
    { std::string b; put_class_tag(b); write_bytes(out, b.data(), b.size()); }
}

void PutBuffer() {
    size_t n = std::strlen(buffer);
    if (n == 0) return;
    char line[kBufferSize + 1];
    std::memcpy(line, buffer, n);
    if (line[n - 1] == '\n') {
        line[n - 1] = '\r';
        line[n++] = '\n';
    }
    write_bytes(outbody, line, n);
}

void CloseOutFile() {
    if (appendhdr) {
        write_bytes(outbody, HeaderSep, sizeof HeaderSep - 1);
        long n = outhdr.size();
        if (n < 0 || !outhdr.seek(0)) write_error(outhdr.path());
        copy_bytes(outhdr, outbody, n);
        close_or_die(outhdr);
        dos_remove(outhdrname);
        dos_untrack_temp(outhdrname);
    }
    write_bytes(outbody, "", 1);
    long bodylen = outbody.size();
    if (bodylen < 0) write_error(outbody.path());

    if (bodylen > kMaxBodyText) {
        // the whole text, its 0x00 and the header copy included, becomes an
        // attachment file; the body item says so
        close_or_die(outbody);
        std::string path = getnextattname();
        if (!dos_rename(outbodyname, path)) write_error(path);
        dos_untrack_temp(outbodyname);
        KeepUntilFiled(path);
        ++msghdr1.attach;
        { std::string b; put_attachment_item(b, path, "Message Body"); write_bytes(out, b.data(), b.size()); }
        if (verbose) std::printf("RECEIVED ATTACHMENT: %s Saved as: %s\n", "Message Body", path.c_str());
        { std::string b; put_body_item_head(b, sizeof TooLong - 1); write_bytes(out, b.data(), b.size()); }
        write_bytes(out, TooLong, sizeof TooLong - 1);
    } else {
        { std::string b; put_body_item_head(b, static_cast<uint32_t>(bodylen)); write_bytes(out, b.data(), b.size()); }
        if (!outbody.seek(0)) write_error(outbody.path());
        copy_bytes(outbody, out, bodylen);
        close_or_die(outbody);
        dos_remove(outbodyname);
        dos_untrack_temp(outbodyname);
    }

    long len = out.size();
    if (len < 0) write_error(out.path());
    msghdr1.size = static_cast<uint32_t>(len) + 255;
    if (!out.seek(0)) write_error(out.path());
    { std::string b; put_message_header(b, msghdr1); write_bytes(out, b.data(), b.size()); }
    close_or_die(out);

    SelectFolder();
    // complete now: whatever happens to the index, the files stay
    release_message_files();
    FileMessage();

    for (int i = FROM; i <= DATE; ++i) hdrstr[i].reset();
    for (int which = FROM; which <= NEWSGROUP; ++which) destroylist(which);
    ClearAddrInfo();
    attname.reset();
}

}  // namespace brantok
