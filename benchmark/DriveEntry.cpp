#include "DriveEntry.h"

#include <cstdio>

std::vector<DriveEntry> DriveList;

namespace diskrate {

CString StoredText(double bytesPerSecond) {
    if (!(bytesPerSecond >= 1024.0)) // below 1 KiB/s, and no speed at all (NaN), store nothing
        return CString();
    const double kib = bytesPerSecond / 1024.0;
    const auto whole = kib >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<unsigned>(kib);
    const unsigned v = static_cast<unsigned>(whole * 65u) / 100u;
    if (v == 0)
        return CString();
    char text[16];
    std::snprintf(text, sizeof text, "%u", v);
    return CString(text);
}

} // namespace diskrate
