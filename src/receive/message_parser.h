// The parser of a spool mailbox: its lines in, parsed messages out, handed
// to a MessageSink as they are read.
//
// Marker lines (four 0x01 bytes at the start of a physical line) open and
// close the messages; the state says what a line is: a header field being
// captured, a line of the header or of the body. A marker line closes the
// open message whatever the state, so a damaged message never swallows the
// next one.
//
// The header is read here: the fields that the store keeps go, as they
// begin, go on and end, to the head (head_fields.h), the message's MIME
// fields to its PartFields. The body goes to one of the two readings
// (body_reader.h): without decode the text as it stands but for base64
// parts (raw_body.h), with decode the text a person reads (mime_walker.h).
//
// The parser knows nothing of the store and opens no file: what it decodes
// goes to the sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "receive/body_out.h"
#include "receive/body_reader.h"
#include "receive/head_fields.h"
#include "receive/mailbox_reader.h"
#include "receive/message_sink.h"
#include "receive/part_fields.h"
#include "util/charset.h"

namespace brantok {

class MediaTypes;

// What the parser needs of the settings.
struct ParseOptions {
    bool decode = false;   // the MIME structure makes the text (decode=1)
    bool append = false;   // the header lines are copied (append)
    int16_t verbose = 0;
    const CodePage* codepage = nullptr;  // nullptr: texts keep their bytes
    const MediaTypes* media_types = nullptr;
};

class MessageParser {
public:
    MessageParser(const ParseOptions& options, MessageSink& sink);
    MessageParser(const MessageParser&) = delete;
    MessageParser& operator=(const MessageParser&) = delete;
    ~MessageParser();

    // Handles the next line of the mailbox; true when it closed a message.
    bool take(const MailboxLine& line);
    // Reads the next line from `reader` and handles it; in the data of a
    // base64 part also every whole data line behind it in the reader's
    // block, at once (as take() would take them one by one). False at the
    // end of the input; `*closed` tells whether a message was closed.
    bool read_from(MailboxReader& reader, bool* closed);
    // The mailbox has no more lines: the data of a base64 part that was
    // being decoded ends (before a read error is reported, as it would be
    // at the end of the mailbox).
    void input_ended();
    // Completes the message still open at the end of the mailbox; true
    // when there was one.
    bool close_open_message();

private:
    enum class State {
        Begin,   // outside a message, waiting for a marker line
        Header,  // in the header, between fields
        Field,   // capturing a field (From to Subject)
        Date,    // a Date field was just captured
        Body,    // the body reader has the body
    };

    void dispatch(const MailboxLine& line);
    bool handle_header(std::string_view line);
    bool handle_field(std::string_view line);
    void end_header();

    void end_message();
    void copy_header_line(std::string_view head, std::string_view rest);
    void continue_copy(std::string_view piece);
    void end_copied_line();
    void forget_message();

    ParseOptions options_;
    MessageSink& sink_;
    BodyOut out_;

    State state_ = State::Begin;
    HeadFields head_;
    bool marker_tail_ = false;  // the rest of an opening marker line is passed over
    bool copy_eol_pending_ = false;  // the last line of the header copy wants its CR LF
    bool first_header_line_ = false;  // the next header line is the message's first

    // the Content-* fields of the message
    PartFields part_fields_;
    // the reading of the open message's body, once its header has ended
    std::unique_ptr<BodyReader> body_;
    // decode=1 reads most 8-bit text as Windows-1252: a converter of it
    // held open keeps the host's table of it loaded from one text to the
    // next (closing the last one would unload it)
    std::optional<CharsetStream> windows_1252_;
};

}  // namespace brantok
