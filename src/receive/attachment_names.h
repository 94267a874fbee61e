// The description of a decoded attachment, from the file name that its
// part's headers give.
//
// A file is always named by the attachment counter alone. The name that the
// message gives is only a description; since cc:Mail may offer it as a file
// name when the attachment is saved, it keeps only the part after its last
// "/" or "\" and loses its control characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/message_file.h"
#include "util/charset.h"

namespace brantok {

// The description that a name gives: the part after its last "/" or "\",
// without control characters (0x00 to 0x1F, 0x7F), cut to
// kMaxDescription bytes (what cc:Mail shows) at a character. Nothing when
// nothing is left.
std::optional<std::string> description_of(std::string_view name);

// The description of a part whose Content-Type field text (behind the
// field name, unfolded) is `type` and whose Content-Disposition field text
// is `disposition`: the "filename" parameter of the disposition first, else
// the "name" parameter of the type; quoted or a bare token, in the RFC 2231
// forms too (their charset converted into `codepage`; nullptr: the bytes
// stay as they are). Nothing when neither gives a description.
std::optional<std::string> attachment_description(const std::string& type, const std::string& disposition,
                                                  const CodePage* codepage);

}  // namespace brantok
