// What the gallery's passes share: where a look's pictures go, a window saved under its name with the layout
// check's findings, and the message loop run for a while so that windows paint and timers fire.
#pragma once

#include <windows.h>

#include <fstream>
#include <set>
#include <string>

namespace gallery {

struct Album {
    std::string folder;         // OUTDIR/<look>
    std::string look;           // "Vorkel", "Noctis"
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

// The main program started in this process over the prefix, each of its windows and panels shown through its
// class and saved in each look; false when it could not start.
bool ShootMainProgram(Album (&albums)[2], const char* const (&looks)[2], std::string* error);

} // namespace gallery
