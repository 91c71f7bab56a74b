// The program as the main program starts it: by ShellExecuteEx from the program folder, with "-D:" and a
// letter, in a process of its own; its broadcasts reach the other processes' windows.
#include "DiskrateTestSupport.h"

#include <atomic>
#include <thread>

using namespace diskratetest;

namespace {

// A window of this process that counts the benchmark's broadcasts.
struct Listener {
    static inline UINT start = 0, end = 0;
    static inline std::vector<std::string> log;
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        if ((msg == start || msg == end) && msg != 0)
            log.push_back(std::string(msg == start ? "START " : "END ") + std::to_string(wParam) + " " +
                          std::to_string(lParam));
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
};

// Starts Diskrate as the main program does and waits for it while pumping; OK on its results dialog ends it.
// True when it ended by itself.
bool RunDiskrate(const char* parameters) {
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = "open";
    info.lpFile = "Diskrate.exe";
    info.lpParameters = parameters;
    info.lpDirectory = kProgramFolder;
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExA(&info) || !info.hProcess)
        return false;
    bool pressed = false;
    for (int i = 0; i < 3000; ++i) {
        telvio::testing::PumpMessages();
        if (!pressed) {
            if (HWND results = FindWindowA(nullptr, "Benchmark Results")) {
                Sleep(100);
                pressed = PostMessageA(results, WM_COMMAND, IDOK, 0);
            }
        }
        if (WaitForSingleObject(info.hProcess, 10) == WAIT_OBJECT_0)
            break;
    }
    telvio::testing::PumpMessages();
    const bool ended = WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0;
    if (!ended)
        TerminateProcess(info.hProcess, 9);
    CloseHandle(info.hProcess);
    return ended;
}

class ProgramTest : public DiskrateTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DiskrateTest::SetUp());
        Listener::start = RegisterWindowMessageA("KESTOWM_HDTST_START");
        Listener::end = RegisterWindowMessageA("KESTOWM_HDTST_END");
        Listener::log.clear();
        WNDCLASSA wc{};
        wc.lpfnWndProc = &Listener::Proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "DiskrateListener";
        RegisterClassA(&wc);
        window_ = CreateWindowExA(0, "DiskrateListener", "Listener", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  wc.hInstance, nullptr);
        ASSERT_NE(window_, nullptr);
        // An earlier figure of another drive, which a run must keep.
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kResultKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, "E:\\", 0, REG_SZ, reinterpret_cast<const BYTE*>("777"), 4);
        RegCloseKey(key);
    }
    void TearDown() override {
        DestroyWindow(window_);
        DiskrateTest::TearDown();
    }
    HWND window_ = nullptr;
};

TEST_F(ProgramTest, StartedWithOneDriveItTestsItBroadcastsOnceEachAndEndsOnOK) {
    EXPECT_TRUE(RunDiskrate("-D:C"));
    EXPECT_EQ(Listener::log, (std::vector<std::string>{"START 0 0", "END 0 0"}));
    Stored c = ReadResult("C:\\");
    EXPECT_TRUE(c.present);
    EXPECT_FALSE(c.text.empty());
    EXPECT_EQ(ReadResult("E:\\").text, "777");
    EXPECT_FALSE(std::filesystem::exists(HostPath("drive_c/fgkf6ak4.txt")));
}

TEST_F(ProgramTest, TheProbeInAnotherProcessHearsStartThenEnd) {
    const std::string command =
        "'" + BinDir() + "/telvio-probe' listen KESTOWM_HDTST_START KESTOWM_HDTST_END " + "--count 2 --seconds 30";
    FILE* probe = ::popen(command.c_str(), "r");
    ASSERT_NE(probe, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, probe), nullptr);
    EXPECT_STREQ(line, "listening\n");
    EXPECT_TRUE(RunDiskrate("-D:C"));
    std::vector<std::string> heard;
    while (std::fgets(line, sizeof line, probe)) {
        std::string text = line;
        heard.push_back(text.substr(text.find(' ') + 1)); // without the time
    }
    ::pclose(probe);
    EXPECT_EQ(heard, (std::vector<std::string>{"KESTOWM_HDTST_START 0 0\n", "KESTOWM_HDTST_END 0 0\n"}));
}

TEST_F(ProgramTest, SlashMStoresTheFixedDrivesOnly) {
    EXPECT_TRUE(RunDiskrate("/M"));
    EXPECT_FALSE(ReadResult("C:\\").text.empty());
    EXPECT_NE(ReadResult("E:\\").text, "777");
    for (const char* root : {"F:\\", "G:\\", "H:\\", "R:\\", "Z:\\"})
        EXPECT_FALSE(ReadResult(root).present) << root;
}

TEST_F(ProgramTest, ABadDriveIsRefusedWithoutTestingWritingOrBroadcasting) {
    for (const char* parameters : {"-D:1", "-D:\\"}) {
        SCOPED_TRACE(parameters);
        // The refusal is a message box; OK on it ends the program. The user waits for the box as long as the
        // program runs: a loaded machine can take many seconds to start it.
        std::atomic<bool> ended{false};
        std::thread user([&ended] {
            while (!ended) {
                if (HWND box = FindWindowA("#32770", "Vorkel Diskrate")) {
                    PostMessageA(box, WM_COMMAND, IDOK, 0);
                    return;
                }
                Sleep(5);
            }
        });
        EXPECT_TRUE(RunDiskrate(parameters));
        ended = true;
        user.join();
        EXPECT_TRUE(Listener::log.empty());
        EXPECT_FALSE(ReadResult("C:\\").present);
        EXPECT_EQ(ReadResult("E:\\").text, "777");
    }
}

} // namespace
