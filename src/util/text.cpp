/*
 * Compares, trims and parses byte strings by fixed ASCII rules built on is_white and upcase, so
 * the host's locale changes nothing. The functions that edit a char* work inside the caller's
 * buffer and allocate nothing: it must be writable, and a returned pointer lives only as long as
 * it does. dos_harmless_name trims and folds a copy of the base name for its test, while the name
 * it returns keeps its own spelling.
 */
#include "util/text.h"

#include <cstring>

namespace brantok {

bool same_ignoring_case(const char* a, const char* b, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        if (upcase(a[k]) != upcase(b[k])) return false;
        // Both bytes are equal here, so a zero ends both texts; going on would read past their
        // ends.
        if (a[k] == '\0') return true;
    }
    return true;
}

bool same_ignoring_case(const char* a, const char* b) {
    return same_ignoring_case(a, b, static_cast<size_t>(-1));
}

bool is_blank_line(const char* line) {
    for (; *line; ++line)
        if (!is_white(*line)) return false;
    return true;
}

char* trim(char* str) {
    if (!str) return nullptr;
    size_t len = std::strlen(str);
    while (len > 0 && is_white(str[len - 1])) str[--len] = '\0';
    size_t lead = 0;
    while (lead < len && is_white(str[lead])) ++lead;
    if (lead > 0) std::memmove(str, str + lead, len - lead + 1);
    return str;
}

std::string& trim(std::string& str) {
    size_t end = str.size();
    while (end > 0 && is_white(str[end - 1])) --end;
    size_t lead = 0;
    while (lead < end && is_white(str[lead])) ++lead;
    str = str.substr(lead, end - lead);
    return str;
}

// "Ann <ann> x" gives "ann"; when a blank, quote, parenthesis or "<" comes before the ">", or no
// ">" follows, the text comes back whole and unchanged.
char* getaddress(char* str) {
    char* lt = std::strchr(str, '<');
    if (lt) {
        char* s = lt + 1;
        char* stop = std::strpbrk(s, " \"()<>");
        if (stop && *stop == '>') {
            *stop = '\0';
            return s;
        }
        return str;
    }
    char* stop = std::strpbrk(str, " \t\"(");
    if (stop) *stop = '\0';
    return str;
}

int32_t atol32(const char* s) {
    while (is_white(*s)) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    // Unsigned, because signed overflow is undefined: "4294967295" comes out as -1.
    uint32_t v = 0;
    while (*s >= '0' && *s <= '9') v = v * 10 + static_cast<uint32_t>(*s++ - '0');
    if (negative) v = 0u - v;
    return static_cast<int32_t>(v);
}

std::string dos_harmless_name(std::string name) {
    while (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        name.erase(0, 2);
    // DOS leaves out blanks: a name of dots and blanks names no file
    if (name.find_first_not_of(". ") == std::string::npos) return "";
    // DOS reads the name up to its first dot, blanks around it and a colon
    // behind it left out ("prn:", " con")
    std::string base = name.substr(0, name.find('.'));
    trim(base);
    if (!base.empty() && base.back() == ':') base.pop_back();
    // Dropping the colon can bare a blank: "con :" becomes "con " and only now "con".
    trim(base);
    for (char& c : base) c = upcase(c);
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
    bool device = false;
    for (const char* d : kDevices) device = device || base == d;
    if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
        base[3] <= '9')
        device = true;
    return device ? "_" + name : name;
}

}  // namespace brantok
