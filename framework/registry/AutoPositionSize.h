// A window that remembers its rectangle between runs ("Position" under its key) and is placed so that it stays
// inside the work area of a display; a popup goes on the display under the mouse cursor and off the task bar.
#pragma once

#include "registry/RegistryPersistence.h"

#include <afx.h>

#include <memory>

class CWnd;

class CAutoPositionSize {
public:
    // No persistence: placement from a given rectangle only.
    explicit CAutoPositionSize(bool popup);
    // Position and size are restored from "Position" under the key.
    CAutoPositionSize(const CString& key, const CRect& defaultRect);
    // Only the top-left corner is restored; the window keeps its size.
    CAutoPositionSize(const CString& key, const CPoint& defaultTopLeft);
    // Writes the held position.
    virtual ~CAutoPositionSize();
    CAutoPositionSize(const CAutoPositionSize&) = delete;
    CAutoPositionSize& operator=(const CAutoPositionSize&) = delete;

    // Places the window from the stored rectangle; useStoredDisplay: on the display that holds that rectangle
    // (this placement only), else on the window's nearest display. Returns the window's new rectangle.
    CRect CheckPositionSize(CWnd* wnd, bool useStoredDisplay);
    // Places the window from the given rectangle.
    CRect CheckPositionSize(CWnd* wnd, const CRect& rect);
    // The rectangle to write at destruction.
    void UpdatePositionSize(const CRect& rect);
    CRect GetPositionSize();

protected:
    CRect DoCheckPositionSize(CWnd* wnd, CRect rect);
    void MoveWindowInDesktop(CWnd* wnd, CRect& rect);
    // The work area of the display the window belongs on; false when none can be told.
    bool GetDisplayArea(CWnd* wnd, CRect& area);

private:
    std::unique_ptr<CRegistryPersistence<CRect>> m_position;
    BOOL m_keepSize;
    bool m_popup;
    bool m_useStoredDisplay;
};
