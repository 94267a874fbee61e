#include <cstdio>

#include "dos/dos.h"
#include "frame/fatal.h"
#include "frame/globals.h"
#include "store/coding.h"
#include "store/records.h"
#include "store/store.h"

namespace brantok {

namespace {

[[noreturn]] void index_unavailable() {
    fatal(255, stdout, "Unable to open %sinbox.ccm. Aborting", ccpath_prefix().c_str());
}

[[noreturn]] void attachment_counter_unavailable() {
    fatal(255, stderr, "File error while opening attachment file. Aborting");
}

void write_counter(DosFile& f, uint32_t value) {
    uint8_t b[4];
    put_le32(b, value);
    if (!f.seek(0)) write_error(f.path());
    write_bytes(f, b, 4);
}

}  // namespace

long index_records_end(long length) {
    if (length < 4) return 4;
    return 4 + ((length - 4) / static_cast<long>(kCcmSize)) * static_cast<long>(kCcmSize);
}

uint32_t getnextfile() {
    DosFile f;
    if (!f.open(ccpath_prefix() + "inbox.ccm", OpenMode::UpdateBinary)) index_unavailable();
    uint8_t b[4];
    if (!f.read_exact(b, 4)) index_unavailable();
    uint32_t next = get_le32(b) + 1;
    write_counter(f, next);
    close_or_die(f);
    return next;
}

std::string getnextattname() {
    DosFile f;
    std::string path = ccpath_prefix() + "inbox.att";
    uint32_t next = 1;
    if (f.open(path, OpenMode::UpdateBinary)) {
        uint8_t b[4];
        if (!f.read_exact(b, 4)) attachment_counter_unavailable();
        next = get_le32(b) + 1;
    } else if (dos_exists(path) || !f.open(path, OpenMode::CreateBinary)) {
        // a counter that exists but cannot be updated is never started
        // again at 1: that would hand out the names of existing files
        attachment_counter_unavailable();
    }
    write_counter(f, next);
    close_or_die(f);
    return ccpath_prefix() + message_file_name(next, ".ATT");
}

void FileMessage() {
    DosFile f;
    if (!f.open(ccpath_prefix() + "inbox.ccm", OpenMode::UpdateBinary)) index_unavailable();
    uint8_t b[4];
    if (!f.read_exact(b, 4)) index_unavailable();
    uint32_t n = get_le32(b);
    // new records go behind the last whole record, over any fragment
    long length = f.size();
    if (length < 0) write_error(f.path());  // never write over the first records
    long end = index_records_end(length);
    if (!f.seek(end)) write_error(f.path());

    rec.unk1 = 1;
    rec.unk2 = 0xF022;
    if (curfolder != 0) {
        rec.folder = static_cast<int16_t>(curfolder);
        rec.unk3 = fn;
        rec.fileref = n;
        n = n + 1;
    } else {
        rec.folder = 0;
        rec.unk3 = 0;
        rec.fileref = fn;
    }
    if (verbose == 1) std::printf("FOLDER: %i\n", curfolder);
    rec.unk4 = 45;
    rec.day = msghdr1.day;
    rec.month = msghdr1.month;
    rec.year = msghdr1.year;
    rec.hund = msghdr1.hund;
    rec.sec = msghdr1.sec;
    rec.min = msghdr1.min;
    rec.hour = msghdr1.hour;

    // Both records go out in one write, so that a failing write leaves no
    // folder entry without the record of its message file.
    uint8_t r[2 * kCcmSize];
    size_t n_bytes = kCcmSize;
    encode_ccm(rec, r);
    if (curfolder != 0) {
        rec.unk3 = 1;
        rec.folder = 0;
        rec.fileref = fn;
        encode_ccm(rec, r + kCcmSize);
        n_bytes = 2 * kCcmSize;
    }
    write_bytes(f, r, n_bytes);
    if (curfolder != 0) write_counter(f, n);
    close_or_die(f);
}

}  // namespace brantok
