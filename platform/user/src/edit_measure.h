// Measuring the text of an edit control.
#pragma once

#include "ctlcommon.h"

namespace telvio::user::wm::edit {

// A DC of the control with its font selected, for measuring.
class MeasureDC {
public:
    MeasureDC(HWND hwnd, HFONT font) : hwnd_(hwnd), dc_(GetDC(hwnd)) { old_ = SelectObject(dc_, ctl::FontOr(font)); }
    ~MeasureDC() {
        SelectObject(dc_, old_);
        ReleaseDC(hwnd_, dc_);
    }
    MeasureDC(const MeasureDC&) = delete;
    MeasureDC& operator=(const MeasureDC&) = delete;
    HDC dc() const { return dc_; }
    int Width(const char* text, int n) const {
        if (n <= 0)
            return 0;
        SIZE sz{};
        GetTextExtentPoint32A(dc_, text, n, &sz);
        return sz.cx;
    }

private:
    HWND hwnd_;
    HDC dc_;
    HGDIOBJ old_;
};

} // namespace telvio::user::wm::edit
