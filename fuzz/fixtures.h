// The small store the fuzz targets start from, built in memory with the
// store's own record writers: a folder list, a message index, two outbox
// messages (a mail with an attachment, a news article), an attachment
// file, an address book, a spool mailbox and a rules file.
#pragma once

#include <cstdint>
#include <string>

#include "harness.h"
#include <utility>
#include <vector>

namespace fuzz {

// The folders of every sandbox store.
extern const std::vector<std::pair<int16_t, std::string>> kFolders;
constexpr uint32_t kMailNumber = 0x1E;  // the outbox mail, 0000001E.MSG
constexpr uint32_t kNewsNumber = 0x1F;  // the outbox news article
constexpr uint32_t kLastNumber = 0x20;  // the index's last-number field

std::string folder_list(const std::vector<std::pair<int16_t, std::string>>& folders);

// A message file as cc:Mail writes it: header, class tag, subject, address
// items (code, text), body item, attachment items (description, path).
std::string message_file(const std::string& subject, const std::vector<std::pair<uint32_t, std::string>>& addresses,
                         const std::string& body, const std::vector<std::pair<std::string, std::string>>& attachments);
std::string outbox_mail();
std::string outbox_news();

// One index record: a folder entry (folder != 0) or a folder-0 record.
std::string index_record(int16_t folder, uint32_t number);
// The last-number field and the records of the two outbox messages.
std::string outbox_index();

// vim_priv.idx and vim_priv: two persons, a group and its two members.
std::pair<std::string, std::string> address_book();

// A spool mailbox of two mails, the second with a base64 attachment.
std::string small_mailbox();
// "From:, smith, Friends" and "Subject:, urgent, Work".
std::string default_rules();

// brantok.cfg naming spool/ and cc/ below the sandbox; `extra` lines follow.
std::string sandbox_cfg(const std::string& extra = "");

// cc/ (folder list, index, outbox messages, attachment, address book),
// an empty spool/ and brantok.cfg, as a snapshot of the sandbox holding
// them would give them.
const Tree& store_tree();
// Writes store_tree() into the sandbox `root`.
void write_store(const std::string& root);

}  // namespace fuzz
