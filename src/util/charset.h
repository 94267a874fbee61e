// Character sets: text in a charset that a message declares, converted
// into the palmtop's code page; and code page text converted into UTF-8.
// The tables are the C library's (iconv); what a code page lacks becomes a
// close ASCII form ("é" e, "“" ", "—" -) or "?", never nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brantok {

class CodePage {
public:
    // The code page a setting names: "437", "850", "1252" (any number is
    // "CP" and the number), "latin1", or a charset name the host knows.
    // Nothing when the host has no table for it, or when it is no
    // ASCII-compatible single-byte code page (every byte one character,
    // 0x00-0x7F unchanged, and some byte above 0x7F a character of its
    // own: UTF-8 and ASCII are none).
    static std::optional<CodePage> named(const std::string& setting);

    // The charset name of the code page ("CP437").
    const std::string& name() const { return name_; }
    // Its name in MIME, as IANA registers it: "IBM437" for CP437,
    // "windows-1252" for CP1252, the charset name for the others.
    std::string mime_name() const;

    // `bytes` in `charset` (a MIME charset name: UTF-8, ISO-8859-1,
    // windows-1252 ...) as text of this code page. Nothing when the charset
    // is unknown; bytes that are no character of it become "?".
    std::optional<std::string> from_charset(const std::string& bytes, const std::string& charset) const;
    // One character as this code page writes it, or its close ASCII form,
    // or "?".
    std::string from_code_point(uint32_t c) const;
    // The same appended to `out`.
    void put_code_point(uint32_t c, std::string& out) const;
    // Text of this code page in UTF-8.
    std::string to_utf8(const std::string& bytes) const;

private:
    explicit CodePage(std::string name) : name_(std::move(name)) {}
    std::string name_;
    std::unordered_map<uint32_t, char> byte_of_;  // code point -> byte 0x80 to 0xFF
    std::string utf8_of_[128];                     // byte 0x80 + i -> UTF-8
};

// Text in a declared charset converted into a code page piece by piece, as
// one stream: a character split between two pieces, and the state of a
// stateful charset (UTF-7, ISO-2022-JP) or the byte order of UTF-16 and
// UTF-32, carry over from one piece to the next.
class CharsetStream {
public:
    // Nothing when the host does not know `charset` (read as mail_charset()
    // says).
    static std::optional<CharsetStream> open(const CodePage& codepage, const std::string& charset);
    CharsetStream(CharsetStream&& other) noexcept;
    CharsetStream& operator=(CharsetStream&& other) noexcept;
    CharsetStream(const CharsetStream&) = delete;
    ~CharsetStream();

    // The characters of `bytes` (and of what the last piece left
    // incomplete) appended to `out` as the code page writes them; a byte
    // that is no character becomes "?".
    void feed(std::string_view bytes, std::string& out);
    // The input has ended: a character left incomplete becomes "?".
    void finish(std::string& out);

private:
    CharsetStream(const CodePage& codepage, void* cd) : codepage_(&codepage), cd_(cd) {}
    void convert(std::string& out, bool last);

    const CodePage* codepage_;
    void* cd_;             // the iconv descriptor
    bool ascii_ = false;   // bytes below 0x80 are ASCII wherever they stand
    // UTF-16 or UTF-32 whose byte order the first bytes tell (a mark, or
    // none: big-endian); empty once chosen
    std::string unordered_;
    std::string pending_;  // bytes not yet converted
};

// The charset that text labelled `label` is read in, as mail readers and
// browsers read it (the WHATWG Encoding Standard): ISO-8859-1 and US-ASCII,
// by any of their names, as WINDOWS-1252, whose characters at 0x80-0x9F
// (quotes, dashes, "...") senders write under those labels; any other label
// as the host's tables name it (upper case, unquoted).
std::string mail_charset(const std::string& label);

// The code points of `bytes` read as `charset`; a byte that is no
// character becomes U+FFFD. Nothing when the charset is unknown.
std::optional<std::u32string> decode_charset(const std::string& bytes, const std::string& charset);

// The same bytes as UTF-8 text, converted as one stream (a stateful or
// multi-byte charset is never cut); a byte that is no character becomes
// U+FFFD. Nothing when the charset is unknown.
std::optional<std::string> utf8_from_charset(std::string_view bytes, const std::string& charset);

// `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool is_utf8(std::string_view text);

// A close ASCII form of a character outside ASCII, or nothing.
std::optional<std::string> ascii_form(uint32_t c);

}  // namespace brantok
