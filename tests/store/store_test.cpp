// The store's files at the byte level: the filing step, message numbers,
// the attachment counter, the folder list, and the pieces of a message file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "dos/dos.h"
#include "dos/fatal.h"
#include "store/coding.h"
#include "store/message_file.h"
#include "store/message_reader.h"
#include "store/records.h"
#include "store/store.h"
#include "support/testutil.h"

using namespace testutil;
using namespace brantok;

namespace {

// Runs `body`; returns the status of a fatal end, or -1 when it returned
// normally. Standard output and error are captured into out/err.
template <typename F>
int catch_fatal(F body, std::string* out = nullptr, std::string* err = nullptr) {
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
    return status;
}

// 15 March 1996, 14:30:05, hundredths 0: the date of the worked examples.
void date_15_march_1996(MessageHeader& h) {
    h.day = 15;
    h.month = 3;
    h.year = 1996;
    h.hund = 0;
    h.sec = 5;
    h.min = 30;
    h.hour = 14;
}

class StoreFiles : public ::testing::Test {
protected:
    // A store as a new run opens it, in a new Env.
    brantok::Store& fresh(int16_t verbose = 0) {
        store.reset();
        env = test_env();
        store = std::make_unique<brantok::Store>(prefix, verbose, env);
        return *store;
    }
    brantok::Store& current() { return store ? *store : fresh(); }
    TempDir dir;
    std::string prefix = dir.path();
    Env env = test_env();
    std::unique_ptr<brantok::Store> store;
    MessageHeader dated;
};

TEST_F(StoreFiles, FilingIntoAFolderAppendsTwoRecords) {
    write_file(dir / "inbox.ccm", le32(0x20));
    date_15_march_1996(dated);
    fresh().file_message(0x20, 7, dated);
    current().flush();
    EXPECT_EQ(to_hex(read_file(dir / "inbox.ccm")),
              to_hex(hex("21 00 00 00"
                         "07 00 01 00 22 F0 20 00 00 00 20 00 00 00 2D 00 00 00 0F 03 CC 07 00 05 1E 0E"
                         "00 00 01 00 22 F0 01 00 00 00 20 00 00 00 2D 00 00 00 0F 03 CC 07 00 05 1E 0E")));
}

TEST_F(StoreFiles, FilingWithoutAFolderAppendsOneRecord) {
    write_file(dir / "inbox.ccm", le32(0x20));
    date_15_march_1996(dated);
    fresh(1);
    std::string out;
    EXPECT_EQ(catch_fatal([&] { current().file_message(0x20, 0, dated); }, &out), -1);
    EXPECT_EQ(read_file(dir / "inbox.ccm"), le32(0x20));  // held back until the flush
    current().flush();
    EXPECT_EQ(out, "FOLDER: 0\n");
    EXPECT_EQ(to_hex(read_file(dir / "inbox.ccm")),
              to_hex(hex("20 00 00 00"
                         "00 00 01 00 22 F0 00 00 00 00 20 00 00 00 2D 00 00 00 0F 03 CC 07 00 05 1E 0E")));
}

TEST_F(StoreFiles, FilingWritesBehindTheLastWholeRecord) {
    // an index with one record and 5 bytes of an interrupted write
    Bytes index = concat({le32(1), Bytes(26, 0xAA), Bytes(5, 0xBB)});
    write_file(dir / "inbox.ccm", index);
    fresh().file_message(2, 0, dated);
    current().close();
    Bytes after = read_file(dir / "inbox.ccm");
    ASSERT_EQ(after.size(), 4u + 26 + 26);
    EXPECT_EQ(Bytes(after.begin() + 30, after.begin() + 32), hex("00 00"));
    EXPECT_EQ(after[30 + 10], 2);  // fileref
}

// Numbers and records are held back to the flush, the counters written
// before the records; a store that goes without a flush (a run on the fatal
// path) still writes them.
TEST_F(StoreFiles, HeldRecordsAndCounters) {
    write_file(dir / "inbox.ccm", le32(0x20));
    write_file(dir / "inbox.att", le32(3));
    date_15_march_1996(dated);
    uint32_t number = fresh().next_message_number();
    EXPECT_EQ(current().next_attachment_path(), dir.path() + "00000004.ATT");
    current().file_message(number, 0, dated);
    EXPECT_EQ(read_file(dir / "inbox.ccm"), le32(0x20));
    EXPECT_EQ(read_file(dir / "inbox.att"), le32(3));
    env.faults().fail_at(brantok::DosOp::Write, 3);  // the records
    std::string out;
    EXPECT_EQ(catch_fatal([&] { current().flush(); }, &out), 255);
    EXPECT_EQ(read_file(dir / "inbox.ccm"), le32(0x21));
    EXPECT_EQ(read_file(dir / "inbox.att"), le32(4));
    store.reset();
    Bytes index = read_file(dir / "inbox.ccm");
    ASSERT_EQ(index.size(), 4u + 26);
    EXPECT_EQ(index[4 + 10], 0x21);  // fileref
}

// An attachment file is created on the writing thread; a file that took its
// name behind the store's back (nobody else may write the directory during
// a run) is left as it is, and the next flush ends the run with the failed
// open before any record is written.
TEST_F(StoreFiles, AnAttachmentNameTakenBehindTheStoresBackEndsTheRun) {
    write_file(dir / "inbox.ccm", le32(0x20));
    write_file(dir / "inbox.att", le32(3));
    DosFile f;
    std::string path = fresh().create_attachment_file(f);
    ASSERT_EQ(path, dir.path() + "00000004.ATT");
    write_text(path, "someone else's");
    ASSERT_TRUE(f.write("bytes", 5));
    ASSERT_TRUE(f.close());
    current().file_message(0x20, 0, dated);
    std::string out, err;
    EXPECT_EQ(catch_fatal([&] { current().flush(); }, &out, &err), 255);
    EXPECT_EQ(err, "File error while opening attachment file. Aborting\nbrantok: " + path + ": File exists\n");
    EXPECT_EQ(read_text(path), "someone else's");
    EXPECT_EQ(read_file(dir / "inbox.ccm"), le32(0x20));
}

TEST_F(StoreFiles, IndexRecordsEnd) {
    EXPECT_EQ(index_records_end(0), 4);
    EXPECT_EQ(index_records_end(4), 4);
    EXPECT_EQ(index_records_end(29), 4);
    EXPECT_EQ(index_records_end(30), 30);
    EXPECT_EQ(index_records_end(55), 30);
}

TEST_F(StoreFiles, MessageNumbersCarryIntoTheUpperHalf) {
    write_file(dir / "inbox.ccm", le32(0xFFFF));
    EXPECT_EQ(fresh().next_message_number(), 0x10000u);
    current().flush();
    EXPECT_EQ(Bytes(read_file(dir / "inbox.ccm")), hex("00 00 01 00"));
    EXPECT_EQ(message_file_name(0x10000, ".msg"), "00010000.msg");
    EXPECT_EQ(message_file_name(0x2A, ".MSG"), "0000002A.MSG");
}

TEST_F(StoreFiles, AttachmentCounter) {
    EXPECT_EQ(fresh().next_attachment_path(), dir.path() + "00000001.ATT");
    current().flush();
    EXPECT_EQ(read_file(dir / "inbox.att"), le32(1));
    EXPECT_EQ(current().next_attachment_path(), dir.path() + "00000002.ATT");
    current().flush();
    EXPECT_EQ(read_file(dir / "inbox.att"), le32(2));
    // the counter as a run finds it, kept in step for the rest of the run
    write_file(dir / "inbox.att", le32(0xFFFF));
    EXPECT_EQ(fresh().next_attachment_path(), dir.path() + "00010000.ATT");
    EXPECT_EQ(current().next_attachment_path(), dir.path() + "00010001.ATT");
    current().flush();
    EXPECT_EQ(read_file(dir / "inbox.att"), le32(0x10001));
}

TEST_F(StoreFiles, CounterFilesFoundWithoutRegardToCase) {
    write_file(dir / "INBOX.ATT", le32(4));
    write_file(dir / "INBOX.CCM", le32(9));
    EXPECT_EQ(fresh().next_attachment_path(), dir.path() + "00000005.ATT");
    EXPECT_EQ(current().next_message_number(), 10u);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"INBOX.ATT", "INBOX.CCM"}));
}

TEST_F(StoreFiles, MissingOrShortIndexStopsAtOnce) {
    for (const Bytes& content : {Bytes{}, hex("01 02 03")}) {
        std::filesystem::remove(dir / "inbox.ccm");
        if (!content.empty()) write_file(dir / "inbox.ccm", content);
        std::string out;
        EXPECT_EQ(catch_fatal([&] { fresh().next_message_number(); }, &out), 255);
        EXPECT_EQ(out, "Unable to open " + dir.path() + "inbox.ccm. Aborting");
        std::string out2;
        EXPECT_EQ(catch_fatal([&] { fresh().file_message(1, 0, dated); }, &out2), 255);
        EXPECT_EQ(out2, out);
    }
}

TEST_F(StoreFiles, EmptyOrShortCounterIsTakenAsMissing) {
    // a run killed between creating the counter and writing it leaves it
    // empty: the numbers go on past the attachment files in use
    struct Case {
        Bytes counter;
        std::vector<std::string> in_use;
        const char* next;
    } cases[] = {
        {{}, {}, "00000001.ATT"},
        {hex("01 02"), {}, "00000001.ATT"},
        {hex("09 00 00"), {"00000003.ATT", "0000000a.att", "README.ATT"}, "0000000B.ATT"},
        {{}, {"00000007.ATT"}, "00000008.ATT"},
    };
    for (const Case& c : cases) {
        for (const std::string& name : list_dir(dir.path())) std::filesystem::remove(dir / name);
        write_file(dir / "inbox.att", c.counter);
        for (const std::string& name : c.in_use) write_file(dir / name, hex("00"));
        EXPECT_EQ(fresh().next_attachment_path(), dir / c.next);
        store->close();
        Bytes expected = le32(static_cast<uint32_t>(std::stoul(std::string(c.next).substr(0, 8), nullptr, 16)));
        EXPECT_EQ(to_hex(read_file(dir / "inbox.att")), to_hex(expected)) << c.next;
    }
}

TEST_F(StoreFiles, AttachmentCounterFailures) {
    std::string err;
    // exists but cannot be opened: never started again at 1
    write_file(dir / "inbox.att", le32(7));
    fresh();
    env.faults().fail_at(DosOp::Open, 1);
    EXPECT_EQ(catch_fatal([&] { current().next_attachment_path(); }, nullptr, &err), 255);
    EXPECT_EQ(read_file(dir / "inbox.att"), le32(7));

    // cannot be created
    prefix = dir.path() + "missing/";
    EXPECT_EQ(catch_fatal([&] { fresh().next_attachment_path(); }, nullptr, &err), 255);
    EXPECT_EQ(err, "File error while opening attachment file. Aborting");
}

TEST_F(StoreFiles, FailedWritesEndTheRunWithWriteError) {
    write_file(dir / "inbox.ccm", le32(0x20));
    write_file(dir / "inbox.att", le32(3));
    struct Case {
        const char* what;
        DosOp op;
        long nth;
        std::function<void(brantok::Store&)> call;
        const char* file;
    } cases[] = {
        {"next number write", DosOp::Write, 1, [](brantok::Store& s) { s.next_message_number(); s.flush(); }, "inbox.ccm"},
        {"next number seek", DosOp::Seek, 1, [](brantok::Store& s) { s.next_message_number(); }, "inbox.ccm"},
        {"attachment counter write", DosOp::Write, 1, [](brantok::Store& s) { s.next_attachment_path(); s.flush(); }, "inbox.att"},
        {"filing last number", DosOp::Write, 1, [this](brantok::Store& s) { s.file_message(1, 3, dated); s.flush(); }, "inbox.ccm"},
        {"filing records", DosOp::Write, 2, [this](brantok::Store& s) { s.file_message(1, 3, dated); s.flush(); }, "inbox.ccm"},
        {"closing the index", DosOp::Close, 1,
         [](brantok::Store& s) { s.next_message_number(); s.close(); }, "inbox.ccm"},
    };
    for (const Case& c : cases) {
        brantok::Store& s = fresh();  // the last case's store writes what it held
        Bytes before = read_file(dir / "inbox.ccm");
        env.faults().fail_at(c.op, c.nth);
        std::string out;
        EXPECT_EQ(catch_fatal([&] { c.call(s); }, &out), 255) << c.what;
        EXPECT_EQ(out, "Write error on " + dir.path() + c.file + ". Aborting") << c.what;
        if (std::string(c.what) == "filing records") {  // no folder entry without its second record
            EXPECT_EQ(read_file(dir / "inbox.ccm").size(), before.size());
        }
    }
}

TEST_F(StoreFiles, FolderListExample) {
    write_file(dir / "inbox.fld", hex("02 00 03 00 05 00 57 6F 72 6B 00 09 00 05 00 4E 65 77 73 00"));
    brantok::Store& s = fresh();
    s.read_folders();
    ASSERT_EQ(s.folders().size(), 2u);
    EXPECT_EQ(s.folders()[0].number, 3);
    EXPECT_EQ(s.folders()[1].number, 9);
    EXPECT_EQ(s.folders()[0].name, "Work");
    EXPECT_EQ(s.folders()[1].name, "News");
}

Bytes folder_entry(uint16_t number, const Bytes& name) {
    return concat({le16(number), le16(static_cast<uint16_t>(name.size())), name});
}

TEST_F(StoreFiles, FolderListLimitsAndDamage) {
    // a count of 250: the first 200 entries only
    Bytes many = le16(250);
    for (int i = 0; i < 250; ++i) many = concat({many, folder_entry(static_cast<uint16_t>(i + 1), cstr("F"))});
    write_file(dir / "inbox.fld", many);
    brantok::Store& s = fresh();
    s.read_folders();
    ASSERT_EQ(s.folders().size(), 200u);
    EXPECT_EQ(s.folders()[199].number, 200);

    for (const char* count : {"00 00", "FF FF"}) {
        write_file(dir / "inbox.fld", hex(count));
        s.read_folders();
        EXPECT_EQ(s.folders().size(), 0u);
    }

    // a 150-byte name is cut to 99 and the next entry is still read whole;
    // a name without 0x00 ends at L; an entry cut short is not taken
    Bytes longname = concat({Bytes(150, 'x')});
    write_file(dir / "inbox.fld", concat({le16(4), folder_entry(1, longname), folder_entry(2, text_bytes("Work")),
                                          folder_entry(3, cstr("News")), hex("04 00 08 00 41")}));
    s.read_folders();
    ASSERT_EQ(s.folders().size(), 3u);
    EXPECT_EQ(s.folders()[0].name, std::string(99, 'x'));
    EXPECT_EQ(s.folders()[1].number, 2);
    EXPECT_EQ(s.folders()[1].name, "Work");
    EXPECT_EQ(s.folders()[2].name, "News");
}

TEST_F(StoreFiles, MissingFolderList) {
    std::string out;
    EXPECT_EQ(catch_fatal([&] { fresh().read_folders(); }, &out), 255);
    EXPECT_EQ(out, "inbox.fld not found. ccPath=" + dir.path() + "inbox.fld");
}

// The message of 15 March 1996, subject Hi, from alice to bob, text "x"
// and CR LF: 190 bytes as the import writes it.
Bytes example_message_190() {
    return hex(
        "01 00 22 F0 2D 00 00 00 0F 03 CC 07 00 05 1E 0E 02 00 01 00 BD 01 00 00"
        "09 00 56 49 4D 5F 4D 41 49 4C 00"
        "03 00 48 69 00"
        "22 00 00 00 14 00 00 00 000000000000000000000000000000000000000000000000"
        "1A 00 00 00 0B 00 00 00 00 00 00 00 01 00 00 06 00 61 6C 69 63 65 00 01 00 00"
        "61 00 00 00 12 00 00 00 000000000000000000000000000000000000000000000000"
        "1A 00 00 00 0B 00 00 00 00 00 00 00 01 00 00 04 00 62 6F 62 00 01 00 00"
        "3E 00 00 00 04 00 00 00 00 00 00 00 56 49 4D 5F 55 4E 57 52 41 50 50 45 44 5F 54 45 58 54 00 00"
        "78 0D 0A 00");
}

// The 190-byte message file of an imported message, from the piece writers.
TEST(MessageFile, PieceWriters) {
    std::string f;
    MessageHeader h;
    h.header = 0;
    h.attach = 1;
    put_message_header(f, h);
    put_class_tag(f);
    put_subject(f, "Hi");
    put_address_item(f, kAddressCodes[0], "alice");
    put_address_item(f, kAddressCodes[1], "bob");
    put_body_item_head(f, 4);
    f.append("x\r\n", 4);
    date_15_march_1996(h);
    h.header = 2;
    h.size = static_cast<uint32_t>(f.size()) + 255;
    patch_message_header(f, h);

    Bytes want = example_message_190();
    ASSERT_EQ(want.size(), 190u);
    EXPECT_EQ(to_hex(Bytes(f.begin(), f.end())), to_hex(want));
}

// The 190-byte message file of the import read back piece by piece.
TEST(MessageReader, ReadsTheImportedLayoutAndCutFiles) {
    Bytes file = example_message_190();
    brantok::StoredMessage m = brantok::read_message_file(std::string(file.begin(), file.end()));
    EXPECT_TRUE(m.faults.empty());
    EXPECT_EQ(m.subject, "Hi");
    ASSERT_EQ(m.addresses.size(), 2u);
    EXPECT_EQ(m.addresses[0].code, 34u);
    EXPECT_EQ(m.addresses[0].text, "alice");
    EXPECT_EQ(m.addresses[1].text, "bob");
    EXPECT_EQ(m.text, std::string("x\r\n\0", 4));
    EXPECT_EQ(m.header.year, 1996);
    // every cut of the file reads without going past its end
    for (size_t n = 0; n < file.size(); ++n) {
        brantok::StoredMessage cut = brantok::read_message_file(std::string(file.begin(), file.begin() + n));
        EXPECT_FALSE(cut.faults.empty()) << n;
    }
}

TEST(MessageFile, AttachmentItemAndLongTexts) {
    std::string f;
    put_attachment_item(f, "C:\\_DAT\\0005.ATT", "report.txt");  // a path of 16 characters
    put_subject(f, std::string(40000, 's'));
    AddressItemHead a = put_address_item(f, 97, std::string(40000, 'a'));
    Bytes b(f.begin(), f.end());
    ASSERT_GE(b.size(), 60u);
    EXPECT_EQ(to_hex(Bytes(b.begin(), b.begin() + 8)), "06 00 00 00 1C 00 00 00");  // 11 + 17
    EXPECT_EQ(get_le16(&b[60]), 32767);                                            // subject cut
    EXPECT_EQ(a.length, 32767);
    EXPECT_EQ(a.item_length, 32767u + 14);
    EXPECT_EQ(b.size(), 60u + 2 + 32767 + 49 + 32767 + 3);
    // a description longer than cc:Mail shows is cut to 255 bytes, so that
    // the 16-bit length tells what is written: 255 + 1 + 16 + 1 = 273
    std::string g;
    put_attachment_item(g, "C:\\_DAT\\0005.ATT", std::string(70000, 'd'));
    Bytes c(g.begin(), g.end());
    EXPECT_EQ(to_hex(Bytes(c.begin(), c.begin() + 8)), "06 00 00 00 11 01 00 00");
    EXPECT_EQ(c.size(), 32u + 273);
    EXPECT_EQ(std::string(g, 32, 256), std::string(255, 'd') + '\0');
}

TEST_F(StoreFiles, ReadersStopAtTheEndOfTheFile) {
    // an address item whose length says 2000: the text is cut to the buffer,
    // the rest is skipped, and the next item is read at its right offset
    Bytes big(2003, 'a');
    Bytes item = concat({le32(97), le32(2014), Bytes(24, 0), le32(26), le32(11), le32(0), hex("01 00 00"),
                         le16(2000), big});
    Bytes second = concat({le32(10), le32(16), Bytes(24, 0), le32(26), le32(11), le32(0), hex("01 00 00"),
                           le16(2), cstr("c"), hex("01 00 00")});
    write_file(dir / "m", concat({item, second, hex("41 42")}));
    DosFile f;
    ASSERT_TRUE(f.open(dir / "m", OpenMode::ReadBinary, env));
    AddressItemHead a;
    char buf[1000];
    ASSERT_TRUE(read_address_item(f, a, buf, sizeof buf));
    EXPECT_EQ(std::string(buf), std::string(999, 'a'));
    ASSERT_TRUE(read_address_item(f, a, buf, sizeof buf));
    EXPECT_EQ(a.code, 10u);
    EXPECT_STREQ(buf, "c");
    EXPECT_FALSE(read_address_item(f, a, buf, sizeof buf));  // 2 bytes left
    EXPECT_STREQ(buf, "");

    // a subject field longer than the file
    write_file(dir / "s", concat({le16(0xFFFF), text_bytes("Hi")}));
    DosFile g;
    ASSERT_TRUE(g.open(dir / "s", OpenMode::ReadBinary, env));
    std::string subj;
    EXPECT_FALSE(read_subject(g, subj));
    EXPECT_EQ(subj, "Hi");
}

TEST(Coding, RecordsRoundTripAtFixedOffsets) {
    IndexRecord r;
    r.folder = -2;
    r.message_number = 0x01020304;
    r.year = 1996;
    r.hour = 23;
    uint8_t b[kIndexRecordSize];
    encode_index_record(r, b);
    EXPECT_EQ(get_le16(b), 0xFFFE);
    EXPECT_EQ(get_le32(b + 6), 0x01020304u);
    EXPECT_EQ(b[25], 23);
    IndexRecord back = decode_index_record(b);
    EXPECT_EQ(back.folder, -2);
    EXPECT_EQ(back.year, 1996);

    MessageHeader h;
    h.header = 3;
    h.attach = 2;
    h.size = 0xA0B0C0D0;
    uint8_t m[kMessageHeaderSize];
    encode_message_header(h, m);
    EXPECT_EQ(get_le16(m + 16), 3);
    EXPECT_EQ(get_le16(m + 18), 2);
    EXPECT_EQ(get_le32(m + 20), 0xA0B0C0D0u);
    EXPECT_EQ(decode_message_header(m).size, 0xA0B0C0D0u);
}

}  // namespace
