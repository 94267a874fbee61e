// The description of a decoded attachment, from the "name=" of its part's
// headers.
//
// A file is always named by the attachment counter alone. The name that the
// message gives is only a description; since cc:Mail may offer it as a file
// name when the attachment is saved, it keeps only the part after its last
// "/" or "\" and loses its control characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brantok {

// The description that a header line gives by "name=" (exact case, so also
// "filename="): the text between the first double quote after it and the
// next one, cut to the part after its last "/" or "\" and without control
// characters (0x00 to 0x1F, 0x7F). Nothing when the line has no "name=",
// no complete pair of quotes, or nothing is left of the text.
std::optional<std::string> attachment_description(std::string_view line);

}  // namespace brantok
