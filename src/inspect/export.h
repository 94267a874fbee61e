// The messages of a store as RFC 822 messages that any mail program
// reads: an mbox file or a Maildir, as a backup of the palmtop's mail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspect/store_view.h"
#include "mime/media_types.h"
#include "mime/mime_writer.h"
#include "util/charset.h"

namespace brantok {

// What an export takes from the settings.
struct ExportSettings {
    explicit ExportSettings(CodePage cp) : codepage(std::move(cp)) {}
    CodePage codepage;                   // the code page of the store's texts
    int32_t timezone = 0;                // +-HHMM, the zone of the Date lines
    std::optional<std::string> from;     // the sender of the messages written on the palmtop
    int16_t outboxfolder = 1;            // the folders of those
    int16_t sentfolder = 2;
    MediaTypes media_types;              // the attachments' types by their names
};

// One message as an RFC 822 message with LF line ends, written to `out` as
// it is made (an attachment a block at a time): its addresses (display
// names outside ASCII as UTF-8 encoded words, the address behind them),
// subject and a Date from its index record, the text as a text/plain part
// (in the code page, quoted-printable when it holds 8-bit bytes, long lines
// or lines beginning "From "), every attachment as a base64 part of the
// media type of its name's extension. A message of the outbox or the sent
// folder (written on the palmtop) gets the From of the `from` setting, as
// send writes it. An attachment whose file is missing is named in
// `missing` and left out; one that cannot be read to its end ends the
// run ("Read error on ...").
void export_message(MimeOutput& out, Store& store, const IndexedMessage& im, const StoredMessage& m,
                    const ExportSettings& settings, std::string* missing);

// export [FOLDER] mbox FILE / maildir DIR. The mbox file must not exist
// yet: it is written under a temporary name in its directory, synced, and
// takes its name only when it is whole, so that a run that ends early
// leaves no part of one. A Maildir gets its tmp, new and cur directories
// as needed (none of them may be a symbolic link). Every file written is
// readable by its owner alone. Returns the exit status: 0, or 1 when a
// message or attachment could not be exported (each is named on standard
// error).
int export_command(Store& store, const std::optional<int16_t>& folder, bool maildir, const std::string& target,
                   const ExportSettings& settings);

}  // namespace brantok
