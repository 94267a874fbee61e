// The captured From, To, cc, bcc and Newsgroups fields become the address
// lists of the message, and at the end of its header its subject field and
// address items.
//
// A field is split at the commas outside double and single quotes; each
// address keeps its full text (display name, quotes, angle brackets).
// Each list takes a bounded amount of address text, so a header of any
// length cannot make memory grow without end.
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/globals.h"
#include "receive/pickfldr.h"
#include "receive/receive.h"
#include "store/message_file.h"
#include "dos/fatal.h"
#include "store/message_file.h"
#include "store/records.h"
#include "util/comnfunc.h"

namespace brantok {

namespace {

size_t listbytes[5];  // text taken into each list for the open message

void add_address(int which, const std::string& text) {
    size_t cost = text.size() + kListEntryCost;
    if (listbytes[which] + cost > kMaxListText) return;
    listbytes[which] += cost;
    addlist(which, text.c_str());
}

}  // namespace

void ClearAddrInfo() {
    for (size_t& n : listbytes) n = 0;
}

void ParseAddrInfo(int which) {
    if (!hdrstr[which] || hdrstr[which]->empty()) return;
    const std::string& text = *hdrstr[which];
    bool doubleqt = false, singleqt = false;
    std::string piece;
    for (char c : text) {
        if (c == '"') doubleqt = !doubleqt;
        if (c == '\'') singleqt = !singleqt;
        if (c == ',' && !doubleqt && !singleqt) {
            add_address(which, trim(piece));
            piece.clear();
        } else {
            piece += c;
        }
    }
    add_address(which, trim(piece));
    if (which == NEWSGROUP) MatchNewsgroupExact(piece.c_str());
}

void WriteAddrInfo() {
    { std::string b; put_subject(b, hdrstr[SUBJ] ? *hdrstr[SUBJ] : std::string()); write_bytes(out, b.data(), b.size()); }
    for (int slot = FROM; slot <= NEWSGROUP; ++slot) {
        // a news import writes the newsgroups as To and the To addresses
        // in the newsgroup slot
        int source = slot;
        if (news && slot == TO) source = NEWSGROUP;
        if (news && slot == NEWSGROUP) source = TO;
        for (const strlist* n = list[source].head.get(); n; n = n->next.get()) {
            if (!n->str.empty()) post_adr2(slot, n->str.c_str());
            if (slot == FROM) break;  // only the first sender
        }
    }
}

void post_adr2(int which, const char* t) {
    { std::string b; ad = put_address_item(b, static_cast<uint32_t>(tvalarray[which]), t); write_bytes(out, b.data(), b.size()); }
    ++msghdr1.header;
    if (verbose == 1) std::printf("ADDR: %s type =%s\n", t, Fields[which]);
    if (curfolder == 0 && news) MatchNewsgroupSubstring(t);
}

}  // namespace brantok
