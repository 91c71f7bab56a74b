// An in-process server for the runtime's tests: one aggregatable class with a dispatch table and events, and
// two property pages over it.
#include "TestServer.h"

#include "com/dispatch.h"
#include "com/ocidl.h"
#include "com/olectl.h"
#include "com/refcounted.h"
#include "com/server.h"
#include "win32/module.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace {

// Both object kinds of the server raise this count in their constructors and lower it in their
// destructors, and DllCanUnloadNow answers from it. It is atomic because the object class is
// registered as "Both", so objects can come and go on different threads.
std::atomic<LONG> g_serverCount{0};

const telvio::com::ClassRegistration kRegistration = {CLSID_ComTestObject, "Telvio COM test object", "Telvio.ComTest.1",
                                                      "Telvio.ComTest", "Both"};
// The pages pass null where the object class gives its two ProgID strings, so they are reached by
// CLSID alone.
const telvio::com::ClassRegistration kPageRegistrations[] = {
    {CLSID_ComTestPageGeneral, "Telvio COM test page General", nullptr, nullptr, "Apartment"},
    {CLSID_ComTestPageDetails, "Telvio COM test page Details", nullptr, nullptr, "Apartment"},
};

class TestObject final : public telvio::com::UnknownBase, public IDispatch, public IConnectionPointContainer {
public:
    // The handlers capture this. They live in table_, a member, so they go when the object goes.
    // events_ points into points_ and is borrowed, never released.
    explicit TestObject(IUnknown* outer) : UnknownBase(outer), points_(this) {
        ++g_serverCount;
        events_ = &points_.Add(DIID_ComTestEvents);
        table_.AddProperty(
            kDispValue, "Value", VT_I4,
            [this](VARIANT* v) {
                v->vt = VT_I4;
                v->lVal = value_;
                return S_OK;
            },
            [this](const VARIANT& v) {
                // The setter reads lVal without looking at vt, relying on the table to have
                // converted the value to VT_I4. A put of the string "41" therefore stores 41.
                value_ = v.lVal;
                return S_OK;
            });
        table_.AddProperty(
            kDispName, "Name", VT_BSTR,
            [this](VARIANT* v) {
                v->vt = VT_BSTR;
                // Each get allocates a fresh BSTR, which the receiver of the VARIANT has to clear.
                v->bstrVal = telvio::com::AnsiToBstr(name_.c_str());
                return S_OK;
            },
            [this](const VARIANT& v) {
                name_ = telvio::com::BstrToAnsi(v.bstrVal);
                return S_OK;
            });
        // Arguments are numbered in call order here, the reverse of their order in DISPPARAMS. The
        // second is read only if the first converted, so the first failure is the one returned.
        // "40" and 2 give 42.
        table_.Add(kDispAdd, "Add", DISPATCH_METHOD, [](telvio::com::DispatchCall& call) {
            if (call.ArgCount() != 2)
                return DISP_E_BADPARAMCOUNT;
            LONG a, b;
            HRESULT hr = call.ArgLong(0, &a);
            if (SUCCEEDED(hr))
                hr = call.ArgLong(1, &b);
            if (SUCCEEDED(hr))
                call.SetLong(a + b);
            return hr;
        });
        // The caller sees DISP_E_EXCEPTION as the result, while E_ACCESSDENIED and the two strings
        // travel in EXCEPINFO.
        table_.Add(kDispFail, "Fail", DISPATCH_METHOD,
                   [](telvio::com::DispatchCall& call) { return call.Raise(E_ACCESSDENIED, "ComTest", "refused"); });
        table_.Add(kDispFire, "Fire", DISPATCH_METHOD, [this](telvio::com::DispatchCall& call) {
            std::string text;
            HRESULT hr = call.ArgString(0, &text);
            if (FAILED(hr))
                return hr;
            // Filled in call order, text and then value. A sink finds them reversed, with the text
            // in rgvarg[1] and the value in rgvarg[0].
            VARIANT args[2];
            args[0].vt = VT_BSTR;
            args[0].bstrVal = telvio::com::AnsiToBstr(text.c_str());
            args[1].vt = VT_I4;
            args[1].lVal = value_;
            hr = events_->FireDispatch(kEventChanged, args, 2);
            // The event's arguments stay the sender's, so the BSTR is freed here whether or not
            // firing succeeded. args[1] is a plain number and owns nothing.
            VariantClear(&args[0]);
            return hr;
        });
    }
    ~TestObject() override { --g_serverCount; }

    TELVIO_DELEGATING_IUNKNOWN

    TELVIO_IDISPATCH_FROM_TABLE(table_)
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** e) override { return points_.EnumConnectionPoints(e); }
    STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** cp) override {
        return points_.FindConnectionPoint(riid, cp);
    }

    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
        // The first query goes to the inner unknown. When aggregated, the object's ordinary
        // IUnknown methods speak for the outer object, which would answer the query in its place.
        return telvio::com::QueryNewObject((new TestObject(outer))->Inner(), riid, ppv);
    }

protected:
    // The object has several base subobjects at different addresses, so each interface needs its
    // own static_cast. Passing this on as a bare void pointer would hand out the wrong vtable.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IDispatch))
            return Found(static_cast<IDispatch*>(this), ppv);
        if (IsEqualIID(riid, IID_IConnectionPointContainer))
            return Found(static_cast<IConnectionPointContainer*>(this), ppv);
        return E_NOINTERFACE;
    }

private:
    telvio::com::DispatchTable table_;
    telvio::com::ConnectionPointList points_;
    telvio::com::ConnectionPoint* events_ = nullptr;
    // Served as the Value property and also sent as the second argument of the Changed event, as
    // it stands when Fire runs.
    LONG value_ = 0;
    std::string name_;
};

#pragma push_macro("TranslateAccelerator")
#undef TranslateAccelerator

// A property page as the system's pages are: a child window made on Activate, dirty after a change, the object's
// property written on Apply.
class TestPage final : public telvio::com::RefCounted<telvio::com::Answers<IPropertyPage, IID_IPropertyPage>> {
public:
    explicit TestPage(const char* title) : title_(title) { ++g_serverCount; }

    // A site is accepted only while none is set, and null only while one is. To change sites a
    // caller must first pass null, and a repeat of either call gives E_UNEXPECTED.
    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override {
        if (site && !site_) {
            site_ = site;
            site_->AddRef();
            return S_OK;
        }
        if (!site && site_) {
            site_->Release();
            site_ = nullptr;
            return S_OK;
        }
        return E_UNEXPECTED;
    }
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL) override {
        HINSTANCE instance = GetModuleHandleA(nullptr);
        WNDCLASSA wc{};
        wc.lpfnWndProc = &TestPage::WindowProc;
        wc.hInstance = instance;
        // A system colour is given to a window class as its index plus one, cast to a brush
        // handle.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
        wc.lpszClassName = kPageClass;
        RegisterClassA(&wc); // fails harmlessly while the other page's window has it
        // The last argument reaches WindowProc in WM_NCCREATE and ties the window to this page.
        // Without WS_VISIBLE the window stays hidden until Show. WS_EX_CONTROLPARENT lets dialog
        // keyboard navigation enter the page's controls.
        window_ = CreateWindowExA(WS_EX_CONTROLPARENT, kPageClass, title_, WS_CHILD, rect->left, rect->top,
                                  rect->right - rect->left, rect->bottom - rect->top, parent, nullptr, instance, this);
        if (!window_)
            return E_FAIL;
        // For a child window the menu parameter carries the control's id, which comes back in the
        // low word of WM_COMMAND's wParam.
        CreateWindowExA(0, "BUTTON", "Changed", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 10, 10, 120, 20,
                        window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPageCheckId)), instance, nullptr);
        Log("Activate");
        return S_OK;
    }
    STDMETHODIMP Deactivate() override {
        if (!window_)
            return E_UNEXPECTED;
        // The window goes first because a class with a live window can't be unregistered. Clearing
        // window_ keeps the destructor from destroying it again and makes Show and Move refuse
        // until the next Activate.
        DestroyWindow(window_);
        window_ = nullptr;
        UnregisterClassA(kPageClass, GetModuleHandleA(nullptr)); // refused while another page still has a window
        Log("Deactivate");
        return S_OK;
    }
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override {
        if (!info)
            return E_POINTER;
        std::u16string title = telvio::com::AnsiToWide(title_);
        // The caller frees the title with CoTaskMemFree, so it must come from the COM task
        // allocator. The extra unit holds the terminator: "General" takes 8 units, 16 bytes.
        auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc((title.size() + 1) * sizeof(OLECHAR)));
        if (!text)
            return E_OUTOFMEMORY;
        std::copy(title.begin(), title.end(), text);
        text[title.size()] = 0;
        info->pszTitle = text;
        info->size = {kPageWidth, kPageHeight};
        info->pszDocString = nullptr;
        info->pszHelpFile = nullptr;
        info->dwHelpContext = 0;
        return S_OK;
    }
    STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override {
        // A count of zero means let go of the object. The log entry is written before the release
        // because Log needs object_ to write to.
        if (count == 0) {
            if (!object_)
                return E_UNEXPECTED;
            Log("Release");
            object_->Release();
            object_ = nullptr;
            return S_OK;
        }
        if (!objects)
            return E_POINTER;
        // Only the first object is used, whatever the count. The reference the query returns is
        // kept until a call with count zero or the destructor.
        if (FAILED(objects[0]->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object_))))
            return E_NOINTERFACE;
        Log("SetObjects");
        return S_OK;
    }
    STDMETHODIMP Show(UINT command) override {
        if (!window_)
            return E_UNEXPECTED;
        ShowWindow(window_, static_cast<int>(command));
        // Every command other than SW_HIDE is logged as "Show".
        Log(command == SW_HIDE ? "Hide" : "Show");
        return S_OK;
    }
    STDMETHODIMP Move(LPCRECT rect) override {
        if (!window_ || !rect)
            return E_UNEXPECTED;
        return MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE)
                   ? S_OK
                   : E_FAIL;
    }
    // Both answers are success codes, so a caller must compare with S_OK; SUCCEEDED would be true
    // for a clean page too.
    STDMETHODIMP IsPageDirty() override { return dirty_ ? S_OK : S_FALSE; }
    // Reads Value, adds one and writes it back, so applying both pages once over a new object
    // takes it from 0 to 2. The log entry comes before the work and appears even if that fails,
    // while the dirty flag falls only after a successful put.
    STDMETHODIMP Apply() override {
        if (!object_)
            return E_UNEXPECTED;
        Log("Apply");
        VARIANT value;
        VariantInit(&value);
        HRESULT hr = telvio::com::InvokeDispatch(object_, kDispValue, DISPATCH_PROPERTYGET, &value);
        if (SUCCEEDED(hr)) {
            value.lVal += 1;
            hr = telvio::com::InvokeDispatch(object_, kDispValue, DISPATCH_PROPERTYPUT, nullptr, &value, 1);
        }
        if (SUCCEEDED(hr))
            dirty_ = false;
        return hr;
    }
    STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
    // A macro of this name in force here would rewrite both the method and the call, hence the
    // undefinition around the class. With no site, S_FALSE says the key was not handled.
    STDMETHODIMP TranslateAccelerator(MSG* msg) override { return site_ ? site_->TranslateAccelerator(msg) : S_FALSE; }

    // The factory's creator function has no parameter for a title, so each page class gets a small
    // function that binds its own.
    static HRESULT CreateGeneral(IUnknown*, REFIID riid, void** ppv) { return Create("General", riid, ppv); }
    static HRESULT CreateDetails(IUnknown*, REFIID riid, void** ppv) { return Create("Details", riid, ppv); }

private:
    // Private, so outside code can't delete a page directly. The window is destroyed first because
    // its user data points at this object and WindowProc would follow that pointer.
    ~TestPage() override {
        if (window_)
            DestroyWindow(window_);
        if (object_)
            object_->Release();
        if (site_)
            site_->Release();
        --g_serverCount;
    }

    static HRESULT Create(const char* title, REFIID riid, void** ppv) {
        return telvio::com::QueryNewObject(new TestPage(title), riid, ppv);
    }

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        // Stores the page pointer before it is first needed. The message still goes on to
        // DefWindowProcA, whose nonzero answer lets creation continue. Until the pointer is
        // stored, page is null and messages get default handling.
        if (msg == WM_NCCREATE)
            SetWindowLongPtrA(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
        auto* page = reinterpret_cast<TestPage*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (page && msg == WM_COMMAND && LOWORD(wParam) == kPageCheckId && HIWORD(wParam) == BN_CLICKED) {
            // Any click marks the page dirty, including one that clears the box again. The flag is
            // set before the site is told, so a site that calls IsPageDirty from inside
            // OnStatusChange gets S_OK.
            page->dirty_ = true;
            if (page->site_)
                page->site_->OnStatusChange(PROPPAGESTATUS_DIRTY);
            return 0;
        }
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }

    // Appends "<title>:<call>;" to the object's Name.
    void Log(const char* call) {
        // With no object there is nowhere to write, so calls made before SetObjects leave no
        // trace. Otherwise Name is read, extended and put back: "General:SetObjects;" becomes
        // "General:SetObjects;General:Activate;".
        if (!object_)
            return;
        VARIANT name;
        VariantInit(&name);
        if (FAILED(telvio::com::InvokeDispatch(object_, kDispName, DISPATCH_PROPERTYGET, &name)))
            return;
        // The text is copied into a string before VariantClear frees the BSTR, and the same
        // VARIANT is then reused for the put.
        std::string text = telvio::com::BstrToAnsi(name.bstrVal) + title_ + ":" + call + ";";
        VariantClear(&name);
        name.vt = VT_BSTR;
        name.bstrVal = telvio::com::AnsiToBstr(text.c_str());
        telvio::com::InvokeDispatch(object_, kDispName, DISPATCH_PROPERTYPUT, nullptr, &name, 1);
        VariantClear(&name);
    }

    // Not copied, so it must outlive the page; the two creator functions pass string literals.
    const char* title_;
    IPropertyPageSite* site_ = nullptr;
    IDispatch* object_ = nullptr;
    HWND window_ = nullptr;
    // Set by a click and cleared by a successful Apply. Deactivate leaves it alone.
    bool dirty_ = false;
};

#pragma pop_macro("TranslateAccelerator")

} // namespace

// The result pointer is nulled before anything can fail, so an unknown class leaves the caller
// with null. The three factories share the one object count.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // Where another thread's CoFreeUnusedLibraries may land: the module is loaded, no object of it lives yet.
    if (std::getenv("COMTEST_FREE_UNUSED_BEFORE_THE_FACTORY") != nullptr)
        CoFreeUnusedLibraries();
    if (IsEqualCLSID(rclsid, CLSID_ComTestObject))
        return telvio::com::ClassFactory::Create(&TestObject::Create, &g_serverCount, riid, ppv);
    if (IsEqualCLSID(rclsid, CLSID_ComTestPageGeneral))
        return telvio::com::ClassFactory::Create(&TestPage::CreateGeneral, &g_serverCount, riid, ppv);
    if (IsEqualCLSID(rclsid, CLSID_ComTestPageDetails))
        return telvio::com::ClassFactory::Create(&TestPage::CreateDetails, &g_serverCount, riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return g_serverCount.load() == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    HRESULT hr = telvio::com::RegisterInprocServer(reinterpret_cast<const void*>(&DllRegisterServer), kRegistration);
    // The first failure stops the remaining registrations and is returned; entries already made
    // stay.
    for (const auto& page : kPageRegistrations)
        if (SUCCEEDED(hr))
            hr = telvio::com::RegisterInprocServer(reinterpret_cast<const void*>(&DllRegisterServer), page);
    return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    HRESULT hr = telvio::com::UnregisterInprocServer(kRegistration);
    // Unlike registration, this tries every entry even after a failure, so as much as possible is
    // removed. The first failure is the one returned.
    for (const auto& page : kPageRegistrations)
        if (HRESULT pageResult = telvio::com::UnregisterInprocServer(page); FAILED(pageResult) && SUCCEEDED(hr))
            hr = pageResult;
    return hr;
}
