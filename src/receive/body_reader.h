// The reading of a message's body, line by line, after its header: one of
// two. Without decode (raw_body.h) the body is the text as it stands, but
// for base64 parts, which are decoded into attachments; with decode
// (mime_walker.h) it is the text a person reads. Both hand what they make
// to the same BodyOut.
#pragma once

#include "receive/mailbox_reader.h"
#include "receive/part_fields.h"

namespace brantok {

class BodyReader {
public:
    virtual ~BodyReader() = default;

    // The header has ended; `message` holds its MIME fields.
    virtual void begin(const PartFields& message) = 0;
    // The next piece of a body line (no marker line).
    virtual void take(const MailboxLine& line) = 0;
    // The lines that follow in the reader's block, as many as can be taken
    // at once (base64 data lines, none of which can close a message); the
    // rest is left to take().
    virtual void take_lines_ahead(MailboxReader& reader) = 0;
    // The mailbox has no more lines (before a read error is reported, as
    // it would be at its end).
    virtual void input_ended() = 0;
    // The message has ended.
    virtual void end() = 0;
};

}  // namespace brantok
