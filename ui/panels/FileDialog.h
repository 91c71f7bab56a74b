// The system's open and save dialogs as the timer-program and playlist panels run them: a request with the
// filters, the proposed name, the folder and the flags; on OK the chosen file (or files, for a multiple
// selection) and the filter shown last.
#pragma once

#include "mfc/CString.h"

#include "win32/types.h"

#include <utility>
#include <vector>

struct CFileDialogRequest {
    HWND owner = nullptr;
    std::vector<std::pair<CString, CString>> filters; // description and pattern
    int filterIndex = 1;                              // 1-based; the chosen filter on OK
    CString fileName;                                 // proposed, then chosen
    std::vector<CString> files;                       // a multiple selection's files, in its order
    CString defaultExtension;
    CString initialDir;
    CString title;
    DWORD flags = 0;
    DWORD bufferSize = 512; // the name buffer, zeroed
};

// True when the user chose a file.
bool RunOpenFileDialog(CFileDialogRequest& request);
bool RunSaveFileDialog(CFileDialogRequest& request);
