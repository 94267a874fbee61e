#include "receive/mime_parser.h"

#include <algorithm>

#include "receive/line_text.h"

namespace brantok {

namespace {

// The multipart levels followed; a multipart part deeper than that is one
// part of its body as it stands.
constexpr size_t kMaxLevels = 32;
// A preamble held until the first boundary line shows it to be one.
constexpr size_t kMaxPreamble = 64 * 1024;

// A boundary line is a whole physical line of at most 998 characters, as
// lines are (RFC 5322): a piece of the reader that its line goes on after
// is none, whatever it holds ("--B" and a thousand blanks, then text).
bool may_be_boundary(const MailboxLine& line) { return is_whole_line(line) && begins_dashes(line.text); }

bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// A data line that no base64 encoder writes: words between blanks, and
// two characters outside the alphabet at least (a run of blanks counts
// once). Base64 with a stray character ("QUJD QUJD", "QU*JD") has one.
bool plainly_not_base64(std::string_view data) {
    int outside = 0;
    bool blank = false;
    for (size_t i = 0; i < data.size(); ++i) {
        char c = data[i];
        if (is_base64_char(c) || c == '=') continue;
        if (is_white(c)) {
            blank = true;
            if (i > 0 && is_white(data[i - 1])) continue;
        }
        ++outside;
    }
    return blank && outside >= 2;
}

}  // namespace

void MimeParser::take(const MailboxLine& line) {
    if (!levels_.empty() && may_be_boundary(line)) {
        bool closing = false;
        int level = boundary_level(line.text, &closing);
        if (level >= 0) {
            boundary(level, closing);
            return;
        }
    }
    switch (mode_) {
    case Mode::Headers:
    case Mode::MessageHeaders: header_line(line); return;
    case Mode::Leaf: leaf_line(line); return;
    case Mode::Preamble: {
        Level& lv = levels_.back();
        if (lv.preamble.size() + line.text.size() <= kMaxPreamble) {
            lv.preamble.append(line.text.data(), line.text.size());
            return;
        }
        // a preamble this long is the text of a message whose boundary
        // does not come: what was held and what follows are text (a
        // boundary line that comes after all still ends it)
        std::string held = std::move(lv.preamble);
        lv.preamble.clear();
        start_loose_text();
        leaf_bytes(held);
        leaf_line(line);
        return;
    }
    case Mode::Epilogue: return;
    }
}

void MimeParser::take_lines_ahead(MailboxReader& reader) {
    if (mode_ != Mode::Leaf || reading_ != PartReading::Attachment || transfer_ != Transfer::Base64 ||
        base64_ended_)
        return;
    if (out_.decode_lines_ahead(base64_, reader) == Base64Decoder::Ended) {
        base64_ended_ = true;
        base64_look_ = true;  // what follows may be text
    }
}

void MimeParser::end() {
    if (held_line_end_) {
        held_line_end_ = false;
        leaf_decoded("\n");
    }
    end_part();
    pop_to(0);
}

size_t MimeParser::held_bytes() const {
    size_t n = 0;
    for (const Level& lv : levels_) n += lv.preamble.size();
    return n;
}

// The innermost open level whose boundary the line is ("--", the boundary,
// then nothing but the closing "--" and white space), or -1. A level that
// its closing boundary has closed takes no more parts: a line of its
// boundary (an inner multipart that has the boundary of an outer one)
// belongs to the next level out.
int MimeParser::boundary_level(std::string_view line, bool* closing) const {
    for (size_t k = levels_.size(); k-- > 0;)
        if (!levels_[k].closed && is_boundary_line(line, levels_[k].boundary, closing)) return static_cast<int>(k);
    return -1;
}

// A boundary line of level `k`: what is open inside it ends (a part without
// its own closing boundary ends here too); the next part's headers follow,
// or, after the closing boundary, the epilogue.
void MimeParser::boundary(int k, bool closing) {
    held_line_end_ = false;  // the line end before a boundary line is the boundary's
    end_part();
    pop_to(static_cast<size_t>(k) + 1);
    Level& lv = levels_[static_cast<size_t>(k)];
    if (closing) {
        // a closing line that no opening one came before: the lines held
        // as the preamble are text
        finish_level(lv);
        mode_ = Mode::Epilogue;
        return;
    }
    lv.started = true;
    // its memory goes too: the level stays open while its parts, and the
    // levels inside them, are read
    std::string().swap(lv.preamble);
    fields_ = PartFields();
    first_header_line_ = true;
    mode_ = Mode::Headers;
}

// A header line of a part, or of an attached message; the blank line ends
// them and the part begins. A line that is no header line ends them too,
// and is the first line of the part's body.
void MimeParser::header_line(const MailboxLine& line) {
    bool first = first_header_line_;
    first_header_line_ = false;
    bool blank = is_blank(line.text);
    if (line.starts_line && (blank || ends_header(line.text, first))) {
        headers_end();
        if (!blank) take(line);
        return;
    }
    fields_.note_line(line.text, !line.starts_line);
}

// What a part is, by its headers: a multipart level, an attached message
// (its head is read next), or a part of its own.
void MimeParser::start_part(const PartFields& fields, bool in_digest) {
    ++parts_;
    mode_ = Mode::Leaf;
    std::string media = fields.media_type();
    if (in_digest && !fields.field(PartFields::kType)) media = "message/rfc822";
    transfer_ = Transfer::Identity;
    if (fields.encoding_is("quoted-printable")) transfer_ = Transfer::QuotedPrintable;
    if (fields.encoding_is("base64")) transfer_ = Transfer::Base64;
    qp_ = QuotedPrintableDecoder();
    base64_.reset();
    base64_ended_ = false;
    base64_look_ = true;
    base64_data_seen_ = false;
    base64_blank_lines_ = 0;

    if (std::optional<std::string> b = fields.multipart_boundary(media)) {
        if (levels_.size() >= kMaxLevels) {
            // too deep to follow: its boundary lines, part headers and data
            // stay together, in one part
            transfer_ = Transfer::Identity;
            start_leaf(fields, media);
            return;
        }
        Level lv;
        lv.boundary = *b;
        lv.digest = media == "multipart/digest";
        levels_.push_back(std::move(lv));
        events_.level_begins(media);
        mode_ = Mode::Preamble;
        return;
    }
    if (media.compare(0, 10, "multipart/") == 0) media = "text/plain";  // without boundary
    if (media == "message/rfc822" && transfer_ == Transfer::Identity) {
        fields_ = PartFields(true);
        first_header_line_ = true;
        mode_ = Mode::MessageHeaders;
        return;
    }
    start_leaf(fields, media);
}

void MimeParser::start_leaf(const PartFields& fields, const std::string& media) {
    reading_ = events_.part_begins(fields, media, parts_);
    if (reading_ == PartReading::RawText) transfer_ = Transfer::Identity;
}

void MimeParser::start_loose_text() {
    mode_ = Mode::Leaf;
    transfer_ = Transfer::Identity;
    reading_ = PartReading::RawText;
    events_.loose_text_begins();
}

// A body line of the current part, decoded by its transfer encoding.
void MimeParser::leaf_line(const MailboxLine& line) {
    if (reading_ == PartReading::Skip) return;
    if (transfer_ == Transfer::Base64 && !base64_is_text(line.text)) {
        leaf_decoded(line.text);
        return;
    }
    // the line end waits for the next line: before a boundary line it goes
    std::string_view text = line.text;
    if (held_line_end_) {
        held_line_end_ = false;
        leaf_decoded("\n");
    }
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
        held_line_end_ = true;
    }
    leaf_decoded(text);
}

// A text part declared base64 whose first data line is plainly no base64
// is the 8-bit text it is, from the blank lines before that line on. So is
// the rest of a part from a line below its data that is plainly text after
// a blank line or an "=", or that begins with "--" (no data line does): a
// footer added below the data. True when the part has just been found to
// be text.
bool MimeParser::base64_is_text(std::string_view line) {
    if (reading_ != PartReading::Text) return false;
    if (is_blank(line)) {
        ++base64_blank_lines_;
        if (base64_data_seen_) base64_look_ = true;
        return false;
    }
    std::string_view data = trimmed(line);
    bool dashes = begins_dashes(data);
    bool text = dashes || (base64_look_ && plainly_not_base64(data));
    base64_look_ = false;
    if (!text) {
        base64_data_seen_ = true;
        base64_blank_lines_ = 0;
        return false;
    }
    base64_tail();
    transfer_ = Transfer::Identity;
    // below the data the text begins on a line of its own
    size_t line_ends = base64_data_seen_ ? std::max<size_t>(base64_blank_lines_, 1) : base64_blank_lines_;
    leaf_decoded(std::string(line_ends, '\n'));
    return true;
}

// Bytes of the part as they stand in the mailbox, decoded by the part's
// transfer encoding.
void MimeParser::leaf_decoded(std::string_view text) {
    switch (transfer_) {
    case Transfer::Identity: leaf_bytes(text); return;
    case Transfer::QuotedPrintable: {
        std::string out;
        qp_.feed(text, out);
        leaf_bytes(out);
        return;
    }
    case Transfer::Base64: {
        if (base64_ended_) return;
        std::string_view data = trimmed(text);
        if (!data.empty()) base64_line(data);
        return;
    }
    }
}

void MimeParser::base64_line(std::string_view data) {
    Base64Decoder::Result result;
    if (reading_ == PartReading::Attachment) {
        result = out_.decode_line(base64_, data);
    } else {
        std::string out(Base64Decoder::max_output(data.size()), '\0');
        size_t n = 0;
        result = base64_.decode_line(data, reinterpret_cast<uint8_t*>(&out[0]), &n);
        out.resize(n);
        leaf_bytes(out);
    }
    if (result == Base64Decoder::Ended) {
        base64_ended_ = true;
        base64_look_ = true;  // what follows may be text
    }
}

// The base64 data has ended without "=": the whole bytes of the carry.
void MimeParser::base64_tail() {
    if (base64_ended_) return;
    base64_ended_ = true;
    if (reading_ == PartReading::Attachment) {
        out_.decode_end(base64_);
        return;
    }
    uint8_t rest[4];
    size_t n = base64_.finish(rest);
    leaf_bytes(std::string_view(reinterpret_cast<const char*>(rest), n));
}

void MimeParser::leaf_bytes(std::string_view bytes) {
    if (bytes.empty()) return;
    switch (reading_) {
    case PartReading::Text:
    case PartReading::RawText: reading_ = events_.part_bytes(bytes); return;
    case PartReading::Attachment: out_.attachment_bytes(bytes); return;
    case PartReading::Skip: return;
    }
}

// The part being read ends: its headers, if they never ended, make a part
// without body.
void MimeParser::end_part() {
    if (mode_ == Mode::Headers || mode_ == Mode::MessageHeaders) headers_end();
    if (mode_ == Mode::Leaf) end_leaf();
}

// The headers of a part have ended, or those of an attached message, whose
// body is a part of its own type.
void MimeParser::headers_end() {
    if (mode_ == Mode::MessageHeaders) {
        events_.message_head(fields_);
        PartFields body = fields_;
        --parts_;  // the attached message and its body are one part
        start_part(body, false);
        return;
    }
    bool digest = !levels_.empty() && levels_.back().digest;
    start_part(fields_, digest);
}

void MimeParser::end_leaf() {
    if (transfer_ == Transfer::QuotedPrintable) {
        std::string tail;
        qp_.finish(tail);
        leaf_bytes(tail);
    }
    if (transfer_ == Transfer::Base64) base64_tail();
    events_.part_ends();
    reading_ = PartReading::Skip;
    transfer_ = Transfer::Identity;
}

// A level ends; one whose first boundary never came was no multipart, its
// lines are text.
void MimeParser::finish_level(Level& level) {
    if (level.closed) return;
    events_.level_ends();
    if (!level.started && !level.preamble.empty()) {
        std::string text = std::move(level.preamble);
        level.preamble.clear();
        events_.loose_text_begins();
        events_.part_bytes(text);
        events_.part_ends();
    }
    level.closed = true;
}

void MimeParser::pop_to(size_t depth) {
    while (levels_.size() > depth) {
        finish_level(levels_.back());
        levels_.pop_back();
    }
    if (mode_ == Mode::Preamble && levels_.size() == depth) mode_ = Mode::Epilogue;
}

}  // namespace brantok
