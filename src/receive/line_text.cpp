/*
 * Searches a line in place by trying the pattern at successive positions until one matches in
 * full.
 */
#include "receive/line_text.h"

#include <cstring>

namespace brantok {

bool contains_upper(std::string_view text, std::string_view pattern) {
    // An empty pattern would otherwise match at once.
    if (pattern.empty() || text.size() < pattern.size()) return false;
    for (size_t k = 0; k + pattern.size() <= text.size(); ++k) {
        size_t j = 0;
        for (; j < pattern.size(); ++j) {
            unsigned char t = static_cast<unsigned char>(text[k + j]);
            unsigned char p = static_cast<unsigned char>(pattern[j]);
            // 'b' (0x62) less 0x20 is 'B', so "base64" matches "BASE64"; a lower-case pattern
            // letter matches only itself.
            if (!(t == p || (t >= 'a' && t <= 'z' && p == t - 0x20))) break;
        }
        if (j == pattern.size()) return true;
    }
    return false;
}

}  // namespace brantok
