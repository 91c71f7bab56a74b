// The general settings panel over the installed prefix, with the program's own settings and hot-key objects:
// the key field's corrections typed on the keyboard, a key another action or another process holds, Enter in
// the key field, the hot-key menu by what the playback device offers, the aspect-ratio and standard menus, the
// mixer lines, blocking, the audio-input label's blinking, the About box, and what a session leaves in the
// registry. A receiver that logs stands for the controller.
#include "panels/PropertiesToolbox.h"

#include "PanelsTestSupport.h"
#include "RecordingTestSupport.h"

#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/RemoteMessages.h"
#include "messaging/VideoWndMessages.h"
#include "messaging/WindowMessages.h"
#include "registry/HotKeyManager.h"
#include "registry/Properties.h"
#include "testing/ChildProcess.h"
#include "testing/Screen.h"
#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"
#include "uikit/MessageSkin.h"
#include "user/controls.h"
#include "win32/debug.h"
#include "win32/testhooks_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

using rectest::DialogScript;
using Log = std::vector<std::string>;

// The buttons of a message box in their order: the first agrees, the second cancels.
constexpr int kFirstButton = 1028, kSecondButton = 1175;
constexpr int kAboutOk = 1386, kAboutExtra = 1588;
using P = CPropertiesToolbox;

class Controller : public CReceiver {
public:
    ~Controller() override { RemoveFromAllDispatchers(); }
    // Compares exact types, so a message class derived from one of these is not logged. The tests
    // compare the whole log, so a further branch here would add lines to the sequences they
    // expect.
    void Receive(CMessage* message) override {
        const std::type_info& type = typeid(*message);
        char line[96];
        if (type == typeid(CCommandAspectRatioMsg)) {
            auto* m = static_cast<CCommandAspectRatioMsg*>(message);
            std::snprintf(line, sizeof line, "aspect %d %.3f %d", m->GetFirstValue(),
                          static_cast<double>(m->GetRatio()), m->GetThirdValue());
            log.push_back(line);
        } else if (type == typeid(CCommandQuerySourceAspectRatioMsg)) {
            log.push_back("query source");
            // The answer travels back in the message. Without a ratio the message stays
            // unaccepted, which the panel must treat as "no source known".
            if (sourceRatio > 0) {
                static_cast<CCommandQuerySourceAspectRatioMsg*>(message)->SetAspectRatio(sourceRatio);
                static_cast<CCommandQuerySourceAspectRatioMsg*>(message)->SetAccepted();
            }
        } else if (type == typeid(CCommandInputStandardMsg)) {
            auto* m = static_cast<CCommandInputStandardMsg*>(message);
            // Logged before the answer is written in, so the line shows the standard asked for,
            // not the one the device ends up with.
            log.push_back("standard " + std::to_string(m->GetStandard()));
            if (deviceStandard)
                m->SetStandard(deviceStandard);
        } else if (type == typeid(CCommandNewLookMsg)) {
            log.push_back("look " + std::string(static_cast<CCommandNewLookMsg*>(message)->GetLook()));
        } else if (type == typeid(CSetVolumeControlMsg)) {
            log.push_back("line " + std::to_string(static_cast<CSetVolumeControlMsg*>(message)->GetLineID()));
        } else if (type == typeid(CAlwaysOnTopMessage)) {
            log.push_back("top " + std::to_string(static_cast<CAlwaysOnTopMessage*>(message)->GetOn()));
        } else if (type == typeid(CVideoWndBorderMsg)) {
            log.push_back("border " + std::to_string(static_cast<CVideoWndBorderMsg*>(message)->GetBorder()));
        } else if (type == typeid(CVideoWndFullScreenOnAllMonMsg)) {
            log.push_back("all " + std::to_string(static_cast<CVideoWndFullScreenOnAllMonMsg*>(message)->GetFlag()));
        } else if (type == typeid(CShowTooltipsMsg)) {
            log.push_back("tips " + std::to_string(static_cast<CShowTooltipsMsg*>(message)->GetShow()));
        } else if (type == typeid(CToolboxShowMsg)) {
            auto* m = static_cast<CToolboxShowMsg*>(message);
            log.push_back("show " + std::to_string(m->GetToolboxID()) + " " + std::to_string(m->GetShow()));
        }
    }
    Log log;
    double sourceRatio = 0; // 0: the query is not accepted
    int deviceStandard = 0; // nonzero: the standard the device ends up with
};

// Returns 0xFFFFFFFF when the key or the value is missing, so an absent value is not mistaken for
// a stored 0.
DWORD ReadDword(const char* name) {
    HKEY key = nullptr;
    DWORD value = 0xFFFFFFFF, size = sizeof value, type = 0;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Properties", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(key);
    }
    return value;
}

std::string ReadBytes(const char* name) {
    HKEY key = nullptr;
    char value[64] = {};
    DWORD size = sizeof value - 1, type = 0;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Properties", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<none>";
    const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return "<none>";
    // A stored string counts its closing zero: "Microphone" takes 11 bytes and must come back as
    // 10 characters.
    return std::string(value, type == REG_SZ ? strnlen(value, size) : size);
}

// The form in which hot keys are stored: the key in the low word, the modifiers from bit 16 up.
// Ctrl+F5 is 0x20074. The key field packs the same key as 0x0274, with the modifiers in bits 8 to
// 15, so the two forms cannot be compared directly.
unsigned long Code(BYTE mods, BYTE vk) {
    return vk | (static_cast<unsigned long>(mods) << 16);
}

class PropertiesToolboxTest : public uikittest::UikitTest {
protected:
    // The panel is left to Make, so a test can set keys and settings before it exists. The mixer
    // lines include the master line, number 0, which the panel must keep out of its menu.
    void SetUp() override {
        UikitTest::SetUp();
        if (HasFatalFailure())
            return;
        // The look libraries are looked for beside the program.
        telvio::win32::SetExecutableWindowsPathForTesting("C:\\Program Files\\Vorkel\\Telvio\\Telvio.exe");
        settings_ = std::make_unique<CProperties>();
        hotKeys_ = std::make_unique<CHotKeyManager>(nullptr);
        lines_ = {{"Line In", 3}, {"Master Volume", 0}, {"Microphone", 2}, {"CD Audio", 5}};
    }
    // The panel refers to the settings and the hot keys, so it goes first.
    void TearDown() override {
        panel_.reset();
        hotKeys_.reset();
        settings_.reset();
        telvio::win32::SetExecutableWindowsPathForTesting("");
        UikitTest::TearDown();
    }
    // What the tests vary in the panel's constructor. The defaults are a device that can do
    // everything, a 4:3 ratio and "Line In" (3) as the current mixer line.
    struct Options {
        bool canRecord = true, captions = true, mixer = true, aspectOn = true, about = false, hideAllMon = false;
        float ratio = 1.333f;
        int currentLine = 3;
    };
    // Builds the panel without a window; Show makes the window. A test that needs a second panel
    // resets panel_ first, because the assignment constructs the new panel before it destroys the
    // old one.
    void Make(const Options& o) {
        panel_ = std::make_unique<P>(nullptr, &dispatcher_, *settings_, *hotKeys_, o.aspectOn, o.ratio, look_, false,
                                     false, o.mixer ? &lines_ : nullptr, o.currentLine, true, o.hideAllMon, 0, o.about,
                                     o.canRecord, o.captions);
        controller_.AddToDispatcher(panel_.get());
    }
    void Show() {
        CToolboxShowMsg show(P::kToolboxID, 1);
        panel_->Receive(&show);
        ASSERT_TRUE(panel_->IsCreated());
        telvio::testing::PumpMessages();
    }
    void Make() { Make(Options{}); }
    // Sends the choice through the menu's own dispatcher without opening the menu, so the panel
    // gets it as if the user had picked the item.
    void Choose(int menu, int item) {
        CMMenu* m = panel_->GetMenuForTesting(menu);
        CMMenuSelectionMsg choice(menu, item, m->GetItemString(item));
        m->Dispatch(&choice);
    }
    HWND Field() { return GetDlgItem(panel_->GetSafeHwnd(), P::kKeyField); }
    // The key is in the low byte, the HOTKEYF_ modifiers in the high byte; 0 is an empty field.
    WORD FieldKey() { return static_cast<WORD>(SendMessageA(Field(), HKM_GETHOTKEY, 0, 0)); }
    // Typed into the key field on the keyboard.
    void Type(UINT modifiers, UINT vk) {
        // The modifiers here are MOD_ values, while Enter and Code take HOTKEYF_ values. Shift and
        // Alt have each other's numbers in the two sets (MOD_ALT is 1, HOTKEYF_ALT is 4), so a
        // mix-up compiles and presses the wrong key.
        SetForegroundWindow(panel_->GetSafeHwnd());
        SetFocus(Field());
        telvio::testing::PressHotKey(modifiers, vk);
        telvio::testing::PumpMessages();
    }
    // A key the keyboard cannot reach the field with (a registered hot key goes to its window): put into the
    // field, with the change notification the control sends.
    void Enter(BYTE mods, BYTE vk) {
        SendMessageA(Field(), HKM_SETHOTKEY, MAKEWORD(vk, mods), 0);
        SendMessageA(panel_->GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(P::kKeyField, EN_CHANGE),
                     reinterpret_cast<LPARAM>(Field()));
    }
    // Clicks a control; `answers` buttons of message boxes clicked in turn; how many boxes came up.
    int Click(UINT id, std::vector<int> answers = {}) {
        std::vector<DialogScript::Step> steps;
        for (int a : answers)
            steps.push_back(DialogScript::Click(a));
        // The result is the number of steps used, so it can never exceed the answers given. To
        // prove that no box came up, a test has to offer an answer and expect 0.
        return ClickAnswering(id, steps);
    }
    int ClickAnswering(UINT id, std::vector<DialogScript::Step> steps) {
        DialogScript script(steps);
        rectest::ClickItem(panel_->GetSafeHwnd(), static_cast<int>(id));
        // About a tenth of a second of messages, so that a box that appears after the click
        // returns is still answered and counted.
        for (int i = 0; i < 20; ++i) {
            telvio::testing::PumpMessages();
            Sleep(5);
        }
        return static_cast<int>(script.StepsRun());
    }
    std::string Caption(UINT id) { return std::string(panel_->GetButtonForTesting(id)->GetCaption()); }
    bool Enabled(UINT id) { return panel_->GetButtonForTesting(id)->IsEnabled() != FALSE; }
    static void Pump(int milliseconds) {
        // Messages are handled every 5 ms, so timers fire close to their time: Pump(520) makes 104
        // rounds.
        for (int t = 0; t < milliseconds; t += 5) {
            telvio::testing::PumpMessages();
            Sleep(5);
        }
    }
    // A key pressed on the keyboard, its messages handled as the program's message loop does: offered first to
    // the windows from the focused one up to the panel (the panel's dialog keys).
    void PressInPanel(UINT vk) {
        telvio::testing::PressKey(vk);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // A key taken by the panel's dialog handling must not be dispatched as well, or the
            // control would get it a second time.
            if (CWnd::WalkPreTranslateTree(panel_->GetSafeHwnd(), &msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }

    CDispatcher dispatcher_;
    Controller controller_;
    CBitmapDLLInfo look_{"KestoBmpVorkel.dll", "Vorkel"};
    // Passed to the panel by address, and declared before panel_ so that it outlives it.
    CMixerLineMap lines_;
    std::unique_ptr<CProperties> settings_;
    std::unique_ptr<CHotKeyManager> hotKeys_;
    std::unique_ptr<P> panel_;
};

} // namespace

// Ctrl replaces a combination that is not allowed instead of being added to it: Shift+K becomes
// Ctrl+K, while Ctrl+Shift+K stays. Shift+Alt is replaced with F2 but kept with F4. Ctrl+Alt+F10
// leaves the field empty, yet Apply is enabled, since an empty key can be applied too.
TEST_F(PropertiesToolboxTest, TheKeyFieldCorrectsWhatIsTypedIntoIt) {
    Make();
    Show();
    struct Case {
        UINT modifiers, vk;
        WORD shown;
    } cases[] = {
        {0, VK_F1, MAKEWORD(VK_F1, HOTKEYF_CONTROL)},
        {MOD_SHIFT | MOD_ALT, VK_F2, MAKEWORD(VK_F2, HOTKEYF_CONTROL)},
        {MOD_ALT, VK_F4, MAKEWORD(VK_F4, HOTKEYF_CONTROL)},
        {MOD_ALT, VK_F12, MAKEWORD(VK_F12, HOTKEYF_CONTROL)},
        {MOD_SHIFT | MOD_ALT, VK_F4, MAKEWORD(VK_F4, HOTKEYF_SHIFT | HOTKEYF_ALT)},
        {MOD_CONTROL | MOD_ALT, VK_F10, 0},
        {0, 'K', MAKEWORD('K', HOTKEYF_CONTROL)},
        {MOD_SHIFT, 'K', MAKEWORD('K', HOTKEYF_CONTROL)},
        {MOD_CONTROL | MOD_SHIFT, 'K', MAKEWORD('K', HOTKEYF_CONTROL | HOTKEYF_SHIFT)},
    };
    for (const Case& c : cases) {
        // Reset disables Apply again, so the later check shows that typing enabled it.
        Click(P::kResetButton);
        ASSERT_FALSE(Enabled(P::kApplyButton));
        Type(c.modifiers, c.vk);
        EXPECT_EQ(FieldKey(), c.shown) << "modifiers " << c.modifiers << " key " << c.vk;
        EXPECT_TRUE(Enabled(P::kApplyButton)) << "modifiers " << c.modifiers << " key " << c.vk;
    }
}

// Action 1 holds Ctrl+F5 and action 3 Ctrl+Shift+V. Action 3 asks for Ctrl+F5 twice: Cancel leaves
// both as they were, OK gives it to 3 and leaves 1 with no key (code 0).
TEST_F(PropertiesToolboxTest, AKeyAnotherActionHoldsIsMovedOnlyWhenTheUserAgrees) {
    // Set before the panel is made, so that it finds both keys already taken.
    hotKeys_->SetHotKeyCodes(1, Code(HOTKEYF_CONTROL, VK_F5));
    hotKeys_->SetHotKeyCodes(3, Code(HOTKEYF_CONTROL | HOTKEYF_SHIFT, 'V'));
    Make();
    Show();
    Choose(P::kHotKeyMenu, 3);
    EXPECT_EQ(Caption(P::kHotKeysButton), std::string(panel_->GetMenuForTesting(P::kHotKeyMenu)->GetItemString(3)));
    EXPECT_EQ(FieldKey(), MAKEWORD('V', HOTKEYF_CONTROL | HOTKEYF_SHIFT));

    // Cancel: both keep their keys, the field shows the old one again.
    Enter(HOTKEYF_CONTROL, VK_F5);
    EXPECT_EQ(Click(P::kApplyButton, {kSecondButton}), 1);
    EXPECT_EQ(hotKeys_->GetHotKeyCode(1), Code(HOTKEYF_CONTROL, VK_F5));
    EXPECT_EQ(hotKeys_->GetHotKeyCode(3), Code(HOTKEYF_CONTROL | HOTKEYF_SHIFT, 'V'));
    EXPECT_EQ(FieldKey(), MAKEWORD('V', HOTKEYF_CONTROL | HOTKEYF_SHIFT));

    // OK: the key moves.
    Enter(HOTKEYF_CONTROL, VK_F5);
    EXPECT_EQ(Click(P::kApplyButton, {kFirstButton}), 1);
    EXPECT_EQ(hotKeys_->GetHotKeyCode(1), 0u);
    EXPECT_EQ(hotKeys_->GetHotKeyCode(3), Code(HOTKEYF_CONTROL, VK_F5));
    EXPECT_FALSE(Enabled(P::kApplyButton));

    // An empty key removes the action's key without a question.
    Type(MOD_CONTROL, VK_F10);
    // Ctrl+F10 is corrected to an empty key, which is a way to clear the field from the keyboard.
    EXPECT_EQ(FieldKey(), 0);
    // An answer is offered although no question is expected: a box would use it and make the count
    // 1.
    EXPECT_EQ(Click(P::kApplyButton, {kFirstButton}), 0);
    EXPECT_EQ(hotKeys_->GetHotKeyCode(3), 0u);
}

TEST_F(PropertiesToolboxTest, AKeyAnotherProgramRegisteredIsStillKeptForTheAction) {
    // Another window of the prefix holds Ctrl+Alt+J system-wide.
    HWND other = CreateWindowExA(0, "STATIC", "other", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // The number 77 names the key within that window; the same combination cannot be registered a
    // second time, which the check near the end relies on.
    ASSERT_TRUE(RegisterHotKey(other, 77, MOD_CONTROL | MOD_ALT, 'J'));
    Make();
    Show();
    Choose(P::kHotKeyMenu, 6);
    // Typed, the key goes to the other window.
    Type(MOD_CONTROL | MOD_ALT, 'J');
    EXPECT_EQ(FieldKey(), 0);
    Enter(HOTKEYF_CONTROL | HOTKEYF_ALT, 'J');
    EXPECT_EQ(Click(P::kApplyButton), 0);
    // The action keeps its key in the settings even though the system-wide registration belongs to
    // the other window.
    EXPECT_EQ(hotKeys_->GetHotKeyCode(6), Code(HOTKEYF_CONTROL | HOTKEYF_ALT, 'J'));
    // The other window keeps it.
    EXPECT_FALSE(RegisterHotKey(nullptr, 78, MOD_CONTROL | MOD_ALT, 'J'));
    // Given back so that the combination is free for later tests.
    UnregisterHotKey(other, 77);
    DestroyWindow(other);
}

// Polls without waiting inside the call and measures 20 seconds on the steady clock, because the
// other process does not follow the test's own time. Returns false when the time is up.
bool WaitInRealTime(HANDLE object) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (WaitForSingleObject(object, 0) != WAIT_OBJECT_0) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Holds Ctrl+Alt+J in a window of its own process until the test says it is done.
TELVIO_CHILD_MAIN(panels_hotkey_holder) {
    HWND own = CreateWindowExA(0, "STATIC", "holder", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // Must succeed before Ready is set, since the parent takes Ready to mean that the key is held.
    // If it fails, Ready is never set and the parent's wait runs out.
    if (!RegisterHotKey(own, 7, MOD_CONTROL | MOD_ALT, 'J'))
        return 2;
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, "TelvioPanelsHolderDone");
    SetEvent(CreateEventA(nullptr, TRUE, FALSE, "TelvioPanelsHolderReady"));
    // The limit ends the process even if the parent never answers. Exit code 0 means it was told
    // to stop, 3 that the time ran out.
    const bool told = WaitForSingleObject(done, 30000) == WAIT_OBJECT_0;
    DestroyWindow(own);
    return told ? 0 : 3;
}

TEST_F(PropertiesToolboxTest, AKeyAnotherProcessHoldsIsKeptForTheActionAndStaysWithThatProcess) {
    // Both events are made before the process starts; the holder's CreateEvent calls then open the
    // same ones by name. They are manual-reset, so a signal set before the other side waits is not
    // lost.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "TelvioPanelsHolderReady");
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, "TelvioPanelsHolderDone");
    PROCESS_INFORMATION pi{};
    STARTUPINFOA si{};
    si.cb = sizeof si;
    // CreateProcess takes a writable command line, so the string is kept in a variable and not
    // passed as a temporary.
    std::string cmd = telvio::testing::ChildCommandLine("panels_hotkey_holder");
    ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    // The holder runs in its own (real) time.
    ASSERT_TRUE(WaitInRealTime(ready));

    Make();
    Show();
    Choose(P::kHotKeyMenu, 9);
    // Cleared so that the "RegisterHotKey failed" line found below can come only from what
    // follows.
    telvio::win32::ClearDebugOutputForTesting();
    Enter(HOTKEYF_CONTROL | HOTKEYF_ALT, 'J');
    EXPECT_EQ(Click(P::kApplyButton, {kFirstButton}), 0) << "no other action holds it: nothing to ask";
    EXPECT_EQ(hotKeys_->GetHotKeyCode(9), Code(HOTKEYF_CONTROL | HOTKEYF_ALT, 'J'));
    EXPECT_NE(telvio::win32::DebugOutputForTesting().find("RegisterHotKey failed"), std::string::npos);
    EXPECT_FALSE(Enabled(P::kApplyButton));
    // A failing registration in the test itself proves that the combination is still held
    // elsewhere.
    EXPECT_FALSE(RegisterHotKey(nullptr, 78, MOD_CONTROL | MOD_ALT, 'J')) << "the other process keeps it";
    // Reset gives the action's key up without touching the holder's.
    Click(P::kResetButton);
    EXPECT_EQ(hotKeys_->GetHotKeyCode(9), 0u);
    EXPECT_FALSE(RegisterHotKey(nullptr, 78, MOD_CONTROL | MOD_ALT, 'J'));

    SetEvent(done);
    ASSERT_TRUE(WaitInRealTime(pi.hProcess));
    // Starts at a value the holder does not return, so a failed query cannot pass for success.
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(pi.hProcess);
    CloseHandle(ready);
    CloseHandle(done);
}

// Enter must mean Apply in the key field and nothing in the rest of the panel; above all it must
// not close the panel, as Enter does by default in a dialog. PressInPanel is used because that
// decision is made before the key is dispatched.
TEST_F(PropertiesToolboxTest, EnterAppliesTheKeyOnlyWhenTheKeyFieldHasTheFocus) {
    Make();
    Show();
    Choose(P::kHotKeyMenu, 6);
    Type(MOD_CONTROL | MOD_SHIFT, 'S');
    ASSERT_EQ(FieldKey(), MAKEWORD('S', HOTKEYF_CONTROL | HOTKEYF_SHIFT));
    // Elsewhere in the panel Enter does nothing: no key stored, and the panel stays open.
    PressInPanel(VK_TAB);
    // Without this check the next Enter might still land in the key field and prove nothing.
    ASSERT_NE(GetFocus(), Field());
    PressInPanel(VK_RETURN);
    EXPECT_EQ(hotKeys_->GetHotKeyCode(6), 0u);
    EXPECT_TRUE(Enabled(P::kApplyButton));
    EXPECT_TRUE(IsWindowVisible(panel_->GetSafeHwnd()));
    // In the key field it applies the key, as Apply does.
    SetFocus(Field());
    PressInPanel(VK_RETURN);
    EXPECT_EQ(hotKeys_->GetHotKeyCode(6), Code(HOTKEYF_CONTROL | HOTKEYF_SHIFT, 'S'));
    EXPECT_FALSE(Enabled(P::kApplyButton));
    EXPECT_TRUE(IsWindowVisible(panel_->GetSafeHwnd()));
    EXPECT_EQ(FieldKey(), MAKEWORD('S', HOTKEYF_CONTROL | HOTKEYF_SHIFT));
    // A key another action holds asks first, from Enter too; Cancel keeps both.
    Choose(P::kHotKeyMenu, 2);
    // Put in by message: action 6 has registered this combination by now, so typing it would not
    // reach the field.
    Enter(HOTKEYF_CONTROL | HOTKEYF_SHIFT, 'S');
    SetFocus(Field());
    // In place before the key is pressed, because the question comes up while Enter is being
    // handled.
    DialogScript script({DialogScript::Click(kSecondButton)});
    PressInPanel(VK_RETURN);
    EXPECT_EQ(script.StepsRun(), 1u);
    EXPECT_EQ(hotKeys_->GetHotKeyCode(2), 0u);
    EXPECT_EQ(hotKeys_->GetHotKeyCode(6), Code(HOTKEYF_CONTROL | HOTKEYF_SHIFT, 'S'));
}

TEST_F(PropertiesToolboxTest, AboutOpensTheAboutBoxWithItsExtraButtonAsTheFlagSays) {
    for (bool flag : {false, true}) {
        Options o;
        o.about = flag;
        Make(o);
        Show();
        // Starts with the wrong answer, so the check below fails if the step never looked at the
        // box.
        bool extraShown = !flag;
        DialogScript::Step look{kAboutOk, [&](HWND box) {
                                    extraShown = IsWindowVisible(GetDlgItem(box, kAboutExtra)) != FALSE;
                                    rectest::ClickItem(box, kAboutOk);
                                }};
        EXPECT_EQ(ClickAnswering(P::kAboutButton, {look}), 1) << flag;
        EXPECT_EQ(extraShown, flag);
        // The box is gone; the panel stays as it was.
        EXPECT_EQ(GetActiveWindow(), panel_->GetSafeHwnd()) << flag;
        EXPECT_TRUE(IsWindowVisible(panel_->GetSafeHwnd()));
        // The log is empty when the check passes, but front() is safe: a message streamed to a
        // check is evaluated only when it fails.
        EXPECT_TRUE(controller_.log.empty()) << controller_.log.front();
        panel_.reset();
    }
}

// All 14 actions with both features, one fewer for each that is missing. The item numbers do not
// close up: captions stay at 12 even when record, number 5, is gone, so the numbers keep matching
// the stored keys.
TEST_F(PropertiesToolboxTest, TheHotKeyMenuListsRecordAndCaptionsOnlyWhenTheyAreAvailable) {
    struct Case {
        bool canRecord, captions;
        int items;
    } cases[] = {{true, true, 14}, {false, true, 13}, {true, false, 13}, {false, false, 12}};
    for (const Case& c : cases) {
        Options o;
        o.canRecord = c.canRecord;
        o.captions = c.captions;
        Make(o);
        Show();
        CMMenu* menu = panel_->GetMenuForTesting(P::kHotKeyMenu);
        EXPECT_EQ(menu->GetNbrOfItems(), c.items) << c.canRecord << c.captions;
        EXPECT_EQ(menu->GetItemString(5).IsEmpty(), !c.canRecord);
        EXPECT_EQ(menu->GetItemString(12).IsEmpty(), !c.captions);
        EXPECT_EQ(menu->GetCurrentItemID(), 1);
        panel_.reset();
    }
}

// The source ratio is never assumed: the panel asks the controller and sends a ratio only if the
// query was accepted. The log shows that order, and shows it again after a change of standard
// while the source ratio is kept.
TEST_F(PropertiesToolboxTest, AspectRatioChoicesAndTheSourceRatioOnEveryStandard) {
    Options o;
    o.ratio = 1.777f;
    Make(o);
    // Before the first show: with the source ratio kept, a standard makes the panel send the source's ratio.
    settings_->SetSourceAspectRatio(true);
    controller_.sourceRatio = 1.5;
    CCommandInputStandardMsg pal(16);
    panel_->Receive(&pal);
    EXPECT_EQ(controller_.log, (Log{"query source", "aspect 0 1.500 1"}));
    // Switched off again so that the menu opens on the ratio given to the constructor: 1.777 is
    // item 4.
    settings_->SetSourceAspectRatio(false);
    controller_.log.clear();

    Show();
    EXPECT_EQ(panel_->GetMenuForTesting(P::kAspectMenu)->GetCurrentItemID(), 4);
    Choose(P::kAspectMenu, 4);
    EXPECT_EQ(controller_.log, (Log{"aspect 0 1.777 1"}));
    EXPECT_EQ(ReadBytes("SourceAspectRatio"), std::string(1, '\0'));
    // Source when the controller cannot answer: the setting stays.
    controller_.log.clear();
    controller_.sourceRatio = 0;
    Choose(P::kAspectMenu, 2);
    EXPECT_EQ(controller_.log, (Log{"query source"}));
    // An unanswered query must not switch the setting on, or later standards would keep asking for
    // a ratio nobody has.
    EXPECT_FALSE(settings_->GetSourceAspectRatio());
    controller_.sourceRatio = 1.25;
    controller_.log.clear();
    Choose(P::kAspectMenu, 2);
    EXPECT_EQ(controller_.log, (Log{"query source", "aspect 0 1.250 1"}));
    EXPECT_TRUE(settings_->GetSourceAspectRatio());
    // A standard from the menu refreshes it too.
    controller_.log.clear();
    Choose(P::kStandardMenu, P::kStandardSECAM);
    EXPECT_EQ(controller_.log, (Log{"standard 262144", "query source", "aspect 0 1.250 1"}));
    controller_.log.clear();
    Choose(P::kAspectMenu, 1);
    // Item 1 sends ratio 0 and a last value of 0, where the fixed and source ratios send 1.
    EXPECT_EQ(controller_.log, (Log{"aspect 0 0.000 0"}));
    EXPECT_FALSE(settings_->GetSourceAspectRatio());
    EXPECT_EQ(Caption(P::kAspectButton), std::string(panel_->GetMenuForTesting(P::kAspectMenu)->GetItemString(1)));
}

TEST_F(PropertiesToolboxTest, AStandardIsShownByItsFamily) {
    Make();
    Show();
    CMMenu* menu = panel_->GetMenuForTesting(P::kStandardMenu);
    struct Case {
        int standard, item;
    } cases[] = {
        {0x20, P::kStandardPAL},       // PAL G
        {0x2000, P::kStandardSECAM},   // SECAM D
        {0x4, P::kStandardNTSC},       // NTSC 4.43
        {0x800, P::kStandardPAL},      // PAL N combination
        {0x80000, P::kStandardSECAM},  // SECAM L'
        {0x100000, P::kStandardSECAM}, // none of the families: unchanged
    };
    // The order of the cases matters: the last standard belongs to no family and must leave the
    // menu on SECAM, which the case before it has set.
    for (const Case& c : cases) {
        CCommandInputStandardMsg standard(c.standard);
        panel_->Receive(&standard);
        EXPECT_EQ(menu->GetCurrentItemID(), c.item) << std::hex << c.standard;
        EXPECT_EQ(Caption(P::kStandardButton), std::string(menu->GetItemString(c.item))) << std::hex << c.standard;
    }
    // Chosen in the menu, the device's actual standard is what the panel keeps and shows.
    controller_.deviceStandard = 0x10;
    Choose(P::kStandardMenu, P::kStandardNTSC);
    // The raw standard is kept, not the menu's item: NTSC was asked for, the device answered 0x10,
    // and the menu shows that as PAL.
    EXPECT_EQ(panel_->GetStandardForTesting(), 0x10);
    EXPECT_EQ(menu->GetCurrentItemID(), P::kStandardPAL);
}

TEST_F(PropertiesToolboxTest, TheMixerMenuNeverListsTheMasterLine) {
    struct Case {
        int current;
        bool mixer;
        const char* caption;
        const char* stored;
        bool enabled;
    } cases[] = {
        {3, true, "Line In", "Line In", true},
        {0, true, "Master Volume", "", true},
        {2, false, "No audio input", "Line In", false},
    };
    settings_->SetVolumeControl("Line In");
    for (const Case& c : cases) {
        Options o;
        o.currentLine = c.current;
        o.mixer = c.mixer;
        Make(o);
        Show();
        CMMenu* menu = panel_->GetMenuForTesting(P::kLineMenu);
        EXPECT_EQ(menu->GetNbrOfItems(), c.mixer ? 3 : 0) << c.current;
        EXPECT_TRUE(menu->GetItemString(0).IsEmpty()) << c.current;
        EXPECT_EQ(Caption(P::kLineButton), c.caption) << c.current;
        EXPECT_EQ(std::string(settings_->GetVolumeControl()), c.stored) << c.current;
        EXPECT_EQ(Enabled(P::kLineButton), c.enabled) << c.current;
        // The master-line case empties the stored name, so it is set again for the next case.
        settings_->SetVolumeControl("Line In");
        panel_.reset();
    }
    Make();
    Show();
    Choose(P::kLineMenu, 5);
    EXPECT_EQ(controller_.log, (Log{"line 5"}));
    EXPECT_EQ(Caption(P::kLineButton), "CD Audio");
    EXPECT_EQ(std::string(settings_->GetVolumeControl()), "CD Audio");
}

// Playing, recording and time shift each block the two buttons, and they come back when the last
// block ends. Stop ends a recording but not the time shift around it, and the end of time shift
// does not end a recording.
TEST_F(PropertiesToolboxTest, TheStandardAndThemeStayBlockedWhileAnyBlockHolds) {
    Make();
    Show();
    struct Step {
        const char* what;
        bool enabled;
    };
    auto media = [&](int command, bool accepted) {
        // A message that nobody accepted is a command that did not take effect, so it must block
        // nothing.
        CCommandMediaControlMsg m(command, 0);
        if (accepted)
            m.SetAccepted();
        panel_->Receive(&m);
    };
    auto timeShift = [&](int started) {
        CTimeshiftStartMsg m(started);
        panel_->Receive(&m);
    };
    auto check = [&](const char* what, bool enabled) {
        EXPECT_EQ(Enabled(P::kStandardButton), enabled) << what;
        EXPECT_EQ(Enabled(P::kThemeButton), enabled) << what;
    };
    check("at first", true);
    media(CCommandMediaControlMsg::kPlay, false);
    check("play refused", true);
    media(CCommandMediaControlMsg::kPlay, true);
    check("playing", false);
    media(CCommandMediaControlMsg::kStop, true);
    check("stopped", true);
    timeShift(1);
    check("time shift", false);
    media(CCommandMediaControlMsg::kRecord, true);
    check("time shift and recording", false);
    media(CCommandMediaControlMsg::kStop, true);
    check("recording stopped, time shift still on", false);
    media(CCommandMediaControlMsg::kRecord, true);
    timeShift(0);
    check("time shift stopped, recording still on", false);
    media(CCommandMediaControlMsg::kStop, true);
    check("all stopped", true);
    // Paused and played on inside the buffer: the play is the buffer's, and the end of time shift frees all.
    timeShift(1);
    media(CCommandMediaControlMsg::kPause, true);
    media(CCommandMediaControlMsg::kPlay, true);
    check("played on in time shift", false);
    timeShift(0);
    check("time shift over after a play in it", true);
    // Other switches are not blocked.
    EXPECT_TRUE(Enabled(P::kTopMostButton));
    // Full screen: always on top and the border cannot be changed.
    CVideoWndFullScreenMsg full(1);
    panel_->Receive(&full);
    EXPECT_FALSE(Enabled(P::kTopMostButton));
    EXPECT_FALSE(Enabled(P::kBorderButton));
    CVideoWndFullScreenMsg window(0);
    panel_->Receive(&window);
    EXPECT_TRUE(Enabled(P::kBorderButton));

    // A block asked for before the window exists is applied when it is made.
    panel_.reset();
    Make();
    // Arrives while there is no window and thus no button to disable, so the panel has to remember
    // it until Show.
    timeShift(1);
    Show();
    check("time shift before the first show", false);
}

TEST_F(PropertiesToolboxTest, ThemesListTheInstalledLooksAndOneLookCannotBeChanged) {
    Make();
    Show();
    CMMenu* themes = panel_->GetMenuForTesting(P::kThemeMenu);
    EXPECT_EQ(themes->GetNbrOfItems(), 2);
    EXPECT_EQ(Caption(P::kThemeButton), "Vorkel");
    EXPECT_EQ(std::string(themes->GetItemString(themes->GetCurrentItemID())), "Vorkel");
    // Looked up by name, since the order in which the libraries are found is not fixed.
    const int noctis = themes->GetItemString(0) == "Noctis" ? 0 : 1;
    Choose(P::kThemeMenu, noctis);
    // The choice only sends a request. The caption changes when the look message comes back to the
    // panel, which the test does by hand.
    EXPECT_EQ(controller_.log, (Log{"look Noctis"}));
    CCommandNewLookMsg relayed("Noctis");
    panel_->Receive(&relayed);
    EXPECT_EQ(Caption(P::kThemeButton), "Noctis");
    panel_.reset();

    // With one library left there is nothing to choose from, so the button is disabled for good.
    ASSERT_TRUE(DeleteFileA("C:\\Program Files\\Vorkel\\Telvio\\KestoBmpNoctis.dll"));
    Make();
    Show();
    EXPECT_EQ(panel_->GetMenuForTesting(P::kThemeMenu)->GetNbrOfItems(), 1);
    EXPECT_FALSE(Enabled(P::kThemeButton));
    CCommandMediaControlMsg play(CCommandMediaControlMsg::kPlay, 0);
    play.SetAccepted();
    panel_->Receive(&play);
    CCommandMediaControlMsg stop(CCommandMediaControlMsg::kStop, 0);
    stop.SetAccepted();
    panel_->Receive(&stop);
    // Play and Stop lift the block on both buttons, but the theme button must not be enabled by
    // that, while the standard button is.
    EXPECT_FALSE(Enabled(P::kThemeButton));
    EXPECT_TRUE(Enabled(P::kStandardButton));
}

// The caption is checked together with the pixels, because a changed caption alone would not show
// that the label was redrawn.
TEST_F(PropertiesToolboxTest, TheAudioInputLabelBlinksUntilTheButtonIsClicked) {
    Make();
    Show();
    CLumeth* label = panel_->GetLabelForTesting(P::kLineLabel);
    const std::string text(label->GetCaption());
    // What the screen shows where the label stands.
    CRect area;
    // In screen coordinates, to cut the label's place out of a picture of the whole screen.
    label->GetWindowRect(&area);
    const auto onScreen = [&area] {
        telvio::testing::PumpMessages();
        return telvio::testing::CopySurface(*telvio::testing::CaptureScreen(), &area);
    };
    const auto lit = onScreen();
    CMakeAudioInputFlash flash;
    panel_->Receive(&flash);
    // The text changes about every 500 ms, and each check falls shortly after a change: dark at
    // 520, lit at 1040, dark at 1540.
    Pump(520);
    EXPECT_EQ(std::string(label->GetCaption()), " ");
    const auto dark = onScreen();
    EXPECT_GT(telvio::testing::CountDifferingPixels(*lit, *dark), 20) << "the text goes from the screen";
    Pump(20);
    ScreenShot(panel_->GetSafeHwnd(), "properties-blinking");
    Pump(500);
    EXPECT_EQ(std::string(label->GetCaption()), text);
    EXPECT_TRUE(telvio::testing::ImagesEqual(*onScreen(), *lit)) << "and comes back";
    Pump(500);
    EXPECT_EQ(std::string(label->GetCaption()), " ");
    EXPECT_TRUE(telvio::testing::ImagesEqual(*onScreen(), *dark));
    // Clicked while the label is dark, so stopping the timer is not enough: the text must be put
    // back as well.
    Click(P::kLineButton);
    EXPECT_EQ(std::string(label->GetCaption()), text);
    // Long enough for two more changes if the blinking had gone on.
    Pump(1100);
    EXPECT_EQ(std::string(label->GetCaption()), text);
    EXPECT_TRUE(telvio::testing::ImagesEqual(*onScreen(), *lit)) << "the click leaves the text standing";
    // The click opened the mixer-line menu.
    EXPECT_TRUE(panel_->GetMenuForTesting(P::kLineMenu)->IsShown());
}

// Makes one change of each kind, closes everything and reads the registry. String 2430 is the
// caption of a switch that is on and 2431 of one that is off, so always-on-top goes from 2431 to
// 2430 and tooltips end at 2431.
TEST_F(PropertiesToolboxTest, ASessionLeavesItsChoicesInTheRegistry) {
    Make();
    Show();
    EXPECT_EQ(Caption(P::kTopMostButton), std::string(uikit::LoadLibraryString(2431)));
    Click(P::kTopMostButton);
    Click(P::kBorderButton);
    Click(P::kTooltipsButton);
    Click(P::kAllMonButton);
    Click(P::kPictureButton);
    EXPECT_EQ(controller_.log, (Log{"top 1", "border 1", "tips 0", "all 1", "show 11 1"}));
    EXPECT_EQ(Caption(P::kTopMostButton), std::string(uikit::LoadLibraryString(2430)));
    EXPECT_EQ(Caption(P::kTooltipsButton), std::string(uikit::LoadLibraryString(2431)));
    Choose(P::kHotKeyMenu, 5);
    Type(MOD_CONTROL | MOD_SHIFT, 'R');
    Click(P::kApplyButton);
    Choose(P::kLineMenu, 2);
    controller_.sourceRatio = 1.2;
    Choose(P::kAspectMenu, 2);
    Pump(100);
    ScreenShot(panel_->GetSafeHwnd(), "properties-vorkel");
    EXPECT_EQ(panelstest::LayoutFaults(panel_->GetSafeHwnd(), "properties panel, Vorkel"), "");
    SwitchLook("KestoBmpNoctis.dll");
    CCommandNewLookMsg look("Noctis");
    panel_->Receive(&look);
    Pump(100);
    ScreenShot(panel_->GetSafeHwnd(), "properties-noctis");
    EXPECT_EQ(panelstest::LayoutFaults(panel_->GetSafeHwnd(), "properties panel, Noctis"), "");
    // All three are destroyed before the registry is read, so the checks see what a closed program
    // leaves behind, including what is written on destruction.
    panel_.reset();
    hotKeys_.reset();
    settings_.reset();
    // Ctrl and Shift are 3 and 'R' is 0x52, so the stored value is 0x30052.
    EXPECT_EQ(ReadDword("Hotkey5"), Code(HOTKEYF_CONTROL | HOTKEYF_SHIFT, 'R'));
    EXPECT_EQ(ReadBytes("VolumeControl"), "Microphone");
    EXPECT_EQ(ReadBytes("SourceAspectRatio"), std::string(1, '\1'));
    EXPECT_EQ(ReadBytes("AlwaysOnTop"), std::string(1, '\1'));
    EXPECT_EQ(ReadBytes("ShowTooltips"), std::string(1, '\0'));
}

// With one monitor the all-monitors row is hidden: the rows under it move up into its place, one row pitch, and
// the panel is shorter by as much; the layout check finds nothing either way.
TEST_F(PropertiesToolboxTest, AHiddenRowLeavesNoEmptyBand) {
    // Measures one layout and destroys the panel, so the second starts afresh. Tops are in client
    // coordinates and do not depend on where the window stands. The pitch is the distance from the
    // tooltips row to the standard row.
    auto measure = [&](bool hide, int& tooltipsTop, int& pitch, int& height) {
        Options o;
        o.hideAllMon = hide;
        Make(o);
        Show();
        auto top = [&](UINT id) {
            CRect r;
            panel_->GetButtonForTesting(id)->GetWindowRect(&r);
            panel_->ScreenToClient(&r);
            return r.top;
        };
        tooltipsTop = top(P::kTooltipsButton);
        pitch = top(P::kStandardButton) - tooltipsTop;
        CRect window;
        panel_->GetWindowRect(&window);
        height = window.Height();
        EXPECT_EQ(panelstest::LayoutFaults(panel_->GetSafeHwnd(), hide ? "one monitor" : "several monitors"), "");
        panel_.reset();
    };
    int shownTop = 0, shownPitch = 0, shownHeight = 0, hiddenTop = 0, hiddenPitch = 0, hiddenHeight = 0;
    measure(false, shownTop, shownPitch, shownHeight);
    measure(true, hiddenTop, hiddenPitch, hiddenHeight);
    // A pitch of 0 would let the comparisons below pass with nothing moved.
    ASSERT_GT(shownPitch, 0);
    EXPECT_EQ(hiddenPitch, shownPitch);
    EXPECT_EQ(hiddenTop, shownTop - shownPitch);
    EXPECT_EQ(hiddenHeight, shownHeight - shownPitch);
}

// The key field lies in the button column, holds the longest key a user gives whole, and is drawn as the look's
// fields are: the look's field face and font, the key in the look's text colour, never the system's white box;
// its font outlives the next reload of the looks' shared fonts.
TEST_F(PropertiesToolboxTest, TheKeyFieldTakesTheLooksColoursAndHoldsTheLongestKey) {
    Make();
    Show();
    Type(MOD_CONTROL | MOD_SHIFT, VK_F12);
    ASSERT_EQ(FieldKey(), MAKEWORD(VK_F12, HOTKEYF_CONTROL | HOTKEYF_SHIFT));
    auto rect = [&](HWND window) {
        CRect r;
        ::GetWindowRect(window, &r);
        panel_->ScreenToClient(&r);
        return r;
    };
    for (const char* look : {"Vorkel", "Noctis"}) {
        SCOPED_TRACE(look);
        // The panel starts in the first look, so only the second needs a switch.
        if (std::string(look) == "Noctis") {
            SwitchLook("KestoBmpNoctis.dll");
            CCommandNewLookMsg message("Noctis");
            panel_->Receive(&message);
            // Each panel takes a new look in turn, reloading the looks' shared fonts after this one did.
            panel_->CDialogEx::SetLooks(true);
            Pump(50);
        }
        LOGFONTA font{};
        // GetObject returns 0 for a handle that no longer exists, which shows that the field still
        // has a live font.
        EXPECT_NE(GetObjectA(reinterpret_cast<HGDIOBJ>(SendMessageA(Field(), WM_GETFONT, 0, 0)), sizeof font, &font), 0)
            << "the field's font is gone";
        char text[64] = {};
        GetWindowTextA(Field(), text, sizeof text);
        EXPECT_STREQ(text, "Ctrl + Shift + F12");
        const CRect field = rect(Field()), action = rect(panel_->GetButtonForTesting(P::kHotKeysButton)->m_hWnd),
                    reset = rect(panel_->GetButtonForTesting(P::kResetButton)->m_hWnd);
        EXPECT_EQ(field.left, action.left);
        EXPECT_LT(field.right, reset.left);
        EXPECT_EQ(panelstest::LayoutFaults(panel_->GetSafeHwnd(), look), "");

        // Draws the field at once, so the capture does not show an earlier look.
        RedrawWindow(Field(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        auto shot = telvio::testing::CaptureWindow(Field());
        ASSERT_TRUE(shot);
        long white = 0, lookText = 0;
        // The top byte is masked off on both sides, so colours are compared by red, green and blue
        // alone.
        const COLORREF system = GetSysColor(COLOR_WINDOW) & 0xFFFFFF, ink = CDialogEx::s_crText & 0xFFFFFF;
        for (int y = 0; y < shot->Height(); ++y) {
            for (int x = 0; x < shot->Width(); ++x) {
                const COLORREF c = telvio::gdi::ColorFromPixel(shot->Pixel(x, y)) & 0xFFFFFF;
                white += c == system;
                lookText += c == ink;
            }
        }
        // Fewer than a tenth of the pixels may have the system's window colour; a field drawn with
        // that face would be far above it.
        EXPECT_LT(white * 10, static_cast<long>(shot->Width()) * shot->Height()) << "the system's white face";
        EXPECT_GT(lookText, 20) << "the key in the look's text colour";
    }
}
