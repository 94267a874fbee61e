// The header state machine: each line of the mailbox, by the state of the
// message, becomes a captured field, a line of the header copy, a line of
// the text or data of an attachment.
#include "receive/message_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "receive/attachment_names.h"
#include "receive/dates.h"
#include "receive/line_text.h"
#include "settings/settings.h"
#include "store/store.h"

namespace brantok {

namespace {

const char kContentCode[] = "Content-Transfer-Encoding:";  // 26 characters
const char* const kPartFieldNames[] = {"Content-Type:", "Content-Disposition:", "Content-Transfer-Encoding:"};

}  // namespace

bool MessageBuilder::take(const MailboxLine& line) {
    if (state_ != State::Begin && line.is_marker()) {
        end_message();
        state_ = State::Begin;
        return true;
    }
    if (state_ == State::Begin) {
        if (line.is_marker()) {
            open_message();
            state_ = State::Header;
        }
        return false;
    }
    // decode=1: the message's own MIME fields tell how its body is coded
    if (settings_.decode && (state_ == State::Header || state_ == State::Field || state_ == State::Date))
        note_part_line(line.text);
    dispatch(line.text);
    return false;
}

// One line in the state of the message; a line that ends a field is
// examined once more as a header line.
void MessageBuilder::dispatch(std::string_view line) {
    switch (state_) {
    case State::Begin: break;
    case State::Header: handle_header(line); break;
    case State::Field:
        if (handle_field(line)) handle_header(line);
        break;
    case State::Date:
        take_date();
        state_ = State::Header;
        handle_header(line);
        break;
    case State::Body: handle_body(line); break;
    case State::PartHeaders: handle_part_header(line); break;
    case State::DataStart:
    case State::Data: handle_data(line); break;
    case State::AfterData:
        // the dropped line may be the boundary before the next part
        if (settings_.decode && is_boundary(line)) in_part_headers_ = true;
        state_ = State::Body;
        break;
    }
}

// A line that starts with a field name starts capturing it (the copy of
// the line reads as the name followed by the trimmed text); every line is
// copied; the blank line ends the header.
void MessageBuilder::handle_header(std::string_view line) {
    for (int i = kFrom; i <= kDate; ++i) {
        size_t n = std::strlen(kFieldNames[i]);
        if (starts_ignoring_case(line, kFieldNames[i], n)) {
            std::string_view text = trimmed(line.substr(n));
            fields_[i] = std::string(text.substr(0, std::min(text.size(), kMaxFieldText)));
            state_ = i == kDate ? State::Date : State::Field;
            field_ = i;
            copy_header_line(line.substr(0, n), text);
            return;  // a line with a field name is never blank
        }
    }
    copy_header_line(without_lf(line), {});
    if (is_blank(line)) {
        state_ = State::Body;
        write_addresses();
        start_body();
    }
}

// A field being captured: a continuation line, the end of the header, or
// the next field. True when the line is to be examined again as a header
// line.
bool MessageBuilder::handle_field(std::string_view line) {
    bool blank = is_blank(line);
    if (is_white(line[0]) && !blank) {
        copy_header_line(without_lf(line), {});
        append_to_field(trimmed(line));
        return false;
    }
    if (blank) copy_header_line(without_lf(line), {});
    if (field_ != kSubject) take_addresses(field_);
    if (blank) {
        state_ = State::Body;
        write_addresses();
        start_body();
        return false;
    }
    state_ = State::Header;
    return true;
}

// A "Content-Transfer-Encoding:" line naming base64 after the character
// that follows its colon starts a base64 part, unless the message holds as
// many attachments as its header can count (the part then stays in the
// text as it stands).
void MessageBuilder::handle_body(std::string_view line) {
    note_part_line(line);
    if (settings_.decode && decoded_body_line(line)) return;
    if (starts_ignoring_case(line, kContentCode, sizeof kContentCode - 1)) {
        if (line.size() >= 27 && contains_upper(line.substr(27), "BASE64") && room_for_attachment(header_.attach))
            state_ = State::PartHeaders;
    }
    put_text_line(line);
}

// The part's headers go to the text; the blank line ends them, the name
// that the part's headers give (before or after the encoding line)
// describes the attachment, and the attachment file is made.
void MessageBuilder::handle_part_header(std::string_view line) {
    put_text_line(line);
    note_part_line(line);
    if (is_blank(line)) {
        if (settings_.decode) {
            in_part_headers_ = false;
            if (base64_text_part()) return;
        }
        take_part_name();
        open_attachment();
        state_ = State::DataStart;
    }
}

// A body line as a header line of the current MIME part: a line beginning
// "--" (a boundary) begins a new part; the first Content-Type,
// Content-Disposition and Content-Transfer-Encoding lines are captured,
// their continuation lines unfolded as the header's are.
void MessageBuilder::note_part_line(std::string_view line) {
    if (line.empty()) return;
    char c = line[0];
    if (c == '-') {
        if (line.size() >= 2 && line[1] == '-') forget_part_fields();
        part_field_ = -1;
        return;
    }
    if (is_white(c)) {
        if (part_field_ < 0) return;
        if (is_blank(line)) {
            part_field_ = -1;
            return;
        }
        std::string& field = *part_fields_[part_field_];
        std::string_view text = trimmed(line);
        if (!field.empty() && field.size() < kMaxFieldText) field += ' ';
        size_t room = field.size() < kMaxFieldText ? kMaxFieldText - field.size() : 0;
        field.append(text.substr(0, std::min(text.size(), room)));
        return;
    }
    part_field_ = -1;
    if (c != 'C' && c != 'c') return;
    for (int i = kPartType; i < kPartFields; ++i) {
        size_t n = std::strlen(kPartFieldNames[i]);
        if (!starts_ignoring_case(line, kPartFieldNames[i], n)) continue;
        if (part_fields_[i]) return;  // the first of each counts
        std::string_view text = trimmed(line.substr(n));
        part_fields_[i] = std::string(text.substr(0, std::min(text.size(), kMaxFieldText)));
        part_field_ = i;
        return;
    }
}

// The description of the attachment whose headers have ended.
void MessageBuilder::take_part_name() {
    static const std::string none;
    const std::string& type = part_fields_[kPartType] ? *part_fields_[kPartType] : none;
    const std::string& disposition = part_fields_[kPartDisposition] ? *part_fields_[kPartDisposition] : none;
    attachment_name_ = attachment_description(type, disposition, codepage_ ? &*codepage_ : nullptr);
    forget_part_fields();
}

void MessageBuilder::forget_part_fields() {
    for (auto& f : part_fields_) f.reset();
    part_field_ = -1;
}

// A data line, trimmed. Blank lines before the first data line are passed
// over (some mailers put more than one between the part's headers and its
// data). The data ends at a blank line, at an "=" (the line after either is
// dropped) and at a MIME boundary line ("--"; no data line begins so),
// which is dropped itself.
void MessageBuilder::handle_data(std::string_view line) {
    std::string_view data = trimmed(line);
    if (data.empty()) {
        if (state_ == State::DataStart) return;
        finish_data();
        state_ = State::AfterData;
        return;
    }
    if (data.size() >= 2 && data[0] == '-' && data[1] == '-') {
        finish_data();
        state_ = State::Body;
        if (settings_.decode && is_boundary(line)) in_part_headers_ = true;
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

// Completes whatever is pending and closes the message: a header that has
// not ended ends (its pending field is taken, the subject and address items
// are written), an attachment in progress is recorded.
void MessageBuilder::end_message() {
    switch (state_) {
    case State::Field:
        if (field_ != kSubject) take_addresses(field_);
        write_addresses();
        break;
    case State::Date:
        take_date();
        write_addresses();
        break;
    case State::Header: write_addresses(); break;
    case State::PartHeaders:
        take_part_name();
        open_attachment();
        finish_attachment();
        break;
    case State::DataStart:
    case State::Data: finish_data(); break;
    case State::Body: end_text_coding(); break;
    case State::AfterData:
    case State::Begin: break;
    }
    close_message();
}

void MessageBuilder::input_ended() {
    if (state_ == State::Data) {
        finish_data();
        state_ = State::Body;
    }
}

bool MessageBuilder::close_open_message() {
    if (state_ == State::Begin) return false;
    end_message();
    state_ = State::Begin;
    return true;
}

// With the setting append: the line, without its LF, and CR LF onto the
// header copy.
void MessageBuilder::copy_header_line(std::string_view head, std::string_view rest) {
    if (!settings_.append) return;
    header_copy_.append(head);
    header_copy_.append(rest);
    header_copy_.append("\r\n");
}

// A continuation line is unfolded as RFC 5322 does: the line break goes,
// the white space stays, as one blank where the continuation begins (the
// captured text and the continuation are trimmed, so "recovery from" and
// " attacks" give "recovery from attacks"; a folded display name keeps its
// blank). A field still empty takes the continuation without a blank. The
// text never grows beyond what a length field can tell.
void MessageBuilder::append_to_field(std::string_view text) {
    std::string& field = *fields_[field_];
    if (!field.empty() && field.size() < kMaxFieldText) field += ' ';
    size_t room = field.size() < kMaxFieldText ? kMaxFieldText - field.size() : 0;
    field.append(text.substr(0, std::min(text.size(), room)));
}

// The captured address field `kind` joins its list; the last newsgroup of a
// Newsgroups field chooses the folder of exactly its name.
void MessageBuilder::take_addresses(int kind) {
    if (!fields_[kind] || fields_[kind]->empty()) return;
    std::vector<std::string> pieces = split_addresses(*fields_[kind]);
    std::string last = pieces.back();
    for (std::string& a : pieces) lists_[kind].add(std::move(a));
    if (kind == kNewsgroups) choose_folder(folder_named(store_.folders(), last));
}

void MessageBuilder::take_date() {
    static_cast<DateFields&>(header_) = parse_date(*fields_[kDate], settings_.timezone);
    if (settings_.verbose == 1)
        std::printf("Corrected date/time: yr:%i Month:%i Day:%i Hour:%i Min:%i Sec:%i\n", header_.year,
                    header_.month, header_.day, header_.hour, header_.min, header_.sec);
}

}  // namespace brantok
