// SEAM, to be replaced by GetSaveFileNameA of platform/shell once that lands: the system's save-file dialog that
// the timer-program panel runs for a program's file. Until then the panel asks through this hook; with no hook
// set the dialog counts as cancelled.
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
