// SEAM, to be replaced by GetSaveFileNameA and GetOpenFileNameA of platform/shell once they land: the system's
// file dialogs that the timer-program and playlist panels run. Until then the panels ask through these hooks;
// with no hook set a dialog counts as cancelled.
#pragma once

#include "mfc/CString.h"

#include <windows.h>

#include <functional>
#include <utility>
#include <vector>

struct CSaveFileRequest {
    HWND owner = nullptr;
    std::vector<std::pair<CString, CString>> filters; // description and pattern
    int filterIndex = 1;                              // 1-based; the chosen filter on OK
    CString fileName;                                 // proposed, then chosen (at most 511 characters)
    std::vector<CString> files;                       // an open dialog's choices, in its order
    CString defaultExtension;
    CString initialDir;
    CString title;
    DWORD flags = 0;
};

using SaveFileDialogHook = std::function<bool(CSaveFileRequest&)>;

// Runs the dialog: true on OK.
inline SaveFileDialogHook& SaveFileDialog() {
    static SaveFileDialogHook hook;
    return hook;
}

// The open-file dialog; a multi-select dialog gives its files in `files`, a single one in `fileName`.
inline SaveFileDialogHook& OpenFileDialog() {
    static SaveFileDialogHook hook;
    return hook;
}
