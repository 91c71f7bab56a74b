// The display features read through the display driver's escape, for machines whose display card reports
// other feature words, revisions and board types. Each machine runs in a child process of its own (a
// machine's configuration is fixed when it powers on).
#include "DisplayFeatures.h"

#include "display/escape.h"
#include "sim/display/Machine.h"
#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "win32/module.h"
#include "win32/paths.h"
#include "win32/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Arguments: feature word 0, feature word 1, revision, board revision, chip generation. Exit code: bit 0 tuner,
// 1 MJPEG, 2 MPEG, 3 S-Video, 16 the machine could not be set up.
TELVIO_CHILD_MAIN(display_features) {
    if (argc < 5)
        return 16;
    telvio::sim::MachineConfig config = telvio::sim::MachineConfig::MainRoad();
    config.display.featureWord0 = static_cast<std::uint32_t>(std::strtoul(argv[0], nullptr, 0));
    config.display.featureWord1 = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 0));
    config.display.revision = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0));
    config.display.boardRevision = std::atoi(argv[3]);
    config.display.generation = std::atoi(argv[4]);
    if (!telvio::sim::SetMachineConfigForTesting(config))
        return 16;
    telvio::display::InstallEscapeDriver();
    CDisplayFeatures features;
    features.QueryDisplayFeatures();
    return (features.HasTVTuner() ? 1 : 0) | (features.IsMJPEGCaptureSupported() ? 2 : 0) |
           (features.IsMPEGCaptureSupported() ? 4 : 0) | (CDisplayFeatures::HasSVideoInput() ? 8 : 0);
}

class DisplayFeatures : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        char system[MAX_PATH] = {};
        GetSystemDirectoryA(system, sizeof system);
        CreateDirectoryA(system, nullptr);
        ASSERT_NE(telvio::win32::InstallModuleLink((std::string(system) + "\\User32.dll").c_str(), USER32_PATH),
                  telvio::win32::LinkResult::Failed);
    }
    static int Run(const std::string& arguments) {
        std::string command = telvio::testing::ChildCommandLine("display_features", arguments);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return -1;
        WaitForSingleObject(pi.hProcess, 60000);
        DWORD code = 0xFF;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return static_cast<int>(code);
    }
};

TEST_F(DisplayFeatures, TunerMjpegMpegAndSVideoByWhatTheCardReports) {
    struct Case {
        const char* what;
        const char* arguments;
        int expected;
    } cases[] = {
        {"the default card: tuner and MJPEG in word 1", "0x08 0x90 0x10203 0 6", 1 | 2 | 8},
        {"tuner in word 0 on the maker's chip, revision 128", "0x80 0 128 0 6", 1 | 4 | 8},
        {"the same at revision 127: no MPEG", "0x80 0 127 0 6", 1 | 8},
        {"MJPEG only on another chip", "0x10 0 0x10203 0 5", 2 | 8},
        {"a tuner on another chip: no MPEG", "0x80 0 0x10203 0 5", 1 | 8},
        {"board type 5 has no S-Video input", "0x80 0x10 0x10203 5 6", 1 | 2 | 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(c.arguments), c.expected) << c.what;
}

} // namespace
