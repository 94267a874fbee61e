#include "util/charset.h"

#include <cerrno>
#include <iconv.h>

#include <map>

#include "util/text.h"

namespace brantok {

namespace {

// One iconv conversion, closed when it goes.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// MIME names the host's tables may spell otherwise.
std::string iconv_charset(std::string charset) {
    trim(charset);
    if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
        charset = charset.substr(1, charset.size() - 2);
    for (char& c : charset) c = upcase(c);
    if (charset == "LATIN1" || charset == "LATIN-1") return "ISO-8859-1";
    if (charset == "ASCII" || charset == "US-ASCII" || charset == "ANSI_X3.4-1968") return "ASCII";
    return charset;
}

}  // namespace

std::string mail_charset(const std::string& label) {
    std::string name = iconv_charset(label);
    if (name == "ISO-8859-1" || name == "ISO8859-1" || name == "ISO_8859-1" || name == "L1" || name == "ASCII" ||
        name == "ISO-IR-100" || name == "CP819" || name == "IBM819" || name == "CSISOLATIN1" ||
        name == "US" || name == "ISO646-US" || name == "CSASCII")
        return "WINDOWS-1252";
    return name;
}

namespace {

// UTF-16 and UTF-32 without a byte order mark are big-endian (RFC 2781);
// the host's tables would read them in the host's order. With a mark, the
// mark tells. Nothing to choose for any other charset.
bool byte_order_open(const std::string& iconv_name) { return iconv_name == "UTF-16" || iconv_name == "UTF-32"; }

std::string with_byte_order(const std::string& iconv_name, std::string_view first) {
    if (!byte_order_open(iconv_name)) return iconv_name;
    auto at = [&](size_t i) { return i < first.size() ? static_cast<unsigned char>(first[i]) : 0x100u; };
    bool marked = iconv_name == "UTF-16"
                      ? (at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF)
                      : (at(0) == 0xFF && at(1) == 0xFE && at(2) == 0 && at(3) == 0) ||
                            (at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF);
    return marked ? iconv_name : iconv_name + "BE";
}

uint32_t le32_at(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8 | static_cast<uint32_t>(u[2]) << 16 |
           static_cast<uint32_t>(u[3]) << 24;
}

void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Letters of Latin-1 and Latin Extended-A without their marks, from U+00C0.
const char kLatinBase[] =
    "AAAAAAACEEEEIIII"  // C0-CF (C6 AE is done apart)
    "DNOOOOO*OUUUUYTs"  // D0-DF
    "aaaaaaaceeeeiiii"  // E0-EF
    "dnooooo/ouuuuyty"  // F0-FF
    "AaAaAaCcCcCcCcDd"  // 100-10F
    "DdEeEeEeEeEeGgGg"  // 110-11F
    "GgGgHhHhIiIiIiIi"  // 120-12F
    "IiJjJjKkkLlLlLlL"  // 130-13F
    "lLlNnNnNnnNnOoOo"  // 140-14F
    "OoOoRrRrRrSsSsSs"  // 150-15F
    "SsTtTtTtUuUuUuUu"  // 160-16F
    "UuUuWwYyYZzZzZzs";  // 170-17F

}  // namespace

std::optional<std::string> ascii_form(uint32_t c) {
    switch (c) {
    case 0x00A0: return " ";
    case 0x00A9: return "(c)";
    case 0x00AE: return "(R)";
    case 0x00C6: return "AE";
    case 0x00E6: return "ae";
    case 0x00DF: return "ss";
    case 0x0152: return "OE";
    case 0x0153: return "oe";
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2212: return "-";
    case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2032: return "'";
    case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x2033: return "\"";
    case 0x2026: return "...";
    case 0x2022: case 0x2023: case 0x2043: return "*";
    case 0x2039: return "<";
    case 0x203A: return ">";
    case 0x20AC: return "EUR";
    case 0x2122: return "(TM)";
    case 0x2002: case 0x2003: case 0x2009: case 0x200A: case 0x202F: return " ";
    case 0x200B: case 0x200C: case 0x200D: case 0xFEFF: return "";
    default: break;
    }
    if (c >= 0x00C0 && c <= 0x017F) return std::string(1, kLatinBase[c - 0x00C0]);
    return std::nullopt;
}

namespace {

// Runs `cv` over `bytes`: `emit(block, n)` takes each piece converted,
// `bad()` stands for a byte that is no character (or a sequence cut off at
// the end), which is passed over. With `finish`, the end of a stateful
// charset's text (a shift back to ASCII) is emitted too. With `keep_cut`, a
// character cut off at the end is not converted: it waits for the bytes
// that follow it. Returns the number of bytes at the end not converted.
template <class Emit, class Bad>
size_t convert_all(iconv_t cv, std::string_view bytes, Emit emit, Bad bad, bool finish, bool keep_cut = false) {
    // iconv only reads through its input pointer
    char* src = bytes.empty() ? nullptr : const_cast<char*>(bytes.data());
    size_t left = bytes.size();
    char block[4096];
    while (left > 0) {
        char* dst = block;
        size_t room = sizeof block;
        size_t r = iconv(cv, &src, &left, &dst, &room);
        emit(block, static_cast<size_t>(dst - block));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            if (errno == EINVAL && keep_cut) return left;
            // back to the initial state, giving first what the state
            // holds (a letter that waits for a mark)
            dst = block;
            room = sizeof block;
            iconv(cv, nullptr, nullptr, &dst, &room);
            emit(block, static_cast<size_t>(dst - block));
            bad();
            ++src;
            --left;
        }
    }
    if (!finish) return 0;
    char* dst = block;
    size_t room = sizeof block;
    if (iconv(cv, nullptr, nullptr, &dst, &room) != static_cast<size_t>(-1)) emit(block, static_cast<size_t>(dst - block));
    return 0;
}

// The charset reads every byte 0x00-0x7F as that ASCII character, whatever
// stands before or after it: UTF-8 (no byte of a longer sequence is below
// 0x80) and the single-byte ISO-8859 and Windows code pages. Not
// windows-1255 and -1258: the host's tables join a letter, an ASCII one
// too, with the marks that follow it, and hold it back until they see what
// follows.
bool ascii_transparent(const std::string& iconv_name) {
    return iconv_name == "UTF-8" || iconv_name.compare(0, 9, "ISO-8859-") == 0 ||
           (iconv_name.compare(0, 11, "WINDOWS-125") == 0 && iconv_name != "WINDOWS-1255" &&
            iconv_name != "WINDOWS-1258");
}

// The runs of `bytes`, in order: `ascii(run)` takes each run of bytes below
// 0x80, `other(run, last)` each run of the others, `last` for the run that
// ends `bytes` (it may end inside a character).
template <class Ascii, class Other>
void split_ascii(std::string_view bytes, Ascii ascii, Other other) {
    size_t i = 0;
    while (i < bytes.size()) {
        size_t j = i;
        bool plain = static_cast<unsigned char>(bytes[i]) < 0x80;
        while (j < bytes.size() && (static_cast<unsigned char>(bytes[j]) < 0x80) == plain) ++j;
        if (plain)
            ascii(bytes.substr(i, j - i));
        else
            other(bytes.substr(i, j - i), j == bytes.size());
        i = j;
    }
}

}  // namespace

std::optional<std::u32string> decode_charset(const std::string& bytes, const std::string& charset) {
    Converter cv("UTF-32LE", with_byte_order(iconv_charset(charset), bytes).c_str());
    if (!cv.ok()) return std::nullopt;
    std::u32string out;
    convert_all(
        cv.get(), bytes,
        [&](const char* block, size_t n) {
            for (size_t i = 0; i + 4 <= n; i += 4) out += static_cast<char32_t>(le32_at(block + i));
        },
        [&] { out += U'\uFFFD'; }, true);
    return out;
}

namespace {

// The length of the well-formed UTF-8 sequence at `i` of `text`, 0 when
// none begins there (no overlong forms, no surrogates, nothing above
// U+10FFFF).
size_t utf8_sequence(std::string_view text, size_t i) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    unsigned char c = s[i];
    if (c < 0x80) return 1;
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > n) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

}  // namespace

std::optional<std::string> utf8_from_charset(std::string_view bytes, const std::string& charset) {
    Converter cv("UTF-8", iconv_charset(charset).c_str());
    if (!cv.ok()) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    convert_all(
        cv.get(), bytes, [&](const char* block, size_t n) { out.append(block, n); },
        [&] { out += "\xEF\xBF\xBD"; }, true);
    if (is_utf8(out)) return out;
    // The host's UTF-8 passes forms through that are no characters (above
    // U+10FFFF): each of their bytes is U+FFFD too.
    std::string whole;
    whole.reserve(out.size());
    for (size_t i = 0; i < out.size();) {
        size_t len = utf8_sequence(out, i);
        if (len == 0) {
            whole += "\xEF\xBF\xBD";
            ++i;
        } else {
            whole.append(out, i, len);
            i += len;
        }
    }
    return whole;
}

bool is_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t len = utf8_sequence(text, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::optional<CharsetStream> CharsetStream::open(const CodePage& codepage, const std::string& charset) {
    std::string name = mail_charset(charset);
    iconv_t cd = iconv_open("UTF-32LE", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    CharsetStream stream(codepage, cd);
    // the byte order is chosen once the first bytes have come
    if (byte_order_open(name)) stream.unordered_ = name;
    stream.ascii_ = ascii_transparent(name);
    return stream;
}

CharsetStream::CharsetStream(CharsetStream&& other) noexcept
    : codepage_(other.codepage_), cd_(other.cd_), ascii_(other.ascii_), unordered_(std::move(other.unordered_)),
      pending_(std::move(other.pending_)) {
    other.cd_ = nullptr;
}

CharsetStream& CharsetStream::operator=(CharsetStream&& other) noexcept {
    if (this != &other) {
        if (cd_) iconv_close(static_cast<iconv_t>(cd_));
        codepage_ = other.codepage_;
        cd_ = other.cd_;
        ascii_ = other.ascii_;
        unordered_ = std::move(other.unordered_);
        pending_ = std::move(other.pending_);
        other.cd_ = nullptr;
    }
    return *this;
}

CharsetStream::~CharsetStream() {
    if (cd_) iconv_close(static_cast<iconv_t>(cd_));
}

void CharsetStream::feed(std::string_view bytes, std::string& out) {
    pending_.append(bytes.data(), bytes.size());
    convert(out, false);
}

void CharsetStream::finish(std::string& out) {
    convert(out, true);
    // a stateful charset may still have a character to give
    char block[64];
    char* dst = block;
    size_t room = sizeof block;
    iconv(static_cast<iconv_t>(cd_), nullptr, nullptr, &dst, &room);
    for (char* p = block; p + 4 <= dst; p += 4) codepage_->put_code_point(le32_at(p), out);
}

// Converts what is pending; a character cut off at the end stays pending
// until the next piece, unless this is the last.
void CharsetStream::convert(std::string& out, bool last) {
    if (!unordered_.empty()) {
        if (pending_.size() < 4 && !last) return;  // a byte order mark may still come
        iconv_t cd = iconv_open("UTF-32LE", with_byte_order(unordered_, pending_).c_str());
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            iconv_close(static_cast<iconv_t>(cd_));
            cd_ = cd;
        }
        unordered_.clear();
    }
    auto emit = [&](const char* block, size_t n) {
        for (size_t i = 0; i + 4 <= n; i += 4) codepage_->put_code_point(le32_at(block + i), out);
    };
    auto bad = [&] { out += '?'; };
    size_t left = 0;
    if (ascii_) {
        // a run of ASCII ends any character before it: only the last run
        // may wait for the next piece
        split_ascii(
            pending_, [&](std::string_view run) { out.append(run.data(), run.size()); },
            [&](std::string_view run, bool at_end) {
                left = convert_all(static_cast<iconv_t>(cd_), run, emit, bad, false, at_end && !last);
            });
    } else {
        left = convert_all(static_cast<iconv_t>(cd_), pending_, emit, bad, false, !last);
    }
    pending_.erase(0, pending_.size() - left);
}

namespace {

// A code page as the palmtop has one: every byte one character by itself,
// and 0x00-0x7F the ASCII characters. Multi-byte charsets (SHIFT_JIS,
// BIG5, CP932: a lead byte takes the next byte with it), stateful ones
// and those that move ASCII elsewhere (EBCDIC) are none.
bool ascii_compatible_single_byte(const std::string& charset) {
    for (int b = 0; b < 0x80; ++b) {
        std::optional<std::u32string> cs = decode_charset(std::string(1, static_cast<char>(b)), charset);
        if (!cs || cs->size() != 1 || (*cs)[0] != static_cast<char32_t>(b)) return false;
    }
    for (int b = 0x80; b <= 0xFF; ++b) {
        // a lead byte would swallow the letter behind it
        std::optional<std::u32string> cs = decode_charset(std::string(1, static_cast<char>(b)) + "A", charset);
        if (!cs || cs->size() != 2 || (*cs)[1] != U'A') return false;
    }
    return true;
}

}  // namespace

std::optional<CodePage> CodePage::named(const std::string& setting) {
    std::string name = setting;
    bool digits = !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
    if (digits) name = "CP" + name;
    name = iconv_charset(name);
    if (!ascii_compatible_single_byte(name)) return std::nullopt;
    CodePage cp(name);
    for (int b = 0x80; b <= 0xFF; ++b) {
        std::string one(1, static_cast<char>(b));
        std::optional<std::u32string> cs = decode_charset(one, name);
        if (!cs) return std::nullopt;
        uint32_t c = cs->size() == 1 ? static_cast<uint32_t>((*cs)[0]) : 0xFFFD;
        if (c != 0xFFFD) cp.byte_of_.emplace(c, static_cast<char>(b));
        append_utf8(cp.utf8_of_[b - 0x80], c);
    }
    // a table in which no byte above 0x7F stands alone for a character
    // (UTF-8, or ASCII) is none
    if (cp.byte_of_.empty()) return std::nullopt;
    return cp;
}

std::string CodePage::mime_name() const {
    if (name_.compare(0, 5, "CP125") == 0) return "windows-" + name_.substr(2);
    if (name_.compare(0, 2, "CP") == 0 && name_.size() == 5) return "IBM" + name_.substr(2);
    return name_;
}

std::string CodePage::from_code_point(uint32_t c) const {
    std::string out;
    put_code_point(c, out);
    return out;
}

void CodePage::put_code_point(uint32_t c, std::string& out) const {
    if (c < 0x80) {
        out += static_cast<char>(c);
        return;
    }
    auto it = byte_of_.find(c);
    if (it != byte_of_.end()) {
        out += it->second;
        return;
    }
    std::optional<std::string> ascii = ascii_form(c);
    out += ascii ? *ascii : "?";
}

std::optional<std::string> CodePage::from_charset(const std::string& bytes, const std::string& charset) const {
    std::string name = iconv_charset(charset);
    if (!ascii_transparent(name)) {
        std::optional<std::u32string> text = decode_charset(bytes, charset);
        if (!text) return std::nullopt;
        std::string out;
        out.reserve(text->size());
        for (char32_t c : *text) put_code_point(static_cast<uint32_t>(c), out);
        return out;
    }
    // ASCII is copied as it is; only the runs of other bytes are converted
    Converter cv("UTF-32LE", name.c_str());
    if (!cv.ok()) return std::nullopt;
    std::string out;
    out.reserve(bytes.size());
    auto emit = [&](const char* block, size_t n) {
        for (size_t i = 0; i + 4 <= n; i += 4) put_code_point(le32_at(block + i), out);
    };
    split_ascii(
        bytes, [&](std::string_view run) { out.append(run.data(), run.size()); },
        [&](std::string_view run, bool) { convert_all(cv.get(), run, emit, [&] { out += '?'; }, false); });
    return out;
}

std::string CodePage::to_utf8(const std::string& bytes) const {
    std::string out;
    for (char ch : bytes) {
        unsigned char u = static_cast<unsigned char>(ch);
        if (u < 0x80)
            out += ch;
        else
            out += utf8_of_[u - 0x80];
    }
    return out;
}

}  // namespace brantok
