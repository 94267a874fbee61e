#include "util/charset.h"

#include <cerrno>
#include <iconv.h>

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

std::optional<std::u32string> decode_charset(const std::string& bytes, const std::string& charset) {
    Converter cv("UTF-32LE", iconv_charset(charset).c_str());
    if (!cv.ok()) return std::nullopt;
    std::u32string out;
    std::string in = bytes;
    char* src = in.empty() ? nullptr : &in[0];
    size_t left = in.size();
    char block[4096];
    while (left > 0) {
        char* dst = block;
        size_t room = sizeof block;
        size_t r = iconv(cv.get(), &src, &left, &dst, &room);
        for (char* p = block; p + 4 <= dst; p += 4) out += static_cast<char32_t>(le32_at(p));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            // a byte that is no character (or a sequence cut off at the end)
            out += U'\uFFFD';
            ++src;
            --left;
            iconv(cv.get(), nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

std::optional<CodePage> CodePage::named(const std::string& setting) {
    std::string name = setting;
    bool digits = !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
    if (digits) name = "CP" + name;
    name = iconv_charset(name);
    CodePage cp(name);
    for (int b = 0x80; b <= 0xFF; ++b) {
        std::string one(1, static_cast<char>(b));
        std::optional<std::u32string> cs = decode_charset(one, name);
        if (!cs) return std::nullopt;
        uint32_t c = cs->size() == 1 ? static_cast<uint32_t>((*cs)[0]) : 0xFFFD;
        if (c != 0xFFFD) cp.byte_of_.emplace(c, static_cast<char>(b));
        append_utf8(cp.utf8_of_[b - 0x80], c);
    }
    return cp;
}

std::string CodePage::from_code_point(uint32_t c) const {
    if (c < 0x80) return std::string(1, static_cast<char>(c));
    auto it = byte_of_.find(c);
    if (it != byte_of_.end()) return std::string(1, it->second);
    std::optional<std::string> ascii = ascii_form(c);
    return ascii ? *ascii : "?";
}

std::optional<std::string> CodePage::from_charset(const std::string& bytes, const std::string& charset) const {
    std::optional<std::u32string> text = decode_charset(bytes, charset);
    if (!text) return std::nullopt;
    std::string out;
    out.reserve(text->size());
    for (char32_t c : *text) out += from_code_point(static_cast<uint32_t>(c));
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
