#include "receive/text_rendering.h"

#include "mime/encoded_words.h"
#include "mime/html_text.h"
#include "mime/media_types.h"
#include "receive/line_text.h"

namespace brantok {

namespace {

// HTML rendered as text; a longer document is attached as it is.
constexpr size_t kMaxHtml = 1024 * 1024;
// The HTML alternatives held (with their charsets and names), all levels
// together, until their level shows whether a plain one comes; one that
// would pass the bound is taken at once.
// A quarter of kMaxHtml: what is held and the HTML being read stay within
// 1.25 MiB.
constexpr size_t kMaxHeldHtml = kMaxHtml / 4;

const char kForwarded[] = "---------- Forwarded message ----------\n";

// Parts whose bytes are text to read: they join the text.
bool is_text_media(const std::string& media) {
    return media == "text/plain" || media == "text" || media == "message/delivery-status" ||
           media == "text/rfc822-headers" || media == "message/disposition-notification";
}

// A header field of an attached message as a mail reader shows it.
std::string header_text(const std::optional<std::string>& field, const CodePage* codepage, const std::string& charset) {
    if (!field) return std::string();
    return codepage ? decode_header_text(*field, *codepage, charset) : printable_line(*field);
}

}  // namespace

TextRendering::TextRendering(const ParseOptions& options, BodyOut& out)
    : options_(options), out_(out), text_out_(out) {}

TextRendering::~TextRendering() = default;

void TextRendering::level_begins(const std::string& media) {
    Level lv;
    lv.alternative = media == "multipart/alternative";
    levels_.push_back(std::move(lv));
}

// A level ends: an alternative without a plain text shows its HTML.
void TextRendering::level_ends() {
    Level level = std::move(levels_.back());
    levels_.pop_back();
    if (level.alternative && !level.chosen && level.html)
        render_html(*level.html, level.html_charset, level.html_description);
}

// An attached message shows as a forwarded message.
void TextRendering::message_head(const PartFields& head) {
    text_out_.begin_block();
    std::string text = kForwarded;
    std::optional<std::string> declared = head.charset();
    std::string cs = declared ? *declared : std::string();
    text += "From: " + header_text(head.field(PartFields::kFrom), options_.codepage, cs) + "\n";
    text += "Date: " + header_text(head.field(PartFields::kDate), options_.codepage, cs) + "\n";
    text += "Subject: " + header_text(head.field(PartFields::kSubject), options_.codepage, cs) + "\n\n";
    text_out_.put(text);
}

// What a part is: the text, HTML to render, an attachment, or an
// alternative left out.
PartReading TextRendering::part_begins(const PartFields& fields, const std::string& media, int place) {
    // a multipart too deep to follow: its body as it stands
    if (media.compare(0, 10, "multipart/") == 0) return start_attachment(fields, media, place);
    bool named = fields.description(options_.codepage).has_value();
    Level* alt = alternative();
    // the HTML alternative of a message that has a plain one is not kept,
    // nor what belongs to it (the images of a multipart/related HTML); an
    // alternative of another kind (a calendar) is kept
    if (alt && alt->chosen && (media == "text/html" || alt != &levels_.back())) return drop();
    // a text part is read in the text unless it is an attachment: one that
    // says so, or one with a file name that does not say "inline"
    if (is_text_media(media) && (fields.is_inline() || (!fields.is_attachment() && !named))) {
        if (alt && alt->chosen) return drop();
        if (alt) {
            alt->chosen = true;
            alt->html.reset();
        }
        return start_text(fields);
    }
    if (!fields.is_attachment() && media == "text/html") {
        if (alt && alt->chosen) return drop();
        return start_html(fields, place);
    }
    return start_attachment(fields, media, place);
}

void TextRendering::loose_text_begins() { start_text(PartFields()); }

PartReading TextRendering::part_bytes(std::string_view bytes) {
    switch (leaf_) {
    case Leaf::Text: text_->feed(bytes); return PartReading::Text;
    case Leaf::Html:
        html_.append(bytes.data(), bytes.size());
        if (html_.size() > kMaxHtml) return html_to_attachment();
        return PartReading::Text;
    case Leaf::Attachment: out_.attachment_bytes(bytes); return PartReading::Attachment;
    case Leaf::None:
    case Leaf::Drop: break;
    }
    return PartReading::Skip;
}

void TextRendering::part_ends() {
    switch (leaf_) {
    case Leaf::Text:
        text_->finish();
        text_.reset();
        break;
    case Leaf::Html: end_html(); break;
    case Leaf::Attachment: end_attachment(); break;
    case Leaf::None:
    case Leaf::Drop: break;
    }
    leaf_ = Leaf::None;
}

size_t TextRendering::held_bytes() const { return held_html() + html_.size(); }

PartReading TextRendering::drop() {
    leaf_ = Leaf::Drop;
    return PartReading::Skip;
}

PartReading TextRendering::start_text(const PartFields& fields) {
    leaf_ = Leaf::Text;
    text_out_.begin_block();
    std::optional<std::string> charset = fields.charset();
    text_ = std::make_unique<TextPart>(options_.codepage, charset ? *charset : std::string(), options_.verbose,
                                       text_out_, static_cast<UuTarget&>(*this));
    return PartReading::Text;
}

PartReading TextRendering::start_html(const PartFields& fields, int place) {
    leaf_ = Leaf::Html;
    html_.clear();
    std::optional<std::string> charset = fields.charset();
    html_charset_ = charset ? *charset : std::string();
    std::optional<std::string> name = fields.description(options_.codepage);
    html_description_ = name ? *name : unnamed_description("text/html", place);
    return PartReading::Text;
}

PartReading TextRendering::start_attachment(const PartFields& fields, const std::string& media, int place) {
    if (!out_.may_attach()) {
        // the message's header counts no more: the part stays text, as it
        // stands
        start_text(fields);
        return PartReading::RawText;
    }
    leaf_ = Leaf::Attachment;
    std::optional<std::string> name = fields.description(options_.codepage);
    out_.attachment_begins(name ? *name : unnamed_description(media, place));
    return PartReading::Attachment;
}

// The HTML part has ended: rendered now, or held by its alternative until
// the level shows whether a plain one comes.
void TextRendering::end_html() {
    Level* alt = alternative();
    if (!alt) {
        render_html(html_, html_charset_, html_description_);
    } else if (alt->html) {
        // the alternative holds an HTML one already
    } else if (held_html() + html_.size() + html_charset_.size() + html_description_.size() <= kMaxHeldHtml) {
        alt->html = std::move(html_);
        alt->html->shrink_to_fit();
        alt->html_charset = html_charset_;
        alt->html_description = html_description_;
    } else {
        // no room to hold it until its level ends: it is the alternative
        // taken, the others are left out
        render_html(html_, html_charset_, html_description_);
        alt->chosen = true;
    }
    html_.clear();
}

// The HTML alternatives held, with the charset and the name each keeps.
size_t TextRendering::held_html() const {
    size_t n = 0;
    for (const Level& lv : levels_)
        if (lv.html) n += lv.html->size() + lv.html_charset.size() + lv.html_description.size();
    return n;
}

TextRendering::Level* TextRendering::alternative() {
    for (size_t k = levels_.size(); k-- > 0;)
        if (levels_[k].alternative) return &levels_[k];
    return nullptr;
}

void TextRendering::render_html(const std::string& html, const std::string& charset, const std::string& description) {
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
    out_.attachment_begins(description);
    out_.attachment_bytes(html);
    end_attachment();
}

// HTML beyond the bound is attached as it is.
PartReading TextRendering::html_to_attachment() {
    if (!out_.may_attach()) {
        html_.clear();
        return drop();
    }
    std::string html;
    html.swap(html_);
    out_.attachment_begins(html_description_);
    leaf_ = Leaf::Attachment;
    out_.attachment_bytes(html);
    return PartReading::Attachment;
}

bool TextRendering::uu_begin(const std::string& description) {
    if (!out_.may_attach()) return false;
    out_.attachment_begins(description);
    return true;
}

void TextRendering::uu_bytes(std::string_view bytes) { out_.attachment_bytes(bytes); }

void TextRendering::uu_end() { end_attachment(); }

// The attachment is complete; the output notes it in the text.
void TextRendering::end_attachment() {
    if (!out_.attachment_open()) return;
    out_.attachment_ends();
    text_out_.after_note();
}

// The name of an unnamed part: by its media type ("signature.asc",
// "image.png"), else by its place ("part3.bin").
std::string TextRendering::unnamed_description(const std::string& media, int place) const {
    if (media == "application/pgp-signature") return "signature.asc";
    std::optional<std::string> ext;
    if (options_.media_types) ext = options_.media_types->extension_of(media);
    std::string major = media.substr(0, media.find('/'));
    if (ext && (major == "image" || major == "audio" || major == "video")) return major + "." + *ext;
    return "part" + std::to_string(place) + "." + (ext ? *ext : std::string("bin"));
}

}  // namespace brantok
