// The import of one spool mailbox: its lines, read in large blocks, go to
// the parser, which hands each message to the filer; each message filed is
// counted on the terminal. The end of the mailbox completes a message that
// is still open.
#include <cerrno>
#include <cstdio>
#include <optional>

#include "dos/directory.h"
#include "dos/dos.h"
#include "dos/fatal.h"
#include "mime/media_types.h"
#include "receive/mailbox_reader.h"
#include "receive/message_filer.h"
#include "receive/message_parser.h"
#include "receive/receive.h"
#include "settings/settings.h"
#include "util/charset.h"

namespace brantok {

int import_mailbox(const Settings& settings, Store& store, Directory& spool, const std::string& name, bool news) {
    DosFile in;
    if (!spool.open(in, name, OpenMode::ReadRegular)) {
        // no mailbox is no mail; one that is there and cannot be read (a
        // FIFO, a device, a directory) is never taken for an empty one
        int error = in.open_error();
        if (error == ENODEV || error == EISDIR)
            fatal(255, stdout, "%s is no regular file. Aborting\n", spool.path_of(name).c_str());
        if (error != 0 && error != ENOENT) read_error(spool.path_of(name), error);
        return 0;
    }
    MailboxReader reader(in);
    MessageFiler filer(settings, store, news);

    // the code page of the setting codepage; nothing when the host has no
    // table for it (texts then keep their bytes)
    std::optional<CodePage> codepage = CodePage::named(settings.codepage);
    std::optional<MediaTypes> media_types;
    if (settings.decode) media_types = MediaTypes::load(store.env());
    ParseOptions options;
    options.decode = settings.decode != 0;
    options.append = settings.append != 0;
    options.verbose = settings.verbose;
    options.codepage = codepage ? &*codepage : nullptr;
    options.media_types = media_types ? &*media_types : nullptr;
    MessageParser parser(options, filer);

    // the progress line is for the eye: on a terminal only, and with trace
    // lines on a line of its own, so that the next trace begins on its own
    int count = 0;
    bool progress = store.env().stdout_is_terminal();
    const char* end = settings.verbose ? "\n" : "\r";
    auto completed = [&] {
        ++count;
        if (progress) std::printf("MESSAGE #%i completed.%s", count, end);
    };
    for (bool closed = false; parser.read_from(reader, &closed);)
        if (closed) completed();
    parser.input_ended();
    // a mailbox that fails to read has not ended: the message open at the
    // failure would be filed cut short, the rest of the mailbox never read
    if (reader.failed()) read_error(in.path());
    if (parser.close_open_message()) completed();
    in.close();  // read only: nothing to lose
    return count;
}

}  // namespace brantok
