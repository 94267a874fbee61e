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

const char kRulesFileName[] = "brantok.fld";
const char kHeaderSep[] = "\r\n\r\n-----------HEADER INFORMATION-----------\r\n\r\n";
const char kTooLong[] = "Message too long. Added as attachment.";
const char* const kSlotNames[] = {"From:", "To:", "cc:", "bcc:", "Newsgroups:"};

// The header copy kept in memory; a longer one goes to a temporary file.
constexpr size_t kMaxHeaderCopyInMemory = 64 * 1024;
// Message file bytes gathered before they are written: an ordinary message
// is written whole at its close, one with very many items in blocks.
constexpr size_t kMessageBlock = 64 * 1024;

}  // namespace

MessageFiler::MessageFiler(const Settings& settings, Store& store, bool news)
    : settings_(settings),
      store_(store),
      news_(news),
      text_(store.files(), kMaxBodyText),
      header_copy_(store.files(), kMaxHeaderCopyInMemory) {
    // a rules file that cannot be one ends the run before anything is filed
    if (dos_is_no_regular_file(kRulesFileName)) fatal(255, stdout, "%s is no regular file. Aborting\n", kRulesFileName);
}

void MessageFiler::keep_until_filed(const std::string& path) {
    dos_track_temp(path);
    message_files_.push_back(path);
}

// Message number, message file, provisional header and class tag. The date
// and time are set to the local clock; a Date field overwrites them.
void MessageFiler::message_begins() {
    number_ = store_.create_message_file(message_file_);
    keep_until_filed(message_file_.path());

    header_ = MessageHeader();
    header_.field0 = kHeaderField0;
    header_.field4 = kHeaderField4;
    header_.header = 0;
    header_.attach = 1;
    folder_ = 0;
    folder_refused_ = false;
    // a message without a Date field is dated when it is imported
    std::tm local = Env::local_time(store_.env().now());
    header_.day = static_cast<uint8_t>(local.tm_mday);
    header_.month = static_cast<uint8_t>(local.tm_mon + 1);
    header_.year = static_cast<int16_t>(local.tm_year + 1900);
    header_.hund = 0;
    header_.sec = static_cast<uint8_t>(local.tm_sec);
    header_.min = static_cast<uint8_t>(local.tm_min);
    header_.hour = static_cast<uint8_t>(local.tm_hour);

    message_bytes_.clear();
    message_written_ = 0;
    written_behind_ = false;
    put_message_header(message_bytes_, header_);
    put_class_tag(message_bytes_);
}

// At the end of the header: the date, the subject field, the address items
// and the folder of the newsgroups.
void MessageFiler::header_ends(const MessageHead& head) {
    for (const std::string& d : head.dates) take_date(d);
    for (const std::string& group : head.last_newsgroups) choose_folder(folder_named(store_.folders(), group));
    put_subject(message_bytes_, head.subject ? *head.subject : std::string());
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
    put_message_bytes_out();
    from_ = head.addresses[MessageHead::kFrom];
    to_ = head.addresses[MessageHead::kTo];
    subject_ = head.subject;
}

void MessageFiler::take_date(const std::string& text) {
    static_cast<DateFields&>(header_) = parse_date(text, settings_.timezone);
    if (settings_.verbose == 1)
        std::printf("Corrected date/time: yr:%i Month:%i Day:%i Hour:%i Min:%i Sec:%i\n", header_.year,
                    header_.month, header_.day, header_.hour, header_.min, header_.sec);
}

// One address item; in a news import a folder name inside the address
// chooses that folder while none is chosen.
void MessageFiler::write_address(int slot, const std::string& text) {
    put_address_item(message_bytes_, kAddressCodes[slot], text);
    ++header_.header;
    if (settings_.verbose == 1) std::printf("ADDR: %s type =%s\n", text.c_str(), kSlotNames[slot]);
    if (news_) choose_folder(folder_inside(store_.folders(), text));
}

void MessageFiler::text(std::string_view bytes) { text_.append(bytes); }

void MessageFiler::header_copy(std::string_view bytes) { header_copy_.append(bytes); }

// The message file grows in memory; a message of very many items writes
// its first blocks before it closes (the header is written last).
void MessageFiler::put_message_bytes_out() {
    if (message_bytes_.size() < kMessageBlock) return;
    write_bytes(message_file_, message_bytes_.data(), message_bytes_.size());
    message_written_ += message_bytes_.size();
    message_bytes_.clear();
}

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
    ++header_.attach;
    std::string recorded = store_.drives().recorded_path(attachment_path_);
    put_attachment_item(message_bytes_, recorded, description);
    put_message_bytes_out();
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
    choose_folder_by_rules();
    // the message is complete: its files are the store's now, which keeps
    // them once it has written their records
    for (const std::string& p : message_files_) dos_untrack_temp(p);
    store_.file_message(number_, folder_, header_, std::move(message_files_));
    message_files_.clear();
    from_.clear();
    to_.clear();
    subject_.reset();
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
        put_body_item_head(message_bytes_, static_cast<uint32_t>(text_.size()));
        message_bytes_ += text_.bytes();
        text_.clear();
        return;
    }
    std::string temp = text_.release_file();
    std::string path = store_.file_as_attachment(temp);
    dos_untrack_temp(temp);
    keep_until_filed(path);
    ++header_.attach;
    put_attachment_item(message_bytes_, store_.drives().recorded_path(path), "Message Body");
    if (settings_.verbose) std::printf("RECEIVED ATTACHMENT: %s Saved as: %s\n", "Message Body", path.c_str());
    put_body_item_head(message_bytes_, sizeof kTooLong - 1);
    message_bytes_.append(kTooLong, sizeof kTooLong - 1);
}

// The bytes not yet written, with the header's final values: one write for
// an ordinary message (made with the close on the store's writing thread
// when its attachments went there).
void MessageFiler::write_message_file() {
    header_.size = static_cast<uint32_t>(message_written_ + message_bytes_.size()) + 255;
    if (message_written_ == 0) {
        patch_message_header(message_bytes_, header_);
        if (written_behind_) message_file_.write_behind(store_.write_behind());
        write_bytes(message_file_, message_bytes_.data(), message_bytes_.size());
    } else {
        write_bytes(message_file_, message_bytes_.data(), message_bytes_.size());
        std::string head;
        put_message_header(head, header_);
        seek_or_die(message_file_, 0);
        write_bytes(message_file_, head.data(), head.size());
    }
    message_bytes_.clear();
    close_or_die(message_file_);
}

// The rules file chooses a folder when nothing else has; it is read once,
// when the first message needs it.
void MessageFiler::choose_folder_by_rules() {
    if (folder_ != 0 || folder_refused_) return;
    if (!rules_) rules_ = read_folder_rules(kRulesFileName, store_.folders(), store_.env());
    choose_folder(folder_by_rules(*rules_, from_, to_, subject_));
}

// The folder a rule chose, while none is chosen yet. The outbox is never
// chosen: the send job would mail whatever lies there from the user's own
// address, so anyone could make the palmtop relay a message by naming the
// outbox in a Newsgroups line, an address or a subject that a rule matches.
void MessageFiler::choose_folder(int16_t folder) {
    if (folder == 0 || folder_ != 0 || folder_refused_) return;
    if (folder != settings_.outboxfolder) {
        folder_ = folder;
        return;
    }
    folder_refused_ = true;
    if (settings_.verbose == 1) {
        std::string name;
        for (const Folder& f : store_.folders())
            if (f.number == folder) name = f.name;
        std::printf("FOLDER %s is the outbox: filed without a folder\n", name.c_str());
    }
}

}  // namespace brantok
