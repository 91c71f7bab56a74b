/*
 * Fetches texts from the string library and puts numbers into them for the dialogs and message
 * boxes.
 */
#include "DiskrateText.h"

#include "resources/ResourceManager.h"

#include "KestoStrIds.h"

#include <windows.h>

#include <cstdio>

namespace diskrate {

CString LibraryString(UINT id) {
    CResourceManager strings(1);
    CString text;
    text.LoadString(id);
    return text;
}

CString WithNumber(UINT id, double value) {
    CString text = LibraryString(id);
    char number[64];
    std::snprintf(number, sizeof number, "%.2f", value);
    // A text without the mark is returned unchanged; otherwise the mark's 4 characters give way to
    // the number, so 2.5 shows as 2.50.
    const int at = text.Find("%.2f");
    if (at < 0)
        return text;
    return text.Left(at) + number + text.Mid(at + 4);
}

void StopBox(HWND owner, const CString& text) {
    ::MessageBoxA(owner, text, LibraryString(IDS_DISKRATE_TITLE), MB_OK | MB_ICONSTOP);
}

} // namespace diskrate
