#include "mime/html_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "util/charset.h"
#include "util/text.h"

namespace brantok {

namespace {

// Indentation stops deepening after this many levels of lists and quotes
// (a deeper item still shows its marker), so that a document of thousands
// of nested lists cannot make every line thousands of characters long.
constexpr size_t kMaxLevels = 8;
// The work a document may cost the parser, in its steps over the open
// elements and over a tag's attributes: an end tag looks for its element
// among every open one, a <body> for the body, and every attribute of a tag
// is compared with the ones before it. A step is a comparison of two names,
// about a nanosecond; a document may cost a million and a hundred a byte
// (each kind), so that the work stays linear in the size. Beyond it the HTML
// is attached as it is.
uint64_t parser_budget(size_t size) { return 1'000'000 + 100 * static_cast<uint64_t>(size); }
// The text a document's layout holds until the parse shows that the
// document is laid out; a longer text is laid out once more and handed on
// in pieces as it comes, so that the layout never holds more than this.
constexpr size_t kMaxHeldText = 64 * 1024;
// The text handed on at once while a long text streams.
constexpr size_t kPiece = 16 * 1024;
// The line that stands for <hr>.
const char kRule[] = "----------------------------------------";

bool is_html_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// An attribute's name is `wanted` (the parser gives names in lower case).
bool named(const xmlChar* name, const char* wanted) {
    return xmlStrcasecmp(name, reinterpret_cast<const xmlChar*>(wanted)) == 0;
}

bool starts_with_ignoring_case(const std::string& s, const char* prefix) {
    size_t n = std::strlen(prefix);
    return s.size() >= n && same_ignoring_case(s.c_str(), prefix, n);
}

void trim_blanks_right(std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

// A charset name as the HTML reading of it: upper case, and the names that
// browsers read as another charset mapped to that one.
std::string html_charset(std::string name) {
    trim(name);
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
        name = name.substr(1, name.size() - 2);
    trim(name);
    for (char& c : name) c = upcase(c);
    if (name == "ISO-8859-1" || name == "ISO8859-1" || name == "ISO_8859-1" || name == "LATIN1" ||
        name == "LATIN-1" || name == "L1" || name == "US-ASCII" || name == "ASCII" || name == "ANSI_X3.4-1968" ||
        name == "CP1252" || name == "X-USER-DEFINED")
        return "WINDOWS-1252";
    if (name == "UTF8") return "UTF-8";
    return name;
}

// The charset a <meta> element names, from its charset attribute or from
// the charset parameter of an http-equiv="Content-Type" content.
std::optional<std::string> meta_charset(const xmlChar** atts) {
    std::optional<std::string> charset, http_equiv, content;
    for (const xmlChar** a = atts; a && a[0]; a += 2) {
        std::string value = a[1] ? reinterpret_cast<const char*>(a[1]) : "";
        if (named(a[0], "charset")) charset = value;
        else if (named(a[0], "http-equiv")) http_equiv = value;
        else if (named(a[0], "content")) content = value;
    }
    if (charset) return charset;
    if (!http_equiv || !content) return std::nullopt;
    std::string equiv = *http_equiv;
    if (!same_ignoring_case(trim(equiv).c_str(), "CONTENT-TYPE")) return std::nullopt;
    const std::string& c = *content;
    for (size_t at = 0; at + 7 <= c.size(); ++at) {
        if (!same_ignoring_case(c.c_str() + at, "CHARSET", 7)) continue;
        size_t i = at + 7;
        while (i < c.size() && is_html_space(c[i])) ++i;
        if (i == c.size() || c[i] != '=') continue;
        ++i;
        while (i < c.size() && is_html_space(c[i])) ++i;
        char quote = i < c.size() && (c[i] == '"' || c[i] == '\'') ? c[i] : 0;
        if (quote) ++i;
        size_t end = i;
        while (end < c.size() && c[end] != ';' && c[end] != quote && !is_html_space(c[end])) ++end;
        if (end > i) return c.substr(i, end - i);
        return std::nullopt;
    }
    return std::nullopt;
}

// A link's text and its URL say the same: equal ignoring the case of a to
// z, once the scheme of an http(s) URL, a "mailto:" and a trailing slash are
// left out of both.
bool same_target(const std::string& text, const std::string& url) {
    auto bare = [](std::string s) {
        for (const char* scheme : {"http://", "https://", "mailto:"})
            if (starts_with_ignoring_case(s, scheme)) {
                s.erase(0, std::strlen(scheme));
                break;
            }
        if (!s.empty() && s.back() == '/') s.pop_back();
        return s;
    };
    std::string a = bare(text), b = bare(url);
    return !a.empty() && same_ignoring_case(a.c_str(), b.c_str());
}

// What an element is to the layout, and what it does besides.
enum class Kind { Inline, Line, Block, Skipped, Pre };
enum class Role { None, Meta, Br, Hr, Img, List, OrderedList, Item, Quote, Definition, Cell, Link };
struct Element {
    Kind kind;
    Role role;
};

Element element_of(std::string_view name) {
    static const std::unordered_map<std::string_view, Element> elements = {
        {"head", {Kind::Skipped, Role::None}},      {"title", {Kind::Skipped, Role::None}},
        {"script", {Kind::Skipped, Role::None}},    {"style", {Kind::Skipped, Role::None}},
        {"template", {Kind::Skipped, Role::None}},  {"xml", {Kind::Skipped, Role::None}},
        {"p", {Kind::Block, Role::None}},           {"h1", {Kind::Block, Role::None}},
        {"h2", {Kind::Block, Role::None}},          {"h3", {Kind::Block, Role::None}},
        {"h4", {Kind::Block, Role::None}},          {"h5", {Kind::Block, Role::None}},
        {"h6", {Kind::Block, Role::None}},          {"blockquote", {Kind::Block, Role::Quote}},
        {"table", {Kind::Block, Role::None}},       {"ul", {Kind::Block, Role::List}},
        {"ol", {Kind::Block, Role::OrderedList}},   {"menu", {Kind::Block, Role::List}},
        {"dir", {Kind::Block, Role::List}},         {"dl", {Kind::Block, Role::None}},
        {"hr", {Kind::Block, Role::Hr}},            {"address", {Kind::Block, Role::None}},
        {"center", {Kind::Block, Role::None}},      {"form", {Kind::Block, Role::None}},
        {"fieldset", {Kind::Block, Role::None}},    {"article", {Kind::Block, Role::None}},
        {"aside", {Kind::Block, Role::None}},       {"section", {Kind::Block, Role::None}},
        {"header", {Kind::Block, Role::None}},      {"footer", {Kind::Block, Role::None}},
        {"nav", {Kind::Block, Role::None}},         {"main", {Kind::Block, Role::None}},
        {"figure", {Kind::Block, Role::None}},      {"details", {Kind::Block, Role::None}},
        {"hgroup", {Kind::Block, Role::None}},      {"pre", {Kind::Pre, Role::None}},
        {"listing", {Kind::Pre, Role::None}},       {"xmp", {Kind::Pre, Role::None}},
        {"plaintext", {Kind::Pre, Role::None}},     {"textarea", {Kind::Pre, Role::None}},
        {"div", {Kind::Line, Role::None}},          {"li", {Kind::Line, Role::Item}},
        {"tr", {Kind::Line, Role::None}},           {"dt", {Kind::Line, Role::None}},
        {"dd", {Kind::Line, Role::Definition}},     {"caption", {Kind::Line, Role::None}},
        {"figcaption", {Kind::Line, Role::None}},   {"summary", {Kind::Line, Role::None}},
        {"legend", {Kind::Line, Role::None}},       {"option", {Kind::Line, Role::None}},
        {"body", {Kind::Line, Role::None}},         {"html", {Kind::Line, Role::None}},
        {"frameset", {Kind::Line, Role::None}},     {"noframes", {Kind::Line, Role::None}},
        {"meta", {Kind::Inline, Role::Meta}},       {"br", {Kind::Inline, Role::Br}},
        {"img", {Kind::Inline, Role::Img}},         {"td", {Kind::Inline, Role::Cell}},
        {"th", {Kind::Inline, Role::Cell}},         {"a", {Kind::Inline, Role::Link}},
    };
    auto it = elements.find(name);
    return it == elements.end() ? Element{Kind::Inline, Role::None} : it->second;
}

// An element hidden from the reader: a `hidden` attribute, or display:none
// in its inline style.
bool is_hidden(const xmlChar** atts) {
    for (const xmlChar** a = atts; a && a[0]; a += 2) {
        if (named(a[0], "hidden")) return true;
        if (!named(a[0], "style") || !a[1]) continue;
        std::string style;
        for (const xmlChar* p = a[1]; *p; ++p)
            if (!is_html_space(static_cast<char>(*p))) style += static_cast<char>(*p);
        if (lowercase(style).find("display:none") != std::string::npos) return true;
    }
    return false;
}

std::optional<std::string> attribute(const xmlChar** atts, const char* wanted) {
    for (const xmlChar** a = atts; a && a[0]; a += 2)
        if (named(a[0], wanted))
            return std::string(a[1] ? reinterpret_cast<const char*>(a[1]) : "");
    return std::nullopt;
}

std::optional<long> number_attribute(const xmlChar** atts, const char* wanted) {
    std::optional<std::string> v = attribute(atts, wanted);
    if (!v) return std::nullopt;
    std::string s = *v;
    trim(s);
    if (s.empty() || s.find_first_not_of("-0123456789") != std::string::npos || s.size() > 9) return std::nullopt;
    return std::strtol(s.c_str(), nullptr, 10);
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The characters of an element's or an attribute's name, as the parser
// reads them.
bool is_name_char(char c) {
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == ':' || c == '-' || c == '_' || c == '.';
}

// Past the end of a declaration whose text begins at `i` (behind its
// "<!"): its `>`, quoted values passed over; npos when it has none.
size_t past_declaration(std::string_view html, size_t i) {
    for (; i < html.size(); ++i) {
        if (html[i] == '>') return i + 1;
        if (html[i] == '"' || html[i] == '\'') {
            i = html.find(html[i], i + 1);
            if (i == std::string_view::npos) break;
        }
    }
    return std::string_view::npos;
}

// Past the first `end` at or behind `i`; npos when there is none.
size_t past(std::string_view html, size_t i, std::string_view end) {
    size_t at = html.find(end, i);
    return at == std::string_view::npos ? at : at + end.size();
}

// Where the internal subset that begins at `open` (its `[`) ends: at the
// `>` of the doctype behind its `]`; npos when it is none. A subset holds
// only declarations (their quoted values may hold "]>"), comments,
// processing instructions, parameter-entity references (`%name;`) and
// white space: anything else is the document's text, as a browser shows
// it. `stop` is where what is none began, or npos when a declaration, a
// comment or an instruction has no end at all.
size_t internal_subset_end(std::string_view html, size_t open, size_t& stop) {
    const size_t npos = std::string_view::npos;
    for (size_t i = html.find_first_not_of(" \t\r\n\f", open + 1); i != npos;
         i = html.find_first_not_of(" \t\r\n\f", i)) {
        stop = i;
        if (html[i] == ']') {
            size_t end = html.find_first_not_of(" \t\r\n", i + 1);
            return end != npos && html[end] == '>' ? end : npos;
        }
        if (html.compare(i, 4, "<!--") == 0) {
            i = past(html, i + 4, "-->");
        } else if (html.compare(i, 2, "<?") == 0) {
            i = past(html, i + 2, "?>");
        } else if (html.compare(i, 2, "<!") == 0) {
            i = past_declaration(html, i + 2);
        } else if (html[i] == '%') {
            size_t end = i + 1;
            while (end < html.size() && is_name_char(html[end])) ++end;
            if (end == i + 1 || end == html.size() || html[end] != ';') return npos;
            i = end + 1;
        } else {
            return npos;
        }
        if (i == npos) break;
    }
    stop = npos;
    return npos;
}

// A doctype's internal subset (`<!DOCTYPE x [<!ENTITY ...>]>`), which the
// HTML parser does not read: it would end the doctype at the first `>` of
// the subset and show the rest as text. Left out: from the `[` to the `]`
// before the doctype's `>`. Nothing when the document has none; `html` is
// followed by a NUL.
std::optional<std::string> without_internal_subsets(std::string_view html) {
    std::string out;
    size_t from = 0;
    for (size_t at = html.find("<!"); at != std::string::npos; at = html.find("<!", at + 2)) {
        if (!same_ignoring_case(html.data() + at + 2, "DOCTYPE", 7)) continue;
        size_t open = html.find_first_of("[>", at + 9);
        if (open == std::string::npos) break;  // no doctype further on ends
        if (html[open] != '[') {
            // a doctype without a subset: what it holds is passed over
            at = open - 1;
            continue;
        }
        size_t stop = 0;
        size_t end = internal_subset_end(html, open, stop);
        if (end == std::string::npos) {
            if (stop == std::string::npos) break;  // nothing further on ends
            // what it was read as is the document's: the search goes on
            // behind where the reading stopped
            at = stop - 1;
            continue;
        }
        out.append(html.data() + from, open - from);
        // the search goes on behind the doctype's `>`
        from = end;
        at = end - 1;
    }
    if (from == 0) return std::nullopt;
    out.append(html.data() + from, html.size() - from);
    return out;
}

// The parser reads a name (of an entity, a doctype) that holds a character
// beyond ASCII one character at a time; when its buffer moves while it
// does, after the first hundred, it reads the name again from where it has
// got to, and the name's start is lost. A text read where it lies never
// moves; one converted as it is read may. True when `s` holds such a name:
// a run of more than 100 bytes of name characters, one above 0x7F among
// them (each such byte taken for a letter).
bool has_long_names_beyond_ascii(std::string_view s) {
    size_t run = 0;
    bool beyond = false;
    for (char c : s) {
        bool high = static_cast<unsigned char>(c) >= 0x80;
        if (!high && !is_name_char(c)) {
            run = 0;
            beyond = false;
            continue;
        }
        beyond = beyond || high;
        if (++run > 100 && beyond) return true;
    }
    return false;
}

// A charset in which every byte below 0x80 is that ASCII character by
// itself (no shifts, no escapes), so that ASCII text is its own UTF-8.
bool reads_ascii_as_is(const std::string& charset) {
    return charset.compare(0, 9, "WINDOWS-1") == 0 || charset.compare(0, 9, "ISO-8859-") == 0 || charset == "KOI8-R" ||
           charset == "KOI8-U";
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The UTF-8 of each byte of a charset that reads every byte as one
// character by itself, and ASCII as ASCII: its text converts byte by byte,
// as it is read. Nothing for any other charset (one whose bytes combine,
// as those of windows-1255 and -1258 do in the host's tables).
std::optional<std::vector<std::string>> byte_table(const std::string& charset) {
    if (!reads_ascii_as_is(charset) || charset == "WINDOWS-1255" || charset == "WINDOWS-1258") return std::nullopt;
    // every byte, each followed by an A: a byte that would take the next
    // one with it takes the A
    std::string probe;
    for (int b = 0; b < 256; ++b) {
        probe += static_cast<char>(b);
        probe += 'A';
    }
    std::optional<std::string> utf8 = utf8_from_charset(probe, charset);
    if (!utf8) return std::nullopt;
    std::vector<std::string> table;
    for (size_t i = 0; i < utf8->size() && table.size() < 256;) {
        unsigned char lead = static_cast<unsigned char>((*utf8)[i]);
        size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        int b = static_cast<int>(table.size());
        if (i + n >= utf8->size() || (*utf8)[i + n] != 'A' || (b < 0x80 && (n != 1 || lead != b))) return std::nullopt;
        table.push_back(utf8->substr(i, n));
        i += n + 1;
    }
    if (table.size() != 256) return std::nullopt;
    return table;
}

// The document's text in UTF-8 as the parser takes it: no byte order mark,
// no NUL bytes, a form feed (white space in HTML, a character the parser
// drops) as a blank, no doctype's internal subset. The text is read where
// it lies, in the document's own bytes when they are that already: a copy
// only of those that are not. A long document in a charset of one byte a
// character is converted as the parser reads it, unless it holds a long
// name beyond ASCII.
class ParserInput {
public:
    // `html` read in `charset`; nothing when the host does not know it.
    static std::optional<ParserInput> read(const std::string& html, const std::string& charset) {
        ParserInput in(html);
        bool as_is = charset == "UTF-8" ? is_utf8(html)
                                        : reads_ascii_as_is(charset) && is_ascii(html) && utf8_from_charset("", charset);
        if (!as_is && html.size() > kMaxHeldText && !has_long_names_beyond_ascii(html)) {
            if (std::optional<std::vector<std::string>> table = byte_table(charset)) {
                in.utf8_of_.swap(*table);
                as_is = true;
            }
        }
        if (!as_is) {
            std::optional<std::string> converted = utf8_from_charset(html, charset);
            if (!converted) return std::nullopt;
            in.own(std::move(*converted));
        }
        in.prepare();
        return in;
    }
    // `html` as it is (a host without UTF-8 tables).
    static ParserInput as_is(const std::string& html) {
        ParserInput in(html);
        in.prepare();
        return in;
    }
    // The text, followed by a NUL; while it is converted as it is read,
    // its bytes before they are: the same ASCII characters in the same
    // places, each other byte one character.
    std::string_view text() const { return std::string_view(html_ ? *html_ : made_).substr(from_); }
    bool converted_as_read() const { return !utf8_of_.empty(); }
    // The size of the text in UTF-8.
    size_t size() const {
        if (!converted_as_read()) return text().size();
        size_t n = 0;
        for (char c : text()) n += utf8_of_[static_cast<unsigned char>(c)].size();
        return n;
    }
    // The text in UTF-8 from `at` of text() on, as much as `room` holds
    // of whole characters; `at` moves on past them.
    size_t read(size_t& at, char* out, size_t room) const {
        std::string_view t = text();
        if (!converted_as_read()) {
            size_t n = std::min(room, t.size() - at);
            std::memcpy(out, t.data() + at, n);
            at += n;
            return n;
        }
        size_t n = 0;
        for (; at < t.size(); ++at) {
            const std::string& c = utf8_of_[static_cast<unsigned char>(t[at])];
            if (n + c.size() > room) break;
            std::memcpy(out + n, c.data(), c.size());
            n += c.size();
        }
        return n;
    }

private:
    explicit ParserInput(const std::string& html) : html_(&html) {}
    void own(std::string text) {
        made_.swap(text);
        html_ = nullptr;
        from_ = 0;
    }
    void prepare() {
        // a byte order mark is UTF-8's (a charset of one byte a character has none)
        if (!converted_as_read() && text().compare(0, 3, "\xEF\xBB\xBF") == 0) from_ = 3;
        if (text().find('\0') != std::string_view::npos || text().find('\f') != std::string_view::npos) {
            std::string filtered(text());
            filtered.erase(std::remove(filtered.begin(), filtered.end(), '\0'), filtered.end());
            std::replace(filtered.begin(), filtered.end(), '\f', ' ');
            own(std::move(filtered));
        }
        if (std::optional<std::string> without = without_internal_subsets(text())) own(std::move(*without));
    }

    const std::string* html_;  // the document's bytes, when they are the text
    std::string made_;         // else the text made from them
    size_t from_ = 0;          // where the text begins (after a byte order mark)
    std::vector<std::string> utf8_of_;  // of a text converted as it is read: each byte's UTF-8
};

// The text of a document, laid out from the parser's stream of elements
// and characters.
class Layout {
public:
    // `meta_charset_wanted`: a <meta> charset other than `used_charset`
    // stops the parse; charset_of_meta() then names it.
    Layout(std::string used_charset, bool meta_charset_wanted)
        : used_charset_(std::move(used_charset)), meta_wanted_(meta_charset_wanted) {}
    // A layout that hands its text to `out` in pieces as it comes, the
    // first `size` bytes of it: the size that text() found when the same
    // document was laid out before (what follows are blank lines).
    Layout(std::string used_charset, const TextSink& out, size_t size)
        : used_charset_(std::move(used_charset)), meta_wanted_(false), out_to_(&out), limit_(size) {}

    // Lays out the document; false when a <meta> charset stopped it, or
    // when it nests too deep for the work it may cost (over_budget()).
    bool run(const ParserInput& in);
    bool over_budget() const { return over_budget_; }
    const std::optional<std::string>& charset_of_meta() const { return meta_found_; }
    // The text laid out: lines ended by LF, no blank lines before or after;
    // its size, and the text itself unless it was longer than
    // kMaxHeldText (held() is false then). A layout with `out` hands the
    // rest on and holds nothing.
    size_t text();
    bool held() const { return !counting_; }
    std::string& held_text() { return out_; }

private:
    // An open element. Documents may nest elements by the hundred thousand,
    // so this is kept small (16 bytes), in a deque that grows without
    // copying: the name is the parser's own copy (its dictionary keeps it
    // while the parse lasts); a list's count, a link's URL and text and a
    // line prefix are kept apart.
    struct Open {
        const char* name = "";
        bool skipped = false;
        bool pre = false;
        bool level = false;  // pushed a line prefix
        bool list = false;
        bool link = false;
        bool item = false;   // pushed a list item's level
        int8_t after = 0;    // the break wanted at its end: 1 a line end, 2 a blank line
    };
    struct List {
        bool ordered;
        long counter;  // of an ordered list: the last item's number
    };
    // The text of a link is kept only as far as it may still be the URL.
    struct Link {
        std::string url, text;
    };
    // What the lines of a list item or a quote begin with: `first` on the
    // item's first line, on every other as many blanks, or `first` again
    // (a quote's "> ").
    struct Level {
        Level(const std::string& marker, bool repeated, bool pending)
            : size(static_cast<uint8_t>(std::min(marker.size(), sizeof first))), quote(repeated),
              first_pending(pending) {
            std::memcpy(first, marker.data(), size);
        }
        void append_first(std::string& s) const { s.append(first, size); }
        void append_rest(std::string& s) const {
            if (quote)
                s.append(first, size);
            else
                s.append(size, ' ');
        }
        char first[13];  // "* ", "> ", "  ", or a number of at most ten digits and ". "
        uint8_t size;
        bool quote;
        bool first_pending;
    };

    static void on_start(void* self, const xmlChar* name, const xmlChar** atts) {
        if (name) static_cast<Layout*>(self)->start(reinterpret_cast<const char*>(name), atts);
    }
    static void on_end(void* self, const xmlChar* name) {
        if (name) static_cast<Layout*>(self)->end(reinterpret_cast<const char*>(name));
    }
    static void on_characters(void* self, const xmlChar* ch, int len) {
        if (len > 0) static_cast<Layout*>(self)->characters(reinterpret_cast<const char*>(ch), static_cast<size_t>(len));
    }
    static void on_script(void*, const xmlChar*, int) {}  // the content of script and style

    void start(const char* name, const xmlChar** atts);
    void end(const char* name);
    void close(const Open& e);
    void characters(const char* s, size_t n);
    void preformatted(const char* s, size_t n);
    void word(const char* s, size_t n);
    void finish_link(const Link& link);

    void want(int breaks) { want_ = std::max(want_, breaks); }
    void line_break();
    void begin_content();
    void write_breaks();
    void end_line();
    void blank_line(size_t depth);
    std::string blank_prefix(size_t depth) const;
    void write_prefix();
    void visible(char c, bool is_text);
    void note_link_text(char c);
    bool line_empty() const { return line_.empty() && line_written_ == 0; }
    void write_line_part();
    void put(std::string_view s);

    std::string used_charset_;
    bool meta_wanted_;
    std::optional<std::string> meta_found_;
    htmlParserCtxtPtr ctxt_ = nullptr;
    uint64_t searches_ = 0;      // the tags that may search the open elements
    uint64_t budget_ = 0;
    bool over_budget_ = false;

    std::deque<Open> stack_;
    std::deque<List> lists_;     // the open lists
    std::vector<Link> links_;    // the open links
    std::deque<Level> levels_;
    size_t items_ = 0;           // the list items among levels_
    int skipped_ = 0;            // open elements that are left out
    int pre_ = 0;                // open preformatted elements
    bool pre_fresh_ = false;     // nothing yet since <pre> began (its first LF is not text)
    bool after_cr_ = false;      // in <pre>, the last character was CR

    const TextSink* out_to_ = nullptr;  // where the text goes as it comes
    size_t limit_ = 0;           // of the text handed on there: its size
    bool counting_ = false;      // the text is too long to hold: only its size is kept
    size_t written_ = 0;         // the size of the text written so far
    size_t kept_ = 0;            // the same up to the end of the last line with text
    std::string out_;            // the text written and not handed on
    std::string line_;           // the line being written, its prefix included (what is not written yet)
    size_t line_written_ = 0;    // of a long line, the part written already
    bool line_text_ = false;     // the line holds more than blanks
    bool any_text_ = false;      // some line held text
    size_t blank_run_ = 0;       // blank lines at the end of out_
    int want_ = 0;               // break before the next content: 1 line end, 2 blank line
    size_t gap_depth_ = 0;       // the fewest levels open since the last content
    bool space_ = false;         // collapsed white space before the next content
    bool cell_sep_ = false;      // a table cell began: " | " before its content on the same line
};

// The parser's reads of a text converted as it is read.
struct Reading {
    const ParserInput* in;
    size_t at;
};

int read_converted(void* context, char* out, int room) {
    Reading& r = *static_cast<Reading*>(context);
    return static_cast<int>(r.in->read(r.at, out, room > 0 ? static_cast<size_t>(room) : 0));
}

bool Layout::run(const ParserInput& in) {
    std::string_view utf8 = in.text();
    // The parser reads the bytes where they are (up to their NUL): no copy
    // of them; or as they are converted, a few kB at a time.
    std::unique_ptr<htmlParserCtxt, decltype(&htmlFreeParserCtxt)> ctxt(htmlNewParserCtxt(), &htmlFreeParserCtxt);
    Reading reading{&in, 0};
    xmlParserInputPtr input = nullptr;
    if (ctxt && !in.converted_as_read()) {
        input = xmlNewStringInputStream(ctxt.get(), reinterpret_cast<const xmlChar*>(utf8.data()));
    } else if (ctxt) {
        xmlParserInputBufferPtr buffer =
            xmlParserInputBufferCreateIO(&read_converted, nullptr, &reading, XML_CHAR_ENCODING_NONE);
        if (buffer) input = xmlNewIOInputStream(ctxt.get(), buffer, XML_CHAR_ENCODING_NONE);
        if (buffer && !input) xmlFreeParserInputBuffer(buffer);
    }
    if (input) inputPush(ctxt.get(), input);
    if (!input || !ctxt->sax) {
        // the parser could not start (no memory): the bytes as text
        std::string text(in.size(), '\0');
        size_t at = 0;
        characters(text.data(), in.read(at, text.data(), text.size()));
        return true;
    }
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    handler.startElement = &Layout::on_start;
    handler.endElement = &Layout::on_end;
    handler.characters = &Layout::on_characters;
    handler.ignorableWhitespace = &Layout::on_characters;
    handler.cdataBlock = &Layout::on_script;
    *ctxt->sax = handler;
    ctxt->userData = this;
    htmlCtxtUseOptions(ctxt.get(), HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                       HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC);
    xmlSwitchEncoding(ctxt.get(), XML_CHAR_ENCODING_UTF8);
    ctxt_ = ctxt.get();
    budget_ = parser_budget(in.size());
    searches_ = 0;
    for (size_t at = utf8.find('<'); at != std::string::npos; at = utf8.find('<', at + 1))
        if (at + 1 < utf8.size() && (utf8[at + 1] == '/' || same_ignoring_case(utf8.data() + at + 1, "body", 4)))
            ++searches_;
    htmlParseDocument(ctxt.get());
    ctxt_ = nullptr;
    if (ctxt->myDoc) {
        xmlFreeDoc(ctxt->myDoc);
        ctxt->myDoc = nullptr;
    }
    if (meta_found_ || over_budget_) return false;
    // elements the document left open
    while (!stack_.empty()) {
        Open e = stack_.back();
        stack_.pop_back();
        close(e);
    }
    return true;
}

void Layout::start(const char* name, const xmlChar** atts) {
    if (over_budget_) return;
    // every end tag and <body> may cost the parser a step over each open element
    if (ctxt_ && static_cast<uint64_t>(ctxt_->nameNr) * searches_ > budget_) {
        over_budget_ = true;
        xmlStopParser(ctxt_);
        return;
    }
    Element element = element_of(name);
    Kind kind = element.kind;
    Role role = element.role;
    if (role == Role::Meta && meta_wanted_ && !meta_found_) {
        std::optional<std::string> charset = meta_charset(atts);
        if (charset) {
            std::string declared = html_charset(*charset);
            // a document that an ASCII reading could parse is no UTF-16 or UTF-32
            if (declared.compare(0, 6, "UTF-16") == 0 || declared.compare(0, 6, "UTF-32") == 0) declared = "UTF-8";
            meta_wanted_ = false;
            if (!declared.empty() && declared != used_charset_ && utf8_from_charset("", declared)) {
                meta_found_ = declared;
                if (ctxt_) xmlStopParser(ctxt_);
                return;
            }
        }
    }
    Open e;
    e.name = name;
    bool list = role == Role::List || role == Role::OrderedList;
    // a list inside an item has no margin
    if (list && items_ > 0)
        kind = Kind::Line;
    if (skipped_ > 0 || kind == Kind::Skipped || is_hidden(atts)) {
        e.skipped = true;
        ++skipped_;
        stack_.push_back(e);
        return;
    }
    if (kind == Kind::Block || kind == Kind::Pre) {
        want(2);
        e.after = 2;
    } else if (kind == Kind::Line) {
        want(1);
        e.after = 1;
    }
    if (kind == Kind::Pre) {
        e.pre = true;
        ++pre_;
        pre_fresh_ = true;
        after_cr_ = false;
    }
    if (role == Role::Br) {
        line_break();
    } else if (role == Role::Hr) {
        begin_content();
        line_ += kRule;
        line_text_ = any_text_ = true;
        want(2);
    } else if (role == Role::Img) {
        std::optional<std::string> alt = attribute(atts, "alt");
        if (alt) {
            trim(*alt);
            characters(alt->data(), alt->size());
        }
    } else if (list) {
        e.list = true;
        std::optional<long> start = number_attribute(atts, "start");
        lists_.push_back(List{role == Role::OrderedList, (start ? *start : 1) - 1});
    } else if (role == Role::Item) {
        std::string marker = "* ";
        if (!lists_.empty() && lists_.back().ordered) {
            List& list = lists_.back();
            std::optional<long> value = number_attribute(atts, "value");
            list.counter = value ? *value : list.counter + 1;
            marker = std::to_string(list.counter) + ". ";
        }
        levels_.emplace_back(marker, false, true);
        e.level = true;
        e.item = true;
        ++items_;
    } else if (role == Role::Quote) {
        levels_.emplace_back("> ", true, false);
        e.level = true;
    } else if (role == Role::Definition) {
        levels_.emplace_back("  ", false, false);
        e.level = true;
    } else if (role == Role::Cell) {
        cell_sep_ = true;
    } else if (role == Role::Link) {
        std::optional<std::string> href = attribute(atts, "href");
        if (href) {
            std::string url;
            for (char c : *href)
                if (c != '\n' && c != '\r' && c != '\t') url += c;
            trim(url);
            if (!url.empty() && url[0] != '#' && !starts_with_ignoring_case(url, "javascript:")) {
                e.link = true;
                links_.push_back(Link{url, ""});
            }
        }
    }
    stack_.push_back(e);
}

void Layout::end(const char* name) {
    size_t i = stack_.size();
    while (i > 0 && stack_[i - 1].name != name && std::strcmp(stack_[i - 1].name, name) != 0) --i;
    if (i == 0) return;  // an end tag of nothing open
    while (stack_.size() >= i) {
        Open e = stack_.back();
        stack_.pop_back();
        close(e);
    }
}

void Layout::close(const Open& e) {
    if (e.skipped) {
        --skipped_;
        return;
    }
    if (e.link) {
        Link link = std::move(links_.back());
        links_.pop_back();
        finish_link(link);
    }
    if (e.list) lists_.pop_back();
    if (e.pre) --pre_;
    if (e.item) --items_;
    if (e.level) {
        levels_.pop_back();
        gap_depth_ = std::min(gap_depth_, levels_.size());
    }
    if (e.after) want(e.after);
}

void Layout::finish_link(const Link& link) {
    std::string text = link.text;
    trim_blanks_right(text);
    if (same_target(text, link.url)) return;
    bool space_after = space_;
    space_ = true;
    std::string shown = "<" + link.url + ">";
    word(shown.data(), shown.size());
    space_ = space_after;
}

void Layout::characters(const char* s, size_t n) {
    if (skipped_ > 0) return;
    if (pre_ > 0) {
        preformatted(s, n);
        return;
    }
    size_t i = 0;
    while (i < n) {
        if (is_html_space(s[i])) {
            space_ = true;
            ++i;
            continue;
        }
        size_t j = i;
        while (j < n && !is_html_space(s[j])) ++j;
        word(s + i, j - i);
        i = j;
    }
}

void Layout::word(const char* s, size_t n) {
    begin_content();
    for (size_t i = 0; i < n; ++i) {
        unsigned char u = static_cast<unsigned char>(s[i]);
        if (u == 0xC2 && i + 1 < n && static_cast<unsigned char>(s[i + 1]) == 0xA0) {
            visible(' ', false);  // a no-break space
            ++i;
        } else if (u == 0xC2 && i + 1 < n && static_cast<unsigned char>(s[i + 1]) == 0xAD) {
            ++i;  // a soft hyphen
        } else {
            visible(s[i], true);
        }
    }
}

void Layout::preformatted(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        bool fresh = pre_fresh_;
        pre_fresh_ = false;
        if (c == '\n' && after_cr_) {
            after_cr_ = false;
            continue;
        }
        after_cr_ = c == '\r';
        if (c == '\r') c = '\n';
        if (c == '\n') {
            if (fresh) continue;
            write_breaks();
            if (!line_empty())
                end_line();
            else
                blank_line(levels_.size());
            continue;
        }
        begin_content();
        if (static_cast<unsigned char>(c) == 0xC2 && i + 1 < n && static_cast<unsigned char>(s[i + 1]) == 0xA0) {
            visible(' ', false);
            ++i;
        } else {
            visible(c, c != ' ' && c != '\t');
        }
    }
}

void Layout::visible(char c, bool is_text) {
    // a long line with text is written as it grows, before a character
    // that is no blank: the blanks before it are none of the line's trailing
    // ones, and a long run of blanks is looked at once
    if (line_.size() >= kPiece && line_text_ && c != ' ' && (static_cast<unsigned char>(c) & 0xC0) != 0x80)
        write_line_part();
    line_ += c;
    if (is_text) line_text_ = any_text_ = true;
    note_link_text(c);
}

// A link's text with its white space collapsed, as far as it may still be
// the URL: equal to it once a scheme (at most 8 characters), a trailing
// slash and a trailing blank are left out.
void Layout::note_link_text(char c) {
    if (links_.empty()) return;
    Link& link = links_.back();
    if (link.text.size() > link.url.size() + 10) return;
    if (c != ' ' || (!link.text.empty() && link.text.back() != ' ')) link.text += c;
}

// A long line as far as it goes, written; the rest is to come.
void Layout::write_line_part() {
    put(line_);
    line_written_ += line_.size();
    line_.clear();
}

void Layout::put(std::string_view s) {
    size_t before = written_;
    written_ += s.size();
    if (counting_) return;
    if (out_to_) {
        if (before < limit_) out_.append(s.substr(0, std::min(s.size(), limit_ - before)));
        // handed on kPiece at a time, each piece cut at a character's end
        size_t from = 0;
        while (out_.size() - from >= kPiece) {
            size_t cut = from + kPiece;
            while ((static_cast<unsigned char>(out_[cut]) & 0xC0) == 0x80) --cut;
            (*out_to_)(std::string_view(out_).substr(from, cut - from));
            from = cut;
        }
        out_.erase(0, from);
        return;
    }
    out_.append(s.data(), s.size());
    if (out_.size() > kMaxHeldText) {
        counting_ = true;
        out_ = std::string();
    }
}

void Layout::line_break() {
    if (skipped_ > 0) return;
    write_breaks();
    if (!line_empty())
        end_line();
    else
        blank_line(levels_.size());
    space_ = false;
    cell_sep_ = false;
}

// The breaks wanted before content: the current line ended, and a blank
// line when one is wanted and none is there yet.
void Layout::write_breaks() {
    if (want_ == 0) return;
    if (!line_empty()) end_line();
    if (want_ == 2) blank_line(gap_depth_);
    want_ = 0;
    space_ = false;
}

void Layout::begin_content() {
    write_breaks();
    gap_depth_ = levels_.size();
    if (line_empty()) {
        write_prefix();
        space_ = false;
        cell_sep_ = false;
    } else if (cell_sep_) {
        line_ += " | ";
        note_link_text(' ');
        space_ = false;
        cell_sep_ = false;
    } else if (space_) {
        line_ += ' ';
        note_link_text(' ');
        space_ = false;
    }
}

void Layout::end_line() {
    trim_blanks_right(line_);
    bool text = line_text_;
    if (text || (any_text_ && (pre_ > 0 || blank_run_ == 0))) {
        put(line_);
        put("\n");
        if (text) kept_ = written_;
        blank_run_ = text ? 0 : blank_run_ + 1;
    }
    line_.clear();
    line_written_ = 0;
    line_text_ = false;
}

// A line without text; never before the first text, and outside <pre>
// never two in a row.
void Layout::blank_line(size_t depth) {
    if (!any_text_ || (pre_ == 0 && blank_run_ > 0)) return;
    std::string prefix = blank_prefix(depth);
    trim_blanks_right(prefix);
    put(prefix);
    put("\n");
    ++blank_run_;
}

std::string Layout::blank_prefix(size_t depth) const {
    std::string prefix;
    for (size_t i = 0; i < std::min({depth, levels_.size(), kMaxLevels}); ++i) levels_[i].append_rest(prefix);
    return prefix;
}

void Layout::write_prefix() {
    size_t shown = std::min(levels_.size(), kMaxLevels);
    for (size_t i = 0; i < shown; ++i) {
        Level& l = levels_[i];
        if (l.first_pending)
            l.append_first(line_);
        else
            l.append_rest(line_);
        l.first_pending = false;
    }
    if (levels_.size() > shown && levels_.back().first_pending) {
        levels_.back().append_first(line_);
        levels_.back().first_pending = false;
    }
}

size_t Layout::text() {
    if (!line_empty()) end_line();
    // no blank lines at the end
    if (out_to_) {
        if (!out_.empty()) (*out_to_)(out_);
        out_.clear();
    } else if (!counting_) {
        out_.resize(kept_);
    }
    return kept_;
}

// The charset of a document that declares none: its byte order mark's,
// else UTF-8 when its bytes are well-formed UTF-8, else windows-1252.
std::string undeclared_charset(std::string_view html, bool& by_mark) {
    by_mark = true;
    if (html.size() >= 3 && html.compare(0, 3, "\xEF\xBB\xBF") == 0) return "UTF-8";
    if (html.size() >= 2 && html.compare(0, 2, "\xFE\xFF") == 0) return "UTF-16";
    if (html.size() >= 2 && html.compare(0, 2, "\xFF\xFE") == 0) return "UTF-16";
    by_mark = false;
    return is_utf8(html) ? "UTF-8" : "WINDOWS-1252";
}

// The work of the parser's attribute checks: each attribute of a start tag
// is compared with the ones before it, k * k for a tag of k. The tags are
// found as the parser finds them: `<` and a letter, attributes as names of
// at most 100 characters (a longer name is read as several), a value quoted
// or up to a blank or `>`; comments and the content of script and style
// hold none. What the parser would pass over counts as an attribute too.
uint64_t attribute_work(std::string_view s) {
    const size_t n = s.size();
    auto at = [&](size_t k) { return k < n ? s[k] : '\0'; };
    auto skip_blanks = [&](size_t& i) {
        while (i < n && is_html_space(s[i])) ++i;
    };
    uint64_t work = 0;
    size_t i = 0;
    while (i < n) {
        if (s[i] != '<') {
            ++i;
        } else if (s.compare(i, 4, "<!--") == 0) {
            size_t end = s.find("-->", i + 4);
            i = end == std::string_view::npos ? n : end + 3;
        } else if (!is_ascii_letter(at(i + 1))) {
            ++i;
        } else {
            size_t name = ++i;
            while (i < n && is_name_char(s[i])) ++i;
            std::string_view element = s.substr(name, i - name);
            // the parser reads a name 100 characters at a time, the rest as attributes
            uint64_t k = (element.size() - 1) / 100;
            skip_blanks(i);
            while (i < n && s[i] != '>' && !(s[i] == '/' && at(i + 1) == '>')) {
                if (is_ascii_letter(s[i]) || s[i] == '_' || s[i] == ':' || s[i] == '.') {
                    size_t begin = i;
                    while (i < n && is_name_char(s[i])) ++i;
                    k += (i - begin + 99) / 100;
                    skip_blanks(i);
                    if (at(i) == '=') {
                        ++i;
                        skip_blanks(i);
                        char quote = at(i);
                        if (quote == '"' || quote == '\'') {
                            size_t end = s.find(quote, i + 1);
                            i = end == std::string_view::npos ? n : end + 1;
                        } else {
                            while (i < n && !is_html_space(s[i]) && s[i] != '>') ++i;
                        }
                    }
                } else {
                    ++k;
                    while (i < n && !is_html_space(s[i]) && s[i] != '>' && !(s[i] == '/' && at(i + 1) == '>')) ++i;
                }
                skip_blanks(i);
            }
            work += k * k;
            bool empty = i < n && s[i] == '/';  // <script/> has no content
            bool raw = !empty && ((element.size() == 6 && same_ignoring_case(element.data(), "script", 6)) ||
                                  (element.size() == 5 && same_ignoring_case(element.data(), "style", 5)));
            if (!raw) continue;
            // the content runs to the element's end tag, whatever it holds
            for (i = s.find("</", i); i != std::string_view::npos; i = s.find("</", i + 2))
                if (n - i >= 2 + element.size() && same_ignoring_case(s.data() + i + 2, element.data(), element.size()))
                    break;
            if (i == std::string_view::npos) i = n;
        }
    }
    return work;
}

// Lays the input out, unless it would cost the parser more than its budget:
// false then.
bool lay_out(Layout& layout, const ParserInput& input) {
    if (attribute_work(input.text()) > parser_budget(input.size())) return false;
    return layout.run(input) || !layout.over_budget();
}

}  // namespace

bool html_to_text(const std::string& html, const std::string& charset, const TextSink& out) {
    std::string used = html_charset(charset);
    std::optional<ParserInput> input;
    if (!used.empty()) input = ParserInput::read(html, used);
    bool meta_counts = false;
    if (!input) {
        bool by_mark = false;
        used = undeclared_charset(html, by_mark);
        meta_counts = !by_mark;
        input = ParserInput::read(html, used);
        if (!input) input = ParserInput::as_is(html);  // no iconv table for UTF-8 at all
    }
    if (input->text().find_first_not_of(" \t\r\n\f") == std::string_view::npos) return true;
    std::optional<Layout> layout;
    layout.emplace(used, meta_counts);
    if (!lay_out(*layout, *input)) return false;
    if (layout->charset_of_meta()) {
        // The document names its charset in a <meta>: read it again in that one.
        used = *layout->charset_of_meta();
        if (std::optional<ParserInput> reread = ParserInput::read(html, used)) input = std::move(reread);
        layout.emplace(used, false);
        if (!lay_out(*layout, *input)) return false;
    }
    size_t size = layout->text();
    if (layout->held()) {
        if (size > 0) out(layout->held_text());
        return true;
    }
    // Too long to hold: laid out once more, the text handed on as it comes.
    layout.emplace(used, out, size);
    layout->run(*input);
    layout->text();
    return true;
}

std::optional<std::string> html_to_text(const std::string& html, const std::string& charset) {
    std::string text;
    if (!html_to_text(html, charset, [&](std::string_view piece) { text.append(piece.data(), piece.size()); }))
        return std::nullopt;
    return text;
}

}  // namespace brantok
