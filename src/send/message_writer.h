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

#include "mime/media_types.h"
#include "send/address_book.h"
#include "mime/base64.h"
#include "send/outbox_message.h"
#include "send/spool_writer.h"
#include "send/text_findings.h"
#include "store/records.h"
#include "util/charset.h"

namespace brantok {

struct Settings;
class Store;
class Directory;

class MessageWriter {
public:
    // The text and the signature are copied in pieces of this size.
    static constexpr size_t kCopyBlock = 64 * 1024;

    // One writer serves a whole send job: it holds the address book and
    // the table of media types (`media_types_path`), each read at its first
    // use, and the encoder's buffers.
    MessageWriter(const Settings& settings, Store& store, Directory& spool,
                  std::string media_types_path = "/etc/mime.types");

    // Converts the message file `name` of ccPath into a new spool file,
    // written and closed under its temporary name and held by the writer's
    // batch until put_in_place(). Converted: the file is complete.
    // LeftInOutbox: the message is not converted, and no spool file exists
    // for it; a line on standard output says why (its file cannot be opened,
    // with the system's reason on standard error; a name it sends to stands
    // for no address, a news message names no group, an attachment it
    // announces is not there). NoSpoolName: no spool name of its kind is
    // left (past 99, or a directory holds the next); nothing was written
    // for it.
    enum class Conversion { Converted, LeftInOutbox, NoSpoolName };
    Conversion convert(const std::string& name);
    // Puts every converted spool file in place (SpoolBatch::put_in_place).
    void put_in_place() { batch_.put_in_place(); }

private:
    bool is_news(const OutboxMessageReader& m);
    bool address_fields(const OutboxMessageReader& m, bool news, std::string& fields, std::string& unknown);
    bool address_field(const std::vector<AddressText>& items, uint32_t code, std::string& fields,
                       std::string& unknown);
    void newsgroups_field(const std::vector<AddressText>& items, std::string& fields);
    // What the scan of a message's text found; `held` bytes of it are in
    // the copy buffer, to be written first.
    struct TextScan {
        TextFindings found;
        size_t held = 0;
    };
    struct SignatureScan {
        TextFindings found;
        bool holds_boundary_base = false;  // "BRANTOK__"
    };
    // How the text part goes out.
    struct TextCoding {
        bool utf8 = false;              // else us-ascii
        bool quoted_printable = false;  // else 7bit
    };
    std::string recipient_text(const Recipient& r, size_t used) const;
    std::string from_utf8() const;
    std::string from_text() const;
    void write_header(SpoolWriter& out, const OutboxMessageReader& m, bool news, std::time_t now,
                      const std::string& boundary, TextCoding coding);
    static std::string time_boundary(std::time_t now);
    std::string free_boundary(OutboxMessageReader& m, TextScan& text, const std::string& boundary);
    TextScan scan_text(OutboxMessageReader& m, const std::string& boundary);
    size_t next_text_piece(OutboxMessageReader& m, TextScan& text);
    void write_text_part(SpoolWriter& out, OutboxMessageReader& m, TextScan& text);
    void write_quoted_printable_text_part(SpoolWriter& out, OutboxMessageReader& m, TextScan& text);
    template <class Sink>
    void copy_signature(Sink sink);
    const SignatureScan& scan_signature();
    bool signature_holds(const std::string& boundary);
    bool write_attachments(SpoolWriter& out, OutboxMessageReader& m, const std::string& boundary);
    std::optional<std::string> text_charset(DosFile& f);
    const MediaTypes& media_types();

    const Settings& settings_;
    Store& store_;
    Directory& spool_;
    SpoolBatch batch_;
    std::string id_domain_;  // of the Message-IDs
    CodePage codepage_;      // of outgoing 8-bit text
    std::optional<SignatureScan> signature_;
    AddressBook book_;
    Base64Encoder encoder_;
    std::vector<char> copy_buffer_;  // pieces of the text and the signature
    std::string media_types_path_;
    std::optional<MediaTypes> media_types_;  // of the attachments' names
};

// true when `text` holds a ".", and neither "@" nor a blank.
bool is_newsgroup_name(const std::string& text);

// The newsgroup names of a To item: its words, separated by blanks and
// commas, that are newsgroup names; comments in parentheses are dropped.
std::vector<std::string> newsgroup_names(const std::string& item);

// The fixed part of the MIME boundaries of outgoing messages.
extern const char kBoundaryBase[];

// The domain of the address in the `from` setting ("Pat <pat@example.org>"
// and "pat@example.org (Pat)" give "example.org"), or kNoDomain when it
// holds none that a Message-ID can carry.
extern const char kNoDomain[];
std::string message_id_domain(const std::string& from);

// The Message-ID of the message file `name` sent at `now` (UTC):
// "<brantok_20_0000002A.19960505190307.456789ABCDEF@example.org>", the
// file name without its extension, the time of sending, the low 48 bits of
// `unique` in 12 hexadecimal digits and the domain.
std::string message_id(const std::string& name, std::time_t now, uint64_t unique, const std::string& domain);

// "Date:\t SUN, 5 MAY 1996 14:03:07 -0500\n" for the header's date and
// the zone `timezone` (+-HHMM). A header whose date is no calendar date
// is dated at `now` on the local clock instead.
std::string date_line(const MessageHeader& m, int32_t timezone, std::time_t now);

}  // namespace brantok
