// The small remote inside the video window: the shared remote buttons in one row or one column, in groups,
// with a picker of the tool panels; it turns with the shape of the zone it docks into, remembers that, and
// hides the buttons that do not fit.
#pragma once

#include "Remote.h"

#include "registry/RegistryPersistence.h"

#include "mfc/CRect.h"

#include <memory>
#include <vector>

class CImage;
class CMiniRemoteSpacer;

enum eMiniRemoteOrientation : int { kMiniRemoteHorizontal = 0, kMiniRemoteVertical = 1 };

class CMiniRemote : public CRemote {
public:
    enum { kWindowId = 105, kPickerId = 20130, kPickerMenuId = 200, kBackgroundBitmap = 303, kGuideText = 1640 };

    CMiniRemote(CWnd* pParent, CDispatcher* pDispatcher, bool europeanMode, int systemKind, bool canRecord,
                bool captions);
    ~CMiniRemote() override;

    void Dock(CVideoWndDockingMsg* message) override;
    void Undock(CVideoWndDockingMsg* message) override;
    void ShowTooltips(bool show) override;
    void Receive(CMessage* message) override;

    void SetLooks();
    void PositionButtons(const CRect& rect);

    bool IsVertical() const;
    const CRect& GetWindowRectForTesting() const { return m_rcWindow; }
    CQuorvelCtrlEx* ButtonForTesting(UINT id) const;
    CMMenu* GetPickerMenuForTesting() const { return m_pPickerMenu.get(); }

protected:
    BOOL OnEraseBkgnd(CDC* pDC) override;
    void OnPaint() override;
    void OnClickToolboxPicker();

    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()

    CRegistryPersistence<eMiniRemoteOrientation> m_orientation;
    std::unique_ptr<CImage> m_pBackground;
    CRect m_rcWindow{0, 0, 0, 0};
    BYTE m_bEuropeanMode = 0;
    int m_nSystemKind = 0;
    BYTE m_bCanRecord = 0;
    BYTE m_bCaptions = 0;
    std::vector<CQuorvelCtrlEx*> m_layout;
    std::unique_ptr<CQuorvelCtrlEx> m_pToolboxPicker;
    std::unique_ptr<CMiniRemoteSpacer> m_pGap;
    std::unique_ptr<CMMenu> m_pPickerMenu;
};
