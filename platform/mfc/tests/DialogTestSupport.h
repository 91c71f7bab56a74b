// Helpers shared by the dialog, property-sheet and control tests: the installed string library, the test
// dialogs compiled from testdata/dialogs.rc, typing, and dialogs whose modal loop runs scripted steps.
#pragma once

#include "testdata/dialogs_ids.h"

#include "mfc/AfxGlobals.h"
#include "mfc/CWnd.h"

#include "testing/ChildProcess.h"
#include "testing/Install.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace dialogtest {

inline std::string BinDir() {
    std::string self = telvio::testing::SelfHostPath();
    return self.substr(0, self.rfind('/'));
}

inline bool RunQuietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Lays out the prefix as the installer does and loads the string library from the program folder.
inline HMODULE InstallStringLibrary() {
    if (!telvio::testing::InstallPrefix())
        return nullptr;
    return ::LoadLibraryA("C:\\Program Files\\Vorkel\\Telvio\\KestoStr.dll");
}

// The dialogs of testdata/dialogs.rc (compiled at build time) as a module of the prefix's drive C.
inline HMODULE LoadTestDialogs(const std::string& prefixHostPath) {
    std::error_code error;
    std::filesystem::copy_file(MFC_DIALOGS_BUNDLE, prefixHostPath + "/drive_c/MfcDialogs.dll", error);
    if (error)
        return nullptr;
    return ::LoadLibraryA("C:\\MfcDialogs.dll");
}

// A test over the test dialogs: their module is the resource module while the test runs.
class TestDialogsTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        dialogs_ = LoadTestDialogs(prefix_);
        ASSERT_NE(dialogs_, nullptr) << GetLastError();
        previous_ = AfxGetResourceHandle();
        AfxSetResourceHandle(dialogs_);
    }
    void TearDown() override {
        AfxSetResourceHandle(previous_);
        if (dialogs_)
            FreeLibrary(dialogs_);
        PrefixTest::TearDown();
    }

    HMODULE dialogs_ = nullptr;
    HINSTANCE previous_ = nullptr;
};

// A test over the test dialogs with a shown popup window to parent the controls it makes.
class ParentWindowTest : public TestDialogsTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TestDialogsTest::SetUp());
        ASSERT_TRUE(parent_.CreateEx(0, AfxRegisterWndClass(0), "Parent", WS_POPUP | WS_VISIBLE, 10, 10, 400, 300,
                                     nullptr, nullptr));
    }
    void TearDown() override {
        parent_.DestroyWindow();
        TestDialogsTest::TearDown();
    }
    CWnd parent_;
};

// Keys for lower-case letters, digits, '.', '-' and blanks, as the keyboard sends them.
inline void Type(const std::string& text) {
    for (char ch : text) {
        if (std::isalnum(static_cast<unsigned char>(ch)))
            telvio::testing::PressKey(static_cast<UINT>(std::toupper(static_cast<unsigned char>(ch))));
        else if (ch == '.')
            telvio::testing::PressKey(VK_OEM_PERIOD);
        else if (ch == '-')
            telvio::testing::PressKey(VK_OEM_MINUS);
        else if (ch == ' ')
            telvio::testing::PressKey(VK_SPACE);
    }
}

inline POINT CenterOf(HWND hWnd) {
    RECT r;
    ::GetWindowRect(hWnd, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// A window class whose modal loop runs one step each time it goes idle (the first when the window has been
// shown), so that a test drives a running DoModal with real input.
template <class Base> class Scripted : public Base {
public:
    using Base::Base;
    std::vector<std::function<void()>> m_steps;
    int m_idleSteps = 0;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_KICKIDLE && lParam == 0) {
            if (static_cast<std::size_t>(m_idleSteps) < m_steps.size()) {
                auto step = m_steps[static_cast<std::size_t>(m_idleSteps++)];
                step();
            }
            return FALSE;
        }
        return Base::WindowProc(message, wParam, lParam);
    }
};

// Texts of the windows created while it lives (message boxes and their parts).
class WindowTextRecorder {
public:
    WindowTextRecorder() { id_ = telvio::user::AddWindowChangeListener(&Listen, this); }
    ~WindowTextRecorder() { telvio::user::RemoveWindowChangeListener(id_); }
    bool Saw(const std::string& text) const {
        for (const auto& t : texts_)
            if (t == text)
                return true;
        return false;
    }

private:
    static void Listen(void* context, telvio::user::WindowChange change, HWND hwnd) {
        if (change != telvio::user::WindowChange::Created && change != telvio::user::WindowChange::Text)
            return;
        telvio::user::WindowSnapshot snapshot;
        if (telvio::user::QueryWindow(hwnd, &snapshot) && !snapshot.text.empty())
            static_cast<WindowTextRecorder*>(context)->texts_.push_back(snapshot.text);
        char text[256] = {};
        if (::GetWindowTextA(hwnd, text, sizeof text) > 0)
            static_cast<WindowTextRecorder*>(context)->texts_.push_back(text);
    }
    int id_ = 0;
    std::vector<std::string> texts_;
};

} // namespace dialogtest
