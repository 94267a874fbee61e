// The spool file being written, and the numbering of the spool files.
//
// A spool file only appears under its own name (outgoing.mNN for mail,
// outgoing.nNN for news) once it is complete: it is written under a
// temporary name (BRxxxxxx.TMP, which the mail client's pattern never
// matches), synced to disk and then renamed; the directory is synced after
// the rename. A send job writes all its spool files under their temporary
// names first and puts them in place together (SpoolBatch): one sync of
// the file system for all of them, the renames, one sync of the directory.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "mime/mime_writer.h"

namespace brantok {

class Directory;

// "File error!!! (Enough File Handles Available?)" on standard output,
// status 255: no spool number is left, or the spool file cannot be made.
// With a path and the errno of a failed call, the system's reason follows
// on standard error.
[[noreturn]] void spool_file_error(const std::string& path = std::string(), int error = 0);

// The highest number among the spool files "outgoing.<kind>??" of
// `spool` (the name behind the kind letter read as atol reads it, kept to
// 16 bits), or -1 when there is none. Directories are not counted.
int last_outgoing(Directory& spool, char kind);


class SpoolWriter : public MimeOutput {
public:
    // Creates the temporary file of the spool file `name` in `spool`. Ends
    // the run with spool_file_error() when something other than a file
    // holds `name` already, or the temporary file cannot be created.
    SpoolWriter(Directory& spool, std::string name);
    // An unfinished file is discarded.
    ~SpoolWriter();
    SpoolWriter(const SpoolWriter&) = delete;
    SpoolWriter& operator=(const SpoolWriter&) = delete;

    // The spool file's full path, which every write error reports.
    const std::string& path() const { return path_; }

    // Text as a DOS text file holds it: an LF without a CR in front of it
    // (in `data`, or as the last byte written before) is written as CR LF,
    // every other byte as it is. The header lines, the message text piece
    // by piece, the signature.
    void text(const char* data, size_t n) override;
    void text(const std::string& s) { text(s.data(), s.size()); }
    void text(const char* s);
    void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Bytes unchanged.
    void raw(const char* data, size_t n) override;

    // Writes what is pending and closes the file, checked ("Write error on
    // <path>"); it stays under its temporary name, which the fatal path
    // removes, until a SpoolBatch puts it in place.
    void finish();
    // Closes and removes the temporary file.
    void discard();

    // The temporary file's full path.
    const std::string& temp_path() const { return temp_path_; }
    // outgoing.mNN
    const std::string& name() const { return name_; }

private:
    void maybe_flush();
    void flush();

    Directory& spool_;
    std::string name_;       // outgoing.mNN
    std::string path_;       // spooldir + name_
    std::string temp_path_;  // spooldir + BRxxxxxx.TMP
    DosFile file_;
    std::string pending_;  // bytes not yet handed to the file
    bool after_cr_ = false;  // the last byte written was a CR
    bool done_ = false;    // finished or discarded
};

// Spool files written and closed under their temporary names, put in
// place together. Holds at most 100 of each kind (the names there are).
class SpoolBatch {
public:
    explicit SpoolBatch(Directory& spool) : spool_(spool) {}
    // The files not put in place are removed.
    ~SpoolBatch();
    SpoolBatch(const SpoolBatch&) = delete;
    SpoolBatch& operator=(const SpoolBatch&) = delete;

    // The name of the next spool file of a kind: one above the highest
    // number present and above the names this batch holds already
    // ("outgoing.m00" in an empty directory; gaps are never filled); empty
    // when none is left (past 99).
    std::string next_name(bool news);
    // Takes the finished file `out`, named by next_name(), into the batch.
    void add(const SpoolWriter& out);
    bool empty() const { return files_.empty(); }

    // Puts every file of the batch on the disk (one sync of the spool
    // directory's file system), renames each onto its spool name and syncs
    // the directory, so that the names are on the disk too; the batch is
    // then empty. A failure ends the run with "Write error on <path>" (the
    // spool directory's path when a sync fails, the spool file's when its
    // rename fails); the files renamed before stay, whole, the others are
    // removed by the fatal path.
    void put_in_place();

private:
    struct Finished {
        std::string temp_path;
        std::string name;
    };
    Directory& spool_;
    std::vector<Finished> files_;
    int held_[2] = {0, 0};  // names held of mail, of news
};

}  // namespace brantok
