// decode=1: the body of a message as a person reads it: the MIME parser
// (mime_parser.h) follows its structure and hands its events to the
// rendering (text_rendering.h), which makes the text and the attachments.
#pragma once

#include <cstddef>

#include "receive/body_out.h"
#include "receive/body_reader.h"
#include "receive/mailbox_reader.h"
#include "receive/message_parser.h"
#include "receive/mime_parser.h"
#include "receive/part_fields.h"
#include "receive/text_rendering.h"

namespace brantok {

class MimeWalker : public BodyReader {
public:
    MimeWalker(const ParseOptions& options, BodyOut& out) : rendering_(options, out), parser_(rendering_, out) {}

    void begin(const PartFields& message) override { parser_.begin(message); }
    void take(const MailboxLine& line) override { parser_.take(line); }
    // The data lines of a base64 attachment.
    void take_lines_ahead(MailboxReader& reader) override { parser_.take_lines_ahead(reader); }
    void input_ended() override {}
    void end() override { parser_.end(); }

    // The bytes the walker holds now: the HTML being read and the HTML
    // alternatives held, a preamble.
    size_t held_bytes() const { return rendering_.held_bytes() + parser_.held_bytes(); }

private:
    TextRendering rendering_;
    MimeParser parser_;
};

}  // namespace brantok
