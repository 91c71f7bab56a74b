/*
 * Hosts one OLE control in a container's window. Create makes the object, loads its state,
 * connects the event sinks, activates it in place and then subclasses its window. The control
 * calls back through Impl, a separately counted COM object that survives the site if the control
 * still holds it, and its events travel from there to OnEvent, then to the wrapper CWnd and the
 * host window. Teardown can begin with the site, with DestroyControl or with the control's window
 * being destroyed; m_bDestroying keeps these paths from running into each other.
 */
#include "mfc/COleControlSite.h"

#include "mfc/CFile.h"
#include "mfc/COleControlContainer.h"
#include "mfc/COleException.h"
#include "mfc/CWnd.h"

#include "com/dispatch.h"
#include "com/objbase.h"
#include "com/ocidl.h"

#include <unordered_map>

// The window headers map these to their A forms; the interface methods have the plain names.
#pragma push_macro("TranslateAccelerator")
#undef TranslateAccelerator

namespace {

// The sites of this thread's control windows, for their window procedure.
std::unordered_map<HWND, COleControlSite*>& ControlWindows() {
    // The map doesn't own the sites. An entry has to be gone before its site is, which
    // ReleaseControl and ControlWindowProc see to. One map per thread is enough because a window's
    // procedure runs on the thread that created it.
    thread_local std::unordered_map<HWND, COleControlSite*> windows;
    return windows;
}

// Returns a counted reference or null, also for a null object. The cast goes through void*, so iid
// must be the interface id of T; the compiler can't check it.
template <typename T> T* Query(IUnknown* object, REFIID iid) {
    void* itf = nullptr;
    if (!object || FAILED(object->QueryInterface(iid, &itf)))
        return nullptr;
    return static_cast<T*>(itf);
}

template <typename T> void ReleaseInterface(T*& itf) {
    if (itf) {
        // The member is cleared before Release, so code that runs during the release sees null and
        // not a dying object.
        T* held = itf;
        itf = nullptr;
        held->Release();
    }
}

// The site's two dispatch interfaces (ambient properties, the control's events) have no type information and
// no names.
HRESULT NoTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo)
        return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}
HRESULT NoTypeInfo(ITypeInfo** ppTInfo) {
    if (ppTInfo)
        *ppTInfo = nullptr;
    return DISP_E_BADINDEX;
}
// Each requested id is filled with DISPID_UNKNOWN, as IDispatch expects when names are not found.
HRESULT NoNames(UINT cNames, DISPID* rgDispId) {
    for (UINT i = 0; rgDispId && i < cNames; ++i)
        rgDispId[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

} // namespace

// The site's COM object. It outlives the site when the control keeps a reference; then it answers
// E_UNEXPECTED, having no site any more.
class COleControlSite::Impl final : public IOleClientSite,
                                    public IOleInPlaceSite,
                                    public IOleControlSite,
                                    public IDispatch,
                                    public IPropertyNotifySink {
public:
    // The count starts at 1 for the site, whose destructor gives that reference back.
    explicit Impl(COleControlSite* site) : site_(site), events_(this) {}

    // Called by the site's destructor before its Release. From then on site_ is null, and the
    // methods that need the site test for it.
    void Orphan() { site_ = nullptr; }
    // Not counted: the connection point takes its own reference when it is advised.
    IDispatch* EventSink() { return &events_; }

    // ---- IUnknown ----
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        // IUnknown is answered through the same base each time, because COM compares these
        // pointers for identity. The casts are needed as each base has its own address within the
        // object.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite))
            *ppv = static_cast<IOleClientSite*>(this);
        else if (IsEqualIID(riid, IID_IOleInPlaceSite) || IsEqualIID(riid, IID_IOleWindow))
            *ppv = static_cast<IOleInPlaceSite*>(this);
        else if (IsEqualIID(riid, IID_IOleControlSite))
            *ppv = static_cast<IOleControlSite*>(this);
        else if (IsEqualIID(riid, IID_IDispatch))
            *ppv = static_cast<IDispatch*>(this);
        else if (IsEqualIID(riid, IID_IPropertyNotifySink))
            *ppv = static_cast<IPropertyNotifySink*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is copied first, since refs_ is gone once the object has deleted itself.
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

    // ---- IOleClientSite ----
    STDMETHODIMP SaveObject() override { return site_ ? S_OK : E_UNEXPECTED; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** ppmk) override {
        if (ppmk)
            *ppmk = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetContainer(IOleContainer** ppContainer) override {
        if (ppContainer)
            *ppContainer = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP ShowObject() override { return site_ ? S_OK : E_UNEXPECTED; }
    STDMETHODIMP OnShowWindow(BOOL) override { return site_ ? S_OK : E_UNEXPECTED; }
    STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

    // ---- IOleWindow / IOleInPlaceSite ----
    STDMETHODIMP GetWindow(HWND* phwnd) override {
        if (!phwnd)
            return E_POINTER;
        *phwnd = site_ ? site_->m_pCtrlCont->m_hWnd : nullptr;
        return *phwnd ? S_OK : E_FAIL;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    // S_FALSE is the refusal here, so an orphaned site can't be activated again.
    STDMETHODIMP CanInPlaceActivate() override { return site_ ? S_OK : S_FALSE; }
    STDMETHODIMP OnInPlaceActivate() override {
        if (!site_)
            return E_UNEXPECTED;
        site_->m_bInPlaceActive = TRUE;
        return S_OK;
    }
    STDMETHODIMP OnUIActivate() override { return site_ ? S_OK : E_UNEXPECTED; }
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc, LPRECT lprcPosRect,
                                  LPRECT lprcClipRect, LPOLEINPLACEFRAMEINFO lpFrameInfo) override {
        // No frame or document interface is offered, so there are no shared menus or toolbars.
        // Position and clip are the same rectangle, in the container window's client coordinates,
        // and the frame window is the container's top-level window.
        if (!ppFrame || !ppDoc || !lprcPosRect || !lprcClipRect)
            return E_POINTER;
        *ppFrame = nullptr;
        *ppDoc = nullptr;
        if (!site_)
            return E_UNEXPECTED;
        *lprcPosRect = site_->m_rect;
        *lprcClipRect = site_->m_rect;
        if (lpFrameInfo) {
            lpFrameInfo->fMDIApp = FALSE;
            lpFrameInfo->hwndFrame = ::GetAncestor(site_->m_pCtrlCont->m_hWnd, GA_ROOT);
            lpFrameInfo->haccel = nullptr;
            lpFrameInfo->cAccelEntries = 0;
        }
        return S_OK;
    }
    STDMETHODIMP Scroll(SIZE) override { return S_FALSE; }
    STDMETHODIMP OnUIDeactivate(BOOL) override { return site_ ? S_OK : E_UNEXPECTED; }
    STDMETHODIMP OnInPlaceDeactivate() override {
        if (site_)
            site_->m_bInPlaceActive = FALSE;
        return S_OK;
    }
    STDMETHODIMP DiscardUndoState() override { return S_OK; }
    STDMETHODIMP DeactivateAndUndo() override {
        if (site_ && site_->m_pInPlaceObject)
            site_->m_pInPlaceObject->UIDeactivate();
        return S_OK;
    }
    STDMETHODIMP OnPosRectChange(LPCRECT lprcPosRect) override {
        if (!lprcPosRect)
            return E_POINTER;
        if (!site_)
            return E_UNEXPECTED;
        // The site agrees to the place the control asks for: MoveWindow records it and hands it
        // back through SetObjectRects, which is when the control really moves.
        site_->MoveWindow(*lprcPosRect);
        return S_OK;
    }

    // ---- IOleControlSite ----
    STDMETHODIMP OnControlInfoChanged() override { return S_OK; }
    STDMETHODIMP LockInPlaceActive(BOOL) override { return S_OK; }
    STDMETHODIMP GetExtendedControl(IDispatch** ppDisp) override {
        if (!ppDisp)
            return E_POINTER;
        *ppDisp = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP TransformCoords(POINTL* pPtlHimetric, POINTF* pPtfContainer, DWORD dwFlags) override {
        if (!pPtlHimetric || !pPtfContainer)
            return E_POINTER;
        HDC screen = ::GetDC(nullptr);
        const int dpiX = ::GetDeviceCaps(screen, LOGPIXELSX);
        const int dpiY = ::GetDeviceCaps(screen, LOGPIXELSY);
        ::ReleaseDC(nullptr, screen);
        // 2540 HIMETRIC units to the inch.
        if (dwFlags & XFORMCOORDS_HIMETRICTOCONTAINER) {
            // At 96 dpi, 1270 units give 1270 * 96 / 2540 = 48 pixels. Positions and sizes are
            // converted alike, and this direction wins if both flags are set.
            pPtfContainer->x = static_cast<FLOAT>(pPtlHimetric->x) * static_cast<FLOAT>(dpiX) / 2540.0f;
            pPtfContainer->y = static_cast<FLOAT>(pPtlHimetric->y) * static_cast<FLOAT>(dpiY) / 2540.0f;
            return S_OK;
        }
        if (dwFlags & XFORMCOORDS_CONTAINERTOHIMETRIC) {
            pPtlHimetric->x = static_cast<LONG>(pPtfContainer->x * 2540.0f / static_cast<FLOAT>(dpiX) + 0.5f);
            pPtlHimetric->y = static_cast<LONG>(pPtfContainer->y * 2540.0f / static_cast<FLOAT>(dpiY) + 0.5f);
            return S_OK;
        }
        return E_INVALIDARG;
    }
    STDMETHODIMP TranslateAccelerator(MSG*, DWORD) override { return S_FALSE; }
    STDMETHODIMP OnFocus(BOOL) override { return S_OK; }
    // The control shows its own property frame.
    STDMETHODIMP ShowPropertyFrame() override { return E_NOTIMPL; }

    // ---- IDispatch: the ambient properties ----
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override { return NoTypeInfoCount(pctinfo); }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override { return NoTypeInfo(ppTInfo); }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT cNames, LCID, DISPID* rgDispId) override {
        return NoNames(cNames, rgDispId);
    }
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                        EXCEPINFO*, UINT*) override {
        if (!site_)
            return E_UNEXPECTED;
        // A bit test, not a comparison, since callers may combine DISPATCH_PROPERTYGET with
        // DISPATCH_METHOD.
        if (!(wFlags & DISPATCH_PROPERTYGET))
            return DISP_E_MEMBERNOTFOUND;
        if (pDispParams && pDispParams->cArgs != 0)
            return DISP_E_BADPARAMCOUNT;
        VARIANT value;
        VariantInit(&value);
        if (!site_->GetAmbientProp(dispIdMember, &value))
            return DISP_E_MEMBERNOTFOUND;
        // The plain copy hands over what the value holds, such as a font reference or a string.
        // Without a receiver it has to be cleared here or it would leak.
        if (pVarResult)
            *pVarResult = value;
        else
            VariantClear(&value);
        return S_OK;
    }

    // ---- IPropertyNotifySink ----
    STDMETHODIMP OnChanged(DISPID dispID) override {
        if (!site_)
            return S_OK;
        AFX_EVENT event(AFX_EVENT::propChanged, dispID);
        site_->OnEvent(&event);
        return S_OK;
    }
    STDMETHODIMP OnRequestEdit(DISPID dispID) override {
        if (!site_)
            return S_OK;
        AFX_EVENT event(AFX_EVENT::propRequest, dispID);
        site_->OnEvent(&event);
        // The handler's answer comes back in m_bPropChanged; S_FALSE tells the control to leave
        // the property as it is.
        return event.m_bPropChanged ? S_OK : S_FALSE;
    }

private:
    // The sink of the control's events: an IDispatch of its own identity, the control's event interface.
    class Events final : public IDispatch {
    public:
        // Impl already answers IDispatch for the ambient properties, so the events need a second
        // IDispatch. This object is a member of Impl and shares its count.
        explicit Events(Impl* owner) : owner_(owner) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
            if (!ppv)
                return E_POINTER;
            // The control's connection point may ask the sink for the event interface itself. That
            // is a dispatch interface, so the IDispatch pointer serves for it; m_iidEvents must be
            // set before advising.
            if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
                (owner_->site_ && IsEqualIID(riid, owner_->site_->m_iidEvents))) {
                *ppv = static_cast<IDispatch*>(this);
                AddRef();
                return S_OK;
            }
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return owner_->AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return owner_->Release(); }
        STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override { return NoTypeInfoCount(pctinfo); }
        STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override { return NoTypeInfo(ppTInfo); }
        STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT cNames, LCID, DISPID* rgDispId) override {
            return NoNames(cNames, rgDispId);
        }
        STDMETHODIMP Invoke(DISPID dispIdMember, REFIID, LCID, WORD, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                            EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
            if (pVarResult)
                VariantInit(pVarResult);
            // An event that arrives after the site is gone is accepted and ignored.
            if (!owner_->site_)
                return S_OK;
            // A handler may close the control and so the site: the object stays until the call is over.
            owner_->AddRef();
            AFX_EVENT event(AFX_EVENT::event, dispIdMember, pDispParams, pExcepInfo, puArgErr);
            owner_->site_->OnEvent(&event);
            owner_->Release();
            return S_OK;
        }

    private:
        Impl* owner_;
    };

    // Private, so the object can't be deleted from outside and ends only through Release.
    ~Impl() = default;

    COleControlSite* site_;
    Events events_;
    // A plain counter without interlocking: references are to be taken and dropped on the site's
    // own thread.
    ULONG refs_ = 1;
};

#pragma pop_macro("TranslateAccelerator")

// ---- the site ----------------------------------------------------------------------------------------------------

COleControlSite::COleControlSite(COleControlContainer* pCtrlCont) : m_pCtrlCont(pCtrlCont), m_pImpl(new Impl(this)) {}

// The flag comes first: ReleaseControl can destroy the control's window, and OnControlWindowGone
// would otherwise start a second destruction. Impl is orphaned before the Release because the
// control may still hold references to it.
COleControlSite::~COleControlSite() {
    m_bDestroying = true;
    DetachWindow();
    ReleaseControl();
    m_pImpl->Orphan();
    m_pImpl->Release();
}

HRESULT COleControlSite::CreateControl(CWnd* pWndCtrl, REFCLSID clsid, LPCSTR lpszWindowName, DWORD dwStyle,
                                       const RECT& rect, UINT nID, CFile* pPersist, BOOL bStorage, BSTR) {
    // Storages are not kept on this platform; a stream of properties is.
    if (bStorage)
        return E_NOTIMPL;
    // Without a file the control starts as a new one.
    if (!pPersist)
        return Create(pWndCtrl, clsid, lpszWindowName, dwStyle, rect, nID, nullptr);
    std::vector<BYTE> bytes;
    try {
        // Reads from the file's current position to its end, and the buffer shrinks to what was
        // really read. The file stays the caller's.
        const ULONGLONG length = pPersist->GetLength() - pPersist->GetPosition();
        bytes.resize(static_cast<std::size_t>(length));
        if (!bytes.empty())
            bytes.resize(pPersist->Read(bytes.data(), static_cast<UINT>(bytes.size())));
    } catch (CException* e) {
        e->Delete();
        return STG_E_READFAULT;
    }
    return Create(pWndCtrl, clsid, lpszWindowName, dwStyle, rect, nID, &bytes);
}

HRESULT COleControlSite::CreateControl(CWnd* pWndCtrl, REFCLSID clsid, LPCSTR lpszWindowName, DWORD dwStyle,
                                       const RECT& rect, UINT nID, const std::vector<BYTE>* pPersisted) {
    return Create(pWndCtrl, clsid, lpszWindowName, dwStyle, rect, nID, pPersisted);
}

HRESULT COleControlSite::Create(CWnd* pWndCtrl, REFCLSID clsid, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                                UINT nID, const std::vector<BYTE>* pPersisted) {
    // A site hosts one control at a time.
    if (m_pObject)
        return E_UNEXPECTED;
    m_clsid = clsid;
    m_strName = lpszWindowName ? lpszWindowName : "";
    m_dwStyle = dwStyle;
    m_rect = rect;
    m_nID = nID;

    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IOleObject,
                                  reinterpret_cast<void**>(&m_pObject));
    if (FAILED(hr) || !m_pObject) {
        m_pObject = nullptr;
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    IOleClientSite* clientSite = static_cast<IOleClientSite*>(m_pImpl);
    m_pObject->GetMiscStatus(DVASPECT_CONTENT, &m_dwMiscStatus);
    // Some controls ask for the client site before they load, because their defaults depend on
    // ambient properties. For the rest it is set after loading.
    const bool siteFirst = (m_dwMiscStatus & OLEMISC_SETCLIENTSITEFIRST) != 0;
    if (siteFirst)
        m_pObject->SetClientSite(clientSite);

    // The persisted properties, or a new control.
    IPersistStreamInit* persist = Query<IPersistStreamInit>(m_pObject, IID_IPersistStreamInit);
    if (persist) {
        // An empty block of data counts as none and leads to InitNew.
        if (pPersisted && !pPersisted->empty()) {
            IStream* stream = nullptr;
            hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
            if (SUCCEEDED(hr))
                hr = stream->Write(pPersisted->data(), static_cast<ULONG>(pPersisted->size()), nullptr);
            if (SUCCEEDED(hr)) {
                // Write leaves the position at the end of the data; without going back, Load would
                // find nothing to read.
                LARGE_INTEGER start{};
                stream->Seek(start, STREAM_SEEK_SET, nullptr);
                hr = persist->Load(stream);
            }
            if (stream)
                stream->Release();
        } else {
            hr = persist->InitNew();
        }
        persist->Release();
    } else if (pPersisted && !pPersisted->empty()) {
        // State was given but the control can't load it. Without state, a control lacking this
        // interface is accepted.
        hr = E_NOINTERFACE;
    }
    if (FAILED(hr)) {
        ReleaseControl();
        return hr;
    }
    if (!siteFirst)
        m_pObject->SetClientSite(clientSite);

    HDC screen = ::GetDC(nullptr);
    // Pixels to HIMETRIC, 2540 to the inch, with half the divisor added for rounding: 100 pixels
    // at 96 dpi give (254000 + 48) / 96 = 2646.
    auto himetric = [](int pixels, int dpi) {
        return static_cast<LONG>((static_cast<LONGLONG>(pixels) * 2540 + dpi / 2) / (dpi > 0 ? dpi : 96));
    };
    SIZEL extent = {himetric(m_rect.Width(), ::GetDeviceCaps(screen, LOGPIXELSX)),
                    himetric(m_rect.Height(), ::GetDeviceCaps(screen, LOGPIXELSY))};
    ::ReleaseDC(nullptr, screen);
    m_pObject->SetExtent(DVASPECT_CONTENT, &extent);

    LPDISPATCH dispatch = Query<IDispatch>(m_pObject, IID_IDispatch);
    // TRUE hands the reference from Query to the driver, so it is not released here.
    m_dispDriver.AttachDispatch(dispatch, TRUE);
    // The sinks are connected before activation, so events fired while the control activates
    // already reach the site.
    Advise();

    hr = m_pObject->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, clientSite, 0, m_pCtrlCont->m_hWnd, &m_rect);
    // Asked for even when activation failed, so that ReleaseControl can still deactivate the
    // control.
    m_pInPlaceObject = Query<IOleInPlaceObject>(m_pObject, IID_IOleInPlaceObject);
    HWND hWnd = nullptr;
    if (SUCCEEDED(hr) && m_pInPlaceObject)
        m_pInPlaceObject->GetWindow(&hWnd);
    // Controls without a window of their own are not hosted here.
    if (FAILED(hr) || !hWnd || !::IsWindow(hWnd)) {
        ReleaseControl();
        return FAILED(hr) ? hr : E_FAIL;
    }

    // Set only now, so in the failure paths above ReleaseControl has no window to restore or
    // destroy.
    m_hWnd = hWnd;
    ::SetWindowLongPtrA(hWnd, GWLP_ID, static_cast<LONG_PTR>(nID));
    // Tab stop and group come from the caller's style, the other bits stay the control's own:
    // WS_CHILD | WS_GROUP with a requested WS_TABSTOP becomes WS_CHILD | WS_TABSTOP.
    const DWORD kept = WS_TABSTOP | WS_GROUP;
    const DWORD style = static_cast<DWORD>(::GetWindowLongA(hWnd, GWL_STYLE));
    ::SetWindowLongA(hWnd, GWL_STYLE, static_cast<LONG>((style & ~kept) | (dwStyle & kept)));
    if (dwStyle & WS_DISABLED)
        ::EnableWindow(hWnd, FALSE);
    ::ShowWindow(hWnd, (dwStyle & WS_VISIBLE) ? SW_SHOWNA : SW_HIDE);

    // Watch the control's window: the control goes with it.
    ControlWindows()[hWnd] = this;
    // The map entry is made before the procedure is replaced, since ControlWindowProc finds its
    // site there. The old procedure is kept to pass messages on and to be put back later.
    m_pfnControlProc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&COleControlSite::ControlWindowProc)));
    // Comes last because it copies m_hWnd into the wrapper.
    AttachWindow(pWndCtrl);
    return S_OK;
}

void COleControlSite::Advise() {
    IProvideClassInfo2* classInfo = Query<IProvideClassInfo2>(m_pObject, IID_IProvideClassInfo2);
    IConnectionPointContainer* points = Query<IConnectionPointContainer>(m_pObject, IID_IConnectionPointContainer);
    if (classInfo) {
        // The control names its default event interface, which is kept in m_iidEvents for the
        // sink's QueryInterface and for Unadvise. A control without events is still hosted:
        // failures here leave the cookie at 0 and are not reported.
        if (SUCCEEDED(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &m_iidEvents)) && points) {
            IConnectionPoint* point = nullptr;
            if (SUCCEEDED(points->FindConnectionPoint(m_iidEvents, &point)) && point) {
                if (FAILED(point->Advise(m_pImpl->EventSink(), &m_dwEventSink)))
                    m_dwEventSink = 0;
                point->Release();
            }
        }
        classInfo->Release();
    }
    if (points) {
        IConnectionPoint* point = nullptr;
        if (SUCCEEDED(points->FindConnectionPoint(IID_IPropertyNotifySink, &point)) && point) {
            if (FAILED(point->Advise(static_cast<IPropertyNotifySink*>(m_pImpl), &m_dwPropNotifySink)))
                m_dwPropNotifySink = 0;
            point->Release();
        }
        points->Release();
    }
}

void COleControlSite::Unadvise() {
    IConnectionPointContainer* points = Query<IConnectionPointContainer>(m_pObject, IID_IConnectionPointContainer);
    if (!points)
        return;
    auto unadvise = [&](REFIID iid, DWORD& cookie) {
        // A cookie of 0 means not connected. It is zeroed after use, so a second Unadvise does
        // nothing.
        if (!cookie)
            return;
        IConnectionPoint* point = nullptr;
        if (SUCCEEDED(points->FindConnectionPoint(iid, &point)) && point) {
            point->Unadvise(cookie);
            point->Release();
        }
        cookie = 0;
    };
    unadvise(m_iidEvents, m_dwEventSink);
    unadvise(IID_IPropertyNotifySink, m_dwPropNotifySink);
    points->Release();
}

// Undoes Create from whatever point it reached, so it serves both failed creation and teardown.
// The order matters: the window procedure is restored and the sinks disconnected before closing,
// so that closing doesn't call back into the site, and the interfaces are released before a
// leftover window is destroyed.
void COleControlSite::ReleaseControl() {
    if (m_hWnd) {
        ControlWindows().erase(m_hWnd);
        if (m_pfnControlProc && ::IsWindow(m_hWnd))
            ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnControlProc));
        m_pfnControlProc = nullptr;
    }
    if (m_pObject) {
        Unadvise();
        if (m_pInPlaceObject)
            m_pInPlaceObject->InPlaceDeactivate();
        m_pObject->Close(OLECLOSE_NOSAVE);
        m_pObject->SetClientSite(nullptr);
    }
    m_dispDriver.ReleaseDispatch();
    ReleaseInterface(m_pInPlaceObject);
    ReleaseInterface(m_pObject);
    // A control that kept its window after closing loses it now.
    if (m_hWnd && ::IsWindow(m_hWnd))
        ::DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
    m_bInPlaceActive = FALSE;
}

void COleControlSite::DestroyControl() {
    if (m_bDestroying)
        return;
    // Set before anything is closed, as closing can destroy the window and lead back here. The
    // wrapper is detached while m_hWnd is still known, because DetachWindow compares handles.
    m_bDestroying = true;
    DetachWindow();
    ReleaseControl();
    // This can delete the container as well, when this was its last site.
    m_pCtrlCont->DestroySite(this); // deletes this
}

LRESULT CALLBACK COleControlSite::ControlWindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto& windows = ControlWindows();
    auto it = windows.find(hWnd);
    if (it == windows.end())
        return ::DefWindowProcA(hWnd, message, wParam, lParam);
    // The control's own procedure runs first, and it may destroy the site. After that the old
    // pointer and iterator can't be relied on, so the site is used only if a new lookup still
    // finds it.
    COleControlSite* site = it->second;
    const LRESULT result = ::CallWindowProcA(site->m_pfnControlProc, hWnd, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        // The site may have gone while the message ran.
        auto again = windows.find(hWnd);
        if (again != windows.end() && again->second == site) {
            windows.erase(again);
            site->OnControlWindowGone();
        }
    }
    return result;
}

void COleControlSite::OnControlWindowGone() {
    // The window is already being destroyed, so both members are cleared to keep ReleaseControl
    // from restoring its procedure or destroying it again. If teardown is under way already, it
    // finishes the work itself.
    m_pfnControlProc = nullptr;
    m_hWnd = nullptr;
    if (m_pWndCtrl)
        m_pWndCtrl->m_hWnd = nullptr;
    if (!m_bDestroying)
        DestroyControl();
}

void COleControlSite::AttachWindow(CWnd* pWndCtrl) {
    // A wrapper belongs to one site at a time: this site's former wrapper is let go first, then
    // the new one is taken from its former site. Wrappers are not owned here.
    if (pWndCtrl == m_pWndCtrl)
        return;
    DetachWindow();
    if (!pWndCtrl)
        return;
    // The control's window keeps its own object in the window map; the wrapper only holds its handle.
    if (pWndCtrl->m_pCtrlSite && pWndCtrl->m_pCtrlSite != this)
        pWndCtrl->m_pCtrlSite->DetachWindow();
    m_pWndCtrl = pWndCtrl;
    pWndCtrl->m_pCtrlSite = this;
    pWndCtrl->m_hWnd = m_hWnd;
}

void COleControlSite::DetachWindow() {
    CWnd* wnd = m_pWndCtrl;
    m_pWndCtrl = nullptr;
    if (!wnd)
        return;
    // The wrapper is changed only where it still refers to this site and this window; if it has
    // since been given another handle, that one stays.
    if (wnd->m_pCtrlSite == this) {
        wnd->m_pCtrlSite = nullptr;
        if (wnd->m_hWnd == m_hWnd)
            wnd->m_hWnd = nullptr;
    }
}

void COleControlSite::InvokeHelperV(DISPID dwDispID, WORD wFlags, VARTYPE vtRet, void* pvRet, const BYTE* pbParamInfo,
                                    va_list argList) {
    m_dispDriver.InvokeHelperV(dwDispID, wFlags, vtRet, pvRet, pbParamInfo, argList);
}

void COleControlSite::GetProperty(DISPID dwDispID, VARTYPE vtProp, void* pvProp) const {
    m_dispDriver.GetProperty(dwDispID, vtProp, pvProp);
}

void COleControlSite::SetPropertyV(DISPID dwDispID, VARTYPE vtProp, va_list argList) {
    // The parameter list holds one byte per type and ends with 0. VT_BYREF doesn't fit into a
    // byte, so it is replaced by VT_MFCBYREF: VT_BYREF | VT_I2, 0x4002, becomes 0x42.
    BYTE params[2] = {static_cast<BYTE>((vtProp & VT_BYREF) ? ((vtProp & ~VT_BYREF) | VT_MFCBYREF) : vtProp), 0};
    m_dispDriver.InvokeHelperV(dwDispID, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, params, argList);
}

LPUNKNOWN COleControlSite::GetControlUnknown() {
    // Returned without an added reference, so the caller must not release it; null while no
    // control is hosted.
    return m_pObject;
}

void COleControlSite::MoveWindow(const RECT& rect) {
    // Recorded even without a control. An in-place object moves its own window; otherwise the
    // edges become a size, so {10, 20, 110, 70} is moved to 10, 20 with a size of 100 by 50.
    m_rect = rect;
    if (m_pInPlaceObject)
        m_pInPlaceObject->SetObjectRects(&m_rect, &m_rect);
    else if (m_hWnd)
        ::MoveWindow(m_hWnd, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}

BOOL COleControlSite::OnEvent(AFX_EVENT* pEvent) {
    // A handler may close the control and with it this site.
    const HWND hWndHost = m_pCtrlCont->m_hWnd;
    // Host window and id are copied up front, and only these locals are used once the wrapper's
    // handler has run. The wrapper gets the event first; if it returns TRUE, the host doesn't see
    // it.
    const UINT nID = m_nID;
    if (m_pWndCtrl && m_pWndCtrl->OnEvent(AFX_EVENTSINK_REFLECT, pEvent, nullptr))
        return TRUE;
    CWnd* host = CWnd::FromHandlePermanent(hWndHost);
    return host ? host->OnEvent(nID, pEvent, nullptr) : FALSE;
}

BOOL COleControlSite::GetAmbientProp(DISPID dispid, VARIANT* pvarResult) {
    // The site passes itself along because some answers, such as the display name, differ from
    // control to control.
    return m_pCtrlCont->GetAmbientProp(this, dispid, pvarResult);
}
