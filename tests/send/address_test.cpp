// Names of the cc:Mail address book: how InAddrBook classifies them and
// what resolve_address writes for them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "frame/globals.h"
#include "send/fixture.h"
#include "send/send.h"
#include "support/testutil.h"

using namespace testutil;
using namespace brantok;
using sendfix::AddressBook;

namespace {

class Book : public ::testing::Test {
protected:
    void SetUp() override {
        reset_globals();
        ccPath = dir.path();
    }
    void TearDown() override { reset_globals(); }

    // What resolve_address writes for `name`, the flag handed in as `first`
    // and left in `first` afterwards.
    std::string resolve(const std::string& name, int& first) {
        SpoolFile out;
        out.name = dir / "spool";
        EXPECT_TRUE(out.file.open(out.name, OpenMode::CreateBinary));
        resolve_address(out, name.c_str(), &first);
        spool_flush(out);
        EXPECT_TRUE(out.file.close());
        return read_text(dir / "spool");
    }
    std::string resolve(const std::string& name) {
        int first = 1;
        return resolve(name, first);
    }
    // InAddrBook's class; the address found goes to `resolved`, the name
    // as InAddrBook left it to `left`.
    int classify(const std::string& name, std::string* resolved = nullptr, std::string* left = nullptr) {
        char text[1000];
        std::snprintf(text, sizeof text, "%s", name.c_str());
        char out[500];
        std::memset(out, 'x', sizeof out);
        int r = InAddrBook(text, out);
        if (resolved) *resolved = out;
        if (left) *left = text;
        return r;
    }
    TempDir dir;
};

// The three comparisons differ: InAddrBook wants the searched name to begin
// the stored one, with case counting; resolve_address wants a person's
// stored name to begin the searched one, and the searched name to begin a
// group's name, both without regard to case.
TEST_F(Book, PersonsAndGroupsByName) {
    struct Case {
        const char* what;
        std::function<void(AddressBook&)> fill;
        std::string name;
        std::string written;
        int kind;
    } cases[] = {
        {"reordered person, address cut at its blank",
         [](AddressBook& b) { b.person("P1", "Smith, John", "john@smith.example (at work)"); }, "John Smith",
         "\"John Smith\"<john@smith.example>", 1},
        {"blanks around the comma", [](AddressBook& b) { b.person("P1", "Smith , John", "js@x.org"); },
         "John Smith", "\"John Smith\"<js@x.org>", 1},
        {"stored name shorter than the searched one", [](AddressBook& b) { b.person("P1", "John", "j@x.org"); },
         "John Smith", "\"John\"<j@x.org>", 0},
        {"stored name longer than the searched one",
         [](AddressBook& b) { b.person("P1", "John Smith", "js@x.org"); }, "John", "", 1},
        {"case", [](AddressBook& b) { b.person("P1", "john smith", "js@x.org"); }, "John Smith",
         "\"john smith\"<js@x.org>", 0},
        {"every matching person, in index order",
         [](AddressBook& b) {
             b.person("P1", "Jo", "jo@x.org");
             b.person("P2", "Mary", "mary@x.org");
             b.person("P3", "John", "john@x.org");
         },
         "John Smith", "\"Jo\"<jo@x.org>,\r\n\t\"John\"<john@x.org>", 0},
        {"a group's members; a person met before the group comes first",
         [](AddressBook& b) {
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
         [](AddressBook& b) {
             int32_t g = b.group("G1", "Leads, Team");
             b.member("G1", g, "Ann", "ann@x.org");
         },
         "team", "", 0},
        {"group names are reordered for InAddrBook only (2)",
         [](AddressBook& b) {
             int32_t g = b.group("G1", "Leads, Team");
             b.member("G1", g, "Ann", "ann@x.org");
         },
         "Team", "", 2},
        {"group name without regard to case",
         [](AddressBook& b) {
             int32_t g = b.group("G1", "Team Leads");
             b.member("G1", g, "Ann", "ann@x.org");
         },
         "TEAM LEADS", "<ann@x.org>", 0},
        {"L of 200 is passed over, 199 is used",
         [](AddressBook& b) {
             b.raw("P1", 'E', sendfix::record_of_length("Big", "big200@x.org", 200));
             b.raw("P2", 'E', sendfix::record_of_length("Big", "big199@x.org", 199));
         },
         "Big", "\"Big\"<big199@x.org>", 1},
        {"records without a name match nobody",
         [](AddressBook& b) {
             b.raw("P1", 'E', testutil::hex("00 00"));
             b.person("P2", "", "nobody@x.org");
             b.raw("P3", 'E', testutil::concat({testutil::le16(4), testutil::text_bytes("Anne")}));
             b.person("P4", "An", "an@x.org");
         },
         "Anne", "\"An\"<an@x.org>", 0},
        {"other codes are passed over",
         [](AddressBook& b) {
             b.raw("X1", 'Q', sendfix::record_of_length("Zed", "q@x.org", 20));
             b.person("P1", "Zed", "zed@x.org");
         },
         "Zed", "\"Zed\"<zed@x.org>", 1},
        {"nothing matches", [](AddressBook& b) { b.person("P1", "Mary", "m@x.org"); }, "John", "", 0},
        {"a bare internet address", [](AddressBook& b) { b.person("P1", "pat", "p@x.org"); },
         "pat@example.org", "pat@example.org", 0},
        {"a display name and an address", [](AddressBook&) {}, "Pat Palmtop <pat@example.org>",
         "Pat Palmtop <pat@example.org>", 0},
    };
    for (const Case& c : cases) {
        AddressBook b;
        c.fill(b);
        b.write(dir.path());
        EXPECT_EQ(resolve(c.name), c.written) << c.what;
        EXPECT_EQ(classify(c.name), c.kind) << c.what;
    }
}

TEST_F(Book, InAddrBookReturnsTheAddressFound) {
    AddressBook b;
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

TEST_F(Book, EmptyNameResolvesToNobody) {
    AddressBook b;
    int32_t g = b.group("G1", "Team Leads");
    b.member("G1", g, "Ann", "ann@x.org");
    b.write(dir.path());
    int first = 1;
    EXPECT_EQ(resolve("", first), "");
    EXPECT_EQ(resolve(" \t", first), "");
    EXPECT_EQ(first, 1);
}

TEST_F(Book, SeparatorRule) {
    AddressBook b;
    b.person("P1", "Jo", "jo@x.org");
    b.person("P2", "John", "john@x.org");
    b.write(dir.path());
    int first = 1;
    EXPECT_EQ(resolve("John Smith", first), "\"Jo\"<jo@x.org>,\r\n\t\"John\"<john@x.org>");
    EXPECT_EQ(first, 0);
    EXPECT_EQ(resolve("Jo", first), ",\r\n\t\"Jo\"<jo@x.org>");
    EXPECT_EQ(resolve("a@b.org", first), ",\r\n\ta@b.org");
    first = 1;
    EXPECT_EQ(resolve("Nobody", first), "");
    EXPECT_EQ(first, 1);  // nothing written, flag untouched
}

TEST_F(Book, MissingOrDamagedFiles) {
    // no address book at all
    EXPECT_EQ(resolve("John"), "");
    EXPECT_EQ(resolve("a@b.org"), "a@b.org");
    EXPECT_EQ(classify("John"), 0);

    AddressBook b;
    b.person("P1", "John", "john@x.org");
    b.write(dir.path());
    // only one of the two files
    std::filesystem::remove(dir / "vim_priv");
    EXPECT_EQ(resolve("John"), "");
    EXPECT_EQ(classify("John"), 0);

    // a trailing fragment that would read as a person is no entry; records
    // that point behind the data file, or are cut off by its end, are
    // passed over
    AddressBook d;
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

}  // namespace
