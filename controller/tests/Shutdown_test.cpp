// The end of the user's log-on during a recording, in the program on the simulated card: the question refused
// keeps the log-on and the recording; confirmed, the recording ends, its file is readable and the program closes.
#include "ProgramFixture.h"

#include "PlayList.h"

namespace {

using namespace programtest;

class LogOff : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        RecordInto("C:\\Rec\\Session.avi");
    }
    void TearDown() override {
        s_answer = IDOK;
        ProgramTest::TearDown();
    }
    static int VideoFrames(const std::string& file) {
        const std::string probe = capturetest::RunCommand(
            "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 '" +
            file + "'");
        return probe.empty() ? -1 : std::atoi(probe.c_str());
    }
    // The session ends: the program closes and the recording it made is whole and readable.
    void EndTheSessionAndExpectTheRecording(const CString& file, int atLeastFrames) {
        const HWND frame = command_->m_hWnd;
        ::SendMessageA(frame, WM_ENDSESSION, TRUE, 0);
        for (int i = 0; i < 100 && ::IsWindow(frame); ++i)
            Show(20);
        EXPECT_FALSE(::IsWindow(frame)) << "the program closed";
        command_ = nullptr;
        std::string host(static_cast<LPCSTR>(file));
        std::replace(host.begin(), host.end(), '\\', '/');
        EXPECT_GT(VideoFrames(HostPath("drive_c/" + host.substr(3))), atLeastFrames)
            << "the recording is whole and readable";
    }
};

TEST_F(LogOff, DuringARecordingTheAnswerDecides) {
    ASSERT_TRUE(Start());
    CCommandMediaControlMsg record(CCommandMediaControlMsg::kRecord, 1, 1);
    command_->Receive(&record);
    ASSERT_TRUE(command_->IsRecording());
    const CString file = command_->GetRecordFile();
    Show(1500);

    // Refused: the log-off does not happen and the recording goes on.
    s_answer = IDCANCEL;
    s_boxes.clear();
    ui_.Clear();
    EXPECT_EQ(::SendMessageA(command_->m_hWnd, WM_QUERYENDSESSION, 0, 0), FALSE);
    EXPECT_EQ(s_boxes.size(), 1u) << "the question";
    EXPECT_TRUE(ui_.media.empty()) << "nothing was asked to stop";
    Show(1500);
    EXPECT_TRUE(command_->IsRecording());
    EXPECT_NE(command_->GetTimer(CCommand::kFreeSpaceTimer), 0u);

    // Confirmed: the user interface is asked to stop; the log-off ends the recording and closes the program.
    s_answer = IDOK;
    s_boxes.clear();
    EXPECT_EQ(::SendMessageA(command_->m_hWnd, WM_QUERYENDSESSION, 0, 0), TRUE);
    EXPECT_EQ(s_boxes.size(), 1u);
    EXPECT_EQ(ui_.media, (std::vector<int>{10})) << "a Stop request to the user interface";
    EndTheSessionAndExpectTheRecording(file, 60);
}

// Without a display no one can answer the question: the log-off goes ahead without a box, and the recording is
// finished by the end of the session.
TEST_F(LogOff, WithoutADisplayTheLogOffIsNotAskedAndFinishesTheRecording) {
    ASSERT_TRUE(Start());
    telvio::user::SetSomeoneSeesWindowsForTesting(false);
    CCommandMediaControlMsg record(CCommandMediaControlMsg::kRecord, 1, 1);
    command_->Receive(&record);
    ASSERT_TRUE(command_->IsRecording());
    const CString file = command_->GetRecordFile();
    Show(1500);
    s_boxes.clear();
    EXPECT_EQ(::SendMessageA(command_->m_hWnd, WM_QUERYENDSESSION, 0, 0), TRUE);
    EXPECT_TRUE(s_boxes.empty()) << "a box waited";
    EndTheSessionAndExpectTheRecording(file, 30);
}

} // namespace
