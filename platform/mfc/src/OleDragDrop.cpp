// COleDataSource, COleDropSource, COleDropTarget and COleDataObject over the platform's drag and drop.
#include "mfc/COleDataObject.h"
#include "mfc/COleDataSource.h"
#include "mfc/COleDropSource.h"
#include "mfc/COleDropTarget.h"

#include "mfc/CWnd.h"

#include <cstring>

namespace {

// A given FORMATETC is taken whole and cfFormat and tymed are then ignored, so a caller that
// depends on one of those fields sets it again afterwards, as GetGlobalData and CacheData do.
FORMATETC FormatOf(CLIPFORMAT cfFormat, LPFORMATETC given, DWORD tymed) {
    if (given)
        return *given;
    // lindex -1 stands for the whole of the data, and the null ptd for no particular target
    // device.
    return FORMATETC{cfFormat, nullptr, DVASPECT_CONTENT, -1, tymed};
}

// A copy of a global block, for a receiver that frees what it gets.
HGLOBAL CopyGlobal(HGLOBAL from) {
    // GlobalSize gives the allocated size, which can be larger than what was once asked for, so a
    // copy may carry extra bytes at its end.
    const SIZE_T size = GlobalSize(from);
    HGLOBAL to = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!to)
        return nullptr;
    void* src = GlobalLock(from);
    void* dst = GlobalLock(to);
    if (src && dst && size)
        std::memcpy(dst, src, size);
    GlobalUnlock(to);
    GlobalUnlock(from);
    return to;
}

// Each nested interface object answers IUnknown and its own interface itself; other ids go on to
// its owner.
bool IsInterface(REFIID riid, REFIID own) {
    return IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, own);
}

} // namespace

// ---- COleDataObject

COleDataObject::~COleDataObject() {
    Release();
}

// Takes no reference of its own: with bAutoRelease the caller's reference passes to this object,
// which is why DragEnter and Drop call AddRef first. The object held before is let go first, even
// when it is the same one.
void COleDataObject::Attach(LPDATAOBJECT lpDataObject, BOOL bAutoRelease) {
    Release();
    m_lpDataObject = lpDataObject;
    m_bAutoRelease = bAutoRelease;
}

// Gives the pointer back without releasing it, so the reference is the caller's again. The
// enumerator came from that data object and goes with it.
LPDATAOBJECT COleDataObject::Detach() {
    if (m_lpEnumerator) {
        m_lpEnumerator->Release();
        m_lpEnumerator = nullptr;
    }
    LPDATAOBJECT d = m_lpDataObject;
    m_lpDataObject = nullptr;
    return d;
}

// Goes through Detach, so the member is already null when the data object's Release runs, and a
// second call does nothing.
void COleDataObject::Release() {
    LPDATAOBJECT d = Detach();
    if (d && m_bAutoRelease)
        d->Release();
}

BOOL COleDataObject::IsDataAvailable(CLIPFORMAT cfFormat, LPFORMATETC lpFormatEtc) {
    if (!m_lpDataObject)
        return FALSE;
    // tymed is a set of bits: the source has to offer only one of these media for the answer to be
    // yes.
    FORMATETC f = FormatOf(cfFormat, lpFormatEtc, TYMED_HGLOBAL | TYMED_ISTREAM | TYMED_FILE | TYMED_GDI);
    return m_lpDataObject->QueryGetData(&f) == S_OK;
}

// On TRUE the medium belongs to the caller, who frees it with ReleaseStgMedium.
BOOL COleDataObject::GetData(CLIPFORMAT cfFormat, LPSTGMEDIUM lpStgMedium, LPFORMATETC lpFormatEtc) {
    if (!m_lpDataObject || !lpStgMedium)
        return FALSE;
    FORMATETC f = FormatOf(cfFormat, lpFormatEtc, TYMED_HGLOBAL | TYMED_ISTREAM | TYMED_FILE | TYMED_GDI);
    return m_lpDataObject->GetData(&f, lpStgMedium) == S_OK;
}

// Gives the data as a global block that the caller owns and frees, or null when there is none.
HGLOBAL COleDataObject::GetGlobalData(CLIPFORMAT cfFormat, LPFORMATETC lpFormatEtc) {
    if (!m_lpDataObject)
        return nullptr;
    FORMATETC f = FormatOf(cfFormat, lpFormatEtc, TYMED_HGLOBAL);
    // A format given by the caller was copied whole and may name other media, while the code below
    // can use only a global block.
    f.tymed = TYMED_HGLOBAL;
    STGMEDIUM m{};
    if (m_lpDataObject->GetData(&f, &m) != S_OK)
        return nullptr;
    // The medium is checked even after S_OK, since hGlobal shares a union with the other handles
    // and would be misread for another kind.
    if (m.tymed != TYMED_HGLOBAL) {
        ReleaseStgMedium(&m);
        return nullptr;
    }
    if (!m.pUnkForRelease)
        return m.hGlobal; // ours now
    // With pUnkForRelease set the block still belongs to the source, and ReleaseStgMedium hands it
    // back. The copy must therefore be made before that call.
    HGLOBAL copy = CopyGlobal(m.hGlobal);
    ReleaseStgMedium(&m);
    return copy;
}

// Starts the walk afresh, dropping an enumerator left from an earlier one. With no data object
// attached it stays null and GetNextFormat answers FALSE at once.
void COleDataObject::BeginEnumFormats() {
    if (m_lpEnumerator) {
        m_lpEnumerator->Release();
        m_lpEnumerator = nullptr;
    }
    if (m_lpDataObject)
        m_lpDataObject->EnumFormatEtc(DATADIR_GET, &m_lpEnumerator);
}

BOOL COleDataObject::GetNextFormat(LPFORMATETC lpFormatEtc) {
    if (!m_lpEnumerator || !lpFormatEtc)
        return FALSE;
    ULONG n = 0;
    // Next answers S_FALSE when the formats have run out, which ends the caller's loop with FALSE.
    return m_lpEnumerator->Next(1, lpFormatEtc, &n) == S_OK && n == 1;
}

// ---- COleDataSource

COleDataSource::COleDataSource() {
    // The nested object has no count of its own. It reaches the owner's through this pointer, so
    // it must be set before the interface is handed out.
    m_xDataObject.owner = this;
}

COleDataSource::~COleDataSource() {
    Empty();
}

// The block passes to the cache: pUnkForRelease stays null in the zeroed medium, so
// ReleaseStgMedium will free the block itself.
void COleDataSource::CacheGlobalData(CLIPFORMAT cfFormat, HGLOBAL hGlobal, LPFORMATETC lpFormatEtc) {
    STGMEDIUM m{};
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = hGlobal;
    CacheData(cfFormat, &m, lpFormatEtc);
}

// The medium is copied as a plain struct, handle and all, so its ownership moves here and the
// caller must not release it afterwards. A null medium is ignored.
void COleDataSource::CacheData(CLIPFORMAT cfFormat, LPSTGMEDIUM lpStgMedium, LPFORMATETC lpFormatEtc) {
    if (!lpStgMedium)
        return;
    Item item{FormatOf(cfFormat, lpFormatEtc, lpStgMedium->tymed), *lpStgMedium};
    // Set again even when the caller gave a FORMATETC, because Find matches on these fields and
    // they must agree with what the medium holds.
    item.format.cfFormat = cfFormat;
    item.format.tymed = lpStgMedium->tymed;
    // A second item of the same format replaces the first.
    for (Item& old : m_items) {
        // The same format in another medium is kept beside the first: text as a global block and
        // as a stream makes two items. The aspect is not compared, so a new aspect replaces the
        // old item. The old medium is released before its handle is overwritten, or it would leak.
        if (old.format.cfFormat == cfFormat && old.format.tymed == item.format.tymed) {
            ReleaseStgMedium(&old.medium);
            old = item;
            return;
        }
    }
    m_items.push_back(item);
}

void COleDataSource::Empty() {
    for (Item& item : m_items)
        ReleaseStgMedium(&item.medium);
    m_items.clear();
}

// Takes the first match in the order of caching. The wanted tymed is a mask: a request for
// TYMED_HGLOBAL | TYMED_ISTREAM (1 | 4 = 5) matches a stream item, since 4 & 5 is not zero. A zero
// aspect matches every aspect. The result points into m_items and does not outlive Empty.
const COleDataSource::Item* COleDataSource::Find(const FORMATETC* wanted) const {
    for (const Item& item : m_items) {
        if (item.format.cfFormat == wanted->cfFormat && (item.format.tymed & wanted->tymed) &&
            (wanted->dwAspect == 0 || item.format.dwAspect == wanted->dwAspect))
            return &item;
    }
    return nullptr;
}

// Runs the whole drag and returns when it is over. OnBeginDrag first decides whether the press
// becomes a drag at all; only then does the platform's loop start, calling back through the two
// nested interface objects.
DROPEFFECT COleDataSource::DoDragDrop(DWORD dwEffects, LPCRECT lpRectStartDrag, COleDropSource* pDropSource) {
    COleDropSource standard;
    if (!pDropSource)
        pDropSource = &standard;
    if (lpRectStartDrag) {
        pDropSource->m_rectStartDrag = *lpRectStartDrag;
    } else {
        // Around the press: the message that started this, not the cursor now.
        const DWORD at = GetMessagePos();
        // The SHORT casts keep the sign: on a monitor left of the primary one x can be 0xFFF6,
        // which is -10 and not 65526.
        const int x = static_cast<SHORT>(LOWORD(at)), y = static_cast<SHORT>(HIWORD(at));
        // PtInRect leaves out the right and bottom edges, hence the + 1. With a distance of 2, a
        // press at x = 100 gives 98 to 103, so 98 to 102 count as not yet moved.
        pDropSource->m_rectStartDrag.SetRect(x - DD_DEFDRAGMINDIST, y - DD_DEFDRAGMINDIST, x + DD_DEFDRAGMINDIST + 1,
                                             y + DD_DEFDRAGMINDIST + 1);
    }
    // QueryContinueDrag reads this flag: a button released while it is FALSE is a cancel, not a
    // drop. It is cleared here since a source object can serve several drags.
    pDropSource->m_bDragStarted = FALSE;
    if (!pDropSource->OnBeginDrag(CWnd::GetFocus()))
        return DROPEFFECT_NONE;
    pDropSource->m_bDragStarted = TRUE;
    DWORD effect = DROPEFFECT_NONE;
    const HRESULT hr = ::DoDragDrop(&m_xDataObject, pDropSource->GetDropSource(), dwEffects, &effect);
    // The effect counts only when a drop took place; a cancelled or failed drag reports
    // DROPEFFECT_NONE.
    return hr == DRAGDROP_S_DROP ? effect : DROPEFFECT_NONE;
}

LPUNKNOWN COleDataSource::GetInterfaceHook(REFIID iid) {
    if (IsEqualIID(iid, IID_IDataObject))
        return &m_xDataObject;
    return CCmdTarget::GetInterfaceHook(iid);
}

STDMETHODIMP COleDataSource::XDataObject::QueryInterface(REFIID riid, void** ppv) {
    if (ppv && IsInterface(riid, IID_IDataObject)) {
        *ppv = this;
        AddRef();
        return S_OK;
    }
    return owner->ExternalQueryInterface(riid, ppv);
}
STDMETHODIMP_(ULONG) COleDataSource::XDataObject::AddRef() {
    return owner->ExternalAddRef();
}
STDMETHODIMP_(ULONG) COleDataSource::XDataObject::Release() {
    return owner->ExternalRelease();
}

STDMETHODIMP COleDataSource::XDataObject::GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) {
    if (!pformatetcIn || !pmedium)
        return E_INVALIDARG;
    const Item* item = owner->Find(pformatetcIn);
    if (!item)
        return DV_E_FORMATETC;
    *pmedium = STGMEDIUM{};
    // Switches on the cached item's medium and not on the request, whose tymed may name several.
    switch (item->medium.tymed) {
    case TYMED_HGLOBAL:
        pmedium->hGlobal = CopyGlobal(item->medium.hGlobal);
        if (!pmedium->hGlobal)
            return E_OUTOFMEMORY;
        break;
    // A stream is shared, not copied: the receiver gets the same object with one more reference,
    // and so the same seek position.
    case TYMED_ISTREAM:
        pmedium->pstm = item->medium.pstm;
        pmedium->pstm->AddRef();
        break;
    default:
        return DV_E_TYMED;
    }
    // Set last, so that a failed call leaves the cleared medium as TYMED_NULL with nothing to
    // release.
    pmedium->tymed = item->medium.tymed;
    return S_OK;
}

// Fills a block that the caller allocated and keeps. It must be at least as large as the item: 16
// bytes into a block of 8 is refused, while in a larger block the rest is left as it was.
STDMETHODIMP COleDataSource::XDataObject::GetDataHere(FORMATETC* pformatetc, STGMEDIUM* pmedium) {
    if (!pformatetc || !pmedium)
        return E_INVALIDARG;
    const Item* item = owner->Find(pformatetc);
    if (!item)
        return DV_E_FORMATETC;
    if (item->medium.tymed != TYMED_HGLOBAL || pmedium->tymed != TYMED_HGLOBAL || !pmedium->hGlobal)
        return DV_E_TYMED;
    const SIZE_T size = GlobalSize(item->medium.hGlobal);
    if (GlobalSize(pmedium->hGlobal) < size)
        return STG_E_MEDIUMFULL;
    void* src = GlobalLock(item->medium.hGlobal);
    void* dst = GlobalLock(pmedium->hGlobal);
    if (src && dst && size)
        std::memcpy(dst, src, size);
    GlobalUnlock(pmedium->hGlobal);
    GlobalUnlock(item->medium.hGlobal);
    return S_OK;
}

STDMETHODIMP COleDataSource::XDataObject::QueryGetData(FORMATETC* pformatetc) {
    if (!pformatetc)
        return E_INVALIDARG;
    return owner->Find(pformatetc) ? S_OK : DV_E_FORMATETC;
}

// Says that the data does not vary with the target device; the interface asks for a null ptd along
// with this answer.
STDMETHODIMP COleDataSource::XDataObject::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* pformatetcOut) {
    if (pformatetcOut)
        pformatetcOut->ptd = nullptr;
    return DATA_S_SAMEFORMATETC;
}

STDMETHODIMP COleDataSource::XDataObject::SetData(FORMATETC*, STGMEDIUM*, BOOL) {
    return E_NOTIMPL;
}

STDMETHODIMP COleDataSource::XDataObject::EnumFormatEtc(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc) {
    if (!ppenumFormatEtc)
        return E_POINTER;
    *ppenumFormatEtc = nullptr;
    // Only the formats to get can be listed, in keeping with SetData, which accepts nothing.
    if (dwDirection != DATADIR_GET)
        return E_NOTIMPL;
    std::vector<FORMATETC> formats;
    for (const Item& item : owner->m_items) {
        formats.push_back(item.format);
        // Clears the target device in the copy alone; the cached item keeps its own.
        formats.back().ptd = nullptr;
    }
    return CreateFormatEnumerator(static_cast<UINT>(formats.size()), formats.data(), ppenumFormatEtc);
}

STDMETHODIMP COleDataSource::XDataObject::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) {
    return OLE_E_ADVISENOTSUPPORTED;
}
STDMETHODIMP COleDataSource::XDataObject::DUnadvise(DWORD) {
    return OLE_E_ADVISENOTSUPPORTED;
}
STDMETHODIMP COleDataSource::XDataObject::EnumDAdvise(IEnumSTATDATA**) {
    return OLE_E_ADVISENOTSUPPORTED;
}

// ---- COleDropSource

COleDropSource::COleDropSource() {
    m_xDropSource.owner = this;
    m_dwButtonCancel = MK_RBUTTON;
    m_dwButtonDrop = MK_LBUTTON;
}

COleDropSource::~COleDropSource() = default;

// Cancelling is tested before dropping, so Escape wins over a release seen in the same call. With
// the default buttons, MK_LBUTTON alone goes on, no button drops, and both buttons together
// cancel.
SCODE COleDropSource::QueryContinueDrag(BOOL bEscapePressed, DWORD dwKeyState) {
    if (bEscapePressed || (dwKeyState & m_dwButtonCancel))
        return DRAGDROP_S_CANCEL;
    if (!(dwKeyState & m_dwButtonDrop))
        return m_bDragStarted ? DRAGDROP_S_DROP : DRAGDROP_S_CANCEL;
    return S_OK;
}

SCODE COleDropSource::GiveFeedback(DROPEFFECT) {
    return DRAGDROP_S_USEDEFAULTCURSORS;
}

// Waits in a message loop of its own until the press proves to be a drag. TRUE when the mouse
// leaves m_rectStartDrag, or when the delay has passed with a button still down; FALSE on a
// release, a new press, Escape or WM_QUIT.
BOOL COleDropSource::OnBeginDrag(CWnd* pWnd) {
    HWND captured = pWnd ? pWnd->GetSafeHwnd() : nullptr;
    // With the capture, moves and releases outside the window still arrive in this loop.
    if (captured)
        SetCapture(captured);
    const DWORD start = GetTickCount();
    BOOL begins = FALSE;
    for (;;) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms.
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= DD_DEFDRAGDELAY) {
            begins = (GetKeyState(VK_LBUTTON) < 0 || GetKeyState(VK_RBUTTON) < 0) ? TRUE : FALSE;
            break;
        }
        MSG msg{};
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // Sleeps until input comes or the rest of the delay is over. elapsed is below the
            // delay here, so the difference cannot wrap.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, DD_DEFDRAGDELAY - elapsed, QS_ALLINPUT);
            continue;
        }
        if (msg.message == WM_QUIT) {
            // PeekMessageA has taken the quit out of the queue; it is posted again so that the
            // outer message loop sees it too.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (msg.message == WM_MOUSEMOVE || msg.message == WM_NCMOUSEMOVE) {
            // msg.pt is in screen coordinates, so the rectangle must be as well, also when the
            // caller of DoDragDrop passes it.
            if (!m_rectStartDrag.PtInRect(msg.pt)) {
                begins = TRUE;
                break;
            }
            continue;
        }
        if (msg.message == WM_LBUTTONUP || msg.message == WM_RBUTTONUP || msg.message == WM_NCLBUTTONUP ||
            msg.message == WM_NCRBUTTONUP || msg.message == WM_LBUTTONDOWN || msg.message == WM_RBUTTONDOWN)
            break;
        // Keys are swallowed while waiting, so the focused window does not act on them.
        if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
            if (msg.wParam == VK_ESCAPE)
                break;
            continue;
        }
        if (msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP)
            continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // A message dispatched above may have moved the capture to another window, which must then
    // keep it.
    if (captured && GetCapture() == captured)
        ReleaseCapture();
    return begins;
}

LPUNKNOWN COleDropSource::GetInterfaceHook(REFIID iid) {
    if (IsEqualIID(iid, IID_IDropSource))
        return &m_xDropSource;
    return CCmdTarget::GetInterfaceHook(iid);
}

STDMETHODIMP COleDropSource::XDropSource::QueryInterface(REFIID riid, void** ppv) {
    if (ppv && IsInterface(riid, IID_IDropSource)) {
        *ppv = this;
        AddRef();
        return S_OK;
    }
    return owner->ExternalQueryInterface(riid, ppv);
}
STDMETHODIMP_(ULONG) COleDropSource::XDropSource::AddRef() {
    return owner->ExternalAddRef();
}
STDMETHODIMP_(ULONG) COleDropSource::XDropSource::Release() {
    return owner->ExternalRelease();
}
STDMETHODIMP COleDropSource::XDropSource::QueryContinueDrag(BOOL fEscapePressed, DWORD grfKeyState) {
    return owner->QueryContinueDrag(fEscapePressed, grfKeyState);
}
STDMETHODIMP COleDropSource::XDropSource::GiveFeedback(DWORD dwEffect) {
    return owner->GiveFeedback(dwEffect);
}

// ---- COleDropTarget

COleDropTarget::COleDropTarget() {
    m_xDropTarget.owner = this;
}

COleDropTarget::~COleDropTarget() {
    // Ends the registration before m_xDropTarget goes, since the platform would otherwise keep
    // calling into it.
    Revoke();
}

BOOL COleDropTarget::Register(CWnd* pWnd) {
    // One target serves one window at a time: a second Register fails until Revoke has cleared
    // m_hWnd.
    if (!pWnd || !pWnd->GetSafeHwnd() || m_hWnd)
        return FALSE;
    if (RegisterDragDrop(pWnd->GetSafeHwnd(), &m_xDropTarget) != S_OK)
        return FALSE;
    // Set only after success, so Revoke does not revoke a registration this object never made.
    m_hWnd = pWnd->GetSafeHwnd();
    return TRUE;
}

void COleDropTarget::Revoke() {
    if (m_hWnd) {
        RevokeDragDrop(m_hWnd);
        m_hWnd = nullptr;
    }
    // Lets go of a data object still held when the target is revoked in the middle of a drag.
    m_dataObject.Release();
}

// Forwards to OnDragOver, so a class that overrides only that one answers the same on entering.
// The defaults take nothing.
DROPEFFECT COleDropTarget::OnDragEnter(CWnd* pWnd, COleDataObject* pDataObject, DWORD dwKeyState, CPoint point) {
    return OnDragOver(pWnd, pDataObject, dwKeyState, point);
}

DROPEFFECT COleDropTarget::OnDragOver(CWnd*, COleDataObject*, DWORD, CPoint) {
    return DROPEFFECT_NONE;
}

void COleDropTarget::OnDragLeave(CWnd*) {}

BOOL COleDropTarget::OnDrop(CWnd*, COleDataObject*, DROPEFFECT, CPoint) {
    return FALSE;
}

CPoint COleDropTarget::ClientPoint(POINTL pt) const {
    POINT p{pt.x, pt.y};
    if (m_hWnd)
        ::ScreenToClient(m_hWnd, &p);
    return CPoint(p);
}

LPUNKNOWN COleDropTarget::GetInterfaceHook(REFIID iid) {
    if (IsEqualIID(iid, IID_IDropTarget))
        return &m_xDropTarget;
    return CCmdTarget::GetInterfaceHook(iid);
}

STDMETHODIMP COleDropTarget::XDropTarget::QueryInterface(REFIID riid, void** ppv) {
    if (ppv && IsInterface(riid, IID_IDropTarget)) {
        *ppv = this;
        AddRef();
        return S_OK;
    }
    return owner->ExternalQueryInterface(riid, ppv);
}
STDMETHODIMP_(ULONG) COleDropTarget::XDropTarget::AddRef() {
    return owner->ExternalAddRef();
}
STDMETHODIMP_(ULONG) COleDropTarget::XDropTarget::Release() {
    return owner->ExternalRelease();
}

STDMETHODIMP COleDropTarget::XDropTarget::DragEnter(IDataObject* pDataObj, DWORD grfKeyState, POINTL pt,
                                                    DWORD* pdwEffect) {
    if (!pdwEffect)
        return E_INVALIDARG;
    // The data object is held from here to the leave or the drop.
    pDataObj->AddRef();
    // Attach takes over the reference added above, and releases an object still held from an
    // earlier drag. The handler's answer is then masked with the effects the source allows: copy
    // and move (3) with an answer of move (2) leaves 2, with link (4) leaves none.
    owner->m_dataObject.Attach(pDataObj, TRUE);
    *pdwEffect &=
        owner->OnDragEnter(CWnd::FromHandle(owner->m_hWnd), &owner->m_dataObject, grfKeyState, owner->ClientPoint(pt));
    return S_OK;
}

STDMETHODIMP COleDropTarget::XDropTarget::DragOver(DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) {
    if (!pdwEffect)
        return E_INVALIDARG;
    *pdwEffect &=
        owner->OnDragOver(CWnd::FromHandle(owner->m_hWnd), &owner->m_dataObject, grfKeyState, owner->ClientPoint(pt));
    return S_OK;
}

STDMETHODIMP COleDropTarget::XDropTarget::DragLeave() {
    owner->OnDragLeave(CWnd::FromHandle(owner->m_hWnd));
    owner->m_dataObject.Release();
    return S_OK;
}

STDMETHODIMP COleDropTarget::XDropTarget::Drop(IDataObject* pDataObj, DWORD, POINTL pt, DWORD* pdwEffect) {
    if (!pdwEffect)
        return E_INVALIDARG;
    // The drop works on the object passed to it, through a local wrapper with its own reference,
    // which the wrapper's destructor gives back on return.
    COleDataObject data;
    pDataObj->AddRef();
    data.Attach(pDataObj, TRUE);
    const DROPEFFECT effect = *pdwEffect;
    const BOOL taken = owner->OnDrop(CWnd::FromHandle(owner->m_hWnd), &data, effect, owner->ClientPoint(pt));
    *pdwEffect = taken ? effect : DROPEFFECT_NONE;
    // No DragLeave follows a drop, so the reference taken in DragEnter ends here.
    owner->m_dataObject.Release();
    return S_OK;
}
