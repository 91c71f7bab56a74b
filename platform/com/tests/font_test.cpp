// Font objects: the GDI font follows the properties, changes reach property-notify sinks, dispatch access.
#include "ComTestSupport.h"

#include "com/dispatch.h"
#include "com/olectl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

using comtest::Var;

namespace {

// Records the DISPIDs it is told about.
class Sink final : public IPropertyNotifySink {
public:
    // Answers for IUnknown and the notify interface alone, and nulls the output on refusal as COM
    // requires.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyNotifySink)) {
            // The reference goes to whoever asked. Counts start at zero, so refs shows exactly
            // what the connection point holds.
            AddRef();
            *ppv = static_cast<IPropertyNotifySink*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; } // lives on the test's stack
    STDMETHODIMP OnChanged(DISPID id) override {
        changed.push_back(id);
        return S_OK;
    }
    // S_OK lets a pending change go ahead; by the interface's contract S_FALSE would veto it.
    STDMETHODIMP OnRequestEdit(DISPID) override { return S_OK; }

    std::vector<DISPID> changed;
    std::atomic<ULONG> refs{0};
};

class FontTest : public ::testing::Test {
protected:
    // Gives each test a fresh 12 point Arial. CY counts in ten-thousandths, so 12 points is stored
    // as 12 * 10000 = 120000.
    void SetUp() override {
        FONTDESC desc{};
        desc.cbSizeofstruct = sizeof(desc);
        desc.lpstrName = const_cast<LPOLESTR>(u"Arial");
        desc.cySize.int64 = 120000; // 12 points
        desc.sWeight = FW_NORMAL;
        desc.sCharset = ANSI_CHARSET;
        ASSERT_EQ(OleCreateFontIndirect(&desc, IID_IFont, reinterpret_cast<void**>(&font_)), S_OK);
    }
    // The last Release must reach zero, so a font reference leaked by a test fails here. The
    // pointer is null when creation failed in SetUp.
    void TearDown() override {
        if (font_) {
            EXPECT_EQ(font_->Release(), 0u);
        }
    }

    // Reads the current properties back out of GDI rather than from the font object, so a stale
    // HFONT would show. The handle still belongs to the font and must not be deleted here.
    LOGFONTA Logical() {
        HFONT h = nullptr;
        EXPECT_EQ(font_->get_hFont(&h), S_OK);
        LOGFONTA lf{};
        EXPECT_EQ(GetObjectA(h, sizeof(lf), &lf), static_cast<int>(sizeof(lf)));
        return lf;
    }

    // Returns a reference that the caller must release; the container is needed only for the
    // lookup.
    IConnectionPoint* NotifyPoint() {
        IConnectionPointContainer* container = nullptr;
        EXPECT_EQ(font_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
        IConnectionPoint* point = nullptr;
        EXPECT_EQ(container->FindConnectionPoint(IID_IPropertyNotifySink, &point), S_OK);
        container->Release();
        return point;
    }

    IFont* font_ = nullptr;
};

TEST_F(FontTest, TheGdiFontFollowsEveryPropertyAndEachChangeIsNotified) {
    LOGFONTA lf = Logical();
    // 12 * 96 / 72 = 16. The minus sign makes GDI take it as character height, not cell height.
    EXPECT_EQ(lf.lfHeight, -16); // 12 points at 96 pixels per inch
    EXPECT_EQ(lf.lfWeight, FW_NORMAL);
    EXPECT_STREQ(lf.lfFaceName, "Arial");
    HFONT first = nullptr, again = nullptr;
    font_->get_hFont(&first);
    font_->get_hFont(&again);
    EXPECT_EQ(first, again); // kept while nothing changes

    Sink sink;
    IConnectionPoint* point = NotifyPoint();
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);

    // One property per case: the call that changes it, the DISPID expected at the sink, and a test
    // of the resulting LOGFONT. The lambdas capture nothing, so they convert to plain function
    // pointers.
    struct Case {
        const char* what;
        HRESULT (*change)(IFont*);
        DISPID id;
        bool (*check)(const LOGFONTA&);
    };
    // The cases share one font and run in order, so their effects add up: "weight" must come after
    // "bold" for the get_Bold check below to mean anything. A new case must differ from the state
    // left by those before it, or no notification is due.
    const Case cases[] = {
        {"bold", [](IFont* f) { return f->put_Bold(TRUE); }, DISPID_FONT_BOLD,
         [](const LOGFONTA& l) { return l.lfWeight == FW_BOLD; }},
        {"size", [](IFont* f) { return f->put_Size(CY{.int64 = 240000}); }, DISPID_FONT_SIZE,
         [](const LOGFONTA& l) { return l.lfHeight == -32; }},
        {"italic", [](IFont* f) { return f->put_Italic(TRUE); }, DISPID_FONT_ITALIC,
         [](const LOGFONTA& l) { return l.lfItalic == 1; }},
        {"underline", [](IFont* f) { return f->put_Underline(TRUE); }, DISPID_FONT_UNDER,
         [](const LOGFONTA& l) { return l.lfUnderline == 1; }},
        {"strike", [](IFont* f) { return f->put_Strikethrough(TRUE); }, DISPID_FONT_STRIKE,
         [](const LOGFONTA& l) { return l.lfStrikeOut == 1; }},
        {"weight", [](IFont* f) { return f->put_Weight(FW_LIGHT); }, DISPID_FONT_WEIGHT,
         [](const LOGFONTA& l) { return l.lfWeight == FW_LIGHT; }},
        {"charset", [](IFont* f) { return f->put_Charset(2); }, DISPID_FONT_CHARSET,
         [](const LOGFONTA& l) { return l.lfCharSet == 2; }},
        {"name",
         [](IFont* f) {
             // The caller keeps ownership of the string and frees it right after the put, so the
             // font must have taken its own copy for the later face name check to pass.
             BSTR name = SysAllocString(u"Courier New");
             HRESULT hr = f->put_Name(name);
             SysFreeString(name);
             return hr;
         },
         DISPID_FONT_NAME, [](const LOGFONTA& l) { return std::strcmp(l.lfFaceName, "Courier New") == 0; }},
    };
    HFONT previous = first;
    for (const auto& c : cases) {
        sink.changed.clear();
        ASSERT_EQ(c.change(font_), S_OK) << c.what;
        // Exactly one entry: a put of bold must not report the weight as well, nor report itself
        // twice.
        EXPECT_EQ(sink.changed, std::vector<DISPID>{c.id}) << c.what;
        // The old GDI font went with the change; a new one has the new property.
        EXPECT_EQ(GetObjectType(previous), 0u) << c.what;
        EXPECT_TRUE(c.check(Logical())) << c.what;
        // Remember the handle made for the new value, for the comparison below and as the one that
        // must be gone after the next case.
        font_->get_hFont(&previous);
        // Putting the same value again changes nothing.
        sink.changed.clear();
        ASSERT_EQ(c.change(font_), S_OK) << c.what;
        EXPECT_TRUE(sink.changed.empty()) << c.what;
        HFONT same = nullptr;
        font_->get_hFont(&same);
        EXPECT_EQ(same, previous) << c.what;
    }
    // Starts as TRUE so that a getter that wrote nothing would fail. Bold follows the weight: the
    // later put of FW_LIGHT undid the earlier put of bold.
    BOOL bold = TRUE;
    EXPECT_EQ(font_->get_Bold(&bold), S_OK);
    EXPECT_FALSE(bold); // FW_LIGHT

    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    // Italic is TRUE after the loop, so this is a real change; a sink still connected would record
    // it.
    font_->put_Italic(FALSE);
    EXPECT_EQ(sink.changed.size(), 0u);
    // Unadvise must have given back the reference taken by Advise, since the sink is about to
    // leave the stack.
    EXPECT_EQ(sink.refs, 0u);
    point->Release();
}

TEST_F(FontTest, TheRatioScalesTheHeight) {
    // The ratio is pixels to HIMETRIC, with 2540 HIMETRIC to the inch. 12 points are 12 * 2540 /
    // 72 = 423.3 HIMETRIC, and 423.3 * 192 / 2540 gives 32 pixels.
    EXPECT_EQ(font_->SetRatio(192, 2540), S_OK); // twice the screen's pixels per HIMETRIC
    EXPECT_EQ(Logical().lfHeight, -32);
    // 423.3 * 96 / 5080 gives 8 pixels, half the height at the screen's ratio.
    EXPECT_EQ(font_->SetRatio(96, 5080), S_OK);
    EXPECT_EQ(Logical().lfHeight, -8);
    // A zero in the ratio is refused.
    EXPECT_EQ(font_->SetRatio(0, 2540), E_FAIL);
}

TEST_F(FontTest, AHeldGdiFontSurvivesAChangeUntilReleased) {
    HFONT held = nullptr;
    ASSERT_EQ(font_->get_hFont(&held), S_OK);
    // Without this hold the put below would delete the handle, as the first test shows.
    ASSERT_EQ(font_->AddRefHfont(held), S_OK);
    font_->put_Italic(TRUE);
    EXPECT_EQ(GetObjectType(held), static_cast<DWORD>(OBJ_FONT));
    HFONT current = nullptr;
    font_->get_hFont(&current);
    EXPECT_NE(current, held);
    // The font has moved on to another handle, so giving up the last hold deletes this one.
    // GetObjectType then answers 0, and a second release finds a handle that is no longer known.
    EXPECT_EQ(font_->ReleaseHfont(held), S_OK);
    EXPECT_EQ(GetObjectType(held), 0u);
    EXPECT_EQ(font_->ReleaseHfont(held), E_INVALIDARG);

    // A held font outlives its font object too.
    ASSERT_EQ(font_->AddRefHfont(current), S_OK);
    IFont* clone = nullptr;
    ASSERT_EQ(font_->Clone(&clone), S_OK);
    font_->Release();
    // The clone takes the place of the released font, so that TearDown releases it and checks its
    // count.
    font_ = clone;
    EXPECT_EQ(GetObjectType(current), static_cast<DWORD>(OBJ_FONT));
    // The hold was taken through the first font and is given back through its clone, so holds
    // belong to the handle and not to the object that took them.
    EXPECT_EQ(clone->ReleaseHfont(current), S_OK);
    EXPECT_EQ(GetObjectType(current), 0u);
    // A handle that no font object made cannot be held; the test made it and deletes it itself.
    HFONT stranger = CreateFontA(-10, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    EXPECT_EQ(clone->AddRefHfont(stranger), E_INVALIDARG);
    DeleteObject(stranger);
}

TEST_F(FontTest, ClonesCompareEqualUntilOneChanges) {
    IFont* clone = nullptr;
    ASSERT_EQ(font_->Clone(&clone), S_OK);
    EXPECT_EQ(font_->IsEqual(clone), S_OK);
    HFONT a = nullptr, b = nullptr;
    font_->get_hFont(&a);
    clone->get_hFont(&b);
    // Equal properties do not mean a shared handle, so a change to one font cannot delete the
    // other's.
    EXPECT_NE(a, b); // each has its own
    BSTR upper = SysAllocString(u"ARIAL");
    clone->put_Name(upper);
    SysFreeString(upper);
    EXPECT_EQ(font_->IsEqual(clone), S_OK); // names without regard to case
    clone->put_Underline(TRUE);
    EXPECT_EQ(font_->IsEqual(clone), S_FALSE);
    // The clone's underline must not show in the original; TRUE beforehand proves that the getter
    // wrote the value.
    BOOL underline = TRUE;
    font_->get_Underline(&underline);
    EXPECT_FALSE(underline);
    EXPECT_EQ(font_->IsEqual(nullptr), E_POINTER);
    clone->Release();
}

TEST_F(FontTest, TextMetricsComeFromTheGdiFont) {
    TEXTMETRICOLE tm{};
    ASSERT_EQ(font_->QueryTextMetrics(&tm), S_OK);
    // A range, because the cell height depends on the metrics of the face that GDI picks and not
    // just on the 16 pixel character height.
    EXPECT_GT(tm.tmHeight, 14);
    EXPECT_LT(tm.tmHeight, 24);
    EXPECT_EQ(tm.tmItalic, 0);
    font_->put_Italic(TRUE);
    HDC dc = CreateCompatibleDC(nullptr);
    // The metrics must now be right with a DC supplied by the caller, where the first query ran
    // without one.
    EXPECT_EQ(font_->SetHdc(dc), S_OK);
    ASSERT_EQ(font_->QueryTextMetrics(&tm), S_OK);
    EXPECT_NE(tm.tmItalic, 0);
    DeleteDC(dc);
    font_->SetHdc(nullptr);
}

TEST_F(FontTest, ItsPropertiesAnswerThroughIDispatch) {
    IFontDisp* disp = nullptr;
    ASSERT_EQ(font_->QueryInterface(IID_IFontDisp, reinterpret_cast<void**>(&disp)), S_OK);
    Sink sink;
    IConnectionPoint* point = NotifyPoint();
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);

    Var name;
    ASSERT_EQ(telvio::com::InvokeDispatch(disp, DISPID_FONT_NAME, DISPATCH_PROPERTYGET, &name), S_OK);
    EXPECT_EQ(name.vt, VT_BSTR);
    // Names come back as BSTR and sizes as CY in ten-thousandths of a point, the units used by
    // IFont itself.
    EXPECT_EQ(telvio::com::BstrToAnsi(name.bstrVal), "Arial");
    Var size;
    ASSERT_EQ(telvio::com::InvokeDispatch(disp, DISPID_FONT_SIZE, DISPATCH_PROPERTYGET, &size), S_OK);
    EXPECT_EQ(size.vt, VT_CY);
    EXPECT_EQ(size.cyVal.int64, 120000);

    // A put converts: a long size is points.
    Var fourteen(14);
    // The VT_I4 value 14 has to arrive as 14 * 10000 = 140000.
    ASSERT_EQ(telvio::com::InvokeDispatch(disp, DISPID_FONT_SIZE, DISPATCH_PROPERTYPUT, nullptr, &fourteen, 1), S_OK);
    CY cy{};
    font_->get_Size(&cy);
    EXPECT_EQ(cy.int64, 140000);
    Var yes;
    yes.vt = VT_BOOL;
    yes.boolVal = VARIANT_TRUE;
    ASSERT_EQ(telvio::com::InvokeDispatch(disp, DISPID_FONT_BOLD, DISPATCH_PROPERTYPUT, nullptr, &yes, 1), S_OK);
    // Puts through dispatch notify in call order, and the property gets before them left no entry.
    EXPECT_EQ(sink.changed, (std::vector<DISPID>{DISPID_FONT_SIZE, DISPID_FONT_BOLD}));
    Var weight;
    ASSERT_EQ(telvio::com::InvokeDispatch(disp, DISPID_FONT_WEIGHT, DISPATCH_PROPERTYGET, &weight), S_OK);
    EXPECT_EQ(weight.vt, VT_I2);
    // The boolean put of bold is visible as weight 700.
    EXPECT_EQ(weight.iVal, FW_BOLD);
    Var bold;
    ASSERT_EQ(telvio::com::InvokeDispatch(disp, DISPID_FONT_BOLD, DISPATCH_PROPERTYGET, &bold), S_OK);
    EXPECT_EQ(bold.vt, VT_BOOL);
    EXPECT_EQ(bold.boolVal, VARIANT_TRUE);
    // 14 * 96 / 72 = 18.67, which rounds to 19.
    EXPECT_EQ(Logical().lfHeight, -19); // 14 points at 96 pixels per inch, rounded

    LPOLESTR names[] = {const_cast<LPOLESTR>(u"Strikethrough")};
    DISPID id = 0;
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, DISPID_FONT_STRIKE);
    Var empty("");
    EXPECT_TRUE(FAILED(telvio::com::InvokeDispatch(disp, DISPID_FONT_NAME, DISPATCH_PROPERTYPUT, nullptr, &empty, 1)));
    point->Unadvise(cookie);
    point->Release();
    disp->Release();
}

TEST(FontCreation, BadDescriptionsAreRefused) {
    // A junk pointer, so that the null check below proves the failed call cleared the output.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(OleCreateFontIndirect(nullptr, IID_IFont, &out), E_POINTER);
    EXPECT_EQ(out, nullptr);
    FONTDESC desc{};
    // The structure size must match exactly; a larger one is refused too.
    desc.cbSizeofstruct = sizeof(desc) + 4;
    desc.lpstrName = const_cast<LPOLESTR>(u"Arial");
    EXPECT_EQ(OleCreateFontIndirect(&desc, IID_IFont, &out), E_INVALIDARG);
    desc.cbSizeofstruct = sizeof(desc);
    desc.lpstrName = nullptr;
    EXPECT_EQ(OleCreateFontIndirect(&desc, IID_IFont, &out), E_INVALIDARG);
    desc.lpstrName = const_cast<LPOLESTR>(u"Arial");
    // The description is valid by now, so only the interface asked for is at fault.
    EXPECT_EQ(OleCreateFontIndirect(&desc, IID_IPicture, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    IFont* font = nullptr;
    ASSERT_EQ(OleCreateFontIndirect(&desc, IID_IFont, reinterpret_cast<void**>(&font)), S_OK);
    // A bad value is refused with the control error code for property values, not with E_POINTER
    // or E_INVALIDARG.
    EXPECT_EQ(font->put_Name(nullptr), CTL_E_INVALIDPROPERTYVALUE);
    EXPECT_EQ(font->put_Size(CY{.int64 = -1}), CTL_E_INVALIDPROPERTYVALUE);
    EXPECT_EQ(font->Release(), 0u);
}

} // namespace
