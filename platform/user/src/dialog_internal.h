// What the dialog files share: the record the dialog manager keeps per dialog window, and the focus helper.
#pragma once

#include "user/winuser.h"

#include <functional>

namespace telvio::user::dlg {

struct DialogInfo {
    HFONT font = nullptr;      // WM_GETFONT's answer
    HFONT ownedFont = nullptr; // made from the template; deleted with the dialog
    int unitX = 0, unitY = 0;  // base units of the font; 0 until known
    UINT defId = 0;
    bool hasDefId = false;
    HWND savedFocus = nullptr; // the control that gets the focus back on activation
    bool modal = false;
    bool ended = false;
    INT_PTR result = 0;
    HWND owner = nullptr; // of a modal dialog, disabled while it runs
    bool ownerDisabled = false;
};

// The record of a dialog, made on first use for any live window; false when hwnd is no window.
bool ReadInfo(HWND dialog, DialogInfo* out);
// Changes the record under the records' lock (change must not call out); false when hwnd is no window.
bool ChangeInfo(HWND dialog, const std::function<void(DialogInfo&)>& change);
void DropInfo(HWND dialog);

// The base units of a font: average width of the letters, and the height.
SIZE BaseUnitsOf(HFONT font);
SIZE SystemBaseUnits();

// WM_GETDLGCODE of a control, for the message msg (may be null).
UINT DlgCodeOf(HWND control, const MSG* msg);
// The dialog manager moves the focus: the default push button follows (a focused push button looks default),
// an edit control gets its text selected when selectText is set.
void FocusControl(HWND dialog, HWND control, bool selectText);
// The control of the dialog's default id, or null.
HWND DefaultButton(HWND dialog);

} // namespace telvio::user::dlg
