// COleControl: the control object, its OLE interfaces, persistence, stock properties and events.
#include "mfc/COleControl.h"

#include "mfc/COleDispatchException.h"
#include "mfc/COleObjectFactory.h"
#include "mfc/CPaintDC.h"

#include "com/dispatch.h"
#include "win32/registry.h"

#include <cstdlib>
#include <cstring>
#include <string>

IMPLEMENT_DYNAMIC(COleControl, CWnd)

BEGIN_MESSAGE_MAP(COleControl, CWnd)
ON_WM_PAINT()
ON_WM_ERASEBKGND()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_LBUTTONDBLCLK()
ON_WM_RBUTTONDOWN()
ON_WM_RBUTTONUP()
ON_WM_RBUTTONDBLCLK()
ON_WM_MBUTTONDOWN()
ON_WM_MBUTTONUP()
ON_WM_MBUTTONDBLCLK()
ON_WM_MOUSEMOVE()
ON_WM_KEYDOWN()
ON_WM_KEYUP()
ON_WM_CHAR()
ON_WM_SIZE()
ON_MESSAGE(WM_SETTEXT, OnSetTextMessage)
ON_MESSAGE(WM_GETFONT, OnGetFontMessage)
END_MESSAGE_MAP()

namespace {

constexpr int kHimetricPerInch = 2540;

LONG PixelsToHimetric(int pixels, int dpi) {
    return static_cast<LONG>((static_cast<long long>(pixels) * kHimetricPerInch + dpi / 2) / dpi);
}

int HimetricToPixels(LONG himetric, int dpi) {
    return static_cast<int>((static_cast<long long>(himetric) * dpi + kHimetricPerInch / 2) / kHimetricPerInch);
}

int ScreenDpi(bool horizontal) {
    HDC screen = GetDC(nullptr);
    int dpi = screen ? GetDeviceCaps(screen, horizontal ? LOGPIXELSX : LOGPIXELSY) : 96;
    if (screen)
        ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

// The OLE interfaces whose IUnknown methods go to the control's controlling unknown.
#define TELVIO_CONTROL_IUNKNOWN                                                                                        \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {                                                    \
        return owner->ExternalQueryInterface(riid, ppv);                                                               \
    }                                                                                                                  \
    STDMETHODIMP_(ULONG) AddRef() override {                                                                           \
        return owner->ExternalAddRef();                                                                                \
    }                                                                                                                  \
    STDMETHODIMP_(ULONG) Release() override {                                                                          \
        return owner->ExternalRelease();                                                                               \
    }

} // namespace

#pragma push_macro("GetClassInfo")
#undef GetClassInfo

struct COleControl::Impl final : IOleObject,
                                 IOleInPlaceObject,
                                 IOleControl,
                                 IViewObject2,
                                 IPersistStreamInit,
                                 IPersistPropertyBag,
                                 IConnectionPointContainer,
                                 IProvideClassInfo2,
                                 ISpecifyPropertyPages {
    explicit Impl(COleControl* owner) : owner(owner), points(this) {
        notifyPoint = &points.Add(IID_IPropertyNotifySink);
    }
    ~Impl() {
        if (adviseSink)
            adviseSink->Release();
        if (viewSink)
            viewSink->Release();
    }

    TELVIO_CONTROL_IUNKNOWN

    // ---- IOleObject ----
    STDMETHODIMP SetClientSite(IOleClientSite* pClientSite) override {
        if (pClientSite)
            pClientSite->AddRef();
        if (owner->m_pClientSite)
            owner->m_pClientSite->Release();
        owner->m_pClientSite = pClientSite;
        owner->OnSetClientSite();
        return S_OK;
    }
    STDMETHODIMP GetClientSite(IOleClientSite** ppClientSite) override {
        if (!ppClientSite)
            return E_POINTER;
        *ppClientSite = owner->m_pClientSite;
        if (*ppClientSite)
            (*ppClientSite)->AddRef();
        return S_OK;
    }
    STDMETHODIMP SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    STDMETHODIMP Close(DWORD dwSaveOption) override {
        if (dwSaveOption != OLECLOSE_NOSAVE && owner->m_bModified && owner->m_pClientSite)
            owner->m_pClientSite->SaveObject();
        owner->Deactivate();
        if (adviseSink)
            adviseSink->OnClose();
        return S_OK;
    }
    STDMETHODIMP SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** ppmk) override {
        if (ppmk)
            *ppmk = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetClipboardData(DWORD, IDataObject** ppDataObject) override {
        if (ppDataObject)
            *ppDataObject = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP DoVerb(LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite, LONG, HWND hwndParent,
                        LPCRECT lprcPosRect) override {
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
            return iVerb < 0 ? E_NOTIMPL : OLEOBJ_S_INVALIDVERB;
        }
    }
    STDMETHODIMP EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) override {
        if (ppEnumOleVerb)
            *ppEnumOleVerb = nullptr;
        return OLEOBJ_E_NOVERBS;
    }
    STDMETHODIMP Update() override { return S_OK; }
    STDMETHODIMP IsUpToDate() override { return S_OK; }
    STDMETHODIMP GetUserClassID(CLSID* pClsid) override {
        if (!pClsid)
            return E_POINTER;
        return owner->GetClassID(pClsid);
    }
    STDMETHODIMP GetUserType(DWORD, LPOLESTR* pszUserType) override {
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
        LONG size = sizeof name;
        if (RegQueryValueA(HKEY_CLASSES_ROOT, key.c_str(), name, &size) != ERROR_SUCCESS)
            return E_FAIL;
        std::u16string wide = telvio::com::AnsiToWide(name);
        auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
        if (!copy)
            return E_OUTOFMEMORY;
        std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
        *pszUserType = copy;
        return S_OK;
    }
    STDMETHODIMP SetExtent(DWORD dwDrawAspect, SIZEL* psizel) override {
        if (dwDrawAspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        if (!psizel)
            return E_POINTER;
        return owner->OnSetExtent(psizel) ? S_OK : E_FAIL;
    }
    STDMETHODIMP GetExtent(DWORD dwDrawAspect, SIZEL* psizel) override {
        if (dwDrawAspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        if (!psizel)
            return E_POINTER;
        psizel->cx = owner->m_cxExtent;
        psizel->cy = owner->m_cyExtent;
        return S_OK;
    }
    STDMETHODIMP Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) override {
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
    STDMETHODIMP Unadvise(DWORD dwConnection) override {
        if (dwConnection != 1 || !adviseSink)
            return OLE_E_NOCONNECTION;
        adviseSink->Release();
        adviseSink = nullptr;
        return S_OK;
    }
    STDMETHODIMP EnumAdvise(IEnumSTATDATA** ppenumAdvise) override {
        if (ppenumAdvise)
            *ppenumAdvise = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) override {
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
        if (RegQueryValueA(HKEY_CLASSES_ROOT, aspectKey.c_str(), value, &size) == ERROR_SUCCESS ||
            (size = sizeof value, RegQueryValueA(HKEY_CLASSES_ROOT, key.c_str(), value, &size) == ERROR_SUCCESS))
            *pdwStatus = static_cast<DWORD>(std::strtoul(value, nullptr, 10));
        return S_OK;
    }
    STDMETHODIMP SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

    // ---- IOleInPlaceObject ----
    STDMETHODIMP GetWindow(HWND* phwnd) override {
        if (!phwnd)
            return E_POINTER;
        *phwnd = owner->m_hWnd;
        return owner->m_hWnd ? S_OK : E_FAIL;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP InPlaceDeactivate() override { return owner->Deactivate(); }
    STDMETHODIMP UIDeactivate() override {
        if (owner->m_bUIActive) {
            owner->m_bUIActive = FALSE;
            IOleInPlaceSite* site = InPlaceSite();
            if (site) {
                site->OnUIDeactivate(FALSE);
                site->Release();
            }
        }
        return S_OK;
    }
    STDMETHODIMP SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override {
        if (!lprcPosRect)
            return E_POINTER;
        return owner->OnSetObjectRects(lprcPosRect, lprcClipRect) ? S_OK : E_FAIL;
    }
    STDMETHODIMP ReactivateAndUndo() override { return INPLACE_E_NOTUNDOABLE; }

    // ---- IOleControl ----
    STDMETHODIMP GetControlInfo(CONTROLINFO* pCI) override {
        if (!pCI)
            return E_POINTER;
        pCI->hAccel = nullptr;
        pCI->cAccel = 0;
        pCI->dwFlags = 0;
        return S_OK;
    }
    STDMETHODIMP OnMnemonic(MSG*) override { return S_OK; }
    STDMETHODIMP OnAmbientPropertyChange(DISPID dispID) override {
        owner->OnAmbientPropertyChange(dispID);
        return S_OK;
    }
    STDMETHODIMP FreezeEvents(BOOL bFreeze) override {
        if (bFreeze)
            ++owner->m_nFreezeEvents;
        else if (owner->m_nFreezeEvents > 0)
            --owner->m_nFreezeEvents;
        owner->OnFreezeEvents(bFreeze);
        return S_OK;
    }

    // ---- IViewObject2 ----
    STDMETHODIMP Draw(DWORD dwDrawAspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC hdcDraw, LPCRECTL lprcBounds, LPCRECTL,
                      BOOL (*pfnContinue)(ULONG_PTR), ULONG_PTR dwContinue) override {
        if (dwDrawAspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        if (!hdcDraw || !lprcBounds)
            return E_INVALIDARG;
        if (pfnContinue && !pfnContinue(dwContinue))
            return VIEW_E_DRAW;
        CDC dc;
        if (!dc.Attach(hdcDraw))
            return E_FAIL;
        CRect bounds(lprcBounds->left, lprcBounds->top, lprcBounds->right, lprcBounds->bottom);
        owner->OnDraw(&dc, bounds, bounds);
        dc.Detach();
        return S_OK;
    }
    STDMETHODIMP GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** ppColorSet) override {
        if (ppColorSet)
            *ppColorSet = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP Freeze(DWORD, LONG, void*, DWORD* pdwFreeze) override {
        if (pdwFreeze)
            *pdwFreeze = 0;
        return E_NOTIMPL;
    }
    STDMETHODIMP Unfreeze(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP SetAdvise(DWORD, DWORD, IAdviseSink* pAdvSink) override {
        if (pAdvSink)
            pAdvSink->AddRef();
        if (viewSink)
            viewSink->Release();
        viewSink = pAdvSink;
        return S_OK;
    }
    STDMETHODIMP GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) override {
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
    STDMETHODIMP GetExtent(DWORD dwDrawAspect, LONG, DVTARGETDEVICE*, LPSIZEL lpsizel) override {
        return GetExtent(dwDrawAspect, lpsizel);
    }

    // ---- IPersistStreamInit, IPersistPropertyBag ----
    STDMETHODIMP GetClassID(CLSID* pClassID) override {
        if (!pClassID)
            return E_POINTER;
        return owner->GetClassID(pClassID);
    }
    STDMETHODIMP IsDirty() override { return owner->m_bModified ? S_OK : S_FALSE; }
    STDMETHODIMP Load(LPSTREAM pStm) override {
        if (!pStm)
            return E_POINTER;
        std::vector<BYTE> bytes;
        BYTE chunk[4096];
        for (;;) {
            ULONG read = 0;
            HRESULT hr = pStm->Read(chunk, sizeof chunk, &read);
            if (FAILED(hr))
                return hr;
            bytes.insert(bytes.end(), chunk, chunk + read);
            if (read < sizeof chunk)
                break;
        }
        return owner->LoadFromBytes(bytes);
    }
    STDMETHODIMP Save(LPSTREAM pStm, BOOL fClearDirty) override {
        if (!pStm)
            return E_POINTER;
        std::vector<BYTE> bytes;
        HRESULT hr = SaveToBytes(bytes);
        if (FAILED(hr))
            return hr;
        ULONG written = 0;
        hr = pStm->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
        if (SUCCEEDED(hr) && written != bytes.size())
            hr = STG_E_MEDIUMFULL;
        if (SUCCEEDED(hr) && fClearDirty)
            owner->m_bModified = FALSE;
        return hr;
    }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* pCbSize) override {
        if (!pCbSize)
            return E_POINTER;
        std::vector<BYTE> bytes;
        HRESULT hr = SaveToBytes(bytes);
        pCbSize->QuadPart = bytes.size();
        return hr;
    }
    STDMETHODIMP InitNew() override {
        owner->OnResetState();
        owner->m_bInitialized = TRUE;
        owner->m_bModified = FALSE;
        return S_OK;
    }
    STDMETHODIMP Load(IPropertyBag* pPropBag, IErrorLog*) override {
        if (!pPropBag)
            return E_POINTER;
        auto px = telvio::mfc::CreateBagPropExchange(TRUE, pPropBag, FALSE);
        HRESULT hr = Exchange(*px);
        owner->m_bInitialized = TRUE;
        owner->m_bModified = FALSE;
        owner->InvalidateControl();
        return hr;
    }
    STDMETHODIMP Save(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL fSaveAllProperties) override {
        if (!pPropBag)
            return E_POINTER;
        auto px = telvio::mfc::CreateBagPropExchange(FALSE, pPropBag, fSaveAllProperties);
        HRESULT hr = Exchange(*px);
        if (SUCCEEDED(hr) && fClearDirty)
            owner->m_bModified = FALSE;
        return hr;
    }

    // ---- IConnectionPointContainer ----
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {
        return points.EnumConnectionPoints(ppEnum);
    }
    STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
        return points.FindConnectionPoint(riid, ppCP);
    }

    // ---- IProvideClassInfo2 ----
    STDMETHODIMP GetClassInfo(ITypeInfo** ppTI) override {
        if (ppTI)
            *ppTI = nullptr;
        return E_NOTIMPL; // no type libraries
    }
    STDMETHODIMP GetGUID(DWORD dwGuidKind, GUID* pGUID) override {
        if (!pGUID)
            return E_POINTER;
        if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID || !eventPoint)
            return E_INVALIDARG;
        *pGUID = eventIid;
        return S_OK;
    }

    // ---- ISpecifyPropertyPages ----
    STDMETHODIMP GetPages(CAUUID* pPages) override {
        if (!pPages)
            return E_POINTER;
        ULONG count = 0;
        LPCLSID ids = owner->GetPropPageIDs(count);
        pPages->cElems = 0;
        pPages->pElems = nullptr;
        if (count == 0)
            return S_OK;
        pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(count * sizeof(GUID)));
        if (!pPages->pElems)
            return E_OUTOFMEMORY;
        std::memcpy(pPages->pElems, ids, count * sizeof(GUID));
        pPages->cElems = count;
        return S_OK;
    }

    // ---- helpers ----
    IOleInPlaceSite* InPlaceSite() {
        IOleInPlaceSite* site = nullptr;
        if (owner->m_pClientSite &&
            FAILED(owner->m_pClientSite->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&site))))
            site = nullptr;
        return site;
    }

    HRESULT Exchange(CPropExchange& px) {
        try {
            owner->DoPropExchange(&px);
        } catch (CException* e) {
            e->Delete();
            return E_FAIL;
        }
        return S_OK;
    }

    HRESULT SaveToBytes(std::vector<BYTE>& bytes) {
        auto px = telvio::mfc::CreateArchivePropExchange(FALSE, &bytes);
        return Exchange(*px);
    }

    COleControl* owner;
    telvio::com::ConnectionPointList points;
    telvio::com::ConnectionPoint* notifyPoint = nullptr;
    telvio::com::ConnectionPoint* eventPoint = nullptr;
    IID eventIid = IID_NULL;
    IID primaryIid = IID_NULL;
    IAdviseSink* adviseSink = nullptr;
    IAdviseSink* viewSink = nullptr;
};

#pragma pop_macro("GetClassInfo")

COleControl::COleControl()
    : m_clrBackColor(0x80000000u | COLOR_WINDOW), m_clrForeColor(0x80000000u | COLOR_WINDOWTEXT), m_font(nullptr),
      m_pImpl(std::make_unique<Impl>(this)) {
    EnableAutomation();
    AfxOleLockApp();
    SetInitialSize(100, 50);
}

COleControl::~COleControl() {
    if (m_hWnd)
        DestroyWindow();
    if (m_pClientSite)
        m_pClientSite->Release();
    m_pClientSite = nullptr;
    AfxOleUnlockApp();
}

void COleControl::InitializeIIDs(const IID* piidPrimary, const IID* piidEvents) {
    if (piidPrimary)
        m_pImpl->primaryIid = *piidPrimary;
    if (piidEvents && !m_pImpl->eventPoint) {
        m_pImpl->eventIid = *piidEvents;
        m_pImpl->eventPoint = &m_pImpl->points.Add(*piidEvents);
    }
}

LPUNKNOWN COleControl::GetInterfaceHook(REFIID iid) {
    Impl* impl = m_pImpl.get();
    if (IsEqualIID(iid, m_pImpl->primaryIid))
        return GetIDispatch(FALSE);
    if (IsEqualIID(iid, IID_IOleObject))
        return static_cast<IOleObject*>(impl);
    if (IsEqualIID(iid, IID_IOleInPlaceObject) || IsEqualIID(iid, IID_IOleWindow))
        return static_cast<IOleInPlaceObject*>(impl);
    if (IsEqualIID(iid, IID_IOleControl))
        return static_cast<IOleControl*>(impl);
    if (IsEqualIID(iid, IID_IViewObject) || IsEqualIID(iid, IID_IViewObject2))
        return static_cast<IViewObject2*>(impl);
    if (IsEqualIID(iid, IID_IPersistStreamInit))
        return static_cast<IPersistStreamInit*>(impl);
    if (IsEqualIID(iid, IID_IPersist))
        return static_cast<IPersistStreamInit*>(impl);
    if (IsEqualIID(iid, IID_IPersistPropertyBag))
        return static_cast<IPersistPropertyBag*>(impl);
    if (IsEqualIID(iid, IID_IConnectionPointContainer))
        return static_cast<IConnectionPointContainer*>(impl);
    if (IsEqualIID(iid, IID_IProvideClassInfo) || IsEqualIID(iid, IID_IProvideClassInfo2))
        return static_cast<IProvideClassInfo2*>(impl);
    if (IsEqualIID(iid, IID_ISpecifyPropertyPages))
        return static_cast<ISpecifyPropertyPages*>(impl);
    return CWnd::GetInterfaceHook(iid);
}

void COleControl::OnFinalRelease() {
    // The window goes first: its messages reach the object.
    if (m_hWnd)
        DestroyWindow();
    CWnd::OnFinalRelease();
}

HRESULT COleControl::GetClassID(LPCLSID pclsid) {
    if (pclsid)
        *pclsid = IID_NULL;
    return E_NOTIMPL;
}

// ---- activation ----

HRESULT COleControl::Activate(LONG verb) {
    if (!m_pClientSite)
        return E_UNEXPECTED;
    IOleInPlaceSite* site = m_pImpl->InPlaceSite();
    if (!site)
        return E_NOINTERFACE;
    HRESULT hr = S_OK;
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
        if (!m_bInPlaceActive)
            site->OnInPlaceDeactivate();
        site->Release();
        return E_FAIL;
    }
    if (frame)
        frame->Release();
    if (doc)
        doc->Release();
    m_bInPlaceActive = TRUE;
    if (!m_hWnd) {
        m_rcPos = pos;
        DWORD style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | (m_bEnabled ? 0 : WS_DISABLED);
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
    if (verb == OLEIVERB_UIACTIVATE || verb == OLEIVERB_PRIMARY) {
        if (!m_bUIActive) {
            m_bUIActive = TRUE;
            site->OnUIActivate();
        }
        SetFocus();
    }
    if (m_pClientSite)
        m_pClientSite->ShowObject();
    site->Release();
    return hr;
}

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
    if (!cs.lpszClass)
        cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, LoadCursorA(nullptr, IDC_ARROW));
    return CWnd::PreCreateWindow(cs);
}

BOOL COleControl::OnSetObjectRects(LPCRECT lpRectPos, LPCRECT) {
    m_rcPos = *lpRectPos;
    if (m_hWnd)
        MoveWindow(lpRectPos->left, lpRectPos->top, lpRectPos->right - lpRectPos->left,
                   lpRectPos->bottom - lpRectPos->top, TRUE);
    return TRUE;
}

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
    if (count == 0)
        return FALSE;
    LPUNKNOWN object = GetControllingUnknown();
    std::u16string caption = telvio::com::AnsiToWide(static_cast<LPCSTR>(AmbientDisplayName()));
    return SUCCEEDED(OleCreatePropertyFrame(hWndParent ? hWndParent : m_hWnd, 0, 0, caption.c_str(), 1, &object, count,
                                            pages, 0, 0, nullptr));
}

void COleControl::SetInitialSize(int cx, int cy) {
    m_cxExtent = PixelsToHimetric(cx, ScreenDpi(true));
    m_cyExtent = PixelsToHimetric(cy, ScreenDpi(false));
}

BOOL COleControl::GetControlSize(int* pcx, int* pcy) {
    if (!pcx || !pcy)
        return FALSE;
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
    if (!OnSetExtent(&size))
        return FALSE;
    if (m_hWnd)
        SetWindowPos(nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return TRUE;
}

BOOL COleControl::GetRectInContainer(LPRECT lpRect) {
    if (!lpRect || !m_bInPlaceActive)
        return FALSE;
    *lpRect = m_rcPos;
    return TRUE;
}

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
    if (cx > 0 && cy > 0)
        OnSetExtent(&size);
}

DWORD COleControl::GetControlFlags() {
    return clipPaintDC;
}

void COleControl::OnSetClientSite() {}

void COleControl::OnAmbientPropertyChange(DISPID) {}

void COleControl::OnFreezeEvents(BOOL) {}

LPCLSID COleControl::GetPropPageIDs(ULONG& cPropPages) {
    cPropPages = 0;
    return nullptr;
}

// ---- persistence ----

void COleControl::DoPropExchange(CPropExchange* pPX) {
    ExchangeExtent(pPX);
    ExchangeStockProps(pPX);
}

void COleControl::OnResetState() {
    std::vector<BYTE> none;
    auto px = telvio::mfc::CreateArchivePropExchange(TRUE, &none);
    try {
        DoPropExchange(px.get());
    } catch (CException* e) {
        e->Delete();
    }
    InvalidateControl();
}

HRESULT COleControl::LoadFromBytes(std::vector<BYTE>& bytes) {
    auto px = telvio::mfc::CreateArchivePropExchange(TRUE, &bytes);
    HRESULT hr = m_pImpl->Exchange(*px);
    if (FAILED(hr))
        OnResetState();
    m_bInitialized = TRUE;
    m_bModified = FALSE;
    InvalidateControl();
    return hr;
}

BOOL COleControl::ExchangeVersion(CPropExchange* pPX, DWORD dwVersionDefault, BOOL bConvert) {
    DWORD version = dwVersionDefault;
    return pPX->ExchangeVersion(version, dwVersionDefault, bConvert);
}

BOOL COleControl::ExchangeExtent(CPropExchange* pPX) {
    LONG cx = m_cxExtent, cy = m_cyExtent;
    LONG defaultCx = m_cxExtent, defaultCy = m_cyExtent;
    BOOL ok = PX_Long(pPX, "_ExtentX", cx, defaultCx) & PX_Long(pPX, "_ExtentY", cy, defaultCy);
    if (pPX->IsLoading() && cx >= 0 && cy >= 0) {
        m_cxExtent = cx;
        m_cyExtent = cy;
    }
    return ok;
}

DWORD COleControl::GetStockPropMask() {
    static const struct {
        DISPID dispid;
        DWORD bit;
    } kStock[] = {{DISPID_BACKCOLOR, STOCKPROP_BACKCOLOR}, {DISPID_CAPTION, STOCKPROP_CAPTION},
                  {DISPID_FONT, STOCKPROP_FONT},           {DISPID_FORECOLOR, STOCKPROP_FORECOLOR},
                  {DISPID_TEXT, STOCKPROP_TEXT},           {DISPID_BORDERSTYLE, STOCKPROP_BORDERSTYLE},
                  {DISPID_ENABLED, STOCKPROP_ENABLED},     {DISPID_APPEARANCE, STOCKPROP_APPEARANCE}};
    DWORD mask = 0;
    for (const AFX_DISPMAP* map = GetDispatchMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr)
        for (const AFX_DISPMAP_ENTRY* e = map->lpEntries; e->lpszName || e->pfn; ++e)
            for (const auto& s : kStock)
                if (e->lDispID == s.dispid)
                    mask |= s.bit;
    return mask;
}

void COleControl::ExchangeStockProps(CPropExchange* pPX) {
    DWORD mask = GetStockPropMask();
    DWORD stored = mask;
    PX_ULong(pPX, "_StockProps", stored, mask);
    if (pPX->IsLoading())
        stored &= mask;
    if (stored & (STOCKPROP_CAPTION | STOCKPROP_TEXT)) {
        CString text = m_strText;
        PX_String(pPX, (stored & STOCKPROP_CAPTION) ? "Caption" : "Text", text, "");
        if (pPX->IsLoading() && text != m_strText) {
            m_strText = text;
            OnTextChanged();
        }
    }
    if (stored & STOCKPROP_FORECOLOR) {
        PX_Color(pPX, "ForeColor", m_clrForeColor, AmbientForeColor());
        if (pPX->IsLoading())
            OnForeColorChanged();
    }
    if (stored & STOCKPROP_BACKCOLOR) {
        PX_Color(pPX, "BackColor", m_clrBackColor, AmbientBackColor());
        if (pPX->IsLoading())
            OnBackColorChanged();
    }
    if (stored & STOCKPROP_FONT) {
        LPFONTDISP ambient = pPX->IsLoading() ? AmbientFont() : nullptr;
        PX_Font(pPX, "Font", m_font, nullptr, ambient);
        if (ambient)
            ambient->Release();
        if (pPX->IsLoading())
            OnFontChanged();
    }
    if (stored & STOCKPROP_BORDERSTYLE) {
        PX_Short(pPX, "BorderStyle", m_sBorderStyle, 0);
        if (pPX->IsLoading())
            OnBorderStyleChanged();
    }
    if (stored & STOCKPROP_ENABLED) {
        PX_Bool(pPX, "Enabled", m_bEnabled, TRUE);
        if (pPX->IsLoading())
            OnEnabledChanged();
    }
    if (stored & STOCKPROP_APPEARANCE) {
        PX_Short(pPX, "Appearance", m_sAppearance, 0);
        if (pPX->IsLoading())
            OnAppearanceChanged();
    }
}

// ---- stock properties ----

OLE_COLOR COleControl::GetBackColor() {
    return m_clrBackColor;
}

void COleControl::SetBackColor(OLE_COLOR dwBackColor) {
    if (!BoundPropertyRequestEdit(DISPID_BACKCOLOR))
        SetNotSupported();
    m_clrBackColor = dwBackColor;
    SetModifiedFlag();
    OnBackColorChanged();
    BoundPropertyChanged(DISPID_BACKCOLOR);
}

OLE_COLOR COleControl::GetForeColor() {
    return m_clrForeColor;
}

void COleControl::SetForeColor(OLE_COLOR dwForeColor) {
    if (!BoundPropertyRequestEdit(DISPID_FORECOLOR))
        SetNotSupported();
    m_clrForeColor = dwForeColor;
    SetModifiedFlag();
    OnForeColorChanged();
    BoundPropertyChanged(DISPID_FORECOLOR);
}

BSTR COleControl::GetText() {
    return telvio::com::AnsiToBstr(m_strText);
}

void COleControl::SetText(LPCSTR pszText) {
    CString text(pszText);
    if (text == m_strText)
        return;
    DISPID dispid = GetStockPropMask() & STOCKPROP_CAPTION ? DISPID_CAPTION : DISPID_TEXT;
    if (!BoundPropertyRequestEdit(dispid))
        SetNotSupported();
    m_strText = text;
    if (m_hWnd)
        SetWindowText(m_strText);
    SetModifiedFlag();
    OnTextChanged();
    BoundPropertyChanged(dispid);
}

LRESULT COleControl::OnSetTextMessage(WPARAM, LPARAM lParam) {
    const CString text(lParam ? reinterpret_cast<LPCSTR>(lParam) : "");
    if (text != m_strText) {
        m_strText = text;
        SetModifiedFlag();
        OnTextChanged();
    }
    return Default();
}

LRESULT COleControl::OnGetFontMessage(WPARAM, LPARAM) {
    return reinterpret_cast<LRESULT>(InternalGetFont().GetFontHandle());
}

const CString& COleControl::InternalGetText() {
    return m_strText;
}

CFontHolder& COleControl::InternalGetFont() {
    if (!m_font.m_pFont) {
        LPFONTDISP ambient = AmbientFont();
        m_font.InitializeFont(nullptr, ambient);
        if (ambient)
            ambient->Release();
    }
    return m_font;
}

LPFONTDISP COleControl::GetFont() {
    return InternalGetFont().GetFontDispatch();
}

void COleControl::SetFont(LPFONTDISP pFontDisp) {
    if (!BoundPropertyRequestEdit(DISPID_FONT))
        SetNotSupported();
    LPFONT font = nullptr;
    if (pFontDisp) {
        LPFONT given = nullptr;
        if (FAILED(pFontDisp->QueryInterface(IID_IFont, reinterpret_cast<void**>(&given))))
            ThrowError(CTL_E_INVALIDPROPERTYVALUE);
        // The control keeps a font of its own, so the caller's later changes do not reach it.
        given->Clone(&font);
        given->Release();
    }
    if (font)
        m_font.SetFont(font);
    else
        m_font.InitializeFont();
    SetModifiedFlag();
    OnFontChanged();
    BoundPropertyChanged(DISPID_FONT);
}

CFont* COleControl::SelectStockFont(CDC* pDC) {
    return SelectFontObject(pDC, InternalGetFont());
}

CFont* COleControl::SelectFontObject(CDC* pDC, CFontHolder& fontHolder) {
    return fontHolder.Select(pDC, 0, 0);
}

BOOL COleControl::GetEnabled() {
    return m_bEnabled;
}

void COleControl::SetEnabled(BOOL bEnabled) {
    if (!BoundPropertyRequestEdit(DISPID_ENABLED))
        SetNotSupported();
    m_bEnabled = bEnabled ? TRUE : FALSE;
    if (m_hWnd)
        EnableWindow(m_bEnabled);
    SetModifiedFlag();
    OnEnabledChanged();
    BoundPropertyChanged(DISPID_ENABLED);
}

OLE_HANDLE COleControl::GetHwnd() {
    return static_cast<OLE_HANDLE>(reinterpret_cast<UINT_PTR>(m_hWnd));
}

short COleControl::GetBorderStyle() {
    return m_sBorderStyle;
}

void COleControl::SetBorderStyle(short sBorderStyle) {
    if (sBorderStyle != 0 && sBorderStyle != 1)
        ThrowError(CTL_E_INVALIDPROPERTYVALUE);
    if (!BoundPropertyRequestEdit(DISPID_BORDERSTYLE))
        SetNotSupported();
    m_sBorderStyle = sBorderStyle;
    if (m_hWnd)
        ModifyStyle(sBorderStyle ? 0 : WS_BORDER, sBorderStyle ? WS_BORDER : 0, SWP_FRAMECHANGED);
    SetModifiedFlag();
    OnBorderStyleChanged();
    BoundPropertyChanged(DISPID_BORDERSTYLE);
}

short COleControl::GetAppearance() {
    return m_sAppearance;
}

void COleControl::SetAppearance(short sAppearance) {
    if (sAppearance != 0 && sAppearance != 1)
        ThrowError(CTL_E_INVALIDPROPERTYVALUE);
    if (!BoundPropertyRequestEdit(DISPID_APPEARANCE))
        SetNotSupported();
    m_sAppearance = sAppearance;
    SetModifiedFlag();
    OnAppearanceChanged();
    BoundPropertyChanged(DISPID_APPEARANCE);
}

long COleControl::GetReadyState() {
    return m_lReadyState;
}

void COleControl::InternalSetReadyState(long lNewReadyState) {
    if (m_lReadyState == lNewReadyState)
        return;
    m_lReadyState = lNewReadyState;
    FireReadyStateChange();
}

void COleControl::OnBackColorChanged() {
    InvalidateControl();
}
void COleControl::OnForeColorChanged() {
    InvalidateControl();
}
void COleControl::OnTextChanged() {
    InvalidateControl();
}
void COleControl::OnFontChanged() {
    InvalidateControl();
}
void COleControl::OnEnabledChanged() {
    InvalidateControl();
}
void COleControl::OnBorderStyleChanged() {
    InvalidateControl();
}
void COleControl::OnAppearanceChanged() {
    InvalidateControl();
}

COLORREF COleControl::TranslateColor(OLE_COLOR clrColor, HPALETTE) {
    switch (clrColor >> 24) {
    case 0x80:
        return GetSysColor(static_cast<int>(clrColor & 0xFF));
    case 0x01: // palette index: no palettes, the index is not a colour
        return 0;
    default:
        return clrColor & 0x00FFFFFF;
    }
}

void COleControl::ThrowError(SCODE sc, LPCSTR pszDescription, UINT nHelpID) {
    auto* e = new COleDispatchException(pszDescription ? pszDescription : "", nHelpID, 0);
    e->m_scError = sc;
    throw e;
}

void COleControl::GetNotSupported() {
    ThrowError(CTL_E_GETNOTSUPPORTED);
}

void COleControl::SetNotSupported() {
    ThrowError(CTL_E_SETNOTSUPPORTED);
}

void COleControl::BoundPropertyChanged(DISPID dispid) {
    for (IUnknown* sink : m_pImpl->notifyPoint->Sinks()) {
        static_cast<IPropertyNotifySink*>(sink)->OnChanged(dispid);
        sink->Release();
    }
}

BOOL COleControl::BoundPropertyRequestEdit(DISPID dispid) {
    BOOL allowed = TRUE;
    for (IUnknown* sink : m_pImpl->notifyPoint->Sinks()) {
        if (static_cast<IPropertyNotifySink*>(sink)->OnRequestEdit(dispid) == S_FALSE)
            allowed = FALSE;
        sink->Release();
    }
    return allowed;
}

// ---- ambient properties ----

BOOL COleControl::GetAmbientProperty(DISPID dispid, VARTYPE vtProp, void* pvProp) {
    if (!m_pClientSite || !pvProp)
        return FALSE;
    IDispatch* ambient = nullptr;
    if (FAILED(m_pClientSite->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&ambient))))
        return FALSE;
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = telvio::com::InvokeDispatch(ambient, dispid, DISPATCH_PROPERTYGET, &result);
    ambient->Release();
    if (SUCCEEDED(hr) && result.vt != vtProp)
        hr = VariantChangeType(&result, &result, 0, vtProp);
    if (FAILED(hr)) {
        VariantClear(&result);
        return FALSE;
    }
    switch (vtProp) {
    case VT_I2:
        *static_cast<SHORT*>(pvProp) = result.iVal;
        break;
    case VT_I4:
        *static_cast<LONG*>(pvProp) = result.lVal;
        break;
    case VT_BOOL:
        *static_cast<BOOL*>(pvProp) = result.boolVal ? TRUE : FALSE;
        break;
    case VT_BSTR:
        *static_cast<CString*>(pvProp) = telvio::com::BstrToAnsi(result.bstrVal).c_str();
        break;
    case VT_DISPATCH:
        // The caller takes the reference.
        *static_cast<IDispatch**>(pvProp) = result.pdispVal;
        result.vt = VT_EMPTY;
        break;
    default:
        VariantClear(&result);
        return FALSE;
    }
    VariantClear(&result);
    return TRUE;
}

OLE_COLOR COleControl::AmbientBackColor() {
    LONG color = 0;
    return GetAmbientProperty(DISPID_AMBIENT_BACKCOLOR, VT_I4, &color) ? static_cast<OLE_COLOR>(color)
                                                                       : 0x80000000u | COLOR_WINDOW;
}

OLE_COLOR COleControl::AmbientForeColor() {
    LONG color = 0;
    return GetAmbientProperty(DISPID_AMBIENT_FORECOLOR, VT_I4, &color) ? static_cast<OLE_COLOR>(color)
                                                                       : 0x80000000u | COLOR_WINDOWTEXT;
}

CString COleControl::AmbientDisplayName() {
    CString name;
    GetAmbientProperty(DISPID_AMBIENT_DISPLAYNAME, VT_BSTR, &name);
    return name;
}

LPFONTDISP COleControl::AmbientFont() {
    IDispatch* font = nullptr;
    if (!GetAmbientProperty(DISPID_AMBIENT_FONT, VT_DISPATCH, &font) || !font)
        return nullptr;
    LPFONTDISP fontDisp = nullptr;
    if (FAILED(font->QueryInterface(IID_IFontDisp, reinterpret_cast<void**>(&fontDisp))))
        fontDisp = nullptr;
    font->Release();
    return fontDisp;
}

BOOL COleControl::AmbientUserMode() {
    BOOL userMode = TRUE;
    return GetAmbientProperty(DISPID_AMBIENT_USERMODE, VT_BOOL, &userMode) ? userMode : TRUE;
}

BOOL COleControl::AmbientUIDead() {
    BOOL dead = FALSE;
    return GetAmbientProperty(DISPID_AMBIENT_UIDEAD, VT_BOOL, &dead) ? dead : FALSE;
}

// ---- events ----

const AFX_EVENTMAP* COleControl::GetThisEventMap() {
    static const AFX_EVENTMAP_ENTRY entries[] = {{nullptr, DISPID_UNKNOWN, nullptr}};
    static const AFX_EVENTMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_EVENTMAP* COleControl::GetEventMap() const {
    return GetThisEventMap();
}

BOOL COleControl::EventMapHas(DISPID dispid) {
    for (const AFX_EVENTMAP* map = GetEventMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr)
        for (const AFX_EVENTMAP_ENTRY* e = map->lpEntries; e->pszName; ++e)
            if (e->dispid == dispid)
                return TRUE;
    return FALSE;
}

void COleControl::FireEventArgs(DISPID dispid, VARIANT* args, UINT count) {
    if (AreEventsFrozen() || !m_pImpl->eventPoint)
        return;
    // A sink may release the control from its handler.
    ExternalAddRef();
    m_pImpl->eventPoint->FireDispatch(dispid, args, count);
    ExternalRelease();
}

void COleControl::FireClick() {
    FireEventArgs(DISPID_CLICK, nullptr, 0);
}

void COleControl::FireDblClick() {
    FireEventArgs(DISPID_DBLCLICK, nullptr, 0);
}

void COleControl::FireKeyDown(USHORT* pnChar, short nShiftState) {
    VARIANT args[2];
    args[0].vt = VT_BYREF | VT_I2;
    args[0].piVal = reinterpret_cast<SHORT*>(pnChar);
    args[1].vt = VT_I2;
    args[1].iVal = nShiftState;
    FireEventArgs(DISPID_KEYDOWN, args, 2);
}

void COleControl::FireKeyUp(USHORT* pnChar, short nShiftState) {
    VARIANT args[2];
    args[0].vt = VT_BYREF | VT_I2;
    args[0].piVal = reinterpret_cast<SHORT*>(pnChar);
    args[1].vt = VT_I2;
    args[1].iVal = nShiftState;
    FireEventArgs(DISPID_KEYUP, args, 2);
}

void COleControl::FireKeyPress(USHORT* pnChar) {
    VARIANT arg;
    arg.vt = VT_BYREF | VT_I2;
    arg.piVal = reinterpret_cast<SHORT*>(pnChar);
    FireEventArgs(DISPID_KEYPRESS, &arg, 1);
}

void COleControl::FireMouseDown(short nButton, short nShiftState, OLE_XPOS_PIXELS x, OLE_YPOS_PIXELS y) {
    FireEvent(DISPID_MOUSEDOWN, EVENT_PARAM(VTS_I2 VTS_I2 VTS_XPOS_PIXELS VTS_YPOS_PIXELS), nButton, nShiftState, x, y);
}

void COleControl::FireMouseUp(short nButton, short nShiftState, OLE_XPOS_PIXELS x, OLE_YPOS_PIXELS y) {
    FireEvent(DISPID_MOUSEUP, EVENT_PARAM(VTS_I2 VTS_I2 VTS_XPOS_PIXELS VTS_YPOS_PIXELS), nButton, nShiftState, x, y);
}

void COleControl::FireMouseMove(short nButton, short nShiftState, OLE_XPOS_PIXELS x, OLE_YPOS_PIXELS y) {
    FireEvent(DISPID_MOUSEMOVE, EVENT_PARAM(VTS_I2 VTS_I2 VTS_XPOS_PIXELS VTS_YPOS_PIXELS), nButton, nShiftState, x, y);
}

void COleControl::FireReadyStateChange() {
    FireEvent(DISPID_READYSTATECHANGE, EVENT_PARAM(VTS_I4), static_cast<LONG>(m_lReadyState));
}

// ---- stock events from the window ----

short COleControl::ShiftState() {
    short state = 0;
    if (GetKeyState(VK_SHIFT) < 0)
        state |= SHIFT_MASK;
    if (GetKeyState(VK_CONTROL) < 0)
        state |= CTRL_MASK;
    if (GetKeyState(VK_MENU) < 0)
        state |= ALT_MASK;
    return state;
}

void COleControl::FireStockMouse(DISPID dispid, short button, UINT, CPoint point) {
    if (!EventMapHas(dispid))
        return;
    if (dispid == DISPID_MOUSEDOWN)
        FireMouseDown(button, ShiftState(), point.x, point.y);
    else if (dispid == DISPID_MOUSEUP)
        FireMouseUp(button, ShiftState(), point.x, point.y);
    else
        FireMouseMove(button, ShiftState(), point.x, point.y);
}

void COleControl::OnLButtonDown(UINT nFlags, CPoint point) {
    m_bLButtonDown = TRUE;
    FireStockMouse(DISPID_MOUSEDOWN, LEFT_BUTTON, nFlags, point);
    CWnd::OnLButtonDown(nFlags, point);
}

void COleControl::OnLButtonUp(UINT nFlags, CPoint point) {
    FireStockMouse(DISPID_MOUSEUP, LEFT_BUTTON, nFlags, point);
    // A click is a press and a release inside the control.
    if (m_bLButtonDown && m_hWnd && EventMapHas(DISPID_CLICK)) {
        CRect client;
        GetClientRect(&client);
        if (client.PtInRect(point))
            FireClick();
    }
    m_bLButtonDown = FALSE;
    CWnd::OnLButtonUp(nFlags, point);
}

void COleControl::OnLButtonDblClk(UINT nFlags, CPoint point) {
    // The second press of a double click is a press too.
    m_bLButtonDown = TRUE;
    FireStockMouse(DISPID_MOUSEDOWN, LEFT_BUTTON, nFlags, point);
    if (EventMapHas(DISPID_DBLCLICK))
        FireDblClick();
    CWnd::OnLButtonDblClk(nFlags, point);
}

void COleControl::OnRButtonDown(UINT nFlags, CPoint point) {
    FireStockMouse(DISPID_MOUSEDOWN, RIGHT_BUTTON, nFlags, point);
    CWnd::OnRButtonDown(nFlags, point);
}

void COleControl::OnRButtonUp(UINT nFlags, CPoint point) {
    FireStockMouse(DISPID_MOUSEUP, RIGHT_BUTTON, nFlags, point);
    CWnd::OnRButtonUp(nFlags, point);
}

void COleControl::OnRButtonDblClk(UINT nFlags, CPoint point) {
    FireStockMouse(DISPID_MOUSEDOWN, RIGHT_BUTTON, nFlags, point);
    CWnd::OnRButtonDblClk(nFlags, point);
}

void COleControl::OnMButtonDown(UINT nFlags, CPoint point) {
    FireStockMouse(DISPID_MOUSEDOWN, MIDDLE_BUTTON, nFlags, point);
    CWnd::OnMButtonDown(nFlags, point);
}

void COleControl::OnMButtonUp(UINT nFlags, CPoint point) {
    FireStockMouse(DISPID_MOUSEUP, MIDDLE_BUTTON, nFlags, point);
    CWnd::OnMButtonUp(nFlags, point);
}

void COleControl::OnMButtonDblClk(UINT nFlags, CPoint point) {
    FireStockMouse(DISPID_MOUSEDOWN, MIDDLE_BUTTON, nFlags, point);
    CWnd::OnMButtonDblClk(nFlags, point);
}

void COleControl::OnMouseMove(UINT nFlags, CPoint point) {
    short buttons =
        static_cast<short>(((nFlags & MK_LBUTTON) ? LEFT_BUTTON : 0) | ((nFlags & MK_RBUTTON) ? RIGHT_BUTTON : 0) |
                           ((nFlags & MK_MBUTTON) ? MIDDLE_BUTTON : 0));
    FireStockMouse(DISPID_MOUSEMOVE, buttons, nFlags, point);
    CWnd::OnMouseMove(nFlags, point);
}

void COleControl::OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) {
    if (EventMapHas(DISPID_KEYDOWN)) {
        USHORT key = static_cast<USHORT>(nChar);
        FireKeyDown(&key, ShiftState());
    }
    CWnd::OnKeyDown(nChar, nRepCnt, nFlags);
}

void COleControl::OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) {
    if (EventMapHas(DISPID_KEYUP)) {
        USHORT key = static_cast<USHORT>(nChar);
        FireKeyUp(&key, ShiftState());
    }
    CWnd::OnKeyUp(nChar, nRepCnt, nFlags);
}

void COleControl::OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) {
    if (EventMapHas(DISPID_KEYPRESS)) {
        USHORT key = static_cast<USHORT>(nChar);
        FireKeyPress(&key);
    }
    CWnd::OnChar(nChar, nRepCnt, nFlags);
}
