// Texts of the store as standard output shows them. The store holds the
// palmtop's code page; a terminal of today expects the locale's charset
// (UTF-8, mostly), and takes some bytes as commands: ESC can retitle the
// window or clear the screen, BEL rings.
#pragma once

#include <optional>
#include <string>

#include "util/charset.h"

namespace brantok {

class ShownText {
public:
    // `codepage`: the store's code page, or nothing to keep every byte as
    // it is; `target`: the charset to show it in ("UTF-8", "ISO-8859-1"),
    // or nothing for the bytes as stored. `terminal`: standard output is
    // one, so control characters are shown as "?".
    ShownText(std::optional<CodePage> codepage, std::optional<CodePage> target, bool utf8_target, bool terminal);

    // For standard output of this process: the code page of the `codepage`
    // setting converted into the locale's charset (LC_ALL, LC_CTYPE, LANG),
    // unless `raw` or the locale names none (C, POSIX: plain ASCII);
    // `terminal`: standard output is one (the run's Env says).
    static ShownText for_stdout(const std::string& codepage_setting, bool raw, bool terminal);

    bool terminal() const { return terminal_; }

    // A one-line text (subject, name, description): its control characters
    // become "?" on a terminal and blanks elsewhere (so a line stays a
    // line); then converted. The width in characters stays the byte count
    // of the code page text, so align before converting.
    std::string line(const std::string& stored) const;
    // A text of the host (a path, a message of the program): control
    // characters as in line(), nothing converted.
    std::string host_line(const std::string& text) const;
    // A message text with LF line ends: tabs and line ends stay; on a
    // terminal every other control character becomes "?".
    std::string text(const std::string& stored) const;
    // Code page text converted, nothing else changed.
    std::string converted(const std::string& stored) const;

private:
    std::optional<CodePage> codepage_;
    std::optional<CodePage> target_;
    bool utf8_target_ = false;
    bool terminal_ = false;
};

}  // namespace brantok
