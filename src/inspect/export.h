// The messages of a store as RFC 822 messages that any mail program
// reads: an mbox file or a Maildir, as a backup of the palmtop's mail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "inspect/store_view.h"

namespace brantok {

// One message as an RFC 822 message with LF line ends: its addresses,
// subject and a Date from its index record (in the zone `timezone`,
// +-HHMM), the text as a text/plain part (IBM437 in quoted-printable when
// it holds 8-bit bytes, long lines or lines beginning "From "), every
// attachment as a base64 part. An attachment whose file is missing is
// named in `missing` and left out.
std::string export_message(Store& store, const IndexedMessage& im, const StoredMessage& m, int32_t timezone,
                           std::string* missing);

// export [FOLDER] mbox FILE / maildir DIR. The mbox file must not exist
// yet; a Maildir gets its tmp, new and cur directories as needed. Returns
// the exit status: 0, or 1 when a message or attachment could not be
// exported (each is named on standard error).
int export_command(Store& store, const std::optional<int16_t>& folder, bool maildir, const std::string& target,
                   int32_t timezone);

// Base64 of `data` in lines of 76 characters, each ended by LF.
std::string base64_lines(const std::string& data);

}  // namespace brantok
