#include "receive/mime_walker.h"

#include <algorithm>
#include <cstdio>

#include "mime/encoded_words.h"
#include "mime/html_text.h"
#include "mime/media_types.h"
#include "receive/line_text.h"

namespace brantok {

namespace {

// The multipart levels followed; a multipart part deeper than that is one
// attachment of its body as it stands.
constexpr size_t kMaxLevels = 32;
// HTML rendered as text; a longer document is attached as it is.
constexpr size_t kMaxHtml = 1024 * 1024;
// The HTML alternatives held, all levels together, until their level shows
// whether a plain one comes; one that would pass the bound is taken at once.
// A quarter of kMaxHtml: what is held and the HTML being read stay within
// 1.25 MiB.
constexpr size_t kMaxHeldHtml = kMaxHtml / 4;
// A preamble held until the first boundary line shows it to be one.
constexpr size_t kMaxPreamble = 64 * 1024;

const char kForwarded[] = "---------- Forwarded message ----------\n";

// Parts whose bytes are text to read: they join the text.
bool is_text_media(const std::string& media) {
    return media == "text/plain" || media == "text" || media == "message/delivery-status" ||
           media == "text/rfc822-headers" || media == "message/disposition-notification";
}

// A boundary line is a whole physical line of at most 998 characters, as
// lines are (RFC 5322): a piece of the reader that its line goes on after
// is none, whatever it holds ("--B" and a thousand blanks, then text).
bool may_be_boundary(const MailboxLine& line) {
    return line.starts_line && begins_dashes(line.text) &&
           (line.text.back() == '\n' || line.text.size() < MailboxReader::kMaxPiece);
}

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

// A header field of an attached message as a mail reader shows it.
std::string header_text(const std::optional<std::string>& field, const CodePage* codepage, const std::string& charset) {
    if (!field) return std::string();
    return codepage ? decode_header_text(*field, *codepage, charset) : printable_line(*field);
}

}  // namespace

MimeWalker::MimeWalker(const ParseOptions& options, BodyOut& out) : options_(options), out_(out), text_out_(out) {}

MimeWalker::~MimeWalker() = default;

void MimeWalker::begin(const PartFields& message) { start_part(message, false); }

void MimeWalker::take(const MailboxLine& line) {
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
        transfer_ = Transfer::Identity;
        start_text(PartFields());
        mode_ = Mode::Leaf;
        text_->feed(held);
        leaf_line(line);
        return;
    }
    case Mode::Epilogue: return;
    }
}

void MimeWalker::take_lines_ahead(MailboxReader& reader) {
    if (mode_ != Mode::Leaf || leaf_ != Leaf::Attachment || transfer_ != Transfer::Base64 || base64_ended_) return;
    if (out_.decode_lines_ahead(base64_, reader) == Base64Decoder::Ended) {
        base64_ended_ = true;
        base64_look_ = true;  // what follows may be text
    }
}

void MimeWalker::end() {
    if (held_line_end_) {
        held_line_end_ = false;
        leaf_decoded("\n");
    }
    end_part();
    pop_to(0);
}

// The innermost open level whose boundary the line is ("--", the boundary,
// then nothing but the closing "--" and white space), or -1. A level that
// its closing boundary has closed takes no more parts: a line of its
// boundary (an inner multipart that has the boundary of an outer one)
// belongs to the next level out.
int MimeWalker::boundary_level(std::string_view line, bool* closing) const {
    for (size_t k = levels_.size(); k-- > 0;)
        if (!levels_[k].closed && is_boundary_line(line, levels_[k].boundary, closing)) return static_cast<int>(k);
    return -1;
}

// A boundary line of level `k`: what is open inside it ends (a part without
// its own closing boundary ends here too); the next part's headers follow,
// or, after the closing boundary, the epilogue.
void MimeWalker::boundary(int k, bool closing) {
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
    lv.preamble.clear();
    fields_ = PartFields();
    first_header_line_ = true;
    mode_ = Mode::Headers;
}

// A header line of a part, or of an attached message; the blank line ends
// them and the part begins. A line that is no header line ends them too,
// and is the first line of the part's body.
void MimeWalker::header_line(const MailboxLine& line) {
    bool first = first_header_line_;
    first_header_line_ = false;
    bool blank = is_blank(line.text);
    if (line.starts_line && (blank || ends_header(line.text, first))) {
        bool message = mode_ == Mode::MessageHeaders;
        mode_ = Mode::Leaf;
        if (message) {
            start_message_part();
        } else {
            bool digest = !levels_.empty() && levels_.back().digest;
            start_part(fields_, digest);
        }
        if (!blank) take(line);
        return;
    }
    fields_.note_line(line.text, !line.starts_line);
}

// What a part is, by its headers: a multipart level, an attached message,
// the text, HTML to render, or an attachment.
void MimeWalker::start_part(const PartFields& fields, bool in_digest) {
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

    if (media.compare(0, 10, "multipart/") == 0) {
        std::optional<std::string> b = fields.type_parameter("boundary", nullptr);
        if (b && !b->empty()) {
            if (levels_.size() >= kMaxLevels) {
                // too deep to follow: its boundary lines, part headers and
                // data stay together, in one attachment
                transfer_ = Transfer::Identity;
                start_attachment(fields, media);
                return;
            }
            Level lv;
            lv.boundary = *b;
            lv.alternative = media == "multipart/alternative";
            lv.digest = media == "multipart/digest";
            levels_.push_back(std::move(lv));
            mode_ = Mode::Preamble;
            return;
        }
        media = "text/plain";
    }
    if (media == "message/rfc822" && transfer_ == Transfer::Identity) {
        fields_ = PartFields(true);
        first_header_line_ = true;
        mode_ = Mode::MessageHeaders;
        return;
    }
    bool named = fields.description(options_.codepage).has_value();
    Level* alt = alternative();
    // the HTML alternative of a message that has a plain one is not kept,
    // nor what belongs to it (the images of a multipart/related HTML); an
    // alternative of another kind (a calendar) is kept
    if (alt && alt->chosen && (media == "text/html" || alt != &levels_.back())) {
        leaf_ = Leaf::Drop;
        return;
    }
    // a text part is read in the text unless it is an attachment: one that
    // says so, or one with a file name that does not say "inline"
    if (is_text_media(media) && (fields.is_inline() || (!fields.is_attachment() && !named))) {
        if (alt && alt->chosen) {
            leaf_ = Leaf::Drop;
            return;
        }
        if (alt) {
            alt->chosen = true;
            alt->html.reset();
        }
        start_text(fields);
        return;
    }
    if (!fields.is_attachment() && media == "text/html") {
        if (alt && alt->chosen) {
            leaf_ = Leaf::Drop;
            return;
        }
        start_html(fields);
        return;
    }
    start_attachment(fields, media);
}

// The header of an attached message has ended: it shows as a forwarded
// message, and its body is a part of its own type.
void MimeWalker::start_message_part() {
    text_out_.begin_block();
    std::string head = kForwarded;
    std::optional<std::string> declared = fields_.charset();
    std::string cs = declared ? *declared : std::string();
    head += "From: " + header_text(fields_.field(PartFields::kFrom), options_.codepage, cs) + "\n";
    head += "Date: " + header_text(fields_.field(PartFields::kDate), options_.codepage, cs) + "\n";
    head += "Subject: " + header_text(fields_.field(PartFields::kSubject), options_.codepage, cs) + "\n\n";
    text_out_.put(head);
    PartFields body = fields_;
    --parts_;  // the attached message and its body are one part
    start_part(body, false);
}

void MimeWalker::start_text(const PartFields& fields) {
    leaf_ = Leaf::Text;
    text_out_.begin_block();
    std::optional<std::string> charset = fields.charset();
    text_ = std::make_unique<TextPart>(options_.codepage, charset ? *charset : std::string(), options_.verbose,
                                       text_out_, static_cast<UuTarget&>(*this));
}

void MimeWalker::start_html(const PartFields& fields) {
    leaf_ = Leaf::Html;
    html_.clear();
    std::optional<std::string> charset = fields.charset();
    html_charset_ = charset ? *charset : std::string();
    std::optional<std::string> name = fields.description(options_.codepage);
    html_description_ = name ? *name : unnamed_description("text/html");
}

void MimeWalker::start_attachment(const PartFields& fields, const std::string& media) {
    if (!out_.may_attach()) {
        // the message's header counts no more: the part stays text
        transfer_ = Transfer::Identity;
        start_text(fields);
        return;
    }
    leaf_ = Leaf::Attachment;
    std::optional<std::string> name = fields.description(options_.codepage);
    begin_attachment(name ? *name : unnamed_description(media));
}

// A body line of the current part, decoded by its transfer encoding.
void MimeWalker::leaf_line(const MailboxLine& line) {
    if (leaf_ == Leaf::Drop || leaf_ == Leaf::None) return;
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
bool MimeWalker::base64_is_text(std::string_view line) {
    if (leaf_ != Leaf::Text && leaf_ != Leaf::Html) return false;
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
    leaf_bytes(base64_tail());
    transfer_ = Transfer::Identity;
    // below the data the text begins on a line of its own
    size_t line_ends = base64_data_seen_ ? std::max<size_t>(base64_blank_lines_, 1) : base64_blank_lines_;
    leaf_decoded(std::string(line_ends, '\n'));
    return true;
}

// The base64 data has ended without "=": the whole bytes of the carry.
std::string MimeWalker::base64_tail() {
    if (base64_ended_) return std::string();
    uint8_t rest[4];
    size_t n = base64_.finish(rest);
    base64_ended_ = true;
    return std::string(reinterpret_cast<const char*>(rest), n);
}

// Bytes of the part as they stand in the mailbox, decoded by the part's
// transfer encoding.
void MimeWalker::leaf_decoded(std::string_view text) {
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
        if (data.empty()) return;
        if (leaf_ == Leaf::Attachment) {
            if (out_.decode_line(base64_, data) == Base64Decoder::Ended) {
                base64_ended_ = true;
                base64_look_ = true;
            }
            return;
        }
        std::string out(Base64Decoder::max_output(data.size()), '\0');
        size_t n = 0;
        if (base64_.decode_line(data, reinterpret_cast<uint8_t*>(&out[0]), &n) == Base64Decoder::Ended) {
            base64_ended_ = true;
            base64_look_ = true;  // what follows may be text
        }
        out.resize(n);
        leaf_bytes(out);
        return;
    }
    }
}

void MimeWalker::leaf_bytes(std::string_view bytes) {
    if (bytes.empty()) return;
    switch (leaf_) {
    case Leaf::Text: text_->feed(bytes); return;
    case Leaf::Html:
        html_.append(bytes.data(), bytes.size());
        if (html_.size() > kMaxHtml) html_to_attachment();
        return;
    case Leaf::Attachment: attachment_bytes(bytes); return;
    case Leaf::None:
    case Leaf::Drop: return;
    }
}

// The part being read ends: its headers, if they never ended, make a part
// without body.
void MimeWalker::end_part() {
    if (mode_ == Mode::Headers) {
        bool digest = !levels_.empty() && levels_.back().digest;
        start_part(fields_, digest);
    } else if (mode_ == Mode::MessageHeaders) {
        start_message_part();
    }
    if (mode_ == Mode::Leaf) end_leaf();
}

void MimeWalker::end_leaf() {
    std::string tail;
    if (transfer_ == Transfer::QuotedPrintable) qp_.finish(tail);
    if (transfer_ == Transfer::Base64) tail = base64_tail();
    leaf_bytes(tail);
    switch (leaf_) {
    case Leaf::Text:
        text_->finish();
        text_.reset();
        break;
    case Leaf::Html: {
        Level* alt = alternative();
        if (!alt) {
            render_html(html_, html_charset_, html_description_);
        } else if (alt->html) {
            // the alternative holds an HTML one already
        } else if (held_html() + html_.size() <= kMaxHeldHtml) {
            alt->html = std::move(html_);
            alt->html->shrink_to_fit();
            alt->html_charset = html_charset_;
            alt->html_description = html_description_;
        } else {
            // no room to hold it until its level ends: it is the
            // alternative taken, the others are left out
            render_html(html_, html_charset_, html_description_);
            alt->chosen = true;
        }
        html_.clear();
        break;
    }
    case Leaf::Attachment: end_attachment(); break;
    case Leaf::None:
    case Leaf::Drop: break;
    }
    leaf_ = Leaf::None;
    transfer_ = Transfer::Identity;
}

// A level ends: an alternative without a plain text shows its HTML; a
// level whose first boundary never came was no multipart, its lines are
// text.
void MimeWalker::finish_level(Level& level) {
    if (level.closed) return;
    if (level.alternative && !level.chosen && level.html) {
        std::string html = std::move(*level.html);
        level.html.reset();
        level.alternative = false;  // what it renders is no alternative's
        render_html(html, level.html_charset, level.html_description);
    }
    if (!level.started && !level.preamble.empty()) {
        std::string text = std::move(level.preamble);
        level.preamble.clear();
        start_text(PartFields());
        text_->feed(text);
        text_->finish();
        text_.reset();
        leaf_ = Leaf::None;
    }
    level.closed = true;
}

void MimeWalker::pop_to(size_t depth) {
    while (levels_.size() > depth) {
        finish_level(levels_.back());
        levels_.pop_back();
    }
    if (mode_ == Mode::Preamble && levels_.size() == depth) mode_ = Mode::Epilogue;
}

size_t MimeWalker::held_html() const {
    size_t n = 0;
    for (const Level& lv : levels_)
        if (lv.html) n += lv.html->size();
    return n;
}

size_t MimeWalker::held_bytes() const {
    size_t n = held_html() + html_.size();
    for (const Level& lv : levels_) n += lv.preamble.size();
    return n;
}

MimeWalker::Level* MimeWalker::alternative() {
    for (size_t k = levels_.size(); k-- > 0;)
        if (levels_[k].alternative && !levels_[k].closed) return &levels_[k];
    return nullptr;
}

void MimeWalker::render_html(const std::string& html, const std::string& charset, const std::string& description) {
    // the text comes in pieces, each converted as it comes
    bool begun = false;
    auto put = [&](std::string_view piece) {
        if (!begun) text_out_.begin_block();
        begun = true;
        std::string text(piece);
        if (options_.codepage) {
            if (std::optional<std::string> cp = options_.codepage->from_charset(text, "UTF-8")) text = *cp;
        }
        text_out_.put(text);
    };
    if (html_to_text(html, charset, put)) {
        put({});  // a document without text still begins a block
        return;
    }
    // too costly to lay out: attached as it is
    if (!out_.may_attach()) return;
    begin_attachment(description);
    attachment_bytes(html);
    end_attachment();
}

// HTML beyond the bound is attached as it is.
void MimeWalker::html_to_attachment() {
    if (!out_.may_attach()) {
        html_.clear();
        leaf_ = Leaf::Drop;
        return;
    }
    std::string html;
    html.swap(html_);
    begin_attachment(html_description_);
    leaf_ = Leaf::Attachment;
    attachment_bytes(html);
}

bool MimeWalker::uu_begin(const std::string& description) {
    if (!out_.may_attach()) return false;
    begin_attachment(description);
    return true;
}

void MimeWalker::uu_bytes(std::string_view bytes) { attachment_bytes(bytes); }

void MimeWalker::uu_end() { end_attachment(); }

void MimeWalker::begin_attachment(const std::string& description) { out_.attachment_begins(description); }

void MimeWalker::attachment_bytes(std::string_view bytes) { out_.attachment_bytes(bytes); }

// The attachment is complete; the sink notes it in the text.
void MimeWalker::end_attachment() {
    if (!out_.attachment_open()) return;
    out_.attachment_ends();
    text_out_.after_note();
}

// The name of an unnamed part: by its media type ("signature.asc",
// "image.png"), else by its place ("part3.bin").
std::string MimeWalker::unnamed_description(const std::string& media) const {
    if (media == "application/pgp-signature") return "signature.asc";
    std::optional<std::string> ext;
    if (options_.media_types) ext = options_.media_types->extension_of(media);
    std::string major = media.substr(0, media.find('/'));
    if (ext && (major == "image" || major == "audio" || major == "video")) return major + "." + *ext;
    return "part" + std::to_string(parts_) + "." + (ext ? *ext : std::string("bin"));
}

}  // namespace brantok
