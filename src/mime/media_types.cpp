/*
 * Reads a text table of media types into two maps and answers lookups in both directions. The
 * bytes of the file are gathered whole, cut at each LF, split into words and checked before they
 * enter the maps, so a malformed line or word is passed over and the rest still counts. Keys of
 * both maps are lower case, and the lookups lower their argument to match. A file that cannot be
 * opened or read gives empty maps, with which lookups fall back to the fixed type and the built-in
 * extensions.
 */
#include "mime/media_types.h"

#include <vector>

#include "dos/dos.h"
#include "util/text.h"

namespace brantok {

namespace {

const char kUnknownType[] = "application/octet-stream";

// The table is read in pieces of this size.
constexpr size_t kReadBlock = 16 * 1024;

// CR counts as a blank, so lines that end in CR LF leave no CR on their last word; LF is absent
// because from_text() has already cut there.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A character of a MIME token: printable ASCII other than the blank and
// the specials of RFC 2045.
bool is_token_char(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return false;
    for (const char* s = "()<>@,;:\\\"/[]?="; *s; ++s)
        if (c == *s) return false;
    return true;
}

bool is_token(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_token_char(c)) return false;
    return true;
}

// type/subtype, both tokens: only such a type may go into a header field.
bool is_media_type(const std::string& s) {
    // The split is at the first slash; a second one lands in the subtype and fails there, as "/"
    // is no token character.
    size_t slash = s.find('/');
    return slash != std::string::npos && is_token(s.substr(0, slash)) && is_token(s.substr(slash + 1));
}

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

}  // namespace

MediaTypes MediaTypes::load(Env& env, const std::string& path) {
    DosFile f;
    if (!f.open_exact(path, OpenMode::ReadRegular, env)) return MediaTypes();
    std::string text;
    char buf[kReadBlock];
    // A read of 0 bytes ends the loop at the end of the file and on an error alike, hence the
    // question to read_failed() after it.
    for (size_t got; (got = f.read(buf, sizeof buf)) > 0;) text.append(buf, got);
    // a table read only in part would give some names wrong types
    if (f.read_failed()) return MediaTypes();
    f.close();
    return from_text(text);
}

MediaTypes MediaTypes::load(Env& env) {
    return load(env, env.media_types_path());
}

MediaTypes MediaTypes::from_text(const std::string& text) {
    MediaTypes table;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string::npos ? text.size() : lf;
        table.add_line(text.substr(start, end - start));
        // Without a last LF, `end` is the size of the text and `start` goes one past it, which
        // ends the loop.
        start = end + 1;
    }
    return table;
}

// An extension listed twice keeps its first type; a type listed twice
// keeps its first extension.
void MediaTypes::add_line(const std::string& line) {
    std::vector<std::string> words = words_of(line.substr(0, line.find('#')));
    if (words.size() < 2 || !is_media_type(words[0])) return;
    const std::string& type = words[0];
    for (size_t i = 1; i < words.size(); ++i) {
        std::string ext = words[i];
        if (ext[0] == '.') ext.erase(0, 1);
        // A word of "." alone is empty by now and fails as a token. One like "tar.gz" could not be
        // found, since type_of_name() looks up what follows the last dot.
        if (!is_token(ext) || ext.find('.') != std::string::npos) continue;
        by_extension_.emplace(lowercase(ext), type);
        // The extension keeps its letter case as a value: "text/plain TXT text" maps "txt" and
        // "text" to the type, and the type to "TXT".
        by_type_.emplace(lowercase(type), ext);
    }
}

std::string MediaTypes::type_of_name(const std::string& file_name) const {
    size_t base = file_name.find_last_of("/\\");
    base = base == std::string::npos ? 0 : base + 1;
    size_t dot = file_name.rfind('.');
    // A dot before `base` belongs to a directory ("a.b/c"), one at `base` begins the name, and one
    // at the end has nothing behind it.
    if (dot == std::string::npos || dot <= base || dot + 1 >= file_name.size()) return kUnknownType;
    auto it = by_extension_.find(lowercase(file_name.substr(dot + 1)));
    return it == by_extension_.end() ? kUnknownType : it->second;
}

std::optional<std::string> MediaTypes::extension_of(const std::string& media_type) const {
    std::string type = media_type.substr(0, media_type.find(';'));
    size_t b = 0, e = type.size();
    while (b < e && is_blank(type[b])) ++b;
    while (e > b && is_blank(type[e - 1])) --e;
    type = lowercase(type.substr(b, e - b));
    auto it = by_type_.find(type);
    if (it != by_type_.end()) return it->second;
    static const struct {
        const char* type;
        const char* extension;
    } kBuiltIn[] = {
        {"text/plain", "txt"},
        {"text/html", "html"},
        {"application/pgp-signature", "asc"},
        {"message/rfc822", "eml"},
    };
    for (const auto& b : kBuiltIn)
        if (type == b.type) return std::string(b.extension);
    return std::nullopt;
}

}  // namespace brantok
