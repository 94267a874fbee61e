#include "receive/raw_body.h"

#include "receive/line_text.h"

namespace brantok {

namespace {

const char kContentCode[] = "Content-Transfer-Encoding:";  // 26 characters
// The multipart boundaries of one message that are looked for.
constexpr size_t kMaxBoundaries = 16;

}  // namespace

void RawBody::begin(const PartFields& message) { add_boundary(message); }

void RawBody::take(const MailboxLine& line) {
    std::string_view text = line.text;
    whole_line_ = is_whole_line(line);
    switch (state_) {
    case State::Body: handle_body(text); break;
    case State::PartHeaders: handle_part_header(text); break;
    case State::DataStart:
    case State::Data: handle_data(text); break;
    case State::AfterData: handle_after_data(text); break;
    }
}

// The boundary of a multipart type among `fields`.
void RawBody::add_boundary(const PartFields& fields) {
    if (boundaries_.size() >= kMaxBoundaries) return;
    std::optional<std::string> b = fields.multipart_boundary(fields.declared_type());
    if (b) boundaries_.push_back(*b);
}

// A boundary line is a whole physical line of at most 998 characters: a
// piece that its line goes on after is none, nor is the rest of a line.
bool RawBody::is_boundary(std::string_view line) const {
    if (!whole_line_) return false;
    bool closing = false;
    for (const std::string& b : boundaries_)
        if (is_boundary_line(line, b, &closing)) return true;
    return false;
}

// A "Content-Transfer-Encoding:" line naming base64 after the character
// that follows its colon starts a base64 part, unless the message holds as
// many attachments as its header can count (the part then stays in the
// text as it stands).
void RawBody::handle_body(std::string_view line) {
    if (begins_dashes(line)) {
        part_fields_.forget();
        if (is_boundary(line)) in_part_headers_ = true;
    }
    part_fields_.note_line(line);
    if (in_part_headers_ && is_blank(line)) {
        // the headers of a part have ended; a multipart part brings its own
        // boundary
        in_part_headers_ = false;
        add_boundary(part_fields_);
    }
    // such a line counts only in the headers of a part: anywhere else it is
    // text (a message that quotes a MIME part)
    if (in_part_headers_ && starts_ignoring_case(line, kContentCode, sizeof kContentCode - 1)) {
        if (line.size() >= 27 && contains_upper(line.substr(27), "BASE64") && out_.may_attach())
            state_ = State::PartHeaders;
    }
    put_text_line(line);
}

// The part's headers go to the text; the blank line ends them, the name
// that the part's headers give (before or after the encoding line)
// describes the attachment, and the attachment begins (the next part's
// headers begin at a boundary line only).
void RawBody::handle_part_header(std::string_view line) {
    put_text_line(line);
    if (begins_dashes(line)) part_fields_.forget();
    part_fields_.note_line(line);
    if (is_blank(line)) {
        in_part_headers_ = false;
        open_attachment();
        state_ = State::DataStart;
    }
}

// A data line, trimmed. Blank lines before the first data line are passed
// over (some mailers put more than one between the part's headers and its
// data). The data ends at a blank line, at an "=" (the line after either is
// dropped when it is blank or a boundary line) and at a line that begins
// with "--" (no data line begins so): a MIME boundary line, which is
// dropped itself, or text.
void RawBody::handle_data(std::string_view line) {
    std::string_view data = trimmed(line);
    if (data.empty()) {
        if (state_ == State::DataStart) return;
        finish_data();
        state_ = State::AfterData;
        return;
    }
    if (begins_dashes(data)) {
        finish_data();
        state_ = State::Body;
        if (is_boundary(line))
            in_part_headers_ = true;
        else
            handle_body(line);
        return;
    }
    if (out_.decode_line(decoder_, data) == Base64Decoder::Ended) {
        finish_attachment();
        state_ = State::AfterData;
        return;
    }
    state_ = State::Data;
}

// The line after the data of a part: a blank line or a boundary line, as
// well-formed MIME puts there, is dropped; any other line is text.
void RawBody::handle_after_data(std::string_view line) {
    state_ = State::Body;
    if (is_blank(line)) return;
    if (is_boundary(line)) {
        part_fields_.forget();
        in_part_headers_ = true;
        return;
    }
    handle_body(line);
}

void RawBody::take_lines_ahead(MailboxReader& reader) {
    if (state_ == State::Data && out_.decode_lines_ahead(decoder_, reader) == Base64Decoder::Ended) {
        finish_attachment();
        state_ = State::AfterData;
    }
}

void RawBody::input_ended() {
    if (state_ == State::Data) {
        finish_data();
        state_ = State::Body;
    }
}

// An attachment in progress is completed.
void RawBody::end() {
    switch (state_) {
    case State::PartHeaders:
        open_attachment();
        finish_attachment();
        break;
    case State::DataStart:
    case State::Data: finish_data(); break;
    case State::Body:
    case State::AfterData: break;
    }
}

// The line onto the text, its final LF as CR LF.
void RawBody::put_text_line(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        out_.text(line.substr(0, line.size() - 1));
        out_.text("\r\n");
    } else {
        out_.text(line);
    }
}

// The attachment is named by the part's headers, "default" when they give
// no name.
void RawBody::open_attachment() {
    std::optional<std::string> name = part_fields_.description(codepage_);
    part_fields_.forget();
    out_.attachment_begins(name ? *name : std::string("default"));
    decoder_.reset();
}

// The data has ended without "=": the carry is decoded as far as it goes,
// and the attachment is complete.
void RawBody::finish_data() {
    out_.decode_end(decoder_);
    finish_attachment();
}

void RawBody::finish_attachment() { out_.attachment_ends(); }

}  // namespace brantok
