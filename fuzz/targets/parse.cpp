// The parser of a spool mailbox alone, on a mailbox in memory: no store, no
// file, no sandbox, so that it runs many times faster than the import
// target and reaches the MIME walker (decode=1), the charsets and HTML.
//
// Input parts: the mailbox; options, lines of which count decode=0/1,
// append=0/1 and codepage=437/850/1252/latin1 (default: decode=0,
// append=0, codepage=437).
//
// The mailbox is parsed twice: as parse_mailbox_text reads it, and once
// more read in small blocks (2 to 62 bytes, by the input's size), so that
// every CR LF pair, NUL byte and piece of a line may be cut where a block
// ends; both parses must give the same messages. The checks are
// check_parsed_mailbox's (checks.h).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "harness.h"
#include "mime/media_types.h"
#include "receive/parsed_mailbox.h"
#include "util/charset.h"

namespace {

// The code pages are made once: their tables come from the C library.
const brantok::CodePage* codepage_named(const std::string& name) {
    static const std::optional<brantok::CodePage> cp437 = brantok::CodePage::named("437");
    static const std::optional<brantok::CodePage> cp850 = brantok::CodePage::named("850");
    static const std::optional<brantok::CodePage> cp1252 = brantok::CodePage::named("1252");
    static const std::optional<brantok::CodePage> latin1 = brantok::CodePage::named("latin1");
    const std::optional<brantok::CodePage>& cp =
        name == "850" ? cp850 : name == "1252" ? cp1252 : name == "latin1" ? latin1 : cp437;
    return cp ? &*cp : nullptr;
}

// A table of its own, so that a finding replays the same on every host.
const brantok::MediaTypes& media_types() {
    static const brantok::MediaTypes table = brantok::MediaTypes::from_text(fuzz::kMediaTypes);
    return table;
}

bool flag(const std::string& word, const char* key, bool current) {
    std::string k = std::string(key) + "=";
    if (word.compare(0, k.size(), k) != 0) return current;
    return word.substr(k.size()) == "1";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::new_input();
    fuzz::Parts parts(data, size);
    std::string mailbox = parts.get_or(0, "");
    brantok::ParseOptions options;
    std::string codepage = "437";
    for (const std::string& w : fuzz::words_of(parts.get_or(1, ""))) {
        options.decode = flag(w, "decode", options.decode);
        options.append = flag(w, "append", options.append);
        if (w.compare(0, 9, "codepage=") == 0) codepage = w.substr(9);
    }
    options.codepage = codepage_named(codepage);
    if (options.decode) options.media_types = &media_types();

    std::vector<brantok::ParsedMessage> first = brantok::parse_mailbox_text(mailbox, options);
    fuzz::check_parsed_mailbox(mailbox, options.decode, first);
    size_t block = 2 + mailbox.size() % 61;
    std::vector<brantok::ParsedMessage> second = brantok::parse_mailbox_text(mailbox, options, block);
    fuzz::check_same_parse(first, second, "read in blocks of " + std::to_string(block) + " bytes");
    return 0;
}
