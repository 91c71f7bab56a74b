// CMainFrame: the wizard's hidden main window. It loads the look library, shows the splash, creates the
// controller (which builds the video graph and backs up the tuner configuration) and then runs the pages in
// their fixed order as the user goes Back and Next; at the end it commits or rolls back through the controller
// and closes, which ends the program. It also watches display-mode changes while a page is shown.
#pragma once

#include "TunewayController.h"

#include "registry/RegistryPersistence.h"

#include "mfc/CFrameWnd.h"

#include <exception>
#include <memory>

class CWizardDlg;

// In a namespace of its own: the Scheduler's frame has the same name, and a program may link both.
namespace tuneway {

class CMainFrame : public CFrameWnd {
public:
    static constexpr UINT kStartWizard = WM_USER + 1;

    enum Page {
        eWelcome = 0,
        eRegion = 1,
        eSignalType = 2,
        eTVTest = 3,
        eChannelScan = 4,
        eCongratulations = 5,
        eTroubleshooting = 6,
        eFinished = 7,
        eCancelled = 8,
    };

    CMainFrame();
    ~CMainFrame() override;

    // Makes the frame's window from resource 128 of the wizard's module. A failure of the controller's
    // construction comes back here as the exception it threw (after the window is gone and the frame deleted);
    // any other failure gives null.
    static CMainFrame* Load();

    CWizardDlg* GetCurrentPage() const { return m_pCurrentPage; }
    CTunewayController* GetController() const { return m_pController.get(); }
    int GetState() const { return m_nState; }

protected:
    afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct) override;
    afx_msg LRESULT OnStartWizard(WPARAM wParam, LPARAM lParam);
    afx_msg void OnDisplayChange(UINT nBitsPerPixel, int cxScreen, int cyScreen) override;
    DECLARE_MESSAGE_MAP()

private:
    // The first page shown has the frame as parent, every later one none.
    std::unique_ptr<CWizardDlg> CreatePage(int state, bool first);
    void HideSplash();

    CWizardDlg* m_pCurrentPage = nullptr;
    std::unique_ptr<CTunewayController> m_pController;
    CRegistryPersistence<CString> m_strBitmapsDLL;
    int m_nState = eWelcome;

    // The frame being made by Load, and what its controller's construction threw.
    static CMainFrame* s_pLoading;
    static std::exception_ptr s_creationFailure;
};

} // namespace tuneway
