/*
 * Collects the settings of a run and then carries out its send and receive stages. Settings come
 * from brantok.cfg first and from key=value words of the command line second; both pass through
 * new_init() into the program's globals, so the command line wins. Only after both are read are
 * the required settings checked and the stages run, in the order outgoing, mail, news.
 */
#include "frame/config.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "frame/checkccm.h"
#include "frame/fatal.h"
#include "frame/globals.h"
#include "receive/receive.h"
#include "send/send.h"
#include "store/store.h"
#include "util/comnfunc.h"

namespace brantok {

namespace {

// Key and value of a configuration line: 80 bytes, so 79 characters; what
// goes beyond is cut off.
constexpr size_t kConfigField = 80;

// An empty value unsets the setting, which the checks in brantok_main() then see as not defined.
void set_string(std::optional<std::string>& setting, const char* value) {
    if (*value)
        setting = std::string(value);
    else
        setting.reset();
}

// Keeps the low 16 bits as a signed number: 65537 gives 1, and 40000 gives -25536.
int16_t low16(const char* value) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(atol32(value))));
}

}  // namespace

// Sets the global that belongs to a key, in any case and with or without the prefix:
// "brantok.from" and "FROM" both set `from`. A key that matches nothing is ignored without a
// message.
void new_init(const char* directive, const char* value) {
    const char* key = directive;
    if (std::strlen(key) >= 8) {
        char prefix[9];
        std::memcpy(prefix, key, 8);
        prefix[8] = '\0';
        if (same_ignoring_case(prefix, "brantok.")) key += 8;
    }
    // An empty value puts a number back to its default, which is 1 for outboxfolder and 2 for
    // sentfolder, not 0. Only the command line gets here with one ("sentfolder="), as tcp_config()
    // skips pairs without a value.
    bool empty = *value == '\0';
    if (same_ignoring_case(key, "timezone"))
        timezone = empty ? 0 : atol32(value);
    else if (same_ignoring_case(key, "sigfile"))
        set_string(sigfile, value);
    else if (same_ignoring_case(key, "from"))
        set_string(from, value);
    else if (same_ignoring_case(key, "ccPath"))
        set_string(ccPath, value);
    else if (same_ignoring_case(key, "spooldir"))
        set_string(spooldir, value);
    else if (same_ignoring_case(key, "verbose"))
        verbose = empty ? 0 : low16(value);
    else if (same_ignoring_case(key, "append"))
        appendhdr = empty ? 0 : low16(value);
    else if (same_ignoring_case(key, "outboxfolder"))
        outboxfolder = empty ? 1 : low16(value);
    else if (same_ignoring_case(key, "sentfolder"))
        sentfolder = empty ? 2 : low16(value);
}

int tcp_config() {
    DosFile f;
    if (!f.open("brantok.cfg", OpenMode::ReadBinary)) fatal(255, stdout, "Cannot Find brantok.cfg. Aborting.\n");

    int mode = 0;  // 0 key, 1 value, 2 comment
    int quotemode = 0;
    char name[kConfigField] = {};
    char value[kConfigField] = {};
    size_t namelen = 0, valuelen = 0;

    // Adds to the key or the value according to `mode`; in a comment neither branch takes the
    // character. The bound leaves the last byte of each field for the terminator, and a zero byte
    // is dropped because it would cut the string short.
    auto store = [&](char c) {
        if (c == '\0') return;
        if (mode == 0 && namelen < kConfigField - 1)
            name[namelen++] = c;
        else if (mode == 1 && valuelen < kConfigField - 1)
            value[valuelen++] = c;
    };

    unsigned char ch;
    while (f.read(&ch, 1) == 1) {
        // Either character ends the line, also inside quotes. In a CR LF pair the LF finds both
        // lengths at 0 and sets nothing.
        if (ch == '\n' || ch == '\r') {
            name[namelen] = '\0';
            value[valuelen] = '\0';
            if (namelen > 0 && valuelen > 0) new_init(name, value);
            mode = 0;
            quotemode = 0;
            namelen = valuelen = 0;
            continue;
        }
        // Quotes are never stored and may open anywhere in a field; between them blanks, "#", ";"
        // and "=" are ordinary characters.
        if (ch == '"') {
            quotemode = !quotemode;
            continue;
        }
        if (quotemode) {
            store(static_cast<char>(ch));
            continue;
        }
        switch (ch) {
            // Unquoted blanks are dropped everywhere, not just at the ends: `from = a b` gives
            // "ab", while `from = "a b"` keeps the blank.
            case ' ':
            case '\t': break;
            case '#':
            case ';': mode = 2; break;
            case '=':
                // Only the first "=" separates; later unquoted ones are dropped, so x=b=c has the
                // value "bc".
                if (mode == 0) mode = 1;
                break;
            default: store(static_cast<char>(ch)); break;
        }
    }
    f.close();
    return 0;
}

int brantok_main(int argc, char** argv) {
    std::fputs("\n\nBRANTOK 2.01  - moves mail between cc:Mail on the HP 100LX/200LX and an internet mail spool\n",
               stderr);
    std::fputs("See the README for usage.\n", stderr);

    initlists();
    tcp_config();

    int send = 0, recvmail = 0, recvnews = 0;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        // The word is split at its first "=" and the rest is taken as it is: x=b=c has the value
        // "b=c" here, unlike in the file.
        size_t eq = word.find('=');
        if (eq != std::string::npos) {
            std::string directive = word.substr(0, eq);
            for (char& c : directive) c = upcase(c);
            new_init(directive.c_str(), word.c_str() + eq + 1);
        } else if (same_ignoring_case(word.c_str(), "send")) {
            send = 1;
        } else if (same_ignoring_case(word.c_str(), "recvmail")) {
            recvmail = 1;
        } else if (same_ignoring_case(word.c_str(), "recvnews")) {
            recvnews = 1;
        }
    }

    ReadFolders();

    // With no stage named, all three run; settings alone on the command line do not count as a
    // stage.
    if (!send && !recvmail && !recvnews) send = recvmail = recvnews = 1;

    if (!spooldir) fatal(0, stderr, "No definition for brantok.spooldir\n");
    if (!ccPath) fatal(0, stderr, "No definition for brantok.ccpath\n");
    if (!from) fatal(0, stderr, "No definition for brantok.from\n");

    if (CheckSysMgr()) check_ccmail();

    if (send) {
        int n = MakeOutgoing();
        std::printf("Generated %i outgoing messages.\n", n);
    }
    if (recvmail) {
        // Mail and news share ThreadFile(), so the global `news` is set anew before each pass.
        news = 0;
        int n = ThreadFile(inmail);
        std::printf("\nThreaded %i incoming email messages.\n", n);
    }
    if (recvnews) {
        news = 1;
        int n = ThreadFile(innews);
        std::printf("\nThreaded %i incoming newsgroup messages.\n", n);
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace brantok
