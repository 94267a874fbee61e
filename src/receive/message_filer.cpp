// The message being imported as it is written: its message file from the
// opening marker to the filing step, its attachment files, and its text.
#include "receive/message_filer.h"

#include <cstdio>

#include "dos/dos.h"
#include "dos/env.h"
#include "dos/fatal.h"
#include "receive/dates.h"
#include "settings/settings.h"
#include "store/message_file.h"
#include "store/store.h"

namespace brantok {

namespace {

const char kHeaderSep[] = "\r\n\r\n-----------HEADER INFORMATION-----------\r\n\r\n";
const char kTooLong[] = "Message too long. Added as attachment.";
const char* const kSlotNames[] = {"From:", "To:", "cc:", "bcc:", "Newsgroups:"};

// The header copy kept in memory; a longer one goes to a temporary file.
constexpr size_t kMaxHeaderCopyInMemory = 64 * 1024;

}  // namespace

MessageFiler::MessageFiler(const Settings& settings, Store& store, bool news)
    : settings_(settings),
      store_(store),
      news_(news),
      folder_(store, settings.outboxfolder, settings.verbose, news),
      text_(store.files(), kMaxBodyText),
      header_copy_(store.files(), kMaxHeaderCopyInMemory) {}

void MessageFiler::keep_until_filed(const std::string& path) {
    dos_track_temp(path);
    message_files_.push_back(path);
}

// Message number, message file, provisional header and class tag. A
// message without a Date field is dated when it is imported.
void MessageFiler::message_begins() {
    number_ = store_.create_message_file(message_file_);
    keep_until_filed(message_file_.path());
    layout_.begin(Env::local_time(store_.env().now()));
    folder_.begin();
    written_behind_ = false;
}

// At the end of the header: the date, the subject field, the address items
// and the folder of the newsgroups.
void MessageFiler::header_ends(const MessageHead& head) {
    for (const std::string& d : head.dates) take_date(d);
    folder_.header(head);
    layout_.subject(head.subject ? *head.subject : std::string());
    for (int slot = MessageHead::kFrom; slot <= MessageHead::kNewsgroups; ++slot) {
        // a news import writes the newsgroups as To and the To addresses
        // in the newsgroup slot
        int source = slot;
        if (news_ && slot == MessageHead::kTo) source = MessageHead::kNewsgroups;
        if (news_ && slot == MessageHead::kNewsgroups) source = MessageHead::kTo;
        for (const std::string& a : head.addresses[source]) {
            if (!a.empty()) write_address(slot, a);
            if (slot == MessageHead::kFrom) break;  // only the first sender
        }
    }
    layout_.write_block(message_file_);
}

void MessageFiler::take_date(const std::string& text) {
    MessageHeader& h = layout_.header();
    static_cast<DateFields&>(h) = parse_date(text, settings_.timezone);
    if (settings_.verbose == 1)
        std::printf("Corrected date/time: yr:%i Month:%i Day:%i Hour:%i Min:%i Sec:%i\n", h.year, h.month, h.day,
                    h.hour, h.min, h.sec);
}

// One address item; in a news import a folder name inside the address
// chooses that folder while none is chosen.
void MessageFiler::write_address(int slot, const std::string& text) {
    layout_.address(kAddressCodes[slot], text);
    if (settings_.verbose == 1) std::printf("ADDR: %s type =%s\n", text.c_str(), kSlotNames[slot]);
    folder_.address(text);
}

void MessageFiler::text(std::string_view bytes) { text_.append(bytes); }

void MessageFiler::header_copy(std::string_view bytes) { header_copy_.append(bytes); }

// --- attachments ---

// The attachment file is created, written and closed on the store's writing
// thread, while the next one is decoded.
void MessageFiler::attachment_begins() {
    attachment_path_ = store_.create_attachment_file(attachment_file_);
    keep_until_filed(attachment_path_);
    written_behind_ = true;
}

void MessageFiler::attachment_bytes(const void* data, size_t n) {
    if (n > 0) write_bytes(attachment_file_, data, n);
}

// Closes the attachment file and records it: the attachment item and the
// note line of the text (under the palmtop's path with palmtoppath) and,
// with verbose, the trace line (the file's path on this host).
void MessageFiler::attachment_ends(const std::string& description) {
    if (!attachment_file_.close()) write_error(attachment_path_);
    std::string recorded = store_.drives().recorded_path(attachment_path_);
    layout_.attachment(recorded, description);
    layout_.write_block(message_file_);
    if (settings_.verbose)
        std::printf("RECEIVED ATTACHMENT: %s Saved as: %s\n", description.c_str(), attachment_path_.c_str());
    attachment_path_.clear();
    text_.append(attachment_note(description, recorded));
}

// --- the close ---

// Completes the open message (body item, final header), chooses its
// folder by the rules and files it; then forgets the message.
void MessageFiler::message_ends() {
    finish_text();
    put_body_item();
    write_message_file();
    int16_t folder = folder_.finish();
    // the message is complete: its files are the store's now, which keeps
    // them once it has written their records
    for (const std::string& p : message_files_) dos_untrack_temp(p);
    store_.file_message(number_, folder, layout_.header(), std::move(message_files_));
    message_files_.clear();
}

// The header copy and the 0x00 join the text.
void MessageFiler::finish_text() {
    if (settings_.append) {
        text_.append(std::string_view(kHeaderSep, sizeof kHeaderSep - 1));
        header_copy_.copy_to(text_);
        header_copy_.clear();
    }
    text_.append(std::string_view("", 1));
}

// The text as the body item, or, beyond 20500 bytes, the whole text (its
// 0x00 and the header copy included) as an attachment file that the body
// item names.
void MessageFiler::put_body_item() {
    if (text_.size() <= kMaxBodyText) {
        layout_.body(text_.bytes());
        text_.clear();
        return;
    }
    std::string temp = text_.release_file();
    std::string path = store_.file_as_attachment(temp);
    dos_untrack_temp(temp);
    keep_until_filed(path);
    layout_.attachment(store_.drives().recorded_path(path), "Message Body");
    if (settings_.verbose) std::printf("RECEIVED ATTACHMENT: %s Saved as: %s\n", "Message Body", path.c_str());
    layout_.body(std::string_view(kTooLong, sizeof kTooLong - 1));
}

// The bytes not yet written, with the header's final values: one write for
// an ordinary message (made with the close on the store's writing thread
// when its attachments went there).
void MessageFiler::write_message_file() {
    if (written_behind_ && !layout_.written_ahead()) message_file_.write_behind(store_.write_behind());
    layout_.write_rest(message_file_);
    close_or_die(message_file_);
}

}  // namespace brantok
