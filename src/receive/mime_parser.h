// decode=1: the MIME structure of a message's body, read line by line. The
// parser follows the boundaries of every multipart level, reads each
// part's headers and attached messages' heads, undoes the transfer
// encoding and hands on what it finds as events: a level begins and ends,
// a part begins with its fields, its decoded bytes, its end. What becomes
// of a part (text, attachment, nothing) the events' receiver says when the
// part begins; an attachment's bytes are decoded straight onto the
// attachment that the receiver has begun.
//
// Nothing is lost on bad input: a part without its closing boundary ends at
// an outer boundary or at the end of the message, headers that no blank
// line ends end at the first line that is no header line, a multipart
// deeper than 32 levels is one part of its body as it stands, the lines of
// a level whose first boundary never comes are text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mime/base64.h"
#include "mime/quoted_printable.h"
#include "receive/body_out.h"
#include "receive/mailbox_reader.h"
#include "receive/part_fields.h"

namespace brantok {

// How the bytes of a part are taken.
enum class PartReading {
    Skip,        // not at all
    Text,        // decoded, to part_bytes(); a part declared base64 whose
                 // lines are plainly words is the text it is
    RawText,     // as they stand, to part_bytes()
    Attachment,  // decoded onto the attachment begun
};

class MimeEvents {
public:
    virtual ~MimeEvents() = default;
    // A multipart level begins (`media` its type) and ends.
    virtual void level_begins(const std::string& media) = 0;
    virtual void level_ends() = 0;
    // An attached message's head has been read; its body follows as a part.
    virtual void message_head(const PartFields& head) = 0;
    // A part begins: its fields, the media type it is read as, its place
    // among the parts of the message (multipart levels counted, an attached
    // message and its body one part).
    virtual PartReading part_begins(const PartFields& fields, const std::string& media, int place) = 0;
    // Lines that stand in no part (a level whose boundary never comes) are
    // text; they are handed on as a part of their own.
    virtual void loose_text_begins() = 0;
    // The next bytes of the part; the result is how the rest is taken (a
    // part read as text may turn into an attachment, or be left).
    virtual PartReading part_bytes(std::string_view bytes) = 0;
    virtual void part_ends() = 0;
};

class MimeParser {
public:
    MimeParser(MimeEvents& events, BodyOut& out) : events_(events), out_(out) {}
    MimeParser(const MimeParser&) = delete;
    MimeParser& operator=(const MimeParser&) = delete;

    // The message's header has ended: `message` is its part.
    void begin(const PartFields& message) { start_part(message, false); }
    void take(const MailboxLine& line);
    // The data lines of a base64 attachment that follow in the reader's block.
    void take_lines_ahead(MailboxReader& reader);
    void end();

    // The preambles held until their first boundary line.
    size_t held_bytes() const;

private:
    // One multipart level.
    struct Level {
        std::string boundary;
        bool digest = false;
        bool started = false;  // its first boundary line was seen
        bool closed = false;   // its closing boundary line was seen
        std::string preamble;  // held until the first boundary line
    };
    enum class Mode { Headers, MessageHeaders, Leaf, Preamble, Epilogue };
    enum class Transfer { Identity, QuotedPrintable, Base64 };

    int boundary_level(std::string_view line, bool* closing) const;
    void boundary(int level, bool closing);
    void header_line(const MailboxLine& line);
    void start_part(const PartFields& fields, bool in_digest);
    void start_leaf(const PartFields& fields, const std::string& media);
    void start_loose_text();
    void leaf_line(const MailboxLine& line);
    bool base64_is_text(std::string_view line);
    void leaf_decoded(std::string_view text);
    void leaf_bytes(std::string_view bytes);
    void base64_line(std::string_view data);
    void base64_tail();
    void end_part();
    void headers_end();
    void end_leaf();
    void finish_level(Level& level);
    void pop_to(size_t depth);

    MimeEvents& events_;
    BodyOut& out_;

    std::vector<Level> levels_;
    Mode mode_ = Mode::Leaf;
    PartFields fields_;               // the headers of the part being read
    bool first_header_line_ = false;  // none of them has been read yet
    int parts_ = 0;                   // the parts met so far

    PartReading reading_ = PartReading::Skip;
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
};

}  // namespace brantok
