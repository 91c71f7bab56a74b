// gallery OUTDIR: builds every dialog and panel template of the programs of the prefix ($TELVIO_PREFIX, laid
// out by telvio-setup) in each look, headless, and saves each as OUTDIR/<look>/<module>-<template>.png, with
// what the layout check finds wanting in OUTDIR/faults.txt.
#include "LayoutCheck.h"

#include "com/objbase.h"
#include "mfc/AfxGlobals.h"
#include "mfc/COleControlContainer.h"
#include "resources/ResourceManager.h"
#include "testing/Screen.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gallery OUTDIR (with TELVIO_PREFIX set to an installed prefix)\n");
        return 2;
    }
    const std::string out = argv[1];
    std::error_code error;
    std::filesystem::create_directories(out, error);
    if (error) {
        std::fprintf(stderr, "gallery: cannot make %s: %s\n", out.c_str(), error.message().c_str());
        return 1;
    }
    CoInitialize(nullptr);
    AfxEnableControlContainer();
    CResourceManager table;
    table.SetResourceHandle(0, AfxGetResourceHandle());
    const char strings[] = "C:\\Program Files\\Vorkel\\Telvio\\KestoStr.dll";
    if (GetFileAttributesA(strings) == INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "gallery: no string library in the prefix; run telvio-setup first\n");
        return 1;
    }
    table.LoadDLL(1, CString(strings));
    std::ofstream faults(out + "/faults.txt");
    const auto templates = layoutcheck::AllTemplates();
    int saved = 0, failed = 0;
    for (const char* look : layoutcheck::kLooks) {
        layoutcheck::SwitchLook(look);
        std::string name = look;
        name = name.substr(std::string("KestoBmp").size());
        name = name.substr(0, name.find('.'));
        const std::string folder = out + "/" + name;
        std::filesystem::create_directories(folder, error);
        for (const auto& ref : templates) {
            std::string why;
            const bool built = layoutcheck::WithTemplateDialog(
                ref,
                [&](HWND dialog) {
                    // Named after the window: its template, and its title where it has one.
                    char title[128] = {};
                    GetWindowTextA(dialog, title, sizeof title);
                    std::string file = ref.Name();
                    if (title[0])
                        file += ' ';
                    for (const char* c = title; *c; ++c)
                        file += std::isalnum(static_cast<unsigned char>(*c)) || *c == ' ' || *c == '-' ? *c : '_';
                    const std::string path = folder + "/" + file + ".png";
                    if (telvio::testing::SaveWindowScreenshot(dialog, path))
                        ++saved;
                    else
                        ++failed;
                    faults << layoutcheck::Describe(name + " " + ref.Name(), layoutcheck::CheckDialog(dialog));
                },
                &why);
            if (!built) {
                ++failed;
                std::fprintf(stderr, "gallery: %s\n", why.c_str());
            }
        }
    }
    table.UnloadAllDLLs();
    table.UnloadDLL(0);
    CoUninitialize();
    std::printf("gallery: %d pictures in %s, %d not made\n", saved, out.c_str(), failed);
    return failed == 0 ? 0 : 1;
}
