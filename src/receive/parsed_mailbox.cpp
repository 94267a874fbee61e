/*
 * Turns the parser's events into a vector of messages held in memory. A message's beginning
 * appends an element, and the events that follow fill that last element. The parser is driven over
 * the text until it stops reading, and only then is it told that the input ended and made to close
 * what is still open.
 */
#include "receive/parsed_mailbox.h"

#include "receive/mailbox_reader.h"

namespace brantok {

namespace {

// Apart from message_begins, the handlers write to out_.back(), so a message must have begun
// first; likewise attachment bytes need a begun attachment.
class MemorySink : public MessageSink {
public:
    explicit MemorySink(std::vector<ParsedMessage>& out) : out_(out) {}
    void message_begins() override { out_.emplace_back(); }
    void header_ends(const MessageHead& head) override { out_.back().head = head; }
    void text(std::string_view bytes) override { out_.back().text.append(bytes.data(), bytes.size()); }
    void header_copy(std::string_view bytes) override { out_.back().header_copy.append(bytes.data(), bytes.size()); }
    void attachment_begins() override { out_.back().attachments.emplace_back(); }
    void attachment_bytes(const void* data, size_t n) override {
        out_.back().attachments.back().bytes.append(static_cast<const char*>(data), n);
    }
    void attachment_ends(const std::string& description) override {
        ParsedMessage& m = out_.back();
        m.attachments.back().description = description;
        // The attachment is already in the list, so its size is the number counted from 1: the
        // first gives "ATT1".
        m.text += attachment_note(description, "ATT" + std::to_string(m.attachments.size()));
    }
    void message_ends() override { out_.back().complete = true; }

private:
    std::vector<ParsedMessage>& out_;
};

}  // namespace

std::vector<ParsedMessage> parse_mailbox_text(std::string_view mailbox, const ParseOptions& options, size_t block) {
    std::vector<ParsedMessage> out;
    MemorySink sink(out);
    TextSource source(mailbox);
    MailboxReader reader(source, block);
    MessageParser parser(options, sink);
    bool closed = false;
    while (parser.read_from(reader, &closed)) {}
    parser.input_ended();
    parser.close_open_message();
    return out;
}

}  // namespace brantok
