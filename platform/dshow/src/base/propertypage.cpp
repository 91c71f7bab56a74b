// CBasePropertyPage: a property page over a dialog template of the module that defines the page class.
#include "dshow/cprop.h"

#include "com/oleauto.h"
#include "resources/winres.h"
#include "user/dialogs.h"
#include "win32/module.h"

#include <cstring>

#pragma push_macro("TranslateAccelerator")
#undef TranslateAccelerator

namespace {
// The module whose code holds the page's most derived class (its dialog and strings live there).
HINSTANCE ModuleOf(const void* object) {
    HMODULE module = nullptr;
    // A polymorphic object begins with its vtable pointer, and that table belongs to the most
    // derived class, so its address leads to the derived page's module even when this base code
    // sits in another one. The object must be fully constructed: inside a base constructor the
    // pointer still names the base's table.
    const void* vtable = *static_cast<const void* const*>(object);
    // The flags look the module up by an address inside it and leave its reference count alone, so
    // callers must not free the handle. If the lookup fails, the result stays null.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCSTR>(vtable), &module);
    return module;
}
} // namespace

CBasePropertyPage::CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId)
    : CUnknown(pName, pUnk), m_TitleId(TitleId), m_DialogId(DialogId) {}

CBasePropertyPage::~CBasePropertyPage() {
    if (m_pPageSite)
        m_pPageSite->Release();
}

STDMETHODIMP CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IPropertyPage))
        return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A site can be set only when none is held, and cleared only when one is. Replacing a site
// therefore takes a call with null first, which keeps AddRef and Release paired.
STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
    if (pPageSite) {
        if (m_pPageSite)
            return E_UNEXPECTED;
        m_pPageSite = pPageSite;
        m_pPageSite->AddRef();
    } else {
        if (!m_pPageSite)
            return E_UNEXPECTED;
        m_pPageSite->Release();
        m_pPageSite = nullptr;
    }
    return S_OK;
}

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    CBasePropertyPage* page;
    if (uMsg == WM_INITDIALOG) {
        // The page pointer arrives as the creation parameter and is kept in the dialog's user
        // slot, where later messages find it. The measuring dialog of GetPageInfo passes 0, so it
        // never reaches a page or changes m_Dlg.
        SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
        page = reinterpret_cast<CBasePropertyPage*>(lParam);
        if (!page)
            return FALSE;
        // Set here because CreateDialogParamA has not returned yet, so m_hwnd is still null while
        // OnReceiveMessage handles WM_INITDIALOG.
        page->m_Dlg = hwnd;
    } else {
        page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrA(hwnd, DWLP_USER));
        // Messages sent before WM_INITDIALOG find an empty slot and get the default handling.
        if (!page)
            return FALSE;
    }
    return page->OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

BOOL CBasePropertyPage::OnReceiveMessage(HWND, UINT uMsg, WPARAM, LPARAM) {
    // TRUE for WM_INITDIALOG lets the system set the default focus; FALSE leaves other messages to
    // the dialog manager.
    return uMsg == WM_INITDIALOG ? TRUE : FALSE;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND hwndParent, LPCRECT prect, BOOL) {
    if (!prect)
        return E_POINTER;
    // SetObjects must have supplied an object, and an active page must be deactivated before it
    // can be activated again.
    if (!m_bObjectSet || m_hwnd)
        return E_UNEXPECTED;
    m_hwnd = CreateDialogParamA(ModuleOf(this), MAKEINTRESOURCEA(m_DialogId), hwndParent, &DialogProc,
                                reinterpret_cast<LPARAM>(this));
    if (!m_hwnd)
        return E_OUTOFMEMORY;
    OnActivate();
    Move(prect);
    return Show(SW_SHOWNORMAL);
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
    if (!m_hwnd)
        return E_UNEXPECTED;
    // The hook runs while the window and its controls still exist. The handles are cleared only
    // after DestroyWindow, whose messages still reach the page.
    OnDeactivate();
    DestroyWindow(m_hwnd);
    m_hwnd = nullptr;
    m_Dlg = nullptr;
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
    if (!pPageInfo)
        return E_POINTER;
    // Zeroed, so a string that cannot be loaded gives an empty title.
    char title[256] = {};
    LoadStringA(ModuleOf(this), static_cast<UINT>(m_TitleId), title, sizeof title);
    std::u16string wide = telvio::com::AnsiToWide(title);
    // The caller owns this text and frees it with CoTaskMemFree. The extra element holds the
    // terminator: a four-character title takes (4 + 1) * 2 = 10 bytes.
    auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (!text)
        return E_OUTOFMEMORY;
    std::memcpy(text, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
    pPageInfo->cb = sizeof(PROPPAGEINFO);
    pPageInfo->pszTitle = text;
    pPageInfo->pszDocString = nullptr;
    pPageInfo->pszHelpFile = nullptr;
    pPageInfo->dwHelpContext = 0;
    pPageInfo->size = {0, 0};
    // The size is that of the dialog: make it hidden once to measure.
    HWND probe = CreateDialogParamA(ModuleOf(this), MAKEINTRESOURCEA(m_DialogId), GetDesktopWindow(), &DialogProc, 0);
    // If the dialog cannot be created, the size stays 0 by 0 and the call still succeeds.
    if (probe) {
        RECT rc;
        GetWindowRect(probe, &rc);
        pPageInfo->size = {rc.right - rc.left, rc.bottom - rc.top};
        DestroyWindow(probe);
    }
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG cObjects, LPUNKNOWN* ppUnk) {
    // One object connects the page and zero disconnects it; larger counts are refused. The flag
    // set here is what Activate and Apply test.
    if (cObjects == 1) {
        if (!ppUnk || !*ppUnk)
            return E_POINTER;
        m_bObjectSet = TRUE;
        return OnConnect(*ppUnk);
    }
    if (cObjects == 0) {
        m_bObjectSet = FALSE;
        return OnDisconnect();
    }
    return E_UNEXPECTED;
}

STDMETHODIMP CBasePropertyPage::Show(UINT nCmdShow) {
    if (!m_hwnd)
        return E_UNEXPECTED;
    if (nCmdShow != SW_SHOW && nCmdShow != SW_SHOWNORMAL && nCmdShow != SW_HIDE)
        return E_INVALIDARG;
    ShowWindow(m_hwnd, static_cast<int>(nCmdShow));
    InvalidateRect(m_hwnd, nullptr, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT prect) {
    if (!prect)
        return E_POINTER;
    if (!m_hwnd)
        return E_UNEXPECTED;
    // The rectangle holds edges while MoveWindow wants a size: left 10 and right 210 give a width
    // of 200.
    MoveWindow(m_hwnd, prect->left, prect->top, prect->right - prect->left, prect->bottom - prect->top, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Apply() {
    if (!m_bObjectSet)
        return E_UNEXPECTED;
    if (!m_pPageSite)
        return E_UNEXPECTED;
    if (!m_bDirty)
        return S_OK;
    HRESULT hr = OnApplyChanges();
    // A failed apply leaves the page dirty, so the next Apply calls OnApplyChanges again.
    if (SUCCEEDED(hr))
        m_bDirty = FALSE;
    return hr;
}

void CBasePropertyPage::SetDirty() {
    m_bDirty = TRUE;
    // Without a site the change is still recorded in m_bDirty; only the notification is skipped.
    if (m_pPageSite)
        m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

#pragma pop_macro("TranslateAccelerator")
