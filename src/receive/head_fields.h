// The head of a message (message_sink.h) as the header machine hands on
// the fields that the store keeps: each field begins on its line, goes on
// (the next piece of a line longer than a piece, a continuation line) and
// ends, unfolded as part_fields.h tells. An address field ends into its
// list of addresses; the last Subject counts; every Date field is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "receive/address_list.h"
#include "receive/message_sink.h"
#include "receive/part_fields.h"
#include "util/charset.h"

namespace brantok {

class HeadFields {
public:
    // The fields, in the order their names are tried; the first five are
    // also the address kinds.
    enum Field { kFrom, kTo, kCc, kBcc, kNewsgroups, kSubject, kDate, kCount };
    // "From:", "To:", "cc:", "bcc:", "Newsgroups:", "Subject:", "Date:"
    static const char* const kNames[kCount];

    // `verbose` 1 says where a limit cuts.
    explicit HeadFields(int16_t verbose) : verbose_(verbose) {}

    // The field `f` begins; `rest` is its line's first piece behind the
    // name. Returns its text so far.
    const std::string& begin(Field f, std::string_view rest);
    // The next piece of the open field's line.
    void piece(std::string_view piece);
    // A continuation line of the open field.
    void continuation(std::string_view line);
    // The open field has ended.
    void end();

    // The header has ended: the head. With `codepage` the subject and the
    // display names are decoded as a mail reader shows them, in the
    // charset of the message's `fields` where raw 8-bit text stands.
    const MessageHead& finish(const PartFields& fields, const CodePage* codepage);
    void forget();

private:
    void note_cut(bool whole);
    void take_addresses(int kind);

    int16_t verbose_;
    std::optional<std::string> fields_[kCount];
    AddressList lists_[kSubject];
    MessageHead head_;
    int open_ = -1;           // the field that goes on, or -1
    bool cut_ = false;        // the open field has lost its rest
};

}  // namespace brantok
