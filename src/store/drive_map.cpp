#include "store/drive_map.h"

#include <cstring>

#include "dos/fatal.h"
#include "util/text.h"

namespace brantok {

namespace {

// The longest directory whose files of eight and three letters DOS opens:
// its paths hold at most 80 bytes with their 0x00.
constexpr size_t kMaxPalmtopDirectory = 67;

// A character DOS allows in a file name.
bool is_dos_name_char(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return is_drive_letter(c) || (c >= '0' && c <= '9') || u >= 0x80 || std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// A name of eight and three letters: 1 to 8 characters, then a dot and 1 to
// 3 more, or nothing.
bool is_dos_name(const std::string& name) {
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || (dot != std::string::npos && ext.empty())) return false;
    for (char c : base + ext)
        if (!is_dos_name_char(c)) return false;
    return true;
}

// The names of a path behind its drive, split at every backslash and slash
// (DOS takes both); an empty name stays where two separators meet.
std::vector<std::string> dos_components(const std::string& path) {
    std::vector<std::string> names(1);
    for (char c : path) {
        if (c == '\\' || c == '/')
            names.emplace_back();
        else
            names.back() += c;
    }
    return names;
}

// The path X:\... or X:/..., whatever follows.
bool is_drive_path(const std::string& path) {
    return path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

int drive_index(char letter) {
    return upcase(letter) - 'A';
}

// `dir` with its trailing separator.
std::string as_prefix(const std::string& dir) {
    return dir.empty() || dir.back() == '/' ? dir : dir + "/";
}

// ccPath without its last directories `dirs` (their names compared without
// regard to case, as FAT compares them): the directory it lies in. Nothing
// when ccPath does not end in them.
std::optional<std::string> without_last_directories(std::string ccpath, const std::vector<std::string>& dirs) {
    for (auto d = dirs.rbegin(); d != dirs.rend(); ++d) {
        for (;;) {  // the separators and "." behind the last name go
            while (!ccpath.empty() && ccpath.back() == '/') ccpath.pop_back();
            if (ccpath == ".")
                ccpath.clear();
            else if (ccpath.size() >= 2 && ccpath.compare(ccpath.size() - 2, 2, "/.") == 0)
                ccpath.resize(ccpath.size() - 2);
            else
                break;
        }
        size_t slash = ccpath.rfind('/');
        std::string last = slash == std::string::npos ? ccpath : ccpath.substr(slash + 1);
        if (last.empty() || !same_ignoring_case(last.c_str(), d->c_str())) return std::nullopt;
        ccpath.resize(slash == std::string::npos ? 0 : slash + 1);
    }
    return as_prefix(ccpath);
}

}  // namespace

bool is_drive_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_palmtop_directory(const std::string& path) {
    if (!is_drive_path(path) || path.find('/') != std::string::npos || path.back() != '\\' ||
        path.size() > kMaxPalmtopDirectory)
        return false;
    std::vector<std::string> names = dos_components(path.substr(3));
    names.pop_back();  // the empty name behind the last backslash
    for (const std::string& n : names)
        if (!is_dos_name(n)) return false;
    return true;
}

DriveMap::DriveMap(const Settings& settings) : ccpath_(as_prefix(settings.cc_prefix())) {
    for (size_t d = 0; d < roots_.size(); ++d)
        if (settings.drives[d]) roots_[d] = as_prefix(*settings.drives[d]);
    if (!settings.palmtoppath || !is_palmtop_directory(*settings.palmtoppath)) return;
    palmtoppath_ = settings.palmtoppath;
    palmtop_drive_ = drive_index((*palmtoppath_)[0]);
    palmtop_dirs_ = dos_components(palmtoppath_->substr(3));
    palmtop_dirs_.pop_back();
    std::optional<std::string>& root = roots_[static_cast<size_t>(palmtop_drive_)];
    if (root) return;  // drive.x wins
    root = without_last_directories(ccpath_, palmtop_dirs_);
    implied_ = true;
}

std::string DriveMap::recorded_path(const std::string& path) const {
    if (!palmtoppath_) return path;
    std::string name = path.substr(path.rfind('/') + 1);  // npos + 1 is 0
    for (char& c : name) c = upcase(c);
    return *palmtoppath_ + name;
}

DriveMap::Place DriveMap::place_of(const std::string& path) {
    Place place;
    if (!is_drive_path(path)) return place;
    int drive = drive_index(path[0]);
    std::vector<std::string> names = dos_components(path.substr(3));
    const std::optional<std::string>& root = roots_[static_cast<size_t>(drive)];
    bool palmtop_drive = drive == palmtop_drive_;
    if (root && !(implied_ && palmtop_drive)) return Place{true, *root, names};
    if (palmtop_drive && names.size() > palmtop_dirs_.size()) {
        // below palmtoppath: a file of ccPath
        bool below = true;
        for (size_t i = 0; i < palmtop_dirs_.size() && below; ++i)
            below = same_ignoring_case(names[i].c_str(), palmtop_dirs_[i].c_str());
        if (below) return Place{true, ccpath_, std::vector<std::string>(names.begin() + palmtop_dirs_.size(), names.end())};
    }
    if (root) return Place{true, *root, names};
    if (palmtop_drive && !warned_) {
        std::string dirs;
        for (const std::string& d : palmtop_dirs_) dirs += d + "/";
        say("drive %c: has no directory here: ccPath '%s' does not end in '%s' of palmtoppath %s (drive.%c "
            "names it); %s is looked for by its name in ccPath",
            'A' + drive, ccpath_.c_str(), dirs.c_str(), palmtoppath_->c_str(), 'a' + drive, path.c_str());
        warned_ = true;
    }
    return place;
}

}  // namespace brantok
