/*
 * Runs the panel for adding a TV channel: the user picks a channel, frequency or program number,
 * or searches upwards for a signal, and the panel hands the choice over as an add message.
 * Questions and orders go out through Dispatch, and the answers are read back from the same
 * message object. Search notices arrive in Receive, which stores their data and posts a window
 * message; the posted handlers then touch the controls and the search state. Band, channel number,
 * channel ID and frequency describe one current choice and are updated together before they are
 * tuned and shown. The search state (idle, searching, found) decides what the search button does
 * next.
 */
#include "channelui/AddChannelToolbox.h"

#include "channels/LibraryFormat.h"

#include "CommandFrequencyFoundMsg.h"
#include "CommandFrequencySearchedMsg.h"
#include "CommandTopLimitFrequencyReachedMsg.h"

#include "core/LogError.h"
#include "messaging/ChannelMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/WindowMessages.h"
#include "resources/ResourceManager.h"
#include "threads/Win32AutoLock.h"
#include "uikit/MessageOkDlg.h"
#include "uikit/MessageSkin.h"

#include "mfc/EventSinkMap.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

namespace {

// Entry i of the ids is captioned with entry i of the texts. The first are control ids and the
// second string ids, two separate number spaces: 1473 is a label here and also the string
// kStopCaption.
constexpr UINT kLabelIds[8] = {1030, 1473, 1475, 1477, 1479, 1481, 1483, 1485};
constexpr UINT kLabelTexts[8] = {1465, 1466, 1467, 1468, 1469, 1470, 1471, 1471};
constexpr UINT kSearchTitle = 1493, kSearchChannelTitle = 1555, kPassedFrequency = 1495, kPassedID = 1557;
constexpr UINT kSearchText = 1497, kFoundFrequency = 1487, kFoundID = 1489;
constexpr UINT kSearchButton = 1244, kAddButton = 1476, kBandButton = 1482, kUpButton = 1488, kDownButton = 1490;
constexpr UINT kChannelField = 1377, kFrequencyField = 1484, kProgramField = 1486, kProgramLabel = 1481;
constexpr UINT kTitle = 1464, kSearchTitleText = 1483, kSearchChannelTitleText = 1567;
constexpr UINT kSearchCaption = 1472, kStopCaption = 1473, kAddCaption = 1474, kAntennaCaption = 1475;
constexpr UINT kCableCaption = 1476, kContinueCaption = 1484;
constexpr UINT kBoxTitle = 17, kUnknownID = 1482, kFrequencyRange = 1485, kTopReached = 1486;
constexpr UINT kProgramRange = 1558, kChannelRange = 1559;
constexpr UINT kTextButtonLooks[4] = {240, 242, 244, 246};
constexpr DISPID kTextChanged = 1, kLostFocus = 3;
constexpr unsigned kRestartStep = 30000; // 3 MHz above the last find
constexpr COLORREF kGrey = RGB(191, 191, 191);

// Frequencies are whole numbers of 100 Hz, so four decimals of a megahertz lose nothing: 552500
// becomes " 55.2500", padded to eight characters, and ReadFrequencyField turns that text back into
// 552500.
CString Megahertz(unsigned frequency) {
    CString text;
    text.Format("%8.4f", frequency / 10000.0);
    return text;
}

// The focus may lie on a child window within a field's control, so comparing handles alone would
// miss it. A null focus or a window not yet created counts as outside.
bool IsInside(HWND window, HWND focus) {
    return focus && window && (focus == window || ::IsChild(window, focus));
}

} // namespace

// The three search messages are posted by Receive, so their handlers run from the message loop of
// the thread that owns the window, not inside the Dispatch call that brought the notice.
BEGIN_MESSAGE_MAP(CAddChannelToolbox, CToolbox)
ON_WM_DESTROY()
ON_MESSAGE(CAddChannelToolbox::WM_FREQUENCY_SEARCHED, OnWMFrequencySearched)
ON_MESSAGE(CAddChannelToolbox::WM_FREQUENCY_FOUND, OnFrequencyFound)
ON_MESSAGE(CAddChannelToolbox::WM_TOP_LIMIT_REACHED, OnWMTopLimitFrequencyReach)
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CAddChannelToolbox, CToolbox)
ON_EVENT(CAddChannelToolbox, CDialogEx::kCloseButtonId, DISPID_CLICK, OnClickClose, VTS_NONE)
ON_EVENT(CAddChannelToolbox, kBandButton, DISPID_CLICK, OnClickBand, VTS_NONE)
ON_EVENT(CAddChannelToolbox, kUpButton, DISPID_CLICK, OnClickChannelUp, VTS_NONE)
ON_EVENT(CAddChannelToolbox, kDownButton, DISPID_CLICK, OnClickChannelDown, VTS_NONE)
ON_EVENT(CAddChannelToolbox, kSearchButton, DISPID_CLICK, OnClickSearch, VTS_NONE)
ON_EVENT(CAddChannelToolbox, kAddButton, DISPID_CLICK, OnClickAddChannel, VTS_NONE)
ON_EVENT(CAddChannelToolbox, kChannelField, kTextChanged, OnChangeStartChannnelEdit, VTS_NONE)
ON_EVENT(CAddChannelToolbox, kChannelField, kLostFocus, OnKillFocusStartChanEdit, VTS_NONE)
ON_EVENT(CAddChannelToolbox, kFrequencyField, kTextChanged, OnChangeFrequency, VTS_NONE)
ON_EVENT(CAddChannelToolbox, kFrequencyField, kLostFocus, OnKillFocusFrequencyEdit, VTS_NONE)
ON_EVENT(CAddChannelToolbox, kProgramField, kTextChanged, OnChangeProgramNumber, VTS_NONE)
ON_EVENT(CAddChannelToolbox, kProgramField, kLostFocus, OnKillFocusProgramNumber, VTS_NONE)
END_EVENTSINK_MAP()

CAddChannelToolbox::CAddChannelToolbox(CWnd* pParent, CDispatcher* pDispatcher, CChannelList* pList, bool bEuropeanMode,
                                       bool bAdministratorMode)
    : CToolbox(pParent, CPoint(200, 200), "AddChannel"), m_pList(pList), m_bEuropeanMode(bEuropeanMode ? 1 : 0),
      m_bAdministratorMode(bAdministratorMode ? 1 : 0) {
    // The panel joins the dispatcher before it has a window, because the show message that leads
    // to its creation arrives through Receive. Code reached from there must therefore cope with a
    // null m_hWnd.
    m_nToolboxID = kToolboxID;
    m_strTitle = uikit::LoadLibraryString(kTitle);
    if (pDispatcher)
        AddToDispatcher(pDispatcher);
}

CAddChannelToolbox::~CAddChannelToolbox() {
    // No notice reaches the panel once it starts to go.
    RemoveFromAllDispatchers();
    m_hPostTarget.store(nullptr);
}

// ---- messages ----

void CAddChannelToolbox::Receive(CMessage* pMessage) {
    // Types are compared exactly, so a class derived from one of these messages would not match.
    // The three search notices end here, while the close and show messages also go on to
    // CToolbox::Receive at the end.
    const std::type_info& type = typeid(*pMessage);
    if (type == typeid(CCommandFrequencySearchedMsg)) {
        auto* step = static_cast<CCommandFrequencySearchedMsg*>(pMessage);
        {
            // Frequency and ID are written under one lock so that the handler reads a matching
            // pair. The message is posted, not sent, so the notifying thread does not wait for the
            // window.
            CWin32AutoLock lock(&m_searchLock);
            m_nPassedFrequency = static_cast<unsigned>(step->GetFrequency());
            m_szPassedChannelID = step->GetChannelID();
        }
        if (HWND target = m_hPostTarget.load())
            ::PostMessageA(target, WM_FREQUENCY_SEARCHED, 0, 0);
        return;
    }
    if (type == typeid(CCommandFrequencyFoundMsg)) {
        // The value is stored before the post, so the handler finds it in place. The message
        // itself carries no data: if a second find came before the first was handled, both
        // handlers would read the later one.
        m_nFoundFrequency.store(
            static_cast<unsigned>(static_cast<CCommandFrequencyFoundMsg*>(pMessage)->GetFrequency()));
        if (HWND target = m_hPostTarget.load())
            ::PostMessageA(target, WM_FREQUENCY_FOUND, 0, 0);
        return;
    }
    if (type == typeid(CCommandTopLimitFrequencyReachedMsg)) {
        if (HWND target = m_hPostTarget.load())
            ::PostMessageA(target, WM_TOP_LIMIT_REACHED, 0, 0);
        return;
    }
    if (type == typeid(CCommandCloseMsg)) {
        if (m_bSearchRunning) {
            CCommandStopSearchFrequencyMsg stop;
            Dispatch(&stop);
        }
    } else if (type == typeid(CToolboxShowMsg)) {
        auto* show = static_cast<CToolboxShowMsg*>(pMessage);
        if (show->GetToolboxID() == kToolboxID) {
            // Three cases count and a repeated show or hide falls through them all, thanks to
            // m_bPanelOpen. A first show announces the panel as in use, and CreateWnd does the
            // setup; a hide releases it and returns to the channel watched at opening; a show of a
            // window that still exists runs InitControls again, because band and channel may have
            // changed since.
            if (show->GetShow() && !m_hWnd) {
                CCommandAddChannelStateMsg inUse(0);
                Dispatch(&inUse);
                m_bPanelOpen = true;
            } else if (!show->GetShow() && m_hWnd && m_bPanelOpen) {
                CCommandAddChannelStateMsg notInUse(1);
                Dispatch(&notInUse);
                CCommandChannelControlMsg back(CCommandChannelControlMsg::kGoTo, m_nChannelAtOpening, false);
                Dispatch(&back);
                m_bPanelOpen = false;
            } else if (show->GetShow() && m_hWnd && !m_bPanelOpen) {
                InitControls();
                CCommandAddChannelStateMsg inUse(0);
                Dispatch(&inUse);
                m_bPanelOpen = true;
            }
        }
    }
    CToolbox::Receive(pMessage);
}

// The answer is read from the query object as soon as Dispatch returns. On a refusal the outputs
// are left untouched, so callers can keep their present channel, ID and frequency; the two queries
// below follow the same rule.
bool CAddChannelToolbox::QueryByChannel(int channel, CString* pID, unsigned* pFrequency) {
    CCommandQueryFrequencyMsg query = CCommandQueryFrequencyMsg::ByChannelNumber(channel, m_nBand);
    Dispatch(&query);
    if (!query.IsAccepted())
        return false;
    *pID = query.GetChannelID();
    *pFrequency = static_cast<unsigned>(query.GetFrequency());
    return true;
}

bool CAddChannelToolbox::QueryByFrequency(unsigned frequency, int* pChannel, CString* pID) {
    CCommandQueryFrequencyMsg query = CCommandQueryFrequencyMsg::ByFrequency(static_cast<int>(frequency), m_nBand);
    Dispatch(&query);
    if (!query.IsAccepted())
        return false;
    *pChannel = query.GetChannelNumber();
    *pID = query.GetChannelID();
    return true;
}

bool CAddChannelToolbox::QueryByID(const CString& id, int* pChannel, unsigned* pFrequency, CString* pID) {
    CCommandQueryFrequencyMsg query = CCommandQueryFrequencyMsg::ByChannelID(id, m_nBand);
    Dispatch(&query);
    if (!query.IsAccepted())
        return false;
    *pChannel = query.GetChannelNumber();
    *pFrequency = static_cast<unsigned>(query.GetFrequency());
    *pID = query.GetChannelID().IsEmpty() ? id : query.GetChannelID();
    return true;
}

// The answer serves both as the proposed number and as the highest one the program field accepts.
// The user can therefore lower the proposal but not raise it, until the next query after an add
// brings a new limit.
void CAddChannelToolbox::QueryProgramNumber() {
    CCommandQueryProgramNumberMsg query(124);
    Dispatch(&query);
    m_nProgramNumber = query.GetValue();
    m_nHighestProgramNumber = query.GetValue();
    ShowProgramNumber();
}

// Sends m_nFrequency and m_nBand as they stand, so both must be up to date before the call.
void CAddChannelToolbox::Tune() {
    CCommandSetFrequencyMsg tune(static_cast<int>(m_nFrequency), m_nBand);
    Dispatch(&tune);
}

// The start is remembered because OnFrequencyFound steps on from it, not from the find, when the
// tuner reports the channel that is to be skipped. OnFrequencyFound also calls this to go on with
// a search, so the state and the captions are left to the caller.
void CAddChannelToolbox::StartSearch(unsigned from) {
    m_nSearchStart = from;
    CCommandStartSearchFrequencyMsg start("", m_nBand, static_cast<int>(from));
    Dispatch(&start);
    m_bSearchRunning = true;
    if (!start.IsAccepted())
        TRACE_ERROR("CAddChannelToolbox::OnClickSearch -> CCommandStartFrequencyMsg not accepted!!\n");
}

// ---- the window ----

void CAddChannelToolbox::CreateWnd() {
    {
        // The inner block limits the life of this object to the creation of the dialog, the early
        // return included.
        CResourceManager strings(1);
        if (!Create(kTemplate, m_pOwner))
            return;
    }
    // The template positions are recorded, in client coordinates, before InitControls hides or
    // moves anything. CloseUpHiddenRows works out each layout from them, so taking them later
    // would fix a shortened layout as the original.
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        CRect r;
        ::GetWindowRect(child, &r);
        ScreenToClient(&r);
        m_templateRects[static_cast<UINT>(::GetDlgCtrlID(child))] = r;
    }
    CRect window;
    GetWindowRect(&window);
    m_nTemplateHeight = window.Height();
    SetLooks();
    InitControls();
    m_channelField.SetMaxLength(4);
    // Eight characters hold the longest text Megahertz gives below 1000 MHz, such as "862.0000".
    m_frequencyField.SetMaxLength(8);
    m_programField.SetMaxLength(3);
    for (int band : {kCable, kAntenna}) {
        CCommandQueryMinMaxChannel channels(band);
        Dispatch(&channels);
        // The comparison is the index: slot 0 holds the cable values and slot 1 the antenna
        // values, here and in the frequency limits below.
        m_nFirstChannel[band == kAntenna] = channels.GetMinChannel();
        m_nLastChannel[band == kAntenna] = channels.GetMaxChannel();
    }
    for (int band : {kCable, kAntenna}) {
        CCommandQueryFrequencyRangeMsg range(band);
        Dispatch(&range);
        m_nLowestFrequency[band == kAntenna] = static_cast<unsigned>(range.GetMinFrequency());
        m_nHighestFrequency[band == kAntenna] = static_cast<unsigned>(range.GetMaxFrequency());
    }
    // Set last on purpose. Until then the button and field handlers return at once, so events
    // raised while the fields are being filled cannot open a range box against limits that have
    // not been queried yet.
    m_bCreated = true;
}

BOOL CAddChannelToolbox::OnInitDialog() {
    CToolbox::OnInitDialog();
    for (int i = 0; i < 8; ++i)
        m_labels[i].AttachControlSite(this, kLabelIds[i]);
    m_searchTitle.AttachControlSite(this, kSearchTitle);
    m_searchChannelTitle.AttachControlSite(this, kSearchChannelTitle);
    m_passedFrequency.AttachControlSite(this, kPassedFrequency);
    m_passedID.AttachControlSite(this, kPassedID);
    m_searchText.AttachControlSite(this, kSearchText);
    m_foundFrequency.AttachControlSite(this, kFoundFrequency);
    m_foundID.AttachControlSite(this, kFoundID);
    m_channelField.AttachControlSite(this, kChannelField);
    m_frequencyField.AttachControlSite(this, kFrequencyField);
    m_programField.AttachControlSite(this, kProgramField);
    m_search = std::make_unique<CQuorvelCtrlEx>(this, kSearchButton, 0, CPoint(0, 0), true, false, true);
    m_add = std::make_unique<CQuorvelCtrlEx>(this, kAddButton, 0, CPoint(0, 0), true, false, true);
    m_bandButton = std::make_unique<CQuorvelCtrlEx>(this, kBandButton, 0, CPoint(0, 0), true, false, true);
    m_up = std::make_unique<CQuorvelCtrlEx>(this, kUpButton, 0, CPoint(0, 0), true, false, true);
    m_down = std::make_unique<CQuorvelCtrlEx>(this, kDownButton, 0, CPoint(0, 0), true, false, true);
    // From here on the search notices have a window to be posted to; with a null target Receive
    // drops the post.
    m_hPostTarget.store(m_hWnd);
    // FALSE tells the dialog manager not to put the focus on a control by itself.
    return FALSE;
}

void CAddChannelToolbox::OnDestroy() {
    // Cleared before the base class takes the window down, so a notice from another thread no
    // longer picks up a handle that is about to become invalid.
    m_hPostTarget.store(nullptr);
    CToolbox::OnDestroy();
}

void CAddChannelToolbox::SetLooks() {
    for (int i = 0; i < 8; ++i) {
        m_labels[i].SetCaption(uikit::LoadLibraryString(kLabelTexts[i]));
        uikit::SkinText(m_labels[i]);
    }
    m_searchTitle.SetCaption(uikit::LoadLibraryString(kSearchTitleText));
    m_searchChannelTitle.SetCaption(uikit::LoadLibraryString(kSearchChannelTitleText));
    m_searchText.SetCaption(uikit::LoadLibraryString(kLabelTexts[7]));
    for (CLumeth* text : {&m_searchTitle, &m_searchChannelTitle, &m_passedFrequency, &m_passedID, &m_searchText,
                          &m_foundFrequency, &m_foundID})
        uikit::SkinText(*text);
    const UINT captions[3] = {kSearchCaption, kAddCaption, kCableCaption};
    CQuorvelCtrlEx* buttons[3] = {m_search.get(), m_add.get(), m_bandButton.get()};
    for (int i = 0; i < 3; ++i)
        buttons[i]->SetLooks(kTextButtonLooks[0], kTextButtonLooks[1], kTextButtonLooks[2], kTextButtonLooks[3], 0, 0,
                             static_cast<COLORREF>(-1), captions[i], &CDialogEx::s_buttonFont,
                             CDialogEx::s_crButtonText, CDialogEx::s_crButtonTextAlt, 0);
    m_up->SetLooks(260, 264, 453, 263, 0, 0, static_cast<COLORREF>(-1), 0, nullptr, static_cast<COLORREF>(-1),
                   static_cast<COLORREF>(-1), 0);
    m_down->SetLooks(262, 261, 452, 265, 0, 0, static_cast<COLORREF>(-1), 0, nullptr, static_cast<COLORREF>(-1),
                     static_cast<COLORREF>(-1), 0);
    // The picture is fetched once for all three fields, and the reference that came with it is
    // released after the loop.
    if (LPPICTUREDISP picture = s_editPicture.GetPictureDispatch()) {
        for (CFendraCtl* field : {&m_channelField, &m_frequencyField, &m_programField})
            field->SetPicture(picture);
        picture->Release();
    }
    // The numbers in the look's text colour, readable on the field picture.
    for (CFendraCtl* field : {&m_channelField, &m_frequencyField, &m_programField})
        field->SetForeColor(static_cast<LONG>(CDialogEx::s_crText));
    // The captions set above are those of an idle search and the cable band. When the look changes
    // on a finished panel, the ones that fit the present band and search state have to be put
    // back.
    if (m_bCreated) {
        UpdateBandButton();
        UpdateSearchButton();
    }
}

// Gives null for an id that is not one of the five buttons, and also for a valid id before
// OnInitDialog has made the buttons.
CQuorvelCtrlEx* CAddChannelToolbox::GetButton(UINT id) {
    switch (id) {
    case kSearchButton:
        return m_search.get();
    case kAddButton:
        return m_add.get();
    case kBandButton:
        return m_bandButton.get();
    case kUpButton:
        return m_up.get();
    case kDownButton:
        return m_down.get();
    default:
        return nullptr;
    }
}

CString CAddChannelToolbox::GetControlText(UINT id) {
    switch (id) {
    case kChannelField:
        return m_channelField.GetText();
    case kFrequencyField:
        return m_frequencyField.GetText();
    case kProgramField:
        return m_programField.GetText();
    case kPassedFrequency:
        return m_passedFrequency.GetCaption();
    case kPassedID:
        return m_passedID.GetCaption();
    case kFoundFrequency:
        return m_foundFrequency.GetCaption();
    case kFoundID:
        return m_foundID.GetCaption();
    default:
        return CString();
    }
}

void CAddChannelToolbox::UpdateBandButton() {
    m_bandButton->SetCaption(uikit::LoadLibraryString(m_nBand == kAntenna ? kAntennaCaption : kCableCaption));
}

void CAddChannelToolbox::UpdateSearchButton() {
    const UINT caption = m_nSearchState == kSearching ? kStopCaption
                         : m_nSearchState == kFound   ? kContinueCaption
                                                      : kSearchCaption;
    m_search->SetCaption(uikit::LoadLibraryString(caption));
}

// These five controls are shown and hidden together because CloseUpHiddenRows looks at the first
// of the group alone to decide whether the whole group is hidden.
void CAddChannelToolbox::ShowSearchInformation(bool bShow) {
    for (CLumeth* text : {&m_searchTitle, &m_passedFrequency, &m_searchText, &m_searchChannelTitle, &m_passedID})
        text->ShowWindow(bShow ? SW_SHOW : SW_HIDE);
    m_bSearchInfoShown = bShow;
    CloseUpHiddenRows();
}

// A hidden group of rows (the program row outside European mode, the search information while no search runs)
// leaves no band: the rows under it move up by its pitch and the panel gets as much shorter.
void CAddChannelToolbox::CloseUpHiddenRows() {
    if (!m_hWnd || m_templateRects.empty())
        return;
    const std::vector<UINT> groups[] = {{kProgramLabel, kProgramField},
                                        {kSearchTitle, kPassedFrequency, kSearchText, kSearchChannelTitle, kPassedID}};
    struct Collapsed {
        LONG bottom, pitch;
    };
    std::vector<Collapsed> collapsed;
    for (const auto& group : groups) {
        HWND first = ::GetDlgItem(m_hWnd, static_cast<int>(group.front()));
        // The control's own style bit is tested because IsWindowVisible also reports false while
        // the panel itself is hidden, which would make each group look hidden.
        if (!first || (::GetWindowLongA(first, GWL_STYLE) & WS_VISIBLE))
            continue;
        LONG top = INT_MAX, bottom = INT_MIN;
        for (UINT id : group) {
            top = std::min(top, m_templateRects[id].top);
            bottom = std::max(bottom, m_templateRects[id].bottom);
        }
        // The pitch runs from the top of the group to the top of the nearest control below it, so
        // the gap between rows goes too. A group from 100 to 118 with the next row at 124 has a
        // pitch of 24: controls from 118 down move up by 24. A group with nothing below it is not
        // closed up.
        LONG next = INT_MAX;
        for (const auto& [id, r] : m_templateRects) {
            if (r.top >= bottom)
                next = std::min(next, r.top);
        }
        if (next != INT_MAX)
            collapsed.push_back({bottom, next - top});
    }
    LONG total = 0;
    for (const Collapsed& c : collapsed)
        total += c.pitch;
    // Each position is template minus shift, never present position minus shift, so repeated calls
    // do not add up and a group shown again gets its old place back. With both groups hidden, a
    // control below both moves up by the sum of the pitches.
    for (const auto& [id, r] : m_templateRects) {
        LONG shift = 0;
        for (const Collapsed& c : collapsed)
            shift += r.top >= c.bottom ? c.pitch : 0;
        if (HWND child = ::GetDlgItem(m_hWnd, static_cast<int>(id)))
            ::SetWindowPos(child, nullptr, r.left, r.top - shift, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    CRect window;
    GetWindowRect(&window);
    if (window.Height() != m_nTemplateHeight - total) {
        SetWindowPos(nullptr, 0, 0, window.Width(), m_nTemplateHeight - total,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // The rounded outline belongs to the old height, so it is made anew after the resize.
        SetRoundCorners(kCornerSize, kCornerSize);
        // The face and frame are drawn for the whole window: none of the old size may stay behind.
        RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    }
}

void CAddChannelToolbox::ShowFoundInformation(bool bShow) {
    m_foundFrequency.ShowWindow(bShow ? SW_SHOW : SW_HIDE);
    m_foundID.ShowWindow(bShow ? SW_SHOW : SW_HIDE);
}

void CAddChannelToolbox::RefreshSearchInformation() {
    CString id;
    {
        // The lock covers the copy alone; the captions are set after it is released, so a thread
        // delivering a search notice does not wait for the controls to be updated.
        CWin32AutoLock lock(&m_searchLock);
        id = m_szPassedChannelID;
    }
    m_passedFrequency.SetCaption(Megahertz(m_nSearchFrequency));
    m_passedID.SetCaption(id);
}

// Callers that fill the frequency field set m_nFrequency to the same value first.
// OnChangeFrequency then reads back an equal number and takes the change for the panel's own, not
// for typing.
void CAddChannelToolbox::ShowFrequency(UINT id, unsigned frequency) {
    if (id == kFrequencyField)
        m_frequencyField.SetText(Megahertz(frequency));
    else if (id == kFoundFrequency)
        m_foundFrequency.SetCaption(Megahertz(frequency));
}

void CAddChannelToolbox::ShowProgramNumber() {
    CString text;
    text.Format("%3u", static_cast<unsigned>(m_nProgramNumber));
    m_programField.SetText(text);
}

// Locks the choice while a search runs and frees it afterwards. Freeing does not lift the limits
// of the mode: the band button needs both European and administrator mode, and the frequency field
// stays read-only without administrator mode. It also writes the current ID and frequency back
// into the fields.
void CAddChannelToolbox::EnableControls(bool bEnable) {
    m_up->Enable(bEnable);
    m_down->Enable(bEnable);
    m_bandButton->Enable(bEnable && m_bEuropeanMode && m_bAdministratorMode);
    for (CFendraCtl* field : {&m_channelField, &m_frequencyField}) {
        field->SetReadOnly(bEnable ? 0 : 1);
        field->SetForeColor(bEnable ? CDialogEx::s_crText : kGrey);
    }
    if (!m_bAdministratorMode) {
        m_frequencyField.SetReadOnly(1);
        m_frequencyField.SetForeColor(kGrey);
    }
    if (bEnable) {
        m_channelField.SetText(m_szChannelID);
        ShowFrequency(kFrequencyField, m_nFrequency);
    }
}

void CAddChannelToolbox::InitControls() {
    // The program row has to be hidden before ShowSearchInformation further down, whose call to
    // CloseUpHiddenRows then closes up both hidden groups in one layout.
    if (m_bEuropeanMode) {
        QueryProgramNumber();
    } else {
        GetDlgItem(kProgramLabel)->ShowWindow(SW_HIDE);
        GetDlgItem(kProgramField)->ShowWindow(SW_HIDE);
        m_bandButton->Enable(FALSE);
    }
    m_bChannelGuard = m_bFrequencyGuard = m_bProgramGuard = m_bGuard = false;
    m_bSearchRunning = false;
    CCommandQueryBandMsg band;
    Dispatch(&band);
    m_nBand = band.GetBand() == kAntenna ? kAntenna : kCable;
    m_nBandAtOpening = m_nBand;
    UpdateBandButton();
    // This is the channel that Receive goes back to when the panel is hidden; it is 0 when there
    // is no list or no current channel. The panel itself starts on the highlighted channel if that
    // query is accepted, and on this one otherwise.
    m_nChannelAtOpening =
        m_pList && m_pList->GetCurrentChannel() ? m_pList->GetCurrentChannel()->GetChannelNumber() : 0;
    CCommandQueryHighlightChannelInfo highlighted;
    Dispatch(&highlighted);
    m_nChannel = highlighted.IsAccepted() ? highlighted.GetChannel() : m_nChannelAtOpening;
    CString id;
    unsigned frequency = 0;
    if (QueryByChannel(m_nChannel, &id, &frequency)) {
        m_szChannelID = id;
        m_nFrequency = frequency;
    }
    m_channelField.SetText(m_szChannelID);
    ShowFrequency(kFrequencyField, m_nFrequency);
    m_szFoundChannelID.Empty();
    m_foundID.SetCaption("");
    ShowSearchInformation(false);
    // An administrator adds what a search has found, so the add button waits for a find. Other
    // users cannot search or change the band or frequency; their add button stays usable and adds
    // the channel chosen by number.
    if (m_bAdministratorMode) {
        m_add->Enable(FALSE);
    } else {
        m_search->Enable(FALSE);
        m_bandButton->Enable(FALSE);
        m_frequencyField.SetReadOnly(1);
        m_frequencyField.SetForeColor(kGrey);
    }
    m_nSearchState = kIdle;
    UpdateSearchButton();
    ShowFoundInformation(false);
    Tune();
}

// A text that is given wins over the string id, which is loaded just for an empty text. While the
// box is being constructed m_bGuard makes the field handlers return, so a field that loses the
// focus to it cannot raise a second box.
void CAddChannelToolbox::Box(UINT textId, const CString& text) {
    m_bGuard = true;
    CMessageOkDlg box(this, kBoxTitle, text.IsEmpty() ? uikit::LoadLibraryString(textId) : text);
    m_bGuard = false;
}

// The limits are kept in units of 100 Hz and divided by 10000.0 so that they reach the format text
// as megahertz in floating point.
void CAddChannelToolbox::RangeBox() {
    Box(kFrequencyRange, channels::FormatLibraryText(uikit::LoadLibraryString(kFrequencyRange),
                                                     {LowestFrequency() / 10000.0, HighestFrequency() / 10000.0}));
}

// Megahertz with up to four decimals, in units of 100 Hz; further decimals are dropped.
unsigned CAddChannelToolbox::ReadFrequencyField() {
    const CString text = m_frequencyField.GetText();
    // Leading blanks are skipped because Megahertz pads its text. "55.25" gives 55 * 10000 =
    // 550000, then 2 * 1000 and 5 * 100, in all 552500. A comma works like the point, and an empty
    // field gives 0.
    const char* p = text;
    while (*p == ' ')
        ++p;
    unsigned long long value = 0;
    // The bound stops the loop after nine significant digits, so the multiplication by 10000 stays
    // far inside 64 bits. A result too large for the return type becomes its greatest value, not a
    // wrapped small one that could pass the range check.
    for (; std::isdigit(static_cast<unsigned char>(*p)) && value < 100000000ULL; ++p)
        value = value * 10 + static_cast<unsigned>(*p - '0');
    value *= 10000;
    if (*p == '.' || *p == ',') {
        ++p;
        unsigned long long scale = 1000;
        for (; std::isdigit(static_cast<unsigned char>(*p)) && scale > 0; ++p, scale /= 10)
            value += static_cast<unsigned>(*p - '0') * scale;
    }
    return value > 0xFFFFFFFFULL ? 0xFFFFFFFFu : static_cast<unsigned>(value);
}

// ---- buttons ----

void CAddChannelToolbox::LeaveFoundState() {
    if (m_bSearchInfoShown)
        ShowSearchInformation(false);
    if (m_nSearchState == kFound) {
        m_add->Enable(FALSE);
        ShowFoundInformation(false);
        m_nSearchState = kIdle;
        UpdateSearchButton();
    }
}

void CAddChannelToolbox::OnClickBand() {
    if (!m_bCreated || !m_bEuropeanMode || !m_bAdministratorMode || m_nSearchState == kSearching)
        return;
    LeaveFoundState();
    // The flip relies on the two bands being 0 and 1.
    m_nBand = 1 - m_nBand;
    UpdateBandButton();
    // The ID is carried over into the new band, but going to antenna a leading S or E is cut off
    // first: "E5" is looked up as "5". If the new band does not know the ID, or its channel lies
    // outside the limits, the first channel is taken.
    if (m_nBand == kAntenna && (m_szChannelID.Left(1) == "S" || m_szChannelID.Left(1) == "E")) {
        m_szChannelID = m_szChannelID.Mid(1);
        if (m_szChannelID.IsEmpty())
            TRACE_ERROR("CAddChannelToolbox::m_szChannelID is Empty!!!\n");
    }
    int channel = 0;
    unsigned frequency = 0;
    CString id;
    if (QueryByID(m_szChannelID, &channel, &frequency, &id)) {
        m_nChannel = channel;
        m_nFrequency = frequency;
        m_szChannelID = id;
        if (m_nChannel < FirstChannel() || m_nChannel > LastChannel()) {
            m_nChannel = FirstChannel();
            if (QueryByChannel(m_nChannel, &id, &frequency)) {
                m_szChannelID = id;
                m_nFrequency = frequency;
            }
        }
    } else {
        m_nChannel = FirstChannel();
        if (QueryByChannel(m_nChannel, &id, &frequency)) {
            m_szChannelID = id;
            m_nFrequency = frequency;
        }
    }
    Tune();
    ShowFrequency(kFrequencyField, m_nFrequency);
    m_channelField.SetText(m_szChannelID);
}

void CAddChannelToolbox::OnClickChannelUp() {
    if (!m_bCreated || m_nSearchState == kSearching)
        return;
    LeaveFoundState();
    CString id;
    unsigned frequency = 0;
    bool taken = false;
    // Numbers that the query refuses are stepped over: from 5, with 6 refused and 7 accepted, the
    // panel goes to 7. If nothing above is accepted, or the last channel is already current, it
    // wraps round to the first one.
    for (int c = m_nChannel + 1; c <= LastChannel(); ++c) {
        if (QueryByChannel(c, &id, &frequency)) {
            m_nChannel = c;
            taken = true;
            break;
        }
    }
    if (!taken) {
        m_nChannel = FirstChannel();
        taken = QueryByChannel(m_nChannel, &id, &frequency);
        if (!taken)
            TRACE_ERROR("CAddChannelToolbox::OnClickChannelUp QueryFrequencyMsgFirstChannel not accepted!\n");
    }
    if (taken) {
        m_szChannelID = id;
        m_nFrequency = frequency;
    }
    Tune();
    ShowFrequency(kFrequencyField, m_nFrequency);
    m_channelField.SetText(m_szChannelID);
}

void CAddChannelToolbox::OnClickChannelDown() {
    if (!m_bCreated || m_nSearchState == kSearching)
        return;
    LeaveFoundState();
    CString id;
    unsigned frequency = 0;
    bool taken = false;
    // The mirror of stepping up: refused numbers are passed over downwards, and below the first
    // channel the step wraps round to the last one.
    for (int c = m_nChannel - 1; c >= FirstChannel(); --c) {
        if (QueryByChannel(c, &id, &frequency)) {
            m_nChannel = c;
            taken = true;
            break;
        }
    }
    if (!taken) {
        m_nChannel = LastChannel();
        taken = QueryByChannel(m_nChannel, &id, &frequency);
        if (!taken)
            TRACE_ERROR("CAddChannelToolbox::OnClickChannelDown QueryFrequencyMsgFirstChannel not accepted!\n");
    }
    if (taken) {
        m_szChannelID = id;
        m_nFrequency = frequency;
    }
    Tune();
    ShowFrequency(kFrequencyField, m_nFrequency);
    m_channelField.SetText(m_szChannelID);
}

void CAddChannelToolbox::OnClickSearch() {
    if (!m_bCreated)
        return;
    if (!m_bAdministratorMode) {
        TRACE_ERROR(
            "CAddChannelToolbox::OnClickSearch -> Not in administrator mode and not supposed to be clicked!!\n");
        return;
    }
    // During a search the same button stops it. The search leaves m_szChannelID and m_nFrequency
    // alone, so EnableControls(true) brings back the choice from before it.
    if (m_nSearchState == kSearching) {
        m_nSearchState = kIdle;
        UpdateSearchButton();
        EnableControls(true);
        CCommandStopSearchFrequencyMsg stop;
        Dispatch(&stop);
        m_bSearchRunning = false;
        if (!stop.IsAccepted())
            TRACE_ERROR("CAddChannelToolbox::OnClickSearch -> CCommandStopFrequencyMsg not accepted!!\n");
        return;
    }
    // Continuing, or searching again while still on the last find (just added), starts above that find; the
    // tuner searches the whole slot it starts in, so a find of that same channel moves the start on again.
    const unsigned found = m_nFoundFrequency.load();
    const bool onFind = m_nSearchState == kFound || (found != 0 && m_nFrequency == found);
    // After a find at 1752500 (175.25 MHz) the search goes on from 1782500 (178.25 MHz); without
    // one it starts at the current frequency. A skip channel of -1 means that no find is passed
    // over.
    const unsigned from = onFind ? found + kRestartStep : m_nFrequency;
    m_nSkipChannel = onFind ? m_nFoundChannel : -1;
    m_nSearchState = kSearching;
    UpdateSearchButton();
    ShowSearchInformation(true);
    m_nSearchFrequency = from;
    RefreshSearchInformation();
    m_add->Enable(FALSE);
    ShowFoundInformation(false);
    EnableControls(false);
    StartSearch(from);
}

void CAddChannelToolbox::OnClickAddChannel() {
    if (!m_bCreated)
        return;
    if (m_bAdministratorMode) {
        const unsigned found = m_nFoundFrequency.load();
        // The find becomes the current choice here and not when it is found. Because m_nFrequency
        // now equals the found frequency, the next click on search counts as standing on the find
        // and starts above it, although the state is idle again.
        m_nFrequency = found;
        ShowFrequency(kFrequencyField, m_nFrequency);
        int channel = 0;
        CString id;
        if (QueryByFrequency(found, &channel, &id)) {
            m_nFoundChannel = channel;
            m_nChannel = channel;
            m_szChannelID = id;
        }
        m_channelField.SetText(m_szChannelID);
        m_nSearchState = kIdle;
        UpdateSearchButton();
        CCommandAddNewChannelMsg add(m_nFoundChannel, m_nProgramNumber, static_cast<int>(found), m_nBand,
                                     m_nBandAtOpening);
        Dispatch(&add);
        if (m_nBand != m_nBandAtOpening && QueryByFrequency(found, &channel, &id))
            m_nChannel = channel;
        // The number just used may no longer be free, so the proposal and its limit are asked for
        // again after the add.
        QueryProgramNumber();
        m_add->Enable(FALSE);
        EnableControls(true);
        ShowFoundInformation(false);
        ShowSearchInformation(false);
        return;
    }
    // Without administrator mode there is no find to take: the current channel and frequency are
    // added as they stand.
    CCommandAddNewChannelMsg add(m_nChannel, m_nProgramNumber, static_cast<int>(m_nFrequency), m_nBand,
                                 m_nBandAtOpening);
    Dispatch(&add);
    QueryProgramNumber();
}

// ---- fields ----

void CAddChannelToolbox::OnChangeStartChannnelEdit() {
    if (!m_bCreated || m_bChannelGuard || m_bGuard)
        return;
    const CString text = m_channelField.GetText();
    // Equal text means that the panel itself filled the field, or that the user typed the same ID
    // again; a find on view is then kept.
    if (text == m_szChannelID)
        return;
    if (m_nSearchState == kFound) {
        m_add->Enable(FALSE);
        ShowFoundInformation(false);
        ShowSearchInformation(false);
        m_nSearchState = kIdle;
        UpdateSearchButton();
    }
    // While typing, just the upper limit is checked: a number that is too low may be the start of
    // a valid one, as 1 is of 12. European mode is left out because IDs there may begin with a
    // letter, and atoi reads "E5" as 0.
    if (!m_bEuropeanMode && std::atoi(text) > LastChannel()) {
        // Box lowers m_bGuard when it returns, so this second guard is needed to cover the SetText
        // after it as well.
        m_bChannelGuard = true;
        Box(kChannelRange, channels::FormatLibraryText(
                               uikit::LoadLibraryString(kChannelRange),
                               {static_cast<long long>(FirstChannel()), static_cast<long long>(LastChannel())}));
        m_channelField.SetText(m_szChannelID);
        m_bChannelGuard = false;
    }
}

void CAddChannelToolbox::OnKillFocusStartChanEdit() {
    if (!m_bCreated || m_bChannelGuard || m_bGuard)
        return;
    const CString text = m_channelField.GetText();
    if (text == m_szChannelID)
        return;
    if (m_bSearchInfoShown)
        ShowSearchInformation(false);
    int channel = 0;
    unsigned frequency = 0;
    CString id;
    // The ID is looked up when the field is left, not at each key, so half-typed IDs are neither
    // refused nor tuned. An accepted one is kept as typed; a refused one gives way to the last
    // valid ID, and the focus returns to the field.
    if (QueryByID(text, &channel, &frequency, &id)) {
        m_szChannelID = text;
        m_nChannel = channel;
        m_nFrequency = frequency;
        ShowFrequency(kFrequencyField, m_nFrequency);
        Tune();
        return;
    }
    m_bChannelGuard = true;
    Box(kUnknownID, CString());
    m_channelField.SetText(m_szChannelID);
    m_channelField.SetFocus();
    m_bChannelGuard = false;
}

void CAddChannelToolbox::OnChangeFrequency() {
    if (!m_bCreated || m_bFrequencyGuard || m_bGuard)
        return;
    const unsigned value = ReadFrequencyField();
    if (value == m_nFrequency)
        return;
    if (m_nSearchState == kFound) {
        m_add->Enable(FALSE);
        ShowFoundInformation(false);
        ShowSearchInformation(false);
        m_nSearchState = kIdle;
        UpdateSearchButton();
    }
    // The upper limit itself is already out of range. Low values pass for now, since "17" may be
    // on its way to "175.25"; the lower limit is checked when the field is left. m_nFrequency does
    // not follow the typing.
    if (value >= HighestFrequency()) {
        m_bFrequencyGuard = true;
        RangeBox();
        ShowFrequency(kFrequencyField, m_nFrequency);
        m_bFrequencyGuard = false;
    }
}

void CAddChannelToolbox::OnKillFocusFrequencyEdit() {
    if (!m_bCreated || m_bFrequencyGuard || m_bGuard)
        return;
    const unsigned value = ReadFrequencyField();
    if (value == m_nFrequency)
        return;
    if (m_bSearchInfoShown)
        ShowSearchInformation(false);
    int channel = 0;
    CString id;
    if (value < LowestFrequency() || value >= HighestFrequency()) {
        m_bFrequencyGuard = true;
        RangeBox();
        // The two ends are treated differently: a value too high falls back to the previous
        // frequency, while one too low is raised to the lowest frequency, which is then looked up
        // and tuned.
        if (value >= HighestFrequency()) {
            ShowFrequency(kFrequencyField, m_nFrequency);
        } else {
            m_nFrequency = LowestFrequency();
            if (QueryByFrequency(m_nFrequency, &channel, &id)) {
                m_nChannel = channel;
                m_szChannelID = id;
            }
            ShowFrequency(kFrequencyField, m_nFrequency);
            m_channelField.SetText(m_szChannelID);
            Tune();
        }
        m_frequencyField.SetFocus();
        m_bFrequencyGuard = false;
        return;
    }
    m_nFrequency = value;
    if (QueryByFrequency(value, &channel, &id)) {
        m_nChannel = channel;
        m_szChannelID = id;
    } else {
        // A frequency inside the range is tuned even if it belongs to no channel. The dashes show
        // that in the channel field, while m_nChannel keeps the last known number as the place
        // from which the up and down buttons step.
        m_szChannelID = "----";
    }
    m_channelField.SetText(m_szChannelID);
    Tune();
}

void CAddChannelToolbox::OnChangeProgramNumber() {
    if (!m_bCreated || m_bProgramGuard || m_bGuard || !m_bEuropeanMode)
        return;
    // An empty field or a 0 is let through while typing and refused when the field is left. With a
    // highest number of 12, typing 13 is refused at once.
    if (std::atoi(m_programField.GetText()) > m_nHighestProgramNumber) {
        m_bProgramGuard = true;
        Box(kProgramRange, channels::FormatLibraryText(uikit::LoadLibraryString(kProgramRange),
                                                       {1LL, static_cast<long long>(m_nHighestProgramNumber)}));
        ShowProgramNumber();
        m_bProgramGuard = false;
    }
}

void CAddChannelToolbox::OnKillFocusProgramNumber() {
    if (!m_bCreated || m_bProgramGuard || m_bGuard || !m_bEuropeanMode)
        return;
    const int typed = std::atoi(m_programField.GetText());
    if (typed < 1 || typed > m_nHighestProgramNumber) {
        m_bProgramGuard = true;
        Box(kProgramRange, channels::FormatLibraryText(uikit::LoadLibraryString(kProgramRange),
                                                       {1LL, static_cast<long long>(m_nHighestProgramNumber)}));
        ShowProgramNumber();
        m_bProgramGuard = false;
        return;
    }
    // The typed number takes effect here, on leaving the field, and goes out with the next add
    // message. An empty field reads as 0 and has been turned away by the check above.
    m_nProgramNumber = typed;
}

// The Enter key confirms the field that has the focus instead of closing the panel, so the base
// class is deliberately not called. The field's lost-focus handler does the checking.
void CAddChannelToolbox::OnOK() {
    const HWND focus = ::GetFocus();
    CWnd* field = nullptr;
    if (IsInside(m_channelField.m_hWnd, focus)) {
        OnKillFocusStartChanEdit();
        field = &m_channelField;
    } else if (IsInside(m_frequencyField.m_hWnd, focus)) {
        OnKillFocusFrequencyEdit();
        field = &m_frequencyField;
    } else if (IsInside(m_programField.m_hWnd, focus)) {
        OnKillFocusProgramNumber();
        field = &m_programField;
    }
    // The handler may have shown a message box, and the window can be gone by the time it returns.
    if (!field || !::IsWindow(m_hWnd))
        return;
    // The focus goes to the previous control and back, so the field really loses and regains it.
    // The lost-focus event this raises does no harm after an accepted entry, whose text already
    // matches the current value.
    if (HWND previous = ::GetNextDlgTabItem(m_hWnd, field->m_hWnd, TRUE))
        ::SetFocus(previous);
    field->SetFocus();
}

// ---- search notices, on the user-interface thread ----

LRESULT CAddChannelToolbox::OnWMFrequencySearched(WPARAM, LPARAM) {
    unsigned frequency;
    CString id;
    {
        // Both values are copied together under the lock. If several steps were posted before this
        // ran, each call shows the latest step, so the display may skip some but does not fall
        // behind.
        CWin32AutoLock lock(&m_searchLock);
        frequency = m_nPassedFrequency;
        id = m_szPassedChannelID;
    }
    m_passedFrequency.SetCaption(Megahertz(frequency));
    m_passedID.SetCaption(id);
    return 0;
}

LRESULT CAddChannelToolbox::OnFrequencyFound(WPARAM, LPARAM) {
    const unsigned found = m_nFoundFrequency.load();
    int channel = 0;
    CString id;
    if (!QueryByFrequency(found, &channel, &id)) {
        // Not a channel of the table: search on above it.
        StartSearch(found + kRestartStep);
        return 0;
    }
    // When a search continues from a find, the tuner may report that same channel again. Each time
    // the start moves up by 3 MHz, say from 1782500 to 1812500, until another channel turns up.
    // Once the next start would reach the upper limit, the find is accepted even if it is the same
    // channel.
    if (channel == m_nSkipChannel && m_nSearchStart + kRestartStep < HighestFrequency()) {
        StartSearch(m_nSearchStart + kRestartStep);
        return 0;
    }
    m_nSearchFrequency = found;
    {
        CWin32AutoLock lock(&m_searchLock);
        m_szPassedChannelID = id;
    }
    RefreshSearchInformation();
    ShowFrequency(kFoundFrequency, found);
    m_foundID.SetCaption(id);
    m_szFoundChannelID = id;
    m_nFoundChannel = channel;
    EnableControls(true);
    // The find is tuned directly instead of through Tune, because m_nFrequency still holds the
    // choice from before the search; it takes the found value when the user adds the channel.
    CCommandSetFrequencyMsg tune(static_cast<int>(found), m_nBand);
    Dispatch(&tune);
    m_nSearchState = kFound;
    UpdateSearchButton();
    ShowFoundInformation(true);
    m_bSearchRunning = false;
    m_add->Enable(TRUE);
    return 0;
}

LRESULT CAddChannelToolbox::OnWMTopLimitFrequencyReach(WPARAM, LPARAM) {
    m_add->Enable(FALSE);
    m_nSearchState = kIdle;
    UpdateSearchButton();
    EnableControls(true);
    m_bSearchRunning = false;
    // The box comes last, when state, buttons and fields are already back to idle, so messages
    // handled while it is open meet a finished search and closing the panel sends no stop command.
    Box(kTopReached, CString());
    return 0;
}
