// telvio-setup --drive: the drive table of the prefix, listed or changed.
#include "Drives.h"

#include "win32/drives.h"
#include "win32/paths.h"
#include "win32/prefix.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>

namespace setup {
namespace {

// A type without a case here, DRIVE_FIXED included, prints as "fixed". The words match those
// TypeOf accepts, so a listed type can be given back to --drive.
const char* TypeName(UINT type) {
    switch (type) {
    case DRIVE_REMOVABLE:
        return "removable";
    case DRIVE_REMOTE:
        return "remote";
    case DRIVE_CDROM:
        return "cdrom";
    default:
        return "fixed";
    }
}

// Matches exact lower-case names and leaves type untouched on a miss, so the caller's value
// survives.
bool TypeOf(const std::string& name, UINT& type) {
    struct {
        const char* name;
        UINT type;
    } const types[] = {
        {"fixed", DRIVE_FIXED}, {"removable", DRIVE_REMOVABLE}, {"remote", DRIVE_REMOTE}, {"cdrom", DRIVE_CDROM}};
    for (auto& t : types)
        if (name == t.name) {
            type = t.type;
            return true;
        }
    return false;
}

} // namespace

int ListDrives() {
    std::printf("C:\t%s\tfixed\t\trw\n", telvio::win32::DriveRoot('C').c_str());
    for (const auto& d : telvio::win32::ConfiguredDrives())
        std::printf("%c:\t%s\t%s\t%s\t%s\n", d.letter, d.hostFolder.c_str(), TypeName(d.type), d.label.c_str(),
                    d.readOnly ? "ro" : "rw");
    return 0;
}

int SetDrive(const std::string& entry) {
    // X=FOLDER[,TYPE][,label=TEXT][,ro]; X= removes the drive.
    std::size_t eq = entry.find('=');
    // An index of 1 means exactly one character before the sign; "CD=/x" gives 2 and a missing
    // sign gives npos, so both are refused.
    if (eq != 1 || !std::isalpha(static_cast<unsigned char>(entry[0]))) {
        std::fprintf(stderr, "telvio-setup: --drive wants X=FOLDER[,TYPE][,label=TEXT][,ro], not \"%s\"\n",
                     entry.c_str());
        return 2;
    }
    telvio::win32::DriveConfig d;
    d.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(entry[0])));
    std::string rest = entry.substr(2);
    std::size_t comma = rest.find(',');
    d.hostFolder = rest.substr(0, comma);
    while (comma != std::string::npos) {
        std::size_t next = rest.find(',', comma + 1);
        // For "/srv/tv,cdrom,ro" the commas are at 7 and 13, so the first pass takes 5 characters
        // from 8, "cdrom", and the second takes "ro" to the end. A trailing comma yields an empty
        // option, which is refused as unknown.
        std::string option = rest.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
        comma = next;
        if (option == "ro") {
            d.readOnly = true;
        } else if (option.rfind("label=", 0) == 0) {
            d.label = option.substr(6);
        } else if (!TypeOf(option, d.type)) {
            std::fprintf(stderr, "telvio-setup: unknown drive option \"%s\"\n", option.c_str());
            return 2;
        }
    }
    std::error_code ec;
    // An empty folder is the removal request and goes to ConfigureDrive unchecked; making it
    // absolute first would lose that meaning.
    if (!d.hostFolder.empty()) {
        d.hostFolder = std::filesystem::absolute(d.hostFolder, ec).lexically_normal().string();
        if (!std::filesystem::is_directory(d.hostFolder, ec)) {
            std::fprintf(stderr, "telvio-setup: %s is not a folder\n", d.hostFolder.c_str());
            return 2;
        }
        // lexically_normal keeps a trailing slash, so "/srv/tv/" is cut to "/srv/tv", while the
        // root "/" stays whole.
        if (d.hostFolder.size() > 1 && d.hostFolder.back() == '/')
            d.hostFolder.pop_back();
    }
    if (!telvio::win32::ConfigureDrive(d)) {
        std::fprintf(stderr, "telvio-setup: drive %c: cannot be configured (C: and Z: are fixed)\n", d.letter);
        return 1;
    }
    return 0;
}

} // namespace setup
