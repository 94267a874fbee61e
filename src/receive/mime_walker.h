// decode=1: the body of a message as a person reads it. The walker follows
// the MIME structure (the boundaries of every multipart level, each part's
// headers, attached messages) and hands on one text in the code page and
// every other part as an attachment:
//  - the text is made of the inline text/plain parts, joined with a blank
//    line; of a multipart/alternative the plain alternative, else the HTML
//    one rendered as text; an attached message shows as a forwarded
//    message (its From, Date and Subject, then its own text);
//  - every text part is converted from its charset into the code page
//    (ISO-8859-1 as Windows-1252; without a charset or in US-ASCII: as
//    UTF-8 when its bytes are well-formed UTF-8, else as Windows-1252),
//    whatever its transfer encoding (a base64 part that is plainly words:
//    as the text it is);
//  - every other part becomes an attachment of its decoded bytes, named by
//    its headers or, unnamed, by its media type; so do uuencoded blocks of
//    a text ("begin 644 name" ... "end").
// Nothing is lost on bad input: a part without its closing boundary ends at
// an outer boundary or at the end of the message, headers that no blank
// line ends end at the first line that is no header line, an invalid
// Content-Type is text/plain, an unknown charset keeps the bytes, HTML
// beyond 1 MiB is attached as it is, a multipart deeper than 32 levels is
// one attachment of its body as it stands.
//
// Memory stays bounded by the HTML bounds and the block buffers, whatever
// the size and the depth of the message: the text and the attachments
// stream to the sink, and the HTML alternatives held until their level
// ends are 1 MiB at most together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/quoted_printable.h"
#include "mime/base64.h"
#include "receive/body_out.h"
#include "receive/body_reader.h"
#include "receive/mailbox_reader.h"
#include "receive/message_parser.h"
#include "receive/part_fields.h"
#include "receive/text_part.h"

namespace brantok {

class MimeWalker : public BodyReader, private UuTarget {
public:
    MimeWalker(const ParseOptions& options, BodyOut& out);
    MimeWalker(const MimeWalker&) = delete;
    MimeWalker& operator=(const MimeWalker&) = delete;
    ~MimeWalker() override;

    void begin(const PartFields& message) override;
    void take(const MailboxLine& line) override;
    // The data lines of a base64 attachment.
    void take_lines_ahead(MailboxReader& reader) override;
    void input_ended() override {}
    void end() override;

    // The bytes the walker holds now: the HTML being read and the HTML
    // alternatives held, a preamble.
    size_t held_bytes() const;

private:
    // One multipart level.
    struct Level {
        std::string boundary;
        bool alternative = false;
        bool digest = false;
        bool started = false;       // its first boundary line was seen
        bool closed = false;        // its closing boundary line was seen
        // alternative: the one shown was taken (a plain text, or HTML that
        // could not be held); the others are left out
        bool chosen = false;
        std::string preamble;       // held until the first boundary line
        // alternative: the HTML alternative, rendered at the end unless a
        // plain one is taken
        std::optional<std::string> html;
        std::string html_charset;
        std::string html_description;
    };
    enum class Mode { Headers, MessageHeaders, Leaf, Preamble, Epilogue };
    enum class Leaf { None, Text, Html, Attachment, Drop };
    enum class Transfer { Identity, QuotedPrintable, Base64 };

    int boundary_level(std::string_view line, bool* closing) const;
    void boundary(int level, bool closing);
    void header_line(const MailboxLine& line);
    void start_part(const PartFields& fields, bool in_digest);
    void start_message_part();
    void start_text(const PartFields& fields);
    void start_html(const PartFields& fields);
    void start_attachment(const PartFields& fields, const std::string& media);
    void leaf_line(const MailboxLine& line);
    bool base64_is_text(std::string_view line);
    std::string base64_tail();
    void leaf_decoded(std::string_view text);
    void leaf_bytes(std::string_view bytes);
    void end_part();
    void end_leaf();
    void finish_level(Level& level);
    void pop_to(size_t depth);
    Level* alternative();
    size_t held_html() const;
    void render_html(const std::string& html, const std::string& charset, const std::string& description);
    void html_to_attachment();
    bool uu_begin(const std::string& description) override;
    void uu_bytes(std::string_view bytes) override;
    void uu_end() override;
    void begin_attachment(const std::string& description);
    void attachment_bytes(std::string_view bytes);
    void end_attachment();
    std::string unnamed_description(const std::string& media) const;

    ParseOptions options_;
    BodyOut& out_;
    TextOut text_out_;

    std::vector<Level> levels_;
    Mode mode_ = Mode::Leaf;
    PartFields fields_;          // the headers of the part being read
    bool first_header_line_ = false;  // none of them has been read yet
    int parts_ = 0;              // the parts met so far, for unnamed names

    Leaf leaf_ = Leaf::None;
    Transfer transfer_ = Transfer::Identity;
    QuotedPrintableDecoder qp_;
    Base64Decoder base64_;
    bool base64_ended_ = false;
    // a text part in base64: whether the next line is looked at for plain
    // text (the first line, a line after a blank one or after the "="),
    // whether a data line has come, the blank lines since the last one
    bool base64_look_ = true;
    bool base64_data_seen_ = false;
    size_t base64_blank_lines_ = 0;
    bool held_line_end_ = false;  // the LF of the last line, not yet handed on
    std::unique_ptr<TextPart> text_;
    std::string html_;
    std::string html_charset_;
    std::string html_description_;
};

}  // namespace brantok
