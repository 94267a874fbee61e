// decode=1 without a store: messages in the shape of real mail, parsed in
// memory, and the text and attachments the palmtop would show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "mime/media_types.h"
#include "receive/mailbox_reader.h"
#include "receive/mime_walker.h"
#include "receive/parsed_mailbox.h"
#include "util/charset.h"

namespace {

using brantok::ParsedMessage;

// The same marker line, four 0x01 bytes and a line end, both opens and closes a message. The tests
// therefore put it in front of the message text and behind it before they hand the whole to the
// mailbox parser.
const std::string M = "\x01\x01\x01\x01\n";

// The last line gets its LF too, so a message built here always ends in a line end. That is why an
// expected text with no boundary line behind it ends in CR LF, while a part in front of a boundary
// line loses its last line end to that boundary.
std::string join(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// The code page and the type table live here because the parse options hold only pointers to them.
// Both must stay alive for as long as a parse runs.
struct Reading {
    brantok::CodePage cp437 = *brantok::CodePage::named("437");
    // The extensions listed here show up in expected names: an unnamed image/png part becomes
    // "image.png". A type that the table does not list, such as application/x-unknown, comes out
    // as "part4.bin".
    brantok::MediaTypes types = brantok::MediaTypes::from_text("image/png png\napplication/pdf pdf\n");

    // Each call builds its options afresh, so no setting passes from one message to the next. The
    // message comes without its marker lines, which are added here. A message that itself held a
    // marker line would give more than one result and fail the count.
    ParsedMessage parse(const std::string& message, bool decode = true) {
        brantok::ParseOptions o;
        o.decode = decode;
        o.codepage = &cp437;
        o.media_types = &types;
        std::vector<ParsedMessage> all = brantok::parse_mailbox_text(M + message + M, o);
        EXPECT_EQ(all.size(), 1u);
        // EXPECT_EQ lets the function go on after a wrong count, so the empty list must be caught
        // here before all[0]. The caller then compares against an empty message and fails in the
        // ordinary way.
        return all.empty() ? ParsedMessage() : all[0];
    }
};

// The two fields of an attachment that the tests compare. EXPECT_EQ on a vector of these needs the
// equality operator.
struct Att {
    std::string description;
    std::string bytes;
    bool operator==(const Att& o) const { return description == o.description && bytes == o.bytes; }
};
// gtest finds this through the argument's namespace and prints a differing attachment as
// "description:bytes" instead of as raw memory.
std::ostream& operator<<(std::ostream& os, const Att& a) { return os << a.description << ":" << a.bytes; }

// The order is kept, because the position in the list must agree with the ATT number in the text:
// the first entry belongs to ATT1.
std::vector<Att> attachments(const ParsedMessage& m) {
    std::vector<Att> out;
    for (const auto& a : m.attachments) out.push_back({a.description, a.bytes});
    return out;
}

// The note that stands in the text where an attachment was. It brings its own CR LF on both sides,
// so "x" followed by note(1, "image.png") is the line "x", the note's line and nothing more.
// Numbers start at 1 and run through the whole message, nested levels included.
std::string note(int n, const std::string& desc) {
    return "\r\n<<Attachment: " + desc + " {ccMail: ATT" + std::to_string(n) + "}>>\r\n";
}

// The UTF-16 text of `ascii` repeated, with a byte order mark.
std::string utf16le(const std::string& ascii, int times) {
    // FF FE is the little-endian mark, so the loop below must write the low byte of each character
    // first and the zero byte after it. A byte such as 0xE9 may be passed as well: Latin-1 values
    // equal their Unicode code points, so it becomes U+00E9.
    std::string s = "\xFF\xFE";
    for (int i = 0; i < times; ++i)
        for (char c : ascii) s += std::string(1, c) + '\0';
    return s;
}

// One message and what must come of it. The message is given without marker lines; the text is in
// code page 437 with CR LF line ends; the attachments stand in the order of their ATT numbers.
struct Case {
    const char* name;
    std::string message;
    std::string text;
    std::vector<Att> atts;
};

// Each message gives its text and attachments.
void expect_read(const std::vector<Case>& cases) {
    Reading r;
    for (const Case& c : cases) {
        // The trace adds the case's name to a failure below, which otherwise would show only the
        // differing strings. As the checks are EXPECT, the cases behind a failing one still run.
        SCOPED_TRACE(c.name);
        ParsedMessage m = r.parse(c.message);
        EXPECT_EQ(m.text, c.text);
        EXPECT_EQ(attachments(m), c.atts);
    }
}

// The expected texts are bytes of code page 437: 0x82 is e acute, 0x81 u umlaut, 0x94 o umlaut,
// 0x89 e diaeresis, 0xE1 sharp s. Literals are split after some of these, as in "\xE1" "e",
// because a hex escape takes in every hex digit that follows it.
TEST(MimeWalker, RealMailShapes) {
    // In the uuencoded line "#:&D*" the "#" gives the length, 35 - 32 = 3, and the other four give
    // 26, 6, 36 and 10, whose 24 bits are "hi" and LF. The number in "part4.bin" counts the
    // multipart itself as 1, then the text, the PNG and the unknown part. In the overlong case one
    // bad sequence puts the whole body into Windows-1252, so even the valid C3 A9 at its end is
    // read as two characters and gives "A(c)".
    std::vector<Case> cases = {
        {"alternative: the plain text, no HTML copy",
         join({"Subject: a", "Content-Type: multipart/alternative; boundary=\"alt\"", "", "preamble", "--alt",
               "Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: quoted-printable", "",
               "caf=C3=A9 au lait", "--alt", "Content-Type: text/html; charset=utf-8", "",
               "<p>caf\xC3\xA9 au lait</p>", "--alt--", "epilogue"}),
         "caf\x82 au lait",
         {}},
        {"alternative: the HTML copy's images go with it, a calendar stays",
         join({"Content-Type: multipart/alternative; boundary=alt", "", "--alt", "", "plain", "--alt",
               "Content-Type: multipart/related; boundary=rel", "", "--rel", "Content-Type: text/html", "",
               "<img src=cid:logo>", "--rel", "Content-Type: image/png", "Content-ID: <logo>", "",
               "png", "--rel--", "--alt", "Content-Type: text/calendar; name=invite.ics", "", "BEGIN:VCALENDAR",
               "--alt--"}),
         "plain" + note(1, "invite.ics"),
         {{"invite.ics", "BEGIN:VCALENDAR"}}},
        {"8-bit latin-1 without a transfer encoding",
         join({"Content-Type: text/plain; charset=iso-8859-1", "", "Gr\xFC\xDF" "e, J\xF6rg"}),
         "Gr\x81\xE1" "e, J\x94rg\r\n",
         {}},
        {"koi8-r: letters the code page lacks become ?",
         join({"Content-Type: text/plain; charset=koi8-r", "Content-Transfer-Encoding: 8bit", "", "\xF0\xD2\xC9 ok"}),
         "??? ok\r\n",
         {}},
        {"UTF-7 as one stream",
         join({"Content-Type: text/plain; charset=utf-7", "", "caf+AOk- and +AOkA6Q-"}),
         "caf\x82 and \x82\x82\r\n",
         {}},
        {"UTF-16 without a byte order mark is big-endian",
         join({"Content-Type: text/plain; charset=utf-16", "Content-Transfer-Encoding: base64", "", "AGMAYQBmAOk="}),
         "caf\x82",
         {}},
        {"no charset: well-formed UTF-8 is read as UTF-8",
         join({"", "caf\xC3\xA9"}),
         "caf\x82\r\n",
         {}},
        {"no charset: other bytes are Windows-1252",
         join({"", "caf\xE9 \xC3"}),
         "caf\x82 A\r\n",
         {}},
        {"no charset: an overlong form, a surrogate or a code above U+10FFFF is no UTF-8",
         join({"", "\xE0\x80\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xC3\xA9"}),
         "\x85" "EUR? \xA1\xFF" "EUR \x93?EUREUR A(c)\r\n",
         {}},
        {"PGP-signed: the signature is an attachment",
         join({"Content-Type: multipart/signed; micalg=pgp-sha256; protocol=\"application/pgp-signature\";",
               " boundary=\"sig\"", "", "--sig", "Content-Type: text/plain", "", "signed words", "", "--sig",
               "Content-Type: application/pgp-signature", "", "-----BEGIN PGP SIGNATURE-----", "AAAA",
               "-----END PGP SIGNATURE-----", "--sig--"}),
         "signed words\r\n" + note(1, "signature.asc"),
         {{"signature.asc", "-----BEGIN PGP SIGNATURE-----\nAAAA\n-----END PGP SIGNATURE-----"}}},
        {"a named quoted-printable part is an attachment of its decoded bytes",
         join({"Content-Type: multipart/mixed; boundary=b", "", "--b", "", "see the patch", "--b",
               "Content-Type: text/x-diff; name=\"fix.diff\"", "Content-Transfer-Encoding: quoted-printable", "",
               "-a=3D1", "+a=3D2=", "", "--b--"}),
         "see the patch" + note(1, "fix.diff"),
         {{"fix.diff", "-a=1\n+a=2"}}},
        {"a 7bit text part with a file name is an attachment",
         join({"Content-Type: multipart/mixed; boundary=b", "", "--b", "", "hello", "--b",
               "Content-Type: text/plain; name=notes.txt", "Content-Disposition: attachment", "", "line 1",
               "--b--"}),
         "hello" + note(1, "notes.txt"),
         {{"notes.txt", "line 1"}}},
        {"inline text parts are joined with a blank line",
         join({"Content-Type: multipart/mixed; boundary=b", "", "--b", "", "first", "--b",
               "Content-Type: text/plain; charset=us-ascii", "", "-- ", "list footer", "--b--"}),
         "first\r\n\r\n-- \r\nlist footer",
         {}},
        {"unnamed parts are named by their media type",
         join({"Content-Type: multipart/mixed; boundary=b", "", "--b", "", "x", "--b",
               "Content-Type: image/png", "Content-Transfer-Encoding: base64", "", "iVBO", "--b",
               "Content-Type: application/x-unknown", "", "raw", "--b--"}),
         "x" + note(1, "image.png") + note(2, "part4.bin"),
         {{"image.png", "\x89PN"}, {"part4.bin", "raw"}}},
        {"a whole body that is one base64 file",
         join({"Content-Type: application/pdf; name=\"r.pdf\"", "Content-Transfer-Encoding: base64", "",
               "JVBERi0=", "trailing junk"}),
         note(1, "r.pdf"),
         {{"r.pdf", "%PDF-"}}},
        {"a forwarded message inline, its attachment an attachment",
         join({"Subject: fwd", "Content-Type: multipart/mixed; boundary=outer", "", "--outer", "",
               "Look at this.", "--outer", "Content-Type: message/rfc822", "",
               "From: =?utf-8?q?Zo=C3=AB?= <zoe@example.org>", "Date: Tue, 03 Jun 2014 08:44:38 -0400",
               "Subject: =?iso-8859-1?q?R=E9sum=E9?=", "Content-Type: multipart/mixed; boundary=inner", "",
               "--inner", "Content-Type: text/plain; charset=iso-8859-1", "", "inner text \xE9", "--inner",
               "Content-Type: application/pdf; name=cv.pdf", "Content-Transfer-Encoding: base64", "",
               "JVBERi0=", "--inner--", "", "--outer--"}),
         "Look at this.\r\n\r\n---------- Forwarded message ----------\r\n"
         "From: Zo\x89 <zoe@example.org>\r\nDate: Tue, 03 Jun 2014 08:44:38 -0400\r\nSubject: R\x82sum\x82\r\n\r\n"
         "inner text \x82" + note(1, "cv.pdf"),
         {{"cv.pdf", "%PDF-"}}},
        {"uuencoded block in a text",
         join({"", "Here it is:", "", "begin 644 hi.txt", "#:&D*", "`", "end", "", "bye",
               "begin with this word is no block"}),
         "Here it is:\r\n\r\n" + note(1, "hi.txt") + "\r\nbye\r\nbegin with this word is no block\r\n",
         {{"hi.txt", "hi\n"}}},
        {"uuencoded block behind undeclared 8-bit text: the text before it stays before its note",
         join({"", "Gr\xC3\xBC\xC3\x9F" "e vorher", "begin 644 a.bin", "%:&5L;&\\`", "`", "end", "after"}),
         "Gr\x81\xE1" "e vorher\r\n" + note(1, "a.bin") + "after\r\n",
         {{"a.bin", "hello"}}},
        {"a part without its closing boundary ends at the outer one",
         join({"Content-Type: multipart/mixed; boundary=outer", "", "--outer",
               "Content-Type: multipart/alternative; boundary=lost", "", "--lost", "", "plain kept", "--outer",
               "Content-Type: text/plain", "", "after", "--outer--"}),
         "plain kept\r\n\r\nafter",
         {}},
        {"a multipart whose boundary never comes is text",
         join({"Content-Type: multipart/mixed; boundary=never", "", "just words"}),
         "just words\r\n",
         {}},
        {"HTML only: rendered, in the code page",
         join({"Content-Type: text/html; charset=utf-8", "Content-Transfer-Encoding: quoted-printable", "",
               "<html><head><style>p{}</style></head><body><p>Caf=C3=A9 <a href=3D\"http://x.org/a\">menu</a></p>",
               "<ul><li>one</li><li>two</li></ul><table><tr><td>a</td><td>b</td></tr></table></body></html>"}),
         "Caf\x82 menu <http://x.org/a>\r\n\r\n* one\r\n* two\r\n\r\na | b\r\n",
         {}},
        {"unknown charset keeps the bytes",
         join({"Content-Type: text/plain; charset=x-no-such", "", "caf\xE9"}),
         "caf\xE9\r\n",
         {}},
    };
    // An empty list of attachments in a case is a check too: it fails if a part that should be
    // shown or dropped turns up as an attachment.
    expect_read(cases);
}

// Mail that its sender broke, read as a good mail reader reads it: no text
// lost, no "?" for a character the sender meant.
TEST(MimeWalker, MalformedMailIsReadable) {
    // The image part that is no real base64 shows the difference that the type makes: a text is
    // kept as words, an attachment is decoded regardless. Blanks and the comma are passed over,
    // which leaves 21 characters. Twenty of them make 15 bytes, "Notb" giving 36 8B 5B, and the
    // last one alone is too little for a byte.
    std::vector<Case> cases = {
        {"part headers that no blank line ends: the first line that is no header line is the body",
         join({"Content-Type: multipart/mixed; boundary=foo", "", "--foo", "Content-Type: text/plain", "bar", "",
               "--foo", "Content-Type: text/html", "<p>baz</p>", "--foo--"}),
         "bar\r\n\r\nbaz\r\n",
         {}},
        {"an attached message whose header runs into its body",
         join({"Content-Type: multipart/mixed; boundary=b", "", "--b", "Content-Type: message/rfc822", "",
               "From: ann@x", "Subject: inner", "the text", "--b--"}),
         "---------- Forwarded message ----------\r\nFrom: ann@x\r\nDate: \r\nSubject: inner\r\n\r\nthe text",
         {}},
        {"inline text with a file name is text",
         join({"Content-Type: multipart/mixed; boundary=b", "", "--b", "", "first", "--b",
               "Content-Type: text/plain; name=\"msg.txt\"", "Content-Disposition: inline; filename=\"msg.txt\"", "",
               "second", "--b--"}),
         "first\r\n\r\nsecond",
         {}},
        {"a named text part without a disposition stays an attachment",
         join({"Content-Type: multipart/mixed; boundary=b", "", "--b", "", "first", "--b",
               "Content-Type: text/plain; name=\"msg.txt\"", "", "second", "--b--"}),
         "first" + note(1, "msg.txt"),
         {{"msg.txt", "second"}}},
        {"an invalid Content-Type is text/plain in US-ASCII: its charset does not count",
         join({"Content-Type: multipart/mixed; boundary=b", "", "--b", "", "first", "--b",
               "Content-Type: <html>; charset=koi8-r", "", "caf\xE9 \x93quoted\x94", "--b",
               "Content-Type: text", "", "third", "--b--"}),
         "first\r\n\r\ncaf\x82 \"quoted\"\r\n\r\nthird",
         {}},
        {"base64 text that is plainly words is the text it is",
         join({"Content-Type: text/plain; charset=iso-8859-1", "Content-Transfer-Encoding: base64", "", "",
               "Some removed base64 encoded chars.", "Second line, ok"}),
         "\r\nSome removed base64 encoded chars.\r\nSecond line, ok\r\n",
         {}},
        {"words without punctuation are words too",
         join({"Content-Transfer-Encoding: base64", "", "This is just text"}),
         "This is just text\r\n",
         {}},
        {"real base64 with a stray blank or character still decodes",
         join({"Content-Type: multipart/mixed; boundary=b", "", "--b", "Content-Transfer-Encoding: base64", "",
               "QUJD QUJD", "--b", "Content-Transfer-Encoding: base64", "", "QU*JD", "--b", "Content-Type: image/png",
               "Content-Transfer-Encoding: base64", "", "Not base64, an attachment", "--b--"}),
         "ABCABC\r\n\r\nABC" + note(1, "image.png"),
         {{"image.png", "\x36\x8B\x5B\x6A\xC7\xBA\xE1\xA9\xDA\xB6\xD6\x9C\x86\x67\xA7"}}},
        {"ISO-8859-1, US-ASCII and undeclared 8-bit text are Windows-1252",
         join({"Content-Type: multipart/mixed; boundary=b", "", "--b", "Content-Type: text/plain; charset=iso-8859-1",
               "", "\x93" "But\x94 \x96 Germany\x92s\x85 caf\xE9", "--b", "Content-Type: text/plain; charset=us-ascii",
               "", "it\x92s", "--b", "", "\x80 5", "--b--"}),
         "\"But\" - Germany's... caf\x82\r\n\r\nit's\r\n\r\nEUR 5",
         {}},
        {"an inner multipart with the outer boundary: what follows its end is the outer one's",
         join({"Content-Type: multipart/mixed; boundary=B", "", "preamble", "--B",
               "Content-Type: multipart/alternative; boundary=B", "", "--B", "Content-Type: text/plain", "", "plain",
               "--B", "Content-Type: text/html", "", "<p>html</p>", "--B--", "--B",
               "Content-Type: application/pdf; name=a.pdf", "", "%PDF", "--B--"}),
         "plain" + note(1, "a.pdf"),
         {{"a.pdf", "%PDF"}}},
        {"an outer boundary inside an inner part ends it; the outer part that follows is read on",
         join({"Content-Type: multipart/mixed; boundary=out", "", "--out",
               "Content-Type: multipart/alternative; boundary=in", "", "--in", "Content-Type: text/plain", "",
               "inner text", "--out", "and more text", "--in--", "--in", "Content-Type: text/html", "", "<p>x</p>",
               "--out--"}),
         "inner text\r\n\r\nand more text\r\n--in--\r\n--in\r\nContent-Type: text/html\r\n\r\n<p>x</p>",
         {}},
        {"a Content-Type line longer than a piece of the reader, with CR LF: the boundary at its end counts",
         "Content-Type: multipart/mixed; x-pad=\"" + std::string(1200, 'p') + "\"; boundary=b \r\n\r\n--b\r\n\r\n" +
             "one\r\n--b\r\n\r\ntwo\r\n--b--\r\n",
         "one\r\n\r\ntwo",
         {}},
    };
    // The last case is written out instead of joined, as join() ends lines with LF alone. Its
    // boundary value is followed by a blank and CR LF, and neither may become part of the
    // boundary, or the "--b" lines would not match.
    expect_read(cases);
    // the labels count in the subject's encoded words too
    Reading r;
    // In an encoded word "_" stands for a blank. The bytes 92, 93 and 94 are control codes in real
    // ISO-8859-1 but quotation marks in Windows-1252, and code page 437 has only the straight ones
    // to show for them.
    ParsedMessage m = r.parse(join({"Subject: =?iso-8859-1?q?Germany=92s_=93best=94?=", "", "x"}));
    // The check must stop the test here, since the next line dereferences the subject.
    ASSERT_TRUE(m.head.subject);
    EXPECT_EQ(*m.head.subject, "Germany's \"best\"");
}

// `depth` multiparts, each the one part of the level above; the innermost
// holds a text and a PNG.
std::string nested_multiparts(int depth) {
    // The message's own header is the first level, so the loop below adds only depth - 1 more. The
    // boundaries run from L0 to L(depth - 1), and depth must be at least 1.
    std::string m = "Content-Type: multipart/mixed; boundary=L0\n\n";
    // Every pass opens a part of level i whose header declares the boundary of level i + 1. For a
    // depth of 33 the last pass has i = 31 and declares L32.
    for (int i = 0; i + 1 < depth; ++i)
        m += "--L" + std::to_string(i) + "\nContent-Type: multipart/mixed; boundary=L" + std::to_string(i + 1) + "\n\n";
    std::string in = "L" + std::to_string(depth - 1);
    m += join({"--" + in, "", "deep text", "--" + in, "Content-Type: image/png", "Content-Transfer-Encoding: base64", "",
               "iVBO", "--" + in + "--"});
    // The innermost level was closed along with its parts above, so this starts one level further
    // out and goes outward to L0.
    for (int i = depth - 2; i >= 0; --i) m += "--L" + std::to_string(i) + "--\n";
    return m;
}

// Hostile shapes of the structure: no text is hidden, and nothing is read
// as what it is not.
TEST(MimeWalker, HostileStructureHidesNoText) {
    // There is no line end here, because join() adds it when this is used as a first line.
    const std::string mixed = "Content-Type: multipart/mixed; boundary=B";
    // One level more than is followed. The multipart with boundary L32 is the 33rd part counted
    // from the message itself, hence the name "part33.bin" below.
    std::string deep = nested_multiparts(33);
    // These cut the expected attachment out of the message. It begins at the first "--L32" line,
    // as the header's "boundary=L32" lacks the dashes. It ends before the LF in front of
    // "--L31--", since that line end belongs to the boundary. The PNG inside is part of these
    // bytes and gets no note of its own.
    size_t from = deep.find("--L32\n"), to = deep.find("\n--L31--");
    // The cases with blanks turn on the reader's piece of 999 characters. "--B" and 995 blanks are
    // 998, so the LF still fits into the piece and the line is known to be whole. With 996 blanks
    // the piece is full before the LF comes, and the line counts as text.
    std::vector<Case> cases = {
        {"32 levels are followed", nested_multiparts(32), "deep text" + note(1, "image.png"),
         {{"image.png", "\x89PN"}}},
        {"a multipart part deeper than 32 levels is one attachment as it stands", deep, note(1, "part33.bin"),
         {{"part33.bin", deep.substr(from, to - from)}}},
        {"a line that goes on after a boundary and 999 blanks is no boundary line",
         join({mixed, "", "--B", "", "first", "--B" + std::string(999, ' ') + "hidden text", "more", "--B--"}),
         "first\r\n--B" + std::string(999, ' ') + "hidden text\r\nmore",
         {}},
        {"a boundary line with blanks to 998 characters is one, with 999 none",
         join({mixed, "", "--B", "", "first", "--B" + std::string(995, ' '), "", "second",
               "--B" + std::string(996, ' '), "third", "--B--"}),
         "first\r\n\r\nsecond\r\n--B" + std::string(996, ' ') + "\r\nthird",
         {}},
        {"base64 text: a part's headers below its data are text, not a part",
         join({mixed, "", "--B", "Content-Transfer-Encoding: base64", "", "QUJD", "",
               "Content-Transfer-Encoding: base64", "", "QUJD"}),
         "ABC\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\n",
         {}},
        {"base64 text: a \"--\" line below the data, and what follows, are text",
         join({mixed, "", "--B", "Content-Transfer-Encoding: base64", "", "QUJD", "-- ", "list footer", "--B--"}),
         "ABC\r\n-- \r\nlist footer",
         {}},
        {"base64 text: plain words after the \"=\" are text, more data is not",
         join({mixed, "", "--B", "Content-Transfer-Encoding: base64", "", "QUI=", "QUJD", "", "thank you, Ann",
               "--B--"}),
         "AB\r\nthank you, Ann",
         {}},
        {"only a closing boundary line: the text before it is text",
         join({"Content-Type: multipart/mixed; boundary=zz", "", "hello", "--zz--", "epilogue"}), "hello\r\n", {}},
        {"an inner multipart with only its closing line",
         join({mixed, "", "--B", "Content-Type: multipart/alternative; boundary=in", "", "inner words", "--in--",
               "--B", "", "last", "--B--"}),
         "inner words\r\n\r\nlast",
         {}},
    };
    expect_read(cases);
}

// A sink that keeps the text alone.
struct TextSink : brantok::MessageSink {
    // Text arrives in as many pieces as the sender likes and is joined here, so the tests compare
    // the result and not the cuts.
    std::string shown;
    void message_begins() override {}
    void header_ends(const brantok::MessageHead&) override {}
    void text(std::string_view b) override { shown.append(b.data(), b.size()); }
    void header_copy(std::string_view) override {}
    void attachment_begins() override {}
    // Attachments leave no trace in `shown`. An HTML that was attached instead of rendered would
    // therefore be missing from the text, and a test that looks for its words would fail.
    void attachment_bytes(const void*, size_t) override {}
    void attachment_ends(const std::string&) override {}
    void message_ends() override {}
};

// Nested alternatives, each with an HTML part before the next level: the
// HTML alternatives held until their level ends are 256 KiB at most
// together; one that would pass that is the alternative taken at once. The
// walker's own count of what it holds, after each piece: never more than
// 256 KiB and the HTML being read. Every HTML is shown, and the deepest
// plain text.
TEST(MimeWalker, NestedAlternativesHoldBoundedHtml) {
    TextSink sink;
    // The head declares A0 and the loop declares A1 to A31, which makes 32 levels, the most that
    // are followed. One more would turn the deepest multipart into an attachment.
    const int levels = 31;
    // Six of these, about 240,000 bytes, fit into the 262,144 allowed and a seventh does not. All
    // 31 together would be some 1.2 million, so a walker that held everything would go far beyond
    // the bound.
    const size_t html_size = 40 * 1000;
    std::string body;
    for (int i = 0; i < levels; ++i) {
        std::string b = "A" + std::to_string(i);
        // The HTML stands before the nested level, so when it has been read the walker can't yet
        // know whether a plain text will follow, and it has to hold the HTML or take it.
        body += "--" + b + "\nContent-Type: text/html\n\n<p>level" + std::to_string(i) + " " +
                std::string(html_size, 'x') + "</p>\n";
        body += "--" + b + "\nContent-Type: multipart/alternative; boundary=A" + std::to_string(i + 1) + "\n\n";
    }
    // Only the innermost level is closed. A0 to A30 stay open until the end of the body, so that
    // their HTML is held as long as possible.
    body += "--A31\nContent-Type: text/plain\n\ninnermost plain\n--A31--\n";
    brantok::CodePage cp437 = *brantok::CodePage::named("437");
    brantok::ParseOptions o;
    o.decode = true;
    o.codepage = &cp437;
    brantok::BodyOut out(sink);
    // The walker is driven directly rather than through parse_mailbox_text so that its count can
    // be read between two pieces. The order of calls is begin() with the head, take() for each
    // piece, then end().
    brantok::MimeWalker walker(o, out);
    brantok::PartFields head;
    head.note_line("Content-Type: multipart/alternative; boundary=A0\n");
    walker.begin(head);
    brantok::TextSource source(body);
    brantok::MailboxReader reader(source);
    brantok::MailboxLine line;
    // The HTML is one line of 40,000 characters, but the reader hands it over in pieces, so the
    // count is also taken while an HTML is still growing and not only after it.
    size_t peak = 0;
    while (reader.next(line)) {
        walker.take(line);
        peak = std::max(peak, walker.held_bytes());
    }
    // This must come before the checks of the text: the levels without a closing line end only
    // here, and what was held for them goes out then.
    walker.end();
    // The lower bound keeps the upper one meaningful. A walker that held nothing, or whose count
    // stayed at zero, would pass the next check but not this one.
    EXPECT_GT(peak, 5 * html_size);  // five are held
    // The bound is 262,144 + 40,000 + 100. The 100 leaves room for what surrounds the x's, at most
    // 16 bytes for an HTML: the tags, "level30", a blank and the line end.
    EXPECT_LE(peak, 256 * 1024 + html_size + 100);
    // The blank and the x's after the number matter: without them "level1" would also be found in
    // "level10" and the check for level 1 would prove nothing.
    for (int i = 0; i < levels; ++i)
        EXPECT_NE(sink.shown.find("level" + std::to_string(i) + " xxx"), std::string::npos) << i;
    EXPECT_NE(sink.shown.find("innermost plain"), std::string::npos);
}

// An unknown charset keeps the text's bytes, and verbose=1 names it.
TEST(MimeWalker, UnknownCharsetIsNamedWithVerbose) {
    brantok::CodePage cp437 = *brantok::CodePage::named("437");
    brantok::ParseOptions o;
    o.decode = true;
    o.verbose = 1;
    o.codepage = &cp437;
    // The capture has to start before the parse and is closed again before the first ASSERT, so a
    // failing check can't leave stdout redirected for later tests.
    testing::internal::CaptureStdout();
    std::vector<ParsedMessage> all =
        brantok::parse_mailbox_text(M + "Content-Type: text/plain; charset=x-no-such\n\ncaf\xE9\n" + M, o);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "UNKNOWN CHARSET: x-no-such, text kept as it is\n");
    ASSERT_EQ(all.size(), 1u);
    // A known Latin charset would have turned E9 into 82, so the unchanged byte shows that no
    // conversion took place. Line ends are still made CR LF.
    EXPECT_EQ(all[0].text, "caf\xE9\r\n");
}

// HTML beyond 1 MiB is attached as it is instead of rendered.
TEST(MimeWalker, HugeHtmlIsAttachedAsItIs) {
    // 1100 * 1024 is 1,126,400 characters, against a limit of 1,048,576.
    std::string html = "<p>" + std::string(1100 * 1024, 'x') + "</p>";
    Reading r;
    ParsedMessage m = r.parse("Content-Type: text/html\n\n" + html + "\n");
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachments[0].description, "part1.html");
    // The body's last LF is part of the attachment, because no boundary line follows that could
    // claim it. It also stays a bare LF: only text gets CR LF.
    EXPECT_EQ(m.attachments[0].bytes, html + "\n");
    EXPECT_EQ(m.text, note(1, "part1.html"));
}

// HTML that would cost its parser more work than its size allows is
// attached as it is too, also as the only alternative.
TEST(MimeWalker, CostlyHtmlIsAttachedAsItIs) {
    // One tag with 20,000 different attributes. That is about 129 KB, well below 1 MiB, so the
    // size limit can't be what makes it an attachment.
    std::string html = "<p";
    for (int i = 0; i < 20000; ++i) html += " a" + std::to_string(i);
    html += ">text";
    Reading r;
    ParsedMessage m = r.parse(join({"Content-Type: multipart/alternative; boundary=alt", "", "--alt",
                                    "Content-Type: text/html; name=page.html", "", html, "--alt--"}));
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachments[0].description, "page.html");
    // Unlike in the test above there is no LF at the end, as the one before "--alt--" belongs to
    // the boundary line.
    EXPECT_EQ(m.attachments[0].bytes, html);
    EXPECT_EQ(m.text, note(1, "page.html"));
}

// A multipart whose boundary never comes is text however long: the lines
// held as its preamble, and all that follows, up to a boundary line that
// comes after all.
TEST(MimeWalker, LongTextOfAMultipartWithoutBoundaryIsKept) {
    std::string words;
    // About 97 KB in 2000 numbered lines. The numbers make a lost, doubled or swapped line show up
    // in the comparison.
    for (int i = 0; i < 2000; ++i) words += "line " + std::to_string(i) + " of a text that never uses its boundary\n";
    std::string want;
    // The step goes to the character behind the next LF. This relies on `words` ending in LF:
    // otherwise find() would return npos, and npos + 1 is 0, which would start again from the top.
    for (size_t at = 0; at < words.size(); at = words.find('\n', at) + 1)
        want += words.substr(at, words.find('\n', at) - at) + "\r\n";
    Reading r;
    ParsedMessage m = r.parse("Content-Type: multipart/mixed; boundary=never\n\n" + words);
    EXPECT_EQ(m.text, want);
    m = r.parse("Content-Type: multipart/mixed; boundary=late\n\n" + words +
                "--late\nContent-Type: text/plain; name=a.txt\n\nattached\n--late--\n");
    // The last CR LF is taken off because the line end before "--late" belongs to that boundary;
    // the note then begins with a CR LF of its own.
    EXPECT_EQ(m.text, want.substr(0, want.size() - 2) + note(1, "a.txt"));
    // The outer parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(attachments(m), (std::vector<Att>{{"a.txt", "attached"}}));
}

// A UTF-16 part longer than any buffer is converted as one stream: no
// character is cut where a buffer ends.
TEST(MimeWalker, LongUtf16PartIsOneStream) {
    // Five characters of two bytes, 8000 times, and the two bytes of the mark.
    std::string body = utf16le("caf\xE9 ", 8000);  // 80,002 bytes
    std::string b64;
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string line;
    // 80,002 is 3 * 26,667 + 1, so the last group has a single byte and ends in "==".
    for (size_t i = 0; i < body.size(); i += 3) {
        // The cast to uint8_t comes first because char may be signed: FF, FE or E9 would otherwise
        // be extended with one bits and spoil the group.
        uint32_t v = static_cast<uint8_t>(body[i]) << 16;
        if (i + 1 < body.size()) v |= static_cast<uint8_t>(body[i + 1]) << 8;
        if (i + 2 < body.size()) v |= static_cast<uint8_t>(body[i + 2]);
        // The shift binds tighter than the "&", so this takes the top six of the 24 bits.
        line += a[v >> 18 & 63];
        line += a[v >> 12 & 63];
        line += i + 1 < body.size() ? a[v >> 6 & 63] : '=';
        line += i + 2 < body.size() ? a[v & 63] : '=';
        // Lines grow by four characters and so are cut at exactly 76, which is 57 bytes. As that
        // is odd, the first line, and every second one after it, ends in the middle of a two-byte
        // character.
        if (line.size() >= 76) {
            b64 += line + "\n";
            line.clear();
        }
    }
    // The last 31 bytes never fill a line and are added here.
    b64 += line + "\n";
    Reading r;
    ParsedMessage m = r.parse("Content-Type: text/plain; charset=utf-16\nContent-Transfer-Encoding: base64\n\n" + b64);
    std::string want;
    for (int i = 0; i < 8000; ++i) want += "caf\x82 ";
    // There is no CR LF at the end: the line ends of base64 lines are no data.
    EXPECT_EQ(m.text, want);
}

// Quoted-printable lines longer than a piece of the reader decode as if
// they were whole: an escape and a soft break cut between two pieces.
TEST(MimeWalker, QuotedPrintableAcrossPieces) {
    // With a piece of 999 characters, 996 puts the cut between "=C3" and "=A9", inside one UTF-8
    // character; 997 puts it after "=C", inside an escape; 998 leaves the "=" alone at the end of
    // the piece, where it could pass for a soft break.
    for (size_t pad : {996u, 997u, 998u}) {
        SCOPED_TRACE(pad);
        std::string line(pad, 'a');
        Reading r;
        ParsedMessage m = r.parse("Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: "
                                  "quoted-printable\n\n" + line + "=C3=A9=\nb\n");
        // The "=" at the end of the first line joins "b" to it without a line end. The literal is
        // split because "b" is a hex digit and would be taken into the escape.
        EXPECT_EQ(m.text, line + "\x82" "b\r\n");
    }
}

// Decoded header text holds no control character; an encoded line end
// cannot start a line of its own anywhere the name is shown.
TEST(MimeWalker, DecodedHeaderTextHasNoControlCharacters) {
    Reading r;
    ParsedMessage m = r.parse(join({"From: =?utf-8?q?Eve=0AThreaded_1?= <eve@example.org>",
                                    "Subject: =?utf-8?q?a=0D=0Ab=07c=7Fd?=", "", "x"}));
    ASSERT_TRUE(m.head.subject);
    // Each control character becomes one blank: CR and LF give two between "a" and "b", 07 and 7F
    // one each.
    EXPECT_EQ(*m.head.subject, "a  b c d");
    ASSERT_EQ(m.head.addresses[brantok::MessageHead::kFrom].size(), 1u);
    EXPECT_EQ(m.head.addresses[brantok::MessageHead::kFrom][0], "Eve Threaded 1 <eve@example.org>");
}

// 8-bit bytes written raw into a header are read as a mail reader reads
// them: as UTF-8 when they are well-formed UTF-8, else in the message's
// charset; without one they stay.
TEST(MimeWalker, RawEightBitHeaderText) {
    Reading r;
    // In the second case the Content-Type stands below the fields that need its charset, so their
    // bytes can be converted only after the later line is known. An empty `from` means that the
    // case has no From line to check.
    struct {
        const char* name;
        std::string header;
        std::string subject, from;
    } cases[] = {
        {"UTF-8", "Subject: Gr\xC3\xBC\xC3\x9F" "e\nFrom: J\xC3\xB6rg <j@x.de>\n", "Gr\x81\xE1" "e", "J\x94rg <j@x.de>"},
        {"the message's charset", "Subject: Gr\xFC\xDF" "e\nFrom: J\xF6rg <j@x.de>\nContent-Type: text/plain; charset=iso-8859-1\n",
         "Gr\x81\xE1" "e", "J\x94rg <j@x.de>"},
        {"no charset: the bytes stay", "Subject: Gr\xFC\xDF" "e\n", "Gr\xFC\xDF" "e", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The LF added here is the blank line that ends the header.
        ParsedMessage m = r.parse(c.header + "\ntext\n");
        ASSERT_TRUE(m.head.subject);
        EXPECT_EQ(*m.head.subject, c.subject);
        if (!c.from.empty()) {
            EXPECT_EQ(m.head.addresses[brantok::MessageHead::kFrom].at(0), c.from);
        }
    }
}

// Without decode the same mail stays as it stands: the walker is not used.
TEST(MimeWalker, WithoutDecodeTheBodyStaysAsItStands) {
    Reading r;
    std::string msg = join({"Content-Type: multipart/alternative; boundary=alt", "", "--alt", "", "plain",
                            "--alt", "Content-Type: text/html", "", "<p>x</p>", "--alt--"});
    ParsedMessage m = r.parse(msg, false);
    // Boundary lines, part headers and HTML tags all stay in the text, with LF made CR LF.
    EXPECT_EQ(m.text, "--alt\r\n\r\nplain\r\n--alt\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n--alt--\r\n");
}

}  // namespace

// The text goes out with CR LF line ends and without its 0x00 bytes,
// however it is cut into pieces: an LF after a CR of the piece before gets
// no second CR.
TEST(TextOut, LineEndsAndNulBytesInAnyPieces) {
    using namespace std::string_literals;
    // The strings with 0x00 need the s suffix, as a plain literal would end at its first one. In
    // "x\r\0\ny" the dropped 0x00 must not hide the CR before it: the LF still counts as following
    // a CR and gets no second one. A CR without LF is left alone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"a\0b\0\0c\n"s, "abc\r\n"},
        {"x\r\0\ny"s, "x\r\ny"},
        {"\0\0\0"s, ""},
        {"lone\rcr", "lone\rcr"},
    };
    // The cut runs from 0 to the full length, both included, so an empty first piece and an empty
    // second piece are tried as well.
    for (const auto& [in, want] : cases)
        for (size_t cut = 0; cut <= in.size(); ++cut) {
            TextSink sink;
            brantok::BodyOut out(sink);
            // A fresh TextOut for each cut, because it remembers across calls whether the last
            // character was a CR; one left from the run before would change the next.
            brantok::TextOut text(out);
            text.put(std::string_view(in).substr(0, cut));
            text.put(std::string_view(in).substr(cut));
            EXPECT_EQ(sink.shown, want) << "cut at " << cut;
        }
}
