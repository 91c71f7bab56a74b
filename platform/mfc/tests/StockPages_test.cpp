// The system's stock font and colour pages in a property frame over a control: the font page changes the
// control's Font, the colour page its BackColor, on OK; Cancel changes nothing.
#include "ControlTestSupport.h"
#include "TestControl.h"

#include "com/dispatch.h"
#include "com/olectl.h"
#include "testing/Screen.h"
#include "win32/module.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

namespace {

// The property frame finds its pages through these ids, so they must match what the module
// registers in SetUp.
constexpr CLSID kFontPage = {0x0BE35200, 0x8F91, 0x11CE, {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
constexpr CLSID kColorPage = {0x0BE35201, 0x8F91, 0x11CE, {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
// RunFrame passes "Control" as the caption and the frame adds the rest; the driver thread finds
// the window by this full title.
constexpr char kTitle[] = "Control Properties";
// Control ids inside the pages' dialogs: the first three on the font page, the last on the colour
// page.
constexpr int kFaceList = 201, kSizeEdit = 202, kBold = 203, kColorList = 302;

// Polls up to 2500 times with 2 ms between, so it gives up after about five seconds or more. The
// check after the loop counts a condition that came true during the last sleep.
bool WaitFor(const std::function<bool()>& cond) {
    for (int i = 0; i < 2500; ++i) {
        if (cond())
            return true;
        Sleep(2);
    }
    return cond();
}

// Clicks the middle of the window in screen coordinates, as injected input, so the window must be
// visible and not covered at that point.
void ClickOn(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    telvio::testing::Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// The visible stock page of the frame.
HWND ShownPage(HWND frame) {
    // Passing the last window found makes the search go on behind it. Pages that are hidden are
    // skipped, and null means no page is shown yet.
    for (HWND w = FindWindowExA(frame, nullptr, "StockPropertyPage", nullptr); w;
         w = FindWindowExA(frame, w, "StockPropertyPage", nullptr))
        if (IsWindowVisible(w))
            return w;
    return nullptr;
}

// A button of the frame by its text.
HWND FrameButton(HWND frame, const char* text) {
    return FindWindowExA(frame, nullptr, "BUTTON", text);
}

// Setting a selection or a check mark by message does not notify the parent, so the page would
// miss the change. This sends the WM_COMMAND that the control sends when a user acts.
void Notify(HWND page, int id, int code) {
    SendMessageA(page, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
}

class StockPagesTest : public controltest::ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        // CreateDirectoryA makes one level at a time, so the parent comes first. The results are
        // ignored because the directories may already exist.
        CreateDirectoryA("C:\\WINDOWS", nullptr);
        CreateDirectoryA("C:\\WINDOWS\\SYSTEM32", nullptr);
        ASSERT_NE(telvio::win32::InstallModuleLink("C:\\WINDOWS\\SYSTEM32\\tvolepg.dll", STOCK_PAGES_PATH),
                  telvio::win32::LinkResult::Failed);
        HMODULE module = LoadLibraryA("C:\\WINDOWS\\SYSTEM32\\tvolepg.dll");
        ASSERT_NE(module, nullptr);
        auto entry =
            reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry(), S_OK);
        // Registration stays in the registry, so the module can go. Holding it here would also
        // keep it loaded through CoFreeUnusedLibraries, which the page class test relies on to
        // unload it.
        FreeLibrary(module);
        ASSERT_EQ(CoCreateInstance(CLSID_MfcTestCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&control_)),
                  S_OK);
    }
    void TearDown() override {
        // TearDown runs even when an assertion stopped SetUp, and then control_ may still be null.
        // The release comes before the base class tears down.
        if (control_)
            control_->Release();
        ControlTest::TearDown();
    }
    // OleCreatePropertyFrame is modal and returns when the frame closes, so a second thread plays
    // the user. The callback must close the frame, by OK or Cancel, or the call does not come
    // back.
    void RunFrame(const std::function<void(HWND frame)>& user) {
        std::thread driver([&] {
            HWND frame = nullptr;
            // The frame may be visible before its first page is, so the wait covers both and the
            // callback can use ShownPage at once.
            ASSERT_TRUE(WaitFor([&] {
                frame = FindWindowA(nullptr, kTitle);
                return frame && IsWindowVisible(frame) && ShownPage(frame);
            }));
            user(frame);
        });
        IUnknown* objects[] = {control_};
        CLSID pages[] = {kFontPage, kColorPage};
        EXPECT_EQ(OleCreatePropertyFrame(nullptr, 10, 10, u"Control", 1, objects, 2, pages, 0, 0, nullptr), S_OK);
        // The thread uses the callback by reference, so it must end before this function returns.
        driver.join();
    }
    // Joins name, size and weight into one string, such as "Courier New 14 bold". A CY holds its
    // value times 10000, so 14 points arrive as 140000; the division drops any fraction of a
    // point.
    std::string FontName() {
        VARIANT v;
        VariantInit(&v);
        EXPECT_EQ(telvio::com::InvokeDispatch(control_, DISPID_FONT, DISPATCH_PROPERTYGET, &v), S_OK);
        IFont* font = nullptr;
        // QueryInterface takes a reference of its own, so the font outlives the VariantClear that
        // follows.
        if (v.punkVal)
            v.punkVal->QueryInterface(IID_IFont, reinterpret_cast<void**>(&font));
        VariantClear(&v);
        if (!font)
            return "<none>";
        BSTR name = nullptr;
        font->get_Name(&name);
        CY size{};
        font->get_Size(&size);
        BOOL bold = FALSE;
        font->get_Bold(&bold);
        font->Release();
        std::string out =
            telvio::com::BstrToAnsi(name) + " " + std::to_string(size.int64 / 10000) + (bold ? " bold" : "");
        SysFreeString(name);
        return out;
    }
    LONG BackColor() {
        VARIANT v;
        VariantInit(&v);
        EXPECT_EQ(telvio::com::InvokeDispatch(control_, DISPID_BACKCOLOR, DISPATCH_PROPERTYGET, &v), S_OK);
        // The variant is converted in place, so that lVal is the member to read whatever integer
        // type the property came in.
        VariantChangeType(&v, &v, 0, VT_I4);
        return v.lVal;
    }
    IDispatch* control_ = nullptr;
};

TEST_F(StockPagesTest, OkWritesTheFontAndTheColourChosenCancelNothing) {
    const std::string font = FontName();
    const LONG back = BackColor();
    // Cancel after changes: the control keeps its values.
    RunFrame([](HWND frame) {
        HWND page = ShownPage(frame);
        SendMessageA(GetDlgItem(page, kFaceList), CB_SETCURSEL, 1, 0);
        Notify(page, kFaceList, CBN_SELCHANGE);
        ClickOn(GetDlgItem(frame, IDCANCEL));
    });
    EXPECT_EQ(FontName(), font);

    RunFrame([](HWND frame) {
        HWND page = ShownPage(frame);
        // Starting at -1 searches the list from its top, so the test does not depend on where the
        // font stands in it.
        const LRESULT at = SendMessageA(GetDlgItem(page, kFaceList), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                        reinterpret_cast<LPARAM>("Courier New"));
        SendMessageA(GetDlgItem(page, kFaceList), CB_SETCURSEL, static_cast<WPARAM>(at), 0);
        Notify(page, kFaceList, CBN_SELCHANGE);
        SetWindowTextA(GetDlgItem(page, kSizeEdit), "14");
        Notify(page, kSizeEdit, EN_CHANGE);
        SendMessageA(GetDlgItem(page, kBold), BM_SETCHECK, BST_CHECKED, 0);
        Notify(page, kBold, BN_CLICKED);
        // The colour page: its button in the frame, then red for BackColor, the first property listed.
        ClickOn(FrameButton(frame, "Color"));
        // The click is handled on the frame's own thread, so the new page may come later.
        // Comparing with the font page keeps the test from taking the old page for the new one.
        ASSERT_TRUE(WaitFor([&] { return ShownPage(frame) && ShownPage(frame) != page; }));
        HWND colors = ShownPage(frame);
        const LRESULT red = SendMessageA(GetDlgItem(colors, kColorList), LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                         reinterpret_cast<LPARAM>("Red"));
        SendMessageA(GetDlgItem(colors, kColorList), LB_SETCURSEL, static_cast<WPARAM>(red), 0);
        Notify(colors, kColorList, LBN_SELCHANGE);
        // OK is pressed with the colour page in front, so it must also apply the changes on the
        // font page, now hidden.
        ClickOn(GetDlgItem(frame, IDOK));
    });
    EXPECT_EQ(FontName(), "Courier New 14 bold");
    EXPECT_EQ(BackColor(), static_cast<LONG>(RGB(255, 0, 0)));
    // The control was not red beforehand, so the red read back comes from the page.
    EXPECT_NE(back, static_cast<LONG>(RGB(255, 0, 0)));
}

TEST_F(StockPagesTest, ThePageClassGoesWithTheModuleSoAModuleLoadedAgainShowsItsPages) {
    // The class names the module's window procedure: left behind by an unloaded module, the next page's window
    // would call into code that is gone.
    RunFrame([](HWND frame) { ClickOn(GetDlgItem(frame, IDCANCEL)); });
    WNDCLASSA wc{};
    // Closing the frame does not unload the module, so its class is still registered at this
    // point; that makes the check after the unload meaningful.
    ASSERT_TRUE(GetClassInfoA(GetModuleHandleA(nullptr), "StockPropertyPage", &wc));
    CoFreeUnusedLibraries();
    EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), "StockPropertyPage", &wc));
    // The module has to load and register its class once more, and the driver waits for a visible
    // page before it cancels.
    RunFrame([](HWND frame) { ClickOn(GetDlgItem(frame, IDCANCEL)); });
}

} // namespace
