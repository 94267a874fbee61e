// Where the palmtop's drives lie on this host, for the paths that cc:Mail
// writes into attachment items (A:\_DAT\0000000F.ATT, C:\DOCS\REPORT.TXT).
//
// palmtoppath names ccPath as the palmtop names it, so a path below it is
// a file of ccPath; its drive is the directory that ccPath lies in when
// ccPath ends in palmtoppath's directories (ccPath=/media/card/_DAT/ with
// palmtoppath=A:\_DAT\ puts A: at /media/card/). drive.a ... drive.z name
// a drive's directory outright and win over both. A path of a drive
// without a directory is looked for by its name in ccPath.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace brantok {

// The letter of a drive: A to Z in either case.
bool is_drive_letter(char c);

// `path` is a directory as DOS names it: a drive letter, a colon, a
// backslash, and 8.3 names each ending with a backslash ("A:\", "C:\_DAT\"),
// short enough that the palmtop opens a file of eight and three letters in
// it (at most 67 characters).
bool is_palmtop_directory(const std::string& path);

class DriveMap {
public:
    // No drive has a directory; no palmtoppath.
    DriveMap() = default;
    // The drives of palmtoppath, drive.a ... drive.z and ccPath.
    explicit DriveMap(const Settings& settings);

    // The path an attachment item records for the attachment file `path`
    // of ccPath: palmtoppath and the file's name in upper case
    // (A:\_DAT\0000000F.ATT); without palmtoppath, `path` itself.
    std::string recorded_path(const std::string& path) const;

    // Where the path `path` of an attachment item lies on this host.
    struct Place {
        bool mapped = false;  // false: by its name in ccPath
        std::string root;     // the directory of its drive (or ccPath)
        std::vector<std::string> components;  // its names below `root`
    };
    // A path X:\DIR\FILE (or X:/DIR/FILE) of a drive with a directory is
    // mapped; any other is not. The first path of palmtoppath's drive
    // outside palmtoppath that its drive has no directory for is said on
    // standard error.
    Place place_of(const std::string& path);

private:
    std::optional<std::string> palmtoppath_;
    int palmtop_drive_ = -1;                   // 0 for A:
    std::vector<std::string> palmtop_dirs_;    // "_DAT" of A:\_DAT\ .
    std::string ccpath_;
    std::array<std::optional<std::string>, 26> roots_;  // by drive, with their separator
    bool implied_ = false;  // the root of palmtoppath's drive comes from ccPath
    bool warned_ = false;
};

}  // namespace brantok
