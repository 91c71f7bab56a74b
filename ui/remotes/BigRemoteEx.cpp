/*
 * Turns clicks on the time-shift, picture-in-picture, progress bar and side panel buttons into
 * messages, and keeps those buttons in step with the messages that come back through Receive. A
 * command is dispatched as a local object, and some handlers read the answer from that same object
 * afterwards to correct a two-state button. The side panel is a separate window, fetched on
 * activation and not owned, so it has to be tested for null before use and detached on
 * destruction. Moving, showing, locking and tool tips are all forwarded to it, so that the two
 * windows act as one.
 */
#include "BigRemoteEx.h"

#include "core/LogError.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/RemoteMessages.h"
#include "messaging/WindowMessages.h"
#include "registry/RegistryPersistence.h"
#include "uikit/MessageOkDlg.h"
#include "wrappers/QuorvelCtrlEx.h"

#include "mfc/EventSinkMap.h"

#include <typeinfo>

namespace {

// RGB leaves the top byte zero, so no colour built with it can equal this value.
constexpr COLORREF kNone = static_cast<COLORREF>(-1);
constexpr COLORREF kMagenta = RGB(255, 0, 255);
const char kTimeShiftKey[] = "Software\\Vorkel\\Telvio\\TimeShift";

using Place = CBigRemote::Place;

// Each row is id, x, y, control type and the two-state flag. The flag must be true for 20150,
// 20151, 20152 and 20155, because their click handlers read the pressed state to tell on from off;
// 20153, 20154 and 20156 just fire. The panel toggles 20140 to 20148 have no row, as
// OnSidePanelButton serves them.
constexpr Place kPlacesEx[] = {
    {20100, 49, 228, 0, false},  {20101, 14, 153, 0, false},  {20102, 49, 153, 0, false},  {20103, 84, 153, 0, false},
    {20104, 14, 178, 0, false},  {20105, 49, 178, 0, false},  {20106, 84, 178, 0, false},  {20107, 14, 203, 0, false},
    {20108, 49, 203, 0, false},  {20109, 84, 203, 0, false},  {20111, 84, 228, 0, true},   {20015, 14, 228, 0, false},
    {20010, 130, 93, 0, false},  {20011, 130, 143, 0, false}, {20013, 130, 179, 0, false}, {20014, 130, 229, 0, false},
    {20030, 69, 274, 0, true},   {20031, 69, 296, 0, false},  {20032, 31, 296, 0, true},   {20034, 31, 274, 0, false},
    {20035, 105, 274, 0, false}, {20033, 105, 296, 0, true},  {20130, 57, 374, 4, false},  {20012, 130, 121, 0, true},
    {20149, 130, 65, 0, false},  {20020, 130, 38, 0, false},  {20016, 10, 339, 0, false},  {20116, 131, 339, 0, false},
    {20017, 10, 376, 2, false},  {20119, 131, 375, 0, false}, {20120, 129, 12, 0, false},  {20150, 16, 72, 0, true},
    {20152, 80, 72, 0, true},    {20151, 48, 72, 0, true},    {20153, 48, 97, 0, false},   {20154, 80, 97, 0, false},
    {20155, 48, 122, 0, true},   {20156, 80, 122, 0, false},  {20110, 15, 15, 0, false},
};

} // namespace

BEGIN_MESSAGE_MAP(CBigRemoteEx, CBigRemote)
ON_WM_ACTIVATE()
ON_WM_MOVE()
ON_WM_SHOWWINDOW()
ON_WM_SETFOCUS()
ON_WM_SETCURSOR()
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CBigRemoteEx, CBigRemote)
ON_EVENT(CBigRemoteEx, CBigRemoteEx::kSidePanelId, DISPID_CLICK, OnClickSidePanel, VTS_NONE)
ON_EVENT(CBigRemoteEx, CBigRemoteEx::kProgressBarId, DISPID_CLICK, OnClickProgressBar, VTS_NONE)
ON_EVENT(CBigRemoteEx, CBigRemoteEx::kTimeShiftId, DISPID_CLICK, OnClickTimeShift, VTS_NONE)
ON_EVENT(CBigRemoteEx, CBigRemoteEx::kInstantReplayId, DISPID_CLICK, OnClickInstantReplay, VTS_NONE)
ON_EVENT(CBigRemoteEx, CBigRemoteEx::kJumpToLiveId, DISPID_CLICK, OnClickJumpToLive, VTS_NONE)
ON_EVENT(CBigRemoteEx, CBigRemoteEx::kPIPId, DISPID_CLICK, OnClickPIP, VTS_NONE)
ON_EVENT(CBigRemoteEx, CBigRemoteEx::kPIPSwapId, DISPID_CLICK, OnClickPIPSwap, VTS_NONE)
END_EVENTSINK_MAP()

CBigRemoteEx::CBigRemoteEx(CWnd* /*pOwner*/, CWnd* pParent, CDispatcher* pDispatcher, bool favoritesOn,
                           bool europeanMode, int osFamily, bool audioCapture, bool audioProcessor, bool canRecord,
                           bool captions)
    : CBigRemote(pParent, pDispatcher, favoritesOn, europeanMode, osFamily, false, audioProcessor, canRecord, captions),
      m_bAudioCapture(audioCapture ? 1 : 0) {
    // The base constructor was passed false for createWindow. While it runs, virtual calls still
    // reach CBigRemote's own Slot and SetLooks, so the window with the extra buttons can only be
    // made from here on.
    CreateRemoteWindow(pParent, kPlacesEx, std::size(kPlacesEx));
    // The style bit alone does not move a window in the z-order; the SetWindowPos call does that,
    // without activating the remote.
    ModifyStyleEx(0, WS_EX_TOPMOST);
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

CBigRemoteEx::~CBigRemoteEx() {
    // The side panel is the controller's; it no longer reaches this remote.
    if (m_pSidePanel)
        m_pSidePanel->DetachRemote();
    // The buttons go in the reverse of their declaration order, before the CBigRemote part of the
    // object is torn down.
    for (auto* button :
         {&m_pPIPSwap, &m_pPIP, &m_pJumpToLive, &m_pInstantReplay, &m_pTimeShift, &m_pProgressBar, &m_pSidePanelButton})
        button->reset();
}

// Gives the address of the owning pointer rather than the control, so a caller can use it while
// the slot is still empty. Ids not listed here fall through to the big remote's slots.
std::unique_ptr<CQuorvelCtrlEx>* CBigRemoteEx::Slot(UINT id) {
    switch (id) {
    case kSidePanelId:
        return &m_pSidePanelButton;
    case kTimeShiftId:
        return &m_pTimeShift;
    case kProgressBarId:
        return &m_pProgressBar;
    case kInstantReplayId:
        return &m_pInstantReplay;
    case kJumpToLiveId:
        return &m_pJumpToLive;
    case kPIPId:
        return &m_pPIP;
    case kPIPSwapId:
        return &m_pPIPSwap;
    default:
        return CBigRemote::Slot(id);
    }
}

void CBigRemoteEx::SetLooks() {
    LoadFlashColours();
    const bool a = m_bAudioProcessor != 0;
    // The table is a vector because the loop below appends the regular digit rows. Without an
    // audio processor, the row for 20149 carries 0 for each picture.
    std::vector<Looks> table = {
        {20100, {146, 145, 0, 146, 173, 0}, kNone, 0},
        {20109, {144, 172, 0, 144, 171, 0}, kNone, 0},
        {20111, {180, 181, 213, 180, 182, 0}, kNone, 1317},
        {20015, {183, 184, 0, 183, 185, 0}, kNone, 1318},
        {20010, {174, 178, 0, 174, 177, 0}, kNone, 1319},
        {20011, {176, 175, 0, 176, 179, 0}, kNone, 1320},
        {20013, {218, 222, 0, 218, 221, 0}, kNone, 1321},
        {20014, {220, 219, 0, 220, 223, 0}, kNone, 1322},
        {20030, {115, 114, 129, 115, 113, 0}, kNone, 1323},
        {20031, {124, 123, 0, 124, 107, 0}, kNone, 1324},
        {20032, {112, 111, 128, 112, 110, 0}, kNone, 1325},
        {20034, {121, 120, 131, 121, 119, 0}, kNone, 1326},
        {20035, {109, 108, 132, 109, 122, 0}, kNone, 1327},
        {20033, {118, 117, 130, 118, 116, 0}, kNone, 1328},
        {20130, {126, 126, 0, 126, 0, 127}, kMagenta, 1329},
        {20012, {189, 188, 186, 189, 187, 0}, kNone, 1330},
        {20149, {a ? 477u : 0u, a ? 480u : 0u, a ? 478u : 0u, a ? 477u : 0u, a ? 479u : 0u, 0}, kNone, 1625},
        {20020, {190, 191, 0, 190, 192, 0}, kNone, 1331},
        {20016, {196, 197, 0, 196, 198, 0}, kNone, 1332},
        {20116, {193, 194, 0, 193, 195, 0}, kNone, 1333},
        {20017, {406, 407, 407, 0, 405, 0}, kNone, 1334},
        {20119, {400, 399, 0, 400, 398, 0}, kNone, 1335},
        {20120, {397, 396, 0, 397, 395, 0}, kNone, 1336},
        {20150, {552, 550, 548, 552, 549, 0}, kNone, 1594},
        {20152, {531, 530, 528, 531, 529, 0}, kNone, 1596},
        {20151, {527, 526, 524, 527, 525, 0}, kNone, 1595},
        {20153, {535, 534, 532, 535, 533, 0}, kNone, 1597},
        {20154, {539, 538, 536, 539, 537, 0}, kNone, 1598},
        {20155, {543, 542, 540, 543, 541, 0}, kNone, 1599},
        {20156, {547, 546, 544, 547, 545, 0}, kNone, 1600},
        {20110, {138, 139, 0, 138, 140, 0}, kMagenta, 1306},
    };
    // Digits 1 to 8 take three consecutive pictures each: k = 1 gives 149, 148 and 147, k = 8
    // gives n = 21 and so 170, 169 and 168. Digit 9 would continue with 173, but its first picture
    // is 144, so it and digit 0 have rows of their own above.
    for (UINT k = 1; k <= 8; ++k) {
        const UINT n = 3 * (k - 1);
        table.push_back({20100 + k, {149 + n, 148 + n, 0, 149 + n, 147 + n, 0}, kNone, 0});
    }
    ApplyLooks(table.data(), table.size());
    if (m_pDial) {
        m_pDial->SetDialStep(13);
        m_pDial->SetDialMax(30);
        m_pDial->SetDialMin(4);
    }
}

// ---- buttons

void CBigRemoteEx::OnSidePanelButton(UINT id, bool pressed) {
    // Translates a side panel button into the toolbox number the message carries. The numbers do
    // not follow the ids in order (20145 is 11, 20148 is 9), and an id not listed sends nothing.
    int panel = 0;
    switch (id) {
    case 20140:
        panel = 1;
        break;
    case 20141:
        panel = 2;
        break;
    case 20142:
        panel = 3;
        break;
    case 20143:
        panel = 4;
        break;
    case 20144:
        // The same button opens a different toolbox by mode: pressed in European mode it sends
        // (10, 1), otherwise (5, 1).
        panel = m_bEuropeanMode ? 10 : 5;
        break;
    case 20145:
        panel = 11;
        break;
    case 20146:
        panel = 6;
        break;
    case 20147:
        panel = 7;
        break;
    case 20148:
        panel = 9;
        break;
    case 20149:
        panel = 13;
        break;
    case kGuideId:
        panel = kGuidePanel;
        break;
    default:
        return;
    }
    CToolboxShowMsg show(panel, pressed ? 1 : 0);
    Dispatch(&show);
}

void CBigRemoteEx::OnClickSidePanel() {
    // Only the request is sent here. The sliding happens in ShowSidePanel, when Receive gets a
    // message of this type.
    CCommandShowSidePanelMsg show(IsPressed(m_pSidePanelButton.get()) ? 1 : 0);
    Dispatch(&show);
}

void CBigRemoteEx::OnClickProgressBar() {
    CToolboxShowMsg show(14, IsPressed(m_pProgressBar.get()) ? 1 : 0);
    Dispatch(&show);
}

void CBigRemoteEx::StartVolumeControl() {
    // The system's volume control by its full path, quoted, so that no other program of that name is started.
    char folder[MAX_PATH] = {};
    // A result of 0 means the folder could not be read, and then nothing is started.
    if (!::GetSystemDirectoryA(folder, MAX_PATH))
        return;
    const CString program = CString(folder) + "\\sndvol32.exe";
    // The /r switch opens the recording controls. CreateProcess takes a non-const command line, so
    // GetBuffer lends it the string's own storage, which ReleaseBuffer below takes back whether or
    // not the start succeeded.
    CString commandLine = "\"" + program + "\" /r";
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (::CreateProcessA(program, commandLine.GetBuffer(commandLine.GetLength()), nullptr, nullptr, FALSE, 0, nullptr,
                         nullptr, &startup, &process)) {
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    commandLine.ReleaseBuffer();
}

void CBigRemoteEx::OnClickTimeShift() {
    CCommandCheckTimeShiftAudioMsg check;
    Dispatch(&check);
    const CString line = check.GetVolumeControl();
    CRegistryPersistence<bool> alreadyRun(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kTimeShiftKey, "AlreadyRun", false);
    // The first-run prompt applies only with audio capture. Without it the flag is ignored, yet an
    // empty line name or "Master Out" still leads to the prompt below.
    const bool firstRun = !static_cast<bool>(alreadyRun) && m_bAudioCapture;
    // This path starts no time shift: it explains, opens toolbox 6 beside the remote, flashes the
    // audio input and starts the volume control. The button is released again, so the user has to
    // click once more after choosing a line.
    if (firstRun || line.IsEmpty() || line == "Master Out") {
        CMessageOkDlg(this, 127, 1601);
        CRect remote;
        GetWindowRect(&remote);
        CToolboxShowMsg settings(6, 1, remote);
        Dispatch(&settings);
        CMakeAudioInputFlash flash;
        Dispatch(&flash);
        StartVolumeControl();
        alreadyRun = true;
        SetPressed(m_pTimeShift.get(), false);
        return;
    }
    // The button already shows the state the user wants. If the command is not accepted, the
    // button is put back: a refused start releases it, a refused stop presses it again.
    if (IsPressed(m_pTimeShift.get())) {
        CCommandTimeshiftStartMsg start(true);
        Dispatch(&start);
        if (!start.IsAccepted())
            SetPressed(m_pTimeShift.get(), false);
    } else {
        CCommandTimeshiftStartMsg stop(false);
        Dispatch(&stop);
        if (!stop.IsAccepted())
            SetPressed(m_pTimeShift.get(), true);
    }
}

void CBigRemoteEx::OnClickInstantReplay() {
    CCommandTimeshiftInstantReplayMsg replay;
    Dispatch(&replay);
}

void CBigRemoteEx::OnClickJumpToLive() {
    CCommandTimeshiftJumpToLiveMsg live;
    Dispatch(&live);
}

void CBigRemoteEx::OnClickPIP() {
    // Only switching on can be refused and undone here; the answer to switching off is not read.
    if (IsPressed(m_pPIP.get())) {
        CCommandPIPMsg on(0, true);
        Dispatch(&on);
        if (!on.IsAccepted())
            SetPressed(m_pPIP.get(), false);
    } else {
        CCommandPIPMsg off(0, false);
        Dispatch(&off);
    }
}

void CBigRemoteEx::OnClickPIPSwap() {
    // Operation 1 is the swap, operation 0 above is on and off. Receive tests for 0, so a swap
    // leaves the PIP button as it is.
    CCommandPIPMsg swap(1, true);
    Dispatch(&swap);
}

// ---- the side panel

void CBigRemoteEx::ShowSidePanel(bool show) {
    // The button follows even when there is no panel yet, since the request need not have come
    // from a click on it.
    SetPressed(m_pSidePanelButton.get(), show);
    if (!m_pSidePanel)
        return;
    if (show)
        m_pSidePanel->SlideOut();
    else
        m_pSidePanel->SlideIn();
}

void CBigRemoteEx::OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized) {
    CBigRemote::OnActivate(nState, pWndOther, bMinimized);
    // The panel is asked for on activation until one is obtained; after that the pointer is kept
    // and this returns early.
    if (m_pSidePanel)
        return;
    CCommandSidePanelInstanceMsg instance;
    Dispatch(&instance);
    m_pSidePanel = instance.GetSidePanel();
    if (!m_pSidePanel)
        return;
    m_pSidePanel->SetOwnerRemote(this);
    m_pSidePanel->EnsureCreated();
    CRect r;
    GetWindowRect(&r);
    m_pSidePanel->SetPosition(r.left, r.top);
}

void CBigRemoteEx::OnMove(int x, int y) {
    // WM_MOVE carries the corner of the client area, while the other callers pass the window
    // corner from GetWindowRect. The two agree only as long as the window has no border or
    // caption.
    if (m_pSidePanel)
        m_pSidePanel->SetPosition(x, y);
    CBigRemote::OnMove(x, y);
}

void CBigRemoteEx::OnShowWindow(BOOL bShow, UINT nStatus) {
    if (m_pSidePanel) {
        CRect r;
        GetWindowRect(&r);
        m_pSidePanel->SetPosition(r.left, r.top);
        // The argument means hide: it is true when the remote is being hidden. The position is set
        // first, so the panel does not appear at an old place.
        m_pSidePanel->ShowWithRemote(!bShow);
    }
    CBigRemote::OnShowWindow(bShow, nStatus);
}

void CBigRemoteEx::OnSetFocus(CWnd* pOldWnd) {
    CBigRemote::OnSetFocus(pOldWnd);
    // A closed panel stays closed, and a hidden remote does not bring its panel up by gaining
    // focus.
    if (m_pSidePanel && IsWindowVisible() && m_pSidePanel->IsOpen())
        m_pSidePanel->ShowWithRemote(false);
}

BOOL CBigRemoteEx::OnSetCursor(CWnd* /*pWnd*/, UINT /*nHitTest*/, UINT /*message*/) {
    // Moving the mouse over the remote takes activation back from the side panel. Returning TRUE
    // ends the cursor processing for this message.
    if (m_pSidePanel && m_pSidePanel->m_hWnd && GetActiveWindow() == m_pSidePanel)
        SetActiveWindow();
    return TRUE;
}

// ---- lock, tool tips, messages

void CBigRemoteEx::UnlockInput() {
    // This calls CRemote directly and bypasses CBigRemote's version, so the big remote's own
    // controls must be listed here too. A new button belongs in this list and in the one in
    // LockInput.
    for (CQuorvelCtrlEx* b : {m_pDial.get(), m_pFavorites.get(), m_pMinimize.get(), m_pInformation.get(), m_pHelp.get(),
                              m_pAudio.get(), m_pSidePanelButton.get(), m_pProgressBar.get(), m_pTimeShift.get(),
                              m_pInstantReplay.get(), m_pJumpToLive.get(), m_pPIP.get(), m_pPIPSwap.get()})
        EnableButton(b, true);
    for (auto& digit : m_pDigits)
        EnableButton(digit.get(), true);
    if (m_pSidePanel)
        m_pSidePanel->EnableButtons(true);
    CRemote::UnlockInput();
}

void CBigRemoteEx::LockInput() {
    // The base runs first here and last in UnlockInput, so the two mirror each other.
    CRemote::LockInput();
    for (CQuorvelCtrlEx* b : {m_pDial.get(), m_pFavorites.get(), m_pMinimize.get(), m_pInformation.get(), m_pHelp.get(),
                              m_pAudio.get(), m_pSidePanelButton.get(), m_pProgressBar.get(), m_pTimeShift.get(),
                              m_pInstantReplay.get(), m_pJumpToLive.get(), m_pPIP.get(), m_pPIPSwap.get()})
        EnableButton(b, false);
    for (auto& digit : m_pDigits)
        EnableButton(digit.get(), false);
    if (m_pSidePanel)
        m_pSidePanel->EnableButtons(false);
}

void CBigRemoteEx::ShowTooltips(bool show) {
    if (m_pSidePanel)
        m_pSidePanel->ShowTooltips(show);
    // The digits are missing because SetLooks gives them tip 0.
    for (CQuorvelCtrlEx* b :
         {m_pSidePanelButton.get(), m_pProgressBar.get(), m_pTimeShift.get(), m_pInstantReplay.get(),
          m_pJumpToLive.get(), m_pPIP.get(), m_pPIPSwap.get(), m_pDial.get(), m_pFavorites.get(), m_pSource.get(),
          m_pMinimize.get(), m_pInformation.get(), m_pHelp.get(), m_pTVPreview.get(), m_pAudio.get()})
        SetTip(b, show);
    CRemote::ShowTooltips(show);
}

void CBigRemoteEx::Receive(CMessage* message) {
    // This compares exact types, so a class derived from one of these messages would not match.
    // Branches that return keep the message from the base classes; the others continue to
    // CBigRemote::Receive.
    const std::type_info& type = typeid(*message);
    if (type == typeid(CRemoteShowMsg)) {
        auto* show = static_cast<CRemoteShowMsg*>(message);
        // Show command 0 is SW_HIDE, which again becomes true for hide.
        if (m_pSidePanel && (show->GetRemote() == 1 || show->GetRemote() == 0))
            m_pSidePanel->ShowWithRemote(show->GetShowCommand() == 0);
    } else if (type == typeid(CTimeshiftStartMsg)) {
        const bool started = static_cast<CTimeshiftStartMsg*>(message)->GetStarted() != 0;
        SetPressed(m_pTimeShift.get(), started);
        // The source cannot be changed while time shifting runs.
        EnableButton(m_pSource.get(), !started);
    } else if (type == typeid(CToolboxShowMsg)) {
        auto* show = static_cast<CToolboxShowMsg*>(message);
        // Toolbox 0 is accepted as well as 14, the number OnClickProgressBar sends.
        if (show->GetToolboxID() == 14 || show->GetToolboxID() == 0)
            SetPressed(m_pProgressBar.get(), show->GetShow() != 0);
        return;
    } else if (type == typeid(CRemoteUncheckTimeshiftButtonMsg)) {
        SetPressed(m_pTimeShift.get(), false);
        return;
    } else if (type == typeid(CCommandShowSidePanelMsg)) {
        ShowSidePanel(static_cast<CCommandShowSidePanelMsg*>(message)->GetShow() != 0);
        return;
    } else if (type == typeid(CCommandPIPMsg)) {
        auto* pip = static_cast<CCommandPIPMsg*>(message);
        // Only switching off is followed; a message that switches on does not press the button.
        if (pip->GetOperation() == 0 && !pip->IsOn())
            SetPressed(m_pPIP.get(), false);
        return;
    }
    CBigRemote::Receive(message);
}
