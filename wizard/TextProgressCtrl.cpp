/*
 * Draws a progress bar with text from its own fields. SetPos stores the position and repaints only
 * if the bar's width in pixels changes; OnPaint works out bar and percentage afresh from position
 * and range. The window-text messages are answered from m_strText, which replaces the percentage
 * when it is not empty. The setters for range and step just store their values.
 */
#include "TextProgressCtrl.h"

#include "MemDC.h"

#include "mfc/CPaintDC.h"
#include "mfc/CRgn.h"

#include <user/winuser.h>

#include <cstdio>
#include <cstring>

BEGIN_MESSAGE_MAP(CTextProgressCtrl, CProgressCtrl)
ON_WM_PAINT()
ON_WM_ERASEBKGND()
ON_WM_SIZE()
ON_MESSAGE(WM_SETTEXT, OnSetText)
ON_MESSAGE(WM_GETTEXT, OnGetText)
ON_MESSAGE(WM_GETTEXTLENGTH, OnGetTextLength)
END_MESSAGE_MAP()

CTextProgressCtrl::CTextProgressCtrl()
    : m_crBar(::GetSysColor(COLOR_HIGHLIGHT)), m_crBackground(::GetSysColor(COLOR_WINDOW)),
      m_crTextOverBackground(::GetSysColor(COLOR_HIGHLIGHT)), m_crTextOverBar(::GetSysColor(COLOR_WINDOW)) {}

CTextProgressCtrl::~CTextProgressCtrl() = default;

void CTextProgressCtrl::SetRange(int nLower, int nUpper) {
    m_nMin = nLower;
    m_nMax = nUpper;
}

void CTextProgressCtrl::GetRange(int& nLower, int& nUpper) const {
    nLower = m_nMin;
    nUpper = m_nMax;
}

int CTextProgressCtrl::SetPos(int nPos) {
    if (!::IsWindow(m_hWnd))
        return -1;
    const int previous = m_nPos;
    m_nPos = nPos;
    CRect client;
    GetClientRect(&client);
    // The 64-bit arithmetic keeps wide ranges from overflowing. In a 200 pixel client with range 0
    // to 1000, position 25 gives width 5 and position 26 still 5, so nothing is redrawn; an empty
    // range gives 0 instead of a division by zero.
    const long long span = static_cast<long long>(m_nMax) - m_nMin;
    const int width =
        span != 0 ? static_cast<int>(client.Width() * (static_cast<long long>(m_nPos) - m_nMin) / span) : 0;
    if (width != m_nBarWidth) {
        m_nBarWidth = width;
        RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    }
    return previous;
}

int CTextProgressCtrl::OffsetPos(int nPos) {
    return SetPos(m_nPos + nPos);
}

int CTextProgressCtrl::SetStep(int nStep) {
    const int previous = m_nStepSize;
    m_nStepSize = nStep;
    return previous;
}

int CTextProgressCtrl::StepIt() {
    return SetPos(m_nPos + m_nStepSize);
}

void CTextProgressCtrl::SetShowText(bool bShow) {
    if (bShow != m_bShowText && ::IsWindow(m_hWnd)) {
        m_bShowText = bShow;
        Invalidate();
        return;
    }
    m_bShowText = bShow;
}

BOOL CTextProgressCtrl::OnEraseBkgnd(CDC*) {
    return TRUE; // the paint covers the whole client area
}

void CTextProgressCtrl::OnSize(UINT nType, int cx, int cy) {
    CProgressCtrl::OnSize(nType, cx, cy);
    // No position within the range gives a width of -1, so the next such SetPos repaints.
    m_nBarWidth = -1;
}

void CTextProgressCtrl::OnPaint() {
    CPaintDC paint(this);
    ++m_nPaints;
    // Checked only after CPaintDC exists: its BeginPaint validates the window, without which
    // WM_PAINT would keep coming. An empty or reversed range draws nothing.
    if (m_nMin >= m_nMax)
        return;
    const double fraction =
        (static_cast<double>(m_nPos) - m_nMin) / (static_cast<double>(m_nMax) - static_cast<double>(m_nMin));
    CRect client;
    GetClientRect(&client);
    // Declared after paint and so destroyed before it: its destructor copies the picture over, on
    // the early return below as well.
    CMemDC dc(&paint);
    CRect bar = client, rest = client;
    bar.right = client.left + static_cast<int>(client.Width() * fraction);
    rest.left = bar.right;
    dc.FillSolidRect(&bar, m_crBar);
    dc.FillSolidRect(&rest, m_crBackground);
    if (!m_bShowText)
        return;
    CString text = m_strText;
    if (text.IsEmpty()) {
        char percent[16];
        std::snprintf(percent, sizeof percent, "%d%%", static_cast<int>(fraction * 100.0));
        text = percent;
    }
    dc.SetBkMode(TRANSPARENT);
    const UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    // The same centred text is drawn twice, each time clipped to one part, so a letter on the edge
    // changes colour in the middle. Restoring drops the clip; otherwise the second pass would be
    // left with the empty overlap of both parts.
    for (int part = 0; part < 2; ++part) {
        const CRect& clip = part == 0 ? bar : rest;
        if (clip.IsRectEmpty())
            continue;
        const int saved = dc.SaveDC();
        dc.IntersectClipRect(&clip);
        dc.SetTextColor(part == 0 ? m_crTextOverBar : m_crTextOverBackground);
        CRect area = client;
        dc.DrawText(text, &area, format);
        dc.RestoreDC(saved);
    }
}

LRESULT CTextProgressCtrl::OnSetText(WPARAM, LPARAM lParam) {
    const char* text = reinterpret_cast<const char*>(lParam);
    // Null counts as empty and brings the percentage back.
    const CString next = text ? CString(text) : CString();
    if (next != m_strText) {
        m_strText = next;
        if (::IsWindow(m_hWnd))
            RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE);
    }
    return TRUE;
}

LRESULT CTextProgressCtrl::OnGetText(WPARAM wParam, LPARAM lParam) {
    char* buffer = reinterpret_cast<char*>(lParam);
    // A zero size must stop here, since wParam - 1 is unsigned and would wrap round. With room for
    // 5, "Scanning" is copied as "Scan" and 4 is returned.
    if (!buffer || wParam == 0)
        return 0;
    // The copy keeps room for the terminator, so a full buffer stays a string.
    const size_t count = std::min<size_t>(wParam - 1, static_cast<size_t>(m_strText.GetLength()));
    std::memcpy(buffer, static_cast<LPCSTR>(m_strText), count);
    buffer[count] = '\0';
    return static_cast<LRESULT>(count);
}

LRESULT CTextProgressCtrl::OnGetTextLength(WPARAM, LPARAM) {
    return m_strText.GetLength();
}
