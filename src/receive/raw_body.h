// decode=0: the body of a message as it stands, with CR LF line ends, but
// for its base64 parts, which are decoded into attachments (their headers
// stay in the text, a note line names each attachment).
//
// A "Content-Transfer-Encoding:" line that names base64 starts such a part
// where it stands among the headers of a part: behind a boundary line of
// the message's multipart types (16 of them are looked for), up to the
// blank line. The data ends at a blank line, at an "=" and at a line that
// begins with "--".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mime/base64.h"
#include "receive/body_out.h"
#include "receive/body_reader.h"
#include "receive/part_fields.h"
#include "util/charset.h"

namespace brantok {

class RawBody : public BodyReader {
public:
    // `codepage` for the descriptions of the attachments (nullptr: their
    // bytes stay).
    RawBody(const CodePage* codepage, BodyOut& out) : codepage_(codepage), out_(out) {}

    void begin(const PartFields& message) override;
    void take(const MailboxLine& line) override;
    void take_lines_ahead(MailboxReader& reader) override;
    void input_ended() override;
    void end() override;

private:
    enum class State {
        Body,         // in the text
        PartHeaders,  // the headers of a base64 part, up to their blank line
        DataStart,    // the next line begins the data of a base64 part
        Data,         // in the data
        AfterData,    // the line after the data is dropped
    };

    void handle_body(std::string_view line);
    void handle_part_header(std::string_view line);
    void handle_data(std::string_view line);
    void handle_after_data(std::string_view line);
    void add_boundary(const PartFields& fields);
    bool is_boundary(std::string_view line) const;
    void put_text_line(std::string_view line);
    void open_attachment();
    void finish_data();
    void finish_attachment();

    const CodePage* codepage_;
    BodyOut& out_;
    State state_ = State::Body;
    // the Content-* fields of the part being read
    PartFields part_fields_;
    // the boundaries of the message's multipart parts, and whether the
    // headers of a part are being read (after a boundary line of the
    // message, up to the blank line)
    std::vector<std::string> boundaries_;
    bool in_part_headers_ = false;
    bool whole_line_ = true;  // the piece being read is a whole line
    Base64Decoder decoder_;
};

}  // namespace brantok
