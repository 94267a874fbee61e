#include "receive/head_fields.h"

#include <algorithm>
#include <cstdio>

#include "mime/encoded_words.h"

namespace brantok {

const char* const HeadFields::kNames[kCount] = {"From:", "To:", "cc:", "bcc:", "Newsgroups:", "Subject:", "Date:"};

const std::string& HeadFields::begin(Field f, std::string_view rest) {
    fields_[f].emplace();
    cut_ = !start_field_text(*fields_[f], rest);
    if (f == kDate) head_.dates.push_back(*fields_[f]);
    open_ = f;
    return *fields_[f];
}

// A Date line goes on as one field, cut where any field is.
void HeadFields::piece(std::string_view piece) {
    if (open_ < 0) return;
    note_cut(continue_field_piece(*fields_[open_], piece));
    if (open_ == kDate) head_.dates.back() = *fields_[kDate];
}

void HeadFields::continuation(std::string_view line) {
    if (open_ >= 0) note_cut(unfold_field_line(*fields_[open_], line));
}

void HeadFields::end() {
    if (open_ >= 0 && open_ < kSubject) take_addresses(open_);
    open_ = -1;
}

// With verbose=1 the first cut of a field says so.
void HeadFields::note_cut(bool whole) {
    if (whole || cut_) return;
    cut_ = true;
    if (verbose_ == 1)
        std::printf("FIELD %s longer than %zu characters: the rest is dropped\n", kNames[open_], kMaxHeaderField);
}

// The captured address field `kind` joins its list; the last newsgroup of a
// Newsgroups field is kept for the folder choice.
void HeadFields::take_addresses(int kind) {
    if (!fields_[kind] || fields_[kind]->empty()) return;
    std::vector<std::string> pieces = split_addresses(*fields_[kind]);
    if (kind == kNewsgroups) head_.last_newsgroups.push_back(pieces.back());
    bool cut = false, dropped = false;
    for (std::string& a : pieces) {
        cut = cut || a.size() > kMaxAddressText;
        dropped = !lists_[kind].add(std::move(a)) || dropped;
    }
    if (verbose_ != 1) return;
    if (cut) std::printf("FIELD %s an address longer than %zu characters is cut there\n", kNames[kind], kMaxAddressText);
    if (dropped) std::printf("FIELD %s addresses beyond %zu characters: the rest is dropped\n", kNames[kind], kMaxListText);
}

// Decoded, the subject and the addresses (their display names) are as a
// mail reader shows them, in the code page: raw 8-bit text read as UTF-8
// or in the message's charset, encoded words decoded, no control
// characters (a line end in a decoded name would make a line of its own
// wherever the name is shown).
const MessageHead& HeadFields::finish(const PartFields& fields, const CodePage* codepage) {
    for (int kind = kFrom; kind < kSubject; ++kind) head_.addresses[kind] = lists_[kind].entries();
    head_.subject = fields_[kSubject];
    if (!codepage) return head_;
    std::optional<std::string> charset = fields.charset();
    std::string cs = charset ? *charset : std::string();
    if (head_.subject) {
        std::string s = decode_header_text(*head_.subject, *codepage, cs);
        head_.subject = s.substr(0, std::min(s.size(), kMaxHeaderField));
    }
    for (auto& list : head_.addresses)
        for (std::string& a : list) a = decode_header_text(a, *codepage, cs);
    return head_;
}

void HeadFields::forget() {
    for (auto& f : fields_) f.reset();
    for (auto& l : lists_) l.clear();
    head_ = MessageHead();
    open_ = -1;
    cut_ = false;
}

}  // namespace brantok
