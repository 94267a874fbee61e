// An HTML document as the plain text a person reads in it.
//
// libxml2's HTML parser reads the markup (it mends broken markup the way
// browsers do and decodes the entities); the text is laid out here, from the
// parser's stream of elements and characters:
//
// - White space is collapsed as a browser does (one blank for any run of
//   blanks, tabs and line ends; none at a line's start or end), except
//   inside <pre>, which is kept line for line. A no-break space is a blank
//   that is never collapsed; a soft hyphen is left out.
// - <br> ends a line. p, h1-h6, blockquote, pre, table, ul, ol, dl, hr,
//   address, center, form, fieldset and the section elements are blocks with
//   a blank line before and after; div, tr, li, dt, dd, caption and the like
//   only begin and end a line (a div has no margin in a browser: mail
//   composers write one per line). More than one blank line in a row is
//   never written, except inside <pre>.
// - List items begin with "* " (ul) or "1. ", "2. " ... (ol, from its start
//   and value attributes); what else an item holds, nested lists too, is
//   indented under the item's text. A blockquote's lines begin with "> ".
//   hr is a line of dashes.
// - A link is its text followed by " <url>", unless the URL is the text
//   itself (also when the text leaves out the scheme of an http(s) URL or
//   the "mailto:" of an address, or a trailing slash); a link with no text
//   is just "<url>"; links within the page (#...) and javascript: stand as
//   their text alone.
// - A table is written row by row, one line a row, the cells of a row
//   separated by " | " (a tab would jump across most of a 40-column
//   screen); an empty cell writes nothing, so a layout table of one cell a
//   row reads as plain lines.
// - An image is its alt text, nothing when it has none.
// - head (title included), script, style, template and Office's <xml>
//   islands, comments, a doctype's internal subset, and elements hidden by a
//   `hidden` attribute or an inline style of display:none are left out.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brantok {

// Where text goes in pieces: each ends at the end of a character.
using TextSink = std::function<void(std::string_view piece)>;

// The text a person reads in an HTML document: `html` is the document's bytes in
// `charset` (a MIME charset name; empty when the part declared none: then a <meta>
// charset of the document counts, else UTF-8 when the bytes are well-formed UTF-8,
// else windows-1252). The text is UTF-8 with LF line ends, no trailing blank lines;
// it goes to `out` in pieces once the document is known to be laid out, so that
// nothing is handed on when the result is false.
//
// As browsers do, ISO-8859-1 and US-ASCII are read as windows-1252 (its
// superset that mailers use under those names), a byte order mark names the
// charset of a document that declares none, and a charset that the host's
// iconv does not know counts as not declared. Bytes that are no character of
// the charset become U+FFFD. Every line ends with LF; no text is a document
// without text. False when the document would cost the parser more work
// than a bound (elements nested thousands deep, tags of thousands of
// attributes): such HTML is attached as it is.
//
// The memory it takes stays small beside the document's: the parser reads
// the bytes where they are, or converts them as it reads them (a charset of
// one byte a character); only a short document, one in a charset of
// several bytes a character, or one with a name (an entity's) of more than
// 100 characters beyond ASCII, is copied into UTF-8 first. A text longer than
// 64 KiB is laid out twice, the second time handed on as it comes.
bool html_to_text(const std::string& html, const std::string& charset, const TextSink& out);

// The same text as one string; nothing when html_to_text() is false.
std::optional<std::string> html_to_text(const std::string& html, const std::string& charset);

}  // namespace brantok
