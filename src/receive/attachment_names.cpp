#include "receive/attachment_names.h"

namespace brantok {

std::optional<std::string> attachment_description(std::string_view line) {
    size_t name = line.find("name=");
    if (name == std::string_view::npos) return std::nullopt;
    size_t open = line.find('"', name + 5);
    if (open == std::string_view::npos) return std::nullopt;
    size_t close = line.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;

    std::string_view quoted = line.substr(open + 1, close - open - 1);
    size_t sep = quoted.find_last_of("/\\");
    if (sep != std::string_view::npos) quoted.remove_prefix(sep + 1);
    std::string text;
    for (char c : quoted) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) text += c;
    }
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace brantok
