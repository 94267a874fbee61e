// The header state machine: each line of the mailbox, by the state of the
// message, becomes a captured field, a line of the header copy or a line
// of the body.
#include "receive/message_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mime/encoded_words.h"
#include "receive/line_text.h"
#include "receive/mime_walker.h"
#include "receive/raw_body.h"

namespace brantok {

namespace {

const char* const kFieldNames[] = {"From:", "To:", "cc:", "bcc:", "Newsgroups:", "Subject:", "Date:"};

}  // namespace

MessageParser::MessageParser(const ParseOptions& options, MessageSink& sink)
    : options_(options), sink_(sink), out_(sink) {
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
        if (field_ != kSubject) take_addresses(field_);
        end_header();
        break;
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

bool MessageParser::read_from(MailboxReader& reader, bool* closed) {
    MailboxLine line;
    if (!reader.next(line)) return false;
    *closed = take(line);
    if (state_ == State::Body) body_->take_lines_ahead(reader);
    return true;
}

void MessageParser::forget_message() {
    for (auto& f : fields_) f.reset();
    for (auto& l : lists_) l.clear();
    head_ = MessageHead();
    part_fields_.forget();
    copy_eol_pending_ = false;
    first_header_line_ = false;
    body_.reset();
}

}  // namespace brantok
