// The header state machine: each line of the mailbox, by the state of the
// message, becomes a captured field, a line of the header copy or a line
// of the body.
#include "receive/message_parser.h"

#include <cstring>

#include "receive/line_text.h"
#include "receive/mime_walker.h"
#include "receive/raw_body.h"

namespace brantok {

MessageParser::MessageParser(const ParseOptions& options, MessageSink& sink)
    : options_(options), sink_(sink), out_(sink), head_(options.verbose) {
    if (options_.decode && options_.codepage) windows_1252_ = CharsetStream::open(*options_.codepage, "windows-1252");
}

MessageParser::~MessageParser() = default;

bool MessageParser::take(const MailboxLine& line) {
    // a marker line longer than a piece is one marker: its rest is no header line
    if (marker_tail_) {
        if (!line.starts_line) return false;
        marker_tail_ = false;
    }
    if (state_ != State::Begin && line.is_marker()) {
        end_message();
        state_ = State::Begin;
        return true;
    }
    if (state_ == State::Begin) {
        if (line.is_marker()) {
            sink_.message_begins();
            out_.message_begins();
            first_header_line_ = true;
            state_ = State::Header;
            marker_tail_ = true;
        }
        return false;
    }
    // the message's own MIME fields tell how its body is coded
    if (state_ == State::Header || state_ == State::Field || state_ == State::Date)
        part_fields_.note_line(line.text, !line.starts_line);
    dispatch(line);
    return false;
}

// One line in the state of the message; a line that ends a field is
// examined once more as a header line, and a line that ends the header
// once more as the first line of the body.
void MessageParser::dispatch(const MailboxLine& line) {
    std::string_view text = line.text;
    bool in_header = state_ == State::Header || state_ == State::Field || state_ == State::Date;
    if (in_header && !line.starts_line) {
        // the next piece of a header line longer than a piece
        continue_copy(text);
        if (state_ != State::Header) head_.piece(text);
        return;
    }
    switch (state_) {
    case State::Begin: break;
    case State::Header:
        if (handle_header(text)) dispatch(line);
        break;
    case State::Field:
        if (handle_field(text) && handle_header(text)) dispatch(line);
        break;
    case State::Date:
        // a continuation line of a Date field goes on no further
        head_.end();
        state_ = State::Header;
        if (handle_header(text)) dispatch(line);
        break;
    case State::Body: body_->take(line); break;
    }
}

// A line that starts with a field name starts capturing it (the copy of
// the line reads as the name followed by the trimmed text); every header
// line is copied; the blank line ends the header. A line that is no header
// line (a digest's first line of text, a body that no blank line divides
// from the header) ends the header too, and is the first line of the body:
// true then.
bool MessageParser::handle_header(std::string_view line) {
    bool first = first_header_line_;
    first_header_line_ = false;
    for (int i = HeadFields::kFrom; i < HeadFields::kCount; ++i) {
        size_t n = std::strlen(HeadFields::kNames[i]);
        if (starts_ignoring_case(line, HeadFields::kNames[i], n)) {
            const std::string& text = head_.begin(static_cast<HeadFields::Field>(i), line.substr(n));
            state_ = i == HeadFields::kDate ? State::Date : State::Field;
            copy_header_line(line.substr(0, n), text);
            return false;  // a line with a field name is never blank
        }
    }
    if (ends_header(line, first)) {
        end_header();
        return true;
    }
    copy_header_line(without_lf(line), {});
    if (is_blank(line)) end_header();
    return false;
}

// A field being captured: a continuation line, the end of the header, or
// the next field. True when the line is to be examined again as a header
// line.
bool MessageParser::handle_field(std::string_view line) {
    bool blank = is_blank(line);
    if (is_white(line[0]) && !blank) {
        copy_header_line(without_lf(line), {});
        head_.continuation(line);
        return false;
    }
    if (blank) copy_header_line(without_lf(line), {});
    head_.end();
    if (blank) {
        end_header();
        return false;
    }
    state_ = State::Header;
    return true;
}

// The blank line after the header: the head goes to the sink, the body
// begins.
void MessageParser::end_header() {
    end_copied_line();
    head_.end();
    sink_.header_ends(head_.finish(part_fields_, options_.decode ? options_.codepage : nullptr));
    if (options_.decode)
        body_ = std::make_unique<MimeWalker>(options_, out_);
    else
        body_ = std::make_unique<RawBody>(options_.codepage, out_);
    body_->begin(part_fields_);
    state_ = State::Body;
    part_fields_.forget();
}

// Completes whatever is pending and closes the message: a header that has
// not ended ends (its pending field is taken, the head handed on), then the
// body.
void MessageParser::end_message() {
    switch (state_) {
    case State::Field:
    case State::Date:
    case State::Header: end_header(); break;
    case State::Body:
    case State::Begin: break;
    }
    if (body_) body_->end();
    sink_.message_ends();
    forget_message();
}

void MessageParser::input_ended() {
    if (body_) body_->input_ended();
}

bool MessageParser::close_open_message() {
    if (state_ == State::Begin) return false;
    end_message();
    state_ = State::Begin;
    return true;
}

// With the setting append: the line, without its LF, and CR LF onto the
// header copy.
void MessageParser::copy_header_line(std::string_view head, std::string_view rest) {
    if (!options_.append) return;
    end_copied_line();
    sink_.header_copy(head);
    sink_.header_copy(rest);
    copy_eol_pending_ = true;
}

// A line of the copy ends with CR LF once it is known that no further piece
// continues it.
void MessageParser::end_copied_line() {
    if (!copy_eol_pending_) return;
    sink_.header_copy("\r\n");
    copy_eol_pending_ = false;
}

// The next piece of a copied line joins it as it stands.
void MessageParser::continue_copy(std::string_view piece) {
    if (!options_.append) return;
    sink_.header_copy(without_lf(piece));
}

bool MessageParser::read_from(MailboxReader& reader, bool* closed) {
    MailboxLine line;
    if (!reader.next(line)) return false;
    *closed = take(line);
    if (state_ == State::Body) body_->take_lines_ahead(reader);
    return true;
}

void MessageParser::forget_message() {
    head_.forget();
    part_fields_.forget();
    copy_eol_pending_ = false;
    first_header_line_ = false;
    body_.reset();
}

}  // namespace brantok
