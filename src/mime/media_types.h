// The system's table of media types (/etc/mime.types): each line a media
// type and the file-name extensions that stand for it, "#" to the end of a
// line a comment.
//
//     application/pdf          pdf
//     text/plain               txt text
#pragma once

#include <map>
#include <optional>
#include <string>

namespace brantok {

class Env;

class MediaTypes {
public:
    // The table of `path`; an empty table when it cannot be read (every
    // lookup then gives the fallbacks). Read through the dos layer, once
    // by whoever needs it for a run.
    static MediaTypes load(Env& env, const std::string& path);
    // The table of the Env's media_types_path().
    static MediaTypes load(Env& env);
    // The table of a text in the same format.
    static MediaTypes from_text(const std::string& text);

    // The media type of a file name's extension (the part behind its last
    // dot, letter case ignored), "application/octet-stream" when the table
    // knows none. A name without an extension, or one that begins with its
    // only dot (".profile"), has none.
    std::string type_of_name(const std::string& file_name) const;

    // The usual extension of a media type (letter case and parameters
    // ignored): the first extension the table lists for it, else the
    // built-in one of text/plain ("txt"), text/html ("html"),
    // application/pgp-signature ("asc") and message/rfc822 ("eml");
    // nothing when neither knows the type.
    std::optional<std::string> extension_of(const std::string& media_type) const;

private:
    void add_line(const std::string& line);

    std::map<std::string, std::string> by_extension_;  // lower-case extension -> type as listed
    std::map<std::string, std::string> by_type_;       // lower-case type -> its first extension
};

}  // namespace brantok
