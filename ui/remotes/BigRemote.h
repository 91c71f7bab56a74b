// The large free-floating remote: a shaped, skinned window with the keypad, transport and channel buttons, the
// seek dial, the panel toggles and the TV audio menu; it flashes its outline while dragged for docking and
// keeps its position between runs.
#pragma once

#include "Remote.h"

#include "registry/AutoPositionSize.h"

#include "mfc/CRgn.h"

#include <list>
#include <memory>

class CImage;

class CBigRemote : public CRemote, public CAutoPositionSize {
public:
    enum { kWidth = 172, kHeight = 478 };
    enum { kFlashTimer = 11, kDigitTimer = 12, kFlashPeriod = 5, kDigitWait = 1500 };
    enum {
        kDialId = 20130,
        kDigit0Id = 20100,
        kFavoritesId = 20111,
        kMinimizeId = 20016,
        kInformationId = 20119,
        kHelpId = 20120,
        kAudioId = 20149,
        kFirstPanelId = 20140,
        kLastPanelId = 20148,
        kGuideId = 20157
    };
    // The program guide's panel and the tip of its toggle.
    enum { kGuidePanel = 8, kGuideTip = 1640 };
    enum { kAudioMenuId = 1000, kSkinBitmap = 105, kBlankBitmap = 425, kHelpTopic = 90 };

    CBigRemote(CWnd* pParent, CDispatcher* pDispatcher, bool favoritesOn, bool europeanMode, int osFamily,
               bool createWindow, bool audioProcessor, bool canRecord, bool captions);
    ~CBigRemote() override;

    void HighlightDragOn() override;
    void HighlightDragOff() override;
    void Dock(CVideoWndDockingMsg* message) override;
    void Undock(CVideoWndDockingMsg* message) override;
    void ShowTooltips(bool show) override;
    void UnlockInput() override;
    void LockInput() override;
    virtual void SetLooks();

    void Receive(CMessage* message) override;

    COLORREF GetFlashColourForTesting() const { return m_crFlash; }
    int GetFlashStepForTesting() const { return m_nFlashStep; }
    CQuorvelCtrlEx* ButtonForTesting(UINT id) const;
    CMMenu* GetAudioMenuForTesting() const { return m_pAudioMenu.get(); }

protected:
    struct Looks {
        UINT id;
        UINT pictures[6];
        COLORREF transparent;
        UINT tip;
    };

public:
    struct Place {
        UINT id;
        int x, y;
        short type;
        bool twoState;
    };

protected:
    // The window with the controls at their places; any failure is traced and passed on.
    void CreateRemoteWindow(CWnd* pParent, const Place* places, size_t count);
    void ShapeWindow();
    void ApplyLooks(const Looks* table, size_t count);
    void LoadFlashColours();
    CQuorvelCtrlEx* OwnButton(UINT id) const;
    virtual std::unique_ptr<CQuorvelCtrlEx>* Slot(UINT id);
    void GoToTypedChannel();
    int TypedNumber() const;
    static int PanelOf(UINT id, bool europeanMode);
    // The guide panel is made on every family but NT; elsewhere its grid cell stays blank.
    bool HasGuide() const { return m_nOSFamily != 2; }

    int OnCreate(LPCREATESTRUCT lpCreateStruct) override;
    LRESULT OnNcHitTest(CPoint point) override;
    void OnNcLButtonDblClk(UINT nHitTest, CPoint point) override;
    void OnTimer(UINT_PTR nIDEvent) override;
    void OnDestroy() override;
    BOOL OnEraseBkgnd(CDC* pDC) override;
    void OnPaint() override;
    void OnClickJump() override;
    HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) override;

    void OnClickDigit(UINT id);
    void OnClickPanel(UINT id);
    void OnClickGuide();
    void OnMouseDownDial(short button, short shift, LONG x, LONG y);
    void OnMouseUpDial(short button, short shift, LONG x, LONG y);
    void OnDialRotated(short value);
    void OnClickFavorites();
    void OnClickMinimize();
    void OnClickInformation();
    void OnClickHelp();
    void OnClickAudio();

    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()

    std::unique_ptr<CImage> m_pSkin;
    CRgn m_shape;
    std::list<int> m_digits; // most recent first
    COLORREF m_crFlashStart = 0, m_crFlashEnd = 0, m_crFlash = 0;
    int m_nFlashStep = 0;
    int m_nFlashDirection = 1;
    CRgn m_outline;
    UINT_PTR m_nDigitTimer = 0;
    BYTE m_bEuropeanMode = 0;
    int m_nOSFamily = 0;
    BYTE m_bPausedBeforeDial = 0;
    BYTE m_bPreviewOn = 0;
    BYTE m_bAudioProcessor = 0;
    BYTE m_bCanRecord = 0;
    BYTE m_bCaptions = 0;
    BYTE m_bFavoritesOn = 0;
    std::unique_ptr<CQuorvelCtrlEx> m_pDial, m_pDigits[10], m_pFavorites, m_pMinimize, m_pInformation, m_pHelp,
        m_pPanels[9], m_pAudio, m_pGuide;
    std::unique_ptr<CMMenu> m_pAudioMenu;
};
