// What the video window's sources share: the registry key, the look library's resources, the limits and the
// rectangle helpers.
#pragma once

#include "KestoStrIds.h"
#include "videownd/VideoWnd.h"

#include <algorithm>
#include <cmath>

namespace videownd {

inline constexpr char kVideoWindowKey[] = "Software\\Vorkel\\Telvio\\VideoWindow";
inline constexpr char kSizeMutexName[] = "VorkelSizeMutex";

constexpr float kDefaultAspectRatio = 1.333f;
constexpr UINT kTitleString = 128;

// Look-library resources.
constexpr UINT kFullScreenBandBitmap = 100;
constexpr UINT kOuterSkinBitmap = 101;
constexpr UINT kInnerSkinBitmap = 104;
constexpr UINT kHitBorderPlacement = 363;
constexpr UINT kReservedPlacement = 364;
constexpr UINT kCornerPlacement = 365;
constexpr UINT kBandWidthPlacement = 366;
constexpr UINT kInnerMarginPlacement = 367;
constexpr UINT kFillColour = 370;
constexpr UINT kCloseButtonUp = 215;
constexpr UINT kCloseButtonDown = 216;
constexpr UINT kCloseButtonOver = 217;
// The size of the close button's pictures.
constexpr int kPreviewCloseMinSize = 19;

// The display driver's escape and its two queries.
constexpr int kDriverEscape = 0x8009;
constexpr DWORD kDualHeadQuery = 0x70000010;
constexpr DWORD kMultiDisplayQuery = 0x7000000a;

constexpr int kOSFamilyNT = 2;

// The rubber band: refreshed every 10 ms, each overlay item living 15 ms.
constexpr UINT kRubberBandPeriod = 10;
constexpr int kRubberBandLife = 15;
constexpr UINT kToolTipPeriod = 3000;

// Ratios a crop keeps.
constexpr float kStandardRatio = 1.333f;
constexpr float kWideRatio = 1.777f;

// A stored position beyond these is not one this program wrote.
constexpr int kMaxStoredCoordinate = 32768;

constexpr UINT kShowRemoteString = IDS_VIDEOWND_SHOW_REMOTE;
constexpr UINT kHideRemoteString = IDS_VIDEOWND_HIDE_REMOTE;
constexpr UINT kResetString = IDS_VIDEOWND_RESET;
constexpr UINT kFrontString = IDS_VIDEOWND_FRONT;

constexpr int kRemoteId = 1;
constexpr int kWheelNotch = 120;
constexpr double kMegabyte = 1048576.0;
constexpr double kKilobyte = 1024.0;
// Longest name a dropped file may have.
constexpr UINT kMaxDroppedName = 260;

inline int Nearest(double value) {
    return static_cast<int>(value + 0.5);
}

inline bool PlausibleRatio(float ratio) {
    return std::isfinite(ratio) && ratio >= 0.1f && ratio <= 10.0f;
}

inline bool PlausiblePosition(const CRect& r) {
    auto inRange = [](LONG v) { return v > -kMaxStoredCoordinate && v < kMaxStoredCoordinate; };
    return inRange(r.left) && inRange(r.top) && inRange(r.right) && inRange(r.bottom) &&
           r.Width() >= CVideoWnd::kMinRequestedSize && r.Height() >= CVideoWnd::kMinRequestedSize;
}

// The work area of the monitor nearest to the rectangle; false when there is none.
inline bool WorkAreaOf(const CRect& r, CRect* area) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoA(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &info))
        return false;
    *area = info.rcWork;
    return true;
}

// The rectangle moved inside the work area of its monitor (its top-left edges first when it is larger).
inline CRect ShiftIntoWorkArea(CRect r) {
    CRect area;
    if (!WorkAreaOf(r, &area))
        return r;
    if (r.right > area.right)
        r.OffsetRect(area.right - r.right, 0);
    if (r.bottom > area.bottom)
        r.OffsetRect(0, area.bottom - r.bottom);
    if (r.left < area.left)
        r.OffsetRect(area.left - r.left, 0);
    if (r.top < area.top)
        r.OffsetRect(0, area.top - r.top);
    return r;
}

// The rectangle scaled down, keeping its proportions, until it fits the work area of its monitor, and moved
// inside it.
inline CRect ShrinkIntoWorkArea(CRect r) {
    CRect area;
    if (r.Width() <= 0 || r.Height() <= 0 || !WorkAreaOf(r, &area))
        return r;
    const double scale =
        std::min({1.0, static_cast<double>(area.Width()) / r.Width(), static_cast<double>(area.Height()) / r.Height()});
    return ShiftIntoWorkArea(CRect(r.left, r.top, r.left + static_cast<int>(r.Width() * scale),
                                   r.top + static_cast<int>(r.Height() * scale)));
}

inline DWORD LittleEndianWord(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
           static_cast<DWORD>(p[3]) << 24;
}

inline long long IntersectionArea(const CRect& a, const CRect& b) {
    CRect both;
    if (!both.IntersectRect(&a, &b))
        return 0;
    return static_cast<long long>(both.Width()) * both.Height();
}

} // namespace videownd
