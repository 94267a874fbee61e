// The message being imported: the state of the header reader, the captured
// fields, the address lists, the attachment in progress, the text and the
// bytes of the message file, and the folder chosen. The mailbox reader
// drives it line by line.
//
// Marker lines (four 0x01 bytes at the start of a physical line) open and
// close the messages; the state says what a line is: a header field being
// captured, a body line, the headers of a base64 part or its data. A
// marker line closes the open message whatever the state, so a damaged
// message never swallows the next one.
//
// The message file is created when the message opens; its bytes (header,
// class tag, subject, address items, attachment items, body item) are
// built in memory and written when it closes, with the header's final
// values. The text stays in memory up to the 20500 bytes that the message
// file keeps; a longer text goes to a temporary file and becomes the
// attachment "Message Body".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "receive/address_list.h"
#include "receive/base64_decoder.h"
#include "receive/folder_choice.h"
#include "receive/mailbox_reader.h"
#include "receive/spill_buffer.h"
#include "store/records.h"
#include "util/charset.h"

namespace brantok {

struct Settings;
class Store;

// Number of decoded attachments a message takes: its header counts 1 + the
// attachment items in 16 bits, and one item is kept for an over-long text.
constexpr int kMaxDecodedAttachments = 32765;
// A message whose header counts `attach` takes one more decoded
// attachment; a base64 part beyond stays in the text as it stands.
constexpr bool room_for_attachment(int16_t attach) {
    return attach - 1 < kMaxDecodedAttachments;
}

// The longest text kept inside the message file, its 0x00 included.
constexpr size_t kMaxBodyText = 20500;

class MessageBuilder {
public:
    MessageBuilder(const Settings& settings, Store& store, bool news);
    MessageBuilder(const MessageBuilder&) = delete;
    MessageBuilder& operator=(const MessageBuilder&) = delete;
    ~MessageBuilder();

    // Handles the next line of the mailbox; true when it closed a message.
    bool take(const MailboxLine& line);
    // The mailbox has no more lines: the data of a base64 part that was
    // being decoded ends (before a read error is reported, as it would be
    // at the end of the mailbox).
    void input_ended();
    // Completes and files the message still open at the end of the
    // mailbox; true when there was one.
    bool close_open_message();

private:
    // The captured fields, in the order their names are tried; the first
    // five are also the address kinds.
    enum Field { kFrom, kTo, kCc, kBcc, kNewsgroups, kSubject, kDate, kFieldCount };
    static constexpr int kAddressKinds = kSubject;
    static constexpr const char* kFieldNames[kFieldCount] = {"From:",       "To:",      "cc:",  "bcc:",
                                                             "Newsgroups:", "Subject:", "Date:"};

    enum class State {
        Begin,        // outside a message, waiting for a marker line
        Header,       // in the header, between fields
        Field,        // capturing field_ (From to Subject)
        Date,         // a Date field was just captured
        Body,         // in the text
        PartHeaders,  // the headers of a base64 part, up to their blank line
        DataStart,    // the next line begins the data of a base64 part
        Data,         // in the data
        AfterData,    // the line after the data is dropped
    };

    // --- reading (message_builder.cpp) ---
    void dispatch(std::string_view line);
    void handle_header(std::string_view line);
    bool handle_field(std::string_view line);
    void handle_body(std::string_view line);
    void handle_part_header(std::string_view line);
    void handle_data(std::string_view line);
    void end_message();
    void copy_header_line(std::string_view head, std::string_view rest);
    void append_to_field(std::string_view text);
    void take_addresses(int kind);
    void take_date();
    void note_part_line(std::string_view line);
    void take_part_name();
    void forget_part_fields();

    // --- decode=1 (text_decoding.cpp) ---
    void start_body();
    bool decoded_body_line(std::string_view line);
    bool base64_text_part();
    void end_part_headers();
    void set_text_coding(const std::optional<std::string>& type, const std::optional<std::string>& encoding);
    bool is_boundary(std::string_view line) const;
    void put_decoded(std::string_view bytes);
    void flush_decoded(bool all);
    void end_text_coding();
    void decode_header_words();

    // --- writing (message_output.cpp) ---
    void open_message();
    void write_addresses();
    void write_address(int slot, const std::string& text);
    void put_text_line(std::string_view line);
    void open_attachment();
    void decode_data(std::string_view data, Base64Decoder::Result* result);
    void finish_data();
    void finish_attachment();
    void add_attachment(const std::string& path, const std::string& desc);
    void close_message();
    void finish_text();
    void put_body_item();
    void write_message_file();
    void choose_folder_by_rules();
    void choose_folder(int16_t folder);
    void file_and_forget();
    void put_message_bytes_out();
    void flush_attachment();
    void keep_until_filed(const std::string& path);

    const Settings& settings_;
    Store& store_;
    bool news_;

    State state_ = State::Begin;
    int field_ = kFrom;
    std::optional<std::string> fields_[kFieldCount];
    AddressList lists_[kAddressKinds];
    int16_t folder_ = 0;  // 0 = none chosen yet
    // a rule chose the outbox: the message is filed without a folder, and
    // no later rule chooses one
    bool folder_refused_ = false;
    // the rules file, read when a message first needs it
    std::optional<std::vector<FolderRule>> rules_;

    uint32_t number_ = 0;
    MessageHeader header_;
    DosFile message_file_;
    std::string message_bytes_;  // not yet written
    size_t message_written_ = 0; // bytes already in the file
    SpillBuffer text_;
    SpillBuffer header_copy_;
    // files of the open message that go again should the run end before it
    // is filed: the message file and its attachment files
    std::vector<std::string> message_files_;

    // the code page of the setting codepage; nothing when the host has no
    // table for it (texts then keep their bytes)
    std::optional<CodePage> codepage_;
    // the Content-Type, Content-Disposition and Content-Transfer-Encoding
    // fields (the text behind the name, unfolded; the first of each) of the
    // current MIME part: the lines since the last boundary line ("--...")
    // or the start of the body (with decode=1 also the message's own)
    enum PartField { kPartType, kPartDisposition, kPartEncoding, kPartFields };
    std::optional<std::string> part_fields_[kPartFields];
    int part_field_ = -1;  // the part field that a continuation line continues

    // decode=1: how the text being read is coded, its charset, the decoded
    // bytes not yet converted into the code page, the boundaries of the
    // message's multipart parts, and whether a part's headers are being read
    enum class TextCoding { Plain, QuotedPrintable, Base64 };
    TextCoding text_coding_ = TextCoding::Plain;
    std::string text_charset_;
    std::string decoded_text_;
    std::vector<std::string> boundaries_;
    bool in_part_headers_ = false;

    std::optional<std::string> attachment_name_;
    DosFile attachment_file_;
    std::string attachment_path_;
    Base64Decoder decoder_;
    std::unique_ptr<uint8_t[]> decoded_;  // attachment bytes not yet written
    size_t decoded_len_ = 0;
};

}  // namespace brantok
