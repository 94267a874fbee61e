// One outbox message file as the send job reads it: the header, the
// subject, the address items, where the text lies and how long it is, and
// the items behind the text.
//
// Nothing is read past the end of the file and nothing is allocated for
// more than the file holds: the texts of the items are cut to what the
// file has, and the message text, of any length, is streamed. The file is
// read from its start to its end, once (a seek, and asking for its length,
// would drop what the stream has read ahead): a small gap between two
// pieces is read over, not sought.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "store/attachment_file.h"
#include "store/records.h"

namespace brantok {

class Directory;

struct AddressText {
    uint32_t code = 0;  // 97 To, 10 cc, 9 bcc (or any other the file holds)
    std::string text;   // up to its 0x00, at most 999 characters
};

class OutboxMessageReader {
public:
    // Opens the message file `name` of ccPath (`files`) and reads
    // everything in front of the text. false when it cannot be opened.
    bool open(Directory& files, const std::string& name);

    const std::string& name() const { return name_; }
    // The message file as opened, or as looked for when open() failed
    // (its path() and open_error()).
    const DosFile& file() const { return file_; }
    // What the file holds of its 24-byte header; what is missing is 0.
    const MessageHeader& header() const { return header_; }
    const std::string& subject() const { return subject_; }
    // The text of the first item behind the subject, whatever its code,
    // as far as the file holds it; there only when the header counts
    // address items (header > 1).
    const std::optional<std::string>& first_text() const { return first_text_; }
    // The whole address items among the first header - 1 items, in file
    // order; the first item that the file ends in, and all behind it, are
    // not there.
    const std::vector<AddressText>& addresses() const { return addresses_; }

    // The next piece of the text, at most `n` bytes into `buf`; 0 at its
    // end. The text is the body item's B bytes up to the first 0x00 among
    // them (cc:Mail ends a text with one), fewer when the file ends first.
    size_t read_text(char* buf, size_t n);
    // The text is read to its end.
    bool text_done() const { return text_left_ == 0; }
    // The next read_text begins the text again.
    void restart_text() {
        text_left_ = text_length_;
        text_started_ = false;
    }

    // The items behind the text, attach - 1 of them, one at a time. An
    // item of another code than an attachment is stepped over by its
    // length.
    enum class Item { Attachment, Missing, End };
    // Attachment: `path` is the file path the item holds (empty when its
    // data hold none), `description` the description in front of it.
    // Missing: the file ends before the item's head. End: every item was
    // read.
    Item next_attachment(std::string& path, std::string& description);

    // Ends the run with "Read error on <path>" when a read of the file
    // failed with an I/O error: a message read cut short is never sent.
    void check_read() const;

private:
    void read_addresses();
    void go_to(long pos);
    uint64_t bytes_left();

    DosFile file_;
    long length_ = 0;  // of the file, as it was opened
    std::string name_;
    MessageHeader header_;
    std::string subject_;
    std::optional<std::string> first_text_;
    std::vector<AddressText> addresses_;
    long text_start_ = 0;
    uint64_t text_length_ = 0;  // B
    uint64_t text_left_ = 0;
    bool text_started_ = false;
    long item_pos_ = 0;     // head of the next item behind the text
    int items_left_ = 0;
};

// The name of an attachment: its path behind the last backslash or slash
// (a palmtop path, or one written on the host).
std::string attachment_name(const std::string& path);

// The name an attachment goes out under, the attachment file `opened`
// found for the item's `path`. A file the store named by its attachment
// counter has its real name in the item's description: that, behind its
// last "/" or "\" and without control characters, unless nothing or
// "default" is left. Any other file goes by attachment_name(path).
std::string outgoing_attachment_name(const std::string& path, const std::string& description,
                                     const std::string& opened, Directory& files);

}  // namespace brantok
