// A close, an end of the session or a scheduler's wake-up that arrives while a handler's message box is up: the
// box ends first, the handler comes back to living objects, and what waited is carried out afterwards. Each
// box that a handler of the program opens is driven in turn.
#include "ProgramFixture.h"

#include "RecordSettings.h"
#include "panels/TimeShiftToolbox.h"
#include "remotes/BigRemote.h"
#include "uikit/Toolbox.h"

#include "testing/Drives.h"
#include "win32/testhooks_files.h"

#include <cmath>
#include <functional>

namespace {

using namespace programtest;

class ModalBox : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        // This test answers the boxes itself, after the close it sends under them.
        StopAnsweringBoxes();
        boxTimer_ = ::SetTimer(nullptr, 0, 50, &ModalBox::CloseUnderBox);
        s_seen.clear();
        s_ticks = 0;
        RecordInto("C:\\Rec\\Show.avi");
    }
    void TearDown() override {
        telvio::testing::ClearDiskFreeSpaceForTesting('C');
        telvio::win32::ClearWriteFaultForTesting('C');
        ProgramTest::TearDown();
    }

    // The first box seen: the frame gets a close (and, when asked, a wake-up) while the box waits; two ticks later
    // the box is answered.
    static void CALLBACK CloseUnderBox(HWND, UINT, UINT_PTR, DWORD) {
        const HWND box = TopBoxOfThisThread();
        if (!box)
            return;
        if (std::find(s_seen.begin(), s_seen.end(), box) == s_seen.end()) {
            s_seen.push_back(box);
            s_ticks = 0;
            if (CCommand::s_pCommand && CCommand::s_pCommand->m_hWnd) {
                const HWND frame = CCommand::s_pCommand->m_hWnd;
                s_boxWhileClose = CCommand::IsModalBoxUp();
                // The program's other windows take no input while the box is up.
                const HWND remote =
                    CCommand::s_pCommand->GetBigRemote() ? CCommand::s_pCommand->GetBigRemote()->m_hWnd : nullptr;
                s_remoteEnabled = remote && ::IsWindowVisible(remote) && ::IsWindowEnabled(remote);
                s_queryEnd = ::SendMessageA(frame, WM_QUERYENDSESSION, 0, 0);
                ::PostMessageA(frame, WM_CLOSE, 0, 0);
            }
            return;
        }
        if (++s_ticks >= 2)
            ::PostMessageA(box, WM_COMMAND, IDOK, 0);
    }

    // The program is gone: its frame destroyed, the application ends.
    void ExpectClosedAfterTheBox(const char* what) {
        SCOPED_TRACE(what);
        // The close may have been carried out already: the frame is known by its handle only.
        const HWND frame = frame_;
        for (int i = 0; i < 100 && frame && ::IsWindow(frame); ++i)
            Show(20);
        EXPECT_EQ(s_seen.size(), 1u) << "one box";
        EXPECT_TRUE(s_boxWhileClose);
        EXPECT_FALSE(s_remoteEnabled) << "the remote took input under the box";
        EXPECT_EQ(s_queryEnd, 0) << "the end of the session is refused while the box waits";
        EXPECT_FALSE(frame && ::IsWindow(frame)) << "the close that waited for the box was not carried out";
        command_ = nullptr;
    }
    bool Media(int command) {
        CCommandMediaControlMsg m(command, 1, 1);
        command_->Receive(&m);
        return m.IsAccepted();
    }
    void SetFreeMB(double megabytes) {
        telvio::testing::SetDiskFreeSpaceForTesting('C', static_cast<std::uint64_t>(megabytes * 1024 * 1024));
    }

    bool StartProgram(bool settle = true) {
        const bool started = Start(settle);
        frame_ = command_ ? command_->m_hWnd : nullptr;
        return started;
    }
    HWND frame_ = nullptr;
    static inline std::vector<HWND> s_seen;
    static inline int s_ticks = 0;
    static inline bool s_boxWhileClose = false;
    static inline bool s_remoteEnabled = true;
    static inline LRESULT s_queryEnd = -1;
};

TEST_F(ModalBox, TheRecordRequestsFloorCheck) {
    ASSERT_TRUE(StartProgram());
    SetFreeMB(std::floor(3 * command_->GetRecordSettings()->GetDataRate()) - 1);
    EXPECT_FALSE(Media(CCommandMediaControlMsg::kRecord));
    ExpectClosedAfterTheBox("the full-disk box of the record request");
}

TEST_F(ModalBox, TheFreeSpaceWatch) {
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(Media(CCommandMediaControlMsg::kRecord));
    Show(1500);
    SetFreeMB(0.3 * command_->GetRecordSettings()->GetDataRate());
    ::KillTimer(command_->m_hWnd, CCommand::kRecordStatusTimer);
    command_->OnTimer(CCommand::kFreeSpaceTimer);
    ExpectClosedAfterTheBox("the free-space watch");
}

TEST_F(ModalBox, TheStopsFailureBox) {
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(Media(CCommandMediaControlMsg::kRecord));
    Show(1000);
    telvio::win32::SetWriteFaultForTesting('C', 0, ERROR_WRITE_FAULT);
    for (int i = 0; i < 50 && s_seen.empty(); ++i)
        Show(50);
    telvio::win32::ClearWriteFaultForTesting('C');
    ExpectClosedAfterTheBox("the refused write");
}

class ModalBoxTimeShift : public ModalBox {
protected:
    telvio::sim::MachineConfig Machine() override { return SecondFamilyMachine(); }
};

TEST_F(ModalBoxTimeShift, TheTimeShiftPanelsSizeCheck) {
    ASSERT_TRUE(StartProgram());
    CTimeShiftToolbox* panel = nullptr;
    for (const auto& toolbox : command_->GetToolboxes())
        if (auto* p = dynamic_cast<CTimeShiftToolbox*>(toolbox.get()))
            panel = p;
    ASSERT_NE(panel, nullptr);
    SetFreeMB(50);
    EXPECT_FALSE(panel->CheckDiskSpace());
    ExpectClosedAfterTheBox("the time-shift panel's size check");
}

TEST_F(ModalBox, TheDisplaysPixelDepth) {
    ASSERT_TRUE(StartProgram());
    command_->OnDisplayChange(8, 1024, 768);
    ExpectClosedAfterTheBox("the pixel-depth box");
}

TEST_F(ModalBox, TheCommandLinesRefusedFile) {
    commandLine_ = "C:\\Notes.txt";
    ASSERT_TRUE(StartProgram(false));
    ExpectClosedAfterTheBox("the refused file of the command line");
}

TEST_F(ModalBox, AWakeUpUnderTheBoxWaitsForIt) {
    ASSERT_TRUE(StartProgram());
    SetFreeMB(std::floor(3 * command_->GetRecordSettings()->GetDataRate()) - 1);
    // Under the box only the wake-up comes; it is held, and handed on when the box has ended.
    ::KillTimer(nullptr, boxTimer_);
    boxTimer_ = ::SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
        for (const auto& w : telvio::user::TopLevelWindowsInZOrder())
            if (w.visible && w.threadId == ::GetCurrentThreadId() && ::IsWindowEnabled(w.hwnd) &&
                dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(w.hwnd))) {
                if (s_seen.empty()) {
                    s_seen.push_back(w.hwnd);
                    s_queryEnd = ::SendMessageA(CCommand::s_pCommand->m_hWnd, CCommand::s_nWakeUpMsg, 99, 0);
                    s_ticks = static_cast<int>(CCommand::s_pCommand->GetDeferredCount());
                } else {
                    ::PostMessageA(w.hwnd, WM_COMMAND, IDOK, 0);
                }
                return;
            }
    });
    EXPECT_FALSE(Media(CCommandMediaControlMsg::kRecord));
    EXPECT_EQ(s_queryEnd, 1);
    EXPECT_EQ(s_ticks, 1) << "the wake-up waits";
    Show(500);
    EXPECT_EQ(command_->GetDeferredCount(), 0u) << "handed on once the box ended";
}

} // namespace
