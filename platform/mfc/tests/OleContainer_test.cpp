// ActiveX controls hosted through the real stack: the test control server registered and created from the
// registry, activated in place in real windows (by CreateControl and from dialog-template items), called by DISPID
// through the wrappers and COleDispatchDriver, its events delivered to event sink maps by real input.
#include "ControlTestSupport.h"
#include "TestControl.h"

#include "mfc/CDC.h"
#include "mfc/CDialog.h"
#include "mfc/COleControlContainer.h"
#include "mfc/COleControlSite.h"
#include "mfc/COleDispatchDriver.h"
#include "mfc/COleDispatchException.h"
#include "mfc/COleException.h"
#include "mfc/CWnd.h"

#include "com/dispatch.h"
#include "com/objbase.h"
#include "com/olectl.h"
#include "com/oleidl.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "win32/module.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr UINT kCtlId = 200;
constexpr UINT kRangeId = 305;
const BYTE kAddParams[] = VTS_I4 VTS_I4;
const BYTE kRingParams[] = VTS_BSTR;
const BYTE kVariantParams[] = VTS_VARIANT VTS_VARIANT;

struct Event {
    std::string what;
    UINT id;
    std::string text;
    short level;
    bool operator==(const Event&) const = default;
};

// A window hosting controls: its sink maps (this class's and its base's) record their events; the static
// colours are its controls' ambient colours.
class CHostBase : public CWnd {
public:
    std::vector<Event> events;

protected:
    void OnRang(LPCSTR text, short level) { events.push_back({"Rang", kCtlId, text, level}); }
    void OnClickCtl() { events.push_back({"Click", kCtlId, "", 0}); }
    DECLARE_EVENTSINK_MAP()
};

BEGIN_EVENTSINK_MAP(CHostBase, CWnd)
ON_EVENT(CHostBase, kCtlId, kEventRang, OnRang, VTS_BSTR VTS_I2)
ON_EVENT(CHostBase, kCtlId, DISPID_CLICK, OnClickCtl, VTS_NONE)
END_EVENTSINK_MAP()

class CHostWnd : public CHostBase {
public:
    BOOL passRange = FALSE;
    BOOL allowLevel = TRUE;

    BOOL CreateHost() {
        return CreateEx(0, AfxRegisterWndClass(0), "Host", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr);
    }

protected:
    BOOL OnClickRange(UINT id) {
        events.push_back({"ClickRange", id, "", 0});
        return !passRange;
    }
    BOOL OnLevelRequest() {
        events.push_back({"LevelRequest", kCtlId, "", 0});
        return allowLevel;
    }
    BOOL OnLevelChanged() {
        events.push_back({"LevelChanged", kCtlId, "", 0});
        return TRUE;
    }
    // Never reached while the range handler takes the click.
    void OnClickAfterRange() { events.push_back({"ClickAfterRange", kRangeId, "", 0}); }
    HBRUSH OnCtlColor(CDC* pDC, CWnd*, UINT nCtlColor) override {
        if (nCtlColor == CTLCOLOR_STATIC) {
            pDC->SetBkColor(RGB(1, 2, 3));
            pDC->SetTextColor(RGB(4, 5, 6));
        }
        return static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    }
    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()
};

BEGIN_MESSAGE_MAP(CHostWnd, CHostBase)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CHostWnd, CHostBase)
ON_EVENT_RANGE(CHostWnd, 300, 310, DISPID_CLICK, OnClickRange, VTS_NONE)
ON_EVENT(CHostWnd, kRangeId, DISPID_CLICK, OnClickAfterRange, VTS_NONE)
ON_PROPNOTIFY(CHostWnd, kCtlId, kDispLevel, OnLevelRequest, OnLevelChanged)
END_EVENTSINK_MAP()

// A wrapper that sees its control's Rang first; it passes it on unless told to keep it.
class CReflectingCtl : public CWnd {
public:
    std::vector<std::string> seen;
    BOOL keep = FALSE;

protected:
    BOOL OnRangReflect(LPCSTR text, short) {
        seen.push_back(text);
        return keep;
    }
    DECLARE_EVENTSINK_MAP()
};

BEGIN_EVENTSINK_MAP(CReflectingCtl, CWnd)
ON_EVENT_REFLECT(CReflectingCtl, kEventRang, OnRangReflect, VTS_BSTR VTS_I2)
END_EVENTSINK_MAP()

// A dialog whose template holds the control as an item.
class CHostDlg : public CDialog {
public:
    std::vector<Event> events;

protected:
    void OnClickItem() { events.push_back({"Click", 300, "", 0}); }
    void OnRangItem(LPCSTR text, short level) { events.push_back({"Rang", 300, text, level}); }
    DECLARE_EVENTSINK_MAP()
};

BEGIN_EVENTSINK_MAP(CHostDlg, CDialog)
ON_EVENT(CHostDlg, 300, DISPID_CLICK, OnClickItem, VTS_NONE)
ON_EVENT(CHostDlg, 300, kEventRang, OnRangItem, VTS_BSTR VTS_I2)
END_EVENTSINK_MAP()

// An in-memory dialog template: a visible popup without font, its items given by class name.
struct TemplateItem {
    std::string windowClass;
    WORD id;
    short x, y, cx, cy;
    DWORD style;
    std::vector<BYTE> creationData;
};

class TemplateWriter {
public:
    std::vector<BYTE> bytes;
    void Word(WORD w) { Raw(&w, sizeof w); }
    void Dword(DWORD d) { Raw(&d, sizeof d); }
    void Text(const std::string& s) {
        for (char c : s)
            Word(static_cast<WORD>(static_cast<unsigned char>(c)));
        Word(0);
    }
    void Align() {
        while (bytes.size() % 4)
            bytes.push_back(0);
    }
    void Raw(const void* p, std::size_t n) {
        auto* b = static_cast<const BYTE*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
};

std::vector<BYTE> DialogTemplate(const std::vector<TemplateItem>& items) {
    TemplateWriter w;
    w.Dword(WS_POPUP | WS_VISIBLE);
    w.Dword(0);
    w.Word(static_cast<WORD>(items.size()));
    for (short v : {short(10), short(10), short(200), short(120)})
        w.Word(static_cast<WORD>(v));
    w.Word(0); // no menu
    w.Word(0); // the dialog class
    w.Text("Host dialog");
    for (const auto& item : items) {
        w.Align();
        w.Dword(item.style);
        w.Dword(0);
        for (short v : {item.x, item.y, item.cx, item.cy})
            w.Word(static_cast<WORD>(v));
        w.Word(item.id);
        w.Text(item.windowClass);
        w.Text("");
        w.Word(static_cast<WORD>(item.creationData.size()));
        w.Raw(item.creationData.data(), item.creationData.size());
    }
    return w.bytes;
}

template <typename T> T* Query(IUnknown* object, REFIID iid) {
    void* itf = nullptr;
    EXPECT_EQ(object->QueryInterface(iid, &itf), S_OK);
    return static_cast<T*>(itf);
}

POINT CenterOf(HWND hWnd) {
    RECT r;
    ::GetWindowRect(hWnd, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void ClickOn(HWND hWnd) {
    POINT p = CenterOf(hWnd);
    telvio::testing::Click(p.x, p.y);
    telvio::testing::PumpMessages();
}

// The references an object has left after one more AddRef and Release.
ULONG References(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// Lets dialog templates hold controls and gives the controls a host window.
class OleContainerTest : public controltest::ControlTest {
protected:
    static inline const std::string kClsidText = "{7A3C2E10-51D4-4B9A-8E21-00C0FFEE0201}";

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ControlTest::SetUp());
        AfxEnableControlContainer();
        ASSERT_TRUE(host.CreateHost());
    }
    void TearDown() override {
        if (host.m_hWnd)
            host.DestroyWindow();
        CWnd::DeleteTempMap();
        CoFreeUnusedLibraries();
        ControlTest::TearDown();
    }

    BOOL Create(CWnd& ctl, UINT id = kCtlId, DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP) {
        return ctl.CreateControl(CLSID_MfcTestCtrl, "Tester", style, CRect(10, 20, 130, 60), &host, id);
    }

    CHostWnd host;
};

} // namespace

// The control is a child of the hosting window at the rectangle, with the id and the style bits asked for; the
// site is its client site in that window and answers the ambient properties.
TEST_F(OleContainerTest, CreateControlMakesChildWithSiteAndAmbients) {
    CWnd ctl;
    ASSERT_TRUE(Create(ctl));
    ASSERT_NE(ctl.m_hWnd, nullptr);
    ASSERT_NE(ctl.m_pCtrlSite, nullptr);
    EXPECT_EQ(::GetParent(ctl.m_hWnd), host.m_hWnd);
    EXPECT_EQ(::GetDlgCtrlID(ctl.m_hWnd), static_cast<int>(kCtlId));
    EXPECT_EQ(host.GetDlgItem(kCtlId)->m_hWnd, ctl.m_hWnd);
    // The window's object from GetDlgItem calls the same control.
    host.GetDlgItem(kCtlId)->SetProperty(kDispLevel, VT_I2, 61);
    short level = 0;
    ctl.GetProperty(kDispLevel, VT_I2, &level);
    EXPECT_EQ(level, 61);
    CRect rect;
    ::GetWindowRect(ctl.m_hWnd, &rect);
    host.ScreenToClient(&rect);
    EXPECT_EQ(rect, CRect(10, 20, 130, 60));
    EXPECT_TRUE(::IsWindowVisible(ctl.m_hWnd));
    EXPECT_TRUE(ctl.GetStyle() & WS_TABSTOP);

    CWnd hidden;
    ASSERT_TRUE(Create(hidden, 201, WS_CHILD));
    EXPECT_FALSE(::IsWindowVisible(hidden.m_hWnd));
    EXPECT_FALSE(hidden.GetStyle() & WS_TABSTOP);

    IOleObject* object = Query<IOleObject>(ctl.GetControlUnknown(), IID_IOleObject);
    IOleClientSite* clientSite = nullptr;
    ASSERT_EQ(object->GetClientSite(&clientSite), S_OK);
    ASSERT_NE(clientSite, nullptr);
    IOleInPlaceSite* inPlace = Query<IOleInPlaceSite>(clientSite, IID_IOleInPlaceSite);
    HWND siteWindow = nullptr;
    EXPECT_EQ(inPlace->GetWindow(&siteWindow), S_OK);
    EXPECT_EQ(siteWindow, host.m_hWnd);
    inPlace->Release();

    IDispatch* ambient = Query<IDispatch>(clientSite, IID_IDispatch);
    struct Case {
        DISPID id;
        VARTYPE vt;
        LONG value;
    };
    for (const Case& c : {Case{DISPID_AMBIENT_USERMODE, VT_BOOL, VARIANT_TRUE}, Case{DISPID_AMBIENT_UIDEAD, VT_BOOL, 0},
                          Case{DISPID_AMBIENT_SHOWGRABHANDLES, VT_BOOL, 0},
                          Case{DISPID_AMBIENT_SHOWHATCHING, VT_BOOL, 0}, Case{DISPID_AMBIENT_LOCALEID, VT_I4, 0x409},
                          Case{DISPID_AMBIENT_BACKCOLOR, VT_I4, static_cast<LONG>(RGB(1, 2, 3))},
                          Case{DISPID_AMBIENT_FORECOLOR, VT_I4, static_cast<LONG>(RGB(4, 5, 6))}}) {
        VARIANT v;
        VariantInit(&v);
        ASSERT_EQ(telvio::com::InvokeDispatch(ambient, c.id, DISPATCH_PROPERTYGET, &v), S_OK) << c.id;
        EXPECT_EQ(v.vt, c.vt) << c.id;
        EXPECT_EQ(c.vt == VT_BOOL ? v.boolVal : v.lVal, c.value) << c.id;
    }
    VARIANT name;
    VariantInit(&name);
    ASSERT_EQ(telvio::com::InvokeDispatch(ambient, DISPID_AMBIENT_DISPLAYNAME, DISPATCH_PROPERTYGET, &name), S_OK);
    EXPECT_EQ(telvio::com::BstrToAnsi(name.bstrVal), "Tester");
    VariantClear(&name);
    VARIANT font;
    VariantInit(&font);
    ASSERT_EQ(telvio::com::InvokeDispatch(ambient, DISPID_AMBIENT_FONT, DISPATCH_PROPERTYGET, &font), S_OK);
    EXPECT_EQ(font.vt, VT_DISPATCH);
    EXPECT_NE(font.pdispVal, nullptr);
    VariantClear(&font);
    EXPECT_EQ(telvio::com::InvokeDispatch(ambient, DISPID_AMBIENT_MESSAGEREFLECT, DISPATCH_PROPERTYGET, &font),
              DISP_E_MEMBERNOTFOUND);
    ambient->Release();
    clientSite->Release();
    object->Release();

    // A new control takes its colours from the ambient ones.
    OLE_COLOR back = 0, fore = 0;
    ctl.GetProperty(DISPID_BACKCOLOR, VT_COLOR, &back);
    ctl.GetProperty(DISPID_FORECOLOR, VT_COLOR, &fore);
    EXPECT_EQ(back, RGB(1, 2, 3));
    EXPECT_EQ(fore, RGB(4, 5, 6));
}

// Properties of each type written with SetProperty read back with GetProperty, converted to the type asked for;
// methods through InvokeHelper; a font put as IDispatch comes back as one.
TEST_F(OleContainerTest, PropertyRoundTripsAndMethodsByDispid) {
    CWnd ctl;
    ASSERT_TRUE(Create(ctl));

    ctl.SetProperty(kDispLevel, VT_I2, 42);
    short level = 0;
    ctl.GetProperty(kDispLevel, VT_I2, &level);
    EXPECT_EQ(level, 42);
    LONG asLong = 0;
    ctl.GetProperty(kDispLevel, VT_I4, &asLong);
    EXPECT_EQ(asLong, 42);
    BOOL asBool = FALSE;
    ctl.GetProperty(kDispLevel, VT_BOOL, &asBool);
    EXPECT_TRUE(asBool);
    CString asText;
    ctl.GetProperty(kDispLevel, VT_BSTR, &asText);
    EXPECT_STREQ(asText, "42");
    double asDouble = 0;
    ctl.GetProperty(kDispLevel, VT_R8, &asDouble);
    EXPECT_EQ(asDouble, 42.0);

    ctl.SetProperty(kDispLabel, VT_BSTR, "Tuner \xE9");
    CString label;
    ctl.GetProperty(kDispLabel, VT_BSTR, &label);
    EXPECT_STREQ(label, "Tuner \xE9");
    ctl.SetProperty(DISPID_CAPTION, VT_BSTR, "Hello");
    CString caption;
    ctl.GetProperty(DISPID_CAPTION, VT_BSTR, &caption);
    EXPECT_STREQ(caption, "Hello");
    ctl.SetProperty(DISPID_FORECOLOR, VT_COLOR, RGB(255, 0, 255));
    OLE_COLOR fore = 0;
    ctl.GetProperty(DISPID_FORECOLOR, VT_COLOR, &fore);
    EXPECT_EQ(fore, RGB(255, 0, 255));
    ctl.SetProperty(kDispLevel, VT_R4, 7.0f);
    ctl.GetProperty(kDispLevel, VT_I2, &level);
    EXPECT_EQ(level, 7);

    LONG sum = 0;
    ctl.InvokeHelper(kDispAdd, DISPATCH_METHOD, VT_I4, &sum, kAddParams, 2, 40);
    EXPECT_EQ(sum, 42);
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    a.vt = VT_I2;
    a.iVal = -5;
    b.vt = VT_R8;
    b.dblVal = 8.0;
    ctl.InvokeHelper(kDispAdd, DISPATCH_METHOD, VT_I4, &sum, kVariantParams, &a, &b);
    EXPECT_EQ(sum, 3);
    // The default value is Level.
    ctl.InvokeHelper(DISPID_VALUE, DISPATCH_PROPERTYGET, VT_I2, &level, nullptr);
    EXPECT_EQ(level, 7);

    // A font goes in as IDispatch and comes back as one, held by a driver that releases it.
    FONTDESC desc = {};
    desc.cbSizeofstruct = sizeof desc;
    std::u16string face = telvio::com::AnsiToWide("Arial");
    desc.lpstrName = face.data();
    desc.cySize.int64 = 12 * 10000;
    desc.sWeight = FW_BOLD;
    IFontDisp* font = nullptr;
    ASSERT_EQ(OleCreateFontIndirect(&desc, IID_IFontDisp, reinterpret_cast<void**>(&font)), S_OK);
    ctl.SetProperty(DISPID_FONT, VT_DISPATCH, static_cast<LPDISPATCH>(font));
    font->Release();
    LPDISPATCH got = nullptr;
    ctl.GetProperty(DISPID_FONT, VT_DISPATCH, &got);
    ASSERT_NE(got, nullptr);
    COleDispatchDriver fontDriver(got);
    BOOL bold = FALSE;
    fontDriver.GetProperty(DISPID_FONT_BOLD, VT_BOOL, &bold);
    EXPECT_TRUE(bold);
}

// Failures of the control, of the call and of the caller are thrown as the framework's OLE exceptions.
TEST_F(OleContainerTest, DispatchFailuresAreThrown) {
    CWnd ctl;
    ASSERT_TRUE(Create(ctl));

    auto ole = [](auto&& call) -> LONG {
        try {
            call();
        } catch (COleException* e) {
            LONG sc = e->m_sc;
            e->Delete();
            return sc;
        }
        return S_OK;
    };
    struct Case {
        const char* what;
        std::function<void()> call;
        LONG expected;
    };
    short level = 0;
    const Case cases[] = {
        {"unknown DISPID", [&] { ctl.InvokeHelper(99, DISPATCH_METHOD, VT_EMPTY, nullptr, nullptr); },
         DISP_E_MEMBERNOTFOUND},
        {"unknown property", [&] { ctl.GetProperty(99, VT_I2, &level); }, DISP_E_MEMBERNOTFOUND},
        {"too few arguments", [&] { ctl.InvokeHelper(kDispAdd, DISPATCH_METHOD, VT_I4, &level, kRingParams, "1"); },
         DISP_E_BADPARAMCOUNT},
        {"argument of the wrong type",
         [&] {
             static const BYTE params[] = VTS_BSTR VTS_I4;
             ctl.InvokeHelper(kDispAdd, DISPATCH_METHOD, VT_I4, &level, params, "x", 1);
         },
         DISP_E_TYPEMISMATCH},
        {"value out of range", [&] { ctl.SetProperty(kDispLevel, VT_I4, 70000); }, DISP_E_OVERFLOW},
        {"method put as a property", [&] { ctl.SetProperty(kDispAdd, VT_I4, 1); }, DISP_E_MEMBERNOTFOUND},
        {"result that does not convert",
         [&] {
             ctl.SetProperty(kDispLabel, VT_BSTR, "not a number");
             ctl.GetProperty(kDispLabel, VT_I4, &level);
         },
         DISP_E_TYPEMISMATCH},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ole(c.call), c.expected) << c.what;

    // The control's own exception keeps its code and text.
    try {
        ctl.SetProperty(kDispLabel, VT_BSTR, "");
        ADD_FAILURE() << "no exception";
    } catch (COleDispatchException* e) {
        EXPECT_EQ(e->m_scError, CTL_E_INVALIDPROPERTYVALUE);
        EXPECT_STREQ(e->m_strDescription, "A label is needed");
        e->Delete();
    }
    CString label;
    ctl.GetProperty(kDispLabel, VT_BSTR, &label);
    EXPECT_STREQ(label, "not a number");

    // A window that wraps no control.
    CWnd plain;
    EXPECT_EQ(ole([&] { plain.GetProperty(kDispLevel, VT_I2, &level); }), E_UNEXPECTED);
    EXPECT_EQ(plain.GetControlUnknown(), nullptr);

    // Classes that are not registered make no control and leave no window.
    CWnd missing;
    static constexpr CLSID kUnknown = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    EXPECT_FALSE(missing.CreateControl(kUnknown, "", WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), &host, 7));
    EXPECT_FALSE(missing.CreateControl("TELVIO.NoSuchCtrl.1", "", WS_CHILD, CRect(0, 0, 10, 10), &host, 7));
    EXPECT_EQ(missing.m_hWnd, nullptr);
    EXPECT_EQ(missing.m_pCtrlSite, nullptr);
    EXPECT_EQ(::GetDlgItem(host.m_hWnd, 7), nullptr);
    CWnd byProgId;
    EXPECT_TRUE(byProgId.CreateControl(kMfcTestCtrlProgID, "", WS_CHILD, CRect(0, 0, 10, 10), &host, 8));
}

// The control's events reach the hosting window's sink map with their parameters: a custom event fired by a
// method, the stock Click from a real click; id ranges; the wrapper's reflected entry first.
TEST_F(OleContainerTest, EventsReachTheSinkMapOfTheHost) {
    CReflectingCtl ctl;
    ASSERT_TRUE(Create(ctl));
    ctl.SetProperty(kDispLevel, VT_I2, 9);
    ctl.InvokeHelper(kDispRing, DISPATCH_METHOD, VT_EMPTY, nullptr, kRingParams, "ding");
    EXPECT_EQ(ctl.seen, std::vector<std::string>{"ding"});
    ASSERT_EQ(host.events, (std::vector<Event>{{"Rang", kCtlId, "ding", 9}}));

    ctl.keep = TRUE;
    ctl.InvokeHelper(kDispRing, DISPATCH_METHOD, VT_EMPTY, nullptr, kRingParams, "kept");
    EXPECT_EQ(ctl.seen.size(), 2u);
    EXPECT_EQ(host.events.size(), 1u);

    host.events.clear();
    ClickOn(ctl.m_hWnd);
    EXPECT_EQ(host.events, (std::vector<Event>{{"Click", kCtlId, "", 0}}));

    CWnd ranged;
    ASSERT_TRUE(
        ranged.CreateControl(CLSID_MfcTestCtrl, "", WS_CHILD | WS_VISIBLE, CRect(200, 20, 300, 60), &host, kRangeId));
    host.events.clear();
    ClickOn(ranged.m_hWnd);
    EXPECT_EQ(host.events, (std::vector<Event>{{"ClickRange", kRangeId, "", 0}}));
    // A handler answering FALSE lets the next entry have the event.
    host.passRange = TRUE;
    host.events.clear();
    ClickOn(ranged.m_hWnd);
    EXPECT_EQ(host.events, (std::vector<Event>{{"ClickRange", kRangeId, "", 0}, {"ClickAfterRange", kRangeId, "", 0}}));
    // Property notifications of the control go to the ON_PROPNOTIFY entry; a request may be refused.
    IOleObject* object = Query<IOleObject>(ctl.GetControlUnknown(), IID_IOleObject);
    IOleClientSite* clientSite = nullptr;
    ASSERT_EQ(object->GetClientSite(&clientSite), S_OK);
    IPropertyNotifySink* notify = Query<IPropertyNotifySink>(clientSite, IID_IPropertyNotifySink);
    host.events.clear();
    EXPECT_EQ(notify->OnRequestEdit(kDispLevel), S_OK);
    host.allowLevel = FALSE;
    EXPECT_EQ(notify->OnRequestEdit(kDispLevel), S_FALSE);
    EXPECT_EQ(notify->OnRequestEdit(kDispLabel), S_OK);
    EXPECT_EQ(notify->OnChanged(kDispLevel), S_OK);
    EXPECT_EQ(host.events,
              (std::vector<Event>{
                  {"LevelRequest", kCtlId, "", 0}, {"LevelRequest", kCtlId, "", 0}, {"LevelChanged", kCtlId, "", 0}}));
    notify->Release();
    clientSite->Release();
    object->Release();

    // An event no entry names is dropped.
    host.events.clear();
    ranged.InvokeHelper(kDispRing, DISPATCH_METHOD, VT_EMPTY, nullptr, kRingParams, "nobody");
    EXPECT_TRUE(host.events.empty());
}

// A dialog-template item naming the class id becomes the control: at the item's rectangle, with its id, its
// properties from the item's creation data; its events reach the dialog's sink map; a wrapper attaches to it.
TEST_F(OleContainerTest, DialogTemplateItemBecomesControl) {
    // The creation data: the properties of a control saved to a stream.
    std::vector<BYTE> persisted;
    {
        COleDispatchDriver source;
        ASSERT_TRUE(source.CreateDispatch(CLSID_MfcTestCtrl));
        source.SetProperty(kDispLevel, VT_I2, 33);
        source.SetProperty(kDispLabel, VT_BSTR, "From template");
        IPersistStreamInit* persist = Query<IPersistStreamInit>(source.m_lpDispatch, IID_IPersistStreamInit);
        IStream* stream = nullptr;
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
        ASSERT_EQ(persist->Save(stream, TRUE), S_OK);
        persist->Release();
        ULARGE_INTEGER end{};
        LARGE_INTEGER zero{};
        stream->Seek(zero, STREAM_SEEK_END, &end);
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        persisted.resize(static_cast<std::size_t>(end.QuadPart));
        ULONG read = 0;
        stream->Read(persisted.data(), static_cast<ULONG>(persisted.size()), &read);
        stream->Release();
    }
    const std::vector<BYTE> dialogTemplate =
        DialogTemplate({{kClsidText, 300, 10, 10, 60, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP, persisted},
                        {kMfcTestCtrlProgID, 301, 80, 10, 60, 20, WS_CHILD | WS_VISIBLE, {}}});
    CHostDlg dlg;
    ASSERT_TRUE(dlg.CreateIndirect(reinterpret_cast<LPCDLGTEMPLATE>(dialogTemplate.data()), &host));
    HWND item = ::GetDlgItem(dlg.m_hWnd, 300);
    ASSERT_NE(item, nullptr);
    ASSERT_NE(::GetDlgItem(dlg.m_hWnd, 301), nullptr);
    RECT expected = {10, 10, 70, 30};
    ::MapDialogRect(dlg.m_hWnd, &expected);
    CRect rect;
    ::GetWindowRect(item, &rect);
    dlg.ScreenToClient(&rect);
    EXPECT_EQ(rect, CRect(expected));
    EXPECT_TRUE(::GetWindowLongA(item, GWL_STYLE) & WS_TABSTOP);

    CWnd wrapper;
    wrapper.AttachControlSite(&dlg, 300);
    ASSERT_EQ(wrapper.m_hWnd, item);
    short level = 0;
    wrapper.GetProperty(kDispLevel, VT_I2, &level);
    EXPECT_EQ(level, 33);
    CString label;
    wrapper.GetProperty(kDispLabel, VT_BSTR, &label);
    EXPECT_STREQ(label, "From template");

    ClickOn(item);
    wrapper.InvokeHelper(kDispRing, DISPATCH_METHOD, VT_EMPTY, nullptr, kRingParams, "bell");
    EXPECT_EQ(dlg.events, (std::vector<Event>{{"Click", 300, "", 0}, {"Rang", 300, "bell", 33}}));

    // The control goes with the dialog; the wrapper is left without it.
    IUnknown* control = wrapper.GetControlUnknown();
    control->AddRef();
    dlg.DestroyWindow();
    EXPECT_FALSE(::IsWindow(item));
    EXPECT_EQ(wrapper.m_hWnd, nullptr);
    EXPECT_EQ(wrapper.m_pCtrlSite, nullptr);
    EXPECT_EQ(control->Release(), 0u);

    // A class that is not registered fails the dialog.
    const std::vector<BYTE> broken =
        DialogTemplate({{"{11111111-2222-3333-4444-555555555555}", 300, 10, 10, 60, 20, WS_CHILD | WS_VISIBLE, {}}});
    CHostDlg failing;
    EXPECT_FALSE(failing.CreateIndirect(reinterpret_cast<LPCDLGTEMPLATE>(broken.data()), &host));
    EXPECT_EQ(failing.m_hWnd, nullptr);
}

// The control is closed and released with its window: when the wrapper goes, when the wrapper destroys the
// window, when the hosting window goes.
TEST_F(OleContainerTest, ControlClosedWithItsWindow) {
    struct Case {
        const char* how;
        void (*end)(std::unique_ptr<CWnd>& ctl, CHostWnd& host);
    };
    const Case cases[] = {
        {"wrapper deleted", [](std::unique_ptr<CWnd>& ctl, CHostWnd&) { ctl.reset(); }},
        {"wrapper's DestroyWindow", [](std::unique_ptr<CWnd>& ctl, CHostWnd&) { ctl->DestroyWindow(); }},
        {"host destroyed",
         [](std::unique_ptr<CWnd>& ctl, CHostWnd& host) {
             host.DestroyWindow();
             EXPECT_EQ(ctl->m_hWnd, nullptr);
             EXPECT_EQ(ctl->GetControlUnknown(), nullptr);
         }},
    };
    for (const Case& c : cases) {
        if (!host.m_hWnd) {
            ASSERT_TRUE(host.CreateHost());
        }
        auto ctl = std::make_unique<CWnd>();
        ASSERT_TRUE(Create(*ctl)) << c.how;
        HWND window = ctl->m_hWnd;
        IUnknown* control = ctl->GetControlUnknown();
        control->AddRef();
        IOleObject* object = Query<IOleObject>(control, IID_IOleObject);
        object->Release();
        c.end(ctl, host);
        EXPECT_FALSE(::IsWindow(window)) << c.how;
        if (ctl) {
            EXPECT_EQ(ctl->m_pCtrlSite, nullptr) << c.how;
        }
        // Only this test's reference is left: the site closed the control and let it go.
        EXPECT_EQ(control->Release(), 0u) << c.how;
    }
}

// COleDispatchDriver over the hosted control and over controls it creates itself; copies share the object.
TEST_F(OleContainerTest, DispatchDriverCallsAndSharesTheObject) {
    CWnd ctl;
    ASSERT_TRUE(Create(ctl));
    COleDispatchDriver driver;
    driver.AttachDispatch(Query<IDispatch>(ctl.GetControlUnknown(), IID_IDispatch));
    driver.SetProperty(kDispLevel, VT_I2, 12);
    short level = 0;
    ctl.GetProperty(kDispLevel, VT_I2, &level);
    EXPECT_EQ(level, 12);
    LONG sum = 0;
    driver.InvokeHelper(kDispAdd, DISPATCH_METHOD, VT_I4, &sum, kAddParams, 20, 22);
    EXPECT_EQ(sum, 42);

    IDispatch* dispatch = driver.m_lpDispatch;
    const ULONG before = References(dispatch);
    {
        COleDispatchDriver copy(driver);
        EXPECT_EQ(copy.m_lpDispatch, dispatch);
        EXPECT_EQ(References(dispatch), before + 1);
        COleDispatchDriver assigned;
        assigned = copy;
        COleDispatchDriver& self = assigned;
        assigned = self;
        EXPECT_EQ(References(dispatch), before + 2);
        assigned.GetProperty(kDispLevel, VT_I2, &level);
        EXPECT_EQ(level, 12);
    }
    EXPECT_EQ(References(dispatch), before);
    IDispatch* detached = driver.DetachDispatch();
    EXPECT_EQ(driver.m_lpDispatch, nullptr);
    EXPECT_EQ(References(detached), before);
    { COleDispatchDriver borrowed(detached, FALSE); }
    EXPECT_EQ(References(detached), before);
    detached->Release();

    COleDispatchDriver byClsid, byProgId, unknown;
    ASSERT_TRUE(byClsid.CreateDispatch(CLSID_MfcTestCtrl));
    ASSERT_TRUE(byProgId.CreateDispatch(kMfcTestCtrlProgID));
    EXPECT_NE(byClsid.m_lpDispatch, byProgId.m_lpDispatch);
    byClsid.SetProperty(kDispLevel, VT_I2, 1);
    byProgId.GetProperty(kDispLevel, VT_I2, &level);
    EXPECT_EQ(level, 5); // each its own object
    COleException error;
    EXPECT_FALSE(unknown.CreateDispatch("TELVIO.NoSuchCtrl.1", &error));
    EXPECT_TRUE(FAILED(error.m_sc));
    EXPECT_EQ(unknown.m_lpDispatch, nullptr);
    try {
        unknown.GetProperty(kDispLevel, VT_I2, &level);
        ADD_FAILURE() << "no exception";
    } catch (COleException* e) {
        EXPECT_EQ(e->m_sc, E_UNEXPECTED);
        e->Delete();
    }
}

// A press on a control takes the keyboard focus from the one that had it, before the control sees the press (its
// focus runs first); a press on the control that has the focus keeps it. A disabled control takes none.
TEST_F(OleContainerTest, APressOnAControlTakesTheFocus) {
    CWnd first, second, off;
    ASSERT_TRUE(Create(first, kCtlId));
    ASSERT_TRUE(
        second.CreateControl(CLSID_MfcTestCtrl, "", WS_CHILD | WS_VISIBLE, CRect(200, 20, 300, 60), &host, kRangeId));
    ASSERT_TRUE(off.CreateControl(CLSID_MfcTestCtrl, "", WS_CHILD | WS_VISIBLE, CRect(10, 80, 130, 120), &host, 99));
    off.EnableWindow(FALSE);
    ::SetFocus(host.m_hWnd);
    ClickOn(first.m_hWnd);
    EXPECT_EQ(::GetFocus(), first.m_hWnd);
    ClickOn(first.m_hWnd);
    EXPECT_EQ(::GetFocus(), first.m_hWnd);
    ClickOn(second.m_hWnd);
    EXPECT_EQ(::GetFocus(), second.m_hWnd);
    ClickOn(off.m_hWnd);
    EXPECT_EQ(::GetFocus(), second.m_hWnd);
}
