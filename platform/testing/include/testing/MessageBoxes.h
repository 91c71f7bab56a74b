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
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace telvio::testing {

// A box as the person at the display reads it.
struct SeenBox {
    HWND hwnd = nullptr;
    std::string title;
    std::string text;
};

// How a kind of box is known among the windows and how what it says is read. The system's message box is one
// kind; a module's own drawn boxes are others, described by that module's tests.
struct BoxKind {
    std::function<bool(HWND)> is;
    std::function<std::string(HWND)> text;
    std::function<std::string(HWND)> title = {}; // the window's text unless given
};

inline std::string WindowTextOf(HWND window) {
    char text[512] = "";
    if (window)
        GetWindowTextA(window, text, sizeof text);
    return text;
}

// The system's message box: a bare dialog-class window (made by MessageBox, not from a template, so without a
// dialog procedure) with its text in the 0xFFFF label.
inline bool IsSystemMessageBox(HWND window) {
    char name[32] = "";
    return GetClassNameA(window, name, sizeof name) > 0 && std::string(name) == "#32770" &&
           GetWindowLongPtrA(window, DWLP_DLGPROC) == 0 && GetDlgItem(window, 0xFFFF) != nullptr;
}
inline BoxKind SystemMessageBox() {
    return {&IsSystemMessageBox, [](HWND box) { return WindowTextOf(GetDlgItem(box, 0xFFFF)); }};
}

// The frontmost shown window of this thread that one of `kinds` knows (and which kind), or null.
inline HWND FrontBox(const std::vector<BoxKind>& kinds, const BoxKind** which = nullptr) {
    for (const auto& w : user::TopLevelWindowsInZOrder()) {
        if (!w.visible || w.threadId != GetCurrentThreadId())
            continue;
        for (const BoxKind& kind : kinds)
            if (kind.is(w.hwnd)) {
                if (which)
                    *which = &kind;
                return w.hwnd;
            }
    }
    return nullptr;
}

// How a box is answered: a command posted as its button's click would send it (given again while the box
// stays up, since a box may not take it before its loop runs), or real input, given once to each box.
struct BoxReply {
    std::function<void(HWND)> give;
    bool again = false;
};
inline BoxReply PostCommand(UINT id) {
    return {[id](HWND box) { PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }, true};
}
inline BoxReply ClickButton(UINT id) {
    return {[id](HWND box) {
                RECT r;
                if (HWND button = GetDlgItem(box, static_cast<int>(id)); button && GetWindowRect(button, &r))
                    Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
            },
            false};
}
inline BoxReply PressKeyOn(UINT key) {
    return {[key](HWND) { PressKey(key); }, false};
}

// Answers every message box of this process with a button (OK unless told), from a thread of its own, and keeps
// what each said, in order: the boxes wait for it as for a person at a display. A box without that button is
// left alone.
class MessageBoxUser {
public:
    explicit MessageBoxUser(int button = IDOK) : MessageBoxUser(button, nullptr) {}
    // Only the boxes `only` takes (say IsSystemMessageBox, where a program's dialogs have that button too).
    MessageBoxUser(int button, std::function<bool(HWND)> only)
        : button_(button), only_(std::move(only)), thread_([this] { Run(); }) {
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
                if (w.className != "#32770" || !w.visible || (only_ && !only_(w.hwnd)))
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
    const std::function<bool(HWND)> only_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> texts_, titled_;
    std::thread thread_;
};

// Answers the boxes of this thread from a timer of this thread, so from inside each box's own modal loop: the
// frontmost shown box of one of its kinds is read once (kept in Seen(), looked at by the first-sight action) and
// answered. The thread's boxes wait for it as for a person at a display.
class BoxAnswerer {
public:
    explicit BoxAnswerer(std::vector<BoxKind> kinds = {SystemMessageBox()}, BoxReply reply = PostCommand(IDOK),
                         UINT everyMs = 20)
        : kinds_(std::move(kinds)), reply_(std::move(reply)) {
        timer_ = SetTimer(nullptr, 0, everyMs, &Tick);
        s_live.push_back(this);
    }
    ~BoxAnswerer() {
        KillTimer(nullptr, timer_);
        s_live.erase(std::find(s_live.begin(), s_live.end(), this));
    }
    BoxAnswerer(const BoxAnswerer&) = delete;
    BoxAnswerer& operator=(const BoxAnswerer&) = delete;

    // Runs on each box when first seen, before its answer; it may answer the box itself and return true.
    void OnFirstSight(std::function<bool(const SeenBox&)> look) { look_ = std::move(look); }
    void SetReply(BoxReply reply) { reply_ = std::move(reply); }
    // Answers the first box only; any later one is left for the test.
    void OnlyTheFirst() { onlyFirst_ = true; }

    const std::vector<SeenBox>& Seen() const { return seen_; }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const SeenBox& box : seen_)
            texts.push_back(box.text);
        return texts;
    }
    // Forgets the boxes seen so far (one still up is not seen again).
    void Forget() { seen_.clear(); }

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR id, DWORD) {
        for (BoxAnswerer* answerer : s_live)
            if (answerer->timer_ == id) {
                answerer->Look();
                return;
            }
    }
    void Look() {
        if (busy_)
            return;
        busy_ = true;
        const BoxKind* kind = nullptr;
        if (HWND box = FrontBox(kinds_, &kind))
            Answer(box, *kind);
        busy_ = false;
    }
    void Answer(HWND box, const BoxKind& kind) {
        const bool answered = std::find(answered_.begin(), answered_.end(), box) != answered_.end();
        if (answered) {
            if (reply_.again && std::find(looked_.begin(), looked_.end(), box) == looked_.end())
                reply_.give(box);
            return;
        }
        if (onlyFirst_ && !answered_.empty())
            return;
        answered_.push_back(box);
        seen_.push_back(
            {box, kind.title ? kind.title(box) : WindowTextOf(box), kind.text ? kind.text(box) : std::string()});
        if (look_ && look_(seen_.back()))
            looked_.push_back(box);
        else
            reply_.give(box);
    }

    std::vector<BoxKind> kinds_;
    BoxReply reply_;
    std::function<bool(const SeenBox&)> look_;
    bool onlyFirst_ = false;
    bool busy_ = false;
    std::vector<HWND> answered_, looked_; // looked_: the boxes the first-sight action answered itself
    std::vector<SeenBox> seen_;
    UINT_PTR timer_ = 0;
    // Timers of this thread find their answerer by their id.
    static inline thread_local std::vector<BoxAnswerer*> s_live;
};

} // namespace telvio::testing
