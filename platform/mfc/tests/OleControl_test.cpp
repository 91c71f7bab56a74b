// ActiveX controls through the real stack: the test control server registered like the system's controls and
// created from the registry, called through IDispatch, persisted, activated in a real window; and the font and
// picture holders over real fonts and bitmaps.
#include "ControlTestSupport.h"
#include "TestControl.h"
#include "testing/RunTool.h"

#include "mfc/AfxGlobals.h"
#include "mfc/CCmdTarget.h"
#include "mfc/CDC.h"
#include "mfc/CFontHolder.h"
#include "mfc/CPictureHolder.h"

#include "com/dispatch.h"
#include "com/objbase.h"
#include "com/olectl.h"
#include "com/oleidl.h"
#include "testing/Prefix.h"
#include "win32/file.h"
#include "win32/module.h"
#include "win32/registry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using telvio::com::InvokeDispatch;

// A VARIANT that clears itself.
struct Var : VARIANT {
    // An empty VARIANT is set up first, and the other constructors delegate here, so the
    // destructor's VariantClear finds a valid type tag even if nothing is stored later.
    Var() { VariantInit(this); }
    explicit Var(LONG v) : Var() {
        vt = VT_I4;
        lVal = v;
    }
    // Allocates a BSTR that this object then owns; the destructor frees it through VariantClear.
    explicit Var(const char* text) : Var() {
        vt = VT_BSTR;
        bstrVal = telvio::com::AnsiToBstr(text);
    }
    ~Var() { VariantClear(this); }
    // A copy would hold the same BSTR or interface pointer and release it a second time. Passing a
    // Var where a plain VARIANT is wanted still makes a shallow copy, so such a copy must not be
    // cleared and must not outlive its Var.
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
};

// Looks up one member name and returns its DISPID. GetIDsOfNames takes mutable string pointers,
// hence the local wide copy. If the call fails without writing an id, the result stays
// DISPID_UNKNOWN.
DISPID IdOf(IDispatch* dispatch, const char* name) {
    std::u16string wide = telvio::com::AnsiToWide(name);
    LPOLESTR names[] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << name;
    return id;
}

// Returns a reference that the caller must release. T has to be the interface that iid names,
// because the void pointer is cast without any check. A failed query is only recorded as a test
// failure and execution goes on with whatever pointer came back.
template <typename T> T* Query(IUnknown* object, REFIID iid) {
    void* itf = nullptr;
    EXPECT_EQ(object->QueryInterface(iid, &itf), S_OK);
    return static_cast<T*>(itf);
}

// The control's events as a container's sink receives them.
class EventSink final : public IDispatch {
public:
    // One received call: the event's DISPID and its arguments as text, in the order of the event's
    // declaration.
    struct Event {
        DISPID id;
        std::vector<std::string> args;
    };
    // The event interface's own IID is accepted besides IDispatch, since a connection point may
    // query the sink for exactly the interface it serves. Both give the same pointer because an
    // event interface is called through IDispatch::Invoke.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            IsEqualIID(riid, DIID_DMfcTestCtrlEvents)) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Reaching zero deletes nothing: the sinks live on the test's stack. The count is there to be
    // read, so a test can see whether the control gave back what it took.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Records the call instead of acting on it. The event arrives by DISPID alone, so the name
    // lookup above can stay unimplemented.
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        Event e{id, {}};
        // DISPPARAMS holds arguments last to first, so the walk runs from the highest index down.
        // For an event with "ding" and 3, rgvarg[1] is "ding" and rgvarg[0] is 3, and args becomes
        // {"ding", "3"}. Testing before the decrement keeps the unsigned index from wrapping when
        // there are no arguments.
        for (UINT i = params->cArgs; i-- > 0;) {
            Var text;
            // Converts into a separate variant, because the arguments belong to the caller. The
            // temporary is cleared at the end of each pass, after its text has been copied.
            VariantChangeType(&text, &params->rgvarg[i], 0, VT_BSTR);
            e.args.push_back(telvio::com::BstrToAnsi(text.bstrVal));
        }
        events.push_back(e);
        return S_OK;
    }
    // Starts at one for the test's own hold on the stack object, so one is also the value expected
    // after every connection is gone.
    ULONG refs = 1;
    std::vector<Event> events;
};

// The smallest container site the controls need: a window to live in, its rectangle, and ambient properties.
class TestSite final : public IOleClientSite, public IOleInPlaceSite, public IDispatch {
public:
    // The window is borrowed: the site hands it out as the parent but does not destroy it, so the
    // test must keep it alive while a control is active in it.
    explicit TestSite(HWND window) : window_(window) {}
    // The class has three separate IUnknown bases, so each answer is cast to the base that fits
    // the requested interface. IUnknown is answered through IOleClientSite every time, because COM
    // identity requires one constant pointer for it.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite))
            *ppv = static_cast<IOleClientSite*>(this);
        else if (IsEqualIID(riid, IID_IOleInPlaceSite) || IsEqualIID(riid, IID_IOleWindow))
            *ppv = static_cast<IOleInPlaceSite*>(this);
        else if (IsEqualIID(riid, IID_IDispatch))
            *ppv = static_cast<IDispatch*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        // Reached only when an interface was handed out; the refusal above returns first and
        // leaves the count alone.
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    // IOleClientSite
    STDMETHODIMP SaveObject() override {
        ++saves;
        return S_OK;
    }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** m) override {
        *m = nullptr;
        return E_NOTIMPL;
    }
    // Reports that the site has no surrounding container, with the out pointer cleared as COM
    // requires on failure.
    STDMETHODIMP GetContainer(IOleContainer** c) override {
        *c = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP ShowObject() override { return S_OK; }
    STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
    STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }
    // IOleInPlaceSite
    STDMETHODIMP GetWindow(HWND* w) override {
        *w = window_;
        return S_OK;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
    STDMETHODIMP OnInPlaceActivate() override {
        ++activations;
        return S_OK;
    }
    STDMETHODIMP OnUIActivate() override { return S_OK; }
    // Supplies no frame or document window, and gives the same rectangle for position and clip so
    // that no part of the control is cut off. The frame info structure is left as the caller
    // passed it.
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos, LPRECT clip,
                                  LPOLEINPLACEFRAMEINFO) override {
        *frame = nullptr;
        *doc = nullptr;
        *pos = rect;
        *clip = rect;
        return S_OK;
    }
    STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
    STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
    STDMETHODIMP OnInPlaceDeactivate() override {
        ++deactivations;
        return S_OK;
    }
    STDMETHODIMP DiscardUndoState() override { return S_OK; }
    STDMETHODIMP DeactivateAndUndo() override { return S_OK; }
    STDMETHODIMP OnPosRectChange(LPCRECT) override { return S_OK; }
    // IDispatch: the ambient properties.
    STDMETHODIMP GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Answers a single ambient property, the back colour, as a VT_I4. Other ids, and calls without
    // a place for the result, get DISP_E_MEMBERNOTFOUND, which tells the control that this
    // container does not offer that property.
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
        if (id != DISPID_AMBIENT_BACKCOLOR || !result)
            return DISP_E_MEMBERNOTFOUND;
        result->vt = VT_I4;
        result->lVal = static_cast<LONG>(ambientBack);
        return S_OK;
    }

    // In the parent's client coordinates: 130 - 10 = 120 wide and 60 - 20 = 40 high. The
    // activation test checks the control's window against these numbers.
    RECT rect = {10, 20, 130, 60};
    OLE_COLOR ambientBack = RGB(1, 2, 3);
    // Counted but not acted on, as the site is a stack object. The activation test expects it back
    // at one once the control has let go of its site.
    ULONG refs = 1;
    // Counters for callbacks from the control, so a test can tell that a notification came exactly
    // once.
    int saves = 0, activations = 0, deactivations = 0;

private:
    HWND window_;
};

class OleControlTest : public controltest::ControlTest {
protected:
    // Creates the test control through COM's class lookup and returns a reference the caller owns.
    // ASSERT macros need a void function, so a failure here is only recorded and null is returned;
    // this is why the tests check the pointer before using it.
    IDispatch* NewControl() {
        IDispatch* control = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_MfcTestCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&control)),
                  S_OK);
        return control;
    }

    // Returns the raw HRESULT so that tests can also expect a refusal. No EXCEPINFO is passed, so
    // tests that inspect an exception's details call InvokeDispatch themselves.
    static HRESULT Put(IDispatch* d, DISPID id, const VARIANT& value) {
        return InvokeDispatch(d, id, DISPATCH_PROPERTYPUT, nullptr, &value, 1);
    }
    // Reads a property and converts it to VT_I4 in place, which VariantChangeType allows, so
    // properties of narrower integer types can be read through the same helper.
    static LONG GetLong(IDispatch* d, DISPID id) {
        Var v;
        EXPECT_EQ(InvokeDispatch(d, id, DISPATCH_PROPERTYGET, &v), S_OK);
        EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
        return v.lVal;
    }
    // Unlike GetLong this does not convert: the property must already come back as a BSTR. The
    // returned string is built before v frees that BSTR.
    static std::string GetText(IDispatch* d, DISPID id) {
        Var v;
        EXPECT_EQ(InvokeDispatch(d, id, DISPATCH_PROPERTYGET, &v), S_OK);
        EXPECT_EQ(v.vt, VT_BSTR);
        return telvio::com::BstrToAnsi(v.bstrVal);
    }
};

// Reads the unnamed default value of a key under HKEY_CLASSES_ROOT. The marker "<missing>" keeps
// an absent key apart from a key whose value is empty, which matters for the Control key, expected
// to exist with "". A value that does not fit the 512 bytes is reported as missing too.
std::string RegString(const std::string& key) {
    char value[512] = "";
    LONG size = sizeof value;
    if (RegQueryValueA(HKEY_CLASSES_ROOT, key.c_str(), value, &size) != ERROR_SUCCESS)
        return "<missing>";
    return value;
}

} // namespace

// The install step registers a control server like the system's (Pictra.ocx here) through DllRegisterServer:
// the control keys come from the factory, the type name from the module's own resources; then the control is
// created from the registry.
class OleControlInstallTest : public telvio::testing::PrefixTest {};

TEST_F(OleControlInstallTest, ControlRegisteredByTheInstallStepIsCreated) {
    namespace fs = std::filesystem;
    std::string build = HostPath("build");
    fs::create_directories(build + "/bin");
    fs::create_directories(build + "/lib");
    // Places the test control where the install tool will look for the system's control, under
    // that control's library name. The tool then registers the test control without knowing the
    // difference.
    fs::create_symlink(MFC_TEST_CONTROL_PATH, build + "/lib/libPictra.so");
    telvio::testing::ToolResult setup = telvio::testing::RunTool(MFC_SETUP_PATH, {"--build", build});
    // Everything below reads what the tool wrote, so a failed run ends the test here and prints
    // the tool's output.
    ASSERT_EQ(setup.exitCode, 0) << setup.out << setup.err;

    const std::string key = "CLSID\\{7A3C2E10-51D4-4B9A-8E21-00C0FFEE0201}";
    EXPECT_EQ(RegString(key), "Telvio Test Control");
    EXPECT_EQ(RegString(key + "\\ProgID"), kMfcTestCtrlProgID);
    // Subkey 1 stands for DVASPECT_CONTENT, and its value is a set of flag bits written as decimal
    // text: 131473 is 0x20191.
    EXPECT_EQ(RegString(key + "\\MiscStatus\\1"), "131473");
    EXPECT_EQ(RegString(key + "\\Control"), "");
    EXPECT_EQ(RegString(key + "\\Version"), "1.0");
    // The type library is a resource of the control's module.
    const std::string typeLib = "TypeLib\\" + RegString(key + "\\TypeLib") + "\\1.0";
    EXPECT_EQ(RegString(typeLib + "\\0\\win32"), RegString(key + "\\InprocServer32"));
    EXPECT_EQ(RegString(typeLib), "Pictra.ocx");
    EXPECT_EQ(RegString(std::string(kMfcTestCtrlProgID) + "\\CLSID"), "{7A3C2E10-51D4-4B9A-8E21-00C0FFEE0201}");

    // S_OK, and not merely success, is expected: S_FALSE would mean COM was already initialised on
    // this thread.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IDispatch* control = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_MfcTestCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&control)),
              S_OK);
    Var a(2), b(40), sum;
    // These are shallow copies of the two Vars, which stay the owners; the array itself is not
    // cleared.
    VARIANT args[2] = {a, b};
    EXPECT_EQ(InvokeDispatch(control, kDispAdd, DISPATCH_METHOD, &sum, args, 2), S_OK);
    EXPECT_EQ(sum.lVal, 42);
    IOleObject* ole = Query<IOleObject>(control, IID_IOleObject);
    DWORD status = 0;
    EXPECT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    // The running control must report the flags of its own constant; the registry text was checked
    // separately above.
    EXPECT_EQ(status, kMfcTestCtrlMiscStatus);
    ole->Release();
    control->Release();
    // Unloads servers that no longer have live objects, so it comes after the last Release.
    // CoUninitialize follows as the counterpart of the CoInitialize above.
    CoFreeUnusedLibraries();
    CoUninitialize();
}

// Properties by name and by DISPID: the member property, the getter/setter pair, the stock properties, the
// default value; methods; errors of the caller and of the member.
TEST_F(OleControlTest, DispatchMembersByNameAndDispid) {
    IDispatch* control = NewControl();
    ASSERT_NE(control, nullptr);

    DISPID level = IdOf(control, "level");
    EXPECT_EQ(level, kDispLevel);
    EXPECT_EQ(IdOf(control, "Label"), kDispLabel);
    EXPECT_EQ(IdOf(control, "Add"), kDispAdd);
    // Stock properties are found by name as well, and give the standard DISPIDs instead of ids
    // chosen by the control.
    EXPECT_EQ(IdOf(control, "BackColor"), DISPID_BACKCOLOR);
    EXPECT_EQ(IdOf(control, "Caption"), DISPID_CAPTION);

    EXPECT_EQ(GetLong(control, level), 5);
    EXPECT_EQ(Put(control, level, Var("17")), S_OK); // converted to the property's type
    EXPECT_EQ(GetLong(control, level), 17);
    // DISPID_VALUE is the default member, and reading it gives the level just written.
    EXPECT_EQ(GetLong(control, DISPID_VALUE), 17);
    // 70000 does not fit the property's 16-bit type. The conversion must fail instead of keeping
    // the low 16 bits, which would store 4464.
    EXPECT_EQ(Put(control, level, Var(70000)), DISP_E_OVERFLOW);

    EXPECT_EQ(Put(control, kDispLabel, Var("Tuner")), S_OK);
    EXPECT_EQ(GetText(control, kDispLabel), "Tuner");
    EXPECT_EQ(Put(control, DISPID_CAPTION, Var("Hello")), S_OK);
    EXPECT_EQ(GetText(control, DISPID_CAPTION), "Hello");
    // A colour with the system bit keeps all its 32 bits.
    EXPECT_EQ(Put(control, DISPID_BACKCOLOR, Var(static_cast<LONG>(0x8000000F))), S_OK);
    EXPECT_EQ(static_cast<DWORD>(GetLong(control, DISPID_BACKCOLOR)), 0x8000000Fu);

    // The member refuses an empty label with an exception the caller sees.
    EXCEPINFO info = {};
    Var empty("");
    // Called directly, not through Put, to collect the EXCEPINFO. DISP_E_EXCEPTION only says that
    // the member failed; the actual error is in scode and the text in bstrDescription.
    EXPECT_EQ(InvokeDispatch(control, kDispLabel, DISPATCH_PROPERTYPUT, nullptr, &empty, 1, &info), DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, CTL_E_INVALIDPROPERTYVALUE);
    EXPECT_EQ(telvio::com::BstrToAnsi(info.bstrDescription), "A label is needed");
    // The description is a BSTR that the caller owns after a failed Invoke, so it is freed here
    // once it has been compared.
    telvio::com::ClearExcepInfo(&info);
    // The refused write must leave the earlier label in place.
    EXPECT_EQ(GetText(control, kDispLabel), "Tuner");

    Var one(1);
    // Add needs two arguments, and a missing one is an error, not a default.
    EXPECT_EQ(InvokeDispatch(control, kDispAdd, DISPATCH_METHOD, nullptr, &one, 1), DISP_E_BADPARAMCOUNT);
    Var word("x"), other(2);
    VARIANT mismatched[2] = {word, other};
    // Conversion is attempted for arguments too, but "x" has no numeric value, unlike the "17"
    // accepted for the level above.
    EXPECT_EQ(InvokeDispatch(control, kDispAdd, DISPATCH_METHOD, nullptr, mismatched, 2), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(InvokeDispatch(control, 99, DISPATCH_METHOD, nullptr), DISP_E_MEMBERNOTFOUND);

    // By-reference arguments are the caller's variables; one of another type is refused.
    LONG width = 0;
    SHORT height = 0;
    // Plain VARIANTs are enough here, as they only point at the locals and own nothing that would
    // need clearing.
    VARIANT refs[2];
    refs[0].vt = VT_BYREF | VT_I4;
    refs[0].plVal = &width;
    refs[1].vt = VT_BYREF | VT_I2;
    refs[1].piVal = &height;
    Var measured;
    // The method's results come back twice over: a boolean return value in measured, and the two
    // sizes written straight into width and height.
    EXPECT_EQ(InvokeDispatch(control, kDispMeasure, DISPATCH_METHOD, &measured, refs, 2), S_OK);
    EXPECT_EQ(measured.vt, VT_BOOL);
    EXPECT_EQ(measured.boolVal, VARIANT_TRUE);
    EXPECT_EQ(width, 120);
    EXPECT_EQ(height, 17);
    // By-value arguments are converted, but a by-reference one must match exactly: the method
    // writes through the pointer, and a LONG where a SHORT is expected would be written with the
    // wrong width.
    refs[1].vt = VT_BYREF | VT_I4;
    refs[1].plVal = &width;
    EXPECT_EQ(InvokeDispatch(control, kDispMeasure, DISPATCH_METHOD, nullptr, refs, 2), DISP_E_TYPEMISMATCH);
    // A method is not a property.
    EXPECT_EQ(Put(control, kDispAdd, Var(1)), DISP_E_MEMBERNOTFOUND);

    // The object behind its IDispatch, and nothing behind another object's.
    EXPECT_NE(CCmdTarget::FromIDispatch(control), nullptr);
    EventSink stranger;
    // A foreign IDispatch has no CCmdTarget around it, so the lookup must recognise that and
    // return null instead of computing an address from the pointer.
    EXPECT_EQ(CCmdTarget::FromIDispatch(&stranger), nullptr);

    // The dispatch interface is the one of the control's dispatch interface IID too.
    IDispatch* primary = Query<IDispatch>(control, IID_DMfcTestCtrl);
    EXPECT_EQ(primary, control);
    primary->Release();
    // Zero shows that every reference taken during the test was returned, and that FromIDispatch
    // did not add one of its own.
    EXPECT_EQ(control->Release(), 0u);
}

// Custom and stock events reach an advised sink through the connection point; frozen events do not.
TEST_F(OleControlTest, EventsReachAdvisedSinkUnlessFrozen) {
    IDispatch* control = NewControl();
    ASSERT_NE(control, nullptr);
    IProvideClassInfo2* info = Query<IProvideClassInfo2>(control, IID_IProvideClassInfo2);
    GUID source = IID_NULL;
    // This is how a container learns which event interface to connect to; the IID it gives is the
    // one used for the connection point below.
    EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_TRUE(IsEqualIID(source, DIID_DMfcTestCtrlEvents));
    info->Release();

    IConnectionPointContainer* container = Query<IConnectionPointContainer>(control, IID_IConnectionPointContainer);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(container->FindConnectionPoint(DIID_DMfcTestCtrlEvents, &point), S_OK);
    EventSink sink;
    DWORD cookie = 0;
    // The connection takes its own reference on the sink, and the cookie is the only means of
    // ending it.
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);

    // Sets the level to 3 before ringing, since the event's second argument is expected to be "3".
    EXPECT_EQ(Put(control, kDispLevel, Var(3)), S_OK);
    Var text("ding");
    EXPECT_EQ(InvokeDispatch(control, kDispRing, DISPATCH_METHOD, nullptr, &text, 1), S_OK);
    // One event in all, so the property write before the call fired none. It is an ASSERT because
    // the next lines index the vector.
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].id, kEventRang);
    EXPECT_EQ(sink.events[0].args, (std::vector<std::string>{"ding", "3"}));

    IOleControl* oleControl = Query<IOleControl>(control, IID_IOleControl);
    // Freezing is counted, so each TRUE needs its matching FALSE below.
    oleControl->FreezeEvents(TRUE);
    InvokeDispatch(control, kDispRing, DISPATCH_METHOD, nullptr, &text, 1);
    EXPECT_EQ(sink.events.size(), 1u);
    oleControl->FreezeEvents(FALSE);
    InvokeDispatch(control, kDispRing, DISPATCH_METHOD, nullptr, &text, 1);
    // Two and not three: the event raised while frozen was dropped, not kept back for delivery
    // after the thaw.
    EXPECT_EQ(sink.events.size(), 2u);
    oleControl->Release();

    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    // The sink is about to go out of scope, so the connection must have given up its reference. A
    // count of one proves it.
    EXPECT_EQ(sink.refs, 1u);
    point->Release();
    container->Release();
    EXPECT_EQ(control->Release(), 0u);
}

namespace {

// A container's watch on the control's bound properties; it may refuse edits.
class NotifySink final : public IPropertyNotifySink {
public:
    // Knows only the notification interface and IUnknown, which is all a connection point for
    // property changes needs from its sink.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyNotifySink)) {
            *ppv = static_cast<IPropertyNotifySink*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    // Keeps the ids in order of arrival, so a test can check the sequence as well as the number of
    // announcements.
    STDMETHODIMP OnChanged(DISPID id) override {
        changed.push_back(id);
        return S_OK;
    }
    // S_FALSE is the refusal, although it is a success code: a control that tested only for
    // failure would go ahead with the edit.
    STDMETHODIMP OnRequestEdit(DISPID) override { return allowEdits ? S_OK : S_FALSE; }
    ULONG refs = 1;
    // May be switched while the sink is connected; it is read afresh at each request.
    bool allowEdits = true;
    std::vector<DISPID> changed;
};

} // namespace

// A stock property change is announced to the property-notify sinks, which may also refuse it.
TEST_F(OleControlTest, BoundStockPropertiesNotifyAndAskTheContainer) {
    IDispatch* control = NewControl();
    ASSERT_NE(control, nullptr);
    IConnectionPointContainer* container = Query<IConnectionPointContainer>(control, IID_IConnectionPointContainer);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(container->FindConnectionPoint(IID_IPropertyNotifySink, &point), S_OK);
    NotifySink sink;
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);

    EXPECT_EQ(Put(control, DISPID_BACKCOLOR, Var(static_cast<LONG>(RGB(9, 9, 9)))), S_OK);
    EXPECT_EQ(Put(control, DISPID_CAPTION, Var("Now")), S_OK);
    // Exactly one announcement per write, in the order of the writes.
    EXPECT_EQ(sink.changed, (std::vector<DISPID>{DISPID_BACKCOLOR, DISPID_CAPTION}));

    sink.allowEdits = false;
    EXCEPINFO info = {};
    Var refusedColor(static_cast<LONG>(RGB(1, 1, 1)));
    // With edits refused, the write fails as an exception that carries CTL_E_SETNOTSUPPORTED.
    EXPECT_EQ(InvokeDispatch(control, DISPID_BACKCOLOR, DISPATCH_PROPERTYPUT, nullptr, &refusedColor, 1, &info),
              DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, CTL_E_SETNOTSUPPORTED);
    telvio::com::ClearExcepInfo(&info);
    EXPECT_EQ(static_cast<COLORREF>(GetLong(control, DISPID_BACKCOLOR)), RGB(9, 9, 9));
    // Still the two earlier entries: a refused change keeps the old colour and is not announced.
    EXPECT_EQ(sink.changed.size(), 2u);

    point->Unadvise(cookie);
    point->Release();
    container->Release();
    EXPECT_EQ(control->Release(), 0u);
}

// A stream round trip keeps every persisted property; the stream begins with the version, the extent and the
// stock-property mask; a stream that ends early leaves the rest at the defaults.
TEST_F(OleControlTest, StreamRoundTripAndShortStream) {
    IDispatch* control = NewControl();
    ASSERT_NE(control, nullptr);
    // These differ from the defaults that a new control starts with, so finding them after the
    // load shows that they came from the stream.
    Put(control, kDispLevel, Var(9));
    Put(control, kDispLabel, Var("Saved"));
    Put(control, DISPID_CAPTION, Var("Cap"));
    Put(control, DISPID_FORECOLOR, Var(static_cast<LONG>(RGB(255, 128, 64))));
    IPersistStreamInit* persist = Query<IPersistStreamInit>(control, IID_IPersistStreamInit);
    // IsDirty answers S_OK for changed and S_FALSE for unchanged. Both are success codes, so the
    // exact value has to be compared.
    EXPECT_EQ(persist->IsDirty(), S_OK);
    IStream* stream = nullptr;
    // With no memory handle given, the stream allocates its own, and TRUE makes it free that
    // memory on its last release.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    // TRUE asks the control to clear its dirty flag after saving, which the next line checks.
    ASSERT_EQ(persist->Save(stream, TRUE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    persist->Release();
    control->Release();

    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    // The first 16 bytes are four DWORDs: version, width, height and mask.
    DWORD head[4] = {};
    ULONG read = 0;
    stream->Read(head, sizeof head, &read);
    EXPECT_EQ(head[0], 0x00010000u);              // version 1.0
    // HIMETRIC counts 2540 units to the inch: 120 * 2540 / 96 = 3175, and for the height 40 * 2540
    // / 96 = 1058.3, kept as 1058.
    EXPECT_EQ(head[1], static_cast<DWORD>(3175)); // 120 pixels at 96 DPI in HIMETRIC
    EXPECT_EQ(head[2], static_cast<DWORD>(1058)); // 40 pixels
    EXPECT_EQ(head[3], static_cast<DWORD>(15));   // Caption, ForeColor, BackColor, Font
    // Reading the header moved the position, and Load starts wherever the stream stands.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);

    IDispatch* loaded = NewControl();
    IPersistStreamInit* loader = Query<IPersistStreamInit>(loaded, IID_IPersistStreamInit);
    ASSERT_EQ(loader->Load(stream), S_OK);
    EXPECT_EQ(GetLong(loaded, kDispLevel), 9);
    EXPECT_EQ(GetText(loaded, kDispLabel), "Saved");
    EXPECT_EQ(GetText(loaded, DISPID_CAPTION), "Cap");
    EXPECT_EQ(static_cast<COLORREF>(GetLong(loaded, DISPID_FORECOLOR)), RGB(255, 128, 64));
    stream->Release();

    // Only the version and the extent: everything after keeps its default.
    IStream* shortStream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &shortStream), S_OK);
    // Twelve bytes, ending just where the stock-property mask would begin. Load must still
    // succeed.
    DWORD part[3] = {0x00010000u, 1000, 500};
    shortStream->Write(part, sizeof part, nullptr);
    shortStream->Seek(zero, STREAM_SEEK_SET, nullptr);
    // Loads into the object that already holds the first stream's values, so the checks below show
    // that missing data resets a property instead of leaving its previous value.
    ASSERT_EQ(loader->Load(shortStream), S_OK);
    EXPECT_EQ(GetLong(loaded, kDispLevel), 5);
    EXPECT_EQ(GetText(loaded, kDispLabel), "none");
    EXPECT_EQ(GetText(loaded, DISPID_CAPTION), "");
    IOleObject* ole = Query<IOleObject>(loaded, IID_IOleObject);
    SIZEL extent = {};
    EXPECT_EQ(ole->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
    // The extent was present in the short stream, so it is taken from there and not from the
    // default size.
    EXPECT_EQ(extent.cx, 1000);
    EXPECT_EQ(extent.cy, 500);
    ole->Release();
    shortStream->Release();
    loader->Release();
    EXPECT_EQ(loaded->Release(), 0u);
}

// A property bag round trip, the stock font included; a bag without the values gives the defaults.
TEST_F(OleControlTest, PropertyBagRoundTripAndDefaults) {
    IDispatch* control = NewControl();
    ASSERT_NE(control, nullptr);
    Put(control, kDispLevel, Var(12));
    Put(control, kDispLabel, Var("Bagged"));
    // A font of its own for the control.
    OLECHAR face[] = u"Verdana";
    FONTDESC desc = {sizeof(FONTDESC), face, {}, FW_BOLD, DEFAULT_CHARSET, FALSE, FALSE, FALSE};
    // CY is a fixed-point number scaled by 10000, so 120000 is 12 points.
    desc.cySize.int64 = 120000;
    IFontDisp* font = nullptr;
    ASSERT_EQ(OleCreateFontIndirect(&desc, IID_IFontDisp, reinterpret_cast<void**>(&font)), S_OK);
    Var fontVar;
    // The variant takes over the reference returned by OleCreateFontIndirect, which is why there
    // is no separate Release of font.
    fontVar.vt = VT_DISPATCH;
    fontVar.pdispVal = font;
    EXPECT_EQ(Put(control, DISPID_FONT, fontVar), S_OK);

    IPropertyBag* bag = nullptr;
    ASSERT_EQ(telvio::com::CreateMemoryPropertyBag(&bag), S_OK);
    IPersistPropertyBag* persist = Query<IPersistPropertyBag>(control, IID_IPersistPropertyBag);
    // The first TRUE clears the dirty flag; the second asks for all properties, including those
    // that equal their defaults.
    ASSERT_EQ(persist->Save(bag, TRUE, TRUE), S_OK);
    persist->Release();
    control->Release();

    IDispatch* loaded = NewControl();
    IPersistPropertyBag* loader = Query<IPersistPropertyBag>(loaded, IID_IPersistPropertyBag);
    // The null argument is the optional error log.
    ASSERT_EQ(loader->Load(bag, nullptr), S_OK);
    EXPECT_EQ(GetLong(loaded, kDispLevel), 12);
    EXPECT_EQ(GetText(loaded, kDispLabel), "Bagged");
    Var loadedFont;
    ASSERT_EQ(InvokeDispatch(loaded, DISPID_FONT, DISPATCH_PROPERTYGET, &loadedFont), S_OK);
    ASSERT_EQ(loadedFont.vt, VT_DISPATCH);
    // IFontDisp offers the font through IDispatch only, so the typed getters need IFont. This is a
    // second reference, released below; the first stays with loadedFont until the test ends.
    IFont* ifont = Query<IFont>(loadedFont.pdispVal, IID_IFont);
    BSTR name = nullptr;
    CY size{};
    SHORT weight = 0;
    ifont->get_Name(&name);
    ifont->get_Size(&size);
    ifont->get_Weight(&weight);
    EXPECT_EQ(telvio::com::BstrToAnsi(name), "Verdana");
    EXPECT_EQ(size.int64, 120000);
    EXPECT_EQ(weight, FW_BOLD);
    // The getter returned a BSTR that belongs to the caller.
    SysFreeString(name);
    ifont->Release();

    IPropertyBag* emptyBag = nullptr;
    ASSERT_EQ(telvio::com::CreateMemoryPropertyBag(&emptyBag), S_OK);
    // Again loaded over a filled object: values missing from the bag must fall back to the
    // defaults and not keep 12 and "Bagged".
    ASSERT_EQ(loader->Load(emptyBag, nullptr), S_OK);
    EXPECT_EQ(GetLong(loaded, kDispLevel), 5);
    EXPECT_EQ(GetText(loaded, kDispLabel), "none");
    emptyBag->Release();
    loader->Release();
    loaded->Release();
    bag->Release();
}

// Activation in place puts the control's window into the site's window at the site's rectangle; the container
// moves it, draws it through its view, clicks fire the stock Click event, and deactivation destroys the window.
TEST_F(OleControlTest, InPlaceActivationIntoParentWindow) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "OleControlTestParent";
    RegisterClassA(&wc);
    HWND parent = CreateWindowExA(0, "OleControlTestParent", "Parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    TestSite site(parent);

    IDispatch* control = NewControl();
    ASSERT_NE(control, nullptr);
    IOleObject* ole = Query<IOleObject>(control, IID_IOleObject);
    // The site is set before activation, as the control gets its parent window and its ambient
    // properties from there.
    ASSERT_EQ(ole->SetClientSite(&site), S_OK);
    IOleInPlaceObject* inPlace = Query<IOleInPlaceObject>(control, IID_IOleInPlaceObject);
    HWND none = nullptr;
    // Before activation there is no window, and the control says so with a failure instead of
    // success and a null handle.
    EXPECT_EQ(inPlace->GetWindow(&none), E_FAIL);

    ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, parent, &site.rect), S_OK);
    EXPECT_EQ(site.activations, 1);
    HWND window = nullptr;
    ASSERT_EQ(inPlace->GetWindow(&window), S_OK);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetParent(window), parent);
    EXPECT_TRUE(IsWindowVisible(window));
    RECT r;
    GetWindowRect(window, &r);
    // GetWindowRect gives screen coordinates. The RECT is treated as two points and mapped into
    // the parent's client area, the system in which the site's rectangle is given.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right - r.left, 120);
    EXPECT_EQ(r.bottom - r.top, 40);

    // Moves and shrinks the window: 90 - 50 = 40 wide and 80 - 60 = 20 high. Passing it as the
    // clip as well keeps the whole control visible.
    RECT moved = {50, 60, 90, 80};
    EXPECT_EQ(inPlace->SetObjectRects(&moved, &moved), S_OK);
    GetWindowRect(window, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.right - r.left, 40);

    // A new control takes the site's ambient back colour.
    IPersistStreamInit* init = Query<IPersistStreamInit>(control, IID_IPersistStreamInit);
    // InitNew runs after SetClientSite, since the ambient colour can only be asked of a site that
    // is already set.
    EXPECT_EQ(init->InitNew(), S_OK);
    init->Release();
    EXPECT_EQ(static_cast<OLE_COLOR>(GetLong(control, DISPID_BACKCOLOR)), site.ambientBack);

    // The view draws the control (its back colour) into any DC.
    Put(control, DISPID_BACKCOLOR, Var(static_cast<LONG>(RGB(200, 10, 30))));
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    // Made compatible with the screen and not with the memory DC, because a new memory DC holds a
    // monochrome bitmap and the result would have no colours.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 20, 20);
    HGDIOBJ old = SelectObject(memory, bitmap);
    IViewObject2* view = Query<IViewObject2>(control, IID_IViewObject2);
    RECTL bounds = {0, 0, 20, 20};
    EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, memory, &bounds, nullptr, nullptr, 0), S_OK);
    // The middle of the 20 by 20 bitmap, well inside the bounds passed to Draw.
    EXPECT_EQ(GetPixel(memory, 10, 10), RGB(200, 10, 30));
    // A system colour is the system's colour of that index.
    Put(control, DISPID_BACKCOLOR, Var(static_cast<LONG>(0x80000000u | COLOR_HIGHLIGHT)));
    view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, memory, &bounds, nullptr, nullptr, 0);
    EXPECT_EQ(GetPixel(memory, 10, 10), GetSysColor(COLOR_HIGHLIGHT));
    view->Release();
    // The bitmap must be out of the DC before it can be deleted.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);

    // A press and a release inside the window are a click.
    IConnectionPointContainer* container = Query<IConnectionPointContainer>(control, IID_IConnectionPointContainer);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(container->FindConnectionPoint(DIID_DMfcTestCtrlEvents, &point), S_OK);
    EventSink sink;
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
    // SendMessage returns after the window has handled the message, so the event is already
    // recorded at the check and no message loop is needed. The point (5, 5) lies inside the moved
    // window of 40 by 20.
    SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessageA(window, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    // Press and release together give one event, so neither fires anything of its own.
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].id, DISPID_CLICK);
    point->Unadvise(cookie);
    point->Release();
    container->Release();

    EXPECT_EQ(inPlace->InPlaceDeactivate(), S_OK);
    EXPECT_EQ(site.deactivations, 1);
    // Deactivation has to destroy the window, not just hide it.
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(ole->Close(OLECLOSE_NOSAVE), S_OK);
    // Taking the site away makes the control drop its references on it; the count of one below
    // proves that before the stack object goes.
    EXPECT_EQ(ole->SetClientSite(nullptr), S_OK);
    EXPECT_EQ(site.refs, 1u);
    inPlace->Release();
    ole->Release();
    EXPECT_EQ(control->Release(), 0u);
    DestroyWindow(parent);
}

// The font holder over a real font: its handle measures text; its dispatch interface is the font's.
TEST_F(OleControlTest, FontHolderOverRealFont) {
    CFontHolder holder(nullptr);
    // An empty holder gives a null handle; it does not create a default font on demand.
    EXPECT_EQ(holder.GetFontHandle(), nullptr);
    OLECHAR face[] = u"Verdana";
    FONTDESC desc = {sizeof(FONTDESC), face, {}, FW_NORMAL, DEFAULT_CHARSET, FALSE, FALSE, FALSE};
    // 240000 is 24 points in CY's units of one ten-thousandth.
    desc.cySize.int64 = 240000;
    holder.InitializeFont(&desc);
    ASSERT_NE(holder.m_pFont, nullptr);
    HFONT handle = holder.GetFontHandle();
    ASSERT_NE(handle, nullptr);
    TEXTMETRIC big = {};
    holder.QueryTextMetrics(&big);
    // The bound is loose on purpose of the comparison: the exact height depends on the font file
    // in use.
    EXPECT_GT(big.tmHeight, 20); // 24 points at 96 DPI are 32 pixels

    // The same description at 8 points. Only the order of the two heights is compared, so the
    // check holds for whichever font is found.
    desc.cySize.int64 = 80000;
    CFontHolder small(nullptr);
    small.InitializeFont(&desc);
    TEXTMETRIC little = {};
    small.QueryTextMetrics(&little);
    EXPECT_LT(little.tmHeight, big.tmHeight);

    // Returns a reference that the caller releases.
    LPFONTDISP dispatch = holder.GetFontDispatch();
    ASSERT_NE(dispatch, nullptr);
    Var name;
    EXPECT_EQ(InvokeDispatch(dispatch, DISPID_FONT_NAME, DISPATCH_PROPERTYGET, &name), S_OK);
    EXPECT_EQ(telvio::com::BstrToAnsi(name.bstrVal), "Verdana");
    dispatch->Release();
    CString display;
    EXPECT_TRUE(holder.GetDisplayString(display));
    EXPECT_STREQ(display, "Verdana, 24");
    holder.ReleaseFont();
    EXPECT_EQ(holder.m_pFont, nullptr);
}

// The picture holder over a real bitmap, from a handle and from a bitmap resource of a compiled bundle: its type,
// its dispatch interface passed to another holder, and rendering the pixels.
TEST_F(OleControlTest, PictureHolderOverRealBitmaps) {
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 8, 8);
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(memory, bitmap);
    HBRUSH green = CreateSolidBrush(RGB(0, 200, 0));
    RECT all = {0, 0, 8, 8};
    FillRect(memory, &all, green);
    // The brush was passed to FillRect and not selected into the DC, so it can be deleted at once.
    DeleteObject(green);
    // A bitmap can be selected into only one DC at a time, so it is taken out here before the
    // picture, which may need to select it for drawing, receives it.
    SelectObject(memory, old);

    CPictureHolder holder;
    EXPECT_EQ(holder.GetType(), PICTYPE_UNINITIALIZED);
    // TRUE gives the bitmap to the picture, which is why the test does not delete it.
    ASSERT_TRUE(holder.CreateFromBitmap(bitmap, nullptr, TRUE));
    EXPECT_EQ(holder.GetType(), PICTYPE_BITMAP);

    CPictureHolder other;
    LPPICTUREDISP dispatch = holder.GetPictureDispatch();
    ASSERT_NE(dispatch, nullptr);
    other.SetPictureDispatch(dispatch);
    // The second holder keeps its own reference, so the picture stays valid after this one is
    // returned.
    dispatch->Release();
    ASSERT_NE(other.m_pPict, nullptr);
    // The same pointer: the holders share one picture object and no pixels were copied.
    EXPECT_EQ(other.m_pPict, holder.m_pPict);

    HBITMAP target = CreateCompatibleBitmap(screen, 16, 16);
    old = SelectObject(memory, target);
    CDC dc;
    dc.Attach(memory);
    other.Render(&dc, CRect(0, 0, 16, 16), CRect(0, 0, 16, 16));
    // The picture is 8 by 8, so pixel (15, 15) is green only if Render stretched it over the whole
    // 16 by 16 area.
    EXPECT_EQ(GetPixel(memory, 15, 15), RGB(0, 200, 0));
    // CDC deletes the DC it owns when destroyed. Detaching leaves the handle to the explicit
    // DeleteDC below.
    dc.Detach();
    SelectObject(memory, old);
    DeleteObject(target);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);

    // A bitmap resource of the current resource module.
    std::filesystem::copy_file(MFC_DOCUMENTS_BUNDLE, HostPath("drive_c/Pictures.dll"));
    HMODULE bundle = LoadLibraryA("C:\\Pictures.dll");
    ASSERT_NE(bundle, nullptr);
    // The resource module is a setting shared by the whole framework, so the old one is kept and
    // put back before the library is freed. Otherwise later resource lookups would use an unloaded
    // module.
    HINSTANCE previous = AfxGetResourceHandle();
    AfxSetResourceHandle(bundle);
    CPictureHolder fromResource;
    EXPECT_TRUE(fromResource.CreateFromBitmap(200u));
    EXPECT_EQ(fromResource.GetType(), PICTYPE_BITMAP);
    EXPECT_FALSE(fromResource.CreateFromBitmap(999u));
    // A failed load also discards the picture of the previous call instead of keeping it.
    EXPECT_EQ(fromResource.GetType(), PICTYPE_UNINITIALIZED);
    AfxSetResourceHandle(previous);
    FreeLibrary(bundle);

    EXPECT_TRUE(holder.CreateEmpty());
    // An empty picture is a picture object of type none, distinct from a holder without any
    // picture, which reports uninitialised.
    EXPECT_EQ(holder.GetType(), PICTYPE_NONE);
}

// The control names its page; the page, created from the registry, shows the control's property from its own
// template, becomes dirty when edited and writes the property on Apply.
TEST_F(OleControlTest, PropertyPageShowsAndAppliesTheProperty) {
    IDispatch* control = NewControl();
    ASSERT_NE(control, nullptr);
    ISpecifyPropertyPages* specify = Query<ISpecifyPropertyPages>(control, IID_ISpecifyPropertyPages);
    // A counted array that the control allocates with the COM task allocator and the caller frees,
    // as is done after the check.
    CAUUID pages = {};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_TRUE(IsEqualCLSID(pages.pElems[0], CLSID_MfcTestCtrlPage));
    CoTaskMemFree(pages.pElems);
    specify->Release();

    IPropertyPage* page = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_MfcTestCtrlPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               reinterpret_cast<void**>(&page)),
              S_OK);
    IUnknown* objects[] = {control};
    // The page gets its object before it is activated, so that it has a value to show when its
    // window is created.
    ASSERT_EQ(page->SetObjects(1, objects), S_OK);
    PROPPAGEINFO info = {};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(telvio::com::WideToAnsi(info.pszTitle), "General");
    EXPECT_GT(info.size.cx, 0);
    EXPECT_GT(info.size.cy, 0);
    CoTaskMemFree(info.pszTitle);

    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "OleControlTestFrame";
    RegisterClassA(&wc);
    HWND frame = CreateWindowExA(0, "OleControlTestFrame", "Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                                 nullptr, nullptr, nullptr, nullptr);
    // Offsets the page by 5 pixels and gives it the size it asked for in its page info.
    RECT rect = {5, 5, 5 + info.size.cx, 5 + info.size.cy};
    ASSERT_EQ(page->Activate(frame, &rect, TRUE), S_OK);
    // Filling the edit field during activation must not count as an edit by the user.
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    // The frame has no other children, so its first child is the page's window.
    HWND pageWindow = GetWindow(frame, GW_CHILD);
    ASSERT_NE(pageWindow, nullptr);
    HWND edit = GetDlgItem(pageWindow, IDC_MFCTESTLEVEL);
    ASSERT_NE(edit, nullptr);
    char text[32] = "";
    GetWindowTextA(edit, text, sizeof text);
    EXPECT_STREQ(text, "5");

    // Changing the text makes the edit control send EN_CHANGE to the page, and that marks the page
    // dirty as typing would.
    SetWindowTextA(edit, "42");
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_EQ(GetLong(control, kDispLevel), 42);

    EXPECT_EQ(page->Deactivate(), S_OK);
    // The edit belongs to the page's window, so its disappearance shows that the whole page was
    // destroyed.
    EXPECT_FALSE(IsWindow(edit));
    // An empty object list makes the page drop its reference on the control; the two final counts
    // of zero rely on it.
    page->SetObjects(0, nullptr);
    EXPECT_EQ(page->Release(), 0u);
    EXPECT_EQ(control->Release(), 0u);
    DestroyWindow(frame);
}

// An aggregate holds the control's inner unknown; the control's interfaces answer for the aggregate's identity
// and count their references on it.
TEST_F(OleControlTest, AggregatedControlDelegatesToItsOuterObject) {
    // The smallest outer object: it answers IUnknown itself and forwards other interfaces to the
    // control inside. It stays on the stack, so its count is only observed.
    struct Outer final : IUnknown {
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
            if (IsEqualIID(riid, IID_IUnknown)) {
                *ppv = this;
                AddRef();
                return S_OK;
            }
            // The inner object hands out the interface but counts the reference on the outer,
            // which is why nothing is added here.
            return inner->QueryInterface(riid, ppv);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
        STDMETHODIMP_(ULONG) Release() override { return --refs; }
        // The control's own inner unknown, the one pointer that counts on the control itself. Its
        // reference keeps the control alive.
        IUnknown* inner = nullptr;
        ULONG refs = 1;
    } outer;

    IDispatch* refused = nullptr;
    // Under aggregation only IUnknown may be requested at creation, because the outer object needs
    // the inner unknown to manage the control's lifetime. Asking for IDispatch is therefore
    // refused.
    EXPECT_EQ(CoCreateInstance(CLSID_MfcTestCtrl, &outer, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&refused)),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(CoCreateInstance(CLSID_MfcTestCtrl, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    // The control keeps its outer pointer without counting it. A reference there would form a
    // cycle and keep both objects alive.
    EXPECT_EQ(outer.refs, 1u);
    IDispatch* dispatch = Query<IDispatch>(&outer, IID_IDispatch);
    EXPECT_EQ(outer.refs, 2u);
    IUnknown* identity = Query<IUnknown>(dispatch, IID_IUnknown);
    // Whichever interface is asked, IUnknown leads to the aggregate, so to a client the two are
    // one object.
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    IOleObject* ole = Query<IOleObject>(dispatch, IID_IOleObject);
    // One for the test, one for dispatch and one for ole; identity has already been released.
    EXPECT_EQ(outer.refs, 3u);
    ole->Release();
    EXPECT_EQ(GetLong(dispatch, kDispLevel), 5);
    dispatch->Release();
    EXPECT_EQ(outer.refs, 1u);
    // Released last, after the interfaces obtained through it. Zero shows that the control is
    // gone, since those interfaces were counted on the outer object.
    EXPECT_EQ(outer.inner->Release(), 0u);
}
