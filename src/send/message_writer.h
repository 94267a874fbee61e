// One outbox message file becomes one spool file: an RFC 822 message with
// MIME headers, its attachments as base64 parts.
//
// The steps, in the order of the spool file: the address fields (To, cc,
// bcc, or Newsgroups), the header lines (Date, From, Subject, Message-ID,
// MIME), the text part (the message text and the signature), the
// attachment parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "send/address_book.h"
#include "send/base64_encoder.h"
#include "send/outbox_message.h"
#include "store/records.h"
#include "util/charset.h"

namespace brantok {

struct Settings;
class Store;
class Directory;
class SpoolWriter;

class MessageWriter {
public:
    // The text and the signature are copied in pieces of this size.
    static constexpr size_t kCopyBlock = 64 * 1024;

    // One writer serves a whole send job: it holds the address book, read
    // at its first use, and the encoder's buffers.
    MessageWriter(const Settings& settings, Store& store, Directory& spool);

    // Converts the message file `name` of ccPath into a new spool file.
    // true when the spool file is complete and in place; false when the
    // message is not converted, and then no spool file exists for it: its
    // file cannot be opened, or (with a line on standard output saying
    // so) a name it sends to stands for no address, or an attachment it
    // announces is not there.
    bool convert(const std::string& name);

private:
    bool is_news(const OutboxMessageReader& m);
    bool address_fields(const OutboxMessageReader& m, bool news, std::string& fields, std::string& unknown);
    bool address_field(const std::vector<AddressText>& items, uint32_t code, std::string& fields,
                       std::string& unknown);
    void newsgroups_field(const std::vector<AddressText>& items, std::string& fields);
    // What the scan of a message's text found; `held` bytes of it are in
    // the copy buffer, to be written first.
    struct TextScan {
        bool has_8bit = false;
        size_t held = 0;
    };
    std::string recipient_text(const Recipient& r, size_t used) const;
    std::string from_text() const;
    std::string write_header(SpoolWriter& out, const OutboxMessageReader& m, bool news, bool utf8);
    TextScan scan_text(OutboxMessageReader& m);
    size_t next_text_piece(OutboxMessageReader& m, TextScan& text);
    void write_text_part(SpoolWriter& out, OutboxMessageReader& m, TextScan& text);
    void write_utf8_text_part(SpoolWriter& out, OutboxMessageReader& m, TextScan& text);
    template <class Sink>
    void copy_signature(Sink sink);
    bool signature_has_8bit();
    bool write_attachments(SpoolWriter& out, OutboxMessageReader& m, const std::string& boundary);

    const Settings& settings_;
    Store& store_;
    Directory& spool_;
    std::string id_domain_;  // of the Message-IDs
    uint64_t id_unique_;     // a random start, one up per message
    CodePage codepage_;      // of outgoing 8-bit text
    std::optional<bool> signature_8bit_;
    AddressBook book_;
    Base64Encoder encoder_;
    std::vector<char> copy_buffer_;  // pieces of the text and the signature
};

// true when `text` holds a ".", and neither "@" nor a blank.
bool is_newsgroup_name(const std::string& text);

// Weekday of a date, 0 for Sunday to 6 for Saturday (Zeller's congruence).
int weekday_of(int day, int month, int year);

// The domain of the address in the `from` setting ("Pat <pat@example.org>"
// and "pat@example.org (Pat)" give "example.org"), or kNoDomain when it
// holds none that a Message-ID can carry.
extern const char kNoDomain[];
std::string message_id_domain(const std::string& from);

// The Message-ID of the message file `name` sent at `now` (UTC):
// "<brantok_20_0000002A.MSG.19960505190307.0123456789ABCDEF@example.org>",
// the file name, the time of sending, `unique` in 16 hexadecimal digits and
// the domain.
std::string message_id(const std::string& name, std::time_t now, uint64_t unique, const std::string& domain);

// "Date:\t SUN, 5 MAY 1996 14:03:07 -0500\n" for the header's date and
// the zone `timezone` (+-HHMM). A header whose date is no calendar date
// is dated at `now` on the local clock instead.
std::string date_line(const MessageHeader& m, int32_t timezone, std::time_t now);

}  // namespace brantok
