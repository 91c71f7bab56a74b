// What the wizard's tests share: a prefix laid out by the install step, the wizard's resource modules selected as
// the program selects them, the simulated machine in virtual time, and a user who plays the wizard on the
// user-interface thread itself (a thread timer that fires inside every modal loop), so that it can look at the
// pages and message boxes as they are and click their buttons with real input.
#pragma once

#include "AutoscanDlg.h"
#include "MainFrame.h"
#include "TunewayController.h"
#include "WizardDlg.h"

#include "KestoStrIds.h"
#include "TunewayStrIds.h"

#include "UikitBoxes.h"
#include "resources/PictureHolderMgr.h"
#include "resources/ResourceManager.h"
#include "testsupport/ProgramModules.h"
#include "uikit/MessageOkDlg.h"

#include "com/objbase.h"
#include "mfc/AfxGlobals.h"
#include "sim/display/Machine.h"
#include "testing/Install.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "testing/Shots.h"
#include "testing/VirtualTimeDriver.h"
#include "user/windowmanager.h"
#include "win32/clock.h"
#include "win32/testhooks_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace wizardtest {

inline const char kProgramFolder[] = "C:\\Program Files\\Vorkel\\Telvio";
inline const char kHostProgramFolder[] = "drive_c/Program Files/Vorkel/Telvio";

// A string of the string library.
inline std::string Text(UINT id) {
    CResourceManager strings(1);
    CString text;
    text.LoadString(id);
    return static_cast<LPCSTR>(text);
}

// The installed prefix with the string library and the look selected; no card.
class ScreenTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        std::string error;
        ASSERT_TRUE(telvio::testing::InstallPrefix(&error)) << error;
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        // Library names without a folder are found in the current folder, as the program finds them in its own.
        ASSERT_TRUE(SetCurrentDirectoryA(kProgramFolder));
        moduletest::LoadProgramModules();
        CWizardDlg::s_position.SetRectEmpty();
    }
    void TearDown() override {
        moduletest::UnloadProgramModules();
        // The buttons' pictures came from the look library that has just gone.
        CPictureHolderMgr::RemoveAll();
        CoUninitialize();
        if (::chdir(std::filesystem::temp_directory_path().c_str()) != 0)
            ADD_FAILURE() << "chdir";
        PrefixTest::TearDown();
    }

    // A screenshot of the window in the test's folder (and kept to look at).
    std::string Shot(HWND window, const std::string& name) {
        const std::string folder = prefix_ + "/shots";
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/" + name + ".png";
        EXPECT_TRUE(telvio::testing::SaveWindowScreenshot(window, path)) << name;
        telvio::testing::KeepShot(path, "wizard");
        return path;
    }
};

// The installed prefix with the simulated machine, in virtual time.
class CardTest : public ScreenTest {
protected:
    virtual telvio::sim::MachineConfig Machine() { return telvio::sim::MachineConfig::MainRoad(); }

    void SetUp() override {
        telvio::win32::clock::EnableVirtualTimeForTesting();
        // The machine this test asks for: the one on when it is that one, else a new one (refused while
        // something of an earlier test still holds the one on).
        std::string holder;
        ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(Machine(), &holder)) << holder;
        ScreenTest::SetUp();
        if (HasFatalFailure())
            return;
        telvio::win32::SetExecutableWindowsPathForTesting(std::string(kProgramFolder) + "\\Tuneway.exe");
        time_.Start();
    }
    void TearDown() override {
        time_.Stop();
        telvio::win32::SetExecutableWindowsPathForTesting("");
        ScreenTest::TearDown();
    }

    telvio::testing::VirtualTimeDriver time_;
};

// The text of a message box of the wizard (its text control's caption).
inline std::string MessageText(CMessageOkDlg* box) {
    return uikittest::CaptionOf(box->m_hWnd, 1029);
}

// Plays the user on the user-interface thread: every 20 ms of (virtual) time the step looks at the wizard's
// windows; it returns true when the script is done.
class User {
public:
    using Step = std::function<void(User&)>;

    explicit User(Step step) : step_(std::move(step)) {
        s_user = this;
        timer_ = ::SetTimer(nullptr, 0, 20, &User::Tick);
    }
    ~User() {
        ::KillTimer(nullptr, timer_);
        s_user = nullptr;
    }

    // The message box of the wizard that is up, or null.
    CMessageOkDlg* Box() const {
        return dynamic_cast<CMessageOkDlg*>(CWnd::FromHandlePermanent(telvio::testing::FrontBox({uikittest::OkBox()})));
    }
    // The page that is up (and no box over it), or null.
    template <class Page = CWizardDlg> Page* Current() const {
        if (Box())
            return nullptr;
        for (const auto& w : telvio::user::TopLevelWindowsInZOrder())
            if (w.visible && w.threadId == ::GetCurrentThreadId())
                if (auto* page = dynamic_cast<Page*>(CWnd::FromHandlePermanent(w.hwnd)))
                    return page;
        return nullptr;
    }
    // Clicks the middle of a window with real input (handled when the loop next runs).
    static void Click(CWnd* control) {
        CRect r;
        control->GetWindowRect(&r);
        telvio::testing::Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    // Answers the box: the first button (confirm, OK) or the second.
    static void Answer(CMessageOkDlg* box, bool first) { box->PostMessage(WM_COMMAND, first ? IDOK : IDCANCEL, 0); }

    std::vector<std::string> boxes; // the texts of the boxes seen, in order
    int ticks = 0;
    // Past this many ticks (0: never) the script is stuck: the test fails and the wizard is ended, so that a
    // stuck script does not keep a modal loop running for ever.
    int limit = 0;

private:
    void GiveUp() {
        if (!gaveUp_)
            ADD_FAILURE() << "the script did not finish within " << limit << " ticks";
        gaveUp_ = true;
        if (CMessageOkDlg* box = Box())
            Answer(box, true);
        else if (CWizardDlg* page = Current())
            page->PostMessage(CWizardDlg::kAbort, 0, 0);
    }

    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        if (s_user && !s_user->busy_) {
            s_user->busy_ = true;
            ++s_user->ticks;
            if (s_user->limit > 0 && s_user->ticks > s_user->limit)
                s_user->GiveUp();
            else
                s_user->step_(*s_user);
            s_user->busy_ = false;
        }
    }

    Step step_;
    UINT_PTR timer_ = 0;
    bool busy_ = false;
    bool gaveUp_ = false;
    static inline User* s_user = nullptr;
};

// The key with its values and subkeys as text: name, type and bytes of every value, in enumeration order.
inline std::string Export(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "(missing)";
    std::ostringstream out;
    out << "[" << path << "]\n";
    for (DWORD i = 0;; ++i) {
        char name[256];
        BYTE data[512];
        DWORD nameLength = sizeof name, type = 0, size = sizeof data;
        if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        out << name << " " << type << ":";
        for (DWORD b = 0; b < size; ++b) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x", data[b]);
            out << hex;
        }
        out << "\n";
    }
    std::vector<std::string> subkeys;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD length = sizeof name;
        if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        subkeys.push_back(name);
    }
    RegCloseKey(key);
    for (const std::string& sub : subkeys)
        out << Export(root, path + "\\" + sub);
    return out.str();
}

// Whether the machine key is there.
inline bool KeyExists(const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

} // namespace wizardtest
