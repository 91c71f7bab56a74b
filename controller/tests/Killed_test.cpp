// The whole program killed while it records: a child copy of the test program runs the program as its entry
// does, on its own simulated card in virtual time, starts a recording with the record key and is killed by
// SIGKILL once it has recorded the seconds asked. The file it leaves is read by ffprobe without an error, and the
// program starts again in the same prefix: not taken for a running copy, and its next recording goes into the
// next numbered file while the killed one stays as it was.
#include "ProgramFixture.h"

#include "VideoPlaybackDevice.h"

#include "testing/ChildProcess.h"
#include "testing/Screen.h"
#include "win32/prefix.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <thread>

namespace {

using namespace programtest;

constexpr char kRecordedEvent[] = "TelvioKilledProgramRecorded";
constexpr char kRecordName[] = "C:\\Rec\\Show.avi";

// The program's error log, as the child leaves it.
std::string ChildErrorLog() {
    std::ifstream in(telvio::win32::PrefixRoot() + "/drive_c/Program Files/Vorkel/Telvio/TelvioErr.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The seconds to record before the kill are the one argument; the child then pumps until it is killed.
TELVIO_CHILD_MAIN(killed_program) {
    // Why it could not go on, in the test's output as well as in its exit code.
    const auto refused = [](int code, const char* why) {
        std::fprintf(stderr, "killed_program: %s\n", why);
        return code;
    };
    if (argc < 1)
        return refused(2, "no seconds given");
    const unsigned seconds = static_cast<unsigned>(std::atoi(argv[0]));
    telvio::win32::clock::EnableVirtualTimeForTesting();
    if (!telvio::sim::SetMachineConfigForTesting(telvio::sim::MachineConfig::MainRoad()) ||
        FAILED(CoInitialize(nullptr)))
        return refused(3, "no machine or no COM");
    capturetest::TimeDriver time;
    time.Start();
    telvio::win32::SetExecutableWindowsPathForTesting("C:\\Program Files\\Vorkel\\Telvio\\Telvio.exe");
    telvio::desktop::Start();
    HANDLE recorded = OpenEventA(EVENT_MODIFY_STATE, FALSE, kRecordedEvent);
    if (!recorded)
        return refused(4, "the test's event is not there");
    // The test that started it declared the prefix seen, so a box of the program here would wait for an answer
    // no one gives: each is answered as a user would and named in the test's output.
    telvio::testing::BoxAnswerer boxes({telvio::testing::SystemMessageBox(), uikittest::AnyBox()});
    boxes.OnFirstSight([](const telvio::testing::SeenBox& box) {
        std::fprintf(stderr, "killed_program: a box: %s: %s\n", box.title.c_str(), box.text.c_str());
        return false;
    });
    std::unique_ptr<CKestoApp> app;
    std::string none;
    if (!StartApplication(app, none))
        return refused(5, ("the program did not start: " + ChildErrorLog()).c_str());
    CCommand* command = app->GetCommand();
    CCommandMediaControlMsg record(CCommandMediaControlMsg::kRecord, 1, 1);
    command->Receive(&record);
    if (!record.IsAccepted() || !command->IsRecording())
        return refused(6, ("the recording did not start: " + ChildErrorLog()).c_str());
    LONG captured = 0, dropped = 0;
    unsigned done = 0;
    for (int step = 0; step < 3000 && done < seconds; ++step) {
        telvio::testing::PumpMessages();
        Sleep(20);
        command->GetPlaybackDevice()->GetRecordingStatus(&captured, &dropped, &done);
    }
    SetEvent(recorded);
    for (;;) {
        telvio::testing::PumpMessages();
        Sleep(20);
    }
}

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class KilledProgram : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        RecordInto(kRecordName);
        recorded_ = CreateEventA(nullptr, TRUE, FALSE, kRecordedEvent);
        ASSERT_NE(recorded_, nullptr);
    }
    void TearDown() override {
        if (recorded_)
            CloseHandle(recorded_);
        ProgramTest::TearDown();
    }

    // Runs the program in a child that records the seconds given and is then killed; whether it got there. The
    // wait is for a state (the child's event once it has recorded, or its end), by the real clock since this
    // process is in virtual time: on a loaded machine the child's start and its virtual seconds take minutes of
    // it, so the limit only keeps a child that hangs from hanging the test. The child is gone when this returns.
    bool RecordAndKill(unsigned seconds) {
        ResetEvent(recorded_);
        const HANDLE child = telvio::testing::StartChild("killed_program", std::to_string(seconds));
        if (!child)
            return false;
        HANDLE both[] = {recorded_, child};
        DWORD woken = WAIT_TIMEOUT;
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(4);
        while ((woken = WaitForMultipleObjects(2, both, FALSE, 0)) == WAIT_TIMEOUT &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        DWORD code = STILL_ACTIVE;
        if (woken == WAIT_OBJECT_0 + 1)
            GetExitCodeProcess(child, &code);
        TerminateProcess(child, 9);
        // A kill cannot be refused: its end is waited for, so that no child outlives the test.
        const bool gone = EndedInRealTime(child, 120);
        CloseHandle(child);
        EXPECT_TRUE(gone) << "the killed child did not end";
        if (woken == WAIT_OBJECT_0 + 1)
            ADD_FAILURE() << "the child ended with " << code << " before it had recorded";
        else if (woken != WAIT_OBJECT_0)
            ADD_FAILURE() << "the child neither recorded nor ended in 4 minutes";
        return woken == WAIT_OBJECT_0 && gone;
    }

    // ffprobe's count of the video frames and whatever it says besides (errors included).
    static std::string Probe(const std::string& file) {
        return capturetest::RunCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                       "stream=nb_read_frames -of csv=p=0 '" +
                                       file + "' 2>&1");
    }

    HANDLE recorded_ = nullptr;
};

TEST_F(KilledProgram, TheFileOfAKilledRecordingIsReadableAndTheNextStartRecordsIntoTheNextNumber) {
    ASSERT_TRUE(RecordAndKill(3));
    const std::string killed = HostPath("drive_c/Rec/Show.avi");
    ASSERT_TRUE(std::filesystem::exists(killed));
    const std::string probe = Probe(killed);
    // The seconds recorded before the kill are in the file, give or take the last one on its way, and ffprobe
    // reads it without a complaint.
    EXPECT_GE(std::atoi(probe.c_str()), 60) << probe;
    EXPECT_EQ(probe.find_first_not_of("0123456789\n"), std::string::npos) << probe;
    const std::string before = Bytes(killed);

    // The next start finds no running copy and no card held by the killed one.
    ASSERT_TRUE(Start());
    EXPECT_EQ(ErrorLog().find("Another instance is already running"), std::string::npos);
    CCommandMediaControlMsg record(CCommandMediaControlMsg::kRecord, 1, 1);
    command_->Receive(&record);
    ASSERT_TRUE(record.IsAccepted());
    EXPECT_STREQ(command_->GetRecordFile(), "C:\\Rec\\Show001.avi");
    LONG captured = 0, dropped = 0;
    unsigned seconds = 0;
    for (int i = 0; i < 500 && seconds < 2; ++i) {
        Show(20);
        command_->GetPlaybackDevice()->GetRecordingStatus(&captured, &dropped, &seconds);
    }
    CCommandMediaControlMsg stop(CCommandMediaControlMsg::kStop, 1, 0);
    command_->Receive(&stop);
    ASSERT_TRUE(stop.IsAccepted());
    Show(200);
    const std::string next = Probe(HostPath("drive_c/Rec/Show001.avi"));
    EXPECT_GE(std::atoi(next.c_str()), 55) << next;
    EXPECT_EQ(next.find_first_not_of("0123456789\n"), std::string::npos) << next;
    EXPECT_EQ(Bytes(killed), before) << "the killed recording changed";
}

} // namespace
