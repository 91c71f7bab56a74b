// The overlay window: takes over the painting of the video renderer's window while it holds items. Each paint
// fills a memory bitmap with the fill colour (the colour the video shows through), lets every visible item draw
// into it in draw order and copies it onto the window. It owns the items, runs their life and blink timers,
// keeps at most 10 of them, applies the replace, toggle and exclusive rules, and switches the graph's closed
// captions off while items are shown.
//
// AddItem, Clear, ClearNotInfinite, Enable, Disable and SetColorKey come from the user-interface thread; paints
// and timers run on the thread of the video window. Every operation but SetColorKey holds the window's
// re-entrant lock for its whole run; a window is never updated (painted synchronously) with the lock held, since
// its paint takes the lock on the window's own thread.
#pragma once

#include "OverlayItem.h"

#include "threads/Win32CriticalSection.h"

#include <afx.h>
#include <dshow/axextend.h>
#include <mfc/CWnd.h>

#include <list>
#include <map>
#include <memory>
#include <vector>

class COverlayWnd : public CWnd {
public:
    static constexpr int kMaxItems = 10;
    static constexpr DWORD kLastLifeTimerID = 32766;
    static constexpr DWORD kFirstBlinkTimerID = 32767;
    static constexpr DWORD kLastBlinkTimerID = 65536;
    // The timer that checks whether the video window moved.
    static constexpr UINT_PTR kMoveCheckTimerID = static_cast<UINT_PTR>(0xFFFFFFFFu);

    COverlayWnd();
    ~COverlayWnd() override;
    COverlayWnd(const COverlayWnd&) = delete;
    COverlayWnd& operator=(const COverlayWnd&) = delete;

    // Attaches to the renderer's window; the line decoder (may be null) gives caption control.
    void Enable(HWND hVideoWnd, IUnknown* pLine21Decoder);
    // Detaches; nothing when detached.
    void Disable();
    // Takes the item over, whatever the outcome. Throws COverlayWndException when it cannot be shown.
    virtual void AddItem(COverlayItem* pItem);
    // RGB(8, 8, 8) over a mixer, else RGB(0, 48, 0); the key itself does not change the fill colour.
    void SetColorKey(COLORREF key, bool mixer);
    void Clear();
    // Removes every item that has a lifetime or is exclusive.
    void ClearNotInfinite();
    // Draws the items into the target over the rectangle; false (nothing drawn) when there is no item.
    bool DrawOverlays(CDC* pDC, CRect* pRect);

    COLORREF GetFillColor() const { return m_crFill; }
    HWND GetVideoWindow() const { return m_hVideoWnd; }
    // For inspection on the owner's thread: the number of items, their ids in draw order, and the item held
    // under an id (null when none; valid while it is held).
    int GetItemCount();
    std::vector<DWORD> GetDrawOrder();
    const COverlayItem* GetItem(DWORD id);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;
    void OnTimer(UINT_PTR nIDEvent) override;

    DWORD GetTimerID();
    DWORD GetBlinkTimerID();
    bool HoldsItems();
    // Erases the item and its id from the draw order (the map deletes it).
    void EraseItem(DWORD id);

    HWND m_hVideoWnd = nullptr;
    WNDPROC m_pfnPreviousProc = nullptr;
    CRect m_rectLastWindow;
    COLORREF m_crFill = RGB(255, 255, 0);
    std::list<DWORD> m_drawOrder;
    DWORD m_nLifeTimerCounter = 0;
    DWORD m_nBlinkTimerCounter = 0;
    BYTE m_bExclusiveShown = 0;
    BYTE m_bCaptionsWereOn = 0;
    std::map<DWORD, std::unique_ptr<COverlayItem>> m_items;
    CWin32CriticalSection m_lock;
    IAMLine21Decoder* m_pCaptionDecoder = nullptr;
};
