// decode=1: the parts of today's mail that a palmtop user cannot read as
// they stand become readable text. A text/plain part (or a whole message
// body) in quoted-printable or base64 is decoded into the message text;
// encoded words of the subject and the display names are decoded; what was
// decoded is converted from its declared charset into the code page. A
// text/html part and every other part stay as they are without decode.
//
// The message's own Content-Type and Content-Transfer-Encoding fields tell
// how a single-part body is coded; in a multipart message the fields of
// each part do, the part beginning at a boundary line of the message (the
// "boundary" of a multipart Content-Type, with "--" before it).
#include <algorithm>

#include "mime/encoded_words.h"
#include "mime/parameters.h"
#include "mime/quoted_printable.h"
#include "receive/line_text.h"
#include "receive/message_builder.h"
#include "settings/settings.h"

namespace brantok {

namespace {

// Decoded bytes held before they are converted: they are converted at a
// line end behind this many, so that a character is never cut in two.
constexpr size_t kDecodedBlock = 16 * 1024;
// The boundaries of one message that are looked for.
constexpr size_t kMaxBoundaries = 16;

// The media type of a Content-Type field, in lower case ("text/plain" when
// the field is absent).
std::string media_type(const std::optional<std::string>& field) {
    if (!field) return "text/plain";
    std::string t(trimmed(std::string_view(*field).substr(0, field->find(';'))));
    for (char& c : t) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
    return t;
}

// A Content-Transfer-Encoding field names `name` (letter case ignored).
bool encoding_is(const std::optional<std::string>& field, std::string_view name) {
    if (!field) return false;
    std::string_view t = trimmed(*field);
    return t.size() == name.size() && starts_ignoring_case(t, name.data(), name.size());
}

}  // namespace

// The header has ended: its fields tell how the body is coded.
void MessageBuilder::start_body() {
    if (!settings_.decode) return;
    set_text_coding(part_fields_[kPartType], part_fields_[kPartEncoding]);
    forget_part_fields();
}

// The coding of the text that follows a header (the message's or a
// part's): a multipart type adds its boundary; a text/plain part in
// quoted-printable or base64 is decoded, from its charset.
void MessageBuilder::set_text_coding(const std::optional<std::string>& type,
                                     const std::optional<std::string>& encoding) {
    text_coding_ = TextCoding::Plain;
    std::string media = media_type(type);
    if (media.compare(0, 10, "multipart/") == 0) {
        std::optional<std::string> b = type ? parameter_value(*type, "boundary", nullptr) : std::nullopt;
        if (b && !b->empty() && boundaries_.size() < kMaxBoundaries) boundaries_.push_back(*b);
        return;
    }
    if (media != "text/plain") return;
    std::optional<std::string> charset = type ? parameter_value(*type, "charset", nullptr) : std::nullopt;
    text_charset_ = charset ? *charset : std::string();
    if (encoding_is(encoding, "QUOTED-PRINTABLE")) text_coding_ = TextCoding::QuotedPrintable;
    if (encoding_is(encoding, "BASE64")) text_coding_ = TextCoding::Base64;
    if (text_coding_ == TextCoding::Base64) decoder_.reset();
}

// A boundary line of the message: "--" and one of its boundaries, then
// nothing but the "--" of the last one and white space.
bool MessageBuilder::is_boundary(std::string_view line) const {
    if (line.size() < 2 || line[0] != '-' || line[1] != '-') return false;
    std::string_view rest = line.substr(2);
    for (const std::string& b : boundaries_) {
        if (rest.compare(0, b.size(), b) != 0) continue;
        std::string_view after = rest.substr(b.size());
        if (after.compare(0, 2, "--") == 0) after.remove_prefix(2);
        if (is_blank(after)) return true;
    }
    return false;
}

// A body line under decode=1; true when it was taken (decoded into the
// text), false when it goes the ordinary way.
bool MessageBuilder::decoded_body_line(std::string_view line) {
    if (is_boundary(line)) {
        end_text_coding();
        in_part_headers_ = true;
        return false;
    }
    if (in_part_headers_) {
        if (is_blank(line)) end_part_headers();
        return false;
    }
    switch (text_coding_) {
    case TextCoding::Plain: return false;
    case TextCoding::QuotedPrintable: put_decoded(decode_quoted_printable(std::string(line))); return true;
    case TextCoding::Base64: {
        std::string_view data = trimmed(line);
        // the data end at a blank line or a "--" line, which stay text
        if (data.empty() || (data.size() >= 2 && data[0] == '-' && data[1] == '-')) {
            end_text_coding();
            return false;
        }
        std::string bytes(Base64Decoder::max_output(data.size()), '\0');
        size_t n = 0;
        Base64Decoder::Result r = decoder_.decode_line(data, reinterpret_cast<uint8_t*>(&bytes[0]), &n);
        bytes.resize(n);
        put_decoded(bytes);
        if (r == Base64Decoder::Ended) {
            flush_decoded(true);
            text_coding_ = TextCoding::Plain;
        }
        return true;
    }
    }
    return false;
}

// The blank line after a part's headers: the part's fields set the coding
// of what follows.
void MessageBuilder::end_part_headers() {
    in_part_headers_ = false;
    set_text_coding(part_fields_[kPartType], part_fields_[kPartEncoding]);
}

// The headers of a base64 part have ended: a text/plain part is decoded
// into the text instead of becoming an attachment. True when it is.
bool MessageBuilder::base64_text_part() {
    if (media_type(part_fields_[kPartType]) != "text/plain") return false;
    set_text_coding(part_fields_[kPartType], std::string("base64"));
    forget_part_fields();
    state_ = State::Body;
    return true;
}

// Decoded bytes join the text once converted; they are held until a line
// end so that a character split over two encoded lines stays whole.
void MessageBuilder::put_decoded(std::string_view bytes) {
    decoded_text_.append(bytes.data(), bytes.size());
    if (decoded_text_.size() >= kDecodedBlock) flush_decoded(false);
}

// Converts the decoded bytes (all, or up to their last line end) from the
// part's charset into the code page and puts them onto the text, each line
// end as CR LF.
void MessageBuilder::flush_decoded(bool all) {
    if (decoded_text_.empty()) return;
    size_t cut = decoded_text_.size();
    if (!all) {
        size_t lf = decoded_text_.rfind('\n');
        if (lf == std::string::npos) {
            if (decoded_text_.size() < 4 * kDecodedBlock) return;
        } else {
            cut = lf + 1;
        }
    }
    std::string bytes = decoded_text_.substr(0, cut);
    decoded_text_.erase(0, cut);
    if (codepage_ && !text_charset_.empty()) {
        if (std::optional<std::string> text = codepage_->from_charset(bytes, text_charset_)) bytes = *text;
    }
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 32);
    for (size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\n' && (i == 0 || bytes[i - 1] != '\r')) out += '\r';
        if (c == '\0') continue;  // the text ends at its 0x00
        out += c;
    }
    text_.append(out);
}

// The coded text ends (a boundary, the end of the message): what is held
// joins the text, a base64 carry with its whole bytes.
void MessageBuilder::end_text_coding() {
    if (text_coding_ == TextCoding::Base64) {
        uint8_t tail[4];
        size_t n = decoder_.finish(tail);
        decoded_text_.append(reinterpret_cast<const char*>(tail), n);
    }
    flush_decoded(true);
    text_coding_ = TextCoding::Plain;
}

// The encoded words of the subject and of the addresses (their display
// names), into the code page. Without a code page they stay as they are.
void MessageBuilder::decode_header_words() {
    if (!codepage_) return;
    if (fields_[kSubject]) {
        std::string s = decode_encoded_words(*fields_[kSubject], *codepage_);
        fields_[kSubject] = s.substr(0, std::min(s.size(), kMaxFieldText));
    }
    for (AddressList& list : lists_)
        for (std::string& a : list.entries_to_rewrite()) a = decode_encoded_words(a, *codepage_);
}

}  // namespace brantok
