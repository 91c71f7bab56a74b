// The tool tip under the mouse: shown after its delay over a tool, gone when the mouse leaves the tool, at a
// click and after its display time, one tip at a time; driven by injected mouse input in virtual time, with
// owners that relay their mouse messages as the skinned buttons do (holding the capture while the mouse is over
// them) and as plain windows do (seeing only what lies over them).
#include "UserTestSupport.h"

#include "user/screen.h"
#include "win32/clock.h"

#include <string>
#include <vector>

using namespace usertest;

namespace {

namespace vclock = telvio::win32::clock;

enum class Owner { Captures, SeesOnlyItsOwn };

// One step of the user: the mouse moved to a point (screen), a left click there, or time passing.
struct Step {
    enum Kind { Move, Click, Wait } kind;
    POINT at{};
    int ms = 0;
};
Step MoveTo(POINT p) {
    return {Step::Move, p, 0};
}
Step ClickAt(POINT p) {
    return {Step::Click, p, 0};
}
Step Wait(int ms) {
    return {Step::Wait, {}, ms};
}

class ToolTips : public ::testing::Test {
protected:
    static constexpr POINT kOff{500, 300};     // over the parent, on no tool
    static constexpr POINT kA{170, 140};       // tool A: parent client (20, 20)-(120, 60)
    static constexpr POINT kB{350, 140};       // tool B: parent client (200, 20)-(300, 60)
    static constexpr POINT kCorner{1010, 715}; // tool C, at the screen's right edge

    void SetUp() override {
        vclock::EnableVirtualTimeForTesting();
        RegisterClassOnce("TipParent", CS_DBLCLKS, GetSysColorBrush(COLOR_BTNFACE));
        RegisterClassOnce("TipTool", CS_DBLCLKS, GetSysColorBrush(COLOR_WINDOW));
        parent_ = Make("TipParent", WS_POPUP | WS_VISIBLE, {100, 100, 600, 400});
        ASSERT_NE(parent_, nullptr);
        tools_ = {Tool({20, 20, 120, 60}, parent_, 0), Tool({200, 20, 300, 60}, parent_, 1),
                  Tool({980, 700, 1024, 730}, nullptr, 2)};
    }
    void TearDown() override {
        for (HWND t : tools_)
            DestroyWindow(t);
        DestroyWindow(parent_);
        ReleaseCapture();
        Pump();
    }

    // A window whose whole area is a tool; it relays its mouse messages to its tip control.
    HWND Tool(RECT r, HWND parent, size_t index) {
        return Make("TipTool", (parent ? WS_CHILD : WS_POPUP) | WS_VISIBLE, r, parent, 0,
                    [this, index](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT*) {
                        if (msg < WM_MOUSEFIRST || msg > WM_MOUSELAST || tips_.empty())
                            return false;
                        MSG m{hwnd, msg, wParam, lParam, 0, {}};
                        SendMessageA(tips_[index], TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
                        if (owner_ == Owner::Captures && msg == WM_MOUSEMOVE) {
                            RECT client;
                            GetClientRect(hwnd, &client);
                            const POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
                            if (PtInRect(&client, p) && GetCapture() != hwnd)
                                SetCapture(hwnd);
                            else if (!PtInRect(&client, p) && GetCapture() == hwnd)
                                ReleaseCapture();
                        }
                        return false;
                    });
    }
    // One tip control per tool, as each skinned button has its own.
    void MakeTips() {
        const char* texts[] = {"Playlist settings", "Snapshot settings", "Time shift"};
        for (size_t i = 0; i < tools_.size(); ++i) {
            HWND tip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0,
                                       tools_[i], nullptr, nullptr, nullptr);
            ASSERT_NE(tip, nullptr);
            TTTOOLINFOA ti{};
            ti.cbSize = sizeof ti;
            ti.uFlags = TTF_IDISHWND;
            ti.hwnd = tools_[i];
            ti.uId = reinterpret_cast<UINT_PTR>(tools_[i]);
            ti.lpszText = const_cast<char*>(texts[i]);
            ASSERT_TRUE(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti)));
            tips_.push_back(tip);
        }
    }
    void DestroyTips() {
        for (HWND tip : tips_)
            DestroyWindow(tip);
        tips_.clear();
    }
    static void Advance(int ms) {
        for (int t = 0; t < ms; t += 20) {
            vclock::AdvanceVirtualTimeForTesting(20'000'000);
            Pump();
        }
    }
    void Run(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            if (s.kind == Step::Wait) {
                Advance(s.ms);
                continue;
            }
            // The mouse travels there as a hand moves it, through the points between.
            POINT from{};
            GetCursorPos(&from);
            for (int i = 1; i <= 4; ++i) {
                telvio::user::InjectMouseMove(
                    POINT{from.x + (s.at.x - from.x) * i / 4, from.y + (s.at.y - from.y) * i / 4});
                Pump();
            }
            if (s.kind == Step::Click) {
                telvio::user::InjectMouseButton(telvio::user::MouseButton::Left, true, s.at);
                telvio::user::InjectMouseButton(telvio::user::MouseButton::Left, false, s.at);
                Pump();
            }
        }
    }
    // The tools whose tips stand on the screen.
    std::vector<int> Shown() const {
        std::vector<int> shown;
        for (size_t i = 0; i < tips_.size(); ++i)
            if (IsWindowVisible(tips_[i]))
                shown.push_back(static_cast<int>(i));
        return shown;
    }

    HWND parent_ = nullptr;
    std::vector<HWND> tools_, tips_;
    Owner owner_ = Owner::Captures;
};

TEST_F(ToolTips, OneTipAtATimeWhileTheMouseRestsOnItsToolAndNoneAfterwards) {
    const struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<int> shown;
    } cases[] = {
        {"onto a tool, before its delay", {MoveTo(kA), Wait(400)}, {}},
        {"onto a tool, after its delay", {MoveTo(kA), Wait(600)}, {0}},
        {"mouse off the tool", {MoveTo(kA), Wait(600), MoveTo(kOff), Wait(120)}, {}},
        {"mouse off before the delay", {MoveTo(kA), Wait(200), MoveTo(kOff), Wait(1000)}, {}},
        {"a click, then moving on over the tool",
         {MoveTo(kA), Wait(600), ClickAt(kA), Wait(600), MoveTo({175, 145}), Wait(600)},
         {}},
        {"a click before the delay", {MoveTo(kA), Wait(200), ClickAt(kA), Wait(1000)}, {}},
        {"back onto the tool after a click",
         {MoveTo(kA), ClickAt(kA), MoveTo(kOff), Wait(200), MoveTo(kA), Wait(600)},
         {0}},
        {"two tools in turn", {MoveTo(kA), Wait(600), MoveTo(kB), Wait(600)}, {1}},
        {"two tools in turn, quickly", {MoveTo(kA), Wait(200), MoveTo(kB), Wait(600)}, {1}},
        {"its display time passed", {MoveTo(kA), Wait(600), Wait(5000)}, {}},
        {"at the screen's edge", {MoveTo(kCorner), Wait(600)}, {2}},
    };
    for (Owner owner : {Owner::Captures, Owner::SeesOnlyItsOwn}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (owner == Owner::Captures ? ", owner captures" : ", plain owner"));
            owner_ = owner;
            Run({MoveTo(kOff)});
            MakeTips();
            Run(c.steps);
            EXPECT_EQ(Shown(), c.shown);
            // A shown tip lies whole on the screen.
            for (int i : Shown()) {
                RECT r;
                GetWindowRect(tips_[static_cast<size_t>(i)], &r);
                EXPECT_GE(r.left, 0);
                EXPECT_GE(r.top, 0);
                EXPECT_LE(r.right, GetSystemMetrics(SM_CXSCREEN));
                EXPECT_LE(r.bottom, GetSystemMetrics(SM_CYSCREEN));
                EXPECT_GT(r.right - r.left, 40) << "the text has room";
            }
            Run({MoveTo(kOff)});
            ReleaseCapture();
            DestroyTips();
        }
    }
}

} // namespace
