/*
 * Builds one message file in a memory buffer and hands it to the file. The items land in the order
 * of the calls, so callers must follow the file's layout. begin resets the state for each message;
 * write_block may empty the buffer early, which decides how write_rest puts the final header in
 * place.
 */
#include "receive/message_layout.h"

#include "dos/fatal.h"
#include "store/message_file.h"

namespace brantok {

namespace {

// Message file bytes gathered before they are written: an ordinary message
// is written whole at its close, one with very many items in blocks.
constexpr size_t kMessageBlock = 64 * 1024;

}  // namespace

void MessageLayout::begin(const std::tm& local) {
    header_ = MessageHeader();
    header_.field0 = kHeaderField0;
    header_.field4 = kHeaderField4;
    header_.header = 0;
    // Starts at one, so two attachment items leave 3 here.
    header_.attach = 1;
    header_.day = static_cast<uint8_t>(local.tm_mday);
    header_.month = static_cast<uint8_t>(local.tm_mon + 1);
    header_.year = static_cast<int16_t>(local.tm_year + 1900);
    header_.hund = 0;
    header_.sec = static_cast<uint8_t>(local.tm_sec);
    header_.min = static_cast<uint8_t>(local.tm_min);
    header_.hour = static_cast<uint8_t>(local.tm_hour);
    bytes_.clear();
    // A count left from the previous message would inflate the size and send write_rest down the
    // seek path.
    written_ = 0;
    put_message_header(bytes_, header_);
    put_class_tag(bytes_);
}

void MessageLayout::subject(const std::string& text) { put_subject(bytes_, text); }

void MessageLayout::address(uint32_t code, const std::string& text) {
    put_address_item(bytes_, code, text);
    ++header_.header;
}

void MessageLayout::attachment(const std::string& path, const std::string& description) {
    put_attachment_item(bytes_, path, description);
    ++header_.attach;
}

void MessageLayout::body(std::string_view text) {
    put_body_item_head(bytes_, static_cast<uint32_t>(text.size()));
    bytes_.append(text.data(), text.size());
}

void MessageLayout::write_block(DosFile& file) {
    if (bytes_.size() < kMessageBlock) return;
    write_bytes(file, bytes_.data(), bytes_.size());
    written_ += bytes_.size();
    bytes_.clear();
}

// One write for an ordinary message, the header patched into its bytes.
void MessageLayout::write_rest(DosFile& file) {
    // The size is 255 more than the bytes of the file: 1000 bytes give 1255.
    header_.size = static_cast<uint32_t>(written_ + bytes_.size()) + 255;
    // The provisional header still leads the buffer, so it can be patched there.
    if (written_ == 0) {
        patch_message_header(bytes_, header_);
        write_bytes(file, bytes_.data(), bytes_.size());
    } else {
        write_bytes(file, bytes_.data(), bytes_.size());
        std::string head;
        put_message_header(head, header_);
        // Comes after the remaining bytes, which must continue at the file's end.
        seek_or_die(file, 0);
        write_bytes(file, head.data(), head.size());
    }
    bytes_.clear();
}

}  // namespace brantok
