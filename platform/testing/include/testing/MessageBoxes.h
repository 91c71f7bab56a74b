// Answering message boxes as the person at the display does, for the tests of what shows them: one from a thread
// of its own for boxes of any thread, one from a timer of the box's own modal loop for a box of this thread.
#pragma once

#include "testing/Screen.h"
#include "user/testhooks_user.h"
#include "user/windowmanager.h"
#include "user/winuser.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace telvio::testing {

// Answers every message box of this process with a button (OK unless told), from a thread of its own, and keeps
// what each said, in order: the boxes wait for it as for a person at a display. A box without that button is
// left alone.
class MessageBoxUser {
public:
    explicit MessageBoxUser(int button = IDOK) : button_(button), thread_([this] { Run(); }) {
        user::SetSomeoneSeesWindowsForTesting(true);
    }
    // Gone, no one sees the boxes: a box of no display takes its default answer, it does not wait.
    ~MessageBoxUser() {
        stop_ = true;
        thread_.join();
        user::SetSomeoneSeesWindowsForTesting(false);
    }
    MessageBoxUser(const MessageBoxUser&) = delete;
    MessageBoxUser& operator=(const MessageBoxUser&) = delete;

    // The boxes' texts.
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> guard(mutex_);
        return texts_;
    }
    // The boxes' titles and texts, "title: text".
    std::vector<std::string> TitledTexts() {
        std::lock_guard<std::mutex> guard(mutex_);
        return titled_;
    }

private:
    void Run() {
        std::vector<HWND> answered;
        while (!stop_) {
            for (const auto& w : user::TopLevelWindowsInZOrder()) {
                if (w.className != "#32770" || !w.visible)
                    continue;
                if (std::find(answered.begin(), answered.end(), w.hwnd) != answered.end())
                    continue;
                HWND button = GetDlgItem(w.hwnd, button_);
                if (!button)
                    continue;
                char text[512] = "";
                if (HWND label = GetDlgItem(w.hwnd, 0xFFFF))
                    GetWindowTextA(label, text, sizeof text);
                char title[128] = "";
                GetWindowTextA(w.hwnd, title, sizeof title);
                {
                    std::lock_guard<std::mutex> guard(mutex_);
                    texts_.emplace_back(text);
                    titled_.emplace_back(std::string(title) + ": " + text);
                }
                answered.push_back(w.hwnd);
                PostMessageA(w.hwnd, WM_COMMAND, MAKEWPARAM(button_, BN_CLICKED), reinterpret_cast<LPARAM>(button));
            }
            // Real time: a person looks whether the program's clock runs or not.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    const int button_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> texts_, titled_;
    std::thread thread_;
};

// Clicks a button (by its control id) of the active window of this thread once that window and the button show,
// with the mouse, as the user does; from a timer of this thread, so from inside a box's own modal loop. It
// clicks each time it finds one, and counts the clicks.
class BoxButtonClicker {
public:
    explicit BoxButtonClicker(UINT button) {
        s_button = button;
        s_clicks = 0;
        timer_ = SetTimer(nullptr, 0, 20, &Tick);
    }
    ~BoxButtonClicker() { KillTimer(nullptr, timer_); }
    BoxButtonClicker(const BoxButtonClicker&) = delete;
    BoxButtonClicker& operator=(const BoxButtonClicker&) = delete;

    int Clicks() const { return s_clicks; }

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        HWND box = GetActiveWindow();
        HWND button = box ? GetDlgItem(box, static_cast<int>(s_button)) : nullptr;
        if (!button || !IsWindowVisible(box) || !IsWindowVisible(button))
            return;
        RECT r;
        GetWindowRect(button, &r);
        ++s_clicks;
        Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    // A timer procedure has no context: one clicker at a time.
    static inline UINT s_button = 0;
    static inline int s_clicks = 0;
    UINT_PTR timer_ = 0;
};

} // namespace telvio::testing
