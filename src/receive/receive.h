// The import jobs: spool mailboxes are filed into the cc:Mail store.
//
// ThreadFile reads a spool mailbox line by line and drives the message that
// is open: SetupOutFile opens it, the header capture writes its subject and
// address items, PutBuffer and the base64 decoder fill its body text and
// attachment files, CloseOutFile completes and files it.
#pragma once

#include <cstddef>
#include <string>

namespace brantok {

struct Settings;
class Store;
class Directory;

// Imports the spool mailbox `name` of `spool` into the store (`news`: the
// news mailbox); returns the number of messages filed.
int import_mailbox(const Settings& settings, Store& store, Directory& spool, const std::string& name, bool news);

// Imports spooldir + infile; returns the number of messages filed.
int ThreadFile(const char* infile);

// --- the spool mailbox (ccthread.cpp) ---

// Reads the next line of the spool mailbox `in` into buffer: at most 999
// characters, up to and including its LF; a longer line comes as several
// pieces, only the last of which ends with LF. NUL bytes are dropped (a
// text line cannot carry them). False at the end of the mailbox, and when
// it fails to read (in.read_failed() tells the two apart).
bool ReadLine();
// The line in buffer is a marker line: four 0x01 bytes at the start of a
// physical line (a later piece of a long line never is one).
bool IsMarkerLine();

// --- the message being built (ccthread.cpp) ---

// Opens a message: message number, message file with its provisional
// header and class tag, body (and header copy) temporary files. The date
// and time are set to the local clock; a Date field overwrites them.
void SetupOutFile();
// Appends the line in buffer to the body text, its final LF as CR LF.
void PutBuffer();
// Completes the open message (body item, final header), chooses its folder
// and files it; then clears the per-message state.
void CloseOutFile();
// The file `path` belongs to the open message: it is removed should the
// run end before the message is filed.
void KeepUntilFiled(const std::string& path);

// Full path of the body temporary file and of the header copy.
extern std::string outbodyname;
extern std::string outhdrname;

// --- attachments (attachfl.cpp) ---

// Records one attachment file of the open message: attachment item, note
// line in the body text and, with verbose, the trace line.
void AddAttachment(const std::string& fname, const std::string& fdesc);
// The description that a header line gives by "name=" (also "filename="):
// the text between the first double quote after it and the next one, cut
// to the part after its last "/" or "\" and without control characters.
// Nothing when the line has no "name=", no complete pair of quotes, or
// nothing is left of the text.
bool CaptureAttachmentName(const char* line, std::string& desc);
// Takes the next attachment file name into outattname and creates the
// file as outatt, or ends the run.
void OpenAttachmentFile();
// Closes outatt and records it under attname ("default" when unset).
void FinishAttachment();
// Number of decoded attachments a message takes: its header counts 1 + the
// attachment items in 16 bits, and one item is kept for an over-long text.
constexpr int kMaxDecodedAttachments = 32765;
// The open message can take one more decoded attachment; a base64 part
// beyond stays in the text as it stands.
bool RoomForAttachment();

// --- base64 parts (prsbas64.cpp) ---

// Results of GetAttach64: what the loop does with buffer afterwards.
enum Attach64End {
    ATTACH_DONE = 1,    // the data has ended; go on with the next line
    ATTACH_MARKER = 2,  // buffer holds a marker line for the loop to handle
    ATTACH_EOF = 0,     // the spool mailbox has ended
};
// Decodes the data lines of one base64 part (the first is in buffer) into
// outatt, then finishes and records the attachment.
int GetAttach64();
// Decodes the carry and the text in buffer into outatt: 0 decoded (an
// incomplete last group is carried), 1 stopped at a character that is no
// base64 data, 2 stopped at "=" (the data has ended).
int DecodeOctets();
extern signed char db64[256];
extern char residue64[15];

// --- header capture (prsaddr.cpp) ---

// Splits the captured field `which` (FROM to NEWSGROUP) at the commas
// outside quotes into its address list.
void ParseAddrInfo(int which);
// Writes the subject field and the address items of the open message.
void WriteAddrInfo();
// Writes one address item of slot `which`.
void post_adr2(int which, const char* t);
// Forgets the amounts of address text taken for the message.
void ClearAddrInfo();
// Address text one list of a message takes at most (each entry counted
// with kListEntryCost bytes more than its text); later addresses of that
// kind are dropped.
constexpr size_t kMaxListText = 65536;
constexpr size_t kListEntryCost = 16;

}  // namespace brantok
