#include "inspect/shown_text.h"

#include <cstdlib>
#include <langinfo.h>
#include <locale.h>

#include "dos/dos.h"
#include "util/text.h"

namespace brantok {

namespace {

// The charset of the locale the user chose, without changing this
// process's own locale (the conversions of the program stay the C
// library's defaults). A locale the host has not installed still names
// its charset: "de_DE.UTF-8@euro" is UTF-8.
std::string locale_charset() {
    locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (loc != static_cast<locale_t>(nullptr)) {
        std::string name = ::nl_langinfo_l(CODESET, loc);
        ::freelocale(loc);
        return name;
    }
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(var);
        if (!value || !*value) continue;
        std::string v = value;
        size_t dot = v.find('.');
        return dot == std::string::npos ? "" : v.substr(dot + 1, v.find('@', dot) - dot - 1);
    }
    return "";
}

// The C1 controls of `text` as `?`: their UTF-8 forms (C2 80 to C2 9F),
// and with `bytes` also a byte 0x80 to 0x9F of its own.
std::string c1_shown(const std::string& text, bool bytes) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char u = static_cast<unsigned char>(text[i]);
        unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (u == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += '?';
            ++i;
        } else {
            out += bytes && u >= 0x80 && u <= 0x9F ? '?' : text[i];
        }
    }
    return out;
}

}  // namespace

ShownText::ShownText(std::optional<CodePage> codepage, std::optional<CodePage> target, bool utf8_target,
                     bool terminal)
    : codepage_(std::move(codepage)), target_(std::move(target)), utf8_target_(utf8_target), terminal_(terminal) {}

ShownText ShownText::for_stdout(const std::string& codepage_setting, bool raw, bool terminal) {
    if (raw) return ShownText(std::nullopt, std::nullopt, false, terminal);
    std::string charset = locale_charset();
    std::string upper;
    for (char c : charset) upper += upcase(c);
    bool utf8 = upper == "UTF-8" || upper == "UTF8";
    // C and POSIX name ASCII: no charset was chosen, the bytes stay
    if (!utf8 && (upper.empty() || upper == "ANSI_X3.4-1968" || upper == "ASCII" || upper == "US-ASCII"))
        return ShownText(std::nullopt, std::nullopt, false, terminal);
    std::optional<CodePage> cp = CodePage::named(codepage_setting);
    std::optional<CodePage> target = utf8 ? std::nullopt : CodePage::named(charset);
    // a charset of the locale that is no code page (EUC-JP) gets the bytes
    if (!cp || (!utf8 && !target) || (target && target->name() == cp->name()))
        return ShownText(std::nullopt, std::nullopt, false, terminal);
    return ShownText(cp, target, utf8, terminal);
}

std::string ShownText::converted(const std::string& stored) const {
    // the bytes as stored; on a terminal a C1 control byte (0x9B is CSI on
    // an 8-bit terminal) or its UTF-8 form shown as `?`
    if (!codepage_) return terminal_ ? c1_shown(stored, true) : stored;
    std::string utf8 = codepage_->to_utf8(stored);
    // a C1 control (U+0080 to U+009F) acts on a terminal as ESC does
    if (utf8_target_) return terminal_ ? c1_shown(utf8, false) : utf8;
    std::string out;
    std::optional<std::u32string> points = decode_charset(utf8, "UTF-8");
    if (!points) return stored;
    for (char32_t c : *points) {
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (terminal_ && c <= 0x9F)
            out += '?';
        else
            out += target_->from_code_point(c);
    }
    return out;
}

std::string ShownText::host_line(const std::string& text) const {
    std::string t = text;
    for (char& c : t)
        if (is_control(c)) c = terminal_ ? '?' : ' ';
    return t;
}

std::string ShownText::line(const std::string& stored) const {
    return converted(host_line(stored));
}

std::string ShownText::text(const std::string& stored) const {
    std::string t = stored;
    if (terminal_)
        for (char& c : t)
            if (is_control(c) && c != '\n' && c != '\t') c = '?';
    return converted(t);
}

}  // namespace brantok
