#include "send/outbox_message.h"

#include "mime/header_text.h"

#include <algorithm>
#include <cstring>

#include "dos/directory.h"
#include "dos/fatal.h"
#include "store/coding.h"
#include "store/message_file.h"
#include "util/text.h"

namespace brantok {

namespace {

// The subject field follows the header and the class tag.
constexpr long kSubjectOffset = static_cast<long>(kMessageHeaderSize + sizeof kClassTag);

// An address text is read into this many bytes: 999 characters and its
// terminator. The rest of a longer one is stepped over.
constexpr size_t kAddressBuffer = 1000;

// A gap of up to this many bytes between two pieces is read over rather
// than sought.
constexpr long kReadOver = 64 * 1024;

}  // namespace

// Bytes of the file behind the current position (0 when unknown).
uint64_t OutboxMessageReader::bytes_left() {
    long pos = file_.tell();
    return (pos >= 0 && length_ > pos) ? static_cast<uint64_t>(length_ - pos) : 0;
}

// The next read begins at `pos`. Forward by a little, the bytes between
// are read and dropped (from what the stream holds, most often); else a
// seek, whose failure ends the run.
void OutboxMessageReader::go_to(long pos) {
    long here = file_.tell();
    if (here < 0 || pos < here || pos - here > kReadOver) {
        seek_or_die(file_, pos);
        return;
    }
    char gap[512];
    for (long left = pos - here; left > 0;) {
        size_t want = static_cast<size_t>(std::min<long>(left, static_cast<long>(sizeof gap)));
        size_t got = file_.read(gap, want);
        // the file ends in the gap: every read behind it finds nothing,
        // as behind a seek past the end
        if (got < want) return;
        left -= static_cast<long>(got);
    }
}

bool OutboxMessageReader::open(Directory& files, const std::string& name) {
    name_ = name;
    if (!files.open(file_, name, OpenMode::ReadRegular)) return false;
    length_ = file_.size();

    // A file shorter than its pieces leaves what is missing empty: only
    // what is there is read.
    uint8_t head[kMessageHeaderSize] = {};
    file_.read(head, sizeof head);
    header_ = decode_message_header(head);
    go_to(kSubjectOffset);
    read_subject(file_, subject_, length_);
    // header texts: a line end inside one would start a header field
    subject_ = one_line(subject_);
    read_addresses();

    // The body item follows the address items: code, length B, block, text.
    long body = file_.tell();
    text_start_ = body + static_cast<long>(kItemHeadSize);
    uint8_t b[8];
    text_length_ = file_.read_exact(b, sizeof b) ? get_le32(b + 4) : 0;
    text_left_ = text_length_;
    item_pos_ = text_start_ + static_cast<long>(text_left_);
    items_left_ = header_.attach - 1;
    return true;
}

void OutboxMessageReader::read_addresses() {
    if (header_.header <= 1) return;
    char text[kAddressBuffer];
    AddressItemHead a;
    for (int i = 0; i < header_.header - 1; ++i) {
        bool whole = read_address_item(file_, a, text, sizeof text);
        // the first item decides between mail and news as far as it is there
        if (i == 0) first_text_ = printable_line(text);
        if (!whole) break;
        addresses_.push_back(AddressText{a.code, printable_line(text)});
    }
}

size_t OutboxMessageReader::read_text(char* buf, size_t n) {
    if (text_left_ == 0) return 0;
    if (!text_started_) {
        go_to(text_start_);
        text_started_ = true;
    }
    size_t want = text_left_ < n ? static_cast<size_t>(text_left_) : n;
    size_t got = file_.read(buf, want);
    // the file ended (or failed) before the text did
    text_left_ = got < want ? 0 : text_left_ - got;
    // the 0x00 that ends the text, and whatever follows it, is not text
    if (const void* nul = std::memchr(buf, '\0', got)) {
        got = static_cast<size_t>(static_cast<const char*>(nul) - buf);
        text_left_ = 0;
    }
    return got;
}

OutboxMessageReader::Item OutboxMessageReader::next_attachment(std::string& path, std::string& description) {
    while (items_left_ > 0) {
        --items_left_;
        uint8_t ih[8];
        go_to(item_pos_);
        if (!file_.read_exact(ih, sizeof ih)) {
            check_read();  // a read that failed is no missing item, nor a short one
            return Item::Missing;
        }
        uint32_t code = get_le32(ih);
        uint32_t length = get_le32(ih + 4);
        long data = item_pos_ + static_cast<long>(kItemHeadSize);
        if (code != kCodeAttachment) {
            item_pos_ = data + static_cast<long>(length);
            continue;
        }
        // The data of an attachment item: description, 0x00, file path,
        // 0x00, in as many bytes as the low two bytes of the length tell.
        uint16_t s = static_cast<uint16_t>(length);
        item_pos_ = data + s;
        go_to(data);
        uint64_t left = bytes_left();
        std::string texts(s < left ? s : static_cast<size_t>(left), '\0');
        texts.resize(file_.read(&texts[0], texts.size()));
        check_read();
        size_t end_of_desc = texts.find('\0');
        description = texts.substr(0, end_of_desc);
        path = end_of_desc == std::string::npos ? std::string() : std::string(texts.c_str() + end_of_desc + 1);
        return Item::Attachment;
    }
    return Item::End;
}

void OutboxMessageReader::check_read() const {
    if (file_.read_failed()) read_error(file_.path());
}

std::string attachment_name(const std::string& path) {
    size_t bs = path.find_last_of("\\/");
    return bs == std::string::npos ? path : path.substr(bs + 1);
}

std::string outgoing_attachment_name(const std::string& path, const std::string& description,
                                     const std::string& opened, Directory& files) {
    if (is_store_attachment(opened, files)) {
        size_t sep = description.find_last_of("/\\");
        std::string name;
        for (size_t i = sep == std::string::npos ? 0 : sep + 1; i < description.size(); ++i) {
            unsigned char u = static_cast<unsigned char>(description[i]);
            if (u >= 0x20 && u != 0x7F) name += description[i];
        }
        if (!name.empty() && name != "default") return name;
    }
    return attachment_name(path);
}

}  // namespace brantok
