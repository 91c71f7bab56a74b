// The strip of tool-panel toggles that slides out from behind the left edge of the extended big remote and
// back in; each toggle shows whether its panel is open, and a click asks the remote to open or close it.
#pragma once

#include "messaging/Receiver.h"
#include "uikit/DialogEx.h"

#include <memory>

class CDispatcher;
class CQuorvelCtrlEx;

// What the panel asks of the remote it belongs to.
class CSidePanelOwner {
public:
    virtual ~CSidePanelOwner() = default;
    virtual void OnSidePanelButton(UINT id, bool pressed) = 0;
};

class CSidePanel : public CDialogEx, public CReceiver {
public:
    enum { kTemplate = 277, kSlideTimer = 1, kSlidePeriod = 20, kFirstButtonId = 20140, kLastButtonId = 20149 };
    // The program guide's toggle, at the bottom wherever the guide panel is made (every family but NT).
    enum { kGuideButtonId = 20157, kGuidePanel = 8, kGuideTip = 1640 };

    CSidePanel(CWnd* pOwner, CDispatcher* pDispatcher, CWnd* pBigRemote, bool europeanMode, int systemKind,
               bool canRecord, bool captions);
    ~CSidePanel() override;

    virtual void CreateWnd();
    BOOL OnInitDialog() override;
    void SetLooks();
    void SetDlgWindowPos();

    void EnsureCreated();
    void SetPosition(int x, int y);
    void SlideOut();
    void SlideIn();
    void ShowWithRemote(bool hidden);
    void ShowTooltips(bool show);
    // The remote's input lock holds these toggles too: they open the same panels as its own keys.
    void EnableButtons(bool enable);
    void Receive(CMessage* message) override;

    // The remote that hears the toggles' clicks (the extended big remote).
    void SetOwnerRemote(CSidePanelOwner* pOwner) { m_pOwnerRemote = pOwner; }
    // The remote goes before the panel (the controller keeps the panel to the end): nothing of it is used after.
    void DetachRemote() {
        m_pOwnerRemote = nullptr;
        m_pBigRemote = nullptr;
    }

    bool IsCreated() const { return m_bCreated != 0; }
    bool IsOpen() const { return m_bOpen != 0; }
    int GetSlideOffset() const { return m_nSlideOffset; }
    int GetHeight() const { return m_nHeight; }
    int GetNumberOfButtons() const;
    CQuorvelCtrlEx* ButtonForTesting(UINT id) const;

protected:
    void OnTimer(UINT_PTR nIDEvent) override;
    void OnPaint() override;
    void OnLButtonDown(UINT nFlags, CPoint point) override;
    void OnMouseMove(UINT nFlags, CPoint point) override;
    void OnLButtonUp(UINT nFlags, CPoint point) override;
    void OnWindowPosChanged(WINDOWPOS* lpwndpos) override;
    BOOL OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message) override;
    // Enter and Esc end nothing: the panel opens and closes with its remote's button.
    void OnOK() override {}
    void OnCancel() override {}
    void OnClickButton(UINT id);
    void StopSlideTimer();
    int Slot(UINT id) const;

    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()

    // In the order 20140, 20141, 20143, 20142, 20144, 20149, 20146, 20147, 20148, then the guide's.
    std::unique_ptr<CQuorvelCtrlEx> m_pButtons[10];
    BYTE m_bCreated = 0;
    BYTE m_bEuropeanMode = 0;
    BYTE m_bOpen = 0;
    BYTE m_bDragging = 0;
    int m_nAnchorX = 0, m_nAnchorY = 0;
    int m_nWidth = 150;
    int m_nHeight = 245;
    int m_nSlideOffset = 50;
    UINT_PTR m_nSlideTimer = 0;
    CWnd* m_pOwner = nullptr;
    CWnd* m_pBigRemote = nullptr;
    int m_nSystemKind = 0;
    BYTE m_bCanRecord = 0;
    BYTE m_bCaptions = 0;
    POINT m_ptLastMouse{0, 0};
    CSidePanelOwner* m_pOwnerRemote = nullptr;
    bool m_bPlacing = false;
};
