#include "receive/attachment_names.h"

#include "mime/parameters.h"
#include "util/text.h"

namespace brantok {

std::optional<std::string> description_of(std::string_view name) {
    size_t sep = name.find_last_of("/\\");
    if (sep != std::string_view::npos) name.remove_prefix(sep + 1);
    std::string text;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) text += c;
    }
    // saved under its description on the palmtop, it names no device and
    // no other drive
    text = dos_harmless_name(std::move(text));
    if (text.empty()) return std::nullopt;
    // what cc:Mail shows of it, cut at a character (a name left in UTF-8
    // loses no half of one)
    if (text.size() > kMaxDescription) {
        size_t cut = kMaxDescription;
        if (is_utf8(text))
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
    return text;
}

std::optional<std::string> attachment_description(const std::string& type, const std::string& disposition,
                                                  const CodePage* codepage) {
    // A filename that leaves nothing, such as "dir/", falls through to the name parameter.
    if (std::optional<std::string> file = parameter_value(disposition, "filename", codepage))
        if (std::optional<std::string> desc = description_of(*file)) return desc;
    if (std::optional<std::string> name = parameter_value(type, "name", codepage)) return description_of(*name);
    return std::nullopt;
}

}  // namespace brantok
