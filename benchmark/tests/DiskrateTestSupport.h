// What the benchmark's tests share: a prefix laid out by the install step with the reviewer's drives, the
// resource modules the program loads, and a helper thread that plays the user: it answers message boxes, works
// the selection dialog and reads and closes the results dialog.
#pragma once

#include "DiskTstDlg.h"
#include "DriveEntry.h"

#include "resources/ResourceManager.h"
#include "testsupport/ProgramModules.h"

#include "com/objbase.h"
#include "mfc/AfxGlobals.h"
#include "mfc/CWinThread.h"
#include "testing/ChildProcess.h"
#include "testing/Drives.h"
#include "testing/Install.h"
#include "testing/MessageBoxes.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "testing/Shots.h"
#include "user/windowmanager.h"
#include "win32/testhooks_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

namespace diskratetest {

inline const char kProgramFolder[] = "C:\\Program Files\\Vorkel\\Telvio";
inline const char kResultKey[] = "Software\\Vorkel\\Telvio\\DiskrateResults";

inline std::string BinDir() {
    const std::string self = telvio::testing::SelfHostPath();
    return self.substr(0, self.rfind('/'));
}

// The stored result of a drive root: its text and stored length, or nothing.
struct Stored {
    bool present = false;
    DWORD type = 0;
    DWORD size = 0;
    std::string text;
};
inline Stored ReadResult(const char* root) {
    Stored s;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kResultKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return s;
    char data[64] = {};
    DWORD size = sizeof data;
    if (RegQueryValueExA(key, root, nullptr, &s.type, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS) {
        s.present = true;
        s.size = size;
        s.text = data;
    }
    RegCloseKey(key);
    return s;
}

// What the user saw of a run.
struct Seen {
    std::vector<std::string> boxes;   // message-box texts, in order
    std::vector<std::string> results; // the results tree: "C:" for a drive, "  text" for its lines
    bool resultsShown = false;
};

class DiskrateTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        std::string error;
        ASSERT_TRUE(telvio::testing::InstallPrefix(&error)) << error;
        for (const char* d : {"e", "f", "g", "h", "r"})
            std::filesystem::create_directories(HostPath(std::string("hosts/") + d));
        namespace tt = telvio::testing;
        ASSERT_TRUE(tt::MapDriveForTesting('E', HostPath("hosts/e"), DRIVE_FIXED, "Data"));
        ASSERT_TRUE(tt::MapDriveForTesting('F', HostPath("hosts/f"), DRIVE_REMOVABLE, "Stick"));
        ASSERT_TRUE(tt::MapDriveForTesting('G', HostPath("hosts/g"), DRIVE_REMOTE, "Share"));
        ASSERT_TRUE(tt::MapDriveForTesting('H', HostPath("hosts/h"), DRIVE_CDROM, "Disc"));
        ASSERT_TRUE(tt::MapDriveForTesting('R', HostPath("hosts/r"), DRIVE_REMOVABLE, "Locked", true));
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        // Library names without a folder are found in the current folder, as the program finds them in its own.
        ASSERT_TRUE(SetCurrentDirectoryA(kProgramFolder));
        moduletest::LoadProgramModules();
        DriveList.clear();
    }
    void TearDown() override {
        for (char d : {'C', 'E', 'F', 'G', 'H', 'R'}) {
            telvio::win32::ClearWriteFaultForTesting(d);
            telvio::win32::ClearDiskFreeSpaceForTesting(d);
        }
        telvio::win32::SetPerformanceCounterMissingForTesting(false);
        telvio::win32::SetWindows95ForTesting(false);
        moduletest::UnloadProgramModules();
        CDiskTstDlg::LoadKernelFunctions(0);
        CoUninitialize();
        DriveList.clear();
        if (::chdir(std::filesystem::temp_directory_path().c_str()) != 0)
            ADD_FAILURE() << "chdir";
        PrefixTest::TearDown();
    }

    // A screenshot in the test's folder (and kept to look at); its host path.
    std::string Shot(HWND window, const std::string& name) {
        const std::string folder = prefix_ + "/shots";
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/" + name + ".png";
        EXPECT_TRUE(telvio::testing::SaveWindowScreenshot(window, path)) << name;
        telvio::testing::KeepShot(path, "benchmark");
        return path;
    }
};

inline std::string ClassOf(HWND w) {
    char name[64] = {};
    GetClassNameA(w, name, sizeof name);
    return name;
}

inline std::string TextOf(HWND w) {
    char text[1024] = {};
    GetWindowTextA(w, text, sizeof text);
    return text;
}

// The lines of a results tree, read through its messages.
inline std::vector<std::string> TreeLines(HWND tree) {
    std::vector<std::string> lines;
    auto next = [tree](UINT code, HTREEITEM item) {
        return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
    };
    auto text = [tree](HTREEITEM item) {
        char buffer[256] = {};
        TVITEMA tv{};
        tv.mask = TVIF_TEXT | TVIF_HANDLE;
        tv.hItem = item;
        tv.pszText = buffer;
        tv.cchTextMax = sizeof buffer;
        SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&tv));
        return std::string(buffer);
    };
    for (HTREEITEM root = next(TVGN_ROOT, nullptr); root; root = next(TVGN_NEXT, root)) {
        lines.push_back(text(root));
        for (HTREEITEM child = next(TVGN_CHILD, root); child; child = next(TVGN_NEXT, child))
            lines.push_back("  " + text(child));
    }
    return lines;
}

// Plays the user on another thread while the dialogs run modally on the test's thread.
class User {
public:
    using Action = std::function<void(HWND)>;
    Action onMain;    // once, when the main dialog is up
    Action onSelect;  // each time the selection dialog is up; it must close it
    Action onResults; // before the results dialog is closed
    bool closeResults = true;

    void Start() {
        boxes_ = std::make_unique<telvio::testing::MessageBoxUser>(IDOK, &telvio::testing::IsSystemMessageBox);
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (boxes_) {
            seen.boxes = boxes_->Texts();
            boxes_.reset();
        }
    }
    ~User() { Stop(); }
    Seen seen;

private:
    void Run() {
        std::set<HWND> handled;
        bool mainDone = false;
        while (!stop_) {
            for (const auto& w : telvio::user::TopLevelWindowsInZOrder()) {
                if (!w.visible || handled.count(w.hwnd))
                    continue;
                if (w.text == "Benchmark Results") {
                    HWND tree = GetDlgItem(w.hwnd, 1009);
                    if (!tree || !IsWindowVisible(w.hwnd))
                        continue;
                    Sleep(50); // let it paint
                    seen.results = TreeLines(tree);
                    seen.resultsShown = true;
                    if (onResults)
                        onResults(w.hwnd);
                    handled.insert(w.hwnd);
                    if (closeResults)
                        PostMessageA(w.hwnd, WM_COMMAND, IDOK, 0);
                } else if (w.text == "Select Drive" && w.className == "#32770") {
                    Sleep(50);
                    handled.insert(w.hwnd);
                    if (onSelect)
                        onSelect(w.hwnd);
                    else
                        PostMessageA(w.hwnd, WM_COMMAND, IDCANCEL, 0);
                } else if (w.className == "#32770" && w.text == "Vorkel Diskrate" && GetDlgItem(w.hwnd, 1033)) {
                    if (!mainDone && onMain) {
                        Sleep(100);
                        mainDone = true;
                        onMain(w.hwnd);
                    }
                }
            }
            Sleep(5);
        }
    }
    // The message boxes are the shared box user's.
    std::unique_ptr<telvio::testing::MessageBoxUser> boxes_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// Runs the main dialog modally, as the program does, with the user on another thread.
inline INT_PTR RunMainDialog(BYTE automatic, const char* drive, User& user) {
    std::unique_ptr<CDiskTstDlg> dialog;
    {
        CResourceManager program(0);
        dialog = std::make_unique<CDiskTstDlg>(automatic, CString(drive));
    }
    // The main window, as the program makes it: the dialogs it opens are owned by it.
    CWinThread* thread = AfxGetThread();
    if (thread)
        thread->m_pMainWnd = dialog.get();
    user.Start();
    INT_PTR result;
    {
        CResourceManager strings(1);
        result = dialog->DoModal();
    }
    user.Stop();
    if (thread)
        thread->m_pMainWnd = nullptr;
    return result;
}

} // namespace diskratetest
