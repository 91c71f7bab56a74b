/*
 * Runs the strip of toggle buttons that slides out from behind the big remote and back. Creating
 * the dialog builds the buttons and sets the height; afterwards each change of anchor or slide
 * offset ends in SetDlgWindowPos, which works out the window's place from those fields. SlideOut
 * and SlideIn only choose a direction and start a timer, and OnTimer does the moving. Clicks go to
 * the owner remote, while the checked states also follow the show messages that arrive through
 * Receive. The remote must be detached before it is destroyed, because its pointers are used here
 * without owning it.
 */
#include "SidePanel.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/Dispatcher.h"
#include "messaging/PanelMessages.h"
#include "resources/ResourceManager.h"
#include "wrappers/QuorvelCtrlEx.h"

#include "mfc/CPaintDC.h"
#include "mfc/EventSinkMap.h"

#include <typeinfo>

namespace {

// Cannot collide with a real RGB colour, whose high byte is zero.
constexpr COLORREF kNone = static_cast<COLORREF>(-1);

// The fields' order of the buttons.
constexpr UINT kButtonIds[10] = {20140, 20141, 20143, 20142, 20144, 20149, 20146, 20147, 20148, 20157};

} // namespace

// The guide's id 20157 lies outside the 20140 to 20149 range of the event map below, so it has an
// entry of its own; a new button outside both would never reach OnClickButton.
BEGIN_MESSAGE_MAP(CSidePanel, CDialogEx)
ON_WM_PAINT()
ON_WM_TIMER()
ON_WM_LBUTTONDOWN()
ON_WM_MOUSEMOVE()
ON_WM_LBUTTONUP()
ON_WM_WINDOWPOSCHANGED()
ON_WM_SETCURSOR()
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CSidePanel, CDialogEx)
ON_EVENT_RANGE(CSidePanel, 20140, 20149, DISPID_CLICK, OnClickButton, VTS_NONE)
ON_EVENT_RANGE(CSidePanel, CSidePanel::kGuideButtonId, CSidePanel::kGuideButtonId, DISPID_CLICK, OnClickButton,
               VTS_NONE)
END_EVENTSINK_MAP()

CSidePanel::CSidePanel(CWnd* pOwner, CDispatcher* pDispatcher, CWnd* pBigRemote, bool europeanMode, int systemKind,
                       bool canRecord, bool captions)
    : CDialogEx(0, nullptr, false, true), m_bEuropeanMode(europeanMode ? 1 : 0), m_pOwner(pOwner),
      m_pBigRemote(pBigRemote), m_nSystemKind(systemKind), m_bCanRecord(canRecord ? 1 : 0),
      m_bCaptions(captions ? 1 : 0) {
    // The dispatcher may be null; the panel is then not registered here. No window exists yet
    // either: CreateWnd makes it.
    if (pDispatcher)
        AddToDispatcher(pDispatcher);
}

// The timer stops and the buttons go while their parent window still exists, and the panel leaves
// its dispatchers before that window is destroyed.
CSidePanel::~CSidePanel() {
    StopSlideTimer();
    for (int i = 9; i >= 0; --i)
        m_pButtons[i].reset();
    RemoveFromAllDispatchers();
    if (m_hWnd)
        DestroyWindow();
}

// Gives the index into m_pButtons, or -1 for an unknown id. OnInitDialog uses the result
// unchecked, so every id in its order table must also stand in kButtonIds.
int CSidePanel::Slot(UINT id) const {
    for (int i = 0; i < 10; ++i)
        if (kButtonIds[i] == id)
            return i;
    return -1;
}

// The ordinary lookup for SetLooks, Receive and OnClickButton as well. Null means either an
// unknown id or a button that this configuration does not have, so callers must check.
CQuorvelCtrlEx* CSidePanel::ButtonForTesting(UINT id) const {
    const int slot = Slot(id);
    return slot < 0 ? nullptr : m_pButtons[slot].get();
}

int CSidePanel::GetNumberOfButtons() const {
    int n = 0;
    for (const auto& b : m_pButtons)
        n += b ? 1 : 0;
    return n;
}

void CSidePanel::CreateWnd() {
    {
        // Lives only for this block, so it is gone before the styles and looks are set, and also
        // on the early return.
        CResourceManager library(1);
        if (!Create(kTemplate, m_pOwner)) {
            TRACE_ERROR("CSidePanel::CreateWnd -> could not create the dialog\n");
            return;
        }
    }
    ShowWindow(SW_HIDE);
    ModifyStyle(WS_POPUP, WS_CLIPSIBLINGS);
    ModifyStyleEx(WS_EX_NOPARENTNOTIFY | WS_EX_CONTROLPARENT | WS_EX_TOPMOST, 0);
    SetLooks();
    SetDlgWindowPos();
    SetRoundCorners(32, 32);
    // Set only after everything above succeeded; a failed Create leaves it 0 and EnsureCreated
    // tries again on its next call.
    m_bCreated = 1;
}

BOOL CSidePanel::OnInitDialog() {
    CDialogEx::OnInitDialog();
    const bool tvViewer = m_nSystemKind == 1 && !m_bEuropeanMode;
    // Top to bottom, each present under its condition.
    const struct {
        UINT id;
        bool present;
    } order[] = {{20140, true},
                 {20142, m_bCanRecord != 0},
                 {20141, true},
                 {20143, true},
                 {20144, m_bCaptions != 0},
                 {20147, m_bCanRecord != 0},
                 {20146, true},
                 {20148, tvViewer},
                 {20149, true},
                 {kGuideButtonId, m_nSystemKind != 2}};
    // The start value of last only matters if no row is present.
    int y = 15, last = 15 - 25;
    for (const auto& entry : order) {
        if (!entry.present)
            continue;
        try {
            m_pButtons[Slot(entry.id)] =
                std::make_unique<CQuorvelCtrlEx>(this, entry.id, 0, CPoint(13, y), true, true, false);
        } catch (const CQuorvelCtrlExException&) {
            // The button stays empty and is skipped wherever the panel uses it.
        }
        // A button whose creation failed still takes its row, so the ones below keep their places
        // and the height does not shrink.
        last = y;
        y += 25;
    }
    // The last row's top plus 40. Eight buttons end at 15 + 7 * 25 = 190, giving 230; all ten end
    // at 240, giving 280.
    m_nHeight = last + 40;
    SetLooks();
    SetDlgWindowPos();
    // The base laid its title bar out at the template's width, wider than the strip: lay it out again at the
    // strip's own, so that the close button lies inside the panel.
    CDialogEx::SetLooks(false);
    return TRUE;
}

void CSidePanel::EnableButtons(bool enable) {
    for (auto& button : m_pButtons)
        if (button)
            button->Enable(enable ? TRUE : FALSE);
}

void CSidePanel::SetLooks() {
    struct Looks {
        UINT id;
        UINT pictures[5];
        UINT tip;
    };
    const bool eu = m_bEuropeanMode != 0;
    const Looks table[] = {
        {20140, {135, 136, 137, 0, 212}, 1337},
        {20142, {251, 248, 250, 0, 249}, 1339},
        {20141, {199, 210, 211, 0, 209}, 1338},
        {20143, {256, 258, 259, 0, 257}, 1340},
        {20144, {eu ? 391u : 269u, eu ? 403u : 268u, eu ? 401u : 266u, 0, eu ? 402u : 267u}, eu ? 1346u : 1345u},
        {20147, {278, 280, 281, 0, 279}, 1343},
        {20146, {274, 276, 277, 0, 275}, 1342},
        {20148, {394, 393, 404, 0, 392}, 1344},
        {20149, {521, 520, 518, 0, 519}, 1588},
        {kGuideButtonId, {570, 571, 572, 0, 573}, kGuideTip},
    };
    for (const Looks& l : table)
        if (CQuorvelCtrlEx* button = ButtonForTesting(l.id))
            button->SetLooks(l.pictures[0], l.pictures[1], l.pictures[2], l.pictures[3], l.pictures[4], 0, kNone, 0,
                             nullptr, kNone, kNone, l.tip);
}

void CSidePanel::SetDlgWindowPos() {
    if (!m_hWnd)
        return;
    // SetWindowPos sends WM_WINDOWPOSCHANGED before it returns, and OnWindowPosChanged would call
    // back into this method without end if the flag were not set around it.
    m_bPlacing = true;
    // Passing the remote as the window to insert after puts the strip directly behind it. With no
    // remote the z-order is left alone.
    SetWindowPos(m_pBigRemote, m_nAnchorX + m_nSlideOffset, m_nAnchorY, m_nWidth, m_nHeight,
                 SWP_NOACTIVATE | SWP_NOOWNERZORDER | (m_pBigRemote ? 0 : SWP_NOZORDER));
    m_bPlacing = false;
}

void CSidePanel::EnsureCreated() {
    if (!m_hWnd)
        CreateWnd();
    SetDlgWindowPos();
}

void CSidePanel::SetPosition(int x, int y) {
    // With the width of 150 the anchor is x - 50. The closed offset of 50 brings the strip's left
    // edge back to x, and offset 0 leaves 50 pixels showing to the left of it.
    m_nAnchorX = x - m_nWidth + 100;
    m_nAnchorY = y + 75;
    SetDlgWindowPos();
}

// A running timer is kept, so a call in the middle of a slide just turns it round from the current
// offset. When the strip is already fully out, the first tick stops the timer again.
void CSidePanel::SlideOut() {
    if (m_hWnd)
        ShowWindow(SW_SHOWNOACTIVATE);
    if (!m_nSlideTimer && m_hWnd)
        m_nSlideTimer = SetTimer(kSlideTimer, kSlidePeriod, nullptr);
    m_bOpen = 1;
}

// The window stays visible while it slides; OnTimer hides it at the end.
void CSidePanel::SlideIn() {
    if (!m_nSlideTimer && m_hWnd)
        m_nSlideTimer = SetTimer(kSlideTimer, kSlidePeriod, nullptr);
    m_bOpen = 0;
}

void CSidePanel::StopSlideTimer() {
    if (m_nSlideTimer && m_hWnd)
        KillTimer(kSlideTimer);
    m_nSlideTimer = 0;
}

void CSidePanel::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != kSlideTimer) {
        CDialogEx::OnTimer(nIDEvent);
        return;
    }
    const int range = m_nWidth - 100;
    // A range of 50 gives steps of 5, so a full slide takes ten ticks of 20 ms.
    const int step = range / 10;
    if (m_bOpen) {
        if (m_nSlideOffset > 0) {
            m_nSlideOffset -= step;
            // From 10 the offset becomes 5 and the slide goes on; from 5 it becomes 0, which is
            // less than a step, so the code below settles it at exactly 0 and stops the timer.
            if (m_nSlideOffset >= step) {
                SetDlgWindowPos();
                return;
            }
        }
        m_nSlideOffset = 0;
        StopSlideTimer();
    } else {
        if (m_nSlideOffset < range) {
            const int old = m_nSlideOffset;
            m_nSlideOffset += step;
            // Goes on only if another whole step still fits: from 40 the offset becomes 45 and 50
            // >= 50 holds, while from 45 the test 50 >= 55 fails and the slide ends at 50.
            if (range >= old + 2 * step) {
                SetDlgWindowPos();
                return;
            }
        }
        m_nSlideOffset = range;
        StopSlideTimer();
        ShowWindow(SW_HIDE);
    }
    SetDlgWindowPos();
}

void CSidePanel::ShowWithRemote(bool hidden) {
    if (!m_hWnd)
        return;
    // Hiding leaves m_bOpen as it is, which is how an open strip comes back with its remote and a
    // closed one stays hidden.
    if (hidden) {
        ShowWindow(SW_HIDE);
    } else if (m_bOpen) {
        ShowWindow(SW_SHOWNOACTIVATE);
        SlideOut();
    }
}

void CSidePanel::ShowTooltips(bool show) {
    for (auto& button : m_pButtons)
        if (button)
            button->SetShowToolTip(show ? TRUE : FALSE);
}

void CSidePanel::OnClickButton(UINT id) {
    CQuorvelCtrlEx* button = ButtonForTesting(id);
    // After DetachRemote the owner is null and clicks are dropped.
    if (m_pOwnerRemote && button)
        m_pOwnerRemote->OnSidePanelButton(id, button->GetCheck() != FALSE);
}

void CSidePanel::Receive(CMessage* message) {
    // Compares exact types, so a class derived from one of these messages would be ignored.
    const std::type_info& type = typeid(*message);
    if (type == typeid(CCommandNewLookMsg)) {
        CResourceManager look(2);
        if (m_hWnd)
            Invalidate(TRUE);
        SetLooks();
        // The title bar's close button takes the new look's face too.
        if (m_hWnd)
            CDialogEx::SetLooks(false);
    } else if (type == typeid(CToolboxShowMsg)) {
        auto* show = static_cast<CToolboxShowMsg*>(message);
        const int id = show->GetToolboxID();
        const struct {
            UINT control;
            int panel, alternate;
        } map[] = {{20140, 1, -1}, {20141, 2, -1}, {20142, 3, -1}, {20143, 4, -1},  {20144, 5, 10},
                   {20146, 6, -1}, {20147, 7, -1}, {20148, 9, -1}, {20149, 13, -1}, {kGuideButtonId, kGuidePanel, -1}};
        for (const auto& m : map) {
            if ((m.control == 20142 || m.control == 20147) && !m_bCanRecord)
                continue;
            if (m.control == 20144 && !m_bCaptions)
                continue;
            // Id 0 addresses every toggle at once. Otherwise one toggle matches its panel, and
            // 20144 answers to both 5 and 10.
            if (id != 0 && id != m.panel && id != m.alternate)
                continue;
            if (CQuorvelCtrlEx* button = ButtonForTesting(m.control))
                button->SetCheck(show->GetShow() ? TRUE : FALSE);
        }
    }
}

// The strip has no title: the skinned dialog's title band, dark at its left end, would stand as a black
// rounded block behind the first toggle. The background and the toggles paint themselves.
void CSidePanel::OnPaint() {
    // Constructing the paint DC validates the update region; without it Windows would keep sending
    // WM_PAINT.
    CPaintDC dc(this);
}

void CSidePanel::OnLButtonDown(UINT nFlags, CPoint point) {
    // Capture keeps the mouse moves coming when the pointer leaves the narrow strip during a drag.
    SetCapture();
    m_bDragging = 1;
    ClientToScreen(&point);
    m_ptLastMouse = point;
    CDialogEx::OnLButtonDown(nFlags, point);
}

void CSidePanel::OnMouseMove(UINT nFlags, CPoint point) {
    ClientToScreen(&point);
    // Dragging the strip moves the remote, not the strip itself. Screen coordinates keep the
    // distance right even if this window moves meanwhile: from (400, 300) to (410, 305) the remote
    // goes 10 right and 5 down.
    if (m_bDragging && m_pBigRemote && m_pBigRemote->m_hWnd) {
        CRect remote;
        m_pBigRemote->GetWindowRect(&remote);
        m_pBigRemote->SetWindowPos(nullptr, remote.left + point.x - m_ptLastMouse.x,
                                   remote.top + point.y - m_ptLastMouse.y, 0, 0,
                                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    m_ptLastMouse = point;
    CDialogEx::OnMouseMove(nFlags, point);
}

void CSidePanel::OnLButtonUp(UINT nFlags, CPoint point) {
    ReleaseCapture();
    m_bDragging = 0;
    CDialogEx::OnLButtonUp(nFlags, point);
}

void CSidePanel::OnWindowPosChanged(WINDOWPOS* lpwndpos) {
    CDialogEx::OnWindowPosChanged(lpwndpos);
    // Back behind the remote after anything moved it; not again for its own placing.
    if (!m_bPlacing)
        SetDlgWindowPos();
}

BOOL CSidePanel::OnSetCursor(CWnd* /*pWnd*/, UINT /*nHitTest*/, UINT /*message*/) {
    // Takes the focus when the mouse is over the strip while the remote is active, with redrawing
    // off during the change.
    if (m_pBigRemote && GetActiveWindow() == m_pBigRemote) {
        SendMessage(WM_SETREDRAW, FALSE, 0);
        SetFocus();
        SendMessage(WM_SETREDRAW, TRUE, 0);
    }
    return TRUE;
}
