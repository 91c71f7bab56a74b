#include "DialogCreation.h"

#include "mfc/AfxGlobals.h"
#include "mfc/CWnd.h"

#include <exception>

namespace telvio::mfc {

namespace {

struct DialogCreation {
    CWnd* wnd;
    DialogInitFunction initDialog;
    HWND hWnd = nullptr;
    std::exception_ptr error;
    DialogCreation* outer;
};

thread_local DialogCreation* t_creation = nullptr;

// A box that its initialisation left where the template put it, still hidden, and that has no owner or one it
// is modal to (a disabled one), is centred over that owner, or on the work area: a template's corner is
// relative to an owner that may be anywhere, or hidden.
void CentreUnplacedBox(CWnd* wnd, const RECT& before) {
    HWND hWnd = wnd->m_hWnd;
    if (!hWnd || !::IsWindow(hWnd))
        return;
    const LONG style = ::GetWindowLongA(hWnd, GWL_STYLE);
    if (style & (WS_CHILD | WS_VISIBLE | DS_CENTER | DS_CENTERMOUSE | DS_ABSALIGN))
        return;
    RECT now{};
    ::GetWindowRect(hWnd, &now);
    if (now.left != before.left || now.top != before.top)
        return;
    HWND owner = ::GetWindow(hWnd, GW_OWNER);
    if (owner && ::IsWindowEnabled(owner))
        return;
    wnd->CenterWindow();
}

// The dialog procedure of every framework dialog. The CWnd takes the window at the first message the dialog
// manager hands over (WM_SETFONT, at the latest WM_INITDIALOG); later messages reach it through AfxWndProc, and
// the dialog manager's default work follows through CWnd::DefWindowProc.
INT_PTR CALLBACK FrameworkDialogProc(HWND hWnd, UINT message, WPARAM, LPARAM) {
    DialogCreation* creation = t_creation;
    if (creation && !creation->hWnd && !CWnd::FromHandlePermanent(hWnd)) {
        creation->hWnd = hWnd;
        creation->wnd->SubclassWindow(hWnd);
    }
    if (message != WM_INITDIALOG || !creation || creation->hWnd != hWnd || creation->error ||
        creation->wnd->m_hWnd != hWnd)
        return FALSE;
    try {
        RECT before{};
        ::GetWindowRect(hWnd, &before);
        const BOOL result = creation->initDialog(creation->wnd);
        CentreUnplacedBox(creation->wnd, before);
        return result;
    } catch (...) {
        creation->error = std::current_exception();
        return FALSE;
    }
}

} // namespace

HWND CreateFrameworkDialog(CWnd* wnd, HINSTANCE instance, LPCDLGTEMPLATE dialogTemplate, HWND parent,
                           DialogInitFunction initDialog) {
    DialogCreation creation{wnd, initDialog, nullptr, nullptr, t_creation};
    t_creation = &creation;
    HWND hWnd = ::CreateDialogIndirectParamA(instance, dialogTemplate, parent, &FrameworkDialogProc, 0);
    t_creation = creation.outer;
    if (creation.error) {
        if (hWnd && ::IsWindow(hWnd))
            ::DestroyWindow(hWnd);
        else if (wnd->m_hWnd)
            wnd->Detach();
        std::rethrow_exception(creation.error);
    }
    if (!hWnd) {
        // The dialog manager gave up after the CWnd took the window; the window is gone.
        if (wnd->m_hWnd && !::IsWindow(wnd->m_hWnd))
            wnd->Detach();
        return nullptr;
    }
    return hWnd;
}

ModalOwner::ModalOwner(CWnd* parent) {
    HWND owner = parent ? parent->GetSafeHwnd() : nullptr;
    if (!owner) {
        CWnd* mainWnd = AfxGetMainWnd();
        owner = mainWnd ? mainWnd->GetSafeHwnd() : nullptr;
    }
    while (owner && (::GetWindowLongA(owner, GWL_STYLE) & WS_CHILD))
        owner = ::GetParent(owner);
    // The top of the owner chain goes disabled as well: a box owned by a remote or a panel holds the program's
    // main window, and with it (Telvio's controller disables its remotes and panels with it) every other window.
    HWND top = owner;
    while (top) {
        const HWND next = ::GetWindow(top, GW_OWNER);
        if (!next)
            break;
        top = next;
    }
    // Without a parent the box belongs to what the user last worked in: the main window's last active popup
    // (a wizard page, a settings dialog), so that what is under the box cannot be clicked meanwhile.
    if (owner && !(parent && parent->GetSafeHwnd()))
        owner = ::GetLastActivePopup(owner);
    owner_ = owner && ::IsWindow(owner) ? owner : nullptr;
    if (owner_ && ::IsWindowEnabled(owner_)) {
        ::EnableWindow(owner_, FALSE);
        enable_ = true;
    }
    if (top && top != owner_ && ::IsWindow(top) && ::IsWindowEnabled(top)) {
        top_ = top;
        ::EnableWindow(top_, FALSE);
        enableTop_ = true;
    }
}

void ModalOwner::Restore(HWND dialog) {
    if (restored_)
        return;
    restored_ = true;
    if (enableTop_ && ::IsWindow(top_))
        ::EnableWindow(top_, TRUE);
    if (enable_)
        ::EnableWindow(owner_, TRUE);
    if (owner_ && dialog && ::GetActiveWindow() == dialog)
        ::SetActiveWindow(owner_);
}

std::string WindowTitle(HWND hwnd) {
    const int length = ::GetWindowTextLengthA(hwnd);
    if (length <= 0)
        return std::string();
    std::string title(static_cast<size_t>(length) + 1, '\0');
    title.resize(static_cast<size_t>(::GetWindowTextA(hwnd, title.data(), length + 1)));
    return title;
}

} // namespace telvio::mfc
