// The header state machine: each line of the mailbox, by the state of the
// message, becomes a captured field, a line of the header copy, a line of
// the text or data of an attachment.
#include "receive/message_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mime/encoded_words.h"
#include "receive/line_text.h"
#include "receive/mime_walker.h"

namespace brantok {

namespace {

const char kContentCode[] = "Content-Transfer-Encoding:";  // 26 characters
const char* const kFieldNames[] = {"From:", "To:", "cc:", "bcc:", "Newsgroups:", "Subject:", "Date:"};
// Decoded attachment bytes gathered before they are handed on.
constexpr size_t kAttachmentBlock = 64 * 1024;
// The multipart boundaries of one message that are looked for.
constexpr size_t kMaxBoundaries = 16;


}  // namespace

MessageParser::MessageParser(const ParseOptions& options, MessageSink& sink)
    : options_(options), sink_(sink), decoded_(new uint8_t[kAttachmentBlock]) {}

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
            attachments_ = 0;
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
        if (state_ == State::Field) append_piece(text);
        if (state_ == State::Date && fields_[kDate] && !head_.dates.empty()) {
            // a Date line goes on as one field, cut where any field is
            append_piece(text);
            head_.dates.back() = *fields_[kDate];
        }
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
        state_ = State::Header;
        if (handle_header(text)) dispatch(line);
        break;
    case State::Body: handle_body(text); break;
    case State::PartHeaders: handle_part_header(text); break;
    case State::DataStart:
    case State::Data: handle_data(text); break;
    case State::AfterData: handle_after_data(text); break;
    case State::Walk: walker_->take(line); break;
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
    for (int i = kFrom; i <= kDate; ++i) {
        size_t n = std::strlen(kFieldNames[i]);
        if (starts_ignoring_case(line, kFieldNames[i], n)) {
            fields_[i].emplace();
            field_cut_ = !start_field_text(*fields_[i], line.substr(n));
            if (i == kDate) head_.dates.push_back(*fields_[i]);
            state_ = i == kDate ? State::Date : State::Field;
            field_ = i;
            copy_header_line(line.substr(0, n), *fields_[i]);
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
        append_to_field(line);
        return false;
    }
    if (blank) copy_header_line(without_lf(line), {});
    if (field_ != kSubject) take_addresses(field_);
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
    for (int kind = kFrom; kind < kAddressKinds; ++kind) head_.addresses[kind] = lists_[kind].entries();
    head_.subject = fields_[kSubject];
    if (options_.decode) decode_header_words();
    sink_.header_ends(head_);
    if (options_.decode) {
        walker_ = std::make_unique<MimeWalker>(options_, sink_, attachments_);
        walker_->begin(part_fields_);
        state_ = State::Walk;
    } else {
        state_ = State::Body;
        add_boundary();
    }
    part_fields_.forget();
}

// The boundary of a multipart type among the fields read last.
void MessageParser::add_boundary() {
    if (part_fields_.declared_type().compare(0, 10, "multipart/") != 0 || boundaries_.size() >= kMaxBoundaries) return;
    std::optional<std::string> b = part_fields_.type_parameter("boundary", nullptr);
    if (b && !b->empty()) boundaries_.push_back(*b);
}

bool MessageParser::is_boundary(std::string_view line) const {
    bool closing = false;
    for (const std::string& b : boundaries_)
        if (is_boundary_line(line, b, &closing)) return true;
    return false;
}

// A "Content-Transfer-Encoding:" line naming base64 after the character
// that follows its colon starts a base64 part, unless the message holds as
// many attachments as its header can count (the part then stays in the
// text as it stands).
void MessageParser::handle_body(std::string_view line) {
    if (begins_dashes(line)) {
        part_fields_.forget();
        if (is_boundary(line)) in_part_headers_ = true;
    }
    part_fields_.note_line(line);
    if (in_part_headers_ && is_blank(line)) {
        // the headers of a part have ended; a multipart part brings its own
        // boundary
        in_part_headers_ = false;
        add_boundary();
    }
    // such a line counts only in the headers of a part: anywhere else it is
    // text (a message that quotes a MIME part)
    if (in_part_headers_ && starts_ignoring_case(line, kContentCode, sizeof kContentCode - 1)) {
        if (line.size() >= 27 && contains_upper(line.substr(27), "BASE64") && attachments_ < kMaxDecodedAttachments)
            state_ = State::PartHeaders;
    }
    put_text_line(line);
}

// The part's headers go to the text; the blank line ends them, the name
// that the part's headers give (before or after the encoding line)
// describes the attachment, and the attachment begins (the next part's
// headers begin at a boundary line only).
void MessageParser::handle_part_header(std::string_view line) {
    put_text_line(line);
    if (begins_dashes(line)) part_fields_.forget();
    part_fields_.note_line(line);
    if (is_blank(line)) {
        in_part_headers_ = false;
        attachment_name_ = part_fields_.description(options_.codepage);
        part_fields_.forget();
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
void MessageParser::handle_data(std::string_view line) {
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
    Base64Decoder::Result result;
    decode_data(data, &result);
    if (result == Base64Decoder::Ended) {
        finish_attachment();
        state_ = State::AfterData;
        return;
    }
    state_ = State::Data;
}

// The line after the data of a part: a blank line or a boundary line, as
// well-formed MIME puts there, is dropped; any other line is text.
void MessageParser::handle_after_data(std::string_view line) {
    state_ = State::Body;
    if (is_blank(line)) return;
    if (is_boundary(line)) {
        part_fields_.forget();
        in_part_headers_ = true;
        return;
    }
    handle_body(line);
}

// Completes whatever is pending and closes the message: a header that has
// not ended ends (its pending field is taken, the head handed on), an
// attachment in progress is completed.
void MessageParser::end_message() {
    switch (state_) {
    case State::Field:
        if (field_ != kSubject) take_addresses(field_);
        end_header();
        break;
    case State::Date:
    case State::Header: end_header(); break;
    case State::PartHeaders:
        attachment_name_ = part_fields_.description(options_.codepage);
        open_attachment();
        finish_attachment();
        break;
    case State::DataStart:
    case State::Data: finish_data(); break;
    case State::Body:
    case State::AfterData:
    case State::Begin:
    case State::Walk: break;
    }
    if (walker_) walker_->end();
    sink_.message_ends();
    forget_message();
}

void MessageParser::input_ended() {
    if (state_ == State::Data) {
        finish_data();
        state_ = State::Body;
    }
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

// The next piece of the line of the field being captured: it continues the
// text as it stands.
void MessageParser::append_piece(std::string_view piece) {
    note_cut(continue_field_piece(*fields_[field_], piece));
}

// A continuation line of the field being captured, unfolded.
void MessageParser::append_to_field(std::string_view line) { note_cut(unfold_field_line(*fields_[field_], line)); }

// With verbose=1 the first cut of a field says so.
void MessageParser::note_cut(bool whole) {
    if (whole || field_cut_) return;
    field_cut_ = true;
    if (options_.verbose == 1)
        std::printf("FIELD %s longer than %zu characters: the rest is dropped\n", kFieldNames[field_], kMaxHeaderField);
}

// The captured address field `kind` joins its list; the last newsgroup of a
// Newsgroups field is kept for the folder choice.
void MessageParser::take_addresses(int kind) {
    if (!fields_[kind] || fields_[kind]->empty()) return;
    std::vector<std::string> pieces = split_addresses(*fields_[kind]);
    if (kind == kNewsgroups) head_.last_newsgroups.push_back(pieces.back());
    bool cut = false, dropped = false;
    for (std::string& a : pieces) {
        cut = cut || a.size() > kMaxAddressText;
        dropped = !lists_[kind].add(std::move(a)) || dropped;
    }
    if (options_.verbose != 1) return;
    if (cut) std::printf("FIELD %s an address longer than %zu characters is cut there\n", kFieldNames[kind], kMaxAddressText);
    if (dropped)
        std::printf("FIELD %s addresses beyond %zu characters: the rest is dropped\n", kFieldNames[kind], kMaxListText);
}

// The subject and the addresses (their display names) as a mail reader
// shows them, into the code page: raw 8-bit text read as UTF-8 or in the
// message's charset, encoded words decoded, no control characters (a line
// end in a decoded name would make a line of its own wherever the name is
// shown). Without a code
// page they stay as they are.
void MessageParser::decode_header_words() {
    if (!options_.codepage) return;
    std::optional<std::string> charset = part_fields_.charset();
    std::string cs = charset ? *charset : std::string();
    if (head_.subject) {
        std::string s = decode_header_text(*head_.subject, *options_.codepage, cs);
        head_.subject = s.substr(0, std::min(s.size(), kMaxHeaderField));
    }
    for (auto& list : head_.addresses)
        for (std::string& a : list) a = decode_header_text(a, *options_.codepage, cs);
}

// The line onto the text, its final LF as CR LF.
void MessageParser::put_text_line(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        sink_.text(line.substr(0, line.size() - 1));
        sink_.text("\r\n");
    } else {
        sink_.text(line);
    }
}

// --- base64 parts of the body (without decode) ---

void MessageParser::open_attachment() {
    sink_.attachment_begins();
    ++attachments_;
    decoder_.reset();
    decoded_len_ = 0;
}

bool MessageParser::read_from(MailboxReader& reader, bool* closed) {
    MailboxLine line;
    if (!reader.next(line)) return false;
    *closed = take(line);
    take_data_lines(reader);
    return true;
}

void MessageParser::take_data_lines(MailboxReader& reader) {
    while (state_ == State::Data) {
        std::string_view lines = reader.lines_ahead();
        if (lines.empty()) return;
        // at least some thousands of characters at a time, as many as the
        // room left takes
        make_room(4096);
        size_t room = kAttachmentBlock - decoded_len_;
        size_t fits = (room - 3) / 3 * 4 - 3;  // max_output(fits) <= room
        size_t n = 0, used = 0;
        Base64Decoder::Result result = decoder_.decode_lines(lines.substr(0, std::min(lines.size(), fits)),
                                                             MailboxReader::kMaxPiece, decoded_.get() + decoded_len_,
                                                             &n, &used);
        decoded_len_ += n;
        reader.skip(used);
        if (result == Base64Decoder::Ended) {
            finish_attachment();
            state_ = State::AfterData;
            return;
        }
        if (used == 0) return;  // a line for take()
    }
}

void MessageParser::make_room(size_t chars) {
    if (kAttachmentBlock - decoded_len_ >= Base64Decoder::max_output(chars)) return;
    sink_.attachment_bytes(decoded_.get(), decoded_len_);
    decoded_len_ = 0;
}

void MessageParser::decode_data(std::string_view data, Base64Decoder::Result* result) {
    make_room(data.size());
    size_t n = 0;
    *result = decoder_.decode_line(data, decoded_.get() + decoded_len_, &n);
    decoded_len_ += n;
}

// The data has ended without "=": the carry is decoded as far as it goes,
// and the attachment is complete.
void MessageParser::finish_data() {
    uint8_t tail[4];
    size_t n = decoder_.finish(tail);
    if (decoded_len_ > 0) sink_.attachment_bytes(decoded_.get(), decoded_len_);
    decoded_len_ = 0;
    if (n > 0) sink_.attachment_bytes(tail, n);
    finish_attachment();
}

// Completes the attachment under its name ("default" when the part gave
// none); the sink notes it in the text.
void MessageParser::finish_attachment() {
    if (decoded_len_ > 0) sink_.attachment_bytes(decoded_.get(), decoded_len_);
    decoded_len_ = 0;
    std::string desc = attachment_name_ ? *attachment_name_ : std::string("default");
    sink_.attachment_ends(desc);
    attachment_name_.reset();
}

void MessageParser::forget_message() {
    for (auto& f : fields_) f.reset();
    for (auto& l : lists_) l.clear();
    head_ = MessageHead();
    part_fields_.forget();
    boundaries_.clear();
    in_part_headers_ = false;
    copy_eol_pending_ = false;
    first_header_line_ = false;
    attachment_name_.reset();
    walker_.reset();
}

}  // namespace brantok
