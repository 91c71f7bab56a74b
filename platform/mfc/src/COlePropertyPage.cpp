// Property pages of controls: IPropertyPage over a dialog, and the DDP_ exchange with the objects.
#include "mfc/COlePropertyPage.h"

#include "mfc/CDataExchange.h"
#include "mfc/COleObjectFactory.h"

#include "com/dispatch.h"
#include "com/objbase.h"
#include "win32/module.h"

#include <cstring>
#include <string>
#include <vector>

IMPLEMENT_DYNAMIC(COlePropertyPage, CDialog)

namespace {

// A member of type long (64-bit here), exchanged as a 32-bit long.
constexpr VARTYPE VT_LONGMEMBER = 20;

// The module of the object's most derived class: where its vtable lives.
HMODULE ModuleOf(const void* object) {
    HMODULE module = nullptr;
    // The first word of a polymorphic object is its vtable pointer, so passing that address names
    // the module holding the class. The reference count is left unchanged, so no FreeLibrary is
    // owed. On failure the result stays null.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       *static_cast<LPCSTR const*>(object), &module);
    return module;
}

// The page's module as the resource module while the page loads its template or strings.
class ResourceScope {
public:
    // The previous handle is saved even when module is null; the current handle then stays in
    // force and the destructor restores the same value.
    explicit ResourceScope(HMODULE module) : previous_(AfxGetResourceHandle()) {
        if (module)
            AfxSetResourceHandle(module);
    }
    ~ResourceScope() { AfxSetResourceHandle(previous_); }
    // A copy would restore the handle a second time, possibly after another scope had set its own.
    ResourceScope(const ResourceScope&) = delete;
    ResourceScope& operator=(const ResourceScope&) = delete;

private:
    HINSTANCE previous_;
};

// Builds a VARIANT from a member whose C++ type is implied by vt, so pv must point at exactly that
// type. A string result owns a new BSTR that the caller must clear. For an unhandled type, v stays
// empty and the result is false.
bool ToVariant(VARTYPE vt, const void* pv, VARIANT* v) {
    VariantInit(v);
    switch (vt) {
    case VT_I2:
        v->vt = VT_I2;
        v->iVal = *static_cast<const SHORT*>(pv);
        return true;
    case VT_I4:
        v->vt = VT_I4;
        v->lVal = *static_cast<const LONG*>(pv);
        return true;
    case VT_LONGMEMBER:
        // Sent as an ordinary 32-bit VT_I4, the form GetPropertyValue also asks for; only the low
        // 32 bits travel.
        v->vt = VT_I4;
        v->lVal = static_cast<LONG>(*static_cast<const long*>(pv));
        return true;
    case VT_BOOL:
        v->vt = VT_BOOL;
        // An int member holding 1 becomes VARIANT_TRUE, which is -1; any nonzero value counts as
        // true.
        v->boolVal = *static_cast<const int*>(pv) ? VARIANT_TRUE : VARIANT_FALSE;
        return true;
    case VT_R4:
        v->vt = VT_R4;
        v->fltVal = *static_cast<const float*>(pv);
        return true;
    case VT_R8:
        v->vt = VT_R8;
        v->dblVal = *static_cast<const double*>(pv);
        return true;
    case VT_BSTR:
        v->vt = VT_BSTR;
        v->bstrVal = telvio::com::AnsiToBstr(*static_cast<const CString*>(pv));
        return true;
    default:
        return false;
    }
}

} // namespace

#pragma push_macro("TranslateAccelerator")
#undef TranslateAccelerator

// The COM face of the page. It keeps no reference count: the IUnknown methods forward to the
// owner, so a client holding IPropertyPage keeps the whole page alive. The owner holds this object
// through m_pImpl, which makes the owner pointer valid for as long as this object exists.
struct COlePropertyPage::Impl final : IPropertyPage {
    explicit Impl(COlePropertyPage* owner) : owner(owner) {}
    ~Impl() { SetObjects(0, nullptr); }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return owner->ExternalQueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return owner->ExternalAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return owner->ExternalRelease(); }

    STDMETHODIMP SetPageSite(IPropertyPageSite* pPageSite) override {
        // The new site is referenced before the old one is released, so setting the same site
        // again cannot drop its last reference. Null just lets go of the current site.
        if (pPageSite)
            pPageSite->AddRef();
        if (owner->m_pPageSite)
            owner->m_pPageSite->Release();
        owner->m_pPageSite = pPageSite;
        return S_OK;
    }
    // Creates the page's window inside the frame and places it. A page that already has a window
    // is refused, so Deactivate must come before another Activate. Filling the controls can send
    // change notifications that reach OnCommand and mark the page dirty, hence the reset at the
    // end.
    STDMETHODIMP Activate(HWND hWndParent, LPCRECT pRect, BOOL) override {
        if (!pRect)
            return E_POINTER;
        if (owner->m_hWnd)
            return E_UNEXPECTED;
        if (!Create(hWndParent))
            return E_FAIL;
        owner->MoveWindow(pRect, FALSE);
        // Showing the values changed the controls, not the values.
        owner->m_bDirty = FALSE;
        return S_OK;
    }
    STDMETHODIMP Deactivate() override {
        if (owner->m_hWnd)
            owner->DestroyWindow();
        return S_OK;
    }
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* pPageInfo) override {
        if (!pPageInfo)
            return E_POINTER;
        std::memset(pPageInfo, 0, sizeof *pPageInfo);
        pPageInfo->cb = sizeof *pPageInfo;
        CString title = owner->m_strPageName;
        // An explicit page name wins; otherwise the caption string is loaded from the module of
        // the page's own class. If that load fails, the title is empty.
        if (title.IsEmpty()) {
            char text[256] = "";
            LoadStringA(ModuleOf(owner), owner->m_idCaption, text, sizeof text);
            title = text;
        }
        std::u16string wide = telvio::com::AnsiToWide(static_cast<LPCSTR>(title));
        // The caller frees the title with CoTaskMemFree, so it must come from the COM allocator.
        // The extra unit is the terminator: "Font" takes 5 units, 10 bytes.
        auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
        if (!copy)
            return E_OUTOFMEMORY;
        std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
        pPageInfo->pszTitle = copy;
        // The size of the template in pixels, as the dialog manager lays it out.
        // A page template is a child's, so it is measured inside a hidden window of its own.
        bool made = !owner->m_hWnd;
        HWND holder =
            made ? CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr) : nullptr;
        // The title is already in the structure here, so failure has to free it and null the
        // pointer, or the caller would be left with a dangling one.
        if (made && (!holder || !Create(holder))) {
            if (holder)
                ::DestroyWindow(holder);
            CoTaskMemFree(copy);
            pPageInfo->pszTitle = nullptr;
            return E_FAIL;
        }
        CRect rect;
        owner->GetWindowRect(&rect);
        pPageInfo->size.cx = rect.Width();
        pPageInfo->size.cy = rect.Height();
        // Only a window made for measuring is torn down; an active page is measured in place and
        // stays up.
        if (made) {
            owner->DestroyWindow();
            ::DestroyWindow(holder);
        }
        return S_OK;
    }
    // Replaces the objects being edited. The new list is complete before the old one is touched,
    // so a null entry or an object without IDispatch leaves the old list in force. Each entry
    // holds the reference given by QueryInterface. Calling with 0 and null empties the list.
    STDMETHODIMP SetObjects(ULONG cObjects, IUnknown** ppUnk) override {
        if (cObjects && !ppUnk)
            return E_POINTER;
        std::vector<LPDISPATCH> objects;
        for (ULONG i = 0; i < cObjects; ++i) {
            LPDISPATCH dispatch = nullptr;
            if (!ppUnk[i] || FAILED(ppUnk[i]->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
                for (LPDISPATCH d : objects)
                    d->Release();
                return E_NOINTERFACE;
            }
            objects.push_back(dispatch);
        }
        // Released only after the new references are taken, so an object present in both lists
        // survives.
        for (LPDISPATCH d : this->objects)
            d->Release();
        this->objects = std::move(objects);
        if (owner) {
            // The hook runs after the swap and before the reload, so an override sees the new
            // objects and can prepare for the refill.
            owner->OnObjectsChanged();
            if (owner->m_hWnd) {
                // Reloads the members and controls from the new objects; the page then counts as
                // unmodified.
                owner->UpdateData(FALSE);
                owner->m_bDirty = FALSE;
            }
        }
        return S_OK;
    }
    STDMETHODIMP Show(UINT nCmdShow) override {
        if (!owner->m_hWnd)
            return E_UNEXPECTED;
        owner->ShowWindow(static_cast<int>(nCmdShow));
        return S_OK;
    }
    STDMETHODIMP Move(LPCRECT pRect) override {
        if (!pRect)
            return E_POINTER;
        if (!owner->m_hWnd)
            return E_UNEXPECTED;
        owner->MoveWindow(pRect, TRUE);
        return S_OK;
    }
    STDMETHODIMP IsPageDirty() override { return owner->m_bDirty ? S_OK : S_FALSE; }
    // A clean page succeeds without touching the objects. Otherwise UpdateData(TRUE) runs the
    // dialog's exchange, where the DDP_ calls queue the writes and DDP_PostProcessing carries them
    // out. If it fails, the dirty flag stays set and Apply can be tried again.
    STDMETHODIMP Apply() override {
        if (!owner->m_bDirty)
            return S_OK;
        if (!owner->m_hWnd || !owner->UpdateData(TRUE))
            return E_FAIL;
        owner->m_bDirty = FALSE;
        return S_OK;
    }
    STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
    // S_FALSE tells the frame that the message was not used. The Windows macro of this name is
    // lifted around the struct so that the override keeps the interface's method name.
    STDMETHODIMP TranslateAccelerator(MSG* pMsg) override {
        if (!pMsg || !owner->m_hWnd)
            return S_FALSE;
        return IsDialogMessageA(owner->m_hWnd, pMsg) ? S_OK : S_FALSE;
    }

    // Creates the dialog with the page's own module as resource source, so the template is found
    // even when the page lives in a DLL. A null parent leaves it as the template made it.
    bool Create(HWND parent) {
        ResourceScope scope(ModuleOf(owner));
        if (!owner->Create(owner->m_idDlg, parent ? CWnd::FromHandle(parent) : nullptr))
            return false;
        // A page lives inside its frame.
        if (parent) {
            // SetParent does not alter the style bits, so the popup and frame styles are exchanged
            // for WS_CHILD first.
            owner->ModifyStyle(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, WS_CHILD, 0);
            ::SetParent(owner->m_hWnd, parent);
        }
        return true;
    }

    COlePropertyPage* owner;
    std::vector<LPDISPATCH> objects;
    // One write waiting for ApplyRecordedProperties. The name is copied, but member points into
    // the page and is read only when the write happens.
    struct Pending {
        CString name;
        VARTYPE vt;
        const void* member;
    };
    std::vector<Pending> pending;
};

#pragma pop_macro("TranslateAccelerator")

COlePropertyPage::COlePropertyPage(UINT idDlg, UINT idCaption)
    : CDialog(idDlg), m_pImpl(std::make_unique<Impl>(this)), m_idDlg(idDlg), m_idCaption(idCaption) {
    // Balanced by AfxOleUnlockApp in the destructor, so the application is held for as long as a
    // page exists.
    AfxOleLockApp();
}

COlePropertyPage::~COlePropertyPage() {
    // The window goes before the objects, because SetObjects refills a page that still has one.
    if (m_hWnd)
        DestroyWindow();
    m_pImpl->SetObjects(0, nullptr);
    if (m_pPageSite)
        m_pPageSite->Release();
    AfxOleUnlockApp();
}

LPUNKNOWN COlePropertyPage::GetInterfaceHook(REFIID iid) {
    if (IsEqualIID(iid, IID_IPropertyPage))
        return static_cast<IPropertyPage*>(m_pImpl.get());
    return CDialog::GetInterfaceHook(iid);
}

// Destroys the window while the derived page is still whole, so its message handlers can still
// run.
void COlePropertyPage::OnFinalRelease() {
    if (m_hWnd)
        DestroyWindow();
    CDialog::OnFinalRelease();
}

HRESULT COlePropertyPage::GetClassID(LPCLSID pclsid) {
    if (pclsid)
        *pclsid = IID_NULL;
    return E_NOTIMPL;
}

void COlePropertyPage::OnObjectsChanged() {}

// The array and its pointers are borrowed: no reference is added, and the next SetObjects
// invalidates them. With no objects the result is null and the count 0.
LPDISPATCH* COlePropertyPage::GetObjectArray(ULONG* pnObjects) {
    if (pnObjects)
        *pnObjects = static_cast<ULONG>(m_pImpl->objects.size());
    return m_pImpl->objects.empty() ? nullptr : m_pImpl->objects.data();
}

void COlePropertyPage::SetModifiedFlag(BOOL bModified) {
    BOOL changed = m_bDirty != bModified;
    m_bDirty = bModified;
    // The site hears only about changes, so typing many characters into an edit box reports dirty
    // once.
    if (changed && m_pPageSite)
        m_pPageSite->OnStatusChange(bModified ? PROPPAGESTATUS_DIRTY : PROPPAGESTATUS_CLEAN);
}

BOOL COlePropertyPage::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (HIWORD(wParam)) {
    case EN_CHANGE:
    case BN_CLICKED:
    case CBN_SELCHANGE:
    case CBN_EDITCHANGE: // CBN_SELCHANGE is LBN_SELCHANGE
        // lParam is the control's window and is zero for menus and accelerators. Their high words,
        // 0 and 1, equal BN_CLICKED and CBN_SELCHANGE, so without this test a menu command would
        // mark the page modified.
        if (lParam)
            SetModifiedFlag(TRUE);
        break;
    default:
        break;
    }
    return CDialog::OnCommand(wParam, lParam);
}

// Reads from the first object only, even when several are selected. When there is no object, or
// the lookup, call or conversion fails, pv is left untouched and the result is FALSE.
BOOL COlePropertyPage::GetPropertyValue(LPCSTR pszPropName, VARTYPE vt, void* pv) {
    if (m_pImpl->objects.empty())
        return FALSE;
    LPDISPATCH object = m_pImpl->objects.front();
    std::u16string wide = telvio::com::AnsiToWide(pszPropName);
    LPOLESTR names[] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id)))
        return FALSE;
    VARIANT value;
    VariantInit(&value);
    // The long member is a private marker here, so the object is asked for VT_I4 and the value is
    // widened when stored.
    VARTYPE asked = vt == VT_LONGMEMBER ? static_cast<VARTYPE>(VT_I4) : vt;
    HRESULT hr = telvio::com::InvokeDispatch(object, id, DISPATCH_PROPERTYGET, &value);
    // The object may answer in another type; a VT_I2 of 7 read for a CString member becomes "7".
    if (SUCCEEDED(hr))
        hr = VariantChangeType(&value, &value, 0, asked);
    if (FAILED(hr)) {
        VariantClear(&value);
        return FALSE;
    }
    switch (vt) {
    case VT_I2:
        *static_cast<SHORT*>(pv) = value.iVal;
        break;
    case VT_I4:
        *static_cast<LONG*>(pv) = value.lVal;
        break;
    case VT_LONGMEMBER:
        *static_cast<long*>(pv) = value.lVal;
        break;
    case VT_BOOL:
        *static_cast<int*>(pv) = value.boolVal ? 1 : 0;
        break;
    case VT_R4:
        *static_cast<float*>(pv) = value.fltVal;
        break;
    case VT_R8:
        *static_cast<double*>(pv) = value.dblVal;
        break;
    case VT_BSTR:
        *static_cast<CString*>(pv) = telvio::com::BstrToAnsi(value.bstrVal).c_str();
        break;
    default:
        break;
    }
    VariantClear(&value);
    return TRUE;
}

// Writes one value to all selected objects. A failure makes the result FALSE but does not stop the
// remaining writes; with no objects the result is TRUE.
BOOL COlePropertyPage::SetPropertyValue(LPCSTR pszPropName, VARTYPE vt, const void* pv) {
    VARIANT value;
    if (!ToVariant(vt, pv, &value))
        return FALSE;
    std::u16string wide = telvio::com::AnsiToWide(pszPropName);
    LPOLESTR names[] = {wide.data()};
    BOOL ok = TRUE;
    for (LPDISPATCH object : m_pImpl->objects) {
        // Looked up for each object, since objects of different classes may number the same
        // property differently.
        DISPID id = DISPID_UNKNOWN;
        if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id)) ||
            FAILED(telvio::com::InvokeDispatch(object, id, DISPATCH_PROPERTYPUT, nullptr, &value, 1)))
            ok = FALSE;
    }
    VariantClear(&value);
    return ok;
}

void COlePropertyPage::RecordPropertyToSet(LPCSTR pszPropName, VARTYPE vt, const void* pvMember) {
    m_pImpl->pending.push_back({pszPropName, vt, pvMember});
}

BOOL COlePropertyPage::ApplyRecordedProperties() {
    BOOL ok = TRUE;
    std::vector<Impl::Pending> pending;
    // Taking the queue first leaves it empty for the next save, even if a write leads back into
    // this page.
    pending.swap(m_pImpl->pending);
    for (const auto& p : pending)
        if (!SetPropertyValue(p.name, p.vt, p.member))
            ok = FALSE;
    return ok;
}

namespace {

// Loading reads the object at once, so a DDX_ call after it can show the value. Saving only
// records the member's address: the control's text reaches the member in that later DDX_ call, and
// the write must wait for it. Dialogs that are not property pages are ignored.
void Exchange(CDataExchange* pDX, LPCSTR name, VARTYPE vt, void* member) {
    auto* page = dynamic_cast<COlePropertyPage*>(pDX->m_pDlgWnd);
    if (!page)
        return;
    if (pDX->m_bSaveAndValidate)
        page->RecordPropertyToSet(name, vt, member);
    else
        page->GetPropertyValue(name, vt, member);
}

} // namespace

void DDP_Text(CDataExchange* pDX, int, short& member, LPCSTR pszPropName) {
    Exchange(pDX, pszPropName, VT_I2, &member);
}
void DDP_Text(CDataExchange* pDX, int, int& member, LPCSTR pszPropName) {
    // The exchange reads and writes the member through a LONG pointer, so the sizes must agree.
    static_assert(sizeof(int) == sizeof(LONG));
    Exchange(pDX, pszPropName, VT_I4, &member);
}
// The same 32 bits travel as a signed long: 4294967295 goes out as -1 and returns unchanged.
void DDP_Text(CDataExchange* pDX, int, UINT& member, LPCSTR pszPropName) {
    Exchange(pDX, pszPropName, VT_I4, &member);
}
void DDP_Text(CDataExchange* pDX, int, long& member, LPCSTR pszPropName) {
    Exchange(pDX, pszPropName, VT_LONGMEMBER, &member);
}
void DDP_Text(CDataExchange* pDX, int, float& member, LPCSTR pszPropName) {
    Exchange(pDX, pszPropName, VT_R4, &member);
}
void DDP_Text(CDataExchange* pDX, int, double& member, LPCSTR pszPropName) {
    Exchange(pDX, pszPropName, VT_R8, &member);
}
void DDP_Text(CDataExchange* pDX, int, CString& member, LPCSTR pszPropName) {
    Exchange(pDX, pszPropName, VT_BSTR, &member);
}
// The int member holds 0 or 1 after a successful load, whichever nonzero value the object
// returned.
void DDP_Check(CDataExchange* pDX, int, int& member, LPCSTR pszPropName) {
    Exchange(pDX, pszPropName, VT_BOOL, &member);
}

// Must follow the DDP_ and DDX_ calls of the exchange, when the members hold the controls' values.
// It does nothing on load.
void DDP_PostProcessing(CDataExchange* pDX) {
    auto* page = dynamic_cast<COlePropertyPage*>(pDX->m_pDlgWnd);
    if (page && pDX->m_bSaveAndValidate)
        page->ApplyRecordedProperties();
}
