// Attachment files of an imported message: their names, their creation and
// their records in the message file and its text.
//
// A file is always named by the attachment counter alone. The name that the
// message gives is only a description; since cc:Mail may offer it as a file
// name when the attachment is saved, it keeps only the part after its last
// "/" or "\" and loses its control characters.
#include <cstdio>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "dos/fatal.h"
#include "frame/globals.h"
#include "receive/receive.h"
#include "store/message_file.h"
#include "store/records.h"
#include "store/store.h"

namespace brantok {

bool CaptureAttachmentName(const char* line, std::string& desc) {
    const char* name = std::strstr(line, "name=");
    if (!name) return false;
    const char* open = std::strchr(name + 5, '"');
    if (!open) return false;
    const char* close = std::strchr(open + 1, '"');
    if (!close) return false;

    const char* start = open + 1;
    for (const char* p = start; p < close; ++p)
        if (*p == '/' || *p == '\\') start = p + 1;
    std::string text;
    for (const char* p = start; p < close; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F) text += *p;
    }
    if (text.empty()) return false;
    desc = text;
    return true;
}

bool RoomForAttachment() {
    return msghdr1.attach - 1 < kMaxDecodedAttachments;
}

void OpenAttachmentFile() {
    outattname = getnextattname();
    if (!outatt.open(*outattname, OpenMode::CreateBinary))
        fatal(255, stderr, "File error while opening attachment file. Aborting");
    KeepUntilFiled(outatt.path());
}

void FinishAttachment() {
    std::string path = *outattname;
    if (!outatt.close()) write_error(path);
    AddAttachment(path, attname ? *attname : std::string("default"));
    outattname.reset();
    attname.reset();
}

void AddAttachment(const std::string& fname, const std::string& fdesc) {
    ++msghdr1.attach;
    { std::string b; put_attachment_item(b, fname, fdesc); write_bytes(out, b.data(), b.size()); }
    std::string note = "\r\n<<Attachment: " + fdesc + " {ccMail: " + fname + "}>>\r\n";
    write_bytes(outbody, note.data(), note.size());
    if (verbose) std::printf("RECEIVED ATTACHMENT: %s Saved as: %s\n", fdesc.c_str(), fname.c_str());
}

}  // namespace brantok
