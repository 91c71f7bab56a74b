/*
 * Ties the property page to a filter through the filter's settings interface, and holds references
 * to that interface and to the pin upstream of the filter. OnConnect takes both references;
 * ReleaseAll gives them back on disconnect, on a new connect and in the destructor.
 */
#include "ForceBppProperties.h"

#include "resource.h"

#include "user/controls.h"

#include <new>

CUnknown* CForceBppProperties::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* page = new (std::nothrow) CForceBppProperties(pUnk, phr);
    if (!page && phr)
        *phr = E_OUTOFMEMORY;
    return page;
}

CForceBppProperties::CForceBppProperties(LPUNKNOWN pUnk, HRESULT*)
    : CBasePropertyPage("Force Bpp Property Page", pUnk, IDD_FORCEBPP_PAGE, IDS_TITLE) {}

CForceBppProperties::~CForceBppProperties() {
    ReleaseAll();
}

// Each pointer is nulled after its release, so a second call does nothing.
void CForceBppProperties::ReleaseAll() {
    if (m_pPin)
        m_pPin->Release();
    m_pPin = nullptr;
    if (m_pSettings)
        m_pSettings->Release();
    m_pSettings = nullptr;
}

HRESULT CForceBppProperties::OnConnect(IUnknown* pUnknown) {
    if (!pUnknown)
        return E_POINTER;
    ReleaseAll();
    HRESULT hr = pUnknown->QueryInterface(IID_IForceBppSettings, reinterpret_cast<void**>(&m_pSettings));
    if (FAILED(hr)) {
        m_pSettings = nullptr;
        return E_NOINTERFACE;
    }
    // With nothing connected upstream, m_pPin is null and the page still connects.
    m_pSettings->get_IPin(&m_pPin);
    return S_OK;
}

HRESULT CForceBppProperties::OnDisconnect() {
    if (!m_pSettings)
        return E_UNEXPECTED;
    ReleaseAll();
    return S_OK;
}

HRESULT CForceBppProperties::OnActivate() {
    SendMessageA(m_hwnd, LB_SETCURSEL, static_cast<WPARAM>(m_nIndex), 0);
    return S_OK;
}

BOOL CForceBppProperties::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // These two messages end here and do not reach the base class.
    if (uMsg == WM_INITDIALOG || uMsg == WM_COMMAND)
        return TRUE;
    return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}
