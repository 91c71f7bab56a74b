// Each box the controller shows, and under it each way the program is asked to end: the handler that opened the
// box comes back to a living controller, what waited is carried out one message a turn once the handlers have
// returned, and the program ends, its recording finished. Each box opens centred over a window on the screen.
#include "ProgramFixture.h"

#include "PlayList.h"
#include "RecordSettings.h"
#include "TelvioStrIds.h"
#include "TvTestSupport.h"
#include "channels/Channel.h"
#include "channels/ChannelList.h"
#include "channels/Password.h"
#include "panels/TVSettings.h"
#include "panels/TimeShiftToolbox.h"
#include "remotes/BigRemote.h"
#include "uikit/Toolbox.h"
#include "videownd/VideoWnd.h"

#include "testing/Drives.h"
#include "win32/testhooks_files.h"

#include <sodium.h>

#include <cmath>
#include <functional>

namespace {

using namespace programtest;

enum class Box { kLockedChannel, kWrongPassword, kDiskFull, kRefusedWrite, kFreeSpaceWatch, kTimeShiftSize, kOverlap };
// The last way keeps the disk refusing writes: the record press held under the box starts a second recording
// once the box is answered, which meets the refused write in turn; the close comes under the box that tells it.
enum class Way {
    kClose,
    kRemotesClose,
    kEndOfSession,
    kTwoCloses,
    kRecordPressThenClose,
    kRecordPressThenCloseRefused
};

struct Case {
    Box box;
    Way way;
};

std::string Name(const ::testing::TestParamInfo<Case>& info) {
    static const char* const boxes[] = {"LockedChannel",  "WrongPassword", "DiskFull", "RefusedWrite",
                                        "FreeSpaceWatch", "TimeShiftSize", "Overlap"};
    static const char* const ways[] = {"Close",     "RemotesClose",         "EndOfSession",
                                       "TwoCloses", "RecordPressThenClose", "RecordPressThenCloseRefused"};
    return std::string(boxes[static_cast<int>(info.param.box)]) + "_" + ways[static_cast<int>(info.param.way)];
}

// What the user saw and did.
struct State {
    Way way = Way::kClose;
    bool wrongFirst = false; // the first prompt gets a wrong password, the box under test is its answer
    int prompts = 0;
    std::vector<HWND> seen;
    HWND current = nullptr;
    int ticks = 0;
    bool asked = false;
    bool closeAsked = false;
    std::vector<std::string> texts;            // each box's text, in order
    std::vector<std::string> listedButMissing; // playlist entries with no file behind them, when a later box came
    bool boxUpAtAsk = false;
    LRESULT queryEnd = -1;
    std::vector<std::string> misplaced; // boxes not centred over an owner on the screen
};
State s;

constexpr int kPromptField = 1171, kPromptOk = 1173;
constexpr int kNotEnded = 254; // the exit code of a loop the test had to end
bool s_notEnded = false;
constexpr char kPassword[] = "Lock1";

class CloseUnderBox : public ProgramTest, public ::testing::WithParamInterface<Case> {
protected:
    telvio::sim::MachineConfig Machine() override {
        return GetParam().box == Box::kTimeShiftSize ? SecondFamilyMachine() : ProgramTest::Machine();
    }
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        CPassword::SetHashCost(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
        RecordInto("C:\\Rec\\Show.avi");
        s = State{};
        s.way = GetParam().way;
        s.wrongFirst = GetParam().box == Box::kWrongPassword;
    }
    void TearDown() override {
        telvio::testing::ClearDiskFreeSpaceForTesting('C');
        telvio::win32::ClearWriteFaultForTesting('C');
        ProgramTest::TearDown();
    }

    static bool IsPrompt(HWND w) { return ::GetDlgItem(w, kPromptField) != nullptr; }

    // The user: the box under test is the first one that is not a prompt (or the prompt itself for a locked
    // channel); under it the way to end is taken, two ticks later the box is answered. Every box after it is
    // answered too, prompts with the password.
    static void CALLBACK User(HWND, UINT, UINT_PTR, DWORD) {
        const HWND box = TopBoxOfThisThread();
        if (!box)
            return;
        if (box != s.current) {
            s.current = box;
            s.ticks = 0;
            s.seen.push_back(box);
            NotePlacement(box);
            const bool prompt = IsPrompt(box);
            if (prompt)
                ++s.prompts;
            s.texts.push_back(uikittest::CaptionOf(box, 1029));
            const bool underTest = !s.asked && (s.wrongFirst ? !prompt : true);
            if (underTest)
                TakeTheWay();
            else if (s.way == Way::kRecordPressThenCloseRefused && !s.closeAsked)
                CloseUnderTheSecondFailure();
            return;
        }
        if (++s.ticks != 2)
            return;
        if (IsPrompt(box)) {
            ::SetFocus(::GetDlgItem(box, kPromptField));
            tvtest::Type(s.wrongFirst && s.prompts == 1 ? "wrong" : kPassword);
            tvtest::ClickItem(box, kPromptOk);
        } else {
            ::PostMessageA(box, WM_COMMAND, IDOK, 0);
        }
    }

    // A box opens centred over the window it belongs to, which the user can see: for a box of the frame, which
    // is never on screen, the video window.
    static void NotePlacement(HWND box) {
        HWND owner = ::GetWindow(box, GW_OWNER);
        if (CCommand::s_pCommand && owner == CCommand::s_pCommand->m_hWnd)
            owner = CCommand::s_pCommand->GetVideoWnd()->m_hWnd;
        RECT r{}, o{};
        ::GetWindowRect(box, &r);
        ::GetWindowRect(owner, &o);
        const int dx = (r.left + r.right) / 2 - (o.left + o.right) / 2;
        const int dy = (r.top + r.bottom) / 2 - (o.top + o.bottom) / 2;
        const bool seen = owner && ::IsWindowVisible(owner) && ::MonitorFromWindow(owner, MONITOR_DEFAULTTONULL);
        if (!seen || std::abs(dx) > 1 || std::abs(dy) > 1)
            s.misplaced.push_back(std::string(IsPrompt(box) ? "prompt" : "box") + " at " + std::to_string(r.left) +
                                  "," + std::to_string(r.top) + ", off its owner's centre by " + std::to_string(dx) +
                                  "," + std::to_string(dy) + (seen ? "" : ", its owner out of sight"));
    }

    static void TakeTheWay() {
        s.asked = true;
        // The disk takes writes again: what the close writes (a playlist kept on asking) can be written.
        if (s.way != Way::kRecordPressThenCloseRefused)
            telvio::win32::ClearWriteFaultForTesting('C');
        CCommand* command = CCommand::s_pCommand;
        if (!command || !command->m_hWnd)
            return;
        s.boxUpAtAsk = CCommand::IsModalBoxUp();
        const HWND frame = command->m_hWnd;
        switch (s.way) {
        case Way::kClose:
            ::PostMessageA(frame, WM_CLOSE, 0, 0);
            break;
        case Way::kRemotesClose:
            ::PostMessageA(command->GetBigRemote()->m_hWnd, WM_CLOSE, 0, 0);
            break;
        case Way::kEndOfSession:
            s.queryEnd = ::SendMessageA(frame, WM_QUERYENDSESSION, 0, 0);
            ::SendMessageA(frame, WM_ENDSESSION, TRUE, 0);
            break;
        case Way::kTwoCloses:
            ::PostMessageA(frame, WM_CLOSE, 0, 0);
            ::PostMessageA(frame, WM_CLOSE, 0, 0);
            break;
        case Way::kRecordPressThenClose:
            ::PostMessageA(frame, WM_HOTKEY, 5, 0);
            ::PostMessageA(frame, WM_CLOSE, 0, 0);
            break;
        case Way::kRecordPressThenCloseRefused:
            // The close waits for the second recording: held with the press, it would end that recording in the
            // same instant it began, before its first write, and the stop's own clean-up would hide the fault.
            ::PostMessageA(frame, WM_HOTKEY, 5, 0);
            break;
        }
    }

    // The held press's recording failed too, and its box is up: the program has already ended that recording,
    // so its file is settled, and what the playlist lists must be there.
    static void CloseUnderTheSecondFailure() {
        s.closeAsked = true;
        CCommand* command = CCommand::s_pCommand;
        if (!command || !command->m_hWnd)
            return;
        CPlayList* list = command->GetPlayList();
        for (int i = 0; list && i < list->GetCount(); ++i) {
            const CString item = list->GetItem(static_cast<unsigned>(i));
            if (::GetFileAttributesA(item) == INVALID_FILE_ATTRIBUTES)
                s.listedButMissing.push_back(static_cast<LPCSTR>(item));
        }
        ::PostMessageA(command->m_hWnd, WM_CLOSE, 0, 0);
    }

    bool Media(int command) {
        CCommandMediaControlMsg m(command, 1, 1);
        command_->Receive(&m);
        return m.IsAccepted();
    }
    void SetFreeMB(double megabytes) {
        telvio::testing::SetDiskFreeSpaceForTesting('C', static_cast<std::uint64_t>(megabytes * 1024 * 1024));
    }
    void LockChannels() {
        CChannelList* list = command_->GetChannelList();
        for (CChannel* c = list->GetFirstChannel(); c; c = list->GetNextChannel()) {
            const int n = c->GetChannelNumber();
            c->SetInMemory(n == 3 || n == 5 || n == 10 ? 1 : 0);
            c->SetLocked(n == 5 ? 1 : 0);
        }
        command_->GetTVSettings()->GetPassword()->ChangePassword(kPassword);
    }

    // Opens the box under test from the handler that shows it, as the user's action or the program's timer does.
    void OpenTheBox() {
        switch (GetParam().box) {
        case Box::kLockedChannel:
        case Box::kWrongPassword: {
            LockChannels();
            CCommandChannelControlMsg request(CCommandChannelControlMsg::kGoTo, 5, false);
            command_->Receive(&request);
            break;
        }
        case Box::kDiskFull:
            SetFreeMB(std::floor(3 * command_->GetRecordSettings()->GetDataRate()) - 1);
            Media(CCommandMediaControlMsg::kRecord);
            break;
        case Box::kRefusedWrite:
            ASSERT_TRUE(Media(CCommandMediaControlMsg::kRecord));
            Show(1000);
            // The program's own loop meets the failure and shows its box.
            telvio::win32::SetWriteFaultForTesting('C', 0, ERROR_WRITE_FAULT);
            break;
        case Box::kFreeSpaceWatch:
            ASSERT_TRUE(Media(CCommandMediaControlMsg::kRecord));
            Show(1500);
            SetFreeMB(0.3 * command_->GetRecordSettings()->GetDataRate());
            ::KillTimer(command_->m_hWnd, CCommand::kRecordStatusTimer);
            command_->OnTimer(CCommand::kFreeSpaceTimer);
            break;
        case Box::kTimeShiftSize: {
            CTimeShiftToolbox* panel = nullptr;
            for (const auto& toolbox : command_->GetToolboxes())
                if (auto* p = dynamic_cast<CTimeShiftToolbox*>(toolbox.get()))
                    panel = p;
            ASSERT_NE(panel, nullptr);
            SetFreeMB(50);
            panel->CheckDiskSpace();
            break;
        }
        case Box::kOverlap:
            ::SendMessageA(command_->m_hWnd, CCommand::kMissedProgramMessage, 2, 1);
            break;
        }
    }
};

TEST_P(CloseUnderBox, TheHandlerComesBackAndTheProgramEnds) {
    StopAnsweringBoxes();
    boxTimer_ = ::SetTimer(nullptr, 0, 50, &CloseUnderBox::User);
    ASSERT_TRUE(Start());
    const HWND frame = command_->m_hWnd;
    ASSERT_NO_FATAL_FAILURE(OpenTheBox());
    // The handler that showed the box has returned to a living controller (a dead one would have crashed it);
    // the program's own loop, run as its entry runs it, then ends within eight seconds with the program's exit
    // code (what the loop's quit carries; a loop the test pumped would leave the last message of a box's loop).
    s_notEnded = false;
    const UINT_PTR watchdog = ::SetTimer(nullptr, 0, 8000, [](HWND, UINT, UINT_PTR, DWORD) {
        s_notEnded = true;
        ::PostQuitMessage(kNotEnded);
    });
    command_ = nullptr;
    const int exitCode = app_->Run();
    ::KillTimer(nullptr, watchdog);
    app_.reset();
    started_ = false;
    EXPECT_FALSE(s_notEnded) << "the program did not end";
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(s.asked) << "the box came";
    EXPECT_TRUE(s.boxUpAtAsk) << "the box counts as up";
    EXPECT_EQ(s.misplaced, std::vector<std::string>{});
    EXPECT_FALSE(::IsWindow(frame));
    if (GetParam().way == Way::kEndOfSession) {
        EXPECT_EQ(s.queryEnd, 0) << "the end of the session is refused while a box waits";
    }
    telvio::win32::ClearWriteFaultForTesting('C');
    // A recording that ran is a whole file (but for the disk that refused its writes).
    const std::string file = HostPath("drive_c/Rec/Show.avi");
    if (GetParam().box != Box::kRefusedWrite && std::filesystem::exists(file) && std::filesystem::file_size(file) > 0) {
        const auto format =
            capturetest::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'");
        EXPECT_GT(std::atof(format.c_str()), 0.0) << "an unfinished recording: " << format;
    }
    EXPECT_EQ(ErrorLog().find("Unable to change channel"), std::string::npos);
    // A recording that could not write a byte leaves no empty file, and the log says why.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(HostPath("drive_c/Rec")))
        files.push_back(entry.path().filename().string() + (entry.file_size() == 0 ? " (empty)" : ""));
    for (const auto& name : files)
        EXPECT_EQ(name.find("(empty)"), std::string::npos) << name;
    if (GetParam().way == Way::kRecordPressThenCloseRefused) {
        // The held press started a second recording, whose failure was told by the same box; a file it could not
        // write a byte into is neither left on the drive nor listed for playing.
        const std::string failed = LibraryText(IDS_RECORDING_FAILED);
        EXPECT_EQ(s.texts, (std::vector<std::string>{failed, failed}));
        EXPECT_TRUE(s.closeAsked);
        EXPECT_EQ(s.listedButMissing, std::vector<std::string>{});
        // Only the recording that ran is on the drive, readable.
        EXPECT_EQ(files, std::vector<std::string>{"Show.avi"});
        const auto frames = capturetest::RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                                    "stream=nb_read_frames -of csv=p=0 '" +
                                                    file + "'");
        EXPECT_GT(std::atoi(frames.c_str()), 0) << "the first recording is not readable: " << frames;
    }
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (Box box : {Box::kLockedChannel, Box::kWrongPassword, Box::kDiskFull, Box::kRefusedWrite, Box::kFreeSpaceWatch,
                    Box::kTimeShiftSize, Box::kOverlap})
        for (Way way :
             {Way::kClose, Way::kRemotesClose, Way::kEndOfSession, Way::kTwoCloses, Way::kRecordPressThenClose})
            cases.push_back({box, way});
    cases.push_back({Box::kRefusedWrite, Way::kRecordPressThenCloseRefused});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, CloseUnderBox, ::testing::ValuesIn(AllCases()), &Name);

} // namespace
