// Creation of the framework's dialog windows (CDialog, the property sheet) over the dialog manager.
#pragma once

#include <windows.h>

#include <string>

class CWnd;

namespace telvio::mfc {

using DialogInitFunction = BOOL (*)(CWnd* wnd);

// Creates the dialog of the template with wnd attached to it (subclassed) before WM_INITDIALOG, which calls
// initDialog(wnd) for its answer. An exception out of initDialog destroys the window and is thrown again here.
// Null when the dialog manager refused.
HWND CreateFrameworkDialog(CWnd* wnd, HINSTANCE instance, LPCDLGTEMPLATE dialogTemplate, HWND parent,
                           DialogInitFunction initDialog);

// The window's text, as a dialog no one sees is named by it.
std::string WindowTitle(HWND hwnd);

// The owner of a modal dialog: the parent, else the main window's last active popup, climbed to its top-level window (a
// dialog is never owned by a control). It and the top of its owner chain are disabled while the dialog runs; Restore
// enables them again and hands the owner back the activation when the dialog still has it.
class ModalOwner {
public:
    explicit ModalOwner(CWnd* parent);
    HWND Get() const { return owner_; }
    // Enables what the box disabled and hands the activation back; once, whichever way the box ends.
    void Restore(HWND dialog);

private:
    HWND owner_ = nullptr;
    bool enable_ = false;
    HWND top_ = nullptr; // the owner's own top-level owner, disabled as well
    bool enableTop_ = false;
    bool restored_ = false;
};

} // namespace telvio::mfc
