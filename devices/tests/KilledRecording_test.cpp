// Recordings cut by a kill: a child process records the station through the real stack (card, drivers, filters,
// the capture device) in virtual time and is killed once it has recorded the seconds asked. The file it leaves is
// read by ffprobe and by the project's own AVI reader (without an index, by walking its movi list); the earlier
// file of the folder stays byte for byte as it was, and a new recording in the same prefix starts and ends well.
#include "CaptureDeviceFixture.h"

#include "avi/io.h"
#include "avi/reader.h"
#include "testing/ChildProcess.h"
#include "testing/Install.h"
#include "win32/process.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using namespace capturetest;

constexpr const char* kRecordingEvent = "TelvioKilledRecordingRecorded";
constexpr const char* kProgramPath = "C:\\Program Files\\Vorkel\\Telvio\\Telvio.exe";

// Arguments: format type (0 MJPEG, 1 uncompressed), the Windows file name, the seconds to record, then "kill" to
// wait for the kill once they are recorded, or "stop" to stop and end.
TELVIO_CHILD_MAIN(killed_recorder) {
    if (argc < 4)
        return 2;
    const int type = std::atoi(argv[0]);
    const CString file(argv[1]);
    const unsigned seconds = static_cast<unsigned>(std::atoi(argv[2]));
    const bool waitForKill = std::strcmp(argv[3], "kill") == 0;
    telvio::win32::clock::EnableVirtualTimeForTesting();
    if (!telvio::sim::SetMachineConfigForTesting(telvio::sim::MachineConfig::MainRoad()) ||
        FAILED(CoInitialize(nullptr)))
        return 3;
    TimeDriver time;
    time.Start();
    telvio::win32::SetExecutableWindowsPathForTesting(kProgramPath);
    telvio::desktop::Start();
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "KilledRecording";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "KilledRecording", "video", WS_POPUP | WS_VISIBLE, 0, 0, 352, 240, nullptr,
                                  nullptr, nullptr, nullptr);
    HANDLE recorded = CreateEventA(nullptr, TRUE, FALSE, kRecordingEvent);
    if (!window || !recorded)
        return 4;
    LoggingOwner owner;
    auto manager = std::make_unique<CDirectShowManager>();
    auto device = std::make_unique<CAMCaptureDevice>(manager.get(), &owner, true);
    int result = 0;
    try {
        device->CreateGraph();
        manager->SetVideoParent(window);
        manager->SetVideoDestination(RECT{0, 0, 352, 240});
        manager->SetVisible(true);
        manager->Start();
        device->SetSource(2);
        device->SetChannel(3);
        BYTE block[kVideoFormatBlockSize];
        RecordBlock352x240(block, type);
        device->SetVideoCaptureFormat(block);
        device->StartCapture(file, true, false);
        LONG captured = 0, dropped = 0;
        unsigned done = 0;
        for (int step = 0; step < 3000 && done < seconds; ++step) {
            screen::PumpMessages();
            Sleep(20);
            device->GetCaptureStatus(&captured, &dropped, &done);
        }
        SetEvent(recorded);
        while (waitForKill) {
            screen::PumpMessages();
            Sleep(20);
        }
        device->StopCapture();
    } catch (const CBaseException&) {
        result = 5;
    }
    time.Stop();
    device.reset();
    manager.reset();
    time.Start();
    DestroyWindow(window);
    screen::PumpMessages();
    time.Stop();
    CloseHandle(recorded);
    CoUninitialize();
    return result;
}

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class KilledRecording : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        std::string error;
        ASSERT_TRUE(telvio::testing::InstallPrefix(&error)) << error;
        recorded_ = CreateEventA(nullptr, TRUE, FALSE, kRecordingEvent);
        ASSERT_NE(recorded_, nullptr);
    }
    void TearDown() override {
        CloseHandle(recorded_);
        PrefixTest::TearDown();
    }

    // Starts the recorder; its process handle.
    HANDLE Start(int type, const std::string& file, unsigned seconds, const char* end) {
        ResetEvent(recorded_);
        return telvio::testing::StartChild("killed_recorder", std::to_string(type) + " C:\\" + file + " " +
                                                                  std::to_string(seconds) + " " + end);
    }
    // A recording that stops by itself; its exit code.
    DWORD Record(int type, const std::string& file, unsigned seconds) {
        HANDLE process = Start(type, file, seconds, "stop");
        if (!process)
            return 100;
        DWORD code = 101;
        if (WaitForSingleObject(process, 60000) == WAIT_OBJECT_0)
            GetExitCodeProcess(process, &code);
        else
            TerminateProcess(process, 102);
        CloseHandle(process);
        return code;
    }
    // A recording killed once it has recorded the seconds; whether it got there.
    bool RecordAndKill(int type, const std::string& file, unsigned seconds) {
        HANDLE process = Start(type, file, seconds, "kill");
        if (!process)
            return false;
        HANDLE both[] = {recorded_, process};
        const bool reached = WaitForMultipleObjects(2, both, FALSE, 60000) == WAIT_OBJECT_0;
        TerminateProcess(process, 9);
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
        return reached;
    }

    // Video frames as ffprobe counts them (-1 when it reads no video stream).
    int ProbedFrames(const std::string& host) {
        const std::string out = RunCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                           "stream=nb_read_frames -of csv=p=0 '" +
                                           host + "'");
        return out.empty() ? -1 : std::atoi(out.c_str());
    }
    // Video chunks the project's reader finds, each read whole; -1 when it refuses the file.
    int ReadFrames(const std::string& file, telvio::avi::IndexKind* kind) {
        telvio::avi::FileSource source;
        telvio::avi::Reader reader;
        std::uint32_t error = 0;
        if (!source.Open("C:\\" + file, &error) || !reader.Open(source)) {
            ADD_FAILURE() << "the reader refuses " << file << ": " << reader.error() << " (error " << error << ")";
            return -1;
        }
        *kind = reader.indexKind();
        for (std::size_t s = 0; s < reader.streams().size(); ++s) {
            if (!reader.streams()[s].IsVideo())
                continue;
            std::vector<std::uint8_t> chunk;
            const std::size_t n = reader.streams()[s].index.size();
            for (std::size_t i = 0; i < n; ++i)
                if (!reader.ReadChunk(s, i, chunk) || chunk.empty())
                    return -1;
            return static_cast<int>(n);
        }
        return -1;
    }
    std::string Host(const std::string& name) { return HostPath("drive_c/" + name); }

    HANDLE recorded_ = nullptr;
};

TEST_F(KilledRecording, AKillLeavesAReadableFileTheEarlierOneWholeAndTheNextRecordingStarts) {
    ASSERT_EQ(Record(0, "earlier.avi", 1), 0u);
    const std::string earlier = Bytes(Host("earlier.avi"));
    ASSERT_GT(ProbedFrames(Host("earlier.avi")), 25);

    const struct {
        int type;
        const char* file;
        unsigned seconds;
    } kills[] = {{0, "killed-mjpeg.avi", 2}, {1, "killed-rgb.avi", 2}, {0, "killed-late.avi", 5}};
    for (const auto& k : kills) {
        SCOPED_TRACE(k.file);
        ASSERT_TRUE(RecordAndKill(k.type, k.file, k.seconds));
        const std::string host = Host(k.file);
        const int probed = ProbedFrames(host);
        // What was recorded before the kill is in the file, give or take the last second on its way.
        EXPECT_GE(probed, static_cast<int>(k.seconds) * 30 - 30) << host;
        telvio::avi::IndexKind kind = telvio::avi::IndexKind::None;
        const int read = ReadFrames(k.file, &kind);
        EXPECT_EQ(read, probed);
        EXPECT_EQ(kind, telvio::avi::IndexKind::Scanned) << "a killed writer leaves no index";
        EXPECT_EQ(Bytes(Host("earlier.avi")), earlier) << "the earlier file changed";
    }

    // The card, its drivers and the prefix's shared objects are free again for the next recording.
    ASSERT_EQ(Record(1, "after.avi", 1), 0u);
    EXPECT_GT(ProbedFrames(Host("after.avi")), 25);
    EXPECT_EQ(Bytes(Host("earlier.avi")), earlier);
}

} // namespace
