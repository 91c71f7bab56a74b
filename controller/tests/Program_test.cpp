// The program started, run and closed on simulated machines: start-up and its refusals, the routing through the
// controller, the timers, hot keys and window messages, and the order of the shutdown.
#include "ProgramFixture.h"

#include <thread>

#include "KestoStrIds.h"
#include "TelvioStrIds.h"
#include "TunewayStrIds.h"

#include "TrackerRectOverlay.h"
#include "messaging/PanelMessages.h"
#include "videownd/VideoWnd.h"

#include "gdi/surface.h"
#include "testing/Screen.h"
#include "testing/Shots.h"

#include "sim/display/Machine.h"

namespace {

using namespace programtest;

class Program : public ProgramTest {};

TEST_F(Program, StartsWithTheHiddenFrameAndTheVideoWindowOnScreen) {
    ASSERT_TRUE(Start());
    RECT frame{};
    ::GetWindowRect(command_->m_hWnd, &frame);
    EXPECT_EQ(frame.left, CCommand::kHiddenPosition);
    EXPECT_EQ(frame.top, CCommand::kHiddenPosition);
    char title[64] = {};
    ::GetWindowTextA(command_->m_hWnd, title, sizeof title);
    EXPECT_STREQ(title, "Vorkel Telvio");
    EXPECT_EQ(ErrorLog().find("Resource handle already used"), std::string::npos) << "the module table is filled once";
    CVideoWnd* video = command_->GetVideoWnd();
    ASSERT_NE(video, nullptr);
    EXPECT_TRUE(::IsWindowVisible(video->m_hWnd));
    EXPECT_EQ(command_->GetVideoInput(), 2);
    EXPECT_TRUE(command_->IsHardwareSupported());
    EXPECT_TRUE(command_->IsTVOut()) << "start-up ends with TV output on";
    EXPECT_EQ(ui_.Count<CCommandTVOutMsg>(), 0) << "registered after start-up";

    // Any attempt to move the frame leaves it where it is; a change without a move passes.
    ::SetWindowPos(command_->m_hWnd, nullptr, 10, 20, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
    ::GetWindowRect(command_->m_hWnd, &frame);
    EXPECT_EQ(frame.left, CCommand::kHiddenPosition);
    EXPECT_EQ(frame.top, CCommand::kHiddenPosition);

    // The media-player registration of the keyboard.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Keyboard\\Native Media Players\\Vorkel Telvio", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    char exe[MAX_PATH] = {};
    DWORD size = sizeof exe, type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "ExePath", nullptr, &type, reinterpret_cast<BYTE*>(exe), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_STREQ(exe, kProgram);
}

struct StartChannel {
    int channel;
    const char* station;
    std::uint16_t divider; // the tuner's programming for the channel
};

void PrintTo(const StartChannel& c, std::ostream* os) {
    *os << c.channel;
}

class FirstPicture : public ProgramTest, public ::testing::WithParamInterface<StartChannel> {};

constexpr std::uint16_t kStoredChannelDivider = 0x0650; // channel 2, the card's stored channel

// The tuner's dividers as the card programmed them, in order.
std::vector<std::uint16_t> TunerProgrammings() {
    std::vector<std::uint16_t> dividers;
    telvio::sim::Board& board = *telvio::sim::Machine::Get()->GetBoard();
    for (const auto& t : board.I2cTransfersForTesting())
        if ((t.address & 0xFE) == board.Config().tunerAddress && t.written.size() >= 4)
            dividers.push_back(static_cast<std::uint16_t>(t.written[0] << 8 | t.written[1]));
    return dividers;
}

// The first picture in the video rectangle is the station the user left, settled: no black frame counts, and no
// snow or other station comes before it; the tuner is programmed once, with that channel, and never with the
// card's own stored channel (2).
TEST_P(FirstPicture, IsTheTunedStationInTheVideoRectangle) {
    const StartChannel& c = GetParam();
    const std::string station = c.station;
    if (telvio::sim::Machine::Get() && telvio::sim::Machine::Get()->GetBoard())
        telvio::sim::Machine::Get()->GetBoard()->ClearI2cTransfersForTesting();
    SetUserInt("Software\\Vorkel\\Telvio\\TV\\Channels", "Last channel", c.channel);
    ASSERT_TRUE(Start(false));
    {
        std::vector<std::uint16_t> tuned = TunerProgrammings();
        tuned.erase(std::unique(tuned.begin(), tuned.end()), tuned.end()); // one programming writes twice
        EXPECT_EQ(std::count(tuned.begin(), tuned.end(), kStoredChannelDivider), 0);
        EXPECT_EQ(std::count(tuned.begin(), tuned.end(), c.divider), 1);
        ASSERT_FALSE(tuned.empty());
        EXPECT_EQ(tuned.back(), c.divider);
    }
    CVideoWnd* video = command_->GetVideoWnd();
    std::string first;
    std::shared_ptr<telvio::gdi::Surface> shot;
    CRect rect;
    for (int step = 0; step < 100 && first.empty(); ++step) {
        Show(20);
        rect = video->GetVideoRect();
        ::MapWindowPoints(video->m_hWnd, nullptr, reinterpret_cast<POINT*>(&rect), 2);
        shot = Shot("telvio.png");
        ASSERT_NE(shot, nullptr);
        if (rect.Width() <= 100 ||
            telvio::testing::CountPixels(*shot, RGB(0, 0, 0), &rect) >= rect.Width() * rect.Height() / 2)
            continue;
        const std::ptrdiff_t pitch =
            reinterpret_cast<const std::uint8_t*>(shot->Row(1)) - reinterpret_cast<const std::uint8_t*>(shot->Row(0));
        auto* shown = reinterpret_cast<std::uint8_t*>(const_cast<std::uint32_t*>(shot->Row(rect.top))) + 4 * rect.left;
        first = ReadShownText(shown, pitch, 0, rect.Width(), rect.Height());
        if (first.empty())
            first = "(no station text)";
    }
    telvio::testing::KeepShot(HostPath("telvio.png"), "controller");
    EXPECT_EQ(first, station) << "the first picture that is not black";
}

INSTANTIATE_TEST_SUITE_P(Channels, FirstPicture,
                         ::testing::Values(StartChannel{3, "METRO 3", 0x06B0}, StartChannel{5, "VALLEY 5", 0x07B0}));

TEST_F(Program, ASecondCopyEndsAtOnceAndBringsTheFirstToTheFront) {
    ASSERT_TRUE(Start());
    // The user minimised the program, and another window lies over where it was.
    CCommandMinimizeAppMsg minimise;
    command_->Receive(&minimise);
    Show(100);
    ASSERT_TRUE(command_->IsIconic());
    const HWND other = ::CreateWindowExA(0, "STATIC", "Another program", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr,
                                         nullptr, nullptr, nullptr);
    ::SetWindowPos(other, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    Show(100);
    CKestoApp second;
    EXPECT_FALSE(second.InitInstance());
    EXPECT_NE(ErrorLog().find("Another instance is already running"), std::string::npos);
    second.ExitInstance();
    Show(200);
    EXPECT_TRUE(::IsWindow(command_->m_hWnd)) << "the first copy runs on";
    EXPECT_FALSE(command_->IsIconic()) << "restored";
    const HWND video = command_->GetVideoWnd()->m_hWnd;
    EXPECT_TRUE(::IsWindowVisible(video));
    // What comes to the front: the video window lies above the other program's window.
    HWND first = nullptr;
    for (const auto& w : telvio::user::TopLevelWindowsInZOrder())
        if (w.visible && (w.hwnd == video || w.hwnd == other)) {
            first = w.hwnd;
            break;
        }
    EXPECT_EQ(first, video);
    ::DestroyWindow(other);
}

// A first copy that holds the program's mutex but does not answer (its thread does not pump): the second start
// says so on its output and in the log, and ends with a code that is not 0.
TEST_F(Program, ASecondCopyThatFindsAFirstThatDoesNotAnswerSaysSoAndFails) {
    HANDLE mutex = ::CreateMutexA(nullptr, FALSE, CKestoApp::kMutexName);
    ASSERT_NE(mutex, nullptr);
    HANDLE release = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE made = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread hung([&] {
        const HWND window =
            ::CreateWindowExA(0, "STATIC", "Vorkel Telvio", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ::SetEvent(made);
        ::WaitForSingleObject(release, INFINITE);
        ::DestroyWindow(window);
    });
    ::WaitForSingleObject(made, INFINITE);
    ::testing::internal::CaptureStderr();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(Start(false));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    const std::string told = ::testing::internal::GetCapturedStderr();
    ::SetEvent(release);
    hung.join();
    EXPECT_NE(told.find("does not answer"), std::string::npos) << told;
    EXPECT_NE(ErrorLog().find("The running copy does not answer"), std::string::npos);
    EXPECT_LT(seconds, 30.0);
    EXPECT_EQ(app_->ExitInstance(), CKestoApp::kExitRunningCopyDoesNotAnswer);
    app_.reset();
    ::CloseHandle(made);
    ::CloseHandle(release);
    ::CloseHandle(mutex);
}

// The scheduler starts the program minimised for a timer program: it comes up minimised.
TEST_F(Program, StartedMinimisedComesUpMinimised) {
    show_ = SW_SHOWMINIMIZED;
    ASSERT_TRUE(Start());
    EXPECT_TRUE(command_->IsIconic());
    EXPECT_FALSE(::IsWindowVisible(command_->GetVideoWnd()->m_hWnd));
}

TEST_F(Program, WithTheWizardMissingStartsAsAfterACancelledWizard) {
    SetMachineValue("Software\\Vorkel\\Telvio\\Tuneway", "AlreadyRun", 0);
    std::filesystem::remove(HostPath(std::string(kHostProgramFolder) + "/Tuneway.exe"));
    ASSERT_TRUE(Start());
    EXPECT_NE(ErrorLog().find("Unable to start the setup wizard"), std::string::npos);
}

TEST_F(Program, RelaysWhatItDoesNotHandleAndHandlesItsOwnRowsOnce) {
    ASSERT_TRUE(Start());
    ui_.Clear();
    // An unlisted type is relayed unchanged; the favourites' uncheck is handled and relays one of its own,
    // with favourites off.
    CCommandUncheckFavoriteButtonMsg uncheck;
    command_->Receive(&uncheck);
    CCommandUpdatePositionMsg unlisted;
    command_->Receive(&unlisted);
    EXPECT_EQ(ui_.Count<CCommandUncheckFavoriteButtonMsg>(), 1);
    EXPECT_EQ(ui_.Count<CCommandUseFavoritesMsg>(), 1);
    EXPECT_EQ(ui_.Count<CCommandUpdatePositionMsg>(), 1);

    // TV output: handled, then relayed once.
    CCommandTVOutMsg off(0);
    command_->Receive(&off);
    EXPECT_FALSE(command_->IsTVOut());
    EXPECT_EQ(ui_.Count<CCommandTVOutMsg>(), 1);

    // A subclass of a row's type is not that row: relayed, not handled.
    class CLaterTVOutMsg : public CCommandTVOutMsg {
    public:
        CLaterTVOutMsg() : CCommandTVOutMsg(1) {}
    } later;
    command_->Receive(&later);
    EXPECT_FALSE(command_->IsTVOut());
    EXPECT_EQ(ui_.Count<CLaterTVOutMsg>(), 1);

    // Minimise: handled, not relayed.
    CCommandMinimizeAppMsg minimise;
    command_->Receive(&minimise);
    EXPECT_TRUE(::IsIconic(command_->m_hWnd));
    EXPECT_EQ(ui_.Count<CCommandMinimizeAppMsg>(), 0);
}

TEST_F(Program, ACloseRequestVetoedByAReceiverKeepsTheProgram) {
    ASSERT_TRUE(Start());
    struct Veto : public CReceiver {
        ~Veto() override { RemoveFromAllDispatchers(); }
        void Receive(CMessage* m) override {
            if (auto* close = dynamic_cast<CCommandCloseMsg*>(m))
                close->Veto();
        }
    } veto;
    veto.AddToDispatcher(command_);
    CCommandCloseMsg close(false);
    command_->Receive(&close);
    Show(200);
    EXPECT_TRUE(::IsWindow(command_->m_hWnd));
    veto.RemoveFromDispatcher(command_);
    CCommandCloseMsg again(false);
    const HWND frame = command_->m_hWnd;
    command_->Receive(&again);
    for (int i = 0; i < 100 && ::IsWindow(frame); ++i)
        Show(20);
    EXPECT_FALSE(::IsWindow(frame)) << "the posted WM_CLOSE ends the program";
    command_ = nullptr;
}

TEST_F(Program, MediaKeysReachTheTransportRouting) {
    ASSERT_TRUE(Start());
    ui_.Clear();
    const HWND frame = command_->m_hWnd;
    EXPECT_EQ(::SendMessageA(frame, WM_APPCOMMAND, 0, MAKELPARAM(0, 13)), 1);          // stop
    EXPECT_EQ(::SendMessageA(frame, WM_APPCOMMAND, 0, MAKELPARAM(0, 14)), 1);          // play/pause: play
    EXPECT_EQ(::SendMessageA(frame, WM_APPCOMMAND, 0, MAKELPARAM(0, 11 | 0x8000)), 1); // next: channel up
    EXPECT_EQ(::SendMessageA(frame, WM_APPCOMMAND, 0, MAKELPARAM(0, 12)), 1);          // previous: channel down
    EXPECT_EQ(::SendMessageA(frame, WM_APPCOMMAND, 0, MAKELPARAM(0, 1)), 0);           // taken by no one
    // Mute is not the program's: handed on, the shell takes it (twice, so the machine's mute is as it was).
    EXPECT_EQ(::SendMessageA(frame, WM_APPCOMMAND, 0, MAKELPARAM(0, 8)), 1);
    EXPECT_EQ(::SendMessageA(frame, WM_APPCOMMAND, 0, MAKELPARAM(0, 8)), 1);
    // Play with an empty playlist opens the playlist panel instead of being relayed.
    EXPECT_EQ(ui_.media, (std::vector<int>{10}));
    EXPECT_EQ(ui_.Count<CToolboxShowMsg>(), 1);
    EXPECT_EQ(ui_.channels, (std::vector<int>{0, 1000}));
}

TEST_F(Program, TheHelpRequestOpensTheHelpFileBesideTheProgramAtItsFinder) {
    ASSERT_TRUE(Start());
    EXPECT_EQ(::SendMessageA(command_->m_hWnd, WM_COMMANDHELP, 0, 0), TRUE);
    std::ifstream in(HostPath("drive_c/WINDOWS/WinHelp.log"));
    std::string line;
    ASSERT_TRUE(std::getline(in, line)) << "the shell logs the request";
    // No help file is installed yet: the request names it all the same.
    const std::string file = std::string(app_->m_pszHelpFilePath);
    EXPECT_EQ(line, "HELP_FINDER\t0\t" + file + "\tmissing\r");
    EXPECT_NE(file.find("\\Tarnel.hlp"), std::string::npos);
    EXPECT_FALSE(std::getline(in, line));
}

TEST_F(Program, RegistersThePlaylistTypeWithTheShellOpeningInTheProgramByItsQuotedPath) {
    auto classesValue = [](const char* key) {
        HKEY k = nullptr;
        char data[1024] = {};
        DWORD size = sizeof data - 1, type = 0;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &k) == ERROR_SUCCESS) {
            RegQueryValueExA(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
            RegCloseKey(k);
        }
        return std::string(data);
    };
    ASSERT_TRUE(Start());
    char module[MAX_PATH] = {};
    ASSERT_GT(::GetModuleFileNameA(nullptr, module, MAX_PATH), 0u);
    EXPECT_EQ(classesValue(".mpf"), "Vorkel.playlist");
    EXPECT_EQ(classesValue("Vorkel.playlist"), "Vorkel Playlist File");
    EXPECT_EQ(classesValue("Vorkel.playlist\\shell\\open\\command"), "\"" + std::string(module) + "\" \"%1\"");
    EXPECT_EQ(classesValue("Vorkel.playlist\\shell\\print\\command"), "") << "no printing verbs";
}

TEST_F(Program, TheChannelDigitTimerTunesTheTypedNumberAfter1500ms) {
    ASSERT_TRUE(Start());
    ui_.Clear();
    // The digits the keypad handler collects, as the timer finds them.
    ::SendMessageA(command_->m_hWnd, WM_TIMER, CCommand::kChannelDigitsTimer, 0);
    EXPECT_EQ(ui_.channels, (std::vector<int>{3000}));
    EXPECT_EQ(command_->GetTimer(CCommand::kChannelDigitsTimer), 0u);
}

TEST_F(Program, TheTimedRecordingTimerEndsWhatItWasStartedFor) {
    ASSERT_TRUE(Start());
    ui_.Clear();
    command_->StartTimedRecordingTimer(1000, CCommand::kTimedCaptions);
    Show(900);
    EXPECT_EQ(ui_.Count<CCommandSetupCCMsg>(), 0);
    Show(300);
    EXPECT_EQ(ui_.Count<CCommandSetupCCMsg>(), 1) << "the caption export stops";
    EXPECT_TRUE(ui_.media.empty()) << "no recording is stopped for a caption export";
    EXPECT_EQ(command_->GetTimer(CCommand::kTimedRecordingTimer), 0u);

    ui_.Clear();
    command_->StartTimedRecordingTimer(500, CCommand::kTimedRecording);
    Show(700);
    EXPECT_EQ(ui_.media, (std::vector<int>{10, 10})) << "one Stop sent to itself and the same dispatched, once";
    EXPECT_EQ(ui_.Count<CCommandSetupCCMsg>(), 0);
}

// The video window's rubber band arrives on the heap: whether the overlay shows it or not, nothing is left over
// (the leak check of the sanitizer build watches it).
TEST_F(Program, RubberBandItemsAreTakenOverWhateverTheOverlay) {
    ASSERT_TRUE(Start());
    for (int i = 0; i < 3; ++i)
        command_->Receive(new CTrackerRectOverlay(10, 10, 60 + i, 50, 15));
    Show(100);
    Close();
}

TEST_F(Program, MessagesOfOtherProcessesStartAndStopNothing) {
    ASSERT_TRUE(Start());
    ui_.Clear();
    const HWND frame = command_->m_hWnd;
    // The scheduler's wake-up for a program this machine does not hold.
    ::SendMessageA(frame, CCommand::s_nWakeUpMsg, 9, 12345);
    // A keyword recording nobody here asked for.
    ::SendMessageA(frame, CCommand::kKeywordRecordMessage, 0, 0);
    Show(100);
    EXPECT_TRUE(ui_.media.empty());
    EXPECT_NE(ErrorLog().find("No timer program 9, the wake-up"), std::string::npos);
    EXPECT_NE(ErrorLog().find("A keyword recording that was not requested is ignored"), std::string::npos);

    // The program's own keyword request starts a recording of kind 2, once.
    command_->PostKeywordRecordRequest();
    Show(100);
    ::SendMessageA(frame, CCommand::kKeywordRecordMessage, 0, 0);
    EXPECT_EQ(ui_.media, (std::vector<int>{52}));
}

TEST_F(Program, TheFourteenHotKeysAreRegisteredAndFreedAtTheClose) {
    for (int id = 1; id <= 14; ++id)
        SetUserDword("Software\\Vorkel\\Telvio\\Properties", ("Hotkey" + std::to_string(id)).c_str(),
                     static_cast<DWORD>(0x70 + id - 1) | (HOTKEYF_CONTROL << 16));
    ASSERT_TRUE(Start());
    const HWND other =
        ::CreateWindowExA(0, "STATIC", "other", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    // Each combination is taken while the program runs.
    for (int id = 1; id <= 14; ++id)
        EXPECT_FALSE(::RegisterHotKey(other, 100 + id, MOD_CONTROL, 0x70 + id - 1)) << id;
    // The recall is the controller's own; while a channel is being added it only goes on to the panels.
    CCommandAddChannelStateMsg adding(0);
    command_->Receive(&adding);
    ui_.Clear();
    ::SendMessageA(command_->m_hWnd, WM_HOTKEY, 14, 0);
    EXPECT_EQ(ui_.Count<CCommandRecallInfoMsg>(), 1);
    CCommandAddChannelStateMsg added(1);
    command_->Receive(&added);
    Close();
    for (int id = 1; id <= 14; ++id) {
        EXPECT_TRUE(::RegisterHotKey(other, 100 + id, MOD_CONTROL, 0x70 + id - 1)) << id;
        ::UnregisterHotKey(other, 100 + id);
    }
    ::DestroyWindow(other);
}

TEST_F(Program, TheCloseTakesTheProgramDownInOrder) {
    ASSERT_TRUE(Start());
    Close();
    const std::string log = ErrorLog();
    const auto font = log.find("Indicator font removed");
    const auto timers = log.find("Timers killed");
    const auto keys = log.find("Hot keys freed");
    const auto saver = log.find("Screen saver restored");
    ASSERT_NE(font, std::string::npos);
    ASSERT_NE(timers, std::string::npos);
    ASSERT_NE(keys, std::string::npos);
    ASSERT_NE(saver, std::string::npos);
    EXPECT_LT(font, timers);
    EXPECT_LT(timers, keys);
    EXPECT_LT(keys, saver);
}

TEST_F(Program, ALogOffWithNothingRunningAsksNothing) {
    ASSERT_TRUE(Start());
    EXPECT_EQ(::SendMessageA(command_->m_hWnd, WM_QUERYENDSESSION, 0, 0), TRUE);
    EXPECT_TRUE(s_boxes.empty());
}

TEST_F(Program, ADisplayChangeTo24BitsEndsTheProgram) {
    ASSERT_TRUE(Start());
    const HWND frame = command_->m_hWnd;
    ::PostMessageA(frame, WM_DISPLAYCHANGE, 24, MAKELPARAM(1024, 768));
    for (int i = 0; i < 200 && ::IsWindow(frame); ++i)
        Show(20);
    EXPECT_FALSE(::IsWindow(frame));
    ASSERT_EQ(s_boxes.size(), 1u);
    EXPECT_NE(ErrorLog().find("CCommand::OnDisplayChange -> Unsupported pixel depth"), std::string::npos);
    command_ = nullptr;
}

class WithoutTuner : public ProgramTest {
protected:
    telvio::sim::MachineConfig Machine() override {
        auto config = telvio::sim::MachineConfig::MainRoad();
        config.board.tunerFitted = false;
        config.display.featureWord1 &= ~0x80u; // the display card reports no tuner either
        return config;
    }
};

TEST_F(WithoutTuner, AStoredTunerInputBecomesComposite) {
    ASSERT_TRUE(Start()) << ErrorLog();
    EXPECT_EQ(command_->GetVideoInput(), 0);
    Close();
    int stored = -1;
    ASSERT_TRUE(ReadInt(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Command", "Video input", &stored));
    EXPECT_EQ(stored, 0);
}

struct DepthCase {
    const char* name;
    int bits;
};
void PrintTo(const DepthCase& c, std::ostream* out) {
    *out << c.bits;
}

class Depth : public ProgramTest, public ::testing::WithParamInterface<DepthCase> {
protected:
    telvio::sim::MachineConfig Machine() override {
        auto config = telvio::sim::MachineConfig::MainRoad();
        config.display.bitsPerPixel = GetParam().bits;
        return config;
    }
};

TEST_P(Depth, EightAnd24BitDesktopsRefuseWithTheMessage) {
    const bool refused = GetParam().bits == 8 || GetParam().bits == 24;
    EXPECT_EQ(Start(), !refused);
    if (refused) {
        EXPECT_NE(ErrorLog().find("CCommand::Command -> Unsupported pixel depth"), std::string::npos);
        ASSERT_EQ(s_boxes.size(), 1u);
        EXPECT_EQ(s_boxes[0], LibraryText(IDS_TW_UNSUPPORTED_DEPTH));
    }
}

const DepthCase kDepths[] = {{"Bits8", 8}, {"Bits16", 16}, {"Bits24", 24}, {"Bits32", 32}};
INSTANTIATE_TEST_SUITE_P(Desktops, Depth, ::testing::ValuesIn(kDepths),
                         [](const ::testing::TestParamInfo<DepthCase>& info) { return info.param.name; });

} // namespace

namespace {

using namespace programtest;

class WithoutCard : public ProgramTest {
protected:
    telvio::sim::MachineConfig Machine() override {
        auto config = telvio::sim::MachineConfig::MainRoad();
        config.boardFitted = false;
        return config;
    }
};

// The card is opened beside the frame: its failure still ends the start with the box, and nothing of the card
// stays behind.
TEST_F(WithoutCard, TheStartEndsWithItsBoxAndLeavesNoCardWindow) {
    EXPECT_FALSE(Start());
    ASSERT_EQ(s_boxes.size(), 1u);
    EXPECT_EQ(s_boxes[0], LibraryText(IDS_CREATE_FILTERGRAPH_FAILED));
    EXPECT_EQ(FindWindowA("Window message handler", nullptr), nullptr);
}

} // namespace
