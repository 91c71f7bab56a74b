// A timer program from the arming to the recording across the real processes: the program arms it in the
// timer settings and closes; Scheduler.exe, which the program started, starts Telvio.exe at the program's time
// with "/p:" and "/t:"; that copy counts down, records for the program's duration and moves the program on. The
// three processes share one virtual time (each started one takes over its starter's clock and none runs ahead
// of another), so the scheduler's 50 s watch and the minute recorded pass as fast as the processes can go, and
// the test's clock tells when the recording started.
#include "ProgramFixture.h"

#include "Program.h"
#include "ProgramList.h"
#include "RecordSettings.h"
#include "TimerSettings.h"

#include "avi/io.h"
#include "avi/reader.h"
#include "testing/SharedVirtualTime.h"
#include "win32/clock.h"

#include <chrono>
#include <cstdint>
#include <thread>

namespace {

using namespace programtest;

constexpr char kSchedulerTitle[] = "Vorkel Telvio Scheduler";
constexpr char kProgramTitle[] = "Vorkel Telvio";
constexpr char kTimerKey[] = "Software\\Vorkel\\Telvio\\TIMER\\Program1";
constexpr char kRecording[] = "C:\\Rec\\Timer.avi";

// The window's process, or 0.
DWORD ProcessOf(HWND window) {
    DWORD process = 0;
    if (window)
        ::GetWindowThreadProcessId(window, &process);
    return process;
}

class SchedulerLink : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        std::filesystem::create_directories(HostPath("drive_c/Rec"));
        ASSERT_TRUE(telvio::testing::ShareVirtualTime());
        // This process's clock is held back as well: what it starts cannot run ahead of it.
        telvio::testing::VirtualTimeDriverOptions options;
        options.limit = &telvio::testing::SharedVirtualTimeLimit;
        time_.SetOptions(options);
        time_.Start();
    }
    void TearDown() override {
        Close();
        telvio::testing::StopSharingVirtualTime();
        // The program the scheduler started is ended: its close would ask whether to keep the playlist that its
        // recording went into. A scheduler still running is asked to close, and ended when it does not.
        for (const char* title : {kProgramTitle, kSchedulerTitle}) {
            const HWND window = ::FindWindowA(nullptr, title);
            const DWORD process = ProcessOf(window);
            if (!process || process == ::GetCurrentProcessId())
                continue;
            HANDLE handle = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, process);
            if (!handle)
                continue;
            if (title == kSchedulerTitle)
                ::PostMessageA(window, WM_CLOSE, 0, 0);
            if (title == kProgramTitle || !EndedInRealTime(handle, 30))
                ::TerminateProcess(handle, 9);
            EndedInRealTime(handle, 30);
            ::CloseHandle(handle);
        }
        ProgramTest::TearDown();
    }

    // Once the program in this process is closed, the test only watches the others. Its clock then moves only
    // between its looks, a step at a time, and the others keep within a step of it: what it sees, it sees at
    // the virtual time it happened, however long this process waits for the processor on a busy machine (with
    // its driver on, the clock ran on while the test slept by the real clock, and a late look read as a late
    // recording). Polls until the condition holds, within `seconds` by the real clock; whether it came.
    template <class Condition> bool WatchFor(Condition condition, int seconds) {
        time_.Stop();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        bool came = false;
        while (!(came = condition()) && std::chrono::steady_clock::now() < until) {
            const std::int64_t now = telvio::win32::clock::MonotonicNanoseconds();
            const std::int64_t next = telvio::testing::SharedVirtualTimeLimit(now + kWatchStep);
            if (next > now)
                telvio::win32::clock::AdvanceVirtualTimeForTesting(next - now);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the others catch up
        }
        time_.Start();
        return came;
    }
    static constexpr std::int64_t kWatchStep = 50'000'000;

    // Polls by the real clock until the condition holds; whether it came.
    template <class Condition> static bool WaitFor(Condition condition, int seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!condition())
            if (std::chrono::steady_clock::now() > until)
                return false;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
    }

    // The program's "Program Active" as the registry holds it now (-1 when unreadable).
    static int StoredActive() {
        int value = 0;
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kTimerKey, 0, KEY_READ, &k) != ERROR_SUCCESS)
            return -1;
        DWORD size = sizeof value, type = 0;
        const LONG rc = RegQueryValueExA(k, "Program Active", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(k);
        return rc == ERROR_SUCCESS ? value : -1;
    }

    // Whether the recording is finished: its writer has put the index in.
    static bool Finished(const char* file) {
        telvio::avi::FileSource source;
        telvio::avi::Reader reader;
        std::uint32_t error = 0;
        return source.Open(file, &error) && reader.Open(source) &&
               reader.indexKind() != telvio::avi::IndexKind::Scanned &&
               reader.indexKind() != telvio::avi::IndexKind::None;
    }
};

TEST_F(SchedulerLink, AProgramArmedAndLeftIsRecordedByTheProgramTheSchedulerStartsAtItsTime) {
    ASSERT_TRUE(Start());
    ASSERT_EQ(::FindWindowA(nullptr, kSchedulerTitle), nullptr);
    // Program 1 records channel 5 for a minute, once, 100 s from now: inside the window of the scheduler's first
    // watch, 50 s after its start.
    const COleDateTime at = COleDateTime(static_cast<double>(COleDateTime::GetCurrentTime()) + 100.0 / 86400.0);
    CProgram* program = command_->GetTimerSettings()->GetProgramList()->GetProgram(1);
    ASSERT_NE(program, nullptr);
    program->SetValid(1);
    program->SetActive(1);
    program->SetDone(0);
    program->SetAction(CProgram::kRecord);
    program->SetInputType(CProgram::kTuner);
    program->SetChannel(5);
    program->SetOccurence(CProgram::kOnce);
    program->SetDuration(1);
    program->SetDateTime(at);
    program->SetFileName(kRecording);
    program->SetRecPresetName(CRecordSettings::DefaultPresetName());
    program->Save();
    // The timer panel's notice of the change: the scheduler is started to watch it.
    CCommandUpdateSchedulerProgramMsg changed;
    command_->Receive(&changed);
    ASSERT_TRUE(WaitFor(
        [&] {
            Show(20);
            return ::FindWindowA(nullptr, kSchedulerTitle) != nullptr;
        },
        60))
        << "Scheduler.exe runs";
    Close();
    ASSERT_EQ(::FindWindowA(nullptr, kProgramTitle), nullptr);

    // The scheduler starts the program, which moves the program on as its recording starts.
    ASSERT_TRUE(WatchFor([] { return ::FindWindowA(nullptr, kProgramTitle) != nullptr; }, 90))
        << "Telvio.exe was not started";
    const DWORD telvio = ProcessOf(::FindWindowA(nullptr, kProgramTitle));
    EXPECT_NE(telvio, ::GetCurrentProcessId());
    ASSERT_TRUE(WatchFor([] { return StoredActive() == 0; }, 120)) << ErrorLog();
    // The look found it within a step of when it happened: the recording started at the program's time.
    const double late = (static_cast<double>(COleDateTime::GetCurrentTime()) - static_cast<double>(at)) * 86400.0;
    EXPECT_GE(late, 0.0);
    EXPECT_LT(late, 3.0);
    // The scheduler has no program left to watch and ends.
    EXPECT_TRUE(WatchFor([&] { return ::FindWindowA(nullptr, kSchedulerTitle) == nullptr; }, 60));

    // The minute is recorded and the file closed with its index.
    const std::string host = HostPath("drive_c/Rec/Timer.avi");
    ASSERT_TRUE(WatchFor([&] { return Finished(kRecording); }, 240)) << ErrorLog();
    const std::string probe = capturetest::RunCommand(
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" + host +
        "' 2>&1");
    EXPECT_NEAR(std::atoi(probe.c_str()), 1798, 35) << probe;
    EXPECT_EQ(probe.find_first_not_of("0123456789\n"), std::string::npos) << probe;
    const std::string log = ErrorLog();
    EXPECT_EQ(log.find("The recording will start after the record time"), std::string::npos)
        << "the countdown started late: " << log;
}

} // namespace
