// The property frame with the test server's pages, driven by clicks and keys injected while its modal loop runs.
#include "ComTestSupport.h"

#include "com/dispatch.h"
#include "com/olectl.h"
#include "testing/Screen.h"
#include "win32/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

using comtest::Var;

namespace {

// RunFrame finds the frame by this caption. The tests pass only "Test Object" to
// OleCreatePropertyFrame, and the frame puts " Properties" after it.
constexpr char kTitle[] = "Test Object Properties";
// Dialog item id of the Apply button. OK and Cancel answer to the standard IDOK and IDCANCEL.
constexpr int kIdApply = 0x3021;

// Polls (the frame's thread does the work) until cond holds or about five seconds passed.
bool WaitFor(const std::function<bool()>& cond) {
    for (int i = 0; i < 2500; ++i) {
        if (cond())
            return true;
        Sleep(2);
    }
    // One more check after the last sleep, so a condition that came true during it still counts.
    return cond();
}

POINT CentreOf(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// The click goes to a point on the screen and not to hwnd itself, so the window must be visible
// and uncovered there when this is called.
void ClickOn(HWND hwnd) {
    POINT p = CentreOf(hwnd);
    telvio::testing::Click(p.x, p.y);
}

// The focus of the thread that runs the frame.
HWND GetFocusedOf(HWND frame) {
    // GetFocus would report only the calling thread's own focus, and the driver runs beside the
    // frame's thread, so the focus is asked for by thread id. The call fails unless cbSize is set
    // first.
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(frame, nullptr), &info))
        return nullptr;
    return info.hwndFocus;
}

// A null title matches a page of any title, which RunFrame uses to wait for the first one. The
// result is null while the page has not been made.
HWND PageWindow(HWND frame, const char* title) {
    return FindWindowExA(frame, nullptr, kPageClass, title);
}

HWND CheckBox(HWND frame, const char* title) {
    HWND page = PageWindow(frame, title);
    return page ? GetDlgItem(page, kPageCheckId) : nullptr;
}

// Holds one test object per test, whose properties tell afterwards what the pages did to it. A
// test passes RunFrame its page classes and a function that plays the user, then checks Value and
// Log once the frame is gone.
class PropertyFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the creation below, which finds the class through its registration.
        // S_OK from CoInitialize, not S_FALSE, also demands that nothing before has left this
        // thread initialised.
        comtest::InstallTestServer();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&object_)),
                  S_OK);
    }
    void TearDown() override {
        // TearDown also runs when an assertion in SetUp failed, and then there may be no object to
        // release.
        if (object_) {
            EXPECT_EQ(object_->Release(), 0u);
        } // the pages released what they were given
        CoUninitialize();
    }

    // Shows the frame on this thread while `user` acts on it from another one.
    HRESULT RunFrame(std::vector<CLSID> pages, const std::function<void(HWND frame)>& user, HWND owner = nullptr) {
        // OleCreatePropertyFrame does not return until the frame closes, so the driver has to be
        // running before the call. It waits for the frame to be ready and then hands it to `user`,
        // which must end by closing it through OK, Cancel, Enter or Escape.
        std::thread driver([&] {
            HWND frame = nullptr;
            // Input sent too early would miss its target, so the frame and its first page must
            // both exist and be visible before the focus is looked at.
            bool up = WaitFor([&] {
                frame = FindWindowA(nullptr, kTitle);
                if (!frame || !IsWindowVisible(frame) || !PageWindow(frame, nullptr) ||
                    !IsWindowVisible(PageWindow(frame, nullptr)))
                    return false;
                // Up for input once the focus is inside it.
                HWND focus = GetFocusedOf(frame);
                return focus && (focus == frame || IsChild(frame, focus));
            });
            ASSERT_TRUE(up);
            user(frame);
        });
        IUnknown* objects[] = {object_};
        HRESULT hr = OleCreatePropertyFrame(owner, 10, 10, u"Test Object", 1, objects, static_cast<ULONG>(pages.size()),
                                            pages.data(), 0, 0, nullptr);
        // Joined before returning, because the driver uses this call's arguments by reference.
        // After it, whatever `user` stored can be read by the test.
        driver.join();
        return hr;
    }

    // The property that the pages apply to: 0 on a new object, 1 once a toggled check box has been
    // applied.
    LONG Value() {
        Var v;
        EXPECT_EQ(telvio::com::InvokeDispatch(object_, kDispValue, DISPATCH_PROPERTYGET, &v), S_OK);
        return v.lVal;
    }
    // The calls the pages received, in order, each as "Page:Call;". The entries add up over all
    // frames shown for the same object.
    std::string Log() {
        Var v;
        EXPECT_EQ(telvio::com::InvokeDispatch(object_, kDispName, DISPATCH_PROPERTYGET, &v), S_OK);
        return telvio::com::BstrToAnsi(v.bstrVal);
    }

    // The test's own reference, taken in SetUp and given back in TearDown.
    IDispatch* object_ = nullptr;
};

TEST_F(PropertyFrameTest, AChangeEnablesApplyWhichAppliesTheDirtyPageAndDisablesAgain) {
    // Written on the driver thread. Each starts as the opposite of what is expected, so a driver
    // that gave up early fails the checks below.
    std::atomic<bool> applyAtFirst{true}, applyAfterChange{false}, applyAfterApply{true};
    HRESULT hr = RunFrame({CLSID_ComTestPageGeneral}, [&](HWND frame) {
        HWND apply = GetDlgItem(frame, kIdApply);
        ASSERT_NE(apply, nullptr);
        applyAtFirst = IsWindowEnabled(apply);
        HWND check = CheckBox(frame, "General");
        ASSERT_NE(check, nullptr);
        ClickOn(check);
        // The click is handled later on the frame's thread, so the button's state has to be waited
        // for and not read at once.
        applyAfterChange = WaitFor([&] { return IsWindowEnabled(apply) != FALSE; });
        ClickOn(apply);
        // WaitFor is true once Apply is disabled, so the negation leaves false for the expected
        // outcome and true after a timeout.
        applyAfterApply = !WaitFor([&] { return !IsWindowEnabled(apply); });
        ClickOn(GetDlgItem(frame, IDCANCEL));
    });
    EXPECT_EQ(hr, S_OK);
    EXPECT_FALSE(applyAtFirst);
    EXPECT_TRUE(applyAfterChange);
    EXPECT_FALSE(applyAfterApply);
    EXPECT_EQ(Value(), 1); // applied once, by Apply; Cancel applied nothing more
    // The whole log, so a second Apply, a missing Release or a changed order would show up here.
    EXPECT_EQ(Log(), "General:SetObjects;General:Activate;General:Show;General:Apply;General:Deactivate;"
                     "General:Release;");
    EXPECT_EQ(FindWindowA(nullptr, kTitle), nullptr);
}

TEST_F(PropertyFrameTest, CancelAppliesNothingAndOkAppliesWhatChanged) {
    HRESULT hr = RunFrame({CLSID_ComTestPageGeneral}, [&](HWND frame) {
        ClickOn(CheckBox(frame, "General"));
        // Shows that the page has become dirty before Cancel is clicked. Without it, a click that
        // never arrived would look just like a change that was dropped.
        ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(GetDlgItem(frame, kIdApply)) != FALSE; }));
        ClickOn(GetDlgItem(frame, IDCANCEL));
    });
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(Value(), 0);
    EXPECT_EQ(Log().find("Apply"), std::string::npos);

    // The same object again: Cancel left its value at 0, so one click on the box and OK bring it
    // to 1.
    hr = RunFrame({CLSID_ComTestPageGeneral}, [&](HWND frame) {
        ClickOn(CheckBox(frame, "General"));
        ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(GetDlgItem(frame, kIdApply)) != FALSE; }));
        ClickOn(GetDlgItem(frame, IDOK));
    });
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(Value(), 1);

    // OK with nothing changed applies nothing; Escape is Cancel.
    for (UINT key : {VK_RETURN, VK_ESCAPE}) {
        hr = RunFrame({CLSID_ComTestPageGeneral}, [&](HWND) { telvio::testing::PressKey(key); });
        EXPECT_EQ(hr, S_OK);
    }
    // Still the 1 from the second of the four frames; neither Enter nor Escape applied anything.
    EXPECT_EQ(Value(), 1);
}

TEST_F(PropertyFrameTest, TheKeyboardReachesThePageAndEnterIsOk) {
    std::atomic<bool> focusInPage{false}, dirty{false};
    std::atomic<int> tabsToOk{0};
    HRESULT hr = RunFrame({CLSID_ComTestPageGeneral}, [&](HWND frame) {
        HWND check = CheckBox(frame, "General");
        // The page's first control has the focus; Space toggles it, Tab moves on to OK.
        focusInPage = WaitFor([&] { return GetFocusedOf(frame) == check; });
        telvio::testing::PressKey(VK_SPACE);
        dirty = WaitFor([&] { return IsWindowEnabled(GetDlgItem(frame, kIdApply)) != FALSE; });
        // Stops at the first Tab that brings the focus to OK. A Tab that does not costs the full
        // wait of about five seconds, so there are at most three tries; the test expects the first
        // to do it.
        for (int i = 1; i <= 3 && !tabsToOk; ++i) {
            telvio::testing::PressKey(VK_TAB);
            if (WaitFor([&] { return GetFocusedOf(frame) == GetDlgItem(frame, IDOK); }))
                tabsToOk = i;
        }
        telvio::testing::PressKey(VK_RETURN);
    });
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(focusInPage);
    EXPECT_TRUE(dirty);
    EXPECT_EQ(tabsToOk, 1);
    EXPECT_EQ(Value(), 1);
}

TEST_F(PropertyFrameTest, SeveralPagesGetAButtonEachAndTheOwnerIsDisabledMeanwhile) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "FrameOwner";
    RegisterClassA(&wc);
    // A bare popup has no border or caption, so its client area starts at its window corner,
    // 100,100. The frame asked for at x = 10 must then have its left edge at 100 + 10 = 110 on the
    // screen.
    HWND owner = CreateWindowExA(0, "FrameOwner", "Owner", WS_POPUP | WS_VISIBLE, 100, 100, 500, 400, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    std::atomic<bool> ownerEnabled{true}, secondShown{false}, firstHidden{false};
    std::atomic<LONG> frameLeft{0};
    HRESULT hr = RunFrame(
        {CLSID_ComTestPageGeneral, CLSID_ComTestPageDetails},
        [&](HWND frame) {
            // Read while the modal loop runs; the check after RunFrame sees that the owner has
            // been enabled again.
            ownerEnabled = IsWindowEnabled(owner);
            RECT r{};
            GetWindowRect(frame, &r);
            frameLeft = r.left;
            EXPECT_EQ(PageWindow(frame, "Details"), nullptr); // made when first shown
            // With several pages the frame has a button for each, a direct child that carries the
            // page's title.
            HWND tab = FindWindowExA(frame, nullptr, "BUTTON", "Details");
            ASSERT_NE(tab, nullptr);
            ClickOn(tab);
            secondShown = WaitFor([&] {
                HWND details = PageWindow(frame, "Details");
                return details && IsWindowVisible(details);
            });
            // Read without waiting, so the frame must hide the old page before it shows the new
            // one.
            firstHidden = !IsWindowVisible(PageWindow(frame, "General"));
            ClickOn(CheckBox(frame, "Details"));
            ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(GetDlgItem(frame, kIdApply)) != FALSE; }));
            ClickOn(GetDlgItem(frame, IDOK));
        },
        owner);
    EXPECT_EQ(hr, S_OK);
    EXPECT_FALSE(ownerEnabled);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(frameLeft, 110); // at 10,10 of the owner's client area
    EXPECT_TRUE(secondShown);
    EXPECT_TRUE(firstHidden);
    EXPECT_EQ(Value(), 1); // only the changed page applied
    std::string log = Log();
    EXPECT_NE(log.find("Details:Apply;"), std::string::npos) << log;
    EXPECT_EQ(log.find("General:Apply;"), std::string::npos) << log;
    EXPECT_NE(log.find("General:Deactivate;"), std::string::npos) << log;
    // If the Deactivate entry were missing, find would give npos, the largest value, and the
    // comparison would fail too.
    EXPECT_LT(log.find("Details:Deactivate;"), log.find("Details:Release;")) << log;
    DestroyWindow(owner);
}

TEST_F(PropertyFrameTest, PagesThatCannotBeMadeAreLeftOut) {
    // An id that is not registered, so creating this page fails.
    const CLSID missing = {0x5E1F0C2A, 0x7A51, 0x4C4B, {0x9E, 0x55, 0x00, 0xC0, 0xFF, 0xEE, 0x0F, 0xFF}};
    IUnknown* objects[] = {object_};
    CLSID onlyMissing[] = {missing};
    // Called directly and without a driver, since no frame opens when not one page could be made.
    // The result is the error that the page's creation gave.
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Test Object", 1, objects, 1, onlyMissing, 0, 0, nullptr),
              REGDB_E_CLASSNOTREG);
    // The object itself is no page.
    CLSID notAPage[] = {CLSID_ComTestObject};
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Test Object", 1, objects, 1, notAPage, 0, 0, nullptr),
              E_NOINTERFACE);
    // First no objects, then no pages. The same class gave E_NOINTERFACE above, so E_INVALIDARG
    // shows that the counts are checked before a page is made.
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Test Object", 0, objects, 1, notAPage, 0, 0, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Test Object", 1, objects, 0, notAPage, 0, 0, nullptr),
              E_INVALIDARG);

    // A missing class among real ones leaves just that page out: no buttons for one page.
    HRESULT hr = RunFrame({missing, CLSID_ComTestPageGeneral}, [&](HWND frame) {
        EXPECT_EQ(FindWindowExA(frame, nullptr, "BUTTON", "General"), nullptr);
        ClickOn(GetDlgItem(frame, IDCANCEL));
    });
    EXPECT_EQ(hr, S_OK);
}

} // namespace
