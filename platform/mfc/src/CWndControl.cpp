// The control-container members of CWnd: ActiveX controls created by class, and calls of the wrapped control.
#include "mfc/CWnd.h"

#include "mfc/COleControlContainer.h"
#include "mfc/COleControlSite.h"
#include "mfc/COleException.h"

#include "com/objbase.h"

#include <cstdarg>
#include <string>

namespace {

// The site of the control whose window this is: the wrapper's own, or, for the object of a control window that
// wraps nothing (GetDlgItem of a control), the one its hosting window keeps.
COleControlSite* SiteOf(const CWnd* wnd) {
    // The wrapper's own site wins, so the search through the parent runs only when m_pCtrlSite is
    // null.
    if (wnd->m_pCtrlSite)
        return wnd->m_pCtrlSite;
    // The lookup goes by the parent of this window, since a container belongs to the hosting
    // window. A parent without a container gives null, which every caller has to handle.
    COleControlContainer* container = COleControlContainer::FromWindow(::GetParent(wnd->m_hWnd));
    return container ? container->FindItem(wnd->m_hWnd) : nullptr;
}

} // namespace

// Creation is refused if this object already has a window or the parent has none, because the site
// needs a hosting window and the wrapper can stand for only one control.
BOOL CWnd::CreateControl(REFCLSID clsid, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                         UINT nID, CFile* pPersist, BOOL bStorage, BSTR bstrLicKey) {
    if (m_hWnd || !pParentWnd || !pParentWnd->m_hWnd) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    COleControlContainer* container = COleControlContainer::FromWindow(pParentWnd->m_hWnd, TRUE);
    if (!container) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    COleControlSite* site = container->CreateSite();
    const HRESULT hr =
        site->CreateControl(this, clsid, lpszWindowName, dwStyle, rect, nID, pPersist, bStorage, bstrLicKey);
    if (FAILED(hr)) {
        // The container made the site, so the container takes it back. Without this a failed
        // creation would leave a site with no control behind.
        container->DestroySite(site);
        return FALSE;
    }
    return TRUE;
}

BOOL CWnd::CreateControl(LPCSTR pszClass, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                         UINT nID, CFile* pPersist, BOOL bStorage, BSTR bstrLicKey) {
    std::u16string name = telvio::com::AnsiToWide(pszClass ? pszClass : "");
    CLSID clsid = IID_NULL;
    // The name is tried as a ProgID first and then as a CLSID in string form, so callers may pass
    // either. Only when both fail is the class reported as not found.
    if (FAILED(CLSIDFromProgID(name.c_str(), &clsid)) && FAILED(CLSIDFromString(name.c_str(), &clsid))) {
        ::SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return FALSE;
    }
    return CreateControl(clsid, lpszWindowName, dwStyle, rect, pParentWnd, nID, pPersist, bStorage, bstrLicKey);
}

void CWnd::AttachControlSite(CWnd* pWndParent, UINT nIDC) {
    if (!pWndParent)
        return;
    COleControlContainer* container = COleControlContainer::FromWindow(pWndParent->m_hWnd);
    if (!container)
        return;
    // A nonzero ID finds the control by ID. With zero the search uses m_hWnd, which must then
    // already be set.
    COleControlSite* site = nIDC ? container->FindItem(nIDC) : container->FindItem(m_hWnd);
    if (site)
        site->AttachWindow(this);
}

LPUNKNOWN CWnd::GetControlUnknown() {
    COleControlSite* site = SiteOf(this);
    return site ? site->GetControlUnknown() : nullptr;
}

void CWnd::InvokeHelper(DISPID dwDispID, WORD wFlags, VARTYPE vtRet, void* pvRet, const BYTE* pbParamInfo, ...) {
    // A window that wraps no control has nothing to call: the caller learns it instead of reading an unset result.
    COleControlSite* site = SiteOf(this);
    if (!site)
        AfxThrowOleException(E_UNEXPECTED);
    va_list argList;
    va_start(argList, pbParamInfo);
    try {
        // The call may throw, and va_end has to run in the function that ran va_start, so both
        // ways out end the list.
        site->InvokeHelperV(dwDispID, wFlags, vtRet, pvRet, pbParamInfo, argList);
    } catch (...) {
        va_end(argList);
        throw;
    }
    va_end(argList);
}

void CWnd::GetProperty(DISPID dwDispID, VARTYPE vtProp, void* pvProp) const {
    COleControlSite* site = SiteOf(this);
    if (!site)
        AfxThrowOleException(E_UNEXPECTED);
    site->GetProperty(dwDispID, vtProp, pvProp);
}

void CWnd::SetProperty(DISPID dwDispID, UINT vtProp, ...) {
    COleControlSite* site = SiteOf(this);
    if (!site)
        AfxThrowOleException(E_UNEXPECTED);
    va_list argList;
    // vtProp is a UINT because va_start needs a last named parameter whose type default promotion
    // leaves alone, which a 16-bit VARTYPE is not. It is narrowed again for the site.
    va_start(argList, vtProp);
    try {
        site->SetPropertyV(dwDispID, static_cast<VARTYPE>(vtProp), argList);
    } catch (...) {
        va_end(argList);
        throw;
    }
    va_end(argList);
}

// The link reads through owner, so the owning CWnd must still be valid when the link is destroyed.
CWnd::ControlSiteLink::~ControlSiteLink() {
    if (owner->m_pCtrlSite)
        owner->m_pCtrlSite->DestroyControl();
}
