// gallery OUTDIR: every window of the programs of the prefix ($TELVIO_PREFIX, laid out by telvio-setup) in
// each look, headless, saved as OUTDIR/<look>/<name>.png, with what the layout check finds wanting in
// OUTDIR/faults.txt. The main program's windows and panels are shown through their classes, filled from the
// prefix; the other dialog templates are built as they stand (OUTDIR/<look>/<module>-<template>.png).
#include "GalleryShots.h"
#include "LayoutCheck.h"

#include "com/objbase.h"
#include "mfc/AfxGlobals.h"
#include "mfc/COleControlContainer.h"
#include "resources/ResourceManager.h"
#include "testing/Screen.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gallery OUTDIR (with TELVIO_PREFIX set to an installed prefix)\n");
        return 2;
    }
    // Pictures for files, never a window on the user's display.
    setenv("TELVIO_DISPLAY", "none", 1);
    const std::string out = argv[1];
    std::error_code error;
    std::filesystem::create_directories(out, error);
    if (error) {
        std::fprintf(stderr, "gallery: cannot make %s: %s\n", out.c_str(), error.message().c_str());
        return 1;
    }
    const char strings[] = "C:\\Program Files\\Vorkel\\Telvio\\KestoStr.dll";
    if (GetFileAttributesA(strings) == INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "gallery: no string library in the prefix; run telvio-setup first\n");
        return 1;
    }
    CoInitialize(nullptr);
    AfxEnableControlContainer();
    const HINSTANCE ownResources = AfxGetResourceHandle();
    std::ofstream faults(out + "/faults.txt");
    const char* const lookNames[2] = {"Vorkel", "Noctis"};
    static_assert(std::size(layoutcheck::kLooks) == 2);
    std::set<UINT> shownTemplates;
    gallery::Album albums[2];
    for (int i = 0; i < 2; ++i) {
        albums[i].look = lookNames[i];
        albums[i].folder = out + "/" + lookNames[i];
        albums[i].faults = &faults;
        albums[i].shownTemplates = &shownTemplates;
        std::filesystem::create_directories(albums[i].folder, error);
    }
    std::string why;
    if (!gallery::ShootMainProgram(albums, lookNames, &why)) {
        std::fprintf(stderr, "gallery: %s\n", why.c_str());
        ++albums[0].failed;
    }

    // The setup wizard's pages and the capture driver's dialogs, on the card the main program had (its drivers
    // stay loaded in this process).
    if (!gallery::ShootWizard(albums))
        ++albums[0].failed;

    // The other templates as they stand: the plain dialogs, the other programs' and the string library's
    // templates no class above has shown.
    AfxSetResourceHandle(ownResources);
    CResourceManager table;
    table.UnloadAllDLLs();
    try {
        table.UnloadDLL(0);
    } catch (...) {
    }
    table.SetResourceHandle(0, ownResources);
    table.LoadDLL(1, CString(strings));
    const auto templates = layoutcheck::AllTemplates();
    for (int i = 0; i < 2; ++i) {
        gallery::Album& album = albums[i];
        layoutcheck::SwitchLook(layoutcheck::kLooks[i]);
        gallery::ShootOtherPrograms(album);
        for (const auto& ref : templates) {
            if (ref.skinned && shownTemplates.count(ref.id))
                continue;
            const bool built = layoutcheck::WithTemplateDialog(
                ref,
                [&](HWND dialog) {
                    // Named after the window: its template, and its title where it has one.
                    char title[128] = {};
                    GetWindowTextA(dialog, title, sizeof title);
                    gallery::Shoot(album, dialog, gallery::FileName(ref.Name() + " " + title));
                },
                &why);
            if (!built) {
                ++album.failed;
                std::fprintf(stderr, "gallery: %s\n", why.c_str());
            }
        }
    }
    table.UnloadAllDLLs();
    table.UnloadDLL(0);
    CoUninitialize();
    const int saved = albums[0].saved + albums[1].saved, failed = albums[0].failed + albums[1].failed;
    std::printf("gallery: %d pictures in %s, %d not made\n", saved, out.c_str(), failed);
    return failed == 0 ? 0 : 1;
}
