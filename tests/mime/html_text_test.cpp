// HTML as the text a person reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string_view>
#include <utility>

#include "mime/html_text.h"
#include "util/charset.h"

using namespace brantok;

namespace {

// Feeds HTML to html_to_text and compares the plain text that comes back, in UTF-8, with what a
// reader should see. Tables of cases fix the layout rules and the choice of charset; later tests
// build documents in code, to reach great depth, high parsing cost, output longer than one piece,
// and random markup. The converter is used in two forms: one returns an optional text, empty when
// the document is too costly to lay out, the other passes the text on in pieces to a callback and
// returns whether it succeeded. The cases share no state, so they can run in any order.
struct Case {
    const char* what;
    // Raw bytes in whatever charset the case is about. Cases with NUL bytes pass an explicit
    // length, since a plain literal would end at the first one.
    std::string html;
    // The charset declared from outside the document; "" means that none was declared.
    std::string charset;
    std::string want;
};

TEST(HtmlText, Layout) {
    // Each text that is not empty ends in exactly one LF. List numbers follow the markup:
    // start="3" gives 3 and 4, then value="10" gives 10. An empty table cell leaves no separator
    // behind, so Pears, nothing and 5 become "Pears | 5".
    const Case cases[] = {
        {"paragraphs, br, collapsed white space",
         "<p>Hello   <b>world</b>,\n  this is<br>a test.</p><p>Second</p>", "",
         "Hello world, this is\na test.\n\nSecond\n"},
        {"head, title, style and script are left out",
         "<html><head><title>Title</title><style>p { color: red }</style></head>"
         "<body><script>var s = \"</b>text\";</script><p>Body</p></body></html>",
         "", "Body\n"},
        {"comments and hidden elements are left out",
         "<!-- note --><span style=\"DISPLAY: none\">preheader</span><p>a<!-- hidden -->b</p>"
         "<div hidden>h</div>shown",
         "", "ab\n\nshown\n"},
        {"a div is a line, not a paragraph", "<div>Hi Bob,</div><div><br></div><div>Thanks</div>", "",
         "Hi Bob,\n\nThanks\n"},
        {"never two blank lines in a row", "<p>a</p><p>&nbsp;</p><br><br><p>b</p>a<br><br><br>b", "",
         "a\n\nb\n\na\n\nb\n"},
        {"lists, nested and numbered",
         "<ul><li>one<li>two<ul><li>two a</li><li>two b</li></ul></li><li>three</ul>"
         "<ol start=\"3\"><li>x<li>y<li value=\"10\">z</ol>after",
         "", "* one\n* two\n  * two a\n  * two b\n* three\n\n3. x\n4. y\n10. z\n\nafter\n"},
        {"an item's paragraphs are indented under its text", "<ol><li>a<p>more of a</p><li>b</ol>", "",
         "1. a\n\n   more of a\n\n2. b\n"},
        {"links: text and URL, or the URL alone when it is the text",
         "<p>See <a href=\"http://example.com/a\">the page</a>, <a href=\"http://example.com/\">"
         "http://example.com/</a>, <a href=\"https://www.example.org/\">www.example.org</a>, "
         "<a href=\"mailto:pat@example.org\">pat@example.org</a>, <a href=\"mailto:pat@example.org\">Pat</a>.",
         "",
         "See the page <http://example.com/a>, http://example.com/, www.example.org, pat@example.org, "
         "Pat <mailto:pat@example.org>.\n"},
        {"links without text, within the page, and to scripts",
         "<a href=\"#top\">top</a> <a href=\"javascript:go()\">go</a> "
         "<a href=\" http://x.org/\n\ta\"><img src=\"b.png\"></a> <a href=\"http://y.org/\"><b>bold</b> </a>on",
         "", "top go <http://x.org/a> bold <http://y.org/> on\n"},
        {"a table row by row",
         "<table><tr><th>Name<th>Qty</tr>\n<tr><td>Apples</td> <td>3</td></tr><tr><td>Pears<td></td><td>5</table>"
         "<table><tr><td>a layout cell</td></tr><tr><td>another</td></tr></table>",
         "", "Name | Qty\nApples | 3\nPears | 5\n\na layout cell\nanother\n"},
        {"images as their alt text", "<p>[<img src=\"logo.png\" alt=\"  ACME   logo \">]<img src=\"x.gif\"> end</p>", "",
         "[ACME logo] end\n"},
        {"entities", "&amp; &lt;b&gt; &quot;q&quot; &#233;&#xE9;&eacute; &#x263A; &euro; &bogus; a&nbsp;&nbsp;b", "",
         "& <b> \"q\" \xC3\xA9\xC3\xA9\xC3\xA9 \xE2\x98\xBA \xE2\x82\xAC &bogus; a  b\n"},
        {"a no-break space is never collapsed, a soft hyphen is left out",
         "<p>&nbsp;&nbsp;indented</p><p>hy&shy;phen</p>", "", "  indented\n\nhyphen\n"},
        {"pre keeps its lines and blanks",
         "<p>before</p><pre>\n  code(x);\n\tindented\r\n\n\nend  </pre>after", "",
         "before\n\n  code(x);\n\tindented\n\n\nend\n\nafter\n"},
        {"blockquote", "<p>On Monday Pat wrote:</p><blockquote><p>one</p><p>two</p></blockquote><p>reply</p>", "",
         "On Monday Pat wrote:\n\n> one\n>\n> two\n\nreply\n"},
        {"headings, hr, definition lists", "<h1>Title</h1>text<hr><dl><dt>term<dd>its meaning</dl>", "",
         "Title\n\ntext\n\n----------------------------------------\n\nterm\n  its meaning\n"},
        {"broken markup", "<p>unclosed <b>bold <i>both</p></div></i>next</b> <table><td>x<td>y <p>z", "",
         "unclosed bold both\n\nnext\n\nx | y\n\nz\n"},
        {"an empty document", "", "", ""},
        {"a document of markup only", "<html><head><title>t</title></head><body> <br> </body></html>", "", ""},
        {"a doctype's internal subset is left out",
         "<!DOCTYPE x [<!ENTITY a \"b\"> <!ENTITY c 'd'>\n]><p>text</p><!doctype y [ ]  ><p>more</p>", "",
         "text\n\nmore\n"},
        {"a subset's values, comments and references may hold \"]>\"",
         "<!DOCTYPE x [<!ENTITY a \"]>\"> <!-- ]> --> %ents; <?pi ]>?>]><p>text</p>", "", "text\n"},
        {"a \"[\" that begins no subset hides no text", "<!DOCTYPE html [><p>Hello</p><p>a]> b</p>", "",
         "Hello\n\na]> b\n"},
        {"a doctype right behind a subset has its subset left out too",
         "<!DOCTYPE x [<!ENTITY a \"b\">]><!DOCTYPE y [<!ENTITY c \"d\">]><p>text</p>", "", "text\n"},
    };
    // The result is an optional, so the cases that want "" also demand that the document was laid
    // out: a refusal would not compare equal to an empty string.
    for (const Case& c : cases) EXPECT_EQ(html_to_text(c.html, c.charset), c.want) << c.what;
}

// With no byte order mark, the cases settle this order: a known declared charset, then a known one
// in a meta tag, then UTF-8 if the bytes are well-formed, and windows-1252 last. A name nobody
// knows is passed over at either of the first two steps.
TEST(HtmlText, Charsets) {
    // Malformed UTF-8 gives one U+FFFD for each byte in these cases: the two four-byte forms above
    // U+10FFFF become eight of them. The literal is split in front of "b" there because b is a hex
    // digit and would be read as part of the \x80 escape.
    const Case cases[] = {
        {"declared windows-1252", "<p>caf\xE9 \x93q\x94</p>", "windows-1252", "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D\n"},
        {"ISO-8859-1 is read as windows-1252", "<p>\x93q\x94</p>", "iso-8859-1", "\xE2\x80\x9Cq\xE2\x80\x9D\n"},
        {"declared UTF-8", "<p>caf\xC3\xA9</p>", "utf-8", "caf\xC3\xA9\n"},
        {"a declared charset wins over a meta", "<meta charset=\"koi8-r\"><p>caf\xC3\xA9</p>", "UTF-8",
         "caf\xC3\xA9\n"},
        {"undeclared: well-formed UTF-8", "<p>caf\xC3\xA9</p>", "", "caf\xC3\xA9\n"},
        {"undeclared: else windows-1252", "<p>caf\xE9</p>", "", "caf\xC3\xA9\n"},
        {"undeclared: a meta charset counts",
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=KOI8-R\"></head>"
         "<body>\xF0\xD2\xC9\xD7\xC5\xD4</body></html>",
         "", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n"},
        {"undeclared: an HTML5 meta charset", "<meta charset='iso-8859-15'><p>\xA4</p>", "", "\xE2\x82\xAC\n"},
        {"a meta charset nobody knows is ignored", "<meta charset=\"x-nonsense\"><p>caf\xC3\xA9</p>", "",
         "caf\xC3\xA9\n"},
        {"an unknown declared charset counts as none", "<p>caf\xE9</p>", "x-unknown", "caf\xC3\xA9\n"},
        {"a byte order mark names the charset", std::string("\xFF\xFE<\0p\0>\0h\0\xE9\0", 12), "", "h\xC3\xA9\n"},
        {"a UTF-8 byte order mark is not text", "\xEF\xBB\xBF<p>x</p>", "utf-8", "x\n"},
        {"UTF-16 declared", std::string("\0<\0p\0>\0x", 8), "utf-16be", "x\n"},
        {"bytes that are no character", "<p>a\xFF\xC3</p>", "utf-8", "a\xEF\xBF\xBD\xEF\xBF\xBD\n"},
        {"forms above U+10FFFF", "<meta charset=\"utf-8\"><p>a\xF6\x8A\x81\x8F\xF4\x90\x80\x80" "b</p>", "",
         "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
         "b\n"},
        {"form feeds are white space", "a\f\fb", "", "a b\n"},
        {"NUL bytes are dropped", std::string("<p>a\0b</p>", 10), "", "ab\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(html_to_text(c.html, c.charset), c.want) << c.what;
}

// Elements nested deeper than a tree parser would follow keep their text,
// and neither deep lists nor deep quotes make lines without end.
TEST(HtmlText, DeepNesting) {
    std::string divs;
    // Leaves 10,000 elements open, two a round, and closes none. The empty divs must not add lines
    // of their own in front of the text.
    for (int i = 0; i < 5000; ++i) divs += "<div><b>";
    EXPECT_EQ(html_to_text(divs + "deep text", ""), "deep text\n");

    std::string lists;
    for (int i = 0; i < 2000; ++i) lists += "<ul><li>x";
    // value() throws if the document is refused, so this also requires 2000 nested lists to stay
    // within the work budget.
    std::string text = html_to_text(lists, "").value();
    size_t longest = 0, start = 0, lines = 0;
    // Counts the line ends and measures each line without its LF. Text behind the last LF would
    // not be counted.
    for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
        longest = std::max(longest, lf - start);
        start = lf + 1;
        ++lines;
    }
    EXPECT_EQ(lines, 2000u);
    EXPECT_LE(longest, 40u);
    EXPECT_EQ(text.substr(0, 10), "* x\n  * x\n");
}

std::string repeated(const std::string& piece, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += piece;
    return s;
}

// The parser's work stays linear in the document: documents that would
// make it search tens of thousands of open elements for every end tag, or
// compare every attribute of a tag with thousands of others, are not laid
// out (the caller attaches them as they are); deep lists are laid out.
TEST(HtmlText, WorkBeyondTheBudgetIsNotLaidOut) {
    // The names all differ, so a search for duplicates finds no early match: comparing each with
    // those before it would take about 6 billion comparisons. The tag is left without its ">" so
    // that the same string can also stand inside a comment or a script below.
    std::string many = "<p";
    for (int i = 0; i < 110000; ++i) many += " a" + std::to_string(i);
    std::string quoted = "<p x=\"<q>\"";  // a `<` in a value is no tag
    for (int i = 0; i < 3000; ++i) quoted += " b" + std::to_string(i) + "='>'";
    // Each </x> matches nothing, so a plain search would walk the whole stack: 50,000 times
    // 200,000 is 10 billion steps.
    const std::pair<const char*, std::string> costly[] = {
        {"110,000 attributes", many + ">x"},
        {"3,000 attributes with quoted '<' and '>'", quoted + ">x"},
        {"110,000 attributes behind an empty <script/>", "<script/>" + many + ">x"},
        {"end tags of nothing open, 200,000 deep", repeated("<div>", 200000) + repeated("</x>", 50000) + "x"},
        {"<body> tags, 200,000 deep", repeated("<div>", 200000) + repeated("<body>", 50000) + "x"},
    };
    for (const auto& c : costly) EXPECT_EQ(html_to_text(c.second, ""), std::nullopt) << c.first;

    // the same amounts that cost nothing: attributes in comments and
    // scripts, lists and definitions nested without end tags
    std::string hidden = "<!--" + many + "--><script>" + many + "</script>x";
    EXPECT_EQ(html_to_text(hidden, ""), "x\n");
    // This opens 261,000 elements, more than the 200,000 divs refused above, so depth alone must
    // not use up the budget.
    std::optional<std::string> lists = html_to_text(repeated("<dl><dd>", 65000) + repeated("<ul>", 131000) + "x", "");
    ASSERT_TRUE(lists);
    // Looks only at the end, leaving open how far such deep lists are indented. It relies on at
    // least two characters: with fewer, the subtraction wraps round and substr throws.
    EXPECT_EQ(lists->substr(lists->size() - 2), "x\n");
}

// A text longer than the layout holds is laid out again and handed on in
// pieces: the same text as a short one would be, each piece ending at a
// character's end, none much longer than the layout holds (long runs of
// blanks too, each looked at once); and a document
// that turns out too costly only at its end hands on nothing at all.
TEST(HtmlText, LongTextIsHandedOnInPieces) {
    // Five bytes for four characters, so a cut at an arbitrary byte can fall inside the last
    // letter and leave a piece that is not UTF-8.
    const std::string word = "caf\xC3\xA9";
    const std::string words = repeated(word + " ", 40000);
    // The 240,000 bytes of words with the last blank replaced by LF, as trailing blanks are
    // dropped from a line.
    const std::string line = words.substr(0, words.size() - 1) + "\n";
    // 1,048,576 blanks, 16 times the largest piece allowed below, so a single run has to be
    // divided among pieces.
    const std::string blanks(1 << 20, ' ');
    const Case cases[] = {
        {"paragraphs, blank lines between them, none at the end",
         repeated("<p>" + word + "</p>", 30000) + "<pre>" + repeated("\n", 100000) + "</pre><br><br>", "",
         repeated(word + "\n\n", 29999) + word + "\n"},
        {"a line of 200 kB, its trailing blanks left out", "<p>" + words + "&nbsp; </p>" + words, "", line + "\n" + line},
        {"a link whose text is long is its text and its URL",
         "<a href='http://x.org/" + word + "'>" + words + "</a>", "", words + "<http://x.org/" + word + ">\n"},
        {"runs of a million blanks in <pre>, between two words and at a line's end",
         "<pre>x" + blanks + "y\nz" + blanks + "</pre>", "", "x" + blanks + "y\nz\n"},
        {"a run of a million no-break spaces", "<p>x" + repeated("&nbsp;", blanks.size()) + "y</p>", "",
         "x" + blanks + "y\n"},
        {"a long name after an ampersand, a letter beyond ASCII in it, in windows-1252",
         repeated("<p>caf\xE9</p>", 12000) + "<p>&\xFF" + std::string(5000, 'x') + "</p>", "windows-1252",
         repeated(word + "\n\n", 12000) + "&\xC3\xBF" + std::string(5000, 'x') + "\n"},
        {"a quote's lines in windows-1252", repeated("<blockquote>caf\xE9</blockquote>", 20000), "windows-1252",
         repeated("> " + word + "\n\n", 19999) + "> " + word + "\n"},
    };
    for (const Case& c : cases) {
        std::string text;
        size_t pieces = 0, longest = 0;
        ASSERT_TRUE(html_to_text(c.html, c.charset, [&](std::string_view piece) {
            // Checked piece by piece, because a character split between two pieces would be whole
            // again in the joined text and go unnoticed.
            EXPECT_TRUE(is_utf8(piece)) << c.what;
            text.append(piece.data(), piece.size());
            longest = std::max(longest, piece.size());
            ++pieces;
        })) << c.what;
        // Compared first so that a failure shows two lengths, which the plain true or false of the
        // next check does not.
        EXPECT_EQ(text.size(), c.want.size()) << c.what;
        EXPECT_TRUE(text == c.want) << c.what;  // (too long to show)
        // Guards against a case that no longer tests anything because its text arrives in one go.
        EXPECT_GT(pieces, 3u) << c.what;
        EXPECT_LE(longest, 64u * 1024) << c.what;
    }

    bool handed_on = false;
    // The paragraphs alone make about 210,000 bytes of text, enough for several pieces, and the
    // costly tags come after them. A converter that passed text on while still parsing would have
    // called back before it reached the part that gets the document refused.
    std::string costly = repeated("<p>" + word + "</p>", 30000) + repeated("<div>", 200000) + repeated("</x>", 50000);
    EXPECT_FALSE(html_to_text(costly, "", [&](std::string_view) { handed_on = true; }));
    EXPECT_FALSE(handed_on);
}

// Whatever comes in, a result comes out, in well-formed UTF-8 with LF line
// ends, no blank line at either end and no blank at a line's end.
TEST(HtmlText, AnyInputGivesText) {
    // Many of these are fragments, such as "&#", "</" or a lone quote, which join with whatever
    // follows into new and often broken markup. The NUL is built with a count, since a literal
    // would give an empty string.
    const std::vector<std::string> pieces = {"<p>", "</p>", "<div>", "</div>", "<ul>", "<li>", "</ul>", "<ol start=x>", "<table>",
                            "<tr>", "<td>", "</td>", "<pre>", "</pre>", "<a href='u'>", "</a>", "<br>", "<hr>",
                            "<img alt='i'>", "<blockquote>", "</blockquote>", "<script>", "</script>", "<style>",
                            "<!--", "-->", "<![CDATA[", "&", "&#", "&#x", ";", "&nbsp;", "<", ">", "\"", "'", "=",
                            " ", "\n", "\r", "\t", "word", "\xC3\xA9", "\xE9", "\xFF", std::string(1, '\0'),
                            "<meta charset=koi8-r>", "<head>", "<title>", "</", "<?x ?>", "<!DOCTYPE html>"};
    // The fixed seed yields the same documents in each run, so a failure can be repeated.
    std::mt19937 random(14);
    for (int round = 0; round < 400; ++round) {
        std::string html;
        int n = static_cast<int>(random() % 200);
        for (int i = 0; i < n; ++i) {
            html += pieces[random() % pieces.size()];
        }
        // The same bytes are read under each charset, whether they fit it or not. In UTF-16LE, for
        // example, "<p" is the single character U+703C, so the markup mostly disappears.
        for (const char* charset : {"", "utf-8", "windows-1252", "utf-16le", "iso-2022-jp"}) {
            std::string text = html_to_text(html, charset).value();
            ASSERT_TRUE(is_utf8(text)) << html;
            // Markup without text gives an empty result, which is valid, and back(), text[0] and
            // size() - 2 below need characters to look at.
            if (text.empty()) continue;
            EXPECT_EQ(text.back(), '\n') << html;
            EXPECT_NE(text[0], '\n') << html;
            EXPECT_EQ(text.find(" \n"), std::string::npos) << html;
            EXPECT_EQ(text.find('\r'), std::string::npos) << html;
            // With the check of the last character, this means exactly one LF at the end.
            EXPECT_NE(text.substr(text.size() - 2), "\n\n") << html;
        }
    }
}

}  // namespace
