// The picture-in-picture window of time shift: a bordered popup over the video window in which the playback
// device shows the second picture. The user's mouse belongs to the video window, so every mouse message is
// handed on to its owner at the same screen point.
#pragma once

#include <afx.h>

#include "mfc/CWnd.h"

class CPIPWnd : public CWnd {
public:
    explicit CPIPWnd(CWnd* pOwner) : m_pOwner(pOwner) {}
    ~CPIPWnd() override;
    CPIPWnd(const CPIPWnd&) = delete;
    CPIPWnd& operator=(const CPIPWnd&) = delete;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    CWnd* m_pOwner; // not owned
};
