// Names of the cc:Mail address book: how classify() tells persons, groups
// and other names apart and what resolve() writes for them, with the book
// read into memory and with the book looked up in its files (a book over
// the memory limit).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>

#include "dos/directory.h"
#include "dos/fatal.h"
#include "send/address_book.h"
#include "send/fixture.h"
#include "support/testutil.h"

using namespace testutil;
using brantok::AddressBook;
using brantok::Directory;
using brantok::Recipient;
using sendfix::crlf;
using Builder = sendfix::AddressBook;

namespace {

// The addresses as an address field holds them, one to a line.
std::string joined(const std::vector<Recipient>& found) {
    std::string out;
    for (const Recipient& r : found) out += (out.empty() ? "" : ",\n\t") + r.text();
    return out;
}

class Book : public ::testing::TestWithParam<bool> {
protected:
    // A new book for each lookup, so that it reads the files as they are
    // now: into memory, or (the parameter) with a limit of 0 bytes from the
    // files.
    std::unique_ptr<AddressBook> book() {
        files = std::make_unique<Directory>(dir.path(), env);
        return std::make_unique<AddressBook>(*files, from_files ? 0 : AddressBook::kMemoryLimit);
    }
    // The addresses resolve() finds for `name`, appended to `found`.
    void resolve(const std::string& name, std::vector<Recipient>& found) {
        auto b = book();
        b->resolve(name, found);
        check_source(*b);
    }
    // The same as an address field holds them (with the spool file's line
    // ends).
    std::string resolve(const std::string& name) {
        std::vector<Recipient> found;
        resolve(name, found);
        return crlf(joined(found));
    }
    // classify()'s kind; the address found goes to `resolved`, the name as
    // classify() left it to `left`.
    int classify(const std::string& name, std::string* resolved = nullptr, std::string* left = nullptr) {
        std::string text = name;
        std::string out(500, 'x');
        auto b = book();
        int r = b->classify(text, out);
        check_source(*b);
        if (resolved) *resolved = out;
        if (left) *left = text;
        return r;
    }
    // the book that was there was read from where the test asked
    void check_source(const AddressBook& b) {
        if (b.source() == AddressBook::Source::Memory) {
            EXPECT_FALSE(from_files);
        }
        if (b.source() == AddressBook::Source::Files) {
            EXPECT_TRUE(from_files);
        }
    }
    TempDir dir;
    brantok::Env env = testutil::test_env();
    std::unique_ptr<Directory> files;
    bool from_files = GetParam();
};

// The three comparisons differ: InAddrBook wants the searched name to begin
// the stored one, with case counting; resolve_address wants a person's
// stored name to begin the searched one, and the searched name to begin a
// group's name, both without regard to case.
TEST_P(Book, PersonsAndGroupsByName) {
    struct Case {
        const char* what;
        std::function<void(Builder&)> fill;
        std::string name;
        std::string written;
        int kind;
    } cases[] = {
        {"reordered person, address cut at its blank",
         [](Builder& b) { b.person("P1", "Smith, John", "john@smith.example (at work)"); }, "John Smith",
         "\"John Smith\"<john@smith.example>", 1},
        {"blanks around the comma", [](Builder& b) { b.person("P1", "Smith , John", "js@x.org"); },
         "John Smith", "\"John Smith\"<js@x.org>", 1},
        {"stored name shorter than the searched one", [](Builder& b) { b.person("P1", "John", "j@x.org"); },
         "John Smith", "\"John\"<j@x.org>", 0},
        {"stored name longer than the searched one",
         [](Builder& b) { b.person("P1", "John Smith", "js@x.org"); }, "John", "", 1},
        {"case", [](Builder& b) { b.person("P1", "john smith", "js@x.org"); }, "John Smith",
         "\"john smith\"<js@x.org>", 0},
        {"every matching person, in index order",
         [](Builder& b) {
             b.person("P1", "Jo", "jo@x.org");
             b.person("P2", "Mary", "mary@x.org");
             b.person("P3", "John", "john@x.org");
         },
         "John Smith", "\"Jo\"<jo@x.org>,\r\n\t\"John\"<john@x.org>", 0},
        {"a group's members; a person met before the group comes first",
         [](Builder& b) {
             b.person("P1", "Te", "te@x.org");
             int32_t g = b.group("G1", "Team Leads");
             int32_t other = b.group("G2", "Team Players");
             b.member("G1", g, "Ann", "ann@x.org (Ann)");
             b.member("G2", other, "Pete", "pete@x.org");
             b.member("G1", g + 1, "Wrong", "wrong@x.org");  // the hash, not the group
             b.member("G1", g, "Bob", "bob@x.org");
             b.member("G1", g, "Cy", "cy@x.org");  // the last entry
         },
         "Team", "\"Te\"<te@x.org>,\r\n\t<ann@x.org>,\r\n\t<bob@x.org>,\r\n\t<cy@x.org>", 2},
        {"group names are reordered for InAddrBook only",
         [](Builder& b) {
             int32_t g = b.group("G1", "Leads, Team");
             b.member("G1", g, "Ann", "ann@x.org");
         },
         "team", "", 0},
        {"group names are reordered for InAddrBook only (2)",
         [](Builder& b) {
             int32_t g = b.group("G1", "Leads, Team");
             b.member("G1", g, "Ann", "ann@x.org");
         },
         "Team", "", 2},
        {"group name without regard to case",
         [](Builder& b) {
             int32_t g = b.group("G1", "Team Leads");
             b.member("G1", g, "Ann", "ann@x.org");
         },
         "TEAM LEADS", "<ann@x.org>", 0},
        {"L of 200 is passed over, 199 is used",
         [](Builder& b) {
             b.raw("P1", 'E', sendfix::record_of_length("Big", "big200@x.org", 200));
             b.raw("P2", 'E', sendfix::record_of_length("Big", "big199@x.org", 199));
         },
         "Big", "\"Big\"<big199@x.org>", 1},
        {"records without a name match nobody",
         [](Builder& b) {
             b.raw("P1", 'E', testutil::hex("00 00"));
             b.person("P2", "", "nobody@x.org");
             b.raw("P3", 'E', testutil::concat({testutil::le16(4), testutil::text_bytes("Anne")}));
             b.person("P4", "An", "an@x.org");
         },
         "Anne", "\"An\"<an@x.org>", 0},
        {"other codes are passed over",
         [](Builder& b) {
             b.raw("X1", 'Q', sendfix::record_of_length("Zed", "q@x.org", 20));
             b.person("P1", "Zed", "zed@x.org");
         },
         "Zed", "\"Zed\"<zed@x.org>", 1},
        {"nothing matches", [](Builder& b) { b.person("P1", "Mary", "m@x.org"); }, "John", "", 0},
        {"a bare internet address", [](Builder& b) { b.person("P1", "pat", "p@x.org"); },
         "pat@example.org", "pat@example.org", 0},
        {"a display name and an address", [](Builder&) {}, "Pat Palmtop <pat@example.org>",
         "Pat Palmtop <pat@example.org>", 0},
    };
    for (const Case& c : cases) {
        Builder b;
        c.fill(b);
        b.write(dir.path());
        EXPECT_EQ(resolve(c.name), c.written) << c.what;
        EXPECT_EQ(classify(c.name), c.kind) << c.what;
    }
}

TEST_P(Book, InAddrBookReturnsTheAddressFound) {
    Builder b;
    b.person("P1", "Smith, John", "john@smith.example (at work)");
    int32_t g = b.group("G1", "Team Leads");
    b.member("G1", g, "Ann", "ann@x.org");
    b.write(dir.path());
    std::string resolved, left;
    EXPECT_EQ(classify("John", &resolved), 1);
    EXPECT_EQ(resolved, "john@smith.example (at work)");
    EXPECT_EQ(classify("Team", &resolved), 2);
    EXPECT_EQ(resolved, "");  // a group record holds no address
    // no match: the bare address, cut out of the name in place
    EXPECT_EQ(classify("comp.sys.palmtops (the group)", &resolved, &left), 0);
    EXPECT_EQ(resolved, "comp.sys.palmtops");
    EXPECT_EQ(left, "comp.sys.palmtops");
    EXPECT_EQ(classify("Pat <pat@example.org>", &resolved), 0);
    EXPECT_EQ(resolved, "pat@example.org");
    // an empty name begins every name: the first usable entry
    EXPECT_EQ(classify(""), 1);
    // a name too long for the 500-byte result is cut
    EXPECT_EQ(classify(std::string(700, 'q') + "@x.org", &resolved), 0);
    EXPECT_EQ(resolved, std::string(499, 'q'));
}

TEST_P(Book, EmptyNameResolvesToNobody) {
    Builder b;
    int32_t g = b.group("G1", "Team Leads");
    b.member("G1", g, "Ann", "ann@x.org");
    b.write(dir.path());
    EXPECT_EQ(resolve(""), "");
    EXPECT_EQ(resolve(" \t"), "");
}

// Each name's addresses are appended behind those found before, of the kind
// they are; a name that matches nobody appends none.
TEST_P(Book, AddressesAreAppendedWithTheirKind) {
    Builder b;
    b.person("P1", "Jo", "jo@x.org");
    b.person("P2", "John", "john@x.org (home)");
    int32_t g = b.group("G1", "Team");
    b.member("G1", g, "Ann", "ann@x.org");
    b.write(dir.path());
    std::vector<Recipient> found;
    resolve("John Smith", found);
    resolve("Nobody", found);
    resolve("a@b.org (A)", found);
    resolve("Team", found);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].kind, Recipient::Kind::Person);
    EXPECT_EQ(found[0].display, "Jo");
    EXPECT_EQ(found[1].kind, Recipient::Kind::Person);
    EXPECT_EQ(found[1].display, "John");
    EXPECT_EQ(found[1].address, "john@x.org");
    EXPECT_EQ(found[2].kind, Recipient::Kind::Written);
    EXPECT_EQ(found[2].address, "a@b.org (A)");
    EXPECT_EQ(found[3].kind, Recipient::Kind::Member);
    EXPECT_EQ(found[3].address, "ann@x.org");
    EXPECT_EQ(crlf(joined(found)),
              "\"Jo\"<jo@x.org>,\r\n\t\"John\"<john@x.org>,\r\n\ta@b.org (A),\r\n\t<ann@x.org>");
}

TEST_P(Book, MissingOrDamagedFiles) {
    // no address book at all
    EXPECT_EQ(resolve("John"), "");
    EXPECT_EQ(resolve("a@b.org"), "a@b.org");
    EXPECT_EQ(classify("John"), 0);

    Builder b;
    b.person("P1", "John", "john@x.org");
    b.write(dir.path());
    // only one of the two files
    std::filesystem::remove(dir / "vim_priv");
    EXPECT_EQ(resolve("John"), "");
    EXPECT_EQ(classify("John"), 0);

    // a trailing fragment that would read as a person is no entry; records
    // that point behind the data file, or are cut off by its end, are
    // passed over
    Builder d;
    d.person("P1", "Ann", "ann@x.org");
    d.entry("P2", 'E', 5000);
    d.entry("P3", 'E', -100);
    d.raw("P4", 'E', testutil::concat({testutil::le16(50), testutil::cstr("Ann")}));
    d.idx.insert(d.idx.end(), {'P', '5', 0, 0, 0, 0, 0, 0, 0, 0, 0, 'E', 0, 0});
    d.write(dir.path());
    EXPECT_EQ(resolve("Ann"), "\"Ann\"<ann@x.org>");
    EXPECT_EQ(classify("Ann"), 1);
    // an index of its header alone, or shorter
    testutil::write_file(dir / "vim_priv.idx", Bytes(10, 0));
    EXPECT_EQ(resolve("Ann"), "");
    EXPECT_EQ(classify("Ann"), 0);
}

// The book is read once, at the first name: later names are resolved
// from memory, whatever happens to the files.
TEST(BookInMemory, ReadOnceAtTheFirstName) {
    TempDir dir;
    Builder b;
    b.person("P1", "Smith, John", "john@x.org");
    b.write(dir.path());
    brantok::Env files_env = testutil::test_env();
    Directory files(dir.path(), files_env);
    AddressBook book(files);
    EXPECT_EQ(book.source(), AddressBook::Source::Unread);
    std::vector<Recipient> found;
    book.resolve("a@b.org", found);  // no lookup: the book is not read
    EXPECT_EQ(book.source(), AddressBook::Source::Unread);
    book.resolve("John Smith", found);
    EXPECT_EQ(book.source(), AddressBook::Source::Memory);
    std::filesystem::remove(dir / "vim_priv");
    std::filesystem::remove(dir / "vim_priv.idx");
    book.resolve("John Smith", found);
    EXPECT_EQ(joined(found), "a@b.org,\n\t\"John Smith\"<john@x.org>,\n\t\"John Smith\"<john@x.org>");
}

// A book that would take more memory than the limit is looked up in its
// files, with the same results: one whose files are larger than the
// limit, and a damaged one whose small index points every entry at the
// same long record, so that the entries made from it would not fit.
TEST(BookInMemory, OverTheLimitTheFilesAreRead) {
    struct Case {
        const char* what;
        std::function<void(Builder&)> fill;
        size_t limit;
        const char* name;
    } cases[] = {
        {"files larger than the limit",
         [](Builder& b) {
             for (int i = 0; i < 200; ++i)
                 b.person("P" + std::to_string(i), "Person" + std::to_string(i % 10), "p" + std::to_string(i) + "@x.org");
             int32_t g = b.group("G1", "Person3 friends");
             for (int i = 0; i < 40; ++i) b.member("G1", g, "M", "m" + std::to_string(i) + "@x.org");
         },
         2000, "Person3"},
        {"entries larger than the limit",
         [](Builder& b) {
             int32_t big = b.raw("P0", 'E', sendfix::record_of_length("Big", std::string(150, 'b') + "@x.org", 199));
             for (int i = 0; i < 2000; ++i) b.entry("P" + std::to_string(i), 'E', big);
         },
         64 * 1024, "Big"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Builder b;
        c.fill(b);
        b.write(dir.path());
        ASSERT_LE(b.idx.size() + b.data.size(), AddressBook::kMemoryLimit) << c.what;
        std::string want, got, kind_want, kind_got;
        {
            brantok::Env files_env = testutil::test_env();
            Directory files(dir.path(), files_env);
            AddressBook book(files);
            std::vector<Recipient> found;
            book.resolve(c.name, found);
            want = joined(found);
            std::string name = c.name;
            EXPECT_EQ(book.classify(name, kind_want), 1) << c.what;
            EXPECT_EQ(book.source(), AddressBook::Source::Memory) << c.what;
        }
        {
            brantok::Env files_env = testutil::test_env();
            Directory files(dir.path(), files_env);
            AddressBook book(files, c.limit);
            std::vector<Recipient> found;
            book.resolve(c.name, found);
            got = joined(found);
            std::string name = c.name;
            EXPECT_EQ(book.classify(name, kind_got), 1) << c.what;
            EXPECT_EQ(book.source(), AddressBook::Source::Files) << c.what;
        }
        EXPECT_EQ(got, want) << c.what;
        EXPECT_EQ(kind_got, kind_want) << c.what;
        EXPECT_GT(want.size(), 1000u) << c.what;
    }
}

// An I/O error in either file ends the run with "Read error on <path>",
// whether the book is read into memory or looked up in its files: names
// are never dropped silently. (/proc/self/mem opens, and reading its first
// bytes fails with an I/O error.)
TEST(BookInMemory, ReadErrorEndsTheRun) {
    if (!exists("/proc/self/mem")) GTEST_SKIP();
    for (size_t limit : {AddressBook::kMemoryLimit, size_t{0}}) {
        for (const char* broken : {"vim_priv", "vim_priv.idx"}) {
            TempDir dir;
            Builder b;
            b.person("P1", "John", "john@x.org");
            b.write(dir.path());
            std::filesystem::remove(dir / broken);
            std::filesystem::create_symlink("/proc/self/mem", dir / broken);
            brantok::Env files_env = testutil::test_env();
            Directory files(dir.path(), files_env);
            AddressBook book(files, limit);
            testing::internal::CaptureStdout();
            int status = -1;
            try {
                std::vector<Recipient> found;
                book.resolve("John", found);
            } catch (const brantok::FatalExit& e) {
                status = e.status;
            }
            std::string printed = testing::internal::GetCapturedStdout();
            EXPECT_EQ(status, 255) << broken << " limit " << limit;
            EXPECT_EQ(printed, "Read error on " + (dir / broken) + ". Aborting") << broken << " limit " << limit;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(MemoryAndFiles, Book, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Files" : "Memory"; });

}  // namespace

namespace {

// Names of few letters, so that they begin one another often: resolve()
// finds the same addresses with the book in memory (where entries are
// passed over by their first bytes) as from the files, whatever the names'
// lengths and letter case.
TEST(AddressBookNames, MemoryAndFilesFindTheSame) {
    std::mt19937 rng(7);
    auto name = [&](size_t max) {
        static const char kLetters[] = "aAbB ,";
        std::string n(rng() % (max + 1), ' ');
        for (char& c : n) c = kLetters[rng() % 6];
        return n;
    };
    int found = 0;
    for (int round = 0; round < 20; ++round) {
        TempDir dir;
        Builder b;
        for (int i = 0; i < 60; ++i) {
            std::string hash = "H" + std::to_string(i);
            if (rng() % 6 == 0) {
                int32_t g = b.group(hash, name(12));
                for (int m = 0; m < 3; ++m) b.member(hash, g, "M", "m" + std::to_string(i * 10 + m) + "@x.org");
            } else {
                b.person(hash, name(12), "p" + std::to_string(i) + "@x.org");
            }
        }
        b.write(dir.path());
        brantok::Env env = testutil::test_env();
        Directory files(dir.path(), env);
        AddressBook memory(files);
        AddressBook from_files(files, 0);
        for (int q = 0; q < 100; ++q) {
            std::string searched = name(14);
            std::vector<Recipient> a, f;
            memory.resolve(searched, a);
            from_files.resolve(searched, f);
            EXPECT_EQ(joined(a), joined(f)) << "'" << searched << "'";
            found += !a.empty();
        }
        EXPECT_EQ(memory.source(), AddressBook::Source::Memory);
        EXPECT_EQ(from_files.source(), AddressBook::Source::Files);
    }
    EXPECT_GT(found, 200);
}

}  // namespace
