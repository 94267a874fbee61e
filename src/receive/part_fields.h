// The MIME fields of a message or of one of its parts: Content-Type,
// Content-Disposition and Content-Transfer-Encoding (and for an attached
// message its From, Date and Subject), as their header lines give them
// (the text behind the name, unfolded; the first of each counts).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/charset.h"

namespace brantok {

// The line is the boundary line of `boundary`: "--", the boundary, then
// nothing but the closing "--" (`*closing`) and white space.
bool is_boundary_line(std::string_view line, const std::string& boundary, bool* closing);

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
    // The media type in lower case, "text/plain" when there is no
    // Content-Type.
    std::string media_type() const;
    // The Content-Transfer-Encoding names `name` (letter case ignored).
    bool encoding_is(std::string_view name) const;
    // A parameter of the Content-Type (RFC 2231 values into `codepage`;
    // nullptr: their bytes stay).
    std::optional<std::string> type_parameter(const std::string& name, const CodePage* codepage) const;
    // The disposition is "attachment".
    bool is_attachment() const;
    // The description that the part's headers give: the disposition's
    // filename first, else the type's name.
    std::optional<std::string> description(const CodePage* codepage) const;

private:
    std::optional<std::string> fields_[kCount];
    int open_ = -1;  // the field that a continuation line continues
    int last_;       // the fields captured are those before it
};

}  // namespace brantok
