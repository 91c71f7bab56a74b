/*
 * Starts the wizard program: checks that it can run, creates the frame, and passes on the exit
 * code. InitInstance wraps Start so that an exception, also one rethrown from the frame's
 * creation, ends in a message box and FALSE. Start first registers the resource modules its
 * messages need, then checks registry rights, colour depth, display hardware and other running
 * programs, and only then enables the splash and loads the frame. After that PreTranslateMessage
 * offers input to the splash first, and ExitInstance unloads the modules.
 */
#include "TunewayApp.h"

#include "MainFrame.h"
#include "TunewayIds.h"
#include "uikit/SplashWnd.h"

#include "KestoStrIds.h"
#include "TunewayStrIds.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "resources/ResourceManager.h"

#include "mfc/AfxGlobals.h"
#include "mfc/COleControlContainer.h"

#include <gdi/wingdi.h>
#include <shell/shlobj.h>
#include <user/screen.h>
#include <user/winuser.h>
#include <win32/module.h>

#include <algorithm>

namespace {

constexpr int kDisplayEscape = 0x8009;
constexpr DWORD kMirroringDriver = 0x8;
constexpr const char kLinkName[] = "\\Vorkel Tuneway.lnk";

using EnumDisplayDevicesFn = BOOL (*)(LPCSTR, DWORD, PDISPLAY_DEVICEA, DWORD);

CString OwnString(UINT id) {
    CResourceManager own(0);
    CString text;
    text.LoadString(id);
    return text;
}

// A string of the string library; the fallback when it has none.
CString LibraryString(UINT id, const char* fallback = "") {
    CString text;
    // A string library that cannot be used must not stop an error from being shown, so its
    // exception ends in the fallback.
    try {
        CResourceManager strings(1);
        text.LoadString(id);
    } catch (const CResourceManagerException&) {
    }
    return text.IsEmpty() ? CString(fallback) : text;
}

int Box(UINT id, UINT style, const char* fallback = "") {
    return ::MessageBoxA(nullptr, LibraryString(id, fallback), OwnString(IDS_TW_FRAME_TITLE), style);
}

bool Control(HDC dc, DWORD code, DWORD* out, int words) {
    // The request is three DWORDs: the code, its own size of 12 bytes, and the size of the answer,
    // so two words ask for 8 bytes. ExtEscape gives zero or less when the driver does not know the
    // escape or fails.
    const DWORD in[3] = {code, 12, static_cast<DWORD>(words * 4)};
    std::fill(out, out + words, 0u);
    return ExtEscape(dc, kDisplayEscape, sizeof in, reinterpret_cast<LPCSTR>(in), words * 4,
                     reinterpret_cast<LPSTR>(out)) > 0;
}

// Asks three questions in turn, and the first wrong answer ends it: the driver's signature with a
// first word above 4 (5 passes, 4 does not), a chip in the list, and bit 0x8 in either feature
// word.
bool AdapterQualifies(HDC dc) {
    DWORD driver[2], identity[4], features[2];
    if (!Control(dc, 0, driver, 2) || driver[1] != CTunewayApp::kDriverSignature || driver[0] <= 4)
        return false;
    if (!Control(dc, 1, identity, 4) ||
        std::find(std::begin(CTunewayApp::kChipIdentifiers), std::end(CTunewayApp::kChipIdentifiers), identity[0]) ==
            std::end(CTunewayApp::kChipIdentifiers))
        return false;
    return Control(dc, 2, features, 2) && ((features[0] | features[1]) & 0x8) != 0;
}

} // namespace

bool CTunewayApp::IsHardwareSufficient() {
    HMODULE user = LoadLibraryA("User32.dll");
    if (!user)
        return false;
    auto enumerate =
        reinterpret_cast<EnumDisplayDevicesFn>(reinterpret_cast<void*>(GetProcAddress(user, "EnumDisplayDevicesA")));
    bool sufficient = false;
    for (DWORD n = 0; enumerate; ++n) {
        DISPLAY_DEVICEA device{};
        // 4 + 32 + 128 + 4 bytes: cb, device name, device string and state flags.
        device.cb = 168; // the short form, without the identifier and key strings
        if (!enumerate(nullptr, n, &device, 0))
            break;
        if (device.StateFlags & kMirroringDriver)
            continue;
        HDC dc = CreateDCA(nullptr, device.DeviceName, nullptr, nullptr);
        if (!dc)
            continue;
        // One qualifying adapter is enough, and a later failure does not take the result back.
        sufficient = AdapterQualifies(dc) || sufficient;
        DeleteDC(dc);
    }
    FreeLibrary(user);
    return sufficient;
}

bool CTunewayApp::RemoveLinkFromStartUpMenu() {
    bool removed = false;
    const struct {
        int folder;
        const char* trace;
    } folders[] = {
        {CSIDL_STARTUP, "CTunewayApp::RemoveLinkFromStartUpMenu(): Can't Get Startup Folder (Current user)\n"},
        {CSIDL_COMMON_STARTUP, "CTunewayApp::RemoveLinkFromStartUpMenu(): Can't Get Startup Folder (All user)\n"},
    };
    for (const auto& f : folders) {
        char path[MAX_PATH] = {};
        if (!SHGetSpecialFolderPathA(nullptr, path, f.folder, FALSE)) {
            TRACE_ERROR("%s", f.trace);
            continue;
        }
        const CString link = CString(path) + kLinkName;
        if (::DeleteFileA(link))
            removed = true;
    }
    if (!removed)
        TRACE_ERROR("CTunewayApp::RemoveLinkFromStartUpMenu(): Unable to delete the link from the start up menu\n");
    return removed;
}

BOOL CTunewayApp::InitInstance() {
    try {
        return Start() ? TRUE : FALSE;
    } catch (const CCreateFiltergraphException&) {
        Box(IDS_CREATE_FILTERGRAPH_FAILED, MB_OK | MB_ICONERROR);
    } catch (...) {
        TRACE_ERROR("CTunewayApp::InitInstance(): Unhandled exception.\n");
        Box(IDS_TW_UNHANDLED_EXCEPTION, MB_OK | MB_ICONERROR, "Unhandled exception error,\n program is terminating.");
    }
    return FALSE;
}

bool CTunewayApp::Start() {
    AfxEnableControlContainer();
    Enable3dControls();
    CResourceManager table;
    // Slots 0 and 1 are filled before the first Box, which takes its title from one and its text
    // from the other.
    table.SetResourceHandle(0, AfxGetResourceHandle());
    table.LoadDLL(1, "KestoStr.dll");

    HKEY key = nullptr;
    // Write rights on the machine's key, which a fresh install does not have yet: made here when missing.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Telvio", 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        Box(IDS_TW_ADMINISTRATOR_NEEDED, MB_OK | MB_ICONERROR);
        return false;
    }
    RegCloseKey(key);

    CCommandLineInfo command;
    ParseCommandLine(command);
    bool runOnce = false;
    // The argument has no switch character, so the parser files it as a file name. The link is
    // removed here, before the later checks that may end the program.
    if (command.m_strFileName == "<RunOnce>") {
        RemoveLinkFromStartUpMenu();
        runOnce = true;
    }

    HDC screen = ::GetDC(::GetDesktopWindow());
    const int depth = ::GetDeviceCaps(screen, BITSPIXEL);
    ::ReleaseDC(::GetDesktopWindow(), screen);
    if (depth == 24 || depth == 8) {
        TRACE_ERROR("CTunewayApp::InitInstance(): Unsupported pixel depth\n");
        Box(IDS_TW_UNSUPPORTED_DEPTH, MB_OK | MB_ICONERROR, "Unsupported pixel depth.\nApplication will close.");
        return false;
    }

    if (!IsHardwareSufficient()) {
        TRACE_ERROR("CTunewayApp::InitInstance(): Sufficient hardware not found\n");
        Box(IDS_TW_HARDWARE_NOT_FOUND, MB_OK | MB_ICONERROR,
            "Supported hardware not found or wrong version of Vorkel Display Driver\n");
        return false;
    }

    // Must come before Load, whose own frame could otherwise be the window found.
    if (::FindWindowA(nullptr, OwnString(IDS_TW_FRAME_TITLE))) {
        TRACE_ERROR("CTunewayApp::InitInstance(): An instance of Kesto Tuneway is already running\n");
        return false;
    }

    const CString telvio = OwnString(IDS_TW_TELVIO_TITLE), scheduler = OwnString(IDS_TW_SCHEDULER_TITLE);
    for (;;) {
        const bool main = ::FindWindowA(nullptr, telvio) != nullptr;
        const bool scheduled = ::FindWindowA(nullptr, scheduler) != nullptr;
        // The main program always blocks; the scheduler only in a normal start, so with runOnce
        // set a running scheduler is let through.
        if (!main && !(scheduled && !runOnce))
            break;
        TRACE_ERROR("CTunewayApp::InitInstance(): An instance of Kesto and/or Scheduler are already running\n");
        // OK looks again after a pause, Cancel gives up.
        if (Box(IDS_TW_OTHER_PROGRAMS_RUNNING, MB_OKCANCEL | MB_ICONEXCLAMATION) != IDOK)
            return false;
        ::Sleep(kOtherProgramsWait);
    }

    // Before Load, since the splash is shown while the frame is being created.
    CSplashWnd::SetEnabled(true);
    tuneway::CMainFrame* frame = tuneway::CMainFrame::Load();
    if (!frame)
        return false;
    m_pMainWnd = frame;
    return true;
}

int CTunewayApp::ExitInstance() {
    CResourceManager table;
    table.UnloadAllDLLs();
    const int code = CWinApp::ExitInstance();
    // A code set during the run, such as kExitNoDisplay from the frame, takes precedence; zero
    // leaves the base class's.
    return m_nExitCode ? m_nExitCode : code;
}

BOOL CTunewayApp::PreTranslateMessage(MSG* pMsg) {
    if (CSplashWnd::TakeInput(pMsg))
        return TRUE;
    return CWinApp::PreTranslateMessage(pMsg);
}
