/*
 * The whole program runs inside InitInstance, around one modal dialog. Resource slots are filled
 * first, 0 with the program itself, 1 with the strings and 2 with the look library, and they are
 * unloaded only after the dialog that draws on them is gone. InitInstance then returns FALSE
 * because no message loop is left to run, and ExitInstance supplies the exit code.
 */
#include "DiskTstApp.h"

#include "CommandLine.h"
#include "DiskTstDlg.h"
#include "DiskrateText.h"

#include "KestoStrIds.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "registry/RegistryPersistence.h"
#include "resources/ResourceManager.h"

#include "com/objbase.h"
#include "mfc/AfxGlobals.h"
#include "mfc/COleControlContainer.h"
#include "user/modal.h"

#include <cstdio>
#include <memory>

BOOL CDiskTstApp::InitInstance() {
    AfxEnableControlContainer();
    Enable3dControls();
    CoInitialize(nullptr);
    CString looks;
    {
        CRegistryPersistence<CString> name(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE,
                                           "Software\\Vorkel\\Telvio\\Properties", "Bitmaps DLL",
                                           CString("KestoBmpVorkel.dll"));
        looks = static_cast<CString&>(name);
    }
    CResourceManager table;
    try {
        table.SetResourceHandle(0, AfxGetResourceHandle());
        table.LoadDLL(1, "KestoStr.dll");
        table.LoadDLL(2, looks);
    } catch (const CResourceManagerException&) {
        // KestoStr.dll may be loaded already when the second load throws, so the slots are cleared
        // and CoInitialize is balanced before leaving.
        table.UnloadAllDLLs();
        CoUninitialize();
        return FALSE;
    }
    CDiskTstDlg::LoadKernelFunctions(1);

    const DiskrateCommandLine command = ParseDiskrateCommandLine(::GetCommandLineA());
    if (!command.valid) {
        diskrate::StopBox(nullptr, diskrate::LibraryString(IDS_DISKRATE_BAD_DRIVE));
    } else {
        std::unique_ptr<CDiskTstDlg> dialog;
        {
            CResourceManager program(0);
            dialog = std::make_unique<CDiskTstDlg>(command.automatic, command.drive);
        }
        m_pMainWnd = dialog.get();
        INT_PTR result = IDCANCEL;
        {
            CResourceManager strings(1);
            result = dialog->DoModal();
        }
        // This pointer does not own the dialog, which is destroyed at the end of the block, so it
        // is cleared first.
        m_pMainWnd = nullptr;
        if (result == IDCANCEL && !telvio::user::SomeoneSeesWindows()) {
            // Its window is the program: without someone to see it, no drive was measured, which the caller learns.
            TRACE_ERROR("CDiskTstApp::InitInstance -> No display, no drive was measured\n");
            std::fprintf(stderr, "Diskrate needs a display: no drive was measured.\n");
            m_nExitCode = kExitNoDisplay;
        }
    }
    table.UnloadAllDLLs();
    CDiskTstDlg::LoadKernelFunctions(0);
    CoUninitialize();
    return FALSE;
}

int CDiskTstApp::ExitInstance() {
    const int code = CWinApp::ExitInstance();
    // A code set in InitInstance wins, so a run without a display returns 3 even when the base
    // gives 0.
    return m_nExitCode ? m_nExitCode : code;
}
