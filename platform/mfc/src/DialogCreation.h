// Creation of the framework's dialog windows (CDialog, the property sheet) over the dialog manager.
#pragma once

#include <windows.h>

class CWnd;

namespace telvio::mfc {

using DialogInitFunction = BOOL (*)(CWnd* wnd);

// Creates the dialog of the template with wnd attached to it (subclassed) before WM_INITDIALOG, which calls
// initDialog(wnd) for its answer. An exception out of initDialog destroys the window and is thrown again here.
// Null when the dialog manager refused.
HWND CreateFrameworkDialog(CWnd* wnd, HINSTANCE instance, LPCDLGTEMPLATE dialogTemplate, HWND parent,
                           DialogInitFunction initDialog);

} // namespace telvio::mfc
