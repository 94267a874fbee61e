// The MIME parser's events for bodies of every structure, recorded as a
// line of text: what the rendering is told, in order, with the decoded
// bytes of each part joined.
#include <gtest/gtest.h>

#include <string>

#include "receive/body_out.h"
#include "receive/mailbox_reader.h"
#include "receive/mime_parser.h"
#include "receive/part_fields.h"

namespace {

using brantok::PartFields;
using brantok::PartReading;

// The record: "<media" a level begins, ">" it ends, "msg(From)" an attached
// message's head, "part(media #place)" a part, "loose" text in no part,
// 'bytes' what a part hands on, att'bytes' what went onto its attachment,
// "end" the part's end.
struct Recorder : brantok::MessageSink, brantok::MimeEvents {
    std::string log;
    std::string bytes, att;
    brantok::BodyOut* out = nullptr;

    void flush() {
        if (!bytes.empty()) log += "'" + bytes + "' ";
        if (!att.empty()) log += "att'" + att + "' ";
        bytes.clear();
        att.clear();
    }
    void event(const std::string& e) {
        flush();
        log += e + " ";
    }

    // image/*: an attachment; application/x-raw: as it stands; application/
    // x-skip: not at all; anything else: text.
    void level_begins(const std::string& media) override { event("<" + media); }
    void level_ends() override { event(">"); }
    void message_head(const PartFields& head) override { event("msg(" + head.field(PartFields::kFrom).value_or("") + ")"); }
    PartReading part_begins(const PartFields&, const std::string& media, int place) override {
        event("part(" + media + " #" + std::to_string(place) + ")");
        if (media.compare(0, 6, "image/") == 0) {
            out->attachment_begins("a");
            return PartReading::Attachment;
        }
        if (media == "application/x-raw") return PartReading::RawText;
        if (media == "application/x-skip") return PartReading::Skip;
        return PartReading::Text;
    }
    void loose_text_begins() override { event("loose"); }
    PartReading part_bytes(std::string_view b) override {
        bytes.append(b.data(), b.size());
        return PartReading::Text;
    }
    void part_ends() override {
        if (out->attachment_open()) out->attachment_ends();
        event("end");
    }

    void message_begins() override {}
    void header_ends(const brantok::MessageHead&) override {}
    void text(std::string_view) override {}
    void header_copy(std::string_view) override {}
    void attachment_begins() override {}
    void attachment_bytes(const void* data, size_t n) override { att.append(static_cast<const char*>(data), n); }
    void attachment_ends(const std::string&) override {}
    void message_ends() override {}
};

// The events of a body under the message's Content-Type (and encoding).
std::string events(const std::string& type, const std::string& body, const std::string& encoding = "") {
    Recorder r;
    brantok::BodyOut out(r);
    r.out = &out;
    brantok::MimeParser parser(r, out);
    PartFields head;
    head.note_line("Content-Type: " + type + "\n");
    if (!encoding.empty()) head.note_line("Content-Transfer-Encoding: " + encoding + "\n");
    parser.begin(head);
    brantok::TextSource source(body);
    brantok::MailboxReader reader(source);
    brantok::MailboxLine line;
    while (reader.next(line)) {
        parser.take(line);
        parser.take_lines_ahead(reader);
    }
    parser.end();
    r.flush();
    return r.log;
}

TEST(MimeParser, EventsFollowTheStructure) {
    struct Case {
        const char* name;
        std::string type, encoding, body, events;
    } cases[] = {
        {"nested levels; preamble and epilogue are no part; the line end before a boundary is the boundary's",
         "multipart/mixed; boundary=A", "",
         "pre\n--A\nContent-Type: text/plain\n\none\n--A\nContent-Type: multipart/alternative; boundary=B\n\n"
         "--B\n\ntwo\n\n--B--\n--A--\nepi\n",
         "<multipart/mixed part(text/plain #2) 'one' end <multipart/alternative part(text/plain #4) 'two\n' end > > "},
        {"an outer boundary ends the inner level and its part", "multipart/mixed; boundary=A", "",
         "--A\nContent-Type: multipart/related; boundary=B\n\n--B\n\nx\n--A--\n",
         "<multipart/mixed <multipart/related part(text/plain #3) 'x' end > > "},
        {"a level whose boundary never comes: its lines are text", "multipart/mixed; boundary=Z", "",
         "just text\n", "<multipart/mixed > loose 'just text\n' end "},
        {"an attached message: its head, then its body as a part of its own", "multipart/mixed; boundary=A", "",
         "--A\nContent-Type: message/rfc822\n\nFrom: x@example.org\nSubject: s\n\nbody\n--A--\n",
         "<multipart/mixed msg(x@example.org) part(text/plain #2) 'body' end > "},
        {"a part of a digest is a message", "multipart/digest; boundary=A", "",
         "--A\n\nFrom: d@example.org\n\nin digest\n--A--\n",
         "<multipart/digest msg(d@example.org) part(text/plain #2) 'in digest' end > "},
        {"headers that a boundary ends: a part without body, counted", "multipart/mixed; boundary=A", "",
         "--A\nContent-Type: message/rfc822\n--A\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\n"
         "aGk=\n--A--\n",
         "<multipart/mixed part(image/png #3) att'hi' end > "},
        {"a line that is no header line ends the headers and begins the body", "multipart/mixed; boundary=A", "",
         "--A\nContent-Type: text/plain\nno header\n--A--\n",
         "<multipart/mixed part(text/plain #2) 'no header' end > "},
        {"a multipart without boundary is text", "multipart/mixed", "", "a\n", "part(text/plain #1) 'a\n' end "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(events(c.type, c.body, c.encoding), c.events);
    }
}

// One part's bytes, decoded by its transfer encoding as the reading that
// its type gets asks: what it hands on between its begin and its end.
TEST(MimeParser, TransferDecodingOfOnePart) {
    struct Case {
        const char* name;
        std::string type, encoding, body, handed;
    } cases[] = {
        {"base64 text", "text/plain", "base64", "aGVs\nbG8=\n", "'hello' "},
        {"base64 without its end: the carry's whole bytes", "text/plain", "base64", "aGVsbG8\n", "'hello' "},
        {"base64 declared on plain words: the words", "text/plain", "base64", "plain words here\n",
         "'plain words here\n' "},
        {"a footer below base64 data", "text/plain", "base64", "aGk=\n\n-- \nsig\n", "'hi\n-- \nsig\n' "},
        {"quoted-printable, soft breaks joined", "text/plain", "quoted-printable", "a=3Db=\n c\n", "'a=b c\n' "},
        {"an attachment's base64 goes onto the attachment", "image/gif", "base64", "aGVs\nbG8=\n", "att'hello' "},
        {"an attachment in quoted-printable", "image/gif", "quoted-printable", "=41=42\n", "att'AB\n' "},
        {"text as it stands: no transfer decoding", "application/x-raw", "base64", "aGk=\n", "'aGk=\n' "},
        {"a part not taken hands on nothing", "application/x-skip", "base64", "aGk=\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(events(c.type, c.body, c.encoding), "part(" + c.type + " #1) " + c.handed + "end ");
    }
}

// Levels beyond 32 are not followed: the deepest multipart is one part of
// its body as it stands, boundary lines and all.
TEST(MimeParser, TooDeepAMultipartIsOnePartAsItStands) {
    std::string body, expected;
    for (int i = 1; i <= 33; ++i)
        body += "--B" + std::to_string(i) + "\nContent-Type: multipart/mixed; boundary=B" + std::to_string(i + 1) + "\n\n";
    body += "--B34\n\ninner\n";
    for (int i = 0; i < 32; ++i) expected += "<multipart/mixed ";
    expected += "part(multipart/mixed #33) '" + body.substr(body.find("--B33")) + "' end ";
    for (int i = 0; i < 32; ++i) expected += "> ";
    EXPECT_EQ(events("multipart/mixed; boundary=B1", body), expected);
}

}  // namespace
