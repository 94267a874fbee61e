// The folder of an imported message. Three rules choose it, each only while
// no folder is chosen yet: the exact newsgroup match and the newsgroup
// substring match while the header is handled, then the user's rules in
// "brantok.fld" when the message is closed.
//
// A folder with an empty name (a damaged folder list can hold one) is never
// chosen: it would be found inside every text.
#include "receive/pickfldr.h"

#include <cstring>

#include "dos/dos.h"
#include "frame/globals.h"
#include "util/comnfunc.h"

namespace brantok {

namespace {

// Index in Fields of a rule's field name (the whole text, case ignored), or
// -1.
int rule_field(const char* name) {
    for (int i = FROM; i <= DATE; ++i)
        if (same_ignoring_case(name, Fields[i])) return i;
    return -1;
}

// The first folder, in table order, whose name begins the text, or -1.
int rule_folder(const char* text) {
    for (int i = 0; i < NumFolders; ++i) {
        const std::string& name = FolderList[i];
        if (!name.empty() && same_ignoring_case(text, name.c_str(), name.size())) return i;
    }
    return -1;
}

bool any_entry_contains(int which, const char* pattern) {
    for (const strlist* n = list[which].head.get(); n; n = n->next.get())
        if (strustr(n->str.c_str(), pattern)) return true;
    return false;
}

// Whether the message matches the rule: the pattern (upper case) in a From
// address, a To address or the subject. Other fields never match.
bool rule_matches(int field, const char* pattern) {
    switch (field) {
    case FROM:
    case TO:
        return any_entry_contains(field, pattern);
    case SUBJ:
        return hdrstr[SUBJ] && strustr(hdrstr[SUBJ]->c_str(), pattern);
    default:
        return false;
    }
}

}  // namespace

void SelectFolder() {
    if (curfolder != 0) return;
    DosFile rules;
    if (!rules.open("brantok.fld", OpenMode::ReadText)) return;

    // One rule a line: field, pattern, folder (the folder is the rest of
    // the line, commas and all). A line with fewer than two commas is not a
    // rule; an unknown field or folder ends the rules for this message.
    while (curfolder == 0 && rules.gets(buffer, kBufferSize)) {
        char* comma1 = std::strchr(buffer, ',');
        if (!comma1) continue;
        char* comma2 = std::strchr(comma1 + 1, ',');
        if (!comma2) continue;
        *comma1 = '\0';
        *comma2 = '\0';
        char* field_text = trim(buffer);
        char* pattern = trim(comma1 + 1);
        char* folder_text = trim(comma2 + 1);
        for (char* p = pattern; *p; ++p) *p = upcase(*p);

        int field = rule_field(field_text);
        if (field < 0) break;
        int folder = rule_folder(folder_text);
        if (folder < 0) break;
        if (rule_matches(field, pattern)) curfolder = FolderIndex[folder];
    }
    rules.close();  // read only: nothing to lose
}

void MatchNewsgroupExact(const char* t) {
    if (curfolder != 0) return;
    for (int i = 0; i < NumFolders; ++i) {
        if (!FolderList[i].empty() && FolderList[i] == t) {
            curfolder = FolderIndex[i];
            return;
        }
    }
}

void MatchNewsgroupSubstring(const char* t) {
    if (news == 0 || curfolder != 0) return;
    for (int i = 0; i < NumFolders; ++i)
        if (!FolderList[i].empty() && std::strstr(t, FolderList[i].c_str()))
            curfolder = FolderIndex[i];
}

}  // namespace brantok
