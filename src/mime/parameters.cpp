#include "mime/parameters.h"

#include <cstdlib>
#include <map>
#include <vector>

#include "mime/encoded_words.h"
#include "util/text.h"

namespace brantok {

namespace {

struct Parameter {
    std::string key;  // as written, upper case: "FILENAME*0*"
    std::string value;
    bool quoted = false;
};

// The parameters behind the first ";" of a field text.
std::vector<Parameter> split_parameters(const std::string& field) {
    std::vector<Parameter> out;
    size_t pos = field.find(';');
    while (pos != std::string::npos && pos < field.size()) {
        ++pos;  // behind the ";"
        while (pos < field.size() && is_white(field[pos])) ++pos;
        size_t eq = pos;
        while (eq < field.size() && field[eq] != '=' && field[eq] != ';') ++eq;
        if (eq >= field.size() || field[eq] == ';') {
            pos = eq < field.size() ? eq : std::string::npos;
            continue;
        }
        Parameter p;
        p.key = field.substr(pos, eq - pos);
        trim(p.key);
        for (char& c : p.key) c = upcase(c);
        size_t v = eq + 1;
        while (v < field.size() && is_white(field[v])) ++v;
        if (v < field.size() && field[v] == '"') {
            p.quoted = true;
            size_t i = v + 1;
            // a backslash quotes only a quote or a backslash: a Windows path
            // ("C:\DOS\CMD.COM", as older mailers write it) keeps its own
            for (; i < field.size() && field[i] != '"'; ++i) {
                if (field[i] == '\\' && i + 1 < field.size() && (field[i + 1] == '"' || field[i + 1] == '\\')) ++i;
                p.value += field[i];
            }
            pos = field.find(';', i);
        } else {
            size_t end = field.find(';', v);
            p.value = field.substr(v, end == std::string::npos ? std::string::npos : end - v);
            trim(p.value);
            pos = end;
        }
        out.push_back(p);
    }
    return out;
}

// "%XX" is the byte XX (two hex digits, nothing else: no sign, no blank);
// anything else stays as it is.
std::string percent_decoded(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        int hi = s[i] == '%' && i + 2 < s.size() ? hex_digit(s[i + 1]) : -1;
        int lo = hi >= 0 ? hex_digit(s[i + 2]) : -1;
        if (lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            continue;
        }
        out += s[i];
    }
    return out;
}

// The longest value of one line of a parameter: a longer one goes out in
// continuations.
constexpr size_t kParameterPiece = 60;

}  // namespace

namespace {

// "charset'language'rest": the charset goes to `charset`, the rest is
// returned; a value without the two quotes is all rest.
std::string without_charset(const std::string& v, std::string& charset) {
    size_t q1 = v.find('\'');
    size_t q2 = q1 == std::string::npos ? std::string::npos : v.find('\'', q1 + 1);
    if (q2 == std::string::npos) return v;
    charset = v.substr(0, q1);
    return v.substr(q2 + 1);
}

// The pieces name*0, name*1 ... in order, up to the first gap; a piece
// whose key carried a "*" is percent-encoded, the first of those also
// names the charset.
std::string joined_pieces(const std::map<int, Parameter>& pieces, std::string& charset) {
    std::string bytes;
    int expect = 0;
    for (const auto& [n, piece] : pieces) {
        if (n != expect++) break;
        if (piece.key != "*") {
            bytes += piece.value;
            continue;
        }
        bytes += percent_decoded(n == 0 ? without_charset(piece.value, charset) : piece.value);
    }
    return bytes;
}

}  // namespace

std::optional<std::string> parameter_value(const std::string& field, const std::string& name, const CodePage& cp) {
    return parameter_value(field, name, &cp);
}

std::optional<std::string> parameter_value(const std::string& field, const std::string& name, const CodePage* cp) {
    std::string want = name;
    for (char& c : want) c = upcase(c);
    std::optional<std::string> plain;
    std::optional<std::string> extended;
    std::map<int, Parameter> pieces;  // continuations by their number
    for (const Parameter& p : split_parameters(field)) {
        if (p.key == want) {
            if (!plain) plain = p.value;
        } else if (p.key == want + "*") {
            if (!extended) extended = p.value;
        } else if (p.key.compare(0, want.size() + 1, want + "*") == 0) {
            std::string n = p.key.substr(want.size() + 1);
            bool star = !n.empty() && n.back() == '*';
            if (star) n.pop_back();
            if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos) continue;
            Parameter piece = p;
            piece.key = star ? "*" : "";
            pieces.emplace(std::atoi(n.c_str()), piece);
        }
    }
    std::string charset, bytes;
    if (extended)
        bytes = percent_decoded(without_charset(*extended, charset));
    else if (!pieces.empty() && pieces.begin()->first == 0)
        bytes = joined_pieces(pieces, charset);
    else if (!plain)
        return std::nullopt;
    else
        bytes = *plain;
    // a value without a charset as today's mailers write it: raw UTF-8, or
    // encoded words inside the quotes (name="=?utf-8?q?...?=")
    if (charset.empty() && cp) {
        bool eight_bit = false;
        for (char c : bytes) eight_bit = eight_bit || static_cast<unsigned char>(c) >= 0x80;
        if (eight_bit && is_utf8(bytes))
            if (std::optional<std::string> text = cp->from_charset(bytes, "UTF-8")) bytes = *text;
        return decode_encoded_words(bytes, *cp);
    }
    if (charset.empty() || !cp) return bytes;
    std::optional<std::string> text = cp->from_charset(bytes, charset);
    return text ? *text : bytes;
}

std::string encode_parameter(const std::string& name, const std::string& utf8, const std::string& fold,
                             const std::string& charset) {
    const bool in_utf8 = charset == "UTF-8";
    bool ascii = true;
    for (char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x7F || static_cast<unsigned char>(c) < 0x20) ascii = false;
    if (ascii) {
        std::string v = name + "=\"";
        for (char c : utf8) {
            if (c == '"' || c == '\\') v += '\\';
            v += c;
        }
        return v + "\"";
    }
    const char* hex = "0123456789ABCDEF";
    std::vector<std::string> encoded;  // a character each, as it is written
    for (char c : utf8) {
        unsigned char u = static_cast<unsigned char>(c);
        bool plain = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '.' ||
                     u == '-' || u == '_' || u == '~';
        std::string e = plain ? std::string(1, c) : std::string("%") + hex[u >> 4] + hex[u & 15];
        // the bytes of one UTF-8 character stay in one piece
        if (in_utf8 && (u & 0xC0) == 0x80 && !encoded.empty())
            encoded.back() += e;
        else
            encoded.push_back(e);
    }
    std::string whole = charset + "''";
    for (const std::string& e : encoded) whole += e;
    if (whole.size() <= kParameterPiece) return name + "*=" + whole;
    // too long for a line: continuations name*0*=, name*1*= ..., one a
    // line, never cutting a character
    std::string v = name + "*0*=" + charset + "''";
    size_t piece = charset.size() + 2, n = 0;
    for (const std::string& e : encoded) {
        if (piece + e.size() > kParameterPiece) {
            v += ";" + fold + name + "*" + std::to_string(++n) + "*=";
            piece = 0;
        }
        v += e;
        piece += e.size();
    }
    return v;
}

std::string unquoted(const std::string& phrase) {
    if (phrase.size() < 2 || phrase.front() != '"' || phrase.back() != '"') return phrase;
    std::string out;
    for (size_t i = 1; i + 1 < phrase.size(); ++i) {
        if (phrase[i] == '\\' && i + 2 < phrase.size()) ++i;
        out += phrase[i];
    }
    return out;
}

}  // namespace brantok
