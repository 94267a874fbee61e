// decode=1: what a person reads of a message, made of the MIME parser's
// events. It hands on one text in the code page and every other part as an
// attachment:
//  - the text is made of the inline text/plain parts, joined with a blank
//    line; of a multipart/alternative the plain alternative, else the HTML
//    one rendered as text; an attached message shows as a forwarded
//    message (its From, Date and Subject, then its own text);
//  - every text part is converted from its charset into the code page
//    (ISO-8859-1 as Windows-1252; without a charset or in US-ASCII: as
//    UTF-8 when its bytes are well-formed UTF-8, else as Windows-1252),
//    whatever its transfer encoding;
//  - every other part becomes an attachment of its decoded bytes, named by
//    its headers or, unnamed, by its media type; so do uuencoded blocks of
//    a text ("begin 644 name" ... "end").
// An invalid Content-Type is text/plain, an unknown charset keeps the
// bytes, HTML beyond 1 MiB is attached as it is, a multipart too deep to
// follow is one attachment of its body as it stands.
//
// Memory stays bounded by the HTML bounds: the text and the attachments
// stream to the output, and the HTML alternatives held until their level
// ends are 256 KiB at most together.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "receive/body_out.h"
#include "receive/message_parser.h"
#include "receive/mime_parser.h"
#include "receive/part_fields.h"
#include "receive/text_part.h"

namespace brantok {

class TextRendering : public MimeEvents, private UuTarget {
public:
    TextRendering(const ParseOptions& options, BodyOut& out);
    TextRendering(const TextRendering&) = delete;
    TextRendering& operator=(const TextRendering&) = delete;
    ~TextRendering() override;

    void level_begins(const std::string& media) override;
    void level_ends() override;
    void message_head(const PartFields& head) override;
    PartReading part_begins(const PartFields& fields, const std::string& media, int place) override;
    void loose_text_begins() override;
    PartReading part_bytes(std::string_view bytes) override;
    void part_ends() override;

    // The bytes held now: the HTML being read and the HTML alternatives.
    size_t held_bytes() const;

private:
    // One multipart level that has not ended.
    struct Level {
        bool alternative = false;
        // alternative: the one shown was taken (a plain text, or HTML that
        // could not be held); the others are left out
        bool chosen = false;
        // alternative: the HTML alternative, rendered at the end unless a
        // plain one is taken
        std::optional<std::string> html;
        std::string html_charset;
        std::string html_description;
    };
    enum class Leaf { None, Text, Html, Attachment, Drop };

    PartReading drop();
    PartReading start_text(const PartFields& fields);
    PartReading start_html(const PartFields& fields, int place);
    PartReading start_attachment(const PartFields& fields, const std::string& media, int place);
    void end_html();
    Level* alternative();
    size_t held_html() const;
    void render_html(const std::string& html, const std::string& charset, const std::string& description);
    PartReading html_to_attachment();
    bool uu_begin(const std::string& description) override;
    void uu_bytes(std::string_view bytes) override;
    void uu_end() override;
    void end_attachment();
    std::string unnamed_description(const std::string& media, int place) const;

    ParseOptions options_;
    BodyOut& out_;
    TextOut text_out_;

    std::vector<Level> levels_;
    Leaf leaf_ = Leaf::None;
    std::unique_ptr<TextPart> text_;
    std::string html_;
    std::string html_charset_;
    std::string html_description_;
};

}  // namespace brantok
