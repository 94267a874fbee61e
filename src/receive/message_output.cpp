// The message being imported as it is written: its message file from the
// opening marker to the filing step, its attachment files, and its text.
#include <cstdio>
#include <ctime>

#include "dos/fatal.h"
#include "receive/message_builder.h"
#include "settings/settings.h"
#include "store/message_file.h"
#include "store/store.h"

namespace brantok {

namespace {

const char kHeaderSep[] = "\r\n\r\n-----------HEADER INFORMATION-----------\r\n\r\n";
const char kTooLong[] = "Message too long. Added as attachment.";

// The header copy kept in memory; a longer one goes to a temporary file.
constexpr size_t kMaxHeaderCopyInMemory = 64 * 1024;
// Message file bytes gathered before they are written: an ordinary message
// is written whole at its close, one with very many items in blocks.
constexpr size_t kMessageBlock = 64 * 1024;
// Decoded attachment bytes gathered before they are written.
constexpr size_t kAttachmentBlock = 256 * 1024;

}  // namespace

MessageBuilder::MessageBuilder(const Settings& settings, Store& store, bool news)
    : settings_(settings),
      store_(store),
      news_(news),
      text_(store.files(), kMaxBodyText),
      header_copy_(store.files(), kMaxHeaderCopyInMemory),
      codepage_(CodePage::named(settings.codepage)),
      decoded_(new uint8_t[kAttachmentBlock]) {}

// A run that ends early has removed the files of the open message already
// (they are tracked as temporary); a filed message has none left.
MessageBuilder::~MessageBuilder() = default;

void MessageBuilder::keep_until_filed(const std::string& path) {
    dos_track_temp(path);
    message_files_.push_back(path);
}

// Message number, message file, provisional header and class tag. The date
// and time are set to the local clock; a Date field overwrites them.
void MessageBuilder::open_message() {
    number_ = store_.create_message_file(message_file_);
    keep_until_filed(message_file_.path());

    header_.field0 = kHeaderField0;
    header_.field4 = kHeaderField4;
    header_.header = 0;
    header_.attach = 1;
    folder_ = 0;
    folder_refused_ = false;
    // a message without a Date field is dated when it is imported
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    header_.day = static_cast<uint8_t>(local.tm_mday);
    header_.month = static_cast<uint8_t>(local.tm_mon + 1);
    header_.year = static_cast<int16_t>(local.tm_year + 1900);
    header_.hund = 0;
    header_.sec = static_cast<uint8_t>(local.tm_sec);
    header_.min = static_cast<uint8_t>(local.tm_min);
    header_.hour = static_cast<uint8_t>(local.tm_hour);

    message_bytes_.clear();
    message_written_ = 0;
    put_message_header(message_bytes_, header_);
    put_class_tag(message_bytes_);
}

// At the end of the header: the subject field and the address items.
void MessageBuilder::write_addresses() {
    if (settings_.decode) decode_header_words();
    put_subject(message_bytes_, fields_[kSubject] ? *fields_[kSubject] : std::string());
    for (int slot = kFrom; slot <= kNewsgroups; ++slot) {
        // a news import writes the newsgroups as To and the To addresses
        // in the newsgroup slot
        int source = slot;
        if (news_ && slot == kTo) source = kNewsgroups;
        if (news_ && slot == kNewsgroups) source = kTo;
        for (const std::string& a : lists_[source].entries()) {
            if (!a.empty()) write_address(slot, a);
            if (slot == kFrom) break;  // only the first sender
        }
    }
    put_message_bytes_out();
}

// One address item; in a news import a folder name inside the address
// chooses that folder while none is chosen.
void MessageBuilder::write_address(int slot, const std::string& text) {
    put_address_item(message_bytes_, kAddressCodes[slot], text);
    ++header_.header;
    if (settings_.verbose == 1) std::printf("ADDR: %s type =%s\n", text.c_str(), kFieldNames[slot]);
    if (news_) choose_folder(folder_inside(store_.folders(), text));
}

// The line onto the text, its final LF as CR LF.
void MessageBuilder::put_text_line(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        text_.append(line.substr(0, line.size() - 1));
        text_.append("\r\n");
    } else {
        text_.append(line);
    }
}

// The message file grows in memory; a message of very many items writes
// its first blocks before it closes (the header is written last).
void MessageBuilder::put_message_bytes_out() {
    if (message_bytes_.size() < kMessageBlock) return;
    write_bytes(message_file_, message_bytes_.data(), message_bytes_.size());
    message_written_ += message_bytes_.size();
    message_bytes_.clear();
}

// --- attachments ---

void MessageBuilder::open_attachment() {
    attachment_path_ = store_.create_attachment_file(attachment_file_);
    keep_until_filed(attachment_path_);
    decoder_.reset();
    decoded_len_ = 0;
}

void MessageBuilder::flush_attachment() {
    write_bytes(attachment_file_, decoded_.get(), decoded_len_);
    decoded_len_ = 0;
}

void MessageBuilder::decode_data(std::string_view data, Base64Decoder::Result* result) {
    if (kAttachmentBlock - decoded_len_ < Base64Decoder::max_output(data.size())) flush_attachment();
    size_t n = 0;
    *result = decoder_.decode_line(data, decoded_.get() + decoded_len_, &n);
    decoded_len_ += n;
}

// The data has ended without "=": the carry is decoded as far as it goes,
// and the attachment is recorded.
void MessageBuilder::finish_data() {
    if (kAttachmentBlock - decoded_len_ < 3) flush_attachment();
    decoded_len_ += decoder_.finish(decoded_.get() + decoded_len_);
    finish_attachment();
}

// Closes the attachment file and records it under its name ("default"
// when the part gave none).
void MessageBuilder::finish_attachment() {
    if (decoded_len_ > 0) flush_attachment();
    if (!attachment_file_.close()) write_error(attachment_path_);
    add_attachment(attachment_path_, attachment_name_ ? *attachment_name_ : std::string("default"));
    attachment_path_.clear();
    attachment_name_.reset();
}

// The attachment item, the note line in the text and, with verbose, the
// trace line.
void MessageBuilder::add_attachment(const std::string& path, const std::string& desc) {
    ++header_.attach;
    put_attachment_item(message_bytes_, path, desc);
    put_message_bytes_out();
    std::string note = "\r\n<<Attachment: " + desc + " {ccMail: " + path + "}>>\r\n";
    text_.append(note);
    if (settings_.verbose) std::printf("RECEIVED ATTACHMENT: %s Saved as: %s\n", desc.c_str(), path.c_str());
}

// --- the close ---

// Completes the open message (body item, final header), chooses its
// folder by the rules and files it; then forgets the message.
void MessageBuilder::close_message() {
    finish_text();
    put_body_item();
    write_message_file();
    choose_folder_by_rules();
    file_and_forget();
}

// The header copy and the 0x00 join the text.
void MessageBuilder::finish_text() {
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
void MessageBuilder::put_body_item() {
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
    put_attachment_item(message_bytes_, path, "Message Body");
    if (settings_.verbose) std::printf("RECEIVED ATTACHMENT: %s Saved as: %s\n", "Message Body", path.c_str());
    put_body_item_head(message_bytes_, sizeof kTooLong - 1);
    message_bytes_.append(kTooLong, sizeof kTooLong - 1);
}

// The bytes not yet written, with the header's final values: one write for
// an ordinary message.
void MessageBuilder::write_message_file() {
    header_.size = static_cast<uint32_t>(message_written_ + message_bytes_.size()) + 255;
    if (message_written_ == 0) {
        patch_message_header(message_bytes_, header_);
        write_bytes(message_file_, message_bytes_.data(), message_bytes_.size());
    } else {
        write_bytes(message_file_, message_bytes_.data(), message_bytes_.size());
        std::string head;
        put_message_header(head, header_);
        if (!message_file_.seek(0)) write_error(message_file_.path());
        write_bytes(message_file_, head.data(), head.size());
    }
    message_bytes_.clear();
    close_or_die(message_file_);
}

// The rules file chooses a folder when nothing else has; it is read once,
// when the first message needs it.
void MessageBuilder::choose_folder_by_rules() {
    if (folder_ != 0 || folder_refused_) return;
    if (!rules_) rules_ = read_folder_rules("brantok.fld", store_.folders(), store_.env());
    choose_folder(folder_by_rules(*rules_, lists_[kFrom].entries(), lists_[kTo].entries(), fields_[kSubject]));
}

// The folder a rule chose, while none is chosen yet. The outbox is never
// chosen: the send job would mail whatever lies there from the user's own
// address, so anyone could make the palmtop relay a message by naming the
// outbox in a Newsgroups line, an address or a subject that a rule matches.
void MessageBuilder::choose_folder(int16_t folder) {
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

// The message is complete: whatever happens to the index, its files stay.
// Then its index record(s), and the per-message state is cleared.
void MessageBuilder::file_and_forget() {
    for (const std::string& p : message_files_) dos_untrack_temp(p);
    message_files_.clear();
    store_.file_message(number_, folder_, header_);

    for (auto& f : fields_) f.reset();
    for (auto& l : lists_) l.clear();
    forget_part_fields();
    attachment_name_.reset();
    text_coding_ = TextCoding::Plain;
    decoded_text_.clear();
    boundaries_.clear();
    in_part_headers_ = false;
}

}  // namespace brantok
