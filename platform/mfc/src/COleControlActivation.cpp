// COleControl activation and drawing: IOleObject, IOleInPlaceObject, IOleControl and IViewObject2, in-place
// activation, sizing in the container and painting.
#include "COleControlImpl.h"

#include "mfc/COleDispatchException.h"
#include "mfc/COleObjectFactory.h"
#include "mfc/CPaintDC.h"

#include "com/dispatch.h"
#include "win32/registry.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// An inch is 25.4 mm, which is 2540 HIMETRIC units of 0.01 mm.
constexpr int kHimetricPerInch = 2540;

// Adding half the divisor rounds to the nearest unit: 100 pixels at 96 dpi give (254000 + 48) / 96
// = 2646, where plain division gives 2645. The product is 64-bit so that large pixel counts don't
// overflow.
LONG PixelsToHimetric(int pixels, int dpi) {
    return static_cast<LONG>((static_cast<long long>(pixels) * kHimetricPerInch + dpi / 2) / dpi);
}

// Reverses PixelsToHimetric with the same rounding: 2646 at 96 dpi gives (254016 + 1270) / 2540 =
// 100.
int HimetricToPixels(LONG himetric, int dpi) {
    return static_cast<int>((static_cast<long long>(himetric) * dpi + kHimetricPerInch / 2) / kHimetricPerInch);
}

// Falls back to 96 when there is no screen DC or the reported value isn't positive, so
// PixelsToHimetric never divides by zero with this result.
int ScreenDpi(bool horizontal) {
    HDC screen = GetDC(nullptr);
    int dpi = screen ? GetDeviceCaps(screen, horizontal ? LOGPIXELSX : LOGPIXELSY) : 96;
    if (screen)
        ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

} // namespace

// ---- IOleObject ----

STDMETHODIMP COleControl::Impl::SetClientSite(IOleClientSite* pClientSite) {
    // AddRef comes before Release so that setting the same site again can't drop its last
    // reference. OnSetClientSite runs after the swap and sees the new site, or null when the
    // container detaches.
    if (pClientSite)
        pClientSite->AddRef();
    if (owner->m_pClientSite)
        owner->m_pClientSite->Release();
    owner->m_pClientSite = pClientSite;
    owner->OnSetClientSite();
    return S_OK;
}

STDMETHODIMP COleControl::Impl::GetClientSite(IOleClientSite** ppClientSite) {
    if (!ppClientSite)
        return E_POINTER;
    *ppClientSite = owner->m_pClientSite;
    if (*ppClientSite)
        (*ppClientSite)->AddRef();
    return S_OK;
}

STDMETHODIMP COleControl::Impl::SetHostNames(LPCOLESTR, LPCOLESTR) {
    return S_OK;
}

STDMETHODIMP COleControl::Impl::Close(DWORD dwSaveOption) {
    // The site is asked to save before Deactivate, while any window still exists; an unmodified
    // control is not saved.
    if (dwSaveOption != OLECLOSE_NOSAVE && owner->m_bModified && owner->m_pClientSite)
        owner->m_pClientSite->SaveObject();
    owner->Deactivate();
    if (adviseSink)
        adviseSink->OnClose();
    return S_OK;
}

STDMETHODIMP COleControl::Impl::SetMoniker(DWORD, IMoniker*) {
    return E_NOTIMPL;
}

STDMETHODIMP COleControl::Impl::GetMoniker(DWORD, DWORD, IMoniker** ppmk) {
    if (ppmk)
        *ppmk = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP COleControl::Impl::InitFromData(IDataObject*, BOOL, DWORD) {
    return E_NOTIMPL;
}

STDMETHODIMP COleControl::Impl::GetClipboardData(DWORD, IDataObject** ppDataObject) {
    if (ppDataObject)
        *ppDataObject = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP COleControl::Impl::DoVerb(LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite, LONG, HWND hwndParent,
                                       LPCRECT lprcPosRect) {
    // A site passed with the verb is adopted only when none is set, because Activate works through
    // m_pClientSite.
    if (pActiveSite && !owner->m_pClientSite)
        SetClientSite(pActiveSite);
    switch (iVerb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_UIACTIVATE:
        return owner->Activate(iVerb);
    case OLEIVERB_HIDE:
        if (owner->m_hWnd)
            owner->ShowWindow(SW_HIDE);
        return S_OK;
    case OLEIVERB_PROPERTIES:
        return owner->OnProperties(lpmsg, hwndParent, lprcPosRect) ? S_OK : E_NOTIMPL;
    default:
        // Negative verbs are predefined by OLE, so an unknown one is unimplemented. Verb 0 is
        // OLEIVERB_PRIMARY, so only positive verbs get the other answer, which is a success code.
        return iVerb < 0 ? E_NOTIMPL : OLEOBJ_S_INVALIDVERB;
    }
}

STDMETHODIMP COleControl::Impl::EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) {
    if (ppEnumOleVerb)
        *ppEnumOleVerb = nullptr;
    return OLEOBJ_E_NOVERBS;
}

STDMETHODIMP COleControl::Impl::Update() {
    return S_OK;
}

STDMETHODIMP COleControl::Impl::IsUpToDate() {
    return S_OK;
}

STDMETHODIMP COleControl::Impl::GetUserClassID(CLSID* pClsid) {
    if (!pClsid)
        return E_POINTER;
    return owner->GetClassID(pClsid);
}

// Takes the user type from the default value of the class's CLSID key in the registry. The output
// stays null on each failure path.
STDMETHODIMP COleControl::Impl::GetUserType(DWORD, LPOLESTR* pszUserType) {
    if (!pszUserType)
        return E_POINTER;
    *pszUserType = nullptr;
    CLSID clsid;
    if (FAILED(owner->GetClassID(&clsid)))
        return E_FAIL;
    LPOLESTR text = nullptr;
    StringFromCLSID(clsid, &text);
    std::string key = "CLSID\\" + telvio::com::WideToAnsi(text ? text : u"");
    CoTaskMemFree(text);
    char name[256] = "";
    // The size includes the terminator, so a name of more than 255 bytes makes the query fail.
    LONG size = sizeof name;
    if (RegQueryValueA(HKEY_CLASSES_ROOT, key.c_str(), name, &size) != ERROR_SUCCESS)
        return E_FAIL;
    std::u16string wide = telvio::com::AnsiToWide(name);
    // The extra element holds the terminator. The caller frees the copy with CoTaskMemFree.
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (!copy)
        return E_OUTOFMEMORY;
    std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
    *pszUserType = copy;
    return S_OK;
}

STDMETHODIMP COleControl::Impl::SetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
    if (dwDrawAspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    if (!psizel)
        return E_POINTER;
    // The size is in HIMETRIC units; a negative one is turned down by OnSetExtent and comes back
    // as E_FAIL.
    return owner->OnSetExtent(psizel) ? S_OK : E_FAIL;
}

STDMETHODIMP COleControl::Impl::GetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
    if (dwDrawAspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    if (!psizel)
        return E_POINTER;
    psizel->cx = owner->m_cxExtent;
    psizel->cy = owner->m_cyExtent;
    return S_OK;
}

// The connection number is 1 for whichever sink is held, and it is the only number Unadvise
// accepts. AddRef before Release keeps the sink alive when the same one is advised again.
STDMETHODIMP COleControl::Impl::Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) {
    if (!pdwConnection)
        return E_POINTER;
    *pdwConnection = 0;
    if (!pAdvSink)
        return E_INVALIDARG;
    // One sink: the container's.
    pAdvSink->AddRef();
    if (adviseSink)
        adviseSink->Release();
    adviseSink = pAdvSink;
    *pdwConnection = 1;
    return S_OK;
}

STDMETHODIMP COleControl::Impl::Unadvise(DWORD dwConnection) {
    if (dwConnection != 1 || !adviseSink)
        return OLE_E_NOCONNECTION;
    adviseSink->Release();
    adviseSink = nullptr;
    return S_OK;
}

STDMETHODIMP COleControl::Impl::EnumAdvise(IEnumSTATDATA** ppenumAdvise) {
    if (ppenumAdvise)
        *ppenumAdvise = nullptr;
    return E_NOTIMPL;
}

// Answers S_OK with status 0 when there is no class id or no registry value. The key for the
// aspect wins over the general one: for DVASPECT_CONTENT, which is 1, MiscStatus\1 is tried before
// MiscStatus.
STDMETHODIMP COleControl::Impl::GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) {
    if (!pdwStatus)
        return E_POINTER;
    *pdwStatus = 0;
    CLSID clsid;
    if (FAILED(owner->GetClassID(&clsid)))
        return S_OK;
    LPOLESTR text = nullptr;
    StringFromCLSID(clsid, &text);
    std::string key = "CLSID\\" + telvio::com::WideToAnsi(text ? text : u"") + "\\MiscStatus";
    CoTaskMemFree(text);
    char value[32] = "";
    LONG size = sizeof value;
    std::string aspectKey = key + "\\" + std::to_string(dwAspect);
    // The query overwrites size with the length it found or needed, so size is reset before the
    // second attempt.
    if (RegQueryValueA(HKEY_CLASSES_ROOT, aspectKey.c_str(), value, &size) == ERROR_SUCCESS ||
        (size = sizeof value, RegQueryValueA(HKEY_CLASSES_ROOT, key.c_str(), value, &size) == ERROR_SUCCESS))
        *pdwStatus = static_cast<DWORD>(std::strtoul(value, nullptr, 10));
    return S_OK;
}

STDMETHODIMP COleControl::Impl::SetColorScheme(LOGPALETTE*) {
    return E_NOTIMPL;
}

// ---- IOleInPlaceObject ----

STDMETHODIMP COleControl::Impl::GetWindow(HWND* phwnd) {
    // Without a window the handle is null and the result is E_FAIL, as before the first
    // activation.
    if (!phwnd)
        return E_POINTER;
    *phwnd = owner->m_hWnd;
    return owner->m_hWnd ? S_OK : E_FAIL;
}

STDMETHODIMP COleControl::Impl::ContextSensitiveHelp(BOOL) {
    return E_NOTIMPL;
}

STDMETHODIMP COleControl::Impl::InPlaceDeactivate() {
    return owner->Deactivate();
}

STDMETHODIMP COleControl::Impl::UIDeactivate() {
    if (owner->m_bUIActive) {
        // Cleared before the site is told, so a nested call from the container finds nothing left
        // to do and the notice goes out once.
        owner->m_bUIActive = FALSE;
        IOleInPlaceSite* site = InPlaceSite();
        if (site) {
            site->OnUIDeactivate(FALSE);
            site->Release();
        }
    }
    return S_OK;
}

STDMETHODIMP COleControl::Impl::SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) {
    if (!lprcPosRect)
        return E_POINTER;
    return owner->OnSetObjectRects(lprcPosRect, lprcClipRect) ? S_OK : E_FAIL;
}

STDMETHODIMP COleControl::Impl::ReactivateAndUndo() {
    return INPLACE_E_NOTUNDOABLE;
}

// ---- IOleControl ----

STDMETHODIMP COleControl::Impl::GetControlInfo(CONTROLINFO* pCI) {
    if (!pCI)
        return E_POINTER;
    pCI->hAccel = nullptr;
    pCI->cAccel = 0;
    pCI->dwFlags = 0;
    return S_OK;
}

STDMETHODIMP COleControl::Impl::OnMnemonic(MSG*) {
    return S_OK;
}

STDMETHODIMP COleControl::Impl::OnAmbientPropertyChange(DISPID dispID) {
    owner->OnAmbientPropertyChange(dispID);
    return S_OK;
}

STDMETHODIMP COleControl::Impl::FreezeEvents(BOOL bFreeze) {
    // Freezes nest: two TRUE calls need two FALSE calls to bring the count back to 0. A surplus
    // FALSE leaves it at 0.
    if (bFreeze)
        ++owner->m_nFreezeEvents;
    else if (owner->m_nFreezeEvents > 0)
        --owner->m_nFreezeEvents;
    owner->OnFreezeEvents(bFreeze);
    return S_OK;
}

// ---- IViewObject2 ----

STDMETHODIMP COleControl::Impl::Draw(DWORD dwDrawAspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC hdcDraw,
                                     LPCRECTL lprcBounds, LPCRECTL, BOOL (*pfnContinue)(ULONG_PTR),
                                     ULONG_PTR dwContinue) {
    if (dwDrawAspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    if (!hdcDraw || !lprcBounds)
        return E_INVALIDARG;
    // The container's callback is asked once, before drawing starts, and can cancel the draw by
    // returning FALSE.
    if (pfnContinue && !pfnContinue(dwContinue))
        return VIEW_E_DRAW;
    CDC dc;
    if (!dc.Attach(hdcDraw))
        return E_FAIL;
    CRect bounds(lprcBounds->left, lprcBounds->top, lprcBounds->right, lprcBounds->bottom);
    // The whole bounds are also passed as the invalid area, because there is no paint region to
    // narrow the drawing here.
    owner->OnDraw(&dc, bounds, bounds);
    // The DC belongs to the container. Left attached, it would be deleted by the CDC destructor.
    dc.Detach();
    return S_OK;
}

STDMETHODIMP COleControl::Impl::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** ppColorSet) {
    if (ppColorSet)
        *ppColorSet = nullptr;
    return S_FALSE;
}

STDMETHODIMP COleControl::Impl::Freeze(DWORD, LONG, void*, DWORD* pdwFreeze) {
    if (pdwFreeze)
        *pdwFreeze = 0;
    return E_NOTIMPL;
}

STDMETHODIMP COleControl::Impl::Unfreeze(DWORD) {
    return E_NOTIMPL;
}

// Holds one view sink whatever the aspect and flags; null clears it. InvalidateControl notifies
// this sink when the control has no window.
STDMETHODIMP COleControl::Impl::SetAdvise(DWORD, DWORD, IAdviseSink* pAdvSink) {
    if (pAdvSink)
        pAdvSink->AddRef();
    if (viewSink)
        viewSink->Release();
    viewSink = pAdvSink;
    return S_OK;
}

// Each output is optional. The sink is returned with its own reference, which the caller must
// release.
STDMETHODIMP COleControl::Impl::GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) {
    if (pAspects)
        *pAspects = DVASPECT_CONTENT;
    if (pAdvf)
        *pAdvf = 0;
    if (ppAdvSink) {
        *ppAdvSink = viewSink;
        if (viewSink)
            viewSink->AddRef();
    }
    return S_OK;
}

STDMETHODIMP COleControl::Impl::GetExtent(DWORD dwDrawAspect, LONG, DVTARGETDEVICE*, LPSIZEL lpsizel) {
    return GetExtent(dwDrawAspect, lpsizel);
}

// ---- activation ----

HRESULT COleControl::Activate(LONG verb) {
    // Activation needs a client site that also offers an in-place site. From the InPlaceSite call
    // on, each return has to release that reference.
    if (!m_pClientSite)
        return E_UNEXPECTED;
    IOleInPlaceSite* site = m_pImpl->InPlaceSite();
    if (!site)
        return E_NOINTERFACE;
    HRESULT hr = S_OK;
    // The container is asked for permission and notified only on the first activation; a verb on
    // an active control goes on to refresh its position.
    if (!m_bInPlaceActive) {
        if (site->CanInPlaceActivate() != S_OK) {
            site->Release();
            return E_FAIL;
        }
        site->OnInPlaceActivate();
    }
    HWND parent = nullptr;
    RECT pos = {}, clip = {};
    OLEINPLACEFRAMEINFO frameInfo = {};
    frameInfo.cb = sizeof frameInfo;
    IOleInPlaceFrame* frame = nullptr;
    IOleInPlaceUIWindow* doc = nullptr;
    if (FAILED(site->GetWindow(&parent)) || !parent ||
        FAILED(site->GetWindowContext(&frame, &doc, &pos, &clip, &frameInfo))) {
        // While the flag is still FALSE, OnInPlaceActivate was sent by this very call and must be
        // balanced; an already active control stays active.
        if (!m_bInPlaceActive)
            site->OnInPlaceDeactivate();
        site->Release();
        return E_FAIL;
    }
    // GetWindowContext returns both interfaces with a reference. Nothing here uses them further,
    // so they are released at once.
    if (frame)
        frame->Release();
    if (doc)
        doc->Release();
    // Set ahead of window creation so that messages handled during CreateEx already find the
    // control active. A failed creation resets it.
    m_bInPlaceActive = TRUE;
    if (!m_hWnd) {
        m_rcPos = pos;
        DWORD style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | (m_bEnabled ? 0 : WS_DISABLED);
        // The null class name is filled in by PreCreateWindow.
        if (!CreateEx(0, nullptr, "", style, pos, CWnd::FromHandle(parent), 0)) {
            m_bInPlaceActive = FALSE;
            site->OnInPlaceDeactivate();
            site->Release();
            return E_FAIL;
        }
    } else {
        OnSetObjectRects(&pos, &clip);
    }
    ShowWindow(SW_SHOWNA);
    // Only these two verbs take the focus. Show and in-place activation display the control
    // without it, which is why the window is shown with SW_SHOWNA.
    if (verb == OLEIVERB_UIACTIVATE || verb == OLEIVERB_PRIMARY) {
        if (!m_bUIActive) {
            m_bUIActive = TRUE;
            site->OnUIActivate();
        }
        SetFocus();
    }
    // Checked again because the container may have cleared the site during the calls above.
    if (m_pClientSite)
        m_pClientSite->ShowObject();
    site->Release();
    return hr;
}

// Undoes Activate in reverse: UI state, window, then in-place state. The flag is cleared before
// the container is told, so a nested call returns at once, and an inactive control just gives
// S_OK.
HRESULT COleControl::Deactivate() {
    if (!m_bInPlaceActive)
        return S_OK;
    m_pImpl->UIDeactivate();
    if (m_hWnd)
        DestroyWindow();
    m_bInPlaceActive = FALSE;
    IOleInPlaceSite* site = m_pImpl->InPlaceSite();
    if (site) {
        site->OnInPlaceDeactivate();
        site->Release();
    }
    return S_OK;
}

BOOL COleControl::PreCreateWindow(CREATESTRUCT& cs) {
    // CS_DBLCLKS is required for the window to receive the double-click messages in the message
    // map. A class already chosen is kept.
    if (!cs.lpszClass)
        cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, LoadCursorA(nullptr, IDC_ARROW));
    return CWnd::PreCreateWindow(cs);
}

// The position is recorded even without a window, so GetRectInContainer can report it; the clip
// rectangle is ignored.
BOOL COleControl::OnSetObjectRects(LPCRECT lpRectPos, LPCRECT) {
    m_rcPos = *lpRectPos;
    if (m_hWnd)
        MoveWindow(lpRectPos->left, lpRectPos->top, lpRectPos->right - lpRectPos->left,
                   lpRectPos->bottom - lpRectPos->top, TRUE);
    return TRUE;
}

// Negative sizes are refused before anything changes. Only a different size marks the control
// modified, and that flag is what makes Close ask the site to save.
BOOL COleControl::OnSetExtent(LPSIZEL lpSizeL) {
    if (lpSizeL->cx < 0 || lpSizeL->cy < 0)
        return FALSE;
    if (lpSizeL->cx != m_cxExtent || lpSizeL->cy != m_cyExtent)
        m_bModified = TRUE;
    m_cxExtent = lpSizeL->cx;
    m_cyExtent = lpSizeL->cy;
    return TRUE;
}

BOOL COleControl::OnProperties(LPMSG, HWND hWndParent, LPCRECT) {
    // The site's own frame when it has one, else the modal frame over the control's pages.
    IOleControlSite* site = nullptr;
    if (m_pClientSite &&
        SUCCEEDED(m_pClientSite->QueryInterface(IID_IOleControlSite, reinterpret_cast<void**>(&site)))) {
        HRESULT hr = site->ShowPropertyFrame();
        site->Release();
        if (SUCCEEDED(hr))
            return TRUE;
    }
    ULONG count = 0;
    LPCLSID pages = GetPropPageIDs(count);
    // With no pages of its own the control has nothing to show, and DoVerb turns this into
    // E_NOTIMPL.
    if (count == 0)
        return FALSE;
    LPUNKNOWN object = GetControllingUnknown();
    std::u16string caption = telvio::com::AnsiToWide(static_cast<LPCSTR>(AmbientDisplayName()));
    return SUCCEEDED(OleCreatePropertyFrame(hWndParent ? hWndParent : m_hWnd, 0, 0, caption.c_str(), 1, &object, count,
                                            pages, 0, 0, nullptr));
}

// Writes the extent directly instead of through OnSetExtent, so an initial size doesn't mark the
// control modified. At 96 dpi, 100 by 50 pixels are stored as 2646 by 1323.
void COleControl::SetInitialSize(int cx, int cy) {
    m_cxExtent = PixelsToHimetric(cx, ScreenDpi(true));
    m_cyExtent = PixelsToHimetric(cy, ScreenDpi(false));
}

BOOL COleControl::GetControlSize(int* pcx, int* pcy) {
    if (!pcx || !pcy)
        return FALSE;
    // A live window gives the actual size; otherwise the pixels are worked back from the stored
    // extent.
    if (m_hWnd) {
        CRect rect;
        GetWindowRect(&rect);
        *pcx = rect.Width();
        *pcy = rect.Height();
    } else {
        *pcx = HimetricToPixels(m_cxExtent, ScreenDpi(true));
        *pcy = HimetricToPixels(m_cyExtent, ScreenDpi(false));
    }
    return TRUE;
}

BOOL COleControl::SetControlSize(int cx, int cy) {
    SIZEL size = {PixelsToHimetric(cx, ScreenDpi(true)), PixelsToHimetric(cy, ScreenDpi(false))};
    // The extent is checked first, so a refused size leaves the window as it was.
    if (!OnSetExtent(&size))
        return FALSE;
    if (m_hWnd)
        SetWindowPos(nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return TRUE;
}

BOOL COleControl::GetRectInContainer(LPRECT lpRect) {
    // m_rcPos has meaning only while the control is active in a container.
    if (!lpRect || !m_bInPlaceActive)
        return FALSE;
    *lpRect = m_rcPos;
    return TRUE;
}

// With a window, the system repaints through WM_PAINT. Without one the container does the drawing,
// so its view sink is told that the content changed; -1 stands for the whole view.
void COleControl::InvalidateControl(LPCRECT lpRect, BOOL bErase) {
    if (m_hWnd) {
        InvalidateRect(lpRect, bErase);
        return;
    }
    if (m_pImpl->viewSink)
        m_pImpl->viewSink->OnViewChange(DVASPECT_CONTENT, -1);
}

void COleControl::OnDraw(CDC*, const CRect&, const CRect&) {}

void COleControl::OnPaint() {
    // Its constructor and destructor bracket the painting with BeginPaint and EndPaint. Without
    // them the area would stay invalid and WM_PAINT would keep arriving.
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    CRect invalid(dc.m_ps.rcPaint);
    OnDraw(&dc, client, invalid);
}

BOOL COleControl::OnEraseBkgnd(CDC* pDC) {
    return CWnd::OnEraseBkgnd(pDC);
}

void COleControl::OnSize(UINT nType, int cx, int cy) {
    CWnd::OnSize(nType, cx, cy);
    SIZEL size = {PixelsToHimetric(cx, ScreenDpi(true)), PixelsToHimetric(cy, ScreenDpi(false))};
    // A zero width or height, as when the window is minimized, is skipped so the last real extent
    // survives.
    if (cx > 0 && cy > 0)
        OnSetExtent(&size);
}

DWORD COleControl::GetControlFlags() {
    return clipPaintDC;
}

void COleControl::OnSetClientSite() {}

void COleControl::OnAmbientPropertyChange(DISPID) {}

void COleControl::OnFreezeEvents(BOOL) {}

// Reports no pages. GetPages and OnProperties test the count before they use the pointer, which is
// null here.
LPCLSID COleControl::GetPropPageIDs(ULONG& cPropPages) {
    cPropPages = 0;
    return nullptr;
}
