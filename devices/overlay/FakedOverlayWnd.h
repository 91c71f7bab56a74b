// The overlay window of live video from the card: besides drawing into the video window it can draw the items
// into the card's graphic overlay surface (through the scaler's still-image interface), for when the scaler
// shows the video without a colour-key overlay. The surface shows the video wherever it holds RGB(0, 48, 0).
#pragma once

#include "OverlayWnd.h"

#include "vtfilters/ScalerInterfaces.h"

class CFakedOverlayWnd : public COverlayWnd {
public:
    // Keeps a counted reference to the interface (may be null: faked mode then fails to draw and says so).
    explicit CFakedOverlayWnd(IStillImage* pStillImage);
    ~CFakedOverlayWnd() override;

    void AddItem(COverlayItem* pItem) override;
    // On: the items go to the card's graphic surface; off: into the video window.
    void UseFakedOverlay(bool on);

    bool IsFaked() const { return m_bFaked != 0; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;
    void OnTimer(UINT_PTR nIDEvent) override;

private:
    void PaintSurface();

    BYTE m_bFaked = 0;
    BYTE m_bRedrawPending = 0;
    CRect m_rectSurface;
    IStillImage* m_pStillImage = nullptr;
    COLORREF m_crSavedFill = RGB(0, 48, 0);
};
