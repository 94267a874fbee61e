// The filer: the messages that the parser hands on become message files,
// attachment files and index records of the cc:Mail store.
//
// The message file is created when the message opens and laid out as
// message_layout.h tells. The text stays in memory up to the 20500 bytes
// that the message file keeps; a longer text goes to a temporary file and
// becomes the attachment "Message Body". The folder is chosen as
// folder_choice.h tells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "receive/folder_choice.h"
#include "receive/message_layout.h"
#include "receive/message_sink.h"
#include "receive/spill_buffer.h"

namespace brantok {

struct Settings;
class Store;

// The longest text kept inside the message file, its 0x00 included.
constexpr size_t kMaxBodyText = 20500;

class MessageFiler : public MessageSink {
public:
    MessageFiler(const Settings& settings, Store& store, bool news);
    MessageFiler(const MessageFiler&) = delete;
    MessageFiler& operator=(const MessageFiler&) = delete;

    void message_begins() override;
    void header_ends(const MessageHead& head) override;
    void text(std::string_view bytes) override;
    void header_copy(std::string_view bytes) override;
    void attachment_begins() override;
    void attachment_bytes(const void* data, size_t n) override;
    void attachment_ends(const std::string& description) override;
    void message_ends() override;

    // The message number of the open message (or of the one filed last).
    uint32_t number() const { return number_; }

private:
    void take_date(const std::string& text);
    void write_address(int slot, const std::string& text);
    void finish_text();
    void put_body_item();
    void write_message_file();
    void keep_until_filed(const std::string& path);

    const Settings& settings_;
    Store& store_;
    bool news_;
    FolderChoice folder_;

    uint32_t number_ = 0;
    MessageLayout layout_;
    DosFile message_file_;
    SpillBuffer text_;
    SpillBuffer header_copy_;
    // files of the open message that go again should the run end before it
    // is filed: the message file and its attachment files
    std::vector<std::string> message_files_;

    DosFile attachment_file_;
    // the message has attachment files on the store's writing thread: its
    // message file goes there too (a message of text alone is written
    // here, where the thread would only add its hand-overs)
    bool written_behind_ = false;
    std::string attachment_path_;
};

}  // namespace brantok
