// The thin playback-position bar over the bottom of the video window: elapsed in one colour, the rest in
// another; a click asks to seek to the clicked point.
#pragma once

#include <afx.h>

#include "messaging/Dispatcher.h"
#include "messaging/Receiver.h"

#include "mfc/CWnd.h"

class CProgressBar : public CWnd, public CDispatcher, public CReceiver {
    DECLARE_DYNAMIC(CProgressBar)

public:
    // The parent must be a CDispatcher as well; the bar hears it. Throws CProgressBarException.
    CProgressBar(CWnd* pParent, int nHeight, double fWidthRatio);
    ~CProgressBar() override;

    void Receive(CMessage* message) override;
    void SetLooks();
    void ComputePosition();

    int GetBarWidth() const { return m_nWidth; }
    int GetBarHeight() const { return m_nHeight; }
    CPoint GetBarPosition() const { return m_ptPos; }
    double GetLength() const { return m_fLength; }
    double GetPosition() const { return m_fPosition; }
    COLORREF GetElapsedColour() const { return m_crElapsed; }
    COLORREF GetRemainingColour() const { return m_crRemaining; }
    // The number of pixels painted in the elapsed colour for the held length and position.
    int ElapsedPixels() const;

protected:
    afx_msg void OnPaint() override;
    afx_msg BOOL OnEraseBkgnd(CDC* pDC) override;
    afx_msg void OnLButtonDown(UINT nFlags, CPoint point) override;
    DECLARE_MESSAGE_MAP()

private:
    void ApplyShowRule();

    int m_bShowRequested = 0;
    int m_bShowAllowed = 1;
    int m_nWidth = 0;
    int m_nHeightSetting = 0;
    int m_nHeight = 0;
    CPoint m_ptPos;
    CRect m_rcArea;
    double m_fWidthRatio = 1.0;
    double m_fLength = 0;
    double m_fPosition = 0;
    COLORREF m_crElapsed = 0x0000F0FA;
    COLORREF m_crRemaining = 0;
    CDispatcher* m_pParentDispatcher = nullptr;
};
