// The MIME fields of a message or of one of its parts: Content-Type,
// Content-Disposition and Content-Transfer-Encoding (and for an attached
// message its From, Date and Subject), as their header lines give them
// (the text behind the name, unfolded; the first of each counts).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/charset.h"

namespace brantok {

// The line is the boundary line of `boundary`: "--", the boundary, then
// nothing but the closing "--" (`*closing`) and white space.
bool is_boundary_line(std::string_view line, const std::string& boundary, bool* closing);

// The line begins a header field: a name of printable characters (no blank,
// no colon), then the colon.
bool is_field_line(std::string_view line);

// The line ends a header block and is the first line of the body: it is no
// field, no continuation (white space first) and not blank, nor the "From "
// envelope line that may stand first (`first_line`).
bool ends_header(std::string_view line, bool first_line);

// The text of a header field as its lines are read, unfolded as RFC 5322
// does: the line break goes, the white space stays, as one blank where a
// continuation line begins (the text and the continuation are trimmed, so
// "recovery from" and " attacks" give "recovery from attacks"); a field
// still empty takes the continuation without a blank. A physical line
// longer than a piece of the reader goes on as it stands, trimmed where it
// ends. The text never grows beyond kMaxHeaderField bytes; each returns
// false when it dropped bytes.
constexpr size_t kMaxHeaderField = 64 * 1024;
// `rest`: the first piece of the field's line, behind the name.
bool start_field_text(std::string& field, std::string_view rest);
bool unfold_field_line(std::string& field, std::string_view continuation);
bool continue_field_piece(std::string& field, std::string_view piece);

class PartFields {
public:
    enum Field { kType, kDisposition, kEncoding, kFrom, kDate, kSubject, kCount };

    // `message_fields`: the From, Date and Subject fields are captured too
    // (the header of an attached message).
    explicit PartFields(bool message_fields = false) : last_(message_fields ? kCount : kFrom) {}

    // A header line of the part: a line that begins one of the fields
    // captures it, a continuation line (white space first) continues it,
    // any other line ends it. `continues_piece`: the line is the next piece
    // of a physical line longer than a piece, which continues the field as
    // it stands.
    void note_line(std::string_view line, bool continues_piece = false);
    void forget();

    const std::optional<std::string>& field(Field f) const { return fields_[f]; }
    // The media type as the Content-Type gives it, in lower case (empty
    // when there is none).
    std::string declared_type() const;
    // The media type the part is read as, in lower case: the declared one,
    // "text/plain" when there is none or when it is no type/subtype
    // ("<html>", "text"): an invalid Content-Type is text/plain in US-ASCII
    // (RFC 2045 5.2).
    std::string media_type() const;
    // The Content-Transfer-Encoding names `name` (letter case ignored).
    bool encoding_is(std::string_view name) const;
    // A parameter of the Content-Type (RFC 2231 values into `codepage`;
    // nullptr: their bytes stay).
    std::optional<std::string> type_parameter(const std::string& name, const CodePage* codepage) const;
    // The boundary of a multipart type `media` (the declared one, or the
    // one the part is read as): nothing for another type, nor when the
    // boundary parameter is missing or empty.
    std::optional<std::string> multipart_boundary(const std::string& media) const;
    // The charset parameter of the Content-Type; nothing when there is
    // none, or when the Content-Type is invalid (its text is US-ASCII).
    std::optional<std::string> charset() const;
    // The disposition is "attachment", or "inline".
    bool is_attachment() const { return disposition_is("attachment"); }
    bool is_inline() const { return disposition_is("inline"); }
    // The description that the part's headers give: the disposition's
    // filename first, else the type's name.
    std::optional<std::string> description(const CodePage* codepage) const;

private:
    bool disposition_is(const char* kind) const;
    bool type_is_valid() const;

    std::optional<std::string> fields_[kCount];
    int open_ = -1;  // the field that a continuation line continues
    int last_;       // the fields captured are those before it
};

}  // namespace brantok
