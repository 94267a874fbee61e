// Folder choice for an imported message.
#pragma once

namespace brantok {

// The rules file "brantok.fld": applied when the message is closed, while
// curfolder is still 0.
void SelectFolder();

// The exact newsgroup match: the last newsgroup of a Newsgroups field (the
// trimmed last piece `t`) chooses the folder of exactly that name.
void MatchNewsgroupExact(const char* t);

// The newsgroup substring match of a news import: a folder name inside the
// address text `t` just written chooses that folder (the last in table
// order wins).
void MatchNewsgroupSubstring(const char* t);

}  // namespace brantok
