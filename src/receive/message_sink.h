// What the parser of a spool mailbox hands on, message by message: the
// head of each message (its captured fields and addresses), then its text,
// its attachments as they are decoded, and the copy of its header lines.
// The filer (message_filer.h) writes them into the cc:Mail store; tests
// and the fuzz target keep them in memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brantok {

// The head of a parsed message: the fields that the store keeps, as the
// header gave them (unfolded; with decode=1 their encoded words decoded).
struct MessageHead {
    // The address fields split into their addresses, in header order: From,
    // To, cc, bcc, Newsgroups.
    enum Kind { kFrom, kTo, kCc, kBcc, kNewsgroups, kKinds };
    std::vector<std::string> addresses[kKinds];
    // The last newsgroup of each Newsgroups field, in header order.
    std::vector<std::string> last_newsgroups;
    std::optional<std::string> subject;
    // The text of each Date field (its line, up to the bound of a field),
    // in header order: the last one dates the message.
    std::vector<std::string> dates;
};

// The line of the text that names an attachment: "<<Attachment: ...>>"
// with its description and the path by which the store keeps it.
inline std::string attachment_note(const std::string& description, const std::string& path) {
    return "\r\n<<Attachment: " + description + " {ccMail: " + path + "}>>\r\n";
}

class MessageSink {
public:
    virtual ~MessageSink() = default;

    // A marker line opened a message.
    virtual void message_begins() = 0;
    // The header has ended.
    virtual void header_ends(const MessageHead& head) = 0;
    // Bytes of the text, with CR LF line ends.
    virtual void text(std::string_view bytes) = 0;
    // With the setting append: bytes of the copy of the header lines.
    virtual void header_copy(std::string_view bytes) = 0;

    // An attachment begins; its bytes follow.
    virtual void attachment_begins() = 0;
    virtual void attachment_bytes(const void* data, size_t n) = 0;
    // The attachment is complete and described as `description`: the sink
    // puts the note line that names it (attachment_note) onto the text.
    virtual void attachment_ends(const std::string& description) = 0;

    // The message is complete.
    virtual void message_ends() = 0;
};

}  // namespace brantok
