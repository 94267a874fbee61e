#include "store/attachment_file.h"

#include "store/store.h"
#include "util/text.h"

namespace brantok {

namespace {

bool open_found(DosFile& f, Directory& files, DriveMap& drives, const std::string& path) {
    if (path.empty()) return false;
    DriveMap::Place place = drives.place_of(path);
    if (place.mapped) return f.open_below(place.root, place.components, files.env());
    if (f.open(path, OpenMode::ReadRegular, files.env())) return true;
    size_t bs = path.find_last_of('\\');
    bool drive = path.size() >= 2 && path[1] == ':' && is_drive_letter(path[0]);
    std::string base;
    if (bs != std::string::npos)
        base = path.substr(bs + 1);
    else if (drive)
        base = path.substr(2);
    if (base.empty()) return false;
    // a name is found in the listing of ccPath; a name that reaches into
    // a directory below it is looked for there
    if (base.find('/') != std::string::npos) return f.open(files.prefix() + base, OpenMode::ReadRegular, files.env());
    return files.open(f, base, OpenMode::ReadRegular);
}

}  // namespace

bool open_attachment(DosFile& f, Directory& files, DriveMap& drives, const std::string& path) {
    if (!open_found(f, files, drives, path)) return false;
    // an attachment is the bytes its file holds now, never more
    if (f.cap_reads_at_size()) return true;
    f.close();
    return false;
}

bool is_store_attachment(const std::string& opened, Directory& files) {
    size_t slash = opened.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : opened.substr(0, slash + 1);
    std::string base = opened.substr(dir.size());
    if (!numbered_file(base)) return false;
    // substr throws on a name shorter than 8, so the numbered_file test has to come first.
    std::string ext = base.substr(8);
    for (char& c : ext) c = upcase(c);
    return ext == ".ATT" && dos_same_directory(dir, files.prefix());
}

}  // namespace brantok
