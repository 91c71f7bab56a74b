/*
 * Lays out a strip of buttons as a row or a column inside a docking zone and hides those that do
 * not fit. The constructor fills m_layout, a list of non-owning pointers in which one shared
 * spacer marks the gaps, and PositionButtons walks that list whenever the zone or the orientation
 * changes. Dock chooses the orientation from the shape of the zone and answers with the wanted
 * size; a later zone change fits the strip into the real space. The toolbox picker builds a fresh
 * menu on each click, and its selection comes back through Receive.
 */
#include "MiniRemote.h"

#include "MiniRemoteSpacer.h"
#include "core/LogError.h"
#include "imaging/Image.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/VideoWndMessages.h"
#include "resources/ResourceManager.h"
#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"
#include "uikit/Tiler.h"
#include "wrappers/QuorvelCtrlEx.h"

#include "mfc/CPaintDC.h"
#include "mfc/EventSinkMap.h"

#include <algorithm>
#include <typeinfo>

namespace {
constexpr COLORREF kNone = static_cast<COLORREF>(-1);
const char kMiniRemoteKey[] = "Software\\Vorkel\\Telvio\\Mini Remote";
} // namespace

BEGIN_MESSAGE_MAP(CMiniRemote, CRemote)
ON_WM_ERASEBKGND()
ON_WM_PAINT()
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CMiniRemote, CRemote)
ON_EVENT(CMiniRemote, CMiniRemote::kPickerId, DISPID_CLICK, OnClickToolboxPicker, VTS_NONE)
END_EVENTSINK_MAP()

CMiniRemote::CMiniRemote(CWnd* pParent, CDispatcher* pDispatcher, bool europeanMode, int systemKind, bool canRecord,
                         bool captions)
    : CRemote(pDispatcher),
      m_orientation(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kMiniRemoteKey, "Orientation", kMiniRemoteHorizontal) {
    m_nRemoteID = 2;
    m_bEuropeanMode = europeanMode ? 1 : 0;
    m_nSystemKind = systemKind;
    m_bCanRecord = canRecord ? 1 : 0;
    m_bCaptions = captions ? 1 : 0;
    try {
        // With a null brush the system paints no background, and the redraw styles repaint the
        // whole strip when its size changes.
        const CString wndClass =
            AfxRegisterWndClass(CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS, ::LoadCursorA(nullptr, IDC_ARROW),
                                static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH)), nullptr);
        if (!CreateEx(0, wndClass, "Mini Remote window", WS_CHILD, CRect(0, 0, 0, 0), pParent, kWindowId))
            throw CQuorvelCtrlExException();
        // One object stands for all seven gaps, and the layout code recognises a gap by comparing
        // with this pointer.
        m_pGap = std::make_unique<CMiniRemoteSpacer>();
        struct Entry {
            std::unique_ptr<CQuorvelCtrlEx>* slot; // null: a gap
            UINT id;
            bool twoState;
        };
        // The order is both the order on screen and the priority: when space runs out, the buttons
        // at the end vanish first, so the snapshot goes before the others and close is the last to
        // go.
        const Entry entries[] = {
            {&m_pClose, kCloseId, false},
            {nullptr, 0, false},
            {&m_pToolboxPicker, kPickerId, false},
            {nullptr, 0, false},
            {&m_pSource, kSourceId, false},
            {nullptr, 0, false},
            {&m_pRewind, kRewindId, false},
            {&m_pStop, kStopId, false},
            {&m_pPause, kPauseId, true},
            {&m_pPlay, kPlayId, true},
            {&m_pFastForward, kFastForwardId, false},
            {&m_pRecord, kRecordId, false},
            {nullptr, 0, false},
            {&m_pVolumeDown, kVolumeDownId, false},
            {&m_pMute, kMuteId, true},
            {&m_pVolumeUp, kVolumeUpId, false},
            {nullptr, 0, false},
            {&m_pChannelDown, kChannelDownId, false},
            {&m_pChannelUp, kChannelUpId, false},
            {nullptr, 0, false},
            {&m_pJump, kJumpId, false},
            {nullptr, 0, false},
            {&m_pSnapshot, kSnapshotId, false},
        };
        for (const Entry& e : entries) {
            if (!e.slot) {
                m_layout.push_back(m_pGap.get());
                continue;
            }
            *e.slot = std::make_unique<CQuorvelCtrlEx>(this, e.id, 0, CPoint(0, 0), true, e.twoState, false);
            m_layout.push_back(e.slot->get());
        }
        // PositionButtons measures the button windows, so it runs after they have their pictures.
        // The empty rectangle asks for the full length without a limit.
        SetLooks();
        PositionButtons(CRect(0, 0, 0, 0));
    } catch (...) {
        // Since the constructor fails, the destructor body will not run; the members already built
        // are released by their own destructors.
        TRACE_ERROR("Unable to create the mini remote and/or one of its buttons\n");
        throw;
    }
}

// The layout holds raw pointers, so it is emptied before the picker button it points to is
// destroyed.
CMiniRemote::~CMiniRemote() {
    m_pPickerMenu.reset();
    m_layout.clear();
    m_pToolboxPicker.reset();
    m_pBackground.reset();
}

CQuorvelCtrlEx* CMiniRemote::ButtonForTesting(UINT id) const {
    return id == kPickerId ? m_pToolboxPicker.get() : Button(id);
}

bool CMiniRemote::IsVertical() const {
    return static_cast<const eMiniRemoteOrientation&>(m_orientation) == kMiniRemoteVertical;
}

void CMiniRemote::SetLooks() {
    {
        // The resource manager exists only for this block, around the loading of the background.
        CResourceManager look(2);
        try {
            m_pBackground = std::make_unique<CImage>(kBackgroundBitmap);
        } catch (...) {
            // Without its background the remote paints nothing behind the buttons.
            TRACE_ERROR("CMiniRemote::SetLooks -> The look has no background for the mini remote\n");
            // A failed load leaves the pointer unassigned, so without this reset the background of
            // the previous look would stay.
            m_pBackground.reset();
        }
    }
    struct Looks {
        CQuorvelCtrlEx* button;
        UINT pictures[5];
        COLORREF transparent;
        UINT tip;
    };
    const Looks table[] = {
        {m_pClose.get(), {464, 463, 0, 0, 462}, RGB(255, 0, 255), 1306},
        {m_pToolboxPicker.get(), {352, 351, 0, 0, 350}, kNone, 1347},
        {m_pVolumeUp.get(), {282, 361, 0, 282, 360}, kNone, 1319},
        {m_pVolumeDown.get(), {359, 358, 0, 359, 357}, kNone, 1320},
        {m_pChannelUp.get(), {287, 286, 0, 287, 285}, kNone, 1321},
        {m_pChannelDown.get(), {284, 283, 0, 284, 362}, kNone, 1322},
        {m_pPlay.get(), {315, 314, 312, 315, 313}, kNone, 1323},
        {m_pStop.get(), {341, 340, 0, 341, 339}, kNone, 1324},
        {m_pPause.get(), {311, 310, 308, 311, 309}, kNone, 1325},
        {m_pRewind.get(), {331, 330, 328, 331, 329}, kNone, 1326},
        {m_pFastForward.get(), {295, 294, 292, 295, 293}, kNone, 1327},
        {m_pRecord.get(), {327, 322, 320, 327, 321}, kNone, 1328},
        {m_pMute.get(), {307, 306, 304, 307, 305}, kNone, 1330},
        {m_pSource.get(), {302, 301, 0, 302, 300}, kNone, 1331},
        {m_pSnapshot.get(), {338, 333, 0, 0, 332}, kNone, 1333},
        {m_pJump.get(), {424, 423, 0, 424, 422}, kNone, 1318},
    };
    // The table holds five pictures per button; the sixth argument is 0 for each of them.
    for (const Looks& l : table)
        if (l.button)
            l.button->SetLooks(l.pictures[0], l.pictures[1], l.pictures[2], l.pictures[3], l.pictures[4], 0,
                               l.transparent, 0, nullptr, kNone, kNone, l.tip);
}

// Fits the strip into rect and centres it there, or gives the window its natural size when rect is
// empty. The first walk measures, the window is sized from the result, and the second walk places
// the buttons.
void CMiniRemote::PositionButtons(const CRect& rect) {
    CRect r = rect;
    const bool wasVisible = IsWindowVisible() != FALSE;
    ShowWindow(SW_HIDE);
    const bool vertical = IsVertical();
    const bool unlimited = r.IsRectEmpty() != FALSE;
    const int limit = vertical ? r.Height() : r.Width();
    const int margin = vertical ? 21 : 13;
    // Returns length along the strip as cx and thickness as cy, so the walk need not care about
    // direction: a button 30 wide and 20 high gives (20, 30) in a vertical strip.
    auto extent = [vertical](CQuorvelCtrlEx* button) {
        CRect b;
        button->GetWindowRect(&b);
        return vertical ? CSize(b.Height(), b.Width()) : CSize(b.Width(), b.Height());
    };
    // The volume and the channel buttons belong together: each group shows whole or not at all (a channel down
    // without its up is of no use).
    auto groupLength = [&](std::size_t from) {
        // Sums the buttons from this entry up to the next gap or the end of the list.
        int length = 0;
        for (std::size_t i = from; i < m_layout.size() && m_layout[i] != m_pGap.get(); ++i)
            length += extent(m_layout[i]).cx;
        return length;
    };
    // One walk for measuring and one for placing, with the same tests; once an entry does not fit, none after
    // it does.
    auto walk = [&](bool place, int& thickness) {
        bool fits = true;
        int position = 8;
        int groupEnd = 0; // where the group the walk is in ends
        for (std::size_t i = 0; i < m_layout.size(); ++i) {
            CQuorvelCtrlEx* entry = m_layout[i];
            if (entry == m_pGap.get()) {
                // A gap adds 5 and is allowed only if another 8 would remain below the limit,
                // hence 13.
                fits = unlimited || (fits && position + 13 < limit);
                if (fits)
                    position += 5;
                continue;
            }
            const CSize size = extent(entry); // cx: length, cy: thickness
            // With three volume buttons of length 20 starting at 100, groupEnd is 160. In a
            // horizontal strip 160 + 13 must stay below the limit, so a limit of 170 refuses
            // volume down at once, although 120 + 13 would have fitted.
            if (entry == m_pVolumeDown.get() || entry == m_pChannelDown.get())
                groupEnd = position + groupLength(i);
            else if (i == 0 || m_layout[i - 1] == m_pGap.get())
                groupEnd = 0;
            // The old value of fits is part of the test, so one refusal rules out everything after
            // it, even a shorter button.
            fits = unlimited || (fits && std::max(groupEnd, position + static_cast<int>(size.cx)) + margin < limit);
            if (!fits) {
                entry->ShowWindow(SW_HIDE);
                continue;
            }
            // SWP_SHOWWINDOW also brings back buttons that an earlier, tighter layout had hidden.
            if (place) {
                const int x = vertical ? 8 : position, y = vertical ? position : 8;
                entry->SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
            }
            position += size.cx;
            thickness = std::max<int>(thickness, size.cy);
        }
        return position + 8;
    };
    int thickness = 0;
    const int length = walk(false, thickness);
    // The 16 is a border of 8 on both sides, so a thickness of 30 gives a window 46 across.
    if (unlimited)
        r = vertical ? CRect(0, 0, thickness + 16, length) : CRect(0, 0, length, thickness + 16);
    // Half the spare space goes before the strip: a zone 400 long with a strip of 340 starts it 30
    // in. In the unlimited case nothing is spare and the offset is 0.
    if (vertical)
        SetWindowPos(nullptr, r.left + (r.Width() - 16 - thickness) / 2, r.top + (r.Height() - length) / 2,
                     thickness + 16, length, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    else
        SetWindowPos(nullptr, r.left + (r.Width() - length) / 2, r.top + (r.Height() - thickness - 16) / 2, length,
                     thickness + 16, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    int unused = 0;
    walk(true, unused);
    // Dock sends this rectangle back as the wanted size, so it must be refreshed after each
    // layout.
    GetClientRect(&m_rcWindow);
    if (wasVisible)
        ShowWindow(SW_SHOW);
}

void CMiniRemote::Dock(CVideoWndDockingMsg* message) {
    const CRect& zone = message->GetRect();
    // A square zone counts as horizontal.
    const bool vertical = zone.Width() < zone.Height();
    if (vertical != IsVertical()) {
        m_orientation = vertical ? kMiniRemoteVertical : kMiniRemoteHorizontal;
        // The new direction is laid out without a limit, so the answer below is the full size and
        // not one cut to an earlier zone.
        PositionButtons(CRect(0, 0, 0, 0));
    }
    // The reply the video window reads: the size the remote wants in the zone.
    message->SetRect(m_rcWindow);
}

void CMiniRemote::Undock(CVideoWndDockingMsg* /*message*/) {
    // Orientation and layout are kept for the next docking.
    ShowWindow(SW_HIDE);
}

void CMiniRemote::ShowTooltips(bool show) {
    SetTip(m_pToolboxPicker.get(), show);
    SetTip(m_pSource.get(), show);
    CRemote::ShowTooltips(show);
}

BOOL CMiniRemote::OnEraseBkgnd(CDC* /*pDC*/) {
    // Reports the background as erased, which avoids flicker because OnPaint tiles the whole
    // client area.
    return TRUE;
}

void CMiniRemote::OnPaint() {
    // The paint DC is built before the early return because it validates the window; otherwise
    // WM_PAINT would keep arriving.
    CPaintDC dc(this);
    if (!m_pBackground)
        return;
    CRect client;
    GetClientRect(&client);
    try {
        CTiler().Tile(m_pBackground.get(), &dc, &client, 0);
    } catch (...) {
        // The exception stops here, so a failed tiling costs only the background and does not
        // leave the paint handler.
        TRACE_ERROR("CMiniRemote::OnPaint -> Unable to tile the background\n");
    }
}

void CMiniRemote::OnClickToolboxPicker() {
    CCommandQueryToolboxesMsg query;
    Dispatch(&query);
    // The old menu is destroyed before the new one with the same id is built; plain assignment
    // would let both exist for a moment.
    m_pPickerMenu.reset();
    m_pPickerMenu = std::make_unique<CMMenu>(this, kPickerMenuId, 10, false, false, 10);
    AddToDispatcher(m_pPickerMenu.get());
    const bool european = m_bEuropeanMode != 0, captions = m_bCaptions != 0;
    // The guide is listed wherever it is made (every family but NT), under the name its toggles' tips give it.
    CString guide;
    {
        CResourceManager strings(1);
        guide.LoadString(kGuideText);
    }
    for (const auto& [id, title] : query.GetToolboxes()) {
        // Toolboxes 11 and 12 are never listed, 3 and 7 need recording, and 9 needs a non-European
        // system of kind 1. Captions bring 10 in European mode and 5 otherwise: with European
        // mode, captions, recording and kind 1, the menu drops 5 and 9 but keeps 10.
        const bool leftOut = (id == 8 && m_nSystemKind == 2) || id == 11 || id == 12 ||
                             (id == 9 && !(!european && m_nSystemKind == 1)) || (id == 5 && (european || !captions)) ||
                             (id == 10 && (!european || !captions)) || ((id == 3 || id == 7) && !m_bCanRecord);
        if (!leftOut)
            m_pPickerMenu->AddItem(id == 8 && !guide.IsEmpty() ? guide : title, id);
    }
    // The zero rectangle serves as the position if there is no picker button; otherwise the menu
    // opens at its lower left corner.
    CRect button(0, 0, 0, 0);
    if (m_pToolboxPicker)
        m_pToolboxPicker->GetWindowRect(&button);
    m_pPickerMenu->Activate(button.left, button.bottom);
}

void CMiniRemote::Receive(CMessage* message) {
    const std::type_info& type = typeid(*message);
    if (type == typeid(CVideoWndDockingMsg)) {
        auto* docking = static_cast<CVideoWndDockingMsg*>(message);
        if (docking->GetOperation() == CVideoWndDockingMsg::kZoneChanged) {
            // Here the real zone sets the limit, unlike the unlimited layout in Dock.
            PositionButtons(docking->GetRect());
            ShowWindow(SW_SHOW);
        }
    } else if (type == typeid(CCommandNewLookMsg)) {
        SetLooks();
        Invalidate(TRUE);
    } else if (type == typeid(CMMenuSelectionMsg)) {
        auto* selection = static_cast<CMMenuSelectionMsg*>(message);
        // The menu id is checked so that other menus' selections are ignored, and a negative item
        // opens nothing. The item id is the toolbox number itself, as the menu was filled with it.
        if (selection->GetMenuID() == kPickerMenuId && selection->GetItemID() >= 0) {
            CToolboxShowMsg show(selection->GetItemID(), 1);
            Dispatch(&show);
        }
    } else if (type == typeid(CTimeshiftStartMsg)) {
        EnableButton(m_pSource.get(), static_cast<CTimeshiftStartMsg*>(message)->GetStarted() == 0);
    }
    // Each message goes on to CRemote, including those already handled above.
    CRemote::Receive(message);
}
