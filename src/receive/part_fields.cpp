/*
 * Captures the wanted header fields of a part line by line and answers questions about them.
 * note_line keeps in open_ the field that the next continuation belongs to, and the text helpers
 * unfold and cap what is stored. The queries parse the stored text anew at each call, so they
 * reflect just the lines noted so far.
 */
#include "receive/part_fields.h"

#include <algorithm>
#include <cstring>

#include "mime/parameters.h"
#include "receive/attachment_names.h"
#include "receive/line_text.h"
#include "util/text.h"

namespace brantok {

namespace {

// In the order of PartFields::Field, since note_line uses the index here as the index into
// fields_. The colon is part of the name, so a longer field name that starts alike does not match.
const char* const kFieldNames[] = {"Content-Type:", "Content-Disposition:", "Content-Transfer-Encoding:",
                                   "From:",         "Date:",                "Subject:"};
// Appends what still fits: with 65530 bytes held and 10 more to come, room is 6, six bytes go in
// and the result is false.
bool append_capped(std::string& field, std::string_view text) {
    size_t room = field.size() < kMaxHeaderField ? kMaxHeaderField - field.size() : 0;
    field.append(text.substr(0, std::min(text.size(), room)));
    return text.size() <= room;
}

}  // namespace

// The text is trimmed at its end only where the line ends.
bool start_field_text(std::string& field, std::string_view rest) {
    field.clear();
    return append_capped(field, rest.empty() || rest.back() != '\n' ? trimmed_start(rest) : trimmed(rest));
}

bool unfold_field_line(std::string& field, std::string_view continuation) {
    // The blank counts towards the cap too, so a full field gets none.
    if (!field.empty() && field.size() < kMaxHeaderField) field += ' ';
    return append_capped(field, trimmed(continuation));
}

bool continue_field_piece(std::string& field, std::string_view piece) {
    return append_capped(field, !piece.empty() && piece.back() == '\n' ? trimmed_end(piece) : piece);
}

// `*closing` is written only when the line matches. For the boundary "ab", "--ab--" matches and
// closes, while "--abc" fails because "c" is left over.
bool is_boundary_line(std::string_view line, const std::string& boundary, bool* closing) {
    if (line.size() < 2 || line[0] != '-' || line[1] != '-') return false;
    std::string_view rest = line.substr(2);
    if (rest.compare(0, boundary.size(), boundary) != 0) return false;
    std::string_view after = rest.substr(boundary.size());
    bool close = after.compare(0, 2, "--") == 0;
    if (close) after.remove_prefix(2);
    if (!is_blank(after)) return false;
    *closing = close;
    return true;
}

bool is_field_line(std::string_view line) {
    size_t n = 0;
    while (n < line.size() && line[n] > ' ' && line[n] < 0x7F && line[n] != ':') ++n;
    // A blank before the colon stops the scan, so "Subject : x" is no field line, and neither is a
    // line that starts with the colon.
    return n > 0 && n < line.size() && line[n] == ':';
}

bool ends_header(std::string_view line, bool first_line) {
    if (is_blank(line) || is_white(line[0]) || is_field_line(line)) return false;
    // "From " has a blank before any colon, so is_field_line refuses it; without this exception an
    // envelope line would end the header at once.
    return !(first_line && line.compare(0, 5, "From ") == 0);
}

void PartFields::note_line(std::string_view line, bool continues_piece) {
    if (line.empty()) return;
    // Tested before the first character is looked at: a later piece may happen to start with white
    // space or with a field's name, and neither means anything there.
    if (continues_piece) {
        if (open_ >= 0) continue_field_piece(*fields_[open_], line);
        return;
    }
    char c = line[0];
    if (is_white(c)) {
        if (open_ < 0) return;
        if (is_blank(line)) {
            // A blank line closes the field, so white-space lines after it are not joined to it.
            open_ = -1;
            return;
        }
        unfold_field_line(*fields_[open_], line);
        return;
    }
    open_ = -1;
    // A shortcut: without the message fields, the names looked for all begin with C.
    if (c != 'C' && c != 'c' && last_ == kFrom) return;
    for (int i = kType; i < last_; ++i) {
        size_t n = std::strlen(kFieldNames[i]);
        if (!starts_ignoring_case(line, kFieldNames[i], n)) continue;
        // open_ is still -1 here, so the continuation lines of a repeated field are dropped with
        // it.
        if (fields_[i]) return;  // the first of each counts
        fields_[i] = std::string();
        start_field_text(*fields_[i], line.substr(n));
        open_ = i;
        return;
    }
}

// last_ stays, so the object goes on capturing the same set of fields for the next header.
void PartFields::forget() {
    for (auto& f : fields_) f.reset();
    open_ = -1;
}

std::string PartFields::declared_type() const {
    const std::optional<std::string>& t = fields_[kType];
    if (!t) return std::string();
    // Without a semicolon find gives npos and the whole text is taken; "Text/HTML; charset=x"
    // gives "text/html".
    return lowercase(std::string(trimmed(std::string_view(*t).substr(0, t->find(';')))));
}

// A type, "/" and a subtype, neither of them empty.
bool PartFields::type_is_valid() const {
    std::string media = declared_type();
    size_t slash = media.find('/');
    // "text/" fails because slash + 1 equals the size (5), and "a/b/c" fails on its second slash.
    return slash != std::string::npos && slash > 0 && slash + 1 < media.size() &&
           media.find('/', slash + 1) == std::string::npos;
}

std::string PartFields::media_type() const { return type_is_valid() ? declared_type() : "text/plain"; }

std::optional<std::string> PartFields::multipart_boundary(const std::string& media) const {
    // The comparison is case-sensitive, so `media` must already be in lower case, as declared_type
    // and media_type return it.
    if (media.compare(0, 10, "multipart/") != 0) return std::nullopt;
    std::optional<std::string> b = type_parameter("boundary", nullptr);
    if (!b || b->empty()) return std::nullopt;
    return b;
}

std::optional<std::string> PartFields::charset() const {
    if (!type_is_valid()) return std::nullopt;
    return type_parameter("charset", nullptr);
}

bool PartFields::encoding_is(std::string_view name) const {
    if (!fields_[kEncoding]) return false;
    std::string_view t = trimmed(*fields_[kEncoding]);
    // The sizes must agree because the comparison covers only a prefix: "base64x" is not "base64".
    return t.size() == name.size() && starts_ignoring_case(t, name.data(), name.size());
}

std::optional<std::string> PartFields::type_parameter(const std::string& name, const CodePage* codepage) const {
    if (!fields_[kType]) return std::nullopt;
    return parameter_value(*fields_[kType], name, codepage);
}

bool PartFields::disposition_is(const char* kind) const {
    if (!fields_[kDisposition]) return false;
    std::string_view d = trimmed(std::string_view(*fields_[kDisposition]).substr(0, fields_[kDisposition]->find(';')));
    // Only the field's text is lowered, so `kind` has to be given in lower case.
    return lowercase(std::string(d)) == kind;
}

std::optional<std::string> PartFields::description(const CodePage* codepage) const {
    // Stands in for a field that was not captured; being a const string like the fields, it lets
    // the conditionals below pick a reference without copying the text.
    static const std::string none;
    return attachment_description(fields_[kType] ? *fields_[kType] : none,
                                  fields_[kDisposition] ? *fields_[kDisposition] : none, codepage);
}

}  // namespace brantok
