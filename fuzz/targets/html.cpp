// HTML as text, called directly.
//
// Input parts: the bytes of an HTML document; its charset as a MIME part
// would declare it (missing: none declared).
//
// The text must be well-formed UTF-8 of whole lines (each ended by LF, no
// CR), without a blank at a line's end and without blank lines before or
// after it, and its length bounded by the input's; a document of words
// without markup must come out as those words, one blank between them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "harness.h"
#include "mime/html_text.h"
#include "util/charset.h"

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The words of a document that holds no markup, joined by one blank, as
// a line; nothing when the document is not of that kind.
bool words_only(const std::string& html, std::string& line) {
    line.clear();
    bool space = false;
    for (char c : html) {
        unsigned char u = static_cast<unsigned char>(c);
        if (is_blank(c)) {
            space = true;
            continue;
        }
        if (u < 0x21 || u > 0x7E || c == '<' || c == '&' || c == '>') return false;
        if (space && !line.empty()) line += ' ';
        space = false;
        line += c;
    }
    if (!line.empty()) line += '\n';
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Parts parts(data, size);
    std::string html = parts.get_or(0, "");
    std::string charset = parts.get_or(1, "");
    std::optional<std::string> laid_out = brantok::html_to_text(html, charset);
    if (!laid_out) return 0;  // attached as it is
    std::string text = std::move(*laid_out);

    fuzz::require(brantok::is_utf8(text), "html-utf8", "the text is no well-formed UTF-8");
    fuzz::require(text.find('\r') == std::string::npos, "html-cr", "a CR in the text");
    fuzz::require(text.empty() || text.back() == '\n', "html-last-line", "the last line has no LF");
    fuzz::require(text.find(" \n") == std::string::npos, "html-trailing-blank", "a blank at a line's end");
    fuzz::require(text.empty() || text[0] != '\n', "html-leading-blank-line", "a blank line before the text");
    fuzz::require(text.size() < 2 || text.compare(text.size() - 2, 2, "\n\n") != 0, "html-trailing-blank-line",
                  "a blank line after the text");
    // every input byte may become a few (a character in UTF-8, a list
    // marker, the rule of <hr>), never a length that grows faster
    fuzz::require(text.size() <= 16 * html.size() + 64, "html-length",
                  std::to_string(html.size()) + " bytes of HTML became " + std::to_string(text.size()));
    std::string words;
    if (charset.empty() && words_only(html, words))
        fuzz::require(text == words, "html-plain-words", "words without markup became \"" + text + "\"");
    return 0;
}
