// The pieces of an outgoing MIME message that the send job and the export
// write alike: the output a message streams to, the Date value, the
// boundary of a multipart body, header fields of parameters, and the
// header and name of an attachment's base64 part. Header texts are built
// with LF line ends; the output makes them its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace brantok {

class Base64Encoder;
class DosFile;
class Env;

// Where a message goes as it is written, piece by piece.
class MimeOutput {
public:
    virtual ~MimeOutput() = default;
    // Header text and text whose lines end in LF; the output writes each
    // LF as its line end.
    virtual void text(const char* data, size_t n) = 0;
    void text(const std::string& s) { text(s.data(), s.size()); }
    // Bytes whose lines already end as the output's do.
    virtual void raw(const char* data, size_t n) = 0;
};

// How a Date value writes its names and its year: as mail readers write
// them ("Fri", "Mar", the year in four digits), or as the spool files have
// always had them ("FRI", "MAR", the year in at least two digits).
enum class DateStyle { Mail, Spool };

// "Fri, 15 Mar 1996 14:30:05 -0500": the day, its time and the zone
// (+-HHMM, its absolute value in at least four digits).
std::string date_value(int year, int month, int day, int hour, int min, int sec, int32_t zone, DateStyle style);

// The boundary of a multipart body: `base` when `held` says that no text
// of the message holds it, else `base` and "_" with 16 hexadecimal digits
// of a random number of `env`, drawn again while a text holds it (a text
// that holds the boundary would end its part there, and could forge parts
// of its own). Base64 lines never hold "_".
std::string free_boundary(const std::string& base, const std::function<bool(const std::string&)>& held, Env& env);

// "Content-Type: multipart/mixed; boundary=\"...\"" and its LF.
std::string multipart_field(const std::string& boundary);

// A field of one parameter (encode_parameter): `head` ("Content-Type:
// text/plain"), ";" and the parameter, folded at its blanks; a parameter in
// continuations begins a line of its own, and so does every parameter when
// `apart`. With its LF.
std::string parameter_field(const std::string& head, const std::string& parameter, bool apart = false);

// Continuations of a parameter begin their lines with a tab and a blank.
extern const char kParameterFold[];

// The name an attachment's part gives its file, from the name the store
// has for it: on one line (a CR or LF a blank), without control
// characters, harmless as a DOS name (no drive, no device); `fallback`
// when nothing is left.
std::string attachment_part_name(const std::string& name, const std::string& fallback);

// The header of an attachment's base64 part, the blank line that ends it
// included: its media type `type` with the parameter name=, the transfer
// encoding, and the disposition with filename= (on a line of its own when
// `disposition_apart`). `name` is in `charset` (the charset of an RFC 2231
// value, used only when the name is not printable ASCII).
std::string attachment_header(const std::string& type, const std::string& name, const std::string& charset,
                              bool disposition_apart);

// An attachment's part: its `header`, then what `f` holds from its
// position to its end in the base64 lines of `encoder`, a block at a time.
// A read error is left in `f` for the caller to report.
void write_attachment_part(MimeOutput& out, const std::string& header, DosFile& f, Base64Encoder& encoder);

}  // namespace brantok
