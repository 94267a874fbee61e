// The store's files at the byte level: the filing step, message numbers,
// the attachment counter, the folder list, and the pieces of a message file.
#include <gtest/gtest.h>

#include <filesystem>

#include "dos/dos.h"
#include "frame/fatal.h"
#include "frame/globals.h"
#include "store/coding.h"
#include "store/records.h"
#include "store/store.h"
#include "support/testutil.h"

using namespace testutil;
using namespace brantok;

namespace {

// Runs `body` with fatal() throwing; returns the status, or -1 when it
// returned normally. Standard output and error are captured into out/err.
template <typename F>
int catch_fatal(F body, std::string* out = nullptr, std::string* err = nullptr) {
    set_fatal_throws(true);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = -1;
    try {
        body();
    } catch (const FatalExit& e) {
        status = e.status;
    }
    std::string o = testing::internal::GetCapturedStdout();
    std::string e = testing::internal::GetCapturedStderr();
    if (out) *out = o;
    if (err) *err = e;
    set_fatal_throws(false);
    dos_reset_faults();
    return status;
}

// 15 March 1996, 14:30:05, hundredths 0: the date of the worked examples.
void date_15_march_1996(msghdr& h) {
    h.day = 15;
    h.month = 3;
    h.year = 1996;
    h.hund = 0;
    h.sec = 5;
    h.min = 30;
    h.hour = 14;
}

class Store : public ::testing::Test {
protected:
    void SetUp() override {
        reset_globals();
        ccPath = dir.path();
    }
    void TearDown() override {
        reset_globals();
        dos_reset_faults();
    }
    TempDir dir;
};

TEST_F(Store, FilingIntoAFolderAppendsTwoRecords) {
    write_file(dir / "inbox.ccm", le32(0x20));
    fn = 0x20;
    curfolder = 7;
    date_15_march_1996(msghdr1);
    FileMessage();
    EXPECT_EQ(to_hex(read_file(dir / "inbox.ccm")),
              to_hex(hex("21 00 00 00"
                         "07 00 01 00 22 F0 20 00 00 00 20 00 00 00 2D 00 00 00 0F 03 CC 07 00 05 1E 0E"
                         "00 00 01 00 22 F0 01 00 00 00 20 00 00 00 2D 00 00 00 0F 03 CC 07 00 05 1E 0E")));
}

TEST_F(Store, FilingWithoutAFolderAppendsOneRecord) {
    write_file(dir / "inbox.ccm", le32(0x20));
    fn = 0x20;
    curfolder = 0;
    verbose = 1;
    date_15_march_1996(msghdr1);
    std::string out;
    EXPECT_EQ(catch_fatal([] { FileMessage(); }, &out), -1);
    EXPECT_EQ(out, "FOLDER: 0\n");
    EXPECT_EQ(to_hex(read_file(dir / "inbox.ccm")),
              to_hex(hex("20 00 00 00"
                         "00 00 01 00 22 F0 00 00 00 00 20 00 00 00 2D 00 00 00 0F 03 CC 07 00 05 1E 0E")));
}

TEST_F(Store, FilingWritesBehindTheLastWholeRecord) {
    // an index with one record and 5 bytes of an interrupted write
    Bytes index = concat({le32(1), Bytes(26, 0xAA), Bytes(5, 0xBB)});
    write_file(dir / "inbox.ccm", index);
    fn = 2;
    FileMessage();
    Bytes after = read_file(dir / "inbox.ccm");
    ASSERT_EQ(after.size(), 4u + 26 + 26);
    EXPECT_EQ(Bytes(after.begin() + 30, after.begin() + 32), hex("00 00"));
    EXPECT_EQ(after[30 + 10], 2);  // fileref
}

TEST_F(Store, IndexRecordsEnd) {
    EXPECT_EQ(index_records_end(0), 4);
    EXPECT_EQ(index_records_end(4), 4);
    EXPECT_EQ(index_records_end(29), 4);
    EXPECT_EQ(index_records_end(30), 30);
    EXPECT_EQ(index_records_end(55), 30);
}

TEST_F(Store, MessageNumbersCarryIntoTheUpperHalf) {
    write_file(dir / "inbox.ccm", le32(0xFFFF));
    EXPECT_EQ(getnextfile(), 0x10000u);
    EXPECT_EQ(Bytes(read_file(dir / "inbox.ccm")), hex("00 00 01 00"));
    EXPECT_EQ(message_file_name(0x10000, ".msg"), "00010000.msg");
    EXPECT_EQ(message_file_name(0x2A, ".MSG"), "0000002A.MSG");
}

TEST_F(Store, AttachmentCounter) {
    EXPECT_EQ(getnextattname(), dir.path() + "00000001.ATT");
    EXPECT_EQ(read_file(dir / "inbox.att"), le32(1));
    EXPECT_EQ(getnextattname(), dir.path() + "00000002.ATT");
    EXPECT_EQ(read_file(dir / "inbox.att"), le32(2));
    write_file(dir / "inbox.att", le32(0xFFFF));
    EXPECT_EQ(getnextattname(), dir.path() + "00010000.ATT");
}

TEST_F(Store, CounterFilesFoundWithoutRegardToCase) {
    write_file(dir / "INBOX.ATT", le32(4));
    write_file(dir / "INBOX.CCM", le32(9));
    EXPECT_EQ(getnextattname(), dir.path() + "00000005.ATT");
    EXPECT_EQ(getnextfile(), 10u);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"INBOX.ATT", "INBOX.CCM"}));
}

TEST_F(Store, MissingOrShortIndexStopsAtOnce) {
    for (const Bytes& content : {Bytes{}, hex("01 02 03")}) {
        std::filesystem::remove(dir / "inbox.ccm");
        if (!content.empty()) write_file(dir / "inbox.ccm", content);
        std::string out;
        EXPECT_EQ(catch_fatal([] { getnextfile(); }, &out), 255);
        EXPECT_EQ(out, "Unable to open " + dir.path() + "inbox.ccm. Aborting");
        std::string out2;
        EXPECT_EQ(catch_fatal([] { FileMessage(); }, &out2), 255);
        EXPECT_EQ(out2, out);
    }
}

TEST_F(Store, AttachmentCounterFailures) {
    std::string err;
    write_file(dir / "inbox.att", hex("01 02"));  // shorter than 4 bytes
    EXPECT_EQ(catch_fatal([] { getnextattname(); }, nullptr, &err), 255);
    EXPECT_EQ(err, "File error while opening attachment file. Aborting");

    // exists but cannot be opened: never started again at 1
    write_file(dir / "inbox.att", le32(7));
    dos_fail_at(DosOp::Open, 1);
    EXPECT_EQ(catch_fatal([] { getnextattname(); }, nullptr, &err), 255);
    EXPECT_EQ(read_file(dir / "inbox.att"), le32(7));

    // cannot be created
    ccPath = dir.path() + "missing/";
    EXPECT_EQ(catch_fatal([] { getnextattname(); }, nullptr, &err), 255);
    EXPECT_EQ(err, "File error while opening attachment file. Aborting");
}

TEST_F(Store, FailedWritesEndTheRunWithWriteError) {
    write_file(dir / "inbox.ccm", le32(0x20));
    write_file(dir / "inbox.att", le32(3));
    struct Case {
        const char* what;
        DosOp op;
        long nth;
        void (*call)();
        const char* file;
    } cases[] = {
        {"getnextfile write", DosOp::Write, 1, [] { getnextfile(); }, "inbox.ccm"},
        {"getnextfile seek", DosOp::Seek, 1, [] { getnextfile(); }, "inbox.ccm"},
        {"getnextfile close", DosOp::Close, 1, [] { getnextfile(); }, "inbox.ccm"},
        {"getnextattname write", DosOp::Write, 1, [] { getnextattname(); }, "inbox.att"},
        {"filing records", DosOp::Write, 1, [] { FileMessage(); }, "inbox.ccm"},
        {"filing last number", DosOp::Write, 2, [] { FileMessage(); }, "inbox.ccm"},
        {"filing close", DosOp::Close, 1, [] { FileMessage(); }, "inbox.ccm"},
    };
    for (const Case& c : cases) {
        curfolder = 3;
        Bytes before = read_file(dir / "inbox.ccm");
        dos_fail_at(c.op, c.nth);
        std::string out;
        EXPECT_EQ(catch_fatal(c.call, &out), 255) << c.what;
        EXPECT_EQ(out, "Write error on " + dir.path() + c.file + ". Aborting") << c.what;
        if (std::string(c.what) == "filing records") {  // no folder entry without its second record
            EXPECT_EQ(read_file(dir / "inbox.ccm"), before);
        }
    }
}

TEST_F(Store, FolderListExample) {
    write_file(dir / "inbox.fld", hex("02 00 03 00 05 00 57 6F 72 6B 00 09 00 05 00 4E 65 77 73 00"));
    ReadFolders();
    EXPECT_EQ(NumFolders, 2);
    EXPECT_EQ(FolderIndex[0], 3);
    EXPECT_EQ(FolderIndex[1], 9);
    EXPECT_EQ(FolderList[0], "Work");
    EXPECT_EQ(FolderList[1], "News");
}

Bytes folder_entry(uint16_t number, const Bytes& name) {
    return concat({le16(number), le16(static_cast<uint16_t>(name.size())), name});
}

TEST_F(Store, FolderListLimitsAndDamage) {
    // a count of 250: the first 200 entries only
    Bytes many = le16(250);
    for (int i = 0; i < 250; ++i) many = concat({many, folder_entry(static_cast<uint16_t>(i + 1), cstr("F"))});
    write_file(dir / "inbox.fld", many);
    ReadFolders();
    EXPECT_EQ(NumFolders, 200);
    EXPECT_EQ(FolderIndex[199], 200);

    for (const char* count : {"00 00", "FF FF"}) {
        write_file(dir / "inbox.fld", hex(count));
        ReadFolders();
        EXPECT_EQ(NumFolders, 0);
    }

    // a 150-byte name is cut to 99 and the next entry is still read whole;
    // a name without 0x00 ends at L; an entry cut short is not taken
    Bytes longname = concat({Bytes(150, 'x')});
    write_file(dir / "inbox.fld", concat({le16(4), folder_entry(1, longname), folder_entry(2, text_bytes("Work")),
                                          folder_entry(3, cstr("News")), hex("04 00 08 00 41")}));
    ReadFolders();
    EXPECT_EQ(NumFolders, 3);
    EXPECT_EQ(FolderList[0], std::string(99, 'x'));
    EXPECT_EQ(FolderIndex[1], 2);
    EXPECT_EQ(FolderList[1], "Work");
    EXPECT_EQ(FolderList[2], "News");
}

TEST_F(Store, MissingFolderList) {
    std::string out;
    EXPECT_EQ(catch_fatal([] { ReadFolders(); }, &out), 255);
    EXPECT_EQ(out, "inbox.fld not found. ccPath=" + dir.path() + "inbox.fld");
}

// The 190-byte message file of an imported message, from the piece writers.
TEST_F(Store, MessageFileFromPieceWriters) {
    DosFile f;
    ASSERT_TRUE(f.open(dir / "00000020.msg", OpenMode::CreateBinary));
    msghdr h;
    h.j1 = 0xF0220001;
    h.j2 = 45;
    h.header = 0;
    h.attach = 1;
    write_msghdr(f, h);
    write_classtag(f);
    write_subject(f, "Hi");
    write_address_item(f, static_cast<uint32_t>(tvalarray[FROM]), "alice");
    write_address_item(f, static_cast<uint32_t>(tvalarray[TO]), "bob");
    write_body_item_head(f, 4);
    write_bytes(f, "x\r\n", 4);
    date_15_march_1996(h);
    h.header = 2;
    h.size = static_cast<uint32_t>(f.size()) + 255;
    ASSERT_TRUE(f.seek(0));
    write_msghdr(f, h);
    ASSERT_TRUE(f.close());

    Bytes want = hex(
        "01 00 22 F0 2D 00 00 00 0F 03 CC 07 00 05 1E 0E 02 00 01 00 BD 01 00 00"
        "09 00 56 49 4D 5F 4D 41 49 4C 00"
        "03 00 48 69 00"
        "22 00 00 00 14 00 00 00 000000000000000000000000000000000000000000000000"
        "1A 00 00 00 0B 00 00 00 00 00 00 00 01 00 00 06 00 61 6C 69 63 65 00 01 00 00"
        "61 00 00 00 12 00 00 00 000000000000000000000000000000000000000000000000"
        "1A 00 00 00 0B 00 00 00 00 00 00 00 01 00 00 04 00 62 6F 62 00 01 00 00"
        "3E 00 00 00 04 00 00 00 00 00 00 00 56 49 4D 5F 55 4E 57 52 41 50 50 45 44 5F 54 45 58 54 00 00"
        "78 0D 0A 00");
    ASSERT_EQ(want.size(), 190u);
    EXPECT_EQ(to_hex(read_file(dir / "00000020.msg")), to_hex(want));
}

TEST_F(Store, AttachmentItemAndLongTexts) {
    DosFile f;
    ASSERT_TRUE(f.open(dir / "m", OpenMode::CreateBinary));
    write_attachment_item(f, "C:\\_DAT\\0005.ATT", "report.txt");  // a path of 16 characters
    write_subject(f, std::string(40000, 's'));
    adrec a = write_address_item(f, 97, std::string(40000, 'a'));
    ASSERT_TRUE(f.close());
    Bytes b = read_file(dir / "m");
    ASSERT_GE(b.size(), 60u);
    EXPECT_EQ(to_hex(Bytes(b.begin(), b.begin() + 8)), "06 00 00 00 1C 00 00 00");  // 11 + 17
    EXPECT_EQ(get_le16(&b[60]), 32767);                                            // subject cut
    EXPECT_EQ(a.length, 32767);
    EXPECT_EQ(a.len1, 32767u + 14);
    EXPECT_EQ(b.size(), 60u + 2 + 32767 + 49 + 32767 + 3);
}

TEST_F(Store, ReadersStopAtTheEndOfTheFile) {
    // an address item whose length says 2000: the text is cut to the buffer,
    // the rest is skipped, and the next item is read at its right offset
    Bytes big(2003, 'a');
    Bytes item = concat({le32(97), le32(2014), Bytes(24, 0), le32(26), le32(11), le32(0), hex("01 00 00"),
                         le16(2000), big});
    Bytes second = concat({le32(10), le32(16), Bytes(24, 0), le32(26), le32(11), le32(0), hex("01 00 00"),
                           le16(2), cstr("c"), hex("01 00 00")});
    write_file(dir / "m", concat({item, second, hex("41 42")}));
    DosFile f;
    ASSERT_TRUE(f.open(dir / "m", OpenMode::ReadBinary));
    adrec a;
    char buf[1000];
    ASSERT_TRUE(read_address_item(f, a, buf, sizeof buf));
    EXPECT_EQ(std::string(buf), std::string(999, 'a'));
    ASSERT_TRUE(read_address_item(f, a, buf, sizeof buf));
    EXPECT_EQ(a.type, 10u);
    EXPECT_STREQ(buf, "c");
    EXPECT_FALSE(read_address_item(f, a, buf, sizeof buf));  // 2 bytes left
    EXPECT_STREQ(buf, "");

    // a subject field longer than the file
    write_file(dir / "s", concat({le16(0xFFFF), text_bytes("Hi")}));
    DosFile g;
    ASSERT_TRUE(g.open(dir / "s", OpenMode::ReadBinary));
    std::string subj;
    EXPECT_FALSE(read_subject(g, subj));
    EXPECT_EQ(subj, "Hi");
}

TEST(Coding, RecordsRoundTripAtFixedOffsets) {
    ccm r;
    r.folder = -2;
    r.unk3 = 0x01020304;
    r.year = 1996;
    r.hour = 23;
    uint8_t b[kCcmSize];
    encode_ccm(r, b);
    EXPECT_EQ(get_le16(b), 0xFFFE);
    EXPECT_EQ(get_le32(b + 6), 0x01020304u);
    EXPECT_EQ(b[25], 23);
    ccm back = decode_ccm(b);
    EXPECT_EQ(back.folder, -2);
    EXPECT_EQ(back.year, 1996);

    msghdr h;
    h.header = 3;
    h.attach = 2;
    h.size = 0xA0B0C0D0;
    uint8_t m[kMsghdrSize];
    encode_msghdr(h, m);
    EXPECT_EQ(get_le16(m + 16), 3);
    EXPECT_EQ(get_le16(m + 18), 2);
    EXPECT_EQ(get_le32(m + 20), 0xA0B0C0D0u);
    EXPECT_EQ(decode_msghdr(m).size, 0xA0B0C0D0u);
}

}  // namespace
