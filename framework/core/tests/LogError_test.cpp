/*
 * Checks what LogError and TRACE_ERROR leave in two places: the debugger output and TelvioErr.log
 * in the folder named by the AppPath registry value. The fixture fixes the time zone and the clock
 * so that the header's date and time are known, and resets the writer so that the next write
 * counts as its first. A test then sets up the registry value and the folders it needs, logs, and
 * compares the file as the host sees it. A second module with its own copy of the writer plays a
 * control that shares the program's log.
 */
#include "core/LogError.h"

#include "testing/Prefix.h"

#include <win32/clock.h>
#include <win32/prefix.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// This and kHostLog name the same folder, once as a Windows path and once below the prefix's host
// directory, so they have to change together.
constexpr char kInstallFolder[] = "C:\\Program Files\\Vorkel\\Telvio";
constexpr char kHostLog[] = "/drive_c/Program Files/Vorkel/Telvio/TelvioErr.log";
// 2024-03-05 14:07:09 UTC, a Tuesday.
constexpr char kHeader[] = "\n\nTuesday, March 5, 2024\n14:07:09\n";

// A size of 0 stores the text with its terminator. Another size stores exactly that many bytes,
// which lets a test leave the terminator out.
void SetAppPath(const char* folder, DWORD size = 0) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorkel\\Vtpath", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "AppPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder),
                             size ? size : static_cast<DWORD>(std::strlen(folder) + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Creates the folders level by level, because CreateDirectoryA does not make missing parents.
// Results are ignored, so a folder that already exists is no failure.
void CreateFolders(const char* path) {
    std::string partial;
    for (const char* p = path; *p; ++p) {
        // The size check skips the backslash after the drive, where partial is just C: with two
        // characters. For C:\App\TelvioErr.log this creates C:\App, and the call after the loop
        // creates the last level.
        if (*p == '\\' && partial.size() > 2)
            CreateDirectoryA(partial.c_str(), nullptr);
        partial += *p;
    }
    CreateDirectoryA(partial.c_str(), nullptr);
}

// Binary mode keeps the line ends as they were written. A missing file reads as an empty string,
// so it shows up as a failed comparison.
std::string ReadHost(const std::string& relative) {
    std::ifstream in(telvio::win32::PrefixRoot() + relative, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Each test starts with the module's first write still to come, also after another test of the process.
class LogErrorTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        // The clock takes nanoseconds: 1'709'647'629 seconds after the start of 1970 is the
        // 14:07:09 in kHeader.
        telvio::win32::clock::EnableVirtualTimeForTesting(1'709'647'629LL * 1'000'000'000);
        telvio::win32::ClearDebugOutputForTesting();
        ResetLogErrorForTesting();
    }
    void Install() {
        CreateFolders(kInstallFolder);
        SetAppPath(kInstallFolder);
    }
};

using ModuleWrite = void (*)(const char*);

// Returns the write function of the second module, or null when the load or the lookup fails, so
// callers have to check it. The module is not freed here, which is why its state has to be reset.
ModuleWrite LoadSecondModule() {
    HMODULE module = LoadLibraryA(telvio::win32::WindowsPathFromHost(LOG_MODULE_PATH).c_str());
    EXPECT_NE(module, nullptr) << GetLastError();
    if (auto reset =
            module ? reinterpret_cast<void (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "LogModuleReset")))
                   : nullptr)
        reset(); // loaded by an earlier test of the process, it would have written already
    return module ? reinterpret_cast<ModuleWrite>(reinterpret_cast<void*>(GetProcAddress(module, "LogModuleWrite")))
                  : nullptr;
}

} // namespace

TEST_F(LogErrorTest, FirstTraceEmptiesTheLogAndWritesTheHeader) {
    Install();
    // A log left by an earlier run.
    std::ofstream(telvio::win32::PrefixRoot() + kHostLog) << "old run\n";
    LogError("CDispatcher::AddReceiver -> Trying to add a null receiver pointer\n");
    // The comparison covers the whole file, so it also proves that the old run's line is gone.
    EXPECT_EQ(ReadHost(kHostLog),
              std::string(kHeader) + "CDispatcher::AddReceiver -> Trying to add a null receiver pointer\n");

    // 61 seconds take the clock into another minute, yet the second line gets no time of its own:
    // only the first write brings a header.
    telvio::win32::clock::AdvanceVirtualTimeForTesting(61LL * 1'000'000'000);
    LogError("CCommand::Receive -> HRESULT = %X\n", 0x80004005u);
    EXPECT_EQ(ReadHost(kHostLog), std::string(kHeader) +
                                      "CDispatcher::AddReceiver -> Trying to add a null receiver pointer\n"
                                      "CCommand::Receive -> HRESULT = 80004005\n");
    // The header goes to the file alone; the debugger receives just the two texts.
    EXPECT_EQ(telvio::win32::DebugOutputForTesting(),
              "CDispatcher::AddReceiver -> Trying to add a null receiver pointer\n"
              "CCommand::Receive -> HRESULT = 80004005\n");
}

TEST_F(LogErrorTest, ErrorTracePrefixReachesTheDebuggerOnly) {
    Install();
    TRACE_ERROR("CWin32Mutex::Release -> error occurred in ReleaseMutex\n");
    TRACE_CALL("CWin32Mutex::Release\n"); // off in this build
    // Both comparisons take the whole output, so they also show that TRACE_CALL left nothing.
    EXPECT_EQ(telvio::win32::DebugOutputForTesting(), "ERR: CWin32Mutex::Release -> error occurred in ReleaseMutex\n");
    EXPECT_EQ(ReadHost(kHostLog), std::string(kHeader) + "CWin32Mutex::Release -> error occurred in ReleaseMutex\n");
}

// A control loaded while the program writes joins its log: its header follows the program's lines, which stay.
TEST_F(LogErrorTest, ASecondModuleAddsItsHeaderAndKeepsTheLinesBeforeIt) {
    Install();
    // The program's first write removes this line. The control's first write must not empty the
    // file in the same way, although it is the first of its own copy.
    std::ofstream(telvio::win32::PrefixRoot() + kHostLog) << "old run\n";
    LogError("program: first\n");
    LogError("program: second\n");
    ModuleWrite moduleWrite = LoadSecondModule();
    ASSERT_NE(moduleWrite, nullptr);
    // Three seconds after 14:07:09, so the control's header reads 14:07:12 and can be told from
    // the program's.
    telvio::win32::clock::AdvanceVirtualTimeForTesting(3LL * 1'000'000'000);
    moduleWrite("control: first\n");
    LogError("program: third\n");
    moduleWrite("control: second\n");
    EXPECT_EQ(ReadHost(kHostLog), std::string(kHeader) + "program: first\nprogram: second\n" +
                                      "\n\nTuesday, March 5, 2024\n14:07:12\ncontrol: first\nprogram: third\n" +
                                      "control: second\n");
}

TEST_F(LogErrorTest, EveryTextIsOneWholeLineWhateverItsLength) {
    Install();
    // Lines of 221 and 5000 characters would expose a fixed buffer that cuts the text.
    const std::string longLine = "CCommand::Receive -> " + std::string(200, 'x');
    const std::string huge(5000, 'y');
    LogError("%s\n", longLine.c_str());
    // The writer adds the missing line end; otherwise the next text would run on in the same line.
    LogError("CCommand::StartRecording -> HRESULT = %X", 0x80070003u); // its caller forgot the line end
    LogError("CCommand::Receive -> next\n");
    LogError("%s", huge.c_str());
    const std::string expected =
        longLine + "\nCCommand::StartRecording -> HRESULT = 80070003\nCCommand::Receive -> next\n" + huge + "\n";
    EXPECT_EQ(telvio::win32::DebugOutputForTesting(), expected);
    EXPECT_EQ(ReadHost(kHostLog), std::string(kHeader) + expected);
}

TEST_F(LogErrorTest, EmptyTextWritesOnlyTheHeader) {
    Install();
    // An empty text still counts as the first write and brings the header, but it gets no line end
    // added.
    LogError("%s", "");
    EXPECT_EQ(telvio::win32::DebugOutputForTesting(), "");
    EXPECT_EQ(ReadHost(kHostLog), kHeader);
}

TEST_F(LogErrorTest, WithoutAppPathTheLogIsAtTheRootOfTheCurrentDrive) {
    // The place of the log depends on the current drive when the folder is empty, so the drive is
    // set first.
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
    EXPECT_STREQ(GetAppPath(), "");
    LogError("one\n");
    LogError("two\n");
    EXPECT_EQ(ReadHost("/drive_c/TelvioErr.log"), std::string(kHeader) + "one\ntwo\n");
}

TEST_F(LogErrorTest, AnUnopenableLogDropsTheWriteAndTheProgramGoesOn) {
    SetAppPath("C:\\Missing\\Folder");
    ::testing::internal::CaptureStderr();
    // LogError has to preserve the thread's last error, even past its own failed open, so that
    // callers can log before they read it.
    SetLastError(1234);
    LogError("lost\n");
    EXPECT_EQ(GetLastError(), 1234u);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("TelvioErr.log File could not be opened"),
              std::string::npos);
    EXPECT_EQ(telvio::win32::DebugOutputForTesting(), "lost\n");
    // Once the folder exists the log starts there, with its header: the first write is still to come.
    CreateFolders("C:\\Missing\\Folder");
    // The lost line is not written later: the file starts with the header and this text.
    LogError("kept\n");
    EXPECT_EQ(ReadHost("/drive_c/Missing/Folder/TelvioErr.log"), std::string(kHeader) + "kept\n");
}

TEST_F(LogErrorTest, ALogNameTakenByAFolderIsUnopenableToo) {
    // The log's own name becomes a folder here, so opening it as a file fails although its parent
    // exists.
    CreateFolders("C:\\App\\TelvioErr.log");
    SetAppPath("C:\\App");
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 50; ++i)
        LogError(i == 0 ? "first\n" : "again\n");
    // One message that says why, not one per trace.
    const std::string said = ::testing::internal::GetCapturedStderr();
    const size_t at = said.find("TelvioErr.log File could not be opened");
    EXPECT_NE(at, std::string::npos);
    // Searching from just past the first hit finds a second message if there is one.
    EXPECT_EQ(said.find("TelvioErr.log File", at + 1), std::string::npos) << said;
    EXPECT_NE(said.find("without its error log"), std::string::npos) << said;
    // The 12 characters are two texts of 6 each, line ends included, so the debugger still gets
    // lines after the file has failed.
    EXPECT_EQ(telvio::win32::DebugOutputForTesting().substr(0, 12), "first\nagain\n");
}

TEST_F(LogErrorTest, AppPathStaysTerminatedAtItsFullSize) {
    // 260 bytes of name with no terminator in the stored value.
    const std::string folder = "C:\\" + std::string(257, 'f');
    // 3 + 257 = 260 bytes are stored, which is MAX_PATH, so GetAppPath has to supply the
    // terminator itself.
    SetAppPath(folder.c_str(), static_cast<DWORD>(folder.size()));
    EXPECT_EQ(std::string(GetAppPath()), folder);
    ::testing::internal::CaptureStderr();
    LogError("too long a path\n");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(telvio::win32::DebugOutputForTesting(), "too long a path\n");
    // A value that does not fit is not read: the folder keeps what it held.
    SetAppPath((folder + "more").c_str());
    // The refused value takes 260 + 4 characters and a terminator, 265 bytes.
    EXPECT_EQ(std::string(GetAppPath()), folder);
}
