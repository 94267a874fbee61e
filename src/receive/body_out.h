// What the reading of a message's body hands on, whichever reading it is:
// bytes of the text, and attachments, each begun under its description,
// its decoded bytes, its end. It owns the count of the message's decoded
// attachments and the block in which their bytes gather before they go to
// the sink; base64 data is decoded straight into that block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mime/base64.h"
#include "receive/mailbox_reader.h"
#include "receive/message_sink.h"

namespace brantok {

// Number of decoded attachments a message takes: its header counts 1 + the
// attachment items in 16 bits, and one item is kept for an over-long text.
constexpr int kMaxDecodedAttachments = 32765;

class BodyOut {
public:
    explicit BodyOut(MessageSink& sink);
    BodyOut(const BodyOut&) = delete;
    BodyOut& operator=(const BodyOut&) = delete;

    // A new message: it has no attachment yet.
    void message_begins() { attachments_ = 0; }

    // Bytes of the text, with CR LF line ends.
    void text(std::string_view bytes) { sink_.text(bytes); }

    // The message takes another attachment.
    bool may_attach() const { return attachments_ < kMaxDecodedAttachments; }
    void attachment_begins(const std::string& description);
    bool attachment_open() const { return open_; }
    void attachment_bytes(std::string_view bytes);
    // The data line `data` (or a piece of it) decoded onto the attachment.
    Base64Decoder::Result decode_line(Base64Decoder& decoder, std::string_view data);
    // The plain data lines that follow in the reader's block decoded onto
    // the attachment, at least some thousands of characters at a time, up
    // to the first line that is none or the line whose "=" ends the data.
    Base64Decoder::Result decode_lines_ahead(Base64Decoder& decoder, MailboxReader& reader);
    // The data has ended without "=": the whole bytes of the decoder's
    // carry onto the attachment.
    void decode_end(Base64Decoder& decoder);
    // The attachment is complete; the sink notes it in the text.
    void attachment_ends();

private:
    // Room in the block for what `chars` characters of data give: the
    // bytes gathered are handed on when it lacks.
    void make_room(size_t chars);
    void hand_on();

    MessageSink& sink_;
    int attachments_ = 0;
    bool open_ = false;
    std::string description_;
    std::unique_ptr<uint8_t[]> block_;  // attachment bytes not yet handed on
    size_t block_len_ = 0;
};

}  // namespace brantok
