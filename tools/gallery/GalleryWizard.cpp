// The capture driver's dialogs as a capture program asks for them, and the setup wizard's pages through their
// classes, as the wizard shows them over its controller on the card, in each look. Each page is saved once it has
// painted, then ended as the wizard's own abort ends it; the card's settings are put back as a cancelled wizard
// leaves them.
#include "GalleryShots.h"
#include "LayoutCheck.h"

#include "AntennaOrCableDlg.h"
#include "AutoscanDlg.h"
#include "CongratulationsDlg.h"
#include "CountryDlg.h"
#include "TVTestDlg.h"
#include "TroubleshootingDlg.h"
#include "TunewayController.h"
#include "WelcomeDlg.h"
#include "WizardDlg.h"

#include "com/objbase.h"
#include "mfc/AfxGlobals.h"
#include "mfc/COleControlContainer.h"
#include "resources/ResourceManager.h"
#include "user/windowmanager.h"
#include "win32/testhooks_files.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace {

constexpr char kProgramFolder[] = "C:\\Program Files\\Vorkel\\Telvio";

gallery::Album* s_album = nullptr;
std::string s_name;
int s_ticks = 0;

// The page up on this thread: saved after a few ticks, so that it has painted and its timers ran, then ended.
void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    for (const auto& w : telvio::user::TopLevelWindowsInZOrder()) {
        auto* page = dynamic_cast<CWizardDlg*>(CWnd::FromHandlePermanent(w.hwnd));
        if (!w.visible || w.threadId != ::GetCurrentThreadId() || !page)
            continue;
        if (++s_ticks < 8)
            return;
        s_ticks = -1000;
        gallery::Shoot(*s_album, w.hwnd, s_name);
        gallery::NoteTemplate(*s_album, page);
        page->PostMessage(CWizardDlg::kAbort, 0, 0);
        return;
    }
}

// The capture driver's dialogs first, while no graph holds the card, then the wizard's pages over its
// controller; false when the controller did not start.
bool ShootWizardPages(gallery::Album (&albums)[2]) {
    for (int i = 0; i < 2; ++i) {
        // The driver's templates are still shown as they stand afterwards: none is noted here.
        gallery::Album album = albums[i];
        album.shownTemplates = nullptr;
        album.saved = album.failed = 0;
        layoutcheck::SwitchLook(layoutcheck::kLooks[i]);
        gallery::ShootCaptureDriver(album);
        albums[i].saved += album.saved;
        albums[i].failed += album.failed;
    }
    std::unique_ptr<CTunewayController> controller;
    try {
        controller = std::make_unique<CTunewayController>();
    } catch (...) {
        std::fprintf(stderr, "gallery: the wizard's controller did not start on the card\n");
        ++albums[0].failed;
        return false;
    }
    CTunewayController* c = controller.get();
    const struct {
        const char* name;
        std::function<std::unique_ptr<CWizardDlg>()> make;
    } pages[] = {
        {"1 welcome", [c] { return std::make_unique<CWelcomeDlg>(c); }},
        {"2 region", [c] { return std::make_unique<CCountryDlg>(c); }},
        {"3 signal type", [c] { return std::make_unique<CAntennaOrCableDlg>(c); }},
        {"4 channel scan", [c] { return std::make_unique<CAutoscanDlg>(c); }},
        {"5 TV test", [c] { return std::make_unique<CTVTestDlg>(c); }},
        {"6 troubleshooting", [c] { return std::make_unique<CTroubleshootingDlg>(c); }},
        {"7 congratulations", [c] { return std::make_unique<CCongratulationsDlg>(c); }},
    };
    for (int i = 0; i < 2; ++i) {
        layoutcheck::SwitchLook(layoutcheck::kLooks[i]);
        CWizardDlg::s_position.SetRectEmpty();
        s_album = &albums[i];
        for (const auto& page : pages) {
            s_name = std::string("Tuneway page ") + page.name;
            s_ticks = 0;
            const UINT_PTR timer = ::SetTimer(nullptr, 0, 100, &Tick);
            page.make()->DoModal();
            ::KillTimer(nullptr, timer);
        }
        s_album = nullptr;
    }
    // As a cancelled wizard leaves the card: its settings as they were before.
    c->RestorePreviousConfiguration();
    c->DeleteBackupConfiguration();
    return true;
}

} // namespace

namespace gallery {

bool ShootWizard(Album (&albums)[2]) {
    // The wizard's own resources, its strings and its looks, as its program loads them; the caller's come back
    // at the end.
    const HINSTANCE callers = AfxGetResourceHandle();
    HMODULE own = ::LoadLibraryExA("Z:" TELVIO_WIZARD_RESOURCES_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!own) {
        std::fprintf(stderr, "gallery: the wizard's resources (%s) do not load\n", TELVIO_WIZARD_RESOURCES_PATH);
        return false;
    }
    // The table is the process's: what the main program left in it goes first.
    CResourceManager table;
    table.UnloadAllDLLs();
    table.UnloadDLL(0);
    table.SetResourceHandle(0, own);
    AfxSetResourceHandle(own);
    table.LoadDLL(1, CString(kProgramFolder) + "\\KestoStr.dll");
    telvio::win32::SetExecutableWindowsPathForTesting(std::string(kProgramFolder) + "\\Tuneway.exe");
    const bool shot = ShootWizardPages(albums);
    telvio::win32::SetExecutableWindowsPathForTesting("");
    table.UnloadAllDLLs();
    table.UnloadDLL(0);
    AfxSetResourceHandle(callers);
    ::FreeLibrary(own);
    return shot;
}

} // namespace gallery
