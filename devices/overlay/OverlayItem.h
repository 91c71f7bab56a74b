// The base of every indicator drawn over the video. The overlay window owns an item from the moment it is
// handed over: it sets the timer ids, flips the visible flag while the item blinks and deletes it. An item
// only knows how to draw itself into a rectangle.
#pragma once

#include "messaging/Message.h"

#include <afx.h>
#include <mfc/CDC.h>
#include <mfc/CRect.h>
#include <mfc/CString.h>

class COverlayItem : public CMessage {
    friend class COverlayWnd;

public:
    COverlayItem(int lifetime, BYTE replaceSameType, int priority, int blinkPeriod, BYTE exclusive);
    ~COverlayItem() override;

    // Draws into a memory DC whose background mode is transparent; every object selected is deselected again.
    virtual void Display(CDC* pDC, CRect rect) = 0;

    DWORD GetLifeTimerID() const { return m_nLifeTimerID; }
    DWORD GetBlinkTimerID() const { return m_nBlinkTimerID; }
    BYTE IsVisible() const { return m_bVisible; }
    BYTE IsReplaceSameType() const { return m_bReplaceSameType; }
    BYTE IsExclusive() const { return m_bExclusive; }
    int GetLifetime() const { return m_nLifetime; }
    int GetPriority() const { return m_nPriority; }
    int GetBlinkPeriod() const { return m_nBlinkPeriod; }

    // Text colours of the indicators.
    static constexpr COLORREF kGreen = RGB(20, 235, 20);
    static constexpr COLORREF kRed = RGB(235, 20, 20);

protected:
    // A centred line in a rounded black box.
    void DrawRoundedItem(CDC* pDC, CRect rect, int y, const CString& text);
    // A label and its value, right-aligned, in one rounded black box.
    void DrawRoundedItem(CDC* pDC, CRect rect, int leftX, int rightX, int y, const CString& label, const CString& value,
                         bool pathEllipsis);

private:
    DWORD m_nLifeTimerID = 0;
    DWORD m_nBlinkTimerID = 0;
    BYTE m_bVisible = 1;
    BYTE m_bReplaceSameType;
    BYTE m_bExclusive;
    int m_nLifetime;
    int m_nPriority;
    int m_nBlinkPeriod;
};
