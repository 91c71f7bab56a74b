// The picture-in-picture window of time shift: a bordered popup over the video window in which the playback
// device shows the second picture. The user's mouse belongs to the video window, so the clicks and wheel turns
// on the small picture are handed on to it as they came, and act as they would on the main picture.
#pragma once

#include <afx.h>

#include "mfc/CWnd.h"

class CPIPWnd : public CWnd {
public:
    explicit CPIPWnd(CWnd* pTarget) : m_pTarget(pTarget) {}
    ~CPIPWnd() override;
    CPIPWnd(const CPIPWnd&) = delete;
    CPIPWnd& operator=(const CPIPWnd&) = delete;

protected:
    afx_msg void OnLButtonDown(UINT nFlags, CPoint point) override;
    afx_msg void OnLButtonUp(UINT nFlags, CPoint point) override;
    afx_msg void OnLButtonDblClk(UINT nFlags, CPoint point) override;
    afx_msg void OnRButtonDown(UINT nFlags, CPoint point) override;
    afx_msg void OnRButtonDblClk(UINT nFlags, CPoint point) override;
    afx_msg BOOL OnMouseWheel(UINT nFlags, short zDelta, CPoint pt) override;

    DECLARE_MESSAGE_MAP()

private:
    // Sends the message to the target's window; 0 while it has none.
    LRESULT Forward(UINT message, UINT nFlags, CPoint point);

    CWnd* m_pTarget; // not owned
};
