/*
 * Builds the large remote-control window, turns clicks on its buttons into program messages, and
 * keeps the buttons in step with messages that come back. CreateRemoteWindow makes the skinned,
 * shaped window and fills it from a table of places; Slot ties control IDs to the pointers that
 * own the buttons, and SetLooks gives them pictures and tips according to the mode flags set in
 * the constructor. Click handlers build a message on the stack and Dispatch it, reading any answer
 * from the same object straight afterwards. Receive goes the other way, updating pressed and
 * enabled states before handing the message to CRemote. Typed channel digits and the border that
 * flashes during a drag each run on a window timer handled in OnTimer.
 */
#include "BigRemote.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "imaging/Image.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/VideoWndMessages.h"
#include "messaging/WindowMessages.h"
#include "overlay/ChannelOverlay.h"
#include "resources/ResourceManager.h"
#include "uikit/DialogEx.h"
#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"
#include "wrappers/QuorvelCtrlEx.h"

#include "mfc/CBitmap.h"
#include "mfc/CBrush.h"
#include "mfc/CPaintDC.h"
#include "mfc/CWinApp.h"
#include "mfc/EventSinkMap.h"
#include "shell/winhelp.h"

#include <typeinfo>

namespace {

// All bits set, which no RGB() value can equal because RGB leaves the top byte zero, so it can
// stand for the absence of a colour.
constexpr COLORREF kNone = static_cast<COLORREF>(-1);
constexpr COLORREF kMagenta = RGB(255, 0, 255);
const char kBigRemoteKey[] = "Software\\Vorkel\\Telvio\\Big Remote";

using Place = CBigRemote::Place;

// Every control of the big remote at its point; the ninth grid cell is the program guide's toggle.
constexpr Place kPlaces[] = {
    {20100, 49, 228, 0, false},  {20101, 14, 153, 0, false},  {20102, 49, 153, 0, false},  {20103, 84, 153, 0, false},
    {20104, 14, 178, 0, false},  {20105, 49, 178, 0, false},  {20106, 84, 178, 0, false},  {20107, 14, 203, 0, false},
    {20108, 49, 203, 0, false},  {20109, 84, 203, 0, false},  {20111, 84, 228, 0, true},   {20015, 14, 228, 0, false},
    {20010, 130, 93, 0, false},  {20011, 130, 143, 0, false}, {20013, 130, 179, 0, false}, {20014, 130, 229, 0, false},
    {20030, 69, 274, 0, true},   {20031, 69, 296, 0, false},  {20032, 31, 296, 0, true},   {20034, 31, 274, 0, false},
    {20035, 105, 274, 0, false}, {20033, 105, 296, 0, true},  {20130, 57, 374, 4, false},  {20012, 130, 121, 0, true},
    {20149, 130, 65, 0, false},  {20020, 130, 38, 0, false},  {20016, 10, 339, 0, false},  {20116, 131, 339, 0, false},
    {20017, 10, 376, 2, false},  {20119, 131, 375, 0, false}, {20120, 129, 12, 0, false},  {20140, 16, 72, 0, true},
    {20141, 80, 72, 0, true},    {20142, 48, 72, 0, true},    {20143, 16, 97, 0, true},    {20144, 48, 97, 0, true},
    {20147, 80, 97, 0, true},    {20146, 16, 122, 0, true},   {20148, 48, 122, 0, true},   {20157, 80, 122, 0, true},
    {20110, 15, 15, 0, false},
};

} // namespace

// Messages and control events not listed in these two maps go on to CRemote's maps; that is why
// IDs such as 20010 or 20030 have a place in kPlaces but no handler here. The panel range is split
// around 20145, for which kPlaces has no control.
BEGIN_MESSAGE_MAP(CBigRemote, CRemote)
ON_WM_NCHITTEST()
ON_WM_NCLBUTTONDBLCLK()
ON_WM_TIMER()
ON_WM_DESTROY()
ON_WM_ERASEBKGND()
ON_WM_PAINT()
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

#define BIG_REMOTE_MOUSE VTS_I2 VTS_I2 VTS_XPOS_PIXELS VTS_YPOS_PIXELS
BEGIN_EVENTSINK_MAP(CBigRemote, CRemote)
ON_EVENT_RANGE(CBigRemote, 20100, 20109, DISPID_CLICK, OnClickDigit, VTS_NONE)
ON_EVENT(CBigRemote, CBigRemote::kJumpId, DISPID_CLICK, OnClickJump, VTS_NONE)
ON_EVENT(CBigRemote, 20111, DISPID_CLICK, OnClickFavorites, VTS_NONE)
ON_EVENT(CBigRemote, 20016, DISPID_CLICK, OnClickMinimize, VTS_NONE)
ON_EVENT(CBigRemote, 20119, DISPID_CLICK, OnClickInformation, VTS_NONE)
ON_EVENT(CBigRemote, 20120, DISPID_CLICK, OnClickHelp, VTS_NONE)
ON_EVENT(CBigRemote, 20149, DISPID_CLICK, OnClickAudio, VTS_NONE)
ON_EVENT_RANGE(CBigRemote, 20140, 20144, DISPID_CLICK, OnClickPanel, VTS_NONE)
ON_EVENT_RANGE(CBigRemote, 20146, 20148, DISPID_CLICK, OnClickPanel, VTS_NONE)
ON_EVENT(CBigRemote, CBigRemote::kGuideId, DISPID_CLICK, OnClickGuide, VTS_NONE)
ON_EVENT(CBigRemote, 20130, DISPID_MOUSEDOWN, OnMouseDownDial, BIG_REMOTE_MOUSE)
ON_EVENT(CBigRemote, 20130, DISPID_MOUSEUP, OnMouseUpDial, BIG_REMOTE_MOUSE)
ON_EVENT(CBigRemote, 20130, 1, OnDialRotated, VTS_I2)
END_EVENTSINK_MAP()

CBigRemote::CBigRemote(CWnd* pParent, CDispatcher* pDispatcher, bool favoritesOn, bool europeanMode, int osFamily,
                       bool createWindow, bool audioProcessor, bool canRecord, bool captions)
    : CRemote(pDispatcher), CAutoPositionSize(kBigRemoteKey, CPoint(200, 200)) {
    m_nRemoteID = 1;
    m_bFavoritesOn = favoritesOn ? 1 : 0;
    m_bEuropeanMode = europeanMode ? 1 : 0;
    m_nOSFamily = osFamily;
    m_bAudioProcessor = audioProcessor ? 1 : 0;
    m_bCanRecord = canRecord ? 1 : 0;
    m_bCaptions = captions ? 1 : 0;
    // The flags above must be set first: CreateRemoteWindow ends in SetLooks, which reads them to
    // choose pictures and to enable or disable buttons. With createWindow false the object has no
    // window, skin or buttons until CreateRemoteWindow is called.
    if (createWindow)
        CreateRemoteWindow(pParent, kPlaces, std::size(kPlaces));
}

// Lets the menu and this class's buttons go before the window that is their parent.
CBigRemote::~CBigRemote() {
    m_pAudioMenu.reset();
    m_pGuide.reset();
    m_pAudio.reset();
    for (int i = 8; i >= 0; --i)
        m_pPanels[i].reset();
    m_pHelp.reset();
    m_pInformation.reset();
    m_pMinimize.reset();
    m_pFavorites.reset();
    for (int i = 9; i >= 0; --i)
        m_pDigits[i].reset();
    m_pDial.reset();
    // The window goes now, while this class still handles its WM_DESTROY (the position is stored there).
    if (m_hWnd)
        DestroyWindow();
}

// Finds the owning pointer for a control ID, so creation and lookup share one mapping. Digits and
// panel buttons are indexed by offset: 20105 gives m_pDigits[5] and 20143 gives m_pPanels[3].
// 20145 is in range too, but its slot stays empty with kPlaces. An unknown ID gives nullptr, so a
// control added to the table of places also needs an entry here.
std::unique_ptr<CQuorvelCtrlEx>* CBigRemote::Slot(UINT id) {
    if (id >= 20100 && id <= 20109)
        return &m_pDigits[id - 20100];
    if (id >= 20140 && id <= 20148)
        return &m_pPanels[id - 20140];
    switch (id) {
    case kDialId:
        return &m_pDial;
    case kFavoritesId:
        return &m_pFavorites;
    case kMinimizeId:
        return &m_pMinimize;
    case kInformationId:
        return &m_pInformation;
    case kHelpId:
        return &m_pHelp;
    case kAudioId:
        return &m_pAudio;
    case kGuideId:
        return &m_pGuide;
    case kVolumeUpId:
        return &m_pVolumeUp;
    case kVolumeDownId:
        return &m_pVolumeDown;
    case kMuteId:
        return &m_pMute;
    case kChannelUpId:
        return &m_pChannelUp;
    case kChannelDownId:
        return &m_pChannelDown;
    case kJumpId:
        return &m_pJump;
    case kTVPreviewId:
        return &m_pTVPreview;
    case kSourceId:
        return &m_pSource;
    case kPlayId:
        return &m_pPlay;
    case kStopId:
        return &m_pStop;
    case kPauseId:
        return &m_pPause;
    case kRecordId:
        return &m_pRecord;
    case kRewindId:
        return &m_pRewind;
    case kFastForwardId:
        return &m_pFastForward;
    case kCloseId:
        return &m_pClose;
    case kSnapshotId:
        return &m_pSnapshot;
    default:
        return nullptr;
    }
}

// The cast is there because Slot returns a pointer that can be written through, while this method
// only reads it. The result is null both for an unknown ID and for a control that has not been
// created.
CQuorvelCtrlEx* CBigRemote::OwnButton(UINT id) const {
    auto* self = const_cast<CBigRemote*>(this);
    auto* slot = self->Slot(id);
    return slot ? slot->get() : nullptr;
}

CQuorvelCtrlEx* CBigRemote::ButtonForTesting(UINT id) const {
    return OwnButton(id);
}

// Creates the skin, then the window, then the buttons that need it as parent, and only then
// applies state, position, shape and looks. A failure at any step is logged and thrown on to the
// caller, so a half-built remote is not mistaken for a finished one.
void CBigRemote::CreateRemoteWindow(CWnd* pParent, const Place* places, size_t count) {
    try {
        {
            // The inner block bounds the lifetime of this object to the skin and window creation;
            // it is gone before the buttons are made.
            CResourceManager look(2);
            m_pSkin = std::make_unique<CImage>(kSkinBitmap);
            const CString wndClass =
                AfxRegisterWndClass(CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS, ::LoadCursorA(nullptr, IDC_ARROW),
                                    static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH)), nullptr);
            // WS_POPUP without WS_VISIBLE leaves the new window hidden. It also has no frame, so
            // window and client coordinates coincide, which the shape, the skin and the outline
            // rely on.
            if (!CreateEx(0, wndClass, "Big Remote window", WS_POPUP, 0, 0, kWidth, kHeight,
                          pParent ? pParent->m_hWnd : nullptr, nullptr))
                throw CResourceManagerException();
        }
        // A one-pixel region as a start value, so that m_outline holds a valid region before the
        // first HighlightDragOn replaces it.
        m_outline.CreateRectRgn(1, 1, 2, 2);
        for (size_t i = 0; i < count; ++i) {
            const Place& place = places[i];
            auto* slot = Slot(place.id);
            auto button = std::make_unique<CQuorvelCtrlEx>(this, place.id, place.type, CPoint(place.x, place.y), true,
                                                           place.twoState, false);
            // A button whose ID has no slot is destroyed at the end of this pass, so it would not
            // stay on the remote.
            if (slot)
                *slot = std::move(button);
        }
        SetPressed(m_pFavorites.get(), m_bFavoritesOn != 0);
        CheckPositionSize(this, false);
        ShapeWindow();
        SetLooks();
    } catch (...) {
        TRACE_ERROR("Unable to create the big remote and/or one of its buttons\n");
        throw;
    }
}

// Joins a rounded rectangle and an ellipse into the window's outline. The rectangle ends 72 pixels
// above the bottom and the ellipse covers the last 170, so they overlap by 98 pixels and merge
// without a gap. The old region is deleted first because a region object can hold just one handle.
void CBigRemote::ShapeWindow() {
    CRect client(0, 0, kWidth, kHeight);
    m_shape.DeleteObject();
    m_shape.CreateRoundRectRgn(client.left, client.top, client.right, client.bottom - 72, 48, 48);
    CRgn dial;
    dial.CreateEllipticRgn(0, client.bottom - 170, client.right, client.bottom);
    m_shape.CombineRgn(&m_shape, &dial, RGN_OR);
    // The system owns the region it is given; the remote keeps its own copy for the outline.
    HRGN given = ::CreateRectRgn(0, 0, 0, 0);
    ::CombineRgn(given, static_cast<HRGN>(m_shape.m_hObject), nullptr, RGN_COPY);
    SetWindowRgn(given, FALSE);
}

// Translates a panel button into the panel number carried by CToolboxShowMsg. The numbers do not
// follow the IDs: 20146 is 6, 20147 is 7, but 20148 is 9. Button 20144 stands for panel 10 in
// European mode and panel 5 otherwise. An unknown ID gives 0, which Receive takes to mean all
// panels.
int CBigRemote::PanelOf(UINT id, bool europeanMode) {
    switch (id) {
    case 20140:
        return 1;
    case 20141:
        return 2;
    case 20142:
        return 3;
    case 20143:
        return 4;
    case 20144:
        return europeanMode ? 10 : 5;
    case 20145:
        return 11;
    case 20146:
        return 6;
    case 20147:
        return 7;
    case 20148:
        return 9;
    default:
        return 0;
    }
}

// ---- looks

void CBigRemote::LoadFlashColours() {
    CResourceManager look(2);
    m_crFlashStart = CDialogEx::ReadColour(368);
    m_crFlashEnd = CDialogEx::ReadColour(369);
    m_crFlash = m_crFlashStart;
    m_nFlashStep = 0;
    m_nFlashDirection = 1;
}

// Entries for controls that do not exist are skipped, so one table can serve a remote that was
// created with fewer buttons.
void CBigRemote::ApplyLooks(const Looks* table, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Looks& l = table[i];
        if (CQuorvelCtrlEx* button = OwnButton(l.id))
            button->SetLooks(l.pictures[0], l.pictures[1], l.pictures[2], l.pictures[3], l.pictures[4], l.pictures[5],
                             l.transparent, 0, nullptr, kNone, kNone, l.tip);
    }
}

// Runs at creation and again on CCommandNewLookMsg. The table is built on each call because
// several rows depend on the mode flags, and a feature that is not available gets the blank bitmap
// in place of its pictures.
void CBigRemote::SetLooks() {
    LoadFlashColours();
    const bool tvViewer = m_nOSFamily == 1 && !m_bEuropeanMode;
    const bool guide = HasGuide();
    const UINT b = kBlankBitmap;
    // Button 20144 has three cases: without captions it is blank; with captions it starts with
    // picture 391 and tip 1346 in European mode, or picture 269 and tip 1345 otherwise.
    const Looks table[] = {
        {20100, {146, 145, 0, 0, 173, 0}, kNone, 0},
        {20101, {149, 148, 0, 0, 147, 0}, kNone, 0},
        {20102, {152, 151, 0, 0, 150, 0}, kNone, 0},
        {20103, {155, 154, 0, 0, 153, 0}, kNone, 0},
        {20104, {158, 157, 0, 0, 156, 0}, kNone, 0},
        {20105, {161, 160, 0, 0, 159, 0}, kNone, 0},
        {20106, {164, 163, 0, 0, 162, 0}, kNone, 0},
        {20107, {167, 166, 0, 0, 165, 0}, kNone, 0},
        {20108, {170, 169, 0, 0, 168, 0}, kNone, 0},
        {20109, {144, 172, 0, 0, 171, 0}, kNone, 0},
        {20111, {180, 181, 213, 0, 182, 0}, kNone, 1317},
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
        {20149,
         {m_bAudioProcessor ? 477u : 0u, m_bAudioProcessor ? 480u : 0u, m_bAudioProcessor ? 478u : 0u,
          m_bAudioProcessor ? 477u : 0u, m_bAudioProcessor ? 479u : 0u, 0},
         kNone,
         1625},
        {20020, {190, 191, 0, 0, 192, 0}, kNone, 1331},
        {20016, {196, 197, 0, 196, 198, 0}, kNone, 1332},
        {20116, {193, 194, 0, 0, 195, 0}, kNone, 1333},
        {20017, {406, 407, 407, 0, 405, 0}, kNone, 1334},
        {20119, {400, 399, 0, 0, 398, 0}, kNone, 1335},
        {20120, {397, 396, 0, 0, 395, 0}, kNone, 1336},
        {20140, {135, 136, 137, 0, 212, 0}, kNone, 1337},
        {20141, {199, 210, 211, 0, 209, 0}, kNone, 1338},
        {20142,
         {m_bCanRecord ? 251u : b, m_bCanRecord ? 248u : b, m_bCanRecord ? 250u : b, m_bCanRecord ? 0u : b,
          m_bCanRecord ? 249u : b, 0},
         kNone,
         1339},
        {20143, {256, 258, 259, 0, 257, 0}, kNone, 1340},
        {20144,
         {!m_bCaptions      ? b
          : m_bEuropeanMode ? 391u
                            : 269u,
          !m_bCaptions      ? b
          : m_bEuropeanMode ? 403u
                            : 268u,
          !m_bCaptions      ? b
          : m_bEuropeanMode ? 401u
                            : 266u,
          !m_bCaptions ? b : 0u,
          !m_bCaptions      ? b
          : m_bEuropeanMode ? 402u
                            : 267u,
          0},
         kNone,
         m_bCaptions && m_bEuropeanMode ? 1346u : 1345u},
        {20147,
         {m_bCanRecord ? 278u : b, m_bCanRecord ? 280u : b, m_bCanRecord ? 281u : b, m_bCanRecord ? 0u : b,
          m_bCanRecord ? 279u : b, 0},
         kNone,
         1343},
        {20146, {274, 276, 277, 0, 275, 0}, kNone, 1342},
        {20148,
         {tvViewer ? 394u : b, tvViewer ? 393u : b, tvViewer ? 404u : b, tvViewer ? 0u : b, tvViewer ? 392u : b, 0},
         kNone,
         1344},
        {kGuideId,
         {guide ? 570u : b, guide ? 571u : b, guide ? 572u : b, guide ? 0u : b, guide ? 573u : b, 0},
         kNone,
         guide ? static_cast<UINT>(kGuideTip) : 0u},
        {20110, {138, 139, 0, 0, 140, 0}, kMagenta, 1306},
    };
    ApplyLooks(table, std::size(table));
    if (m_pDial) {
        m_pDial->SetDialStep(13);
        m_pDial->SetDialMax(30);
        m_pDial->SetDialMin(4);
    }
    // A blank picture does not stop a button from being clicked, so unavailable ones are disabled
    // as well. UnlockInput repeats these conditions, and the two places have to agree or unlocking
    // would bring an unavailable button back to life.
    EnableButton(m_pPanels[20142 - 20140].get(), m_bCanRecord != 0);
    EnableButton(m_pPanels[20147 - 20140].get(), m_bCanRecord != 0);
    EnableButton(m_pPanels[20144 - 20140].get(), m_bCaptions != 0);
    EnableButton(m_pPanels[20148 - 20140].get(), tvViewer);
    EnableButton(m_pGuide.get(), guide);
}

// ---- window messages

int CBigRemote::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    return CRemote::OnCreate(lpCreateStruct);
}

// Answering HTCAPTION for the whole window lets Windows drag the remote by any bare spot of its
// skin, though it has no title bar. While Shift is held (the high bit of GetKeyState) the normal
// hit test applies.
LRESULT CBigRemote::OnNcHitTest(CPoint point) {
    if (::GetKeyState(VK_SHIFT) & 0x8000)
        return CRemote::OnNcHitTest(point);
    return HTCAPTION;
}

// Because OnNcHitTest reports the skin as caption, a double click there arrives as a non-client
// message, not as a client one.
void CBigRemote::OnNcLButtonDblClk(UINT nHitTest, CPoint point) {
    CVideoWndDockingMsg toggle(CVideoWndDockingMsg::kToggle);
    Dispatch(&toggle);
    CRemote::OnNcLButtonDblClk(nHitTest, point);
}

void CBigRemote::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent == kFlashTimer) {
        // The step swings between 0 and 9 and turns round at both ends, a full cycle of 18 ticks.
        // Each colour part is start + (end - start) * step / 10, so from 100 to 200 the peak is
        // 190 at step 9, and the next tick gives 180.
        if (m_nFlashStep == 9)
            m_nFlashDirection = -1;
        else if (m_nFlashStep == 0)
            m_nFlashDirection = 1;
        m_nFlashStep += m_nFlashDirection;
        auto mix = [this](int start, int end) { return start + (end - start) * m_nFlashStep / 10; };
        m_crFlash = RGB(mix(GetRValue(m_crFlashStart), GetRValue(m_crFlashEnd)),
                        mix(GetGValue(m_crFlashStart), GetGValue(m_crFlashEnd)),
                        mix(GetBValue(m_crFlashStart), GetBValue(m_crFlashEnd)));
        // No erase is asked for, so the skin is not redrawn on each tick and just the border
        // changes colour.
        Invalidate(FALSE);
    } else if (nIDEvent == kDigitTimer) {
        // Window timers repeat, so this one is stopped before the channel change to make it fire
        // once per entry.
        KillTimer(kDigitTimer);
        m_nDigitTimer = 0;
        GoToTypedChannel();
    }
    CRemote::OnTimer(nIDEvent);
}

// The window handle is still valid during WM_DESTROY, so the final rectangle can be read here. A
// pending digit timer is stopped, and a channel that was only partly typed is not tuned.
void CBigRemote::OnDestroy() {
    CRemote::OnDestroy();
    CRect rect;
    GetWindowRect(&rect);
    UpdatePositionSize(rect);
    SetWindowRgn(nullptr, FALSE);
    if (m_nDigitTimer) {
        KillTimer(kDigitTimer);
        m_nDigitTimer = 0;
    }
}

// The skin is the window's background. TRUE tells Windows that erasing is done; the window class
// has a null brush, so nothing else would fill it.
BOOL CBigRemote::OnEraseBkgnd(CDC* pDC) {
    if (m_pSkin)
        m_pSkin->Draw(pDC, nullptr, nullptr, nullptr);
    return TRUE;
}

void CBigRemote::OnPaint() {
    // Must be constructed even when there is nothing to draw: its BeginPaint and EndPaint validate
    // the window, and without them Windows would keep sending WM_PAINT.
    CPaintDC dc(this);
    if (!m_bTracking)
        return;
    try {
        // Draws a border 3 pixels thick just inside the outline, in the colour last mixed by
        // OnTimer. An exception is logged and goes no further, since a missing border should not
        // stop painting.
        CBrush brush;
        brush.CreateSolidBrush(m_crFlash);
        dc.FrameRgn(&m_outline, &brush, 3, 3);
    } catch (...) {
        TRACE_ERROR("Unable to make the big remote's border flash while dragging\n");
    }
}

// What shows through a button's transparent colour is the skin beneath the button.
HBRUSH CBigRemote::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
    // Without a skin or a real control window there is no pixel to sample, so the base class
    // decides.
    if (!m_pSkin || !pWnd || !pWnd->m_hWnd)
        return CRemote::OnCtlColor(pDC, pWnd, nCtlColor);
    CRect r;
    pWnd->GetWindowRect(&r);
    ScreenToClient(&r);
    CDC memory;
    memory.CreateCompatibleDC(nullptr);
    // GetPixel needs the bitmap selected into a device context. The old one is put back right
    // after reading, because a bitmap can be selected into just one context at a time and the skin
    // is needed again for drawing.
    CBitmap* old = memory.SelectObject(m_pSkin->GetBitmap());
    // Samples one pixel inside the control's top left corner: a control at (14, 153) takes the
    // skin's colour at (15, 154). A point outside the bitmap gives CLR_INVALID, and the background
    // colour is then left as it was.
    const COLORREF beneath = memory.GetPixel(r.left + 1, r.top + 1);
    memory.SelectObject(old);
    if (beneath != CLR_INVALID)
        pDC->SetBkColor(beneath);
    return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
}

// ---- docking

void CBigRemote::HighlightDragOn() {
    // Restarts the colour swing so that each drag begins with the start colour.
    m_crFlash = m_crFlashStart;
    m_nFlashStep = 0;
    m_nFlashDirection = 1;
    m_outline.DeleteObject();
    // CopyRgn copies into a region that already exists, so an empty one is created first. The copy
    // keeps m_shape itself untouched.
    m_outline.CreateRectRgn(0, 0, 0, 0);
    m_outline.CopyRgn(&m_shape);
    SetTimer(kFlashTimer, kFlashPeriod, nullptr);
}

void CBigRemote::HighlightDragOff() {
    KillTimer(kFlashTimer);
    // Erasing is wanted here, unlike in OnTimer: the skin is drawn again and wipes out the last
    // border.
    Invalidate(TRUE);
}

void CBigRemote::Dock(CVideoWndDockingMsg* /*message*/) {
    if (m_hWnd)
        ShowWindow(SW_HIDE);
}

// Shows the remote again, at a new place if the message carries one. The window's corner is the
// message's point less m_ptGrab: point (500, 300) with a grab of (40, 20) puts it at (460, 280).
// The zero width and height are ignored because of SWP_NOSIZE. Without geometry the window
// reappears where it was hidden.
void CBigRemote::Undock(CVideoWndDockingMsg* message) {
    if (!m_hWnd)
        return;
    if (message->HasGeometry()) {
        CRect rect;
        GetWindowRect(&rect);
        const CPoint at = message->GetPoint();
        SetWindowPos(nullptr, at.x - m_ptGrab.x, at.y - m_ptGrab.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ShowWindow(SW_SHOW);
}

// ---- channel digits

int CBigRemote::TypedNumber() const {
    // New digits are pushed to the front, so the walk goes from the back to read them in typing
    // order: 1 then 2 is stored as {2, 1} and gives 12. No digits give 0.
    int number = 0;
    for (auto it = m_digits.rbegin(); it != m_digits.rend(); ++it)
        number = number * 10 + *it;
    return number;
}

void CBigRemote::GoToTypedChannel() {
    // The number is taken before the digits are cleared, and they are cleared before Dispatch, so
    // whatever runs during the dispatch finds no old entry.
    CCommandChannelControlMsg go(CCommandChannelControlMsg::kGoTo, TypedNumber(), m_bEuropeanMode != 0);
    m_digits.clear();
    Dispatch(&go);
}

// Adds a digit and either tunes at once or waits for more. Three digits, or a number from 20 up,
// end the entry: 2 then 5 goes to 25 immediately, while 1 then 2 waits, since 1, 2, 5 may follow
// for 125. A three-digit entry can therefore begin only with 0 or 1.
void CBigRemote::OnClickDigit(UINT id) {
    m_digits.push_front(static_cast<int>(id - kDigit0Id));
    const int number = TypedNumber();
    if (m_bSourceIsTuner) {
        // The overlay is the sender's; a receiver that shows it takes a copy.
        CChannelOverlay digits(number, kDigitWait);
        Dispatch(&digits);
    }
    // Stopping the running timer gives each further digit the full waiting time.
    if (m_nDigitTimer) {
        KillTimer(kDigitTimer);
        m_nDigitTimer = 0;
    }
    if (m_digits.size() >= 3 || number >= 20)
        GoToTypedChannel();
    else if (m_hWnd)
        m_nDigitTimer = SetTimer(kDigitTimer, kDigitWait, nullptr);
}

// With digits pending, the button acts as an enter key; otherwise it does CRemote's normal jump.
void CBigRemote::OnClickJump() {
    if (m_digits.empty()) {
        CRemote::OnClickJump();
        return;
    }
    // Left running, the timer would fire after the digits were cleared and send a request for
    // channel 0.
    if (m_nDigitTimer) {
        KillTimer(kDigitTimer);
        m_nDigitTimer = 0;
    }
    GoToTypedChannel();
}

// ---- the dial and the other buttons

void CBigRemote::OnMouseDownDial(short, short, LONG, LONG) {
    // Pauses playback while the dial is held. Whether it was paused already is remembered, so that
    // OnMouseUpDial lets playback go on only if this press was what paused it. During the preview
    // both handlers do nothing.
    if (m_bPreviewOn)
        return;
    if (IsPressed(m_pPause.get())) {
        m_bPausedBeforeDial = 1;
    } else {
        m_bPausedBeforeDial = 0;
        DispatchMedia(CCommandMediaControlMsg::kPause, 1);
    }
}

void CBigRemote::OnDialRotated(short value) {
    CCommandSeekMsg seek(0.0, value, true, false);
    Dispatch(&seek);
}

void CBigRemote::OnMouseUpDial(short, short, LONG, LONG) {
    if (m_bPreviewOn || m_bPausedBeforeDial)
        return;
    // The same pause command is sent again to end the pause, but only if the button still shows
    // one; something else may have ended it while the dial was turned.
    if (IsPressed(m_pPause.get()))
        DispatchMedia(CCommandMediaControlMsg::kPause, 1);
    SetPressed(m_pPause.get(), false);
}

void CBigRemote::OnClickFavorites() {
    CCommandUseFavoritesMsg favorites(IsPressed(m_pFavorites.get()) ? 1 : 0);
    Dispatch(&favorites);
}

void CBigRemote::OnClickMinimize() {
    CCommandMinimizeAppMsg minimize;
    Dispatch(&minimize);
}

void CBigRemote::OnClickInformation() {
    CCommandRecallInfoMsg recall;
    Dispatch(&recall);
}

// Straight to the help viewer with the application's help file, on this window.
void CBigRemote::OnClickHelp() {
    CWinApp* app = AfxGetApp();
    // The null test on app comes first, so the help path is read only from an existing
    // application. Either failure is just logged.
    if (!app || !::WinHelpA(m_hWnd, app->m_pszHelpFilePath, HELP_CONTEXT, kHelpTopic))
        TRACE_ERROR("CBigRemote::OnClickHelp -> The help request was not taken\n");
}

void CBigRemote::OnClickPanel(UINT id) {
    // The European flag matters here for button 20144, which must ask for panel 10 or 5. Receive
    // handles the same message type to set the buttons when a panel opens or closes elsewhere.
    CToolboxShowMsg show(PanelOf(id, m_bEuropeanMode != 0), IsPressed(OwnButton(id)) ? 1 : 0);
    Dispatch(&show);
}

void CBigRemote::OnClickGuide() {
    if (!HasGuide())
        return;
    CToolboxShowMsg show(kGuidePanel, IsPressed(m_pGuide.get()) ? 1 : 0);
    Dispatch(&show);
}

// Asks for the current audio mode and offers a menu of the choices that go with it. It does
// nothing unless the source is the tuner and some receiver accepted the query. The user's choice
// comes back later through Receive as a CMMenuSelectionMsg.
void CBigRemote::OnClickAudio() {
    if (!m_bSourceIsTuner)
        return;
    CCommandQueryAudioModeMsg query;
    Dispatch(&query);
    if (!query.IsAccepted())
        return;
    // The old menu is destroyed before its successor is built, so two menus with the same ID do
    // not exist side by side.
    m_pAudioMenu.reset();
    m_pAudioMenu = std::make_unique<CMMenu>(this, kAudioMenuId, 10, false, true, 10);
    AddToDispatcher(m_pAudioMenu.get());
    struct Item {
        UINT text;
        int id;
    };
    std::vector<Item> items;
    // Item IDs are the mode values themselves, which Receive passes on unchanged in
    // CCommandTVAudioMsg. Mode 2 offers 1 and 2; mode 64 offers 16, 32 and 64. An unlisted mode
    // leaves the menu without items.
    switch (query.GetAudioMode()) {
    case 1:
        items = {{1247, 1}};
        break;
    case 2:
        items = {{1247, 1}, {1248, 2}};
        break;
    case 16:
        items = {{1531, 16}};
        break;
    case 32:
        items = {{1531, 16}, {245, 32}};
        break;
    case 64:
        items = {{1531, 16}, {245, 32}, {1254, 64}};
        break;
    default:
        break;
    }
    {
        CResourceManager strings(1);
        for (const Item& item : items) {
            CString text;
            text.LoadString(item.text);
            m_pAudioMenu->AddItem(text, item.id);
        }
    }
    // GetWindowRect gives screen coordinates, so the menu opens directly below the audio button,
    // or at the screen's corner if there is no such button.
    CRect button(0, 0, 0, 0);
    if (m_pAudio)
        m_pAudio->GetWindowRect(&button);
    m_pAudioMenu->Activate(button.left, button.bottom);
}

// ---- lock, tool tips, messages

void CBigRemote::UnlockInput() {
    // Enables again what LockInput disabled, apart from features this remote does not have; their
    // conditions match the ones at the end of SetLooks.
    const bool tvViewer = m_nOSFamily == 1 && !m_bEuropeanMode;
    for (CQuorvelCtrlEx* button :
         {m_pDial.get(), m_pFavorites.get(), m_pMinimize.get(), m_pInformation.get(), m_pHelp.get(), m_pAudio.get()})
        EnableButton(button, true);
    for (auto& digit : m_pDigits)
        EnableButton(digit.get(), true);
    for (UINT id : {20140u, 20141u, 20143u, 20146u})
        EnableButton(OwnButton(id), true);
    EnableButton(OwnButton(20142), m_bCanRecord != 0);
    EnableButton(OwnButton(20147), m_bCanRecord != 0);
    EnableButton(OwnButton(20144), m_bCaptions != 0);
    EnableButton(OwnButton(20148), tvViewer);
    EnableButton(m_pGuide.get(), HasGuide());
    CRemote::UnlockInput();
}

// Disabling needs no feature tests, as an unavailable button is disabled anyway. The loop also
// meets 20145, whose slot is empty.
void CBigRemote::LockInput() {
    for (CQuorvelCtrlEx* button :
         {m_pDial.get(), m_pFavorites.get(), m_pMinimize.get(), m_pInformation.get(), m_pHelp.get(), m_pAudio.get()})
        EnableButton(button, false);
    for (auto& digit : m_pDigits)
        EnableButton(digit.get(), false);
    for (UINT id = 20140; id <= 20148; ++id)
        EnableButton(OwnButton(id), false);
    EnableButton(m_pGuide.get(), false);
    CRemote::LockInput();
}

// Digits are left out because SetLooks gives them no tip text, and the recording, caption and
// guide buttons take part only when their feature is present.
void CBigRemote::ShowTooltips(bool show) {
    for (CQuorvelCtrlEx* button : {m_pDial.get(), m_pFavorites.get(), m_pSource.get(), m_pMinimize.get(),
                                   m_pInformation.get(), m_pHelp.get(), m_pTVPreview.get(), m_pAudio.get()})
        SetTip(button, show);
    for (UINT id : {20140u, 20141u, 20143u, 20146u, 20148u})
        SetTip(OwnButton(id), show);
    if (m_bCanRecord) {
        SetTip(OwnButton(20142), show);
        SetTip(OwnButton(20147), show);
    }
    if (m_bCaptions)
        SetTip(OwnButton(20144), show);
    if (HasGuide())
        SetTip(m_pGuide.get(), show);
    CRemote::ShowTooltips(show);
}

void CBigRemote::Receive(CMessage* message) {
    // typeid compares the exact dynamic type, so an object of a class derived from one of these
    // messages would match no branch. The message must not be null. Whichever branch runs,
    // CRemote::Receive sees the message afterwards.
    const std::type_info& type = typeid(*message);
    if (type == typeid(CCommandSetPlaybackFileMsg)) {
        ResetMediaControlButtons();
        SetPressed(m_pPlay.get(), true);
    } else if (type == typeid(CToolboxShowMsg)) {
        auto* show = static_cast<CToolboxShowMsg*>(message);
        const int id = show->GetToolboxID();
        // Panel number 0 addresses all panels at once, so it also sets the guide's button.
        if (HasGuide() && (id == 0 || id == kGuidePanel))
            SetPressed(m_pGuide.get(), show->GetShow() != 0);
        for (UINT control = 20140; control <= 20148; ++control) {
            if ((control == 20142 || control == 20147) && !m_bCanRecord)
                continue;
            if (control == 20144 && !m_bCaptions)
                continue;
            // PanelOf is asked for the non-European number, which is 5 for button 20144; the extra
            // test below lets panel 10 match that button as well, whatever the mode.
            const int panel = PanelOf(control, false);
            const bool matches = id == 0 || id == panel || (control == 20144 && (id == 5 || id == 10));
            if (matches)
                SetPressed(OwnButton(control), show->GetShow() != 0);
        }
    } else if (type == typeid(CMMenuSelectionMsg)) {
        auto* selection = static_cast<CMMenuSelectionMsg*>(message);
        // Selections from other menus and negative item IDs are ignored. The mark in the menu
        // moves only after a receiver has accepted the new mode, so it does not show a choice that
        // was refused.
        if (selection->GetMenuID() == kAudioMenuId && selection->GetItemID() >= 0) {
            CCommandTVAudioMsg audio(0, selection->GetItemID());
            Dispatch(&audio);
            if (audio.IsAccepted() && m_pAudioMenu)
                m_pAudioMenu->SetSelection(selection->GetItemID());
        }
    } else if (type == typeid(CCommandTVPreviewMsg)) {
        // A value of 0 means the preview is on. Minimizing is then disabled, and m_bPreviewOn
        // makes the dial's mouse handlers ignore presses.
        const bool open = static_cast<CCommandTVPreviewMsg*>(message)->GetValue() == 0;
        EnableButton(m_pMinimize.get(), !open);
        m_bPreviewOn = open ? 1 : 0;
    } else if (type == typeid(CCommandBringAppToTopMsg)) {
        if (m_hWnd)
            BringWindowToTop();
    } else if (type == typeid(CCommandNewLookMsg)) {
        {
            // The new skin is loaded before the repaint is requested and before SetLooks renews
            // the buttons and flash colours, so both work with the new picture.
            CResourceManager look(2);
            m_pSkin = std::make_unique<CImage>(kSkinBitmap);
        }
        if (m_hWnd)
            Invalidate(TRUE);
        SetLooks();
    } else if (type == typeid(CCommandUncheckFavoriteButtonMsg)) {
        SetPressed(m_pFavorites.get(), false);
    }
    CRemote::Receive(message);
}
