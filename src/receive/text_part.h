// decode=1: one text part of a message on its way into the text: converted
// from its charset into the code page, its uuencoded blocks taken out as
// attachments, its line ends made CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "receive/body_out.h"
#include "util/charset.h"

namespace brantok {

// The text of the message as it is handed on: line ends as CR LF (an LF
// alone gains its CR), no 0x00 (the text ends at its first one). It knows
// how what was written ends, so that parts are joined with a blank line.
class TextOut {
public:
    explicit TextOut(BodyOut& out) : out_(out) {}
    void put(std::string_view bytes);
    // A new block of text begins (a text part, a forwarded message): behind
    // text already written, a blank line first.
    void begin_block();
    // The sink has put an attachment's note line onto the text (it ends
    // with CR LF).
    void after_note() { tail_ = ">>\r\n"; }

private:
    BodyOut& out_;
    std::string tail_;  // the last bytes written, up to four
    std::string converted_;
};

// Where the uuencoded blocks of a text go.
class UuTarget {
public:
    virtual ~UuTarget() = default;
    // false when the message takes no more attachments (the block stays text)
    virtual bool uu_begin(const std::string& description) = 0;
    virtual void uu_bytes(std::string_view bytes) = 0;
    virtual void uu_end() = 0;
};

class TextPart {
public:
    // `charset` as the part declares it (empty: none); with no code page
    // the bytes stay as they are. `verbose` 1 names an unknown charset.
    TextPart(const CodePage* codepage, const std::string& charset, int16_t verbose, TextOut& out, UuTarget& uu);
    // The next decoded bytes of the part.
    void feed(std::string_view bytes);
    // The part has ended.
    void finish();

private:
    enum class Reading { Bytes, Charset, Guess, Utf8 };
    void line(std::string_view line);
    void convert(std::string_view bytes);
    void guess(std::string_view bytes);
    void settle_guess();
    void not_utf8();
    void out(std::string_view bytes) { out_.put(bytes); }

    const CodePage* codepage_;
    TextOut& out_;
    UuTarget& uu_;
    Reading reading_ = Reading::Bytes;
    std::optional<CharsetStream> stream_;
    bool lines_ = false;           // uuencoded blocks are looked for
    std::string partial_;          // a line not yet ended
    std::string begin_line_;       // a "begin" line, until the next tells what it is
    bool in_uu_ = false;
    // Guess: the bytes from the first 8-bit one on, held until they prove
    // to be UTF-8 or not; the state of the UTF-8 check
    std::string held_;
    int continuation_ = 0;
    // the range of the next continuation byte of the character begun
    unsigned char next_low_ = 0x80, next_high_ = 0xBF;
    std::string converted_;
};

}  // namespace brantok
