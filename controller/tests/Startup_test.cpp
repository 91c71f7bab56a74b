// What the start-up finds and decides: the processor and the display chip, the one-time processor warning, a
// look library that is gone, a missing indicator font, and the splash.
#include "ProgramFixture.h"

#include "uikit/SplashWnd.h"

#include "TSVideoPlaybackDevice.h"
#include "messaging/PanelMessages.h"
#include "panels/PropertiesToolbox.h"
#include "remotes/BigRemoteEx.h"
#include "remotes/MiniRemote.h"
#include "testing/Cpu.h"
#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"
#include "user/windowmanager.h"
#include "videownd/VideoWnd.h"
#include "wrappers/QuorvelCtrlEx.h"
#include <string>
#include <typeinfo>
#include <vector>

namespace {

// The type of the object behind a pointer (a plain pointer read, so the compiler sees no side effect).
template <class T> const std::type_info& DynamicType(const T* object) {
    // For a class with virtual functions, typeid of the dereferenced pointer gives the class of
    // the object itself, not of T, so a CBigRemoteEx reached through the big remote's pointer is
    // told from a plain CBigRemote. A null pointer would make it throw std::bad_typeid, so the
    // tests check the remote for null before they ask.
    return typeid(*object);
}

using namespace programtest;

class Startup : public ProgramTest {
protected:
    void TearDown() override {
        ProgramTest::TearDown();
        // The processor set by a test is held outside the fixture; left in place, it would reach
        // the next test's start.
        telvio::testing::ClearCpuForTesting();
    }
    static std::string ReadUserText(const char* key, const char* name) {
        HKEY k = nullptr;
        // A missing key gives an empty string, and so does a missing value, because the buffer
        // starts zeroed.
        if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
            return {};
        char text[260] = {};
        // One byte is held back: text stored without its terminator still ends at the zero in the
        // last place.
        DWORD size = sizeof text - 1, type = 0;
        RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
        RegCloseKey(k);
        return text;
    }
};

TEST_F(Startup, TheProcessorIsNamedAndAK7ClockCorrected) {
    // The fourth number is the clock in MHz: 520 goes in, and the program has to report 488.
    ASSERT_TRUE(telvio::testing::SetCpuForTesting({3, 6, 2, 520}));
    ASSERT_TRUE(Start());
    EXPECT_EQ(std::string(command_->GetCPUName()), "AMD K7");
    EXPECT_EQ(command_->GetCPUSpeed(), 488u);
    EXPECT_FALSE(command_->IsSecondFamilyChip()) << "the default board's chip lacks the second family's feature";
    EXPECT_FALSE(command_->IsTimeShiftCapable());
    // This compares exact classes, so a device derived from CVideoPlaybackDevice would fail here
    // where a dynamic_cast would pass.
    EXPECT_EQ(DynamicType(command_->GetPlaybackDevice()), typeid(CVideoPlaybackDevice));
    // Without time shift the plain big remote; the mini remote lives in the video window, hidden until docked.
    ASSERT_NE(command_->GetBigRemote(), nullptr);
    EXPECT_EQ(DynamicType(command_->GetBigRemote()), typeid(CBigRemote));
    ASSERT_NE(command_->GetMiniRemote(), nullptr);
    EXPECT_EQ(::GetParent(command_->GetMiniRemote()->m_hWnd), command_->GetVideoWnd()->m_hWnd);
    EXPECT_FALSE(::IsWindowVisible(command_->GetMiniRemote()->m_hWnd));
}

TEST_F(Startup, ALookLibraryThatIsGoneGivesWayToAnInstalledOneWhichIsWrittenBack) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Properties", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    const char gone[] = "KestoBmpGone.dll";
    // The size from sizeof counts the closing zero, which a REG_SZ value has to include.
    RegSetValueExA(k, "Bitmaps DLL", 0, REG_SZ, reinterpret_cast<const BYTE*>(gone), sizeof gone);
    RegCloseKey(k);
    ASSERT_TRUE(Start());
    const std::string look = static_cast<LPCSTR>(command_->GetLookFile());
    EXPECT_NE(look, gone);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(look.rfind("KestoBmp", 0), 0u) << look;
    EXPECT_FALSE(command_->GetLookName().IsEmpty());
    // The value is read only after the program has closed, so it is what the next start would
    // find.
    Close();
    EXPECT_EQ(ReadUserText("Software\\Vorkel\\Telvio\\Properties", "Bitmaps DLL"), look);
}

// The look chosen in General Settings is the one the next start comes up in, there and back.
TEST_F(Startup, TheLookChosenInGeneralSettingsIsTheOneTheNextStartComesUpIn) {
    // Opens the panel by message, lets it come up, then looks it up; the result is null if it is
    // absent or of another class. It reads command_ at each call, so it also serves after a
    // restart.
    const auto settings = [this] {
        CToolboxShowMsg show(CPropertiesToolbox::kToolboxID, 1);
        command_->Receive(&show);
        Show(100);
        return dynamic_cast<CPropertiesToolbox*>(command_->FindToolbox(CPropertiesToolbox::kToolboxID));
    };
    ASSERT_TRUE(Start());
    EXPECT_EQ(std::string(command_->GetLookName()), "Vorkel");
    // The program comes up in Vorkel, so Noctis has to come first for both passes to be a real
    // change.
    for (const std::string look : {"Noctis", "Vorkel"}) {
        CPropertiesToolbox* panel = settings();
        ASSERT_NE(panel, nullptr);
        CMMenu* themes = panel->GetMenuForTesting(CPropertiesToolbox::kThemeMenu);
        ASSERT_NE(themes, nullptr);
        int item = 0;
        // With no match, item ends equal to the number of entries, which the check after the loop
        // stops before it is used as an index.
        while (item < themes->GetNbrOfItems() && std::string(themes->GetItemString(item)) != look)
            ++item;
        ASSERT_LT(item, themes->GetNbrOfItems()) << look;
        CMMenuSelectionMsg choose(CPropertiesToolbox::kThemeMenu, item, themes->GetItemString(item));
        themes->Dispatch(&choose);
        Show(100);
        EXPECT_EQ(std::string(command_->GetLookName()), look);
        Close();

        ASSERT_TRUE(Start());
        EXPECT_EQ(std::string(command_->GetLookName()), look) << "the look in force after the restart";
        // The panel found before Close belonged to the program that ended, so it has to be fetched
        // again.
        panel = settings();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(std::string(panel->GetButtonForTesting(CPropertiesToolbox::kThemeButton)->GetCaption()), look);
    }
}

TEST_F(Startup, AMissingIndicatorFontIsReportedAndTheStartGoesOn) {
    // The font has to go before Start, since it is during the start that its loading fails and is
    // logged.
    std::filesystem::remove(HostPath(std::string(kHostProgramFolder) + "/Tavrel.ttf"));
    ASSERT_TRUE(Start());
    EXPECT_NE(ErrorLog().find("CCommand::Init -> Unable to add the vorkel video font to the map"), std::string::npos);
    EXPECT_EQ(s_boxes.size(), 1u);
    EXPECT_TRUE(::IsWindowVisible(command_->GetVideoWnd()->m_hWnd));
}

TEST_F(Startup, TheSplashGoesAtItsFirstTickOrAtAKeyPress) {
    // The start-up's waits may pass the 750 ms, but the tick is delivered only once the message loop runs.
    ASSERT_TRUE(Start(false));
    ASSERT_NE(CSplashWnd::Current(), nullptr);
    Show(800);
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
    Close();

    ASSERT_TRUE(Start(false));
    ASSERT_NE(CSplashWnd::Current(), nullptr);
    MSG move{};
    move.message = WM_MOUSEMOVE;
    EXPECT_FALSE(app_->PreTranslateMessage(&move)) << "a move is no press";
    MSG key{};
    key.message = WM_KEYDOWN;
    key.wParam = 'A';
    EXPECT_TRUE(app_->PreTranslateMessage(&key)) << "the press is taken, not passed on";
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
    // The same message now gets the opposite answer, so it is the splash that takes the key, not
    // the key's code.
    EXPECT_FALSE(app_->PreTranslateMessage(&key)) << "without a splash the key goes on";
}

// Each step of the start names itself on the splash, read from the splash as it repaints its line.
TEST_F(Startup, TheSplashNamesEachStepOfTheStart) {
    // Static, so that the listener can reach it without a capture: only a lambda that captures
    // nothing converts to a plain function pointer. It outlives the test, hence the clear before
    // use.
    static std::vector<std::string> s_texts;
    s_texts.clear();
    const auto heard = [](void*, telvio::user::WindowChange change, HWND) {
        CSplashWnd* splash = CSplashWnd::Current();
        if (change != telvio::user::WindowChange::Painted || !splash)
            return;
        const std::string text = static_cast<LPCSTR>(splash->GetProgressText());
        // Repaints of an unchanged line are folded into one entry: A, A, B is kept as A, B.
        if (!text.empty() && (s_texts.empty() || s_texts.back() != text))
            s_texts.push_back(text);
    };
    // The steps are painted inside Start, so the listener has to be in place before it. It is
    // removed before the assertion, which would leave the test early and keep it registered.
    const int listener = telvio::user::AddWindowChangeListener(heard, nullptr);
    const bool started = Start(false);
    telvio::user::RemoveWindowChangeListener(listener);
    ASSERT_TRUE(started);
    EXPECT_EQ(s_texts,
              (std::vector<std::string>{"Creating video window...", "Creating audio devices...",
                                        "Creating video devices...", "Creating panels...", "Creating remotes..."}));
}

class SecondFamily : public Startup {
protected:
    // Swaps the simulated machine for one whose chip has the second family's feature; on the
    // default board neither test below could see it.
    telvio::sim::MachineConfig Machine() override { return SecondFamilyMachine(); }
};

TEST_F(SecondFamily, ASlowProcessorIsWarnedOfOncePerUserAndGetsNoTimeShift) {
    ASSERT_TRUE(telvio::testing::SetCpuForTesting({2, 6, 6, 480}));
    ASSERT_TRUE(Start());
    EXPECT_TRUE(command_->IsSecondFamilyChip());
    EXPECT_FALSE(command_->IsTimeShiftCapable()) << "a Celeron below 490 MHz";
    EXPECT_EQ(s_boxes.size(), 1u);
    Close();
    // The list of boxes carries over from one start to the next, so it is emptied to count the
    // second start alone.
    s_boxes.clear();
    ASSERT_TRUE(Start());
    EXPECT_TRUE(s_boxes.empty()) << "the warning was given";
}

TEST_F(SecondFamily, AFastEnoughProcessorGetsTheTimeShiftDeviceAndNoWarningAt590) {
    // Against the slow case both the third number (5, not 6) and the clock (590, not 480) differ.
    ASSERT_TRUE(telvio::testing::SetCpuForTesting({2, 6, 5, 590}));
    ASSERT_TRUE(Start());
    EXPECT_TRUE(command_->IsTimeShiftCapable());
    EXPECT_EQ(DynamicType(command_->GetPlaybackDevice()), typeid(CTSVideoPlaybackDevice));
    EXPECT_TRUE(s_boxes.empty());
    ASSERT_NE(command_->GetBigRemote(), nullptr);
    EXPECT_EQ(DynamicType(command_->GetBigRemote()), typeid(CBigRemoteEx));
}

} // namespace
