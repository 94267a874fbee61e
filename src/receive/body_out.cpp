/*
 * Attachment bytes, copied in or decoded in place, gather at block_len_ in one fixed block, and
 * hand_on() empties it to the sink when room runs out or the attachment ends. The decoder is told
 * no capacity, so room has to be made before each decoding call. Bytes belong between
 * attachment_begins(), which resets the block, and attachment_ends().
 */
#include "receive/body_out.h"

#include <algorithm>
#include <cstring>


namespace brantok {

namespace {

// Decoded attachment bytes gathered before they are handed on.
constexpr size_t kAttachmentBlock = 64 * 1024;

}  // namespace

BodyOut::BodyOut(MessageSink& sink) : sink_(sink), block_(new uint8_t[kAttachmentBlock]) {}

void BodyOut::attachment_begins(const std::string& description) {
    sink_.attachment_begins();
    ++attachments_;
    open_ = true;
    description_ = description;
    block_len_ = 0;
}

void BodyOut::attachment_bytes(std::string_view bytes) {
    while (!bytes.empty()) {
        // Emptying a full block before n is worked out keeps n at least 1, so the loop always
        // moves on.
        if (block_len_ == kAttachmentBlock) hand_on();
        size_t n = std::min(bytes.size(), kAttachmentBlock - block_len_);
        std::memcpy(block_.get() + block_len_, bytes.data(), n);
        block_len_ += n;
        bytes.remove_prefix(n);
    }
}

Base64Decoder::Result BodyOut::decode_line(Base64Decoder& decoder, std::string_view data) {
    make_room(data.size());
    size_t n = 0;
    Base64Decoder::Result result = decoder.decode_line(data, block_.get() + block_len_, &n);
    block_len_ += n;
    return result;
}

Base64Decoder::Result BodyOut::decode_lines_ahead(Base64Decoder& decoder, MailboxReader& reader) {
    for (;;) {
        std::string_view lines = reader.lines_ahead();
        if (lines.empty()) return Base64Decoder::Decoded;
        // as many characters as the room left takes
        make_room(4096);
        size_t room = kAttachmentBlock - block_len_;
        // An empty block has room 65536: 65533 / 3 = 21844, times 4 less 3 gives 87373 characters.
        // The make_room() above keeps room - 3 from wrapping below zero.
        size_t fits = (room - 3) / 3 * 4 - 3;  // max_output(fits) <= room
        size_t n = 0, used = 0;
        Base64Decoder::Result result = decoder.decode_lines(lines.substr(0, std::min(lines.size(), fits)),
                                                            MailboxReader::kMaxPiece, block_.get() + block_len_, &n,
                                                            &used);
        block_len_ += n;
        reader.skip(used);
        // With used == 0 another round would see the same lines again and never finish.
        if (result == Base64Decoder::Ended || used == 0) return result;  // else a line for take()
    }
}

void BodyOut::decode_end(Base64Decoder& decoder) {
    make_room(4);
    block_len_ += decoder.finish(block_.get() + block_len_);
}

void BodyOut::attachment_ends() {
    if (!open_) return;
    // The last, partly filled block has to reach the sink before the end is announced.
    hand_on();
    open_ = false;
    sink_.attachment_ends(description_);
}

void BodyOut::make_room(size_t chars) {
    if (kAttachmentBlock - block_len_ < Base64Decoder::max_output(chars)) hand_on();
}

void BodyOut::hand_on() {
    if (block_len_ > 0) sink_.attachment_bytes(block_.get(), block_len_);
    block_len_ = 0;
}

}  // namespace brantok
