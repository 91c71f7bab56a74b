// What the gallery's passes share: where a look's pictures go, a window saved under its name with the layout
// check's findings, and the message loop run for a while so that windows paint and timers fire.
#pragma once

#include <windows.h>

#include "mfc/CWnd.h"
#include "user/windowmanager.h"

#include <fstream>
#include <set>
#include <string>

namespace gallery {

struct Album {
    std::string folder; // OUTDIR/<look>
    std::string look;   // "Vorkel", "Noctis"
    std::ofstream* faults = nullptr;
    int saved = 0, failed = 0;
    std::set<UINT>* shownTemplates = nullptr; // string-library templates shown through their classes
};

// Saves the window as <folder>/<name>.png and writes what the layout check finds in it.
void Shoot(Album& album, HWND window, const std::string& name);

// Pumps the calling thread's messages for about the given time.
void Pump(int milliseconds);

// The file name a window title may give (letters, digits, blanks and hyphens kept).
std::string FileName(const std::string& text);

// The string-library template the dialog was made from, so that the bare template is not saved as well.
void NoteTemplate(Album& album, CWnd* window);

// A dialog run modally (inside its constructor or by DoModal, as the programs run theirs): saved when it has
// painted, then cancelled.
template <class Dialog> struct ModalShot {
    static inline Album* album = nullptr;
    static inline std::string name;
    static void CALLBACK Tick(HWND, UINT, UINT_PTR id, DWORD) {
        for (const auto& w : telvio::user::TopLevelWindowsInZOrder()) {
            auto* dialog = dynamic_cast<Dialog*>(CWnd::FromHandlePermanent(w.hwnd));
            if (!w.visible || w.threadId != ::GetCurrentThreadId() || !dialog)
                continue;
            ::KillTimer(nullptr, id);
            Shoot(*album, w.hwnd, name);
            NoteTemplate(*album, dialog);
            ::PostMessageA(w.hwnd, WM_COMMAND, IDCANCEL, 0);
            return;
        }
    }
    template <class Run> static void While(Album& into, const std::string& shotName, Run run) {
        album = &into;
        name = shotName;
        const UINT_PTR timer = ::SetTimer(nullptr, 0, 100, &Tick);
        run();
        ::KillTimer(nullptr, timer);
    }
};

// The dialogs of the disk benchmark and the scheduler, made through their classes over the string library and
// the look now loaded.
void ShootOtherPrograms(Album& album);

// The capture driver's source, format and display dialogs, asked for by a capture window connected to it.
void ShootCaptureDriver(Album& album);

// The main program started in this process over the prefix, each of its windows and panels shown through its
// class and saved in each look; false when it could not start.
bool ShootMainProgram(Album (&albums)[2], const char* const (&looks)[2], std::string* error);

// The capture driver's dialogs and the setup wizard's pages in each look, over the wizard's own resources;
// false when they could not be made.
bool ShootWizard(Album (&albums)[2]);

} // namespace gallery
