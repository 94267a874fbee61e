// A spool mailbox of about 100 MB is imported with the memory of a small
// one: a long text, a large base64 attachment and a header of megabytes of
// continuation lines (copied with append) pass through files in blocks,
// never held whole, and a thousand small messages leave nothing behind.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "receive/recv_support.h"

using namespace testutil;
using namespace recvtest;

namespace {

struct Shape {
    long text_lines;    // of 78 bytes
    long data_lines;    // base64, 76 characters: 57 bytes each
    long header_lines;  // continuation lines of Subject and of To, each
    long small;         // messages of 10 kB
};

void write_mailbox(const std::string& path, const Shape& s) {
    std::ofstream f(path, std::ios::binary);
    const std::string date = "Date: Fri, 15 Mar 1996 14:30:05 GMT\n";
    const std::string text(77, 't');
    std::string data;
    for (int i = 0; i < 19; ++i) data += "QUJD";

    f << M << date << "Subject: long text\n\n";
    for (long i = 0; i < s.text_lines; ++i) f << text << '\n';
    f << M << M << date << "Subject: attachment\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
      << "Content-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"big.bin\"\n\n";
    for (long i = 0; i < s.data_lines; ++i) f << data << '\n';
    f << "--b--\n" << M << M << date << "Subject: long header\n";
    for (long i = 0; i < s.header_lines; ++i) f << " " << std::string(79, 's') << '\n';
    f << "To: first@example.org\n";
    for (long i = 0; i < s.header_lines; ++i) f << " ,a" << i << "@example.org" << std::string(60, ' ') << '\n';
    f << "\nshort\n" << M;
    for (long m = 0; m < s.small; ++m) {
        f << M << date << "From: a@example.org\nSubject: small " << m << "\n\n";
        for (int i = 0; i < 128; ++i) f << text << '\n';
        f << M;
    }
}

struct Measured {
    int status = -1;
    long peak_kb = 0;
};

// A line "<key>: <value>" of /proc/<pid>/<file>, or "".
std::string proc_field(pid_t pid, const char* file, const char* key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return line.substr(std::strlen(key));
    return "";
}

// Runs the binary with `arg` in `dir`; its exit status and the high-water
// mark of its resident memory. The mark is read from /proc while the
// program runs (it only grows), and only once the child has become the
// program: the resource usage that wait reports would also count the
// memory the child had as a copy of this process before exec.
Measured run_measured(const std::string& dir, const char* arg) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // under AddressSanitizer freed memory waits in a quarantine of
        // 256 MB: keep it small so that only memory in use counts
        std::string asan = "quarantine_size_mb=1:thread_local_quarantine_size_kb=64";
        if (const char* o = std::getenv("ASAN_OPTIONS")) asan = std::string(o) + ":" + asan;
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
        execl(BRANTOK_BIN, "brantok", arg, static_cast<char*>(nullptr));
        _exit(127);
    }
    Measured m;
    if (pid < 0) return m;
    for (;;) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "brantok") {
            std::string hwm = proc_field(pid, "status", "VmHWM:");
            if (!hwm.empty()) m.peak_kb = std::max(m.peak_kb, std::atol(hwm.c_str()));
        }
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            m.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            return m;
        }
        usleep(1000);
    }
}

TEST(LargeMailbox, MemoryDoesNotGrowWithTheMailbox) {
    Store small({}, 0, "append=1\n");
    write_mailbox(small.spool() + "incoming.mai", {5200, 5200, 600, 10});
    Measured base = run_measured(small.dir.path(), "recvmail");
    ASSERT_EQ(base.status, 0);

    Store big({}, 0, "append=1\n");
    const Shape shape{520000, 520000, 60000, 1000};
    write_mailbox(big.spool() + "incoming.mai", shape);
    ASSERT_GT(std::filesystem::file_size(big.spool() + "incoming.mai"), 100u * 1000 * 1000);
    Measured m = run_measured(big.dir.path(), "recvmail");
    ASSERT_EQ(m.status, 0);
    ASSERT_GT(base.peak_kb, 0);
    EXPECT_LT(m.peak_kb, base.peak_kb + 8 * 1024) << "small mailbox " << base.peak_kb << " kB";

    // and it all arrived
    Message text = parse(big.msg(1));
    ASSERT_EQ(text.attachments().size(), 1u);
    EXPECT_EQ(text.attachments()[0]->desc, "Message Body");
    // the text, then the header copy
    EXPECT_GT(big.att(1).size(), static_cast<size_t>(shape.text_lines * 79));
    EXPECT_EQ(parse(big.msg(2)).attachments()[0]->desc, "big.bin");
    Bytes data = big.att(2);
    EXPECT_EQ(data.size(), static_cast<size_t>(shape.data_lines * 57));
    EXPECT_EQ(str(Bytes(data.end() - 6, data.end())), "ABCABC");
    Message header = parse(big.msg(3));
    EXPECT_EQ(header.subject.size(), 32766u);
    EXPECT_EQ(header.addresses().at(0).second, "first@example.org");
    EXPECT_EQ(records(big.index()).size(), static_cast<size_t>(3 + shape.small));
}

// An HTML mail as a newsletter is written: paragraphs with links, lists,
// tables and quotes, `size` bytes of it; paragraph i says "para<i>" and
// ends with `word`.
std::string html_mail(size_t size, int seed, const std::string& word = "") {
    std::string html = "<html><head><title>news</title><style>p { margin: 0 }</style></head><body>\n";
    for (int i = 0; html.size() < size - 200; ++i) {
        std::string words = "para" + std::to_string(i) + " the palmtop store mail message folder battery " + word;
        switch ((i + seed) % 5) {
        case 0: html += "<p>" + words + " <a href=\"http://example.com/" + std::to_string(i) + "\">more</a></p>\n"; break;
        case 1: html += "<table><tr><td>" + words + "</td><td>" + std::to_string(i) + "</td></tr></table>\n"; break;
        case 2: html += "<ul><li>" + words + "</li><li>cable modem</li></ul>\n"; break;
        case 3: html += "<div style=\"font-family: Arial\"><span>" + words + "</span><br></div>\n"; break;
        default: html += "<blockquote><p>" + words + "</p></blockquote>\n"; break;
        }
    }
    return html + "</body></html>\n";
}

// decode=1 renders HTML in little memory beside the document's own bytes:
// the parser reads them where they lie, the text is handed on in pieces.
// A mail of 1 MB of HTML (in UTF-8, in US-ASCII, which is read as
// windows-1252, and in windows-1252 itself), and 31 nested alternatives
// each with an HTML part of 1 MB, each rendered within 8 MiB; so are the
// nested alternatives when each level has a preamble of 60 kB, held until
// its first boundary line and no longer, and when each holds a small HTML
// part that names a charset of 60 kB. (Under the sanitizers memory is no
// measure of the program.)
TEST(LargeMailbox, HtmlIsRenderedWithinEightMebibytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "memory under a sanitizer";
#endif
    const std::string head = "From: a@example.org\nSubject: html\nMIME-Version: 1.0\n";
    const std::pair<const char*, const char*> charsets[] = {
        {"utf-8", "caf\xC3\xA9"}, {"us-ascii", "cafe"}, {"windows-1252", "\x93" "caf\xE9\x94"}};
    Measured m;
    std::string text;
    for (const auto& [charset, word] : charsets) {
        const std::string html = html_mail(1000 * 1000, 0, word);
        size_t at = html.rfind("para");
        const std::string last = html.substr(at, html.find(' ', at) - at) + " the palmtop";
        Store one({}, 0, "decode=1\n");
        one.mail(M + head + "Content-Type: text/html; charset=" + charset + "\n\n" + html + M);
        m = run_measured(one.dir.path(), "recvmail");
        ASSERT_EQ(m.status, 0);
        EXPECT_LT(m.peak_kb, 8 * 1024) << charset << ": kB at the peak";
        text = str(one.att(1));  // the text is too long for the message itself
        EXPECT_NE(text.find("para0 the palmtop"), std::string::npos) << charset;
        EXPECT_NE(text.find(last), std::string::npos) << charset << ": " << last;
    }

    std::string lines;
    while (lines.size() < 60 * 1000) lines += "This is a multi-part message in MIME format, of many lines.\n";
    for (const std::string& preamble : {std::string(), lines}) {
        Store nested({}, 0, "decode=1\n");
        const int levels = 31;
        std::string body;
        for (int i = 0; i < levels; ++i) {
            std::string b = "A" + std::to_string(i);
            body += "--" + b + "\nContent-Type: text/html\n\n<p>level" + std::to_string(i) + "</p>" +
                    html_mail(1000 * 1000 - 100, i) + "--" + b + "\nContent-Type: multipart/alternative; boundary=A" +
                    std::to_string(i + 1) + "\n\n" + preamble;
        }
        body += "--A" + std::to_string(levels) + "\nContent-Type: text/plain\n\ninnermost plain\n";
        nested.mail(M + head + "Content-Type: multipart/alternative; boundary=A0\n\n" + preamble + body + M);
        m = run_measured(nested.dir.path(), "recvmail");
        ASSERT_EQ(m.status, 0);
        EXPECT_LT(m.peak_kb, 8 * 1024) << "kB at the peak, preambles of " << preamble.size() << " bytes";
        text = str(nested.att(1));
        for (int i = 0; i < levels; ++i)
            EXPECT_NE(text.find("level" + std::to_string(i) + "\r\n"), std::string::npos) << i;
        EXPECT_NE(text.find("innermost plain"), std::string::npos);
        EXPECT_EQ(text.find("MIME format"), std::string::npos);
    }

    // nested alternatives of small HTML parts, held until their levels
    // end, each part naming a charset of 60 kB: what is held stays within
    // the bound with the names it holds
    Store named({}, 0, "decode=1\n");
    const std::string charset(60 * 1000, 'x');
    std::string body;
    for (int i = 0; i < 31; ++i) {
        std::string b = "A" + std::to_string(i);
        body += "--" + b + "\nContent-Type: text/html; charset=\"" + charset + "\"\n\n<p>level" + std::to_string(i) +
                "</p>\n--" + b + "\nContent-Type: multipart/alternative; boundary=A" + std::to_string(i + 1) + "\n\n";
    }
    named.mail(M + head + "Content-Type: multipart/alternative; boundary=A0\n\n" + body + "--A31\n\n" + M);
    m = run_measured(named.dir.path(), "recvmail");
    ASSERT_EQ(m.status, 0);
    EXPECT_LT(m.peak_kb, 8 * 1024) << "kB at the peak, charsets of 60 kB";
    Message shown = parse(named.msg(1));
    ASSERT_NE(shown.body(), nullptr);
    for (int i = 0; i < 31; ++i)
        EXPECT_NE(shown.body()->text.find("level" + std::to_string(i) + "\r\n"), std::string::npos) << i;
}

// A doctype without an internal subset is passed over to its `>` at once:
// an HTML part of 1 MB of "<!DOCTYPE x " is one doctype, and a search from
// each of its 80,000 beginnings to that `>` took a minute a part. The
// three parts are rendered long before the run would be killed.
TEST(LargeMailbox, ManyDoctypesAreReadInOnePass) {
    std::string doctypes;
    while (doctypes.size() < 1000 * 1000) doctypes += "<!DOCTYPE x <!DOCTYPE x <!DOCTYPE x <!DOCTYPE x <!DOCTYPE x <!DOCTYPE x\n";
    std::string body;
    for (int i = 0; i < 3; ++i)
        body += "--b\nContent-Type: text/html\n\n" + doctypes + "><p>after" + std::to_string(i) + "</p>\n";
    Store s({}, 0, "decode=1\n");
    s.mail(M + "From: a@example.org\nSubject: doctypes\nContent-Type: multipart/mixed; boundary=b\n\n" + body +
           "--b--\n" + M);
    RunResult r = run_under({"timeout", "-s", "KILL", "60"}, BRANTOK_BIN, s.dir.path(), {"recvmail"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Message shown = parse(s.msg(1));
    ASSERT_NE(shown.body(), nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_NE(shown.body()->text.find("after" + std::to_string(i)), std::string::npos) << i;
}

}  // namespace
