#include "send/message_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "dos/directory.h"
#include "dos/dos.h"
#include "dos/fatal.h"
#include "mime/encoded_words.h"
#include "mime/quoted_printable.h"
#include "mime/header_text.h"
#include "send/send.h"
#include "send/spool_writer.h"
#include "settings/settings.h"
#include "store/store.h"
#include "util/calendar.h"
#include "util/text.h"

namespace brantok {

namespace {

constexpr char kCtrlZ = 0x1A;

// The header's date and time form a real calendar date and time of a
// four-digit year.
bool valid_date(const MessageHeader& m) {
    if (m.year < 1 || m.year > 9999 || m.month < 1 || m.month > 12) return false;
    return m.day >= 1 && m.day <= days_in_month(m.year, m.month) && m.hour <= 23 && m.min <= 59 && m.sec <= 59;
}

}  // namespace

const char kNoDomain[] = "brantok.invalid";

std::string message_id_domain(const std::string& from) {
    std::string address = from;
    size_t lt = from.rfind('<');
    size_t gt = lt == std::string::npos ? std::string::npos : from.find('>', lt);
    if (gt != std::string::npos) address = from.substr(lt + 1, gt - lt - 1);
    size_t at = address.rfind('@');
    if (at == std::string::npos) return kNoDomain;
    std::string domain = address.substr(at + 1);
    domain = domain.substr(0, domain.find_first_of(" \t()<>,;\""));
    return is_domain(domain) ? domain : kNoDomain;
}

std::string message_id(const std::string& name, std::time_t now, uint64_t unique, const std::string& domain) {
    std::tm tm{};
    char when[32] = "00000000000000";
    if (gmtime_r(&now, &tm))
        std::snprintf(when, sizeof when, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec);
    // 48 random bits: with the file name and the second no two are alike,
    // and the line "Message-ID: <...>" of a domain of up to 16 characters
    // stays within 78
    char tail[24];
    std::snprintf(tail, sizeof tail, "%012llX", static_cast<unsigned long long>(unique & 0xFFFFFFFFFFFFULL));
    std::string file = name.substr(0, name.find('.'));
    return "<brantok_20_" + file + "." + when + "." + tail + "@" + domain + ">";
}

bool is_newsgroup_name(const std::string& text) {
    const char* t = text.c_str();
    return std::strchr(t, '.') && !std::strchr(t, '@') && !std::strchr(t, ' ');
}

std::vector<std::string> newsgroup_names(const std::string& item) {
    std::vector<std::string> names;
    std::string word;
    int depth = 0;  // of parentheses
    auto flush = [&] {
        if (is_newsgroup_name(word)) names.push_back(word);
        word.clear();
    };
    for (char c : item) {
        if (c == '(') {
            flush();
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if (depth == 0 && (c == ' ' || c == ',' || c == '\t')) {
            flush();
        } else if (depth == 0) {
            word += c;
        }
    }
    flush();
    return names;
}

const char kBoundaryBase[] = "BRANTOK__";

std::string date_line(const MessageHeader& m, int32_t timezone, std::time_t now) {
    int day = m.day, month = m.month, year = m.year, hour = m.hour, min = m.min, sec = m.sec;
    if (!valid_date(m)) {
        std::tm tm = Env::local_time(now);
        day = tm.tm_mday;
        month = tm.tm_mon + 1;
        year = tm.tm_year + 1900;
        hour = tm.tm_hour;
        min = tm.tm_min;
        sec = tm.tm_sec;
    }
    return "Date:\t " + date_value(year, month, day, hour, min, sec, timezone, DateStyle::Spool) + "\n";
}

MessageWriter::MessageWriter(const Settings& settings, Store& store, Directory& spool,
                             std::string media_types_path)
    : settings_(settings),
      store_(store),
      spool_(spool),
      batch_(spool),
      id_domain_(message_id_domain(settings.from ? *settings.from : std::string())),
      codepage_(palmtop_codepage(settings).value()),  // a run checked it before its first job
      book_(store.files()),
      copy_buffer_(kCopyBlock),
      media_types_path_(std::move(media_types_path)) {
    // what the user wrote that cannot go out as meant is said at the start
    if (settings.from && !from_mailbox(from_utf8(), 0))
        say("from '%s' is not one address (Name <user@example.org>); it goes out as it stands",
            printable_line(*settings.from).c_str());
    scan_signature();
}

MessageWriter::Conversion MessageWriter::convert(const std::string& name) {
    OutboxMessageReader m;
    if (!m.open(store_.files(), name)) {
        // a message that is not sent is never passed over in silence
        std::printf("Message file cannot be opened, message %s left in the outbox\n", name.c_str());
        say_system_error(m.file().path(), m.file().open_error());
        return Conversion::LeftInOutbox;
    }
    bool news = is_news(m);
    // every name is resolved before the spool file is begun: a message
    // never goes without a recipient it names
    std::string fields, unknown;
    if (!address_fields(m, news, fields, unknown)) {
        m.check_read();
        std::printf("Address %s not found, message %s left in the outbox\n", unknown.c_str(), m.name().c_str());
        return Conversion::LeftInOutbox;
    }
    if (fields.empty() && news) {
        // a post without a group would be refused by the server, and lost
        m.check_read();
        std::printf("No newsgroup to post to, message %s left in the outbox\n", m.name().c_str());
        return Conversion::LeftInOutbox;
    }
    std::time_t now = store_.env().now();
    // (the signature is read first: the scan leaves a piece of the text in
    // the copy buffer)
    const SignatureScan& sig = scan_signature();
    std::string boundary = m.header().attach != 1 ? time_boundary(now) : std::string();
    TextScan text = scan_text(m, boundary);
    if (!boundary.empty()) boundary = free_boundary(m, text, boundary);
    TextCoding coding;
    coding.utf8 = sig.found.has_8bit || text.found.has_8bit;
    coding.quoted_printable = coding.utf8 || sig.found.needs_encoding() || text.found.needs_encoding();
    // (whatever holds the next name is no file, as every spool file of the
    // kind was counted: a directory, and the spool file cannot be made)
    std::string spool_name = batch_.next_name(news);
    if (spool_name.empty() || spool_.exists(spool_name)) return Conversion::NoSpoolName;
    SpoolWriter out(spool_, spool_name);
    out.text(fields);
    write_header(out, m, news, now, boundary, coding);
    if (coding.quoted_printable)
        write_quoted_printable_text_part(out, m, text);
    else
        write_text_part(out, m, text);
    if (!boundary.empty()) {
        if (!write_attachments(out, m, boundary)) return Conversion::LeftInOutbox;
        out.printf("\n--%s--\n\n", boundary.c_str());
    }
    m.check_read();
    out.finish();
    batch_.add(out);
    return Conversion::Converted;
}

// Mail or news, from the first item behind the subject: news when its text
// looks like a newsgroup name, as the address book leaves it, and the first
// entry it matches is no group. A message without address items is mail.
bool MessageWriter::is_news(const OutboxMessageReader& m) {
    if (!m.first_text()) return false;
    std::string text = *m.first_text();
    std::string resolved;
    int kind = book_.classify(text, resolved);
    return kind < 2 && is_newsgroup_name(text);
}

bool MessageWriter::address_fields(const OutboxMessageReader& m, bool news, std::string& fields,
                                   std::string& unknown) {
    if (news) {
        newsgroups_field(m.addresses(), fields);
        return true;
    }
    return address_field(m.addresses(), kCodeTo, fields, unknown) &&
           address_field(m.addresses(), kCodeCc, fields, unknown) &&
           address_field(m.addresses(), kCodeBcc, fields, unknown);
}

// One mail address field from every item of its code: the field name at
// the first, the addresses each item stands for, a line end behind them.
// Only the first item's first address goes without a separator (so a blank
// first item, which stands for nobody, leaves one in front of the next).
// false, with the name in `unknown`, when a name stands for nobody.
bool MessageWriter::address_field(const std::vector<AddressText>& items, uint32_t code, std::string& fields,
                                  std::string& unknown) {
    const char* field = code == kCodeTo ? "To:\t" : code == kCodeCc ? "cc:\t" : "bcc:\t";
    bool any = false;
    std::vector<Recipient> found;
    for (const AddressText& item : items) {
        if (item.code != code) continue;
        if (!any) fields += field;
        bool first = !any;
        any = true;
        found.clear();
        book_.resolve(item.text, found);
        if (found.empty() && !is_blank_line(item.text.c_str())) {
            unknown = item.text;
            return false;
        }
        for (const Recipient& r : found) {
            if (!first) fields += ",\n\t";
            // the field's name, or the tab of a line of its own, in front
            size_t used = first ? std::strlen(field) : 1;
            first = false;
            fields += recipient_text(r, used);
        }
    }
    if (any) fields += "\n";
    return true;
}

// A recipient as the address field holds it: as the address book writes it
// when it is ASCII; else the code page's text in UTF-8, with a display name
// or comment outside ASCII as encoded words.
std::string MessageWriter::recipient_text(const Recipient& r, size_t used) const {
    switch (r.kind) {
        case Recipient::Kind::Person:
            if (!has_8bit(r.display)) break;
            return encode_name_and_address(codepage_.to_utf8(r.display), codepage_.to_utf8(r.address), used);
        case Recipient::Kind::Written:
            if (!has_8bit(r.address)) break;
            return encode_address(codepage_.to_utf8(r.address), used);
        case Recipient::Kind::Member: break;
    }
    std::string text = r.text();
    return has_8bit(text) ? codepage_.to_utf8(text) : text;
}

// The Newsgroups field: the newsgroup names of the To items, unchanged.
// An item may hold several, separated by blanks or commas; comments in
// parentheses are dropped. Nothing when no item names a group.
void MessageWriter::newsgroups_field(const std::vector<AddressText>& items, std::string& fields) {
    bool any = false;
    for (const AddressText& item : items) {
        if (item.code != kCodeTo) continue;
        for (const std::string& group : newsgroup_names(item.text)) {
            fields += any ? ",\n\t" : "Newsgroups: ";
            fields += group;
            any = true;
        }
    }
    if (any) fields += "\n";
}

// Date, From, Subject, Message-ID (mail only), the MIME lines and the text
// part's headers; the multipart lines when there is a boundary (every
// message whose attach field is not 1).
void MessageWriter::write_header(SpoolWriter& out, const OutboxMessageReader& m, bool news, std::time_t now,
                                 const std::string& boundary, TextCoding coding) {
    // timezone=local: the host's zone as it is at the moment of sending
    out.text(date_line(m.header(), settings_.timezone.hhmm_at(now), now));
    out.text(folded_field("From: " + from_text()) + "\n");
    // text outside printable ASCII, or too long for its line, as encoded
    // words; else folded at its blanks
    const std::string& subject = m.subject();
    out.text(folded_field("Subject: " + encode_header_words(codepage_.to_utf8(subject), "\n ", std::strlen("Subject: "))) +
             "\n");
    // unique: the same file name comes again after a renumbering, and in
    // every other user's store; random, so that no one can tell the next
    if (!news) out.text(folded_field("Message-ID: " + message_id(m.name(), now, store_.env().random(), id_domain_)) + "\n");
    out.text("MIME-Version: 1.0\n");

    if (!boundary.empty()) out.text(multipart_field(boundary) + "\n--" + boundary + "\n");
    out.text(coding.utf8 ? "Content-type: text/plain; charset=utf-8\n" : "Content-type: text/plain; charset=us-ascii\n");
    out.text(coding.quoted_printable ? "Content-Transfer-Encoding: quoted-printable\n\n"
                                     : "Content-Transfer-Encoding: 7bit\n\n");
}

// "BRANTOK__" and the time of sending in eight hexadecimal digits.
std::string MessageWriter::time_boundary(std::time_t now) {
    char b[40];
    std::snprintf(b, sizeof b, "%s%8.8lX", kBoundaryBase, static_cast<unsigned long>(static_cast<uint32_t>(now)));
    return b;
}

// The boundary of the time when neither the text nor the signature holds
// it; else that boundary with a random suffix that neither holds (a text
// that holds a boundary could forge parts of its own). The text is read
// again for each suffix tried; it is then begun anew.
std::string MessageWriter::free_boundary(OutboxMessageReader& m, TextScan& text, const std::string& boundary) {
    const SignatureScan& sig = scan_signature();
    bool reread = sig.holds_boundary_base;
    auto held = [&](const std::string& b) {
        if (sig.holds_boundary_base && signature_holds(b)) return true;
        if (b == boundary) return text.found.holds_boundary;
        m.restart_text();
        text.held = 0;
        TextFindings found(b);
        for (size_t got; (got = m.read_text(copy_buffer_.data(), copy_buffer_.size())) > 0;)
            found.add(copy_buffer_.data(), got);
        found.end();
        reread = true;
        return found.holds_boundary;
    };
    std::string b = brantok::free_boundary(boundary, held, store_.env());
    if (reread) {
        m.restart_text();
        text.held = 0;
    }
    return b;
}

// The from setting in UTF-8, on one line. It is written on the host as
// often as on the palmtop: text outside ASCII that is good UTF-8 is taken
// for UTF-8, other text for the code page's.
std::string MessageWriter::from_utf8() const {
    if (!settings_.from) return std::string();
    const std::string from = printable_line(*settings_.from);
    return is_utf8(from) ? from : codepage_.to_utf8(from);
}

// The from setting as the From line holds it: one mailbox, its name a
// quoted string where it holds a special, encoded words outside ASCII. A
// setting that is no mailbox (said at the start) goes as it stands.
std::string MessageWriter::from_text() const {
    std::string from = from_utf8();
    std::optional<std::string> mailbox = from_mailbox(from, std::strlen("From: "));
    if (mailbox) return *mailbox;
    return has_8bit(from) ? encode_address(from, std::strlen("From: ")) : from;
}

// The text is read to its end for what decides its coding and whether it
// holds `boundary`; a text of one piece stays in the copy buffer, a
// longer one is begun again.
MessageWriter::TextScan MessageWriter::scan_text(OutboxMessageReader& m, const std::string& boundary) {
    TextScan scan{TextFindings(boundary), 0};
    scan.held = m.read_text(copy_buffer_.data(), copy_buffer_.size());
    scan.found.add(copy_buffer_.data(), scan.held);
    if (!m.text_done()) {
        for (size_t got; (got = m.read_text(copy_buffer_.data(), copy_buffer_.size())) > 0;)
            scan.found.add(copy_buffer_.data(), got);
        m.restart_text();
        scan.held = 0;
    }
    scan.found.end();
    return scan;
}

// The next piece of the text into the copy buffer: the piece the scan
// holds first, if any.
size_t MessageWriter::next_text_piece(OutboxMessageReader& m, TextScan& text) {
    if (text.held > 0) {
        size_t got = text.held;
        text.held = 0;
        return got;
    }
    return m.read_text(copy_buffer_.data(), copy_buffer_.size());
}

void MessageWriter::write_text_part(SpoolWriter& out, OutboxMessageReader& m, TextScan& text) {
    for (size_t got; (got = next_text_piece(m, text)) > 0;) out.text(copy_buffer_.data(), got);
    copy_signature([&](const char* data, size_t n) { out.text(data, n); });
}

// Text and signature taken to be in the code page, sent as UTF-8 (ASCII
// as it is) in quoted-printable.
void MessageWriter::write_quoted_printable_text_part(SpoolWriter& out, OutboxMessageReader& m, TextScan& text) {
    QuotedPrintableEncoder qp;
    std::string encoded;
    auto add = [&](const char* data, size_t n) {
        std::string utf8 = codepage_.to_utf8(std::string(data, n));
        qp.add(utf8.data(), utf8.size(), encoded);
        out.raw(encoded.data(), encoded.size());
        encoded.clear();
    };
    for (size_t got; (got = next_text_piece(m, text)) > 0;) add(copy_buffer_.data(), got);
    qp.end_piece(encoded);
    copy_signature(add);
    qp.finish(encoded);
    out.raw(encoded.data(), encoded.size());
}

// Calls `sink` with a line end and the signature file, read as DOS text:
// every CR is dropped, and so is every Ctrl-Z (one ends the file only where
// nothing but Ctrl-Z bytes follow, which comes to the same). Nothing, not
// even the line end, when there is none, or it is no regular file (a
// device or a FIFO would never end), or it does not open.
template <class Sink>
void MessageWriter::copy_signature(Sink sink) {
    if (!settings_.sigfile) return;
    DosFile sig;
    if (!sig.open(*settings_.sigfile, OpenMode::ReadRegular, store_.env())) return;
    sink("\n", 1);
    char* buf = copy_buffer_.data();
    for (;;) {
        size_t got = sig.read(buf, copy_buffer_.size());
        if (got == 0) break;
        size_t kept = 0;
        for (size_t i = 0; i < got; ++i)
            if (buf[i] != '\r' && buf[i] != kCtrlZ) buf[kept++] = buf[i];
        sink(buf, kept);
    }
    if (sig.read_failed()) read_error(sig.path());
    sig.close();
}

// What the signature file holds that decides the coding of the text part,
// and whether it holds the fixed part of the boundaries; read once per
// run, at the first message (the file does not change during a run).
const MessageWriter::SignatureScan& MessageWriter::scan_signature() {
    if (signature_) return *signature_;
    if (settings_.sigfile) {
        // the mail goes without it, as it always did, but not silently
        DosFile sig;
        if (!sig.open(*settings_.sigfile, OpenMode::ReadRegular, store_.env()))
            say("sigfile %s cannot be read (%s); mail goes out without a signature", printable_line(*settings_.sigfile).c_str(),
                std::strerror(sig.open_error() ? sig.open_error() : ENOENT));
    }
    SignatureScan scan{TextFindings(kBoundaryBase), false};
    copy_signature([&](const char* data, size_t n) { scan.found.add(data, n); });
    scan.found.end();
    scan.holds_boundary_base = scan.found.holds_boundary;
    signature_ = scan;
    return *signature_;
}

// The signature holds `boundary` (read again for it).
bool MessageWriter::signature_holds(const std::string& boundary) {
    TextFindings found(boundary);
    copy_signature([&](const char* data, size_t n) { found.add(data, n); });
    found.end();
    return found.holds_boundary;
}

// One part per attachment item, in item order. false when the message
// cannot be sent whole: an item is missing or names no file that opens.
// The spool file is then discarded and the message left in the outbox.
bool MessageWriter::write_attachments(SpoolWriter& out, OutboxMessageReader& m, const std::string& boundary) {
    std::string path, description;
    for (;;) {
        OutboxMessageReader::Item item = m.next_attachment(path, description);
        if (item == OutboxMessageReader::Item::End) return true;
        if (item == OutboxMessageReader::Item::Missing) {
            out.discard();
            std::printf("Attachment item missing, message %s left in the outbox\n", m.name().c_str());
            return false;
        }
        DosFile f;
        if (!open_attachment(f, store_.files(), store_.drives(), path)) {
            // never sent without an attachment it announces
            out.discard();
            std::printf("Attachment %s not found, message %s left in the outbox\n", path.c_str(),
                        m.name().c_str());
            return false;
        }
        // as the palmtop's own name, one that saves harmlessly wherever it
        // arrives
        std::string name = attachment_part_name(outgoing_attachment_name(path, description, f.path(), store_.files()),
                                                attachment_name(path));
        std::string type = media_types().type_of_name(name);
        // a text of 8-bit bytes is in the code page, unless it is UTF-8 (a
        // file received from the internet, one written on the host); its
        // bytes go as they are
        if (type.compare(0, 5, "text/") == 0) {
            std::optional<std::string> charset = text_charset(f);
            if (charset) type += "; charset=" + *charset;
        }
        // a name outside ASCII in UTF-8, as an RFC 2231 parameter; an ASCII
        // one quoted, its '"' and '\\' escaped
        std::string utf8 = codepage_.to_utf8(name);
        out.text("\n\n--" + boundary + "\n");
        write_attachment_part(out, attachment_header(type, utf8, "UTF-8", true), f, encoder_);
        // an attachment cut short by an I/O error is never sent as if whole
        if (f.read_failed()) read_error(f.path());
        f.close();
    }
}

// The charset of a text attachment: nothing when its bytes are ASCII,
// "utf-8" when they are good UTF-8, else the code page's MIME name. The
// file is read to its end and begun again.
std::optional<std::string> MessageWriter::text_charset(DosFile& f) {
    TextFindings found;
    for (size_t got; (got = f.read(copy_buffer_.data(), copy_buffer_.size())) > 0;)
        found.add(copy_buffer_.data(), got);
    found.end();
    if (f.read_failed()) read_error(f.path());
    seek_or_die(f, 0);
    if (!found.has_8bit) return std::nullopt;
    return found.not_utf8 ? codepage_.mime_name() : std::string("utf-8");
}

// The table of media types, read at the first attachment of the run.
const MediaTypes& MessageWriter::media_types() {
    if (!media_types_) media_types_ = MediaTypes::load(store_.env(), media_types_path_);
    return *media_types_;
}

}  // namespace brantok
