// The pages as objects: registration by the install step, the library's two entries, the page contract
// before and without a filter, and the dialog templates with their Spanish texts.
#include "PropTestSupport.h"

#include "dshow/uuids.h"
#include "user/commctrl.h"
#include "win32/module.h"
#include "win32/registry.h"

#pragma push_macro("TranslateAccelerator")
#undef TranslateAccelerator

using proptest::PageHostTest;
using proptest::Text;

namespace {

// One row links the CLSID that creates a page to the name the registry gives it and to the title
// its dialog reports. The two texts are kept apart because they differ: "Video Source" is titled
// "Entrada".
struct PageClass {
    const CLSID* clsid;
    const char* clsidText;
    const char* name;
    const char* title; // code page 1252
};
// All three tests walk this table, so a new row is checked for registration, contract and dialog
// at once. The literal of the second title is split because a hex escape takes every hex digit
// that follows: "\xEDdeo" would read the d and e as part of the character.
const PageClass kPages[] = {
    {&CLSID_VideoSourcePage, "{4E237C10-46E0-11CF-8967-0020AF39E2AE}", "Video Source", "Entrada"},
    {&CLSID_VideoAttributesPage, "{4E237C11-46E0-11CF-8967-0020AF39E2AE}", "Video Attributes",
     "V\xED"
     "deo"},
    {&CLSID_AudioAttributesPage, "{4E237C12-46E0-11CF-8967-0020AF39E2AE}", "Audio Attributes", "Sonido"},
    {&CLSID_TvTunerPage, "{4E237C13-46E0-11CF-8967-0020AF39E2AE}", "TV Tuner", "Sintonizador de TV"},
    {&CLSID_VideoOutputPage, "{CAFA2C42-83FA-11D0-9BE9-0020AF39E2AE}", "Video Output", "Salida de TV"},
    {&CLSID_CaptureAttributesPage, "{CAFA2C43-83FA-11D0-9BE9-0020AF39E2AE}", "Capture Attributes", "Capture Setup"},
};

// Reads one string value below HKEY_CLASSES_ROOT; an empty name reads the key's default value.
// Failures come back as marker texts, so a failing comparison shows whether the key or the value
// was the problem.
std::string ClassValue(const std::string& key, const char* name) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return "<no key>";
    // The whole buffer starts as zeros, which ends a string stored in the registry without its
    // terminator. A value too long for the buffer makes the query fail and is reported as "<no
    // value>".
    char buf[512] = "";
    DWORD size = sizeof buf, type = 0;
    const LONG rc = RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(h);
    return rc == ERROR_SUCCESS && type == REG_SZ ? std::string(buf) : "<no value>";
}

TEST_F(PageHostTest, TheInstallStepRegistersTheSixPagesOnALibraryThatOnlyHandsOutClasses) {
    for (const PageClass& p : kPages) {
        SCOPED_TRACE(p.name);
        const std::string key = std::string("CLSID\\") + p.clsidText;
        EXPECT_EQ(ClassValue(key, ""), p.name);
        EXPECT_EQ(ClassValue(key + "\\InprocServer32", ""), "C:\\Program Files\\Vorkel\\Telvio\\Prop.dll");
        EXPECT_EQ(ClassValue(key + "\\InprocServer32", "ThreadingModel"), "Both");
    }
    // Loaded directly, without COM, only to look at its exports. The null results for the two
    // registration entries show that the keys read above were not written by the library itself.
    HMODULE library = LoadLibraryA("C:\\Program Files\\Vorkel\\Telvio\\Prop.dll");
    ASSERT_NE(library, nullptr);
    EXPECT_NE(GetProcAddress(library, "DllGetClassObject"), nullptr);
    EXPECT_NE(GetProcAddress(library, "DllCanUnloadNow"), nullptr);
    EXPECT_EQ(GetProcAddress(library, "DllRegisterServer"), nullptr);
    EXPECT_EQ(GetProcAddress(library, "DllUnregisterServer"), nullptr);
    FreeLibrary(library);
}

// Takes each page through the calls a property frame could make too early or in the wrong order
// and pins the exact HRESULT of each. No dialog is created here.
TEST_F(PageHostTest, EveryPageKeepsThePageContractBeforeItHasAFilter) {
    // A real object that answers none of the filter's interfaces.
    IUnknown* graph = nullptr;
    // One object serves all pages, so its reference count at the end of the test covers every
    // SetObjects call in the loop.
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    for (const PageClass& p : kPages) {
        SCOPED_TRACE(p.name);
        IPropertyPage* page = CreatePage(*p.clsid);
        ASSERT_NE(page, nullptr);

        PROPPAGEINFO info{};
        EXPECT_EQ(page->GetPageInfo(nullptr), E_POINTER);
        ASSERT_EQ(page->GetPageInfo(&info), S_OK);
        EXPECT_EQ(info.cb, sizeof(PROPPAGEINFO));
        ASSERT_NE(info.pszTitle, nullptr);
        EXPECT_EQ(telvio::com::WideToAnsi(reinterpret_cast<const char16_t*>(info.pszTitle)), p.title);
        EXPECT_EQ(info.size.cx, 341);
        EXPECT_EQ(info.size.cy, 166);
        EXPECT_EQ(info.pszDocString, nullptr);
        EXPECT_EQ(info.pszHelpFile, nullptr);
        EXPECT_EQ(info.dwHelpContext, 0u);
        // The title is the caller's to free with the COM task allocator. The other two strings are
        // expected to be null, so nothing else has to be freed.
        CoTaskMemFree(info.pszTitle);

        // No site yet, no dialog yet, no interfaces yet.
        EXPECT_EQ(page->SetPageSite(nullptr), E_UNEXPECTED);
        EXPECT_EQ(page->Show(SW_SHOW), E_UNEXPECTED);
        const RECT r{0, 0, 10, 10};
        EXPECT_EQ(page->Move(&r), E_FAIL);
        EXPECT_EQ(page->Deactivate(), E_UNEXPECTED);
        // A count of zero normally lets go of the objects a page holds; with none held it is
        // refused.
        EXPECT_EQ(page->SetObjects(0, nullptr), E_UNEXPECTED);
        EXPECT_EQ(page->SetObjects(1, nullptr), E_POINTER);
        EXPECT_EQ(page->SetObjects(1, &graph), E_NOINTERFACE);
        // The array really holds one pointer, so a count of 3 also demands that the page does not
        // walk it.
        EXPECT_EQ(page->SetObjects(3, &graph), S_OK); // other counts are ignored
        EXPECT_EQ(page->IsPageDirty(), S_FALSE);
        EXPECT_EQ(page->Help(nullptr), E_NOTIMPL);
        // Reaching zero here shows that none of the refused calls left a reference on the page.
        EXPECT_EQ(page->Release(), 0u);
    }
    // A page that had kept the graph after E_NOINTERFACE would make this count non-zero.
    EXPECT_EQ(graph->Release(), 0u);
}

struct TemplateText {
    const CLSID* page;
    int id;
    const char* text; // code page 1252
};
// The ampersand that marks a keyboard shortcut is part of the window text and is compared too.
// Control ids are unique only within one page: 1012 is on the tuner page and on the output page
// with different texts.
const TemplateText kTexts[] = {
    {&CLSID_VideoSourcePage, 1040, "Canal de entrada"},
    {&CLSID_VideoAttributesPage, 1016, "Brillo"},
    {&CLSID_VideoAttributesPage, 1017, "Saturaci\xF3n"},
    {&CLSID_VideoAttributesPage, 1025,
     "Est\xE1"
     "ndar"},
    {&CLSID_VideoAttributesPage, 1034, "Am&bos campos"},
    {&CLSID_VideoAttributesPage, 1023, "Config. pre&det."},
    {&CLSID_AudioAttributesPage, 1028, "Control de volumen"},
    {&CLSID_AudioAttributesPage, 1033,
     "Est\xE9"
     "reo"},
    {&CLSID_AudioAttributesPage, 1014, "Idioma 2"},
    {&CLSID_AudioAttributesPage, 1031, "&Defaults"},
    {&CLSID_TvTunerPage, 1038, "Canal"},
    {&CLSID_TvTunerPage, 1039, "Banda"},
    {&CLSID_TvTunerPage, 1012, "&Antena"},
    {&CLSID_TvTunerPage, 1041, "&Canal"},
    {&CLSID_VideoOutputPage, 1012,
     "Activar salida de v\xED"
     "deo"},
};

struct TemplateClass {
    const CLSID* page;
    int id;
    const char* windowClass;
    DWORD styleBits; // bits the control's style must carry
};
// A row with style bits 0 checks the window class alone. Id 1000 is a trackbar on the audio page
// and an up-down control on the tuner page, so a lookup needs the page as well as the id.
const TemplateClass kControls[] = {
    {&CLSID_VideoSourcePage, 1007, "ComboBox", CBS_DROPDOWNLIST},
    {&CLSID_VideoAttributesPage, 1021, TRACKBAR_CLASSA, TBS_VERT},
    {&CLSID_VideoAttributesPage, 1004, TRACKBAR_CLASSA, TBS_VERT},
    {&CLSID_AudioAttributesPage, 1000, TRACKBAR_CLASSA, 0},
    {&CLSID_AudioAttributesPage, 1006, TRACKBAR_CLASSA, 0},
    {&CLSID_TvTunerPage, 1036, "Edit", ES_NUMBER},
    {&CLSID_TvTunerPage, 1000, UPDOWN_CLASSA, UDS_SETBUDDYINT},
    {&CLSID_CaptureAttributesPage, 1042, "ComboBox", CBS_DROPDOWNLIST},
    {&CLSID_CaptureAttributesPage, 1044, TRACKBAR_CLASSA, TBS_VERT},
    {&CLSID_CaptureAttributesPage, 1046, "Edit", ES_READONLY},
};

TEST_F(PageHostTest, TheDialogsComeFromTheLibrarysTemplatesWithTheirSpanishTexts) {
    for (const PageClass& p : kPages) {
        SCOPED_TRACE(p.name);
        IPropertyPage* page = CreatePage(*p.clsid);
        ASSERT_NE(page, nullptr);
        HWND dialog = Show(page);
        ASSERT_NE(dialog, nullptr);
        // Without this style the Tab key would not move from the surrounding frame into the
        // controls of the child dialog.
        EXPECT_TRUE(GetWindowLongPtrA(dialog, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
        EXPECT_EQ(GetParent(dialog), host_);
        EXPECT_TRUE(IsWindowVisible(dialog));
        RECT client{};
        GetClientRect(dialog, &client);
        // A client rectangle starts at 0,0, so right and bottom are its width and height; they
        // have to match the size that GetPageInfo reports.
        EXPECT_EQ(client.right, 341);
        EXPECT_EQ(client.bottom, 166);
        for (const TemplateText& t : kTexts) {
            if (IsEqualCLSID(*t.page, *p.clsid)) {
                EXPECT_EQ(Text(dialog, t.id), t.text) << "control " << t.id;
            }
        }
        for (const TemplateClass& c : kControls)
            if (IsEqualCLSID(*c.page, *p.clsid)) {
                HWND control = GetDlgItem(dialog, c.id);
                ASSERT_NE(control, nullptr) << "control " << c.id;
                char name[64] = {};
                GetClassNameA(control, name, sizeof name);
                EXPECT_STREQ(name, c.windowClass) << "control " << c.id;
                // Comparing with the full mask matters where a style has several bits:
                // CBS_DROPDOWNLIST is 3 and CBS_DROPDOWN is 2, so a plain drop-down gives 2 & 3 =
                // 2 and fails.
                EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrA(control, GWL_STYLE)) & c.styleBits, c.styleBits)
                    << "control " << c.id;
            }
        EXPECT_EQ(page->Activate(host_, nullptr, TRUE), E_UNEXPECTED); // one dialog at a time
        EXPECT_EQ(page->Deactivate(), S_OK);
        // Deactivate destroys the window while the page object lives on until the Release below.
        EXPECT_FALSE(IsWindow(dialog));
        EXPECT_EQ(page->Release(), 0u);
    }
}

} // namespace

#pragma pop_macro("TranslateAccelerator")
