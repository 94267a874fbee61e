// The import jobs recvmail and recvnews: a spool mailbox is filed into the
// cc:Mail store.
//
// The mailbox reader (mailbox_reader.h) yields its lines; the parser
// (message_parser.h) reads each message's header and hands its body to one
// of two readings (raw_body.h without decode; with it mime_walker.h, the
// MIME parser of mime_parser.h and the rendering over its events of
// text_rendering.h), which hand their text and attachments on through
// body_out.h. The filer
// (message_filer.h) writes what they make as message files, attachment
// files and index records, one message at a time, laid out as
// message_layout.h tells, in the folder that folder_choice.h chooses.
#pragma once

#include <string>

namespace brantok {

struct Settings;
class Store;
class Directory;

// Imports the spool mailbox `name` of `spool` into the store (`news`: the
// news mailbox, whose newsgroups stand in the To slot); returns the number
// of messages filed. A mailbox that is not there imports nothing; one that
// fails to read ends the run with "Read error on <path>. Aborting".
int import_mailbox(const Settings& settings, Store& store, Directory& spool, const std::string& name, bool news);

}  // namespace brantok
