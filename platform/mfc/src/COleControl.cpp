// COleControl: the control object's identity and lifetime, its connection points, class information and
// property pages.
#include "COleControlImpl.h"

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

// ---- IConnectionPointContainer ----

STDMETHODIMP COleControl::Impl::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    return points.EnumConnectionPoints(ppEnum);
}

// Finds only points added to the shared container, which is where InitializeIIDs puts the event
// interface.
STDMETHODIMP COleControl::Impl::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    return points.FindConnectionPoint(riid, ppCP);
}

#pragma push_macro("GetClassInfo")
#undef GetClassInfo

// ---- IProvideClassInfo2 ----

STDMETHODIMP COleControl::Impl::GetClassInfo(ITypeInfo** ppTI) {
    if (ppTI)
        *ppTI = nullptr;
    return E_NOTIMPL; // no type libraries
}

STDMETHODIMP COleControl::Impl::GetGUID(DWORD dwGuidKind, GUID* pGUID) {
    if (!pGUID)
        return E_POINTER;
    // Only the default event interface can be asked for, and only after InitializeIIDs has set
    // one.
    if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID || !eventPoint)
        return E_INVALIDARG;
    *pGUID = eventIid;
    return S_OK;
}

#pragma pop_macro("GetClassInfo")

// ---- ISpecifyPropertyPages ----

STDMETHODIMP COleControl::Impl::GetPages(CAUUID* pPages) {
    if (!pPages)
        return E_POINTER;
    ULONG count = 0;
    LPCLSID ids = owner->GetPropPageIDs(count);
    // The result starts out empty and the count is filled in last, so a failed allocation never
    // leaves a count without an array.
    pPages->cElems = 0;
    pPages->pElems = nullptr;
    if (count == 0)
        return S_OK;
    // COM has the caller free this array with CoTaskMemFree, so the ids are copied into task
    // memory rather than handed out directly.
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(count * sizeof(GUID)));
    if (!pPages->pElems)
        return E_OUTOFMEMORY;
    std::memcpy(pPages->pElems, ids, count * sizeof(GUID));
    pPages->cElems = count;
    return S_OK;
}

// The high bit in the default colours marks them as system colour indexes rather than RGB values.
// The application lock taken here is paired with the unlock in the destructor.
COleControl::COleControl()
    : m_clrBackColor(0x80000000u | COLOR_WINDOW), m_clrForeColor(0x80000000u | COLOR_WINDOWTEXT), m_font(nullptr),
      m_pImpl(std::make_unique<Impl>(this)) {
    EnableAutomation();
    AfxOleLockApp();
    SetInitialSize(100, 50);
}

// The window is destroyed while the client site is still held, and the application lock is given
// up last.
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
    // The event point is added once. A later call can change the primary id but not the event id,
    // so GetGUID keeps agreeing with the connection point.
    if (piidEvents && !m_pImpl->eventPoint) {
        m_pImpl->eventIid = *piidEvents;
        m_pImpl->eventPoint = &m_pImpl->points.Add(*piidEvents);
    }
}

// Maps an interface id to the matching base of Impl. Each cast matters: the COM bases have
// separate vtable pointers, so an unadjusted Impl pointer would expose the wrong methods. No
// reference is added here, and ids not listed go to CWnd.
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
    // Both persistence interfaces derive from IPersist, so a direct cast would be ambiguous; the
    // stream one is used as the route.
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

// Reports a null id together with failure. GetUserType and GetMiscStatus test for that failure
// before they build a registry key.
HRESULT COleControl::GetClassID(LPCLSID pclsid) {
    if (pclsid)
        *pclsid = IID_NULL;
    return E_NOTIMPL;
}
