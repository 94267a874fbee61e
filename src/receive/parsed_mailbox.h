// A spool mailbox parsed into memory: each message's head, text, header
// copy and attachments, without a store and without a file. For looking at
// what an import would file (tests, the fuzz target of the parser).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "receive/mailbox_reader.h"
#include "receive/message_parser.h"
#include "receive/message_sink.h"

namespace brantok {

struct ParsedAttachment {
    std::string description;
    std::string bytes;
};

struct ParsedMessage {
    MessageHead head;
    std::string text;         // CR LF line ends, no 0x00
    std::string header_copy;  // with append
    std::vector<ParsedAttachment> attachments;
    bool complete = false;    // its closing marker (or the end of the mailbox) came
};

// The messages of `mailbox` (the bytes of a spool mailbox) as the parser
// reads them, the reader taking `block` bytes at a time (the import's
// block by default; a small one cuts lines and CR LF pairs where blocks
// end). Attachment notes in the text name an attachment as "ATTn" (n from
// 1 in each message).
std::vector<ParsedMessage> parse_mailbox_text(std::string_view mailbox, const ParseOptions& options,
                                              size_t block = MailboxReader::kDefaultBlock);

}  // namespace brantok
