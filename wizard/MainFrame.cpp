/*
 * Brings up the wizard's frame and drives its pages as a state machine. Load creates the window,
 * whose OnCreate shows the splash, constructs the controller and posts kStartWizard; that message
 * reaches OnStartWizard, which shows one modal page after another and turns each result into the
 * next m_nState. The run ends by applying the settings or restoring the previous ones through the
 * controller, and by posting WM_CLOSE. While a page is modal its message loop still delivers
 * display changes to OnDisplayChange, which finds the page through m_pCurrentPage.
 */
#include "MainFrame.h"

#include "AntennaOrCableDlg.h"
#include "AutoscanDlg.h"
#include "CongratulationsDlg.h"
#include "CountryDlg.h"
#include "TVTestDlg.h"
#include "TroubleshootingDlg.h"
#include "TunewayApp.h"
#include "TunewayIds.h"
#include "WelcomeDlg.h"
#include "uikit/SplashWnd.h"

#include "TunewayStrIds.h"

#include "core/LogError.h"
#include "resources/ResourceManager.h"
#include "uikit/MessageOkDlg.h"

#include <user/modal.h>
#include <user/winuser.h>

#include <cstdio>

namespace tuneway {

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
ON_WM_CREATE()
ON_WM_DISPLAYCHANGE()
ON_MESSAGE(CMainFrame::kStartWizard, OnStartWizard)
END_MESSAGE_MAP()

CMainFrame::CMainFrame()
    : m_strBitmapsDLL(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Telvio\\Properties", "Bitmaps DLL",
                      CString("KestoBmpVorkel.dll")) {}

CMainFrame* CMainFrame::s_pLoading = nullptr;
std::exception_ptr CMainFrame::s_creationFailure;

CMainFrame::~CMainFrame() {
    // The window can take the frame with it while Load is still waiting; clearing the pointer
    // tells Load that its frame is gone and must not be deleted again.
    if (s_pLoading == this)
        s_pLoading = nullptr;
}

CMainFrame* CMainFrame::Load() {
    auto* frame = new CMainFrame;
    s_pLoading = frame;
    s_creationFailure = nullptr;
    BOOL loaded = FALSE;
    {
        CResourceManager own(0);
        loaded = frame->LoadFrame(IDR_TW_MAINFRAME, WS_OVERLAPPEDWINDOW);
    }
    // A frame deletes itself with its window; one whose window never came is deleted here.
    if (!loaded && s_pLoading == frame)
        delete frame;
    s_pLoading = nullptr;
    if (loaded)
        return frame;
    // Emptied before the throw, so that the static does not keep the exception alive after it has
    // been handled.
    std::exception_ptr failure = s_creationFailure;
    s_creationFailure = nullptr;
    if (failure)
        std::rethrow_exception(failure);
    return nullptr;
}

int CMainFrame::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (CFrameWnd::OnCreate(lpCreateStruct) == -1) {
        TRACE_ERROR("CMainFrame::OnCreate(): Base Frame window refused to create\n");
        return -1;
    }
    try {
        CResourceManager table;
        table.LoadDLL(2, m_strBitmapsDLL);
    } catch (const CResourceManagerException&) {
        // Reported by the resource manager; the pages fall back on what the look gives.
    }
    {
        CResourceManager own(0);
        CSplashWnd::ShowSplash(IDB_TW_SPLASH, this, CSplashWnd::Layout::TextBelowPicture);
    }
    CSplashWnd::SetProgressText(IDS_TW_SPLASH_TEXT);
    try {
        m_pController = std::make_unique<CTunewayController>();
    } catch (...) {
        HideSplash();
        TRACE_ERROR("CMainFrame::CMainFrame(): Problem when hiding splash screen\n");
        // The exception must not cross the window manager: it is handed to the start-up, which reports it.
        s_creationFailure = std::current_exception();
        return -1;
    }
    // Posted, not sent: the page loop blocks for the whole wizard, so it has to wait until
    // creation has finished and messages are dispatched again. OnStartWizard uses m_pController
    // unchecked, hence the post comes after its construction.
    PostMessage(kStartWizard, 0, 0);
    return 0;
}

void CMainFrame::HideSplash() {
    if (CSplashWnd* splash = CSplashWnd::Current())
        splash->SendMessage(WM_TIMER, CSplashWnd::kHideTimer, 0);
}

// Makes a new page object for each visit, owned by the caller. eFinished and eCancelled have no
// page and give null, but the loop stops at them before it gets here.
std::unique_ptr<CWizardDlg> CMainFrame::CreatePage(int state, bool first) {
    CTunewayController* c = m_pController.get();
    switch (state) {
    case eWelcome:
        return std::make_unique<CWelcomeDlg>(c, first ? this : nullptr);
    case eRegion:
        return std::make_unique<CCountryDlg>(c);
    case eSignalType:
        return std::make_unique<CAntennaOrCableDlg>(c);
    case eTVTest:
        return std::make_unique<CTVTestDlg>(c);
    case eChannelScan:
        return std::make_unique<CAutoscanDlg>(c);
    case eCongratulations:
        return std::make_unique<CCongratulationsDlg>(c);
    case eTroubleshooting:
        return std::make_unique<CTroubleshootingDlg>(c);
    default:
        return nullptr;
    }
}

LRESULT CMainFrame::OnStartWizard(WPARAM, LPARAM) {
    HideSplash();
    CResourceManager strings(1);
    if (!m_pController->HasTVTuner()) {
        CMessageOkDlg message(nullptr, IDS_TW_NAME, IDS_TW_NO_TV_TUNER, true, false);
        m_pController->SetAlreadyRun(true);
        // Restoring needs the backup, so the backup is deleted last.
        m_pController->RestorePreviousConfiguration();
        m_pController->DeleteBackupConfiguration();
    } else {
        m_nState = eWelcome;
        bool first = true;
        while (m_nState != eFinished && m_nState != eCancelled) {
            std::unique_ptr<CWizardDlg> page = CreatePage(m_nState, first);
            first = false;
            // Borrowed from page and set only while DoModal runs; it is cleared before the page is
            // destroyed, so that OnDisplayChange does not reach a dead object.
            m_pCurrentPage = page.get();
            const INT_PTR result = page->DoModal();
            m_pCurrentPage = nullptr;
            page.reset();
            if (result == CWizardDlg::kBack) {
                // Indexed by the page being left, in the numeric order of the enum, which is not
                // the order of display: from eTVTest (3) Back gives eChannelScan, from
                // eChannelScan (4) it gives eSignalType. A new page value needs its entry here.
                static constexpr int kBackTo[] = {eWelcome,    eWelcome, eRegion, eChannelScan,
                                                  eSignalType, eTVTest,  eTVTest};
                m_nState = kBackTo[m_nState];
            } else if (result == CWizardDlg::kNext) {
                switch (m_nState) {
                case eWelcome:
                    m_nState = eRegion;
                    break;
                case eRegion:
                    m_nState = eSignalType;
                    break;
                case eSignalType:
                    m_nState = eChannelScan;
                    break;
                case eChannelScan:
                    m_nState = eTVTest;
                    break;
                case eTVTest:
                    m_nState = m_pController->GetSatisfied() ? eCongratulations : eTroubleshooting;
                    break;
                case eCongratulations:
                    m_pController->SetEuropeanMode();
                    m_pController->SetProgramChannels();
                    m_pController->SetAlreadyRun(true);
                    m_pController->SetTVOutStandard();
                    m_pController->DeleteBackupConfiguration();
                    m_nState = eFinished;
                    break;
                // Troubleshooting has no successor: the state would stay and the same page be
                // shown again.
                default:
                    break;
                }
            } else {
                // Any result other than kBack and kNext lands here, also the -1 of a dialog that
                // could not be created.
                m_pController->RestorePreviousConfiguration();
                m_pController->DeleteBackupConfiguration();
                m_nState = eCancelled;
                if (!telvio::user::SomeoneSeesWindows()) {
                    // No one could go through the pages: the set-up did not happen, which the caller must learn.
                    TRACE_ERROR("CMainFrame::OnStartWizard(): No display, the setup cannot be done\n");
                    std::fprintf(stderr, "The setup wizard (Tuneway) needs a display: nothing was set up. Start it "
                                         "at a display.\n");
                    if (auto* app = dynamic_cast<CTunewayApp*>(AfxGetApp()))
                        app->SetExitCode(CTunewayApp::kExitNoDisplay);
                }
            }
        }
    }
    m_pCurrentPage = nullptr;
    PostMessage(WM_CLOSE, 0, 0);
    return 0;
}

void CMainFrame::OnDisplayChange(UINT nBitsPerPixel, int, int) {
    // Depths such as 16 and 32 go on to the controller; 24 and 8 are refused, and kAbort is posted
    // into the modal loop of the current page.
    if (nBitsPerPixel == 24 || nBitsPerPixel == 8) {
        TRACE_ERROR("CMainFrame::OnDisplayChange(): Unsupported pixel depth\n");
        CString text;
        {
            CResourceManager strings(1);
            if (!text.LoadString(IDS_TW_UNSUPPORTED_DEPTH) || text.IsEmpty())
                text = "Unsuported pixel depth.\nApplication will close.";
        }
        ::MessageBoxA(nullptr, text, "Vorkel Tuneway", MB_OK | MB_ICONERROR | MB_SYSTEMMODAL);
        if (m_pCurrentPage && m_pCurrentPage->m_hWnd)
            m_pCurrentPage->PostMessage(CWizardDlg::kAbort, 0, 0);
        return;
    }
    // The controller is still null if the mode changes while OnCreate is constructing it.
    if (m_pController)
        m_pController->NotifyResSwitch();
}

} // namespace tuneway
