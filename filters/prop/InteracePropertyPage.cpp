/*
 * Runs a property page as a modeless child dialog and passes its messages to virtual handlers.
 * Activate creates the dialog from the template the derived page names, and DialogProc finds the
 * page through the window's user data. That link is set only after creation, so OnInitDialog is
 * reached through the creation parameter and other messages wait until Activate has finished. The
 * site, if set, is told when the page becomes dirty.
 */
#include "InteracePropertyPage.h"

#include "com/oleauto.h"
#include "user/commctrl.h"
#include "user/dialogs.h"
#include "win32/module.h"

#include <cstring>

#pragma push_macro("TranslateAccelerator")
#undef TranslateAccelerator

namespace {

// Only its address matters: it lies inside this module, which is how LibraryModule finds the
// handle. The reference count is left alone, so there is nothing to free.
const char kAnchor = 0;

// This library's module: the dialog templates are its resources. Asked each time, as the handle of a module
// that was freed and loaded again is a new one.
HINSTANCE LibraryModule() {
    HMODULE found = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, &kAnchor,
                       &found);
    return found;
}

} // namespace

CInteracePropertyPage::CInteracePropertyPage(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr) : CUnknown(name, outer, phr) {
    // Registers the common control classes, trackbars among them, before a template that uses them
    // is turned into a dialog.
    InitCommonControls();
}

CInteracePropertyPage::~CInteracePropertyPage() {
    if (m_dialog) {
        // The derived part is already destroyed here. Clearing the link first keeps the WM_DESTROY
        // sent by DestroyWindow from reaching its handlers.
        SetWindowLongPtrA(m_dialog, GWLP_USERDATA, 0);
        DestroyWindow(m_dialog);
    }
    if (m_site)
        m_site->Release();
}

STDMETHODIMP CInteracePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IPropertyPage))
        return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

BOOL CInteracePropertyPage::OnInitDialog(HWND, HWND) {
    return TRUE;
}
void CInteracePropertyPage::OnDestroy() {}
void CInteracePropertyPage::OnCommand(int, HWND, int) {}
void CInteracePropertyPage::OnHScroll(HWND, int, int) {}
void CInteracePropertyPage::OnVScroll(HWND, int, int) {}
void CInteracePropertyPage::OnTimer(HWND, UINT_PTR) {}

// Holds one site at a time: a second site is refused until the first is removed with null, and so
// is removing a site that is not there.
STDMETHODIMP CInteracePropertyPage::SetPageSite(IPropertyPageSite* site) {
    if (site && !m_site) {
        m_site = site;
        m_site->AddRef();
        return S_OK;
    }
    if (!site && m_site) {
        m_site->Release();
        m_site = nullptr;
        return S_OK;
    }
    return E_UNEXPECTED;
}

STDMETHODIMP CInteracePropertyPage::Activate(HWND parent, LPCRECT rect, BOOL) {
    if (m_dialog)
        return E_UNEXPECTED;
    // WM_INITDIALOG arrives before this call returns, so the page travels along as the creation
    // parameter.
    HWND dialog = CreateDialogParamA(LibraryModule(), MAKEINTRESOURCEA(GetDialogId()), parent, &DialogProc,
                                     reinterpret_cast<LPARAM>(this));
    if (!dialog) {
        GetLastError();
        return E_FAIL;
    }
    m_dialog = dialog;
    // Lets keyboard navigation of the surrounding dialog step into the page's controls.
    SetWindowLongPtrA(dialog, GWL_EXSTYLE, GetWindowLongPtrA(dialog, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
    SetWindowLongPtrA(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return Move(rect);
}

// The link to the page is still in place while the window is destroyed, so OnDestroy runs and can
// still use m_dialog, which is cleared only afterwards.
STDMETHODIMP CInteracePropertyPage::Deactivate() {
    if (!m_dialog)
        return E_UNEXPECTED;
    SetWindowLongPtrA(m_dialog, GWL_EXSTYLE, GetWindowLongPtrA(m_dialog, GWL_EXSTYLE) & ~WS_EX_CONTROLPARENT);
    if (!DestroyWindow(m_dialog))
        return E_FAIL;
    m_dialog = nullptr;
    return S_OK;
}

STDMETHODIMP CInteracePropertyPage::Show(UINT command) {
    if (!m_dialog)
        return E_UNEXPECTED;
    ShowWindow(m_dialog, static_cast<int>(command));
    InvalidateRect(m_dialog, nullptr, TRUE);
    return S_OK;
}

// MoveWindow wants width and height, not the far corner: a rectangle from 10, 20 to 351, 186 gives
// 341 by 166.
STDMETHODIMP CInteracePropertyPage::Move(LPCRECT rect) {
    if (!rect)
        return E_POINTER;
    return MoveWindow(m_dialog, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE)
               ? S_OK
               : E_FAIL;
}

// S_OK means dirty and S_FALSE clean; both are success codes, so callers must compare the value
// and not use SUCCEEDED.
STDMETHODIMP CInteracePropertyPage::IsPageDirty() {
    return m_dirty;
}

STDMETHODIMP CInteracePropertyPage::Help(LPCOLESTR) {
    return E_NOTIMPL;
}

STDMETHODIMP CInteracePropertyPage::TranslateAccelerator(MSG* msg) {
    return m_site ? m_site->TranslateAccelerator(msg) : E_UNEXPECTED;
}

// Marks the page before telling the site, so a site that asks IsPageDirty from within
// OnStatusChange gets S_OK.
void CInteracePropertyPage::SetDirty() {
    m_dirty = S_OK;
    if (m_site)
        m_site->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

HRESULT CInteracePropertyPage::FillPageInfo(PROPPAGEINFO* info, const char* title) {
    if (!info)
        return E_POINTER;
    const std::u16string wide = telvio::com::AnsiToWide(title);
    // The title comes from the COM task allocator because the caller frees it with CoTaskMemFree.
    // The extra element is the closing zero: "Sonido" takes 7.
    auto* text = static_cast<OLECHAR*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (!text)
        return E_OUTOFMEMORY;
    std::memcpy(text, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
    info->cb = sizeof(PROPPAGEINFO);
    info->pszTitle = text;
    info->size = SIZE{341, 166};
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
}

INT_PTR CALLBACK CInteracePropertyPage::DialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        auto* page = reinterpret_cast<CInteracePropertyPage*>(lParam);
        if (!page)
            return TRUE;
        // Set here already, ahead of Activate, so that code run from OnInitDialog can use
        // m_dialog.
        page->m_dialog = dialog;
        return page->OnInitDialog(dialog, reinterpret_cast<HWND>(wParam));
    }
    // Until Activate has stored the page, nothing reaches it.
    auto* page = reinterpret_cast<CInteracePropertyPage*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
    if (!page)
        return FALSE;
    // For WM_COMMAND the low word is the control id and the high word the notification code; for
    // the scroll messages they are the scroll code and the position.
    const int low = LOWORD(wParam), high = HIWORD(wParam);
    switch (msg) {
    case WM_COMMAND:
        page->OnCommand(low, reinterpret_cast<HWND>(lParam), high);
        return 0;
    case WM_HSCROLL:
        page->OnHScroll(reinterpret_cast<HWND>(lParam), low, high);
        return 0;
    case WM_VSCROLL:
        page->OnVScroll(reinterpret_cast<HWND>(lParam), low, high);
        return 0;
    case WM_TIMER:
        // A timer id can be wider than a word, so the whole wParam is passed on.
        page->OnTimer(dialog, wParam);
        return 0;
    case WM_DESTROY:
        page->OnDestroy();
        return 0;
    default:
        return FALSE;
    }
}

namespace prop {

void ShowControl(HWND dialog, int id, bool show) {
    if (HWND control = GetDlgItem(dialog, id))
        ShowWindow(control, show ? SW_SHOW : SW_HIDE);
}

// Disabling matters as well as hiding: a hidden control that is still enabled can react to its
// mnemonic key. An id without a control is ignored.
void HideAndDisable(HWND dialog, int id) {
    if (HWND control = GetDlgItem(dialog, id)) {
        ShowWindow(control, SW_HIDE);
        EnableWindow(control, FALSE);
    }
}

// The indeterminate state counts as not checked.
bool IsChecked(HWND dialog, int id) {
    return IsDlgButtonChecked(dialog, id) == BST_CHECKED;
}

void SetTrackbar(HWND dialog, int id, int low, int high, int position) {
    // The range has to come first, since a trackbar limits a position to its present range. With
    // the default range of 0 to 100, position 500 would end up at 100.
    SendDlgItemMessageA(dialog, id, TBM_SETRANGE, TRUE, MAKELPARAM(low, high));
    SendDlgItemMessageA(dialog, id, TBM_SETPOS, TRUE, position);
}

int TrackbarPosition(HWND control) {
    return static_cast<int>(SendMessageA(control, TBM_GETPOS, 0, 0));
}

} // namespace prop

#pragma pop_macro("TranslateAccelerator")
