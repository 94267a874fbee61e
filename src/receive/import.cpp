// The import of one spool mailbox: its lines, read in large blocks, drive
// the message builder; each message it completes is counted on the
// terminal. The end of the mailbox completes a message that is still open.
#include <cstdio>

#include "dos/directory.h"
#include "dos/dos.h"
#include "dos/fatal.h"
#include "receive/mailbox_reader.h"
#include "receive/message_builder.h"
#include "receive/receive.h"

namespace brantok {

int import_mailbox(const Settings& settings, Store& store, Directory& spool, const std::string& name, bool news) {
    DosFile in;
    if (!spool.open(in, name, OpenMode::ReadBinary)) return 0;
    MailboxReader reader(in);
    MessageBuilder builder(settings, store, news);

    int count = 0;
    auto completed = [&count] {
        ++count;
        std::printf("MESSAGE #%i completed.\r", count);
    };
    MailboxLine line;
    while (reader.next(line))
        if (builder.take(line)) completed();
    builder.input_ended();
    // a mailbox that fails to read has not ended: the message open at the
    // failure would be filed cut short, the rest of the mailbox never read
    if (reader.failed()) read_error(in.path());
    if (builder.close_open_message()) completed();
    in.close();  // read only: nothing to lose
    return count;
}

}  // namespace brantok
