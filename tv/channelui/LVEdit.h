// The list view's label editor, kept at a given position: the list view places it over its first column, and
// the channels editor edits other columns too.
#pragma once

#include "mfc/CEdit.h"

class CLVEdit : public CEdit {
public:
    CLVEdit() = default;
    ~CLVEdit() override;

    void SetPosition(int x, int y) {
        m_x = x;
        m_y = y;
    }
    int GetX() const { return m_x; }
    int GetY() const { return m_y; }

protected:
    afx_msg void OnWindowPosChanging(WINDOWPOS* lpwndpos) override;
    DECLARE_MESSAGE_MAP()

private:
    int m_x = 0;
    int m_y = 0;
};
