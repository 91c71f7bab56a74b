/*
 * Runs the dialog in which the user edits one timer program at a time: date, time, duration,
 * channel, source, preset, action and file. The settings object supplies the programs;
 * m_pCurrentProgram points at the one being shown. Menu choices arrive as messages in Receive, and
 * control events and edits reach their own handlers. Each handler changes the program and then
 * calls an update method that redraws the field from it. Many update methods finish in
 * NotifyWhenArmed, which saves an armed program and tells the scheduler. m_bCreated blocks drawing
 * until the controls and menus exist, and m_bUpdating holds back saving during bulk refreshes.
 */
#include "TimerToolbox.h"

#include "ProgramList.h"

#include "FileDialog.h"
#include "ModifyingRecordPresetMsg.h"
#include "RecordPresetInUseMsg.h"
#include "TimerAlwaysOnTopMsg.h"
#include "TimerPresetInUseMsg.h"
#include "TimerSetProgramMsg.h"
#include "TimerSettings.h"

#include "channels/ChannelList.h"
#include "core/LogError.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "resources/ResourceManager.h"
#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"
#include "uikit/MessageOkDlg.h"
#include "uikit/MessageSkin.h"

#include "KestoStrIds.h"
#include "TimersIds.h"

#include "mfc/EventSinkMap.h"
#include "user/commctrl.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <typeinfo>

namespace {

// Controls of template 114.
constexpr UINT kProgramButton = 1151, kOccurrenceButton = 1153, kDateButton = 1141, kTimeControl = 1184;
constexpr UINT kDurationEdit = 1149, kChannelEdit = 1155, kSourceButton = 1146, kActionButton = 1366;
constexpr UINT kPresetButton = 1144, kFileButton = 1194, kFileText = 1195, kArmButton = 1157, kClearButton = 1156;
constexpr UINT kMaxCaption = 1158, kMaxText = 1159, kChannelCaption = 1154;
constexpr UINT kCloseButton = 1005, kHelpButton = 1228;
// m_texts is filled from this list. Code that reaches a text control through m_texts[id] needs its
// id here, because operator[] would otherwise insert a null pointer that is then dereferenced.
// 1154, 1159 and 1195 have no entry in kLabels since their text depends on the mode or on the
// program.
constexpr UINT kTextIds[] = {1154, 1137, 1147, 1158, 1159, 1139, 1195, 1150, 1152, 1145, 1143, 1357, 1160};
constexpr std::pair<UINT, UINT> kLabels[] = {{1158, IDS_TIMER_MAX_DURATION},
                                             {1150, 232},
                                             {1139, IDS_TIMER_OCCURRENCE},
                                             {1147, 235},
                                             {1152, 183},
                                             {1145, 184},
                                             {1137, 233},
                                             {1143, 237},
                                             {1357, 1362},
                                             {1160, 1385}};
// Strings.
constexpr UINT kTitle = 67, kErrorTitle = 17, kClearCaption = 69, kOccurrenceBase = 71, kMinutes = 91;
constexpr UINT kDefaultPreset = 90, kPastDate = 86, kDurationRange = 77, kChannelRange = 93;
// kActionBase is the first of three consecutive strings, indexed by the action's number: action 2
// shows string 1358 + 2 = 1360. kOccurrenceBase works in the same way for the three occurrences,
// so the order of the strings and of the values must stay in step.
constexpr UINT kPastStart = 1351, kRecordExtension = 1363, kCaptionsExtension = 1364, kActionBase = 1358;
constexpr UINT kChannelText = 236, kProgramNumberText = 1552, kSaveTitle = 1478, kTextFilter = 1480, kRtfFilter = 1481;
// Events of the controls.
constexpr DISPID kClick = -600, kFocusLost = 3;
constexpr COLORREF kGrey = RGB(191, 191, 191), kYellow = RGB(255, 255, 0);
constexpr DWORD kHideReadOnly = 0x00000004;

// A string that cannot be loaded gives an empty text, so one missing resource leaves a blank
// caption and does not abort the drawing of the panel.
CString Text(UINT id) {
    try {
        return uikit::LoadLibraryString(id);
    } catch (const CResourceManagerException&) {
        return CString();
    }
}

CString Decimal(unsigned int value) {
    CString text;
    text.Format("%u", value);
    return text;
}

// The text's leading decimal number; 0 when it starts otherwise.
unsigned int LeadingNumber(const CString& text) {
    // The 64-bit accumulator cannot overflow: before each step the value is at most 4294967295,
    // and ten times that plus 9 still fits. A longer number is clamped to the largest unsigned
    // int. "120 Min." runs through 1, 12 and 120 and stops at the blank, which lets the duration
    // field be read back with its unit.
    unsigned long long value = 0;
    // isdigit is undefined for negative values other than EOF, hence the cast to unsigned char for
    // characters above 127.
    for (int i = 0; i < text.GetLength() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        if (value > std::numeric_limits<unsigned int>::max())
            return std::numeric_limits<unsigned int>::max();
    }
    return static_cast<unsigned int>(value);
}

// The comparison ignores case, so "NEWS.AVI" counts as ending in ".avi" and does not get a second
// extension.
bool EndsWith(const CString& text, const char* end) {
    const int length = static_cast<int>(std::strlen(end));
    return text.GetLength() >= length && text.Right(length).CompareNoCase(end) == 0;
}

// The name with its extension (from the last "." of the file part on) replaced; a name without one gets it.
CString WithExtension(const CString& name, const char* extension) {
    const int dot = name.ReverseFind('.');
    const int slash = name.ReverseFind('\\');
    // A dot counts as the start of an extension only when it comes after the last backslash. In
    // "C:\my.dir\show" the dot is at 5 and the backslash at 9, so the extension is appended;
    // "show.avi" has 4 against -1 and is cut to "show". With neither character present both are -1
    // and the name is kept whole.
    return (dot > slash ? name.Left(dot) : name) + extension;
}

// The name without its folder and without its extension.
CString BareName(CString name) {
    // "C:\tv\news.txt" first loses ".txt" and then everything up to the last backslash, which
    // leaves "news".
    const int dot = name.ReverseFind('.');
    if (dot >= 0)
        name = name.Left(dot);
    const int slash = name.ReverseFind('\\');
    if (slash >= 0)
        name = name.Mid(slash + 1);
    return name;
}

// One "%d" or "%s" after another replaced by the values.
CString Formatted(CString text, std::initializer_list<CString> values) {
    // The values are ready-made texts, so either placeholder takes any of them; a resource written
    // with "%d" can therefore receive a list such as "2, 5, 7". Values left over when no
    // placeholder remains are dropped, and placeholders without a value stay in the text.
    for (const CString& value : values) {
        int at = text.Find("%d");
        if (at < 0)
            at = text.Find("%s");
        if (at < 0)
            break;
        text = text.Left(at) + value + text.Mid(at + 2);
    }
    return text;
}

} // namespace

BEGIN_MESSAGE_MAP(CTimerToolbox, CToolbox)
ON_WM_LBUTTONDOWN()
ON_WM_MOVE()
ON_WM_KEYUP()
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CTimerToolbox, CToolbox)
ON_EVENT(CTimerToolbox, kProgramButton, kClick, OnClickNameBtn, VTS_NONE)
ON_EVENT(CTimerToolbox, kOccurrenceButton, kClick, OnClickOccurrenceBtn, VTS_NONE)
ON_EVENT(CTimerToolbox, kSourceButton, kClick, OnClickSourceBtn, VTS_NONE)
ON_EVENT(CTimerToolbox, kPresetButton, kClick, OnClickPresetsBtn, VTS_NONE)
ON_EVENT(CTimerToolbox, kActionButton, kClick, OnClickActionsBtn, VTS_NONE)
ON_EVENT(CTimerToolbox, kArmButton, kClick, OnClickDisableBtn, VTS_NONE)
ON_EVENT(CTimerToolbox, kClearButton, kClick, OnClickClearBtn, VTS_NONE)
ON_EVENT(CTimerToolbox, kDateButton, kClick, OnClickDateBtn, VTS_NONE)
ON_EVENT(CTimerToolbox, kFileButton, kClick, OnClickSaveAsBtn, VTS_NONE)
ON_EVENT(CTimerToolbox, kCloseButton, kClick, OnClickCloseBtn, VTS_NONE)
ON_EVENT(CTimerToolbox, kHelpButton, kClick, OnClickHelpBtn, VTS_NONE)
ON_EVENT(CTimerToolbox, kTimeControl, kClick, OnChangedTimepicker, VTS_NONE)
ON_EVENT(CTimerToolbox, kDurationEdit, kFocusLost, OnKillfocusDurationEdit, VTS_NONE)
ON_EVENT(CTimerToolbox, kChannelEdit, kFocusLost, OnKillfocusChannelEdit, VTS_NONE)
END_EVENTSINK_MAP()

CTimerToolbox::CTimerToolbox(bool europeanMode, CWnd* pOwner, CDispatcher* pDispatcher, CTimerSettings* pSettings)
    : CToolbox(pOwner, CPoint(800, 200), "Timer"), m_pSettings(pSettings), m_bEuropeanMode(europeanMode ? 1 : 0) {
    TRACE_CALL("CTimerToolbox::CTimerToolbox\n");
    m_nToolboxID = kToolboxID;
    m_pProgramList = m_pSettings->GetProgramList();
    m_pCurrentProgram = m_pProgramList->GetFirstProgram();
    // An empty list leaves the current program null, which is why the last action falls back to 0
    // below.
    if (m_pCurrentProgram)
        m_pSettings->SetCurrentProgram(m_pCurrentProgram->GetNumber());
    m_pSettings->QueryCaptureSources();
    m_nLastAction = m_pCurrentProgram ? m_pCurrentProgram->GetAction() : 0;
    if (pDispatcher)
        AddToDispatcher(pDispatcher);
    m_strTitle = Text(kTitle);
}

// The panel leaves its dispatchers first, so that no message reaches it while it is being taken
// down. The calendar goes before the dialog because it was created with the dialog as its parent.
CTimerToolbox::~CTimerToolbox() {
    RemoveFromAllDispatchers();
    CloseCalendar();
    if (m_hWnd)
        DestroyWindow();
}

void CTimerToolbox::DoDataExchange(CDataExchange* pDX) {
    CToolbox::DoDataExchange(pDX);
}

BOOL CTimerToolbox::OnInitDialog() {
    CToolbox::OnInitDialog();
    // The text wrappers are created here and bound to the controls of the dialog template by id,
    // so the template's controls have to exist first; the base class call comes before for that
    // reason.
    for (UINT id : kTextIds) {
        m_texts[id] = std::make_unique<CLumeth>();
        m_texts[id]->AttachControlSite(this, id);
    }
    m_duration.AttachControlSite(this, kDurationEdit);
    m_channel.AttachControlSite(this, kChannelEdit);
    m_time.AttachControlSite(this, kTimeControl);
    for (UINT id : {kProgramButton, kOccurrenceButton, kDateButton, kSourceButton, kActionButton, kPresetButton,
                    kFileButton, kClearButton})
        m_buttons[id] = std::make_unique<CQuorvelCtrlEx>(this, id, 0, CPoint(0, 0), true, false, true);
    m_buttons[kArmButton] = std::make_unique<CQuorvelCtrlEx>(this, kArmButton, 0, CPoint(0, 0), true, true, true);
    // FALSE tells the dialog manager not to set the focus to the default control.
    return FALSE;
}

// Builds the five menus and registers the panel with each as a receiver, which is how a choice
// comes back to Receive as a selection message. Most entries carry an id that is also the value
// stored in the program, while presets are added by name alone and are read back by their text.
void CTimerToolbox::CreateMenus() {
    auto make = [this](std::unique_ptr<CMMenu>& menu, int id) {
        menu = std::make_unique<CMMenu>(this, id, 12, false, false, 10);
        CReceiver::AddToDispatcher(menu.get());
    };
    make(m_programMenu, kProgramMenu);
    make(m_occurrenceMenu, kOccurrenceMenu);
    make(m_sourceMenu, kSourceMenu);
    make(m_presetMenu, kPresetMenu);
    make(m_actionMenu, kActionMenu);
    int index = 0;
    // The ids count from 0 in list order, while Receive and UpdateProgram take id + 1 as the
    // program number. The list therefore has to hold its programs in order, numbered from 1
    // without gaps: program 3 has id 2.
    for (CProgram* p = m_pProgramList->GetFirstProgram(); p; p = m_pProgramList->GetNextProgram())
        m_programMenu->AddItem(Decimal(p->GetNumber()), index++);
    for (int i = 0; i < 3; ++i)
        m_occurrenceMenu->AddItem(Text(kOccurrenceBase + static_cast<UINT>(i)), i);
    for (const auto& [id, name] : m_pSettings->GetCaptureSourcesQuery()->GetSources())
        m_sourceMenu->AddItem(name, id);
    SelectMenuItem(*m_sourceMenu, static_cast<int>(m_pCurrentProgram->GetInputType()));
    if (CTimerSettings::CPresetMap* presets = m_pSettings->GetPresets())
        for (const auto& entry : *presets)
            m_presetMenu->AddItem(entry.first);
    for (int i = 0; i < 3; ++i)
        m_actionMenu->AddItem(Text(kActionBase + static_cast<UINT>(i)), i);
}

void CTimerToolbox::CreateWnd() {
    TRACE_CALL("CTimerToolbox::CreateWnd\n");
    {
        // The resource manager object lives just for this block, so it is gone again before the
        // menus load their texts.
        CResourceManager library(1);
        if (!Create(kTemplate, m_pOwner)) {
            TRACE_ERROR("CTimerToolbox::CreateWnd -> could not create the dialog\n");
            // m_bCreated stays false after a failure, so the update methods keep returning at once
            // and do not touch controls that do not exist.
            return;
        }
    }
    // The menus have to exist before m_bCreated is set, because the update methods select entries
    // in them. The flag in turn has to be set before SetLooks, which does nothing without it.
    CreateMenus();
    m_bCreated = true;
    SetLooks();
    // Redrawing an armed program would otherwise save it and inform the scheduler once for nearly
    // every field, although the user has changed nothing.
    m_bUpdating = 1;
    FreshenProgram();
    RefreshAll(true);
    m_bUpdating = 0;
}

// Picks the channel for a fresh program: the list's current channel if it is in memory and not
// locked, else the first channel that is, else the lowest number of the list. Without a list, or
// with an empty one, the program's own minimum is used.
unsigned int CTimerToolbox::DefaultChannel() const {
    CChannelList* channels = m_pSettings->GetChannelList();
    if (!channels || channels->GetCount() == 0)
        return m_pCurrentProgram->GetMinChannel();
    const auto usable = [](const CChannel* c) { return c && c->IsInMemory() && !c->IsLocked(); };
    CChannel* channel = channels->GetCurrentChannel();
    if (!usable(channel)) {
        channel = nullptr;
        for (CChannel* c = channels->GetFirstChannel(); c && !channel; c = channels->GetNextChannel())
            if (usable(c))
                channel = c;
    }
    // The cast through unsigned short keeps the low 16 bits, so the number lands between 0 and
    // 65535 and is not sign-extended.
    return channel ? static_cast<unsigned int>(static_cast<unsigned short>(channel->GetChannelNumber()))
                   : channels->GetMinChannel();
}

// A program that is unarmed, has no duration and is not marked valid counts as untouched and gets
// the present time and a default channel. Anything the user has already set up fails one of these
// tests and is left alone.
void CTimerToolbox::FreshenProgram() {
    if (m_pCurrentProgram->IsActive() || m_pCurrentProgram->GetDuration() != 0 || m_pCurrentProgram->GetValid() != 0)
        return;
    m_pCurrentProgram->SetDateTime(COleDateTime::GetCurrentTime());
    TakeDefaultChannel();
}

void CTimerToolbox::TakeDefaultChannel() {
    // Channel and program number are set as a pair. If channel 12 carries program 3, European mode
    // stores 12 and 3; otherwise, or when the channel is not found, both become 12.
    const unsigned int number = DefaultChannel();
    m_pCurrentProgram->SetChannel(number);
    // What the user would have typed for it: its program number in European mode.
    CChannelList* channels = m_pSettings->GetChannelList();
    CChannel* channel = channels ? channels->FindChannel(static_cast<int>(number)) : nullptr;
    m_pCurrentProgram->SetProgNum(m_bEuropeanMode && channel
                                      ? static_cast<unsigned int>(static_cast<unsigned short>(channel->GetProgram()))
                                      : number);
}

// Builds the list shown when a channel is refused, for example "2, 5, 7". It holds the kind of
// number the user types: program numbers in European mode, channel numbers otherwise. An empty
// result makes ValidateChannel show a different text.
CString CTimerToolbox::AcceptedChannels() const {
    CChannelList* channels = m_pSettings->GetChannelList();
    CString list;
    if (!channels || channels->GetCount() == 0)
        return list;
    for (CChannel* c = channels->GetFirstChannel(); c; c = channels->GetNextChannel()) {
        if (!c->IsInMemory() || c->IsLocked())
            continue;
        const unsigned short number =
            static_cast<unsigned short>(m_bEuropeanMode ? c->GetProgram() : c->GetChannelNumber());
        // The program's minimum and maximum are compared with channel numbers only; program
        // numbers in European mode are a different scale and skip this test.
        if (!m_bEuropeanMode &&
            (number < m_pCurrentProgram->GetMinChannel() || number > m_pCurrentProgram->GetMaxChannel()))
            continue;
        list += (list.IsEmpty() ? "" : ", ") + Decimal(number);
    }
    return list;
}

void CTimerToolbox::SetLooks() {
    if (!m_bCreated)
        return;
    for (const auto& [id, string] : kLabels)
        m_texts[id]->SetCaption(Text(string));
    m_texts[kChannelCaption]->SetCaption(Text(m_bEuropeanMode ? kProgramNumberText : kChannelText));
    for (UINT id : kTextIds)
        uikit::SkinText(*m_texts[id]);
    // The dispatch pointer comes with a reference of its own, which is released once the control
    // has been given the font. The picture further down is handled the same way.
    if (LPFONTDISP font = s_textFont.GetFontDispatch()) {
        m_time.SetFont(font);
        font->Release();
    }
    m_time.SetForeColor(static_cast<LONG>(s_crText));
    {
        CResourceManager looks(2);
        // Pairs a colour resource with the setter that takes it; resource 227 serves two setters.
        // A further colour of the time control needs just another line here.
        const std::pair<UINT, void (CTempio::*)(LONG)> colours[] = {{371, &CTempio::SetBorderColor},
                                                                    {227, &CTempio::SetSideForeColor},
                                                                    {227, &CTempio::SetFocusColor},
                                                                    {368, &CTempio::SetSideBackColor},
                                                                    {369, &CTempio::SetBackColor}};
        for (const auto& [resource, set] : colours) {
            // The exception is caught for each colour separately, so a missing one does not keep
            // the later ones from being set.
            try {
                (m_time.*set)(static_cast<LONG>(ReadColour(resource)));
            } catch (const CResourceManagerException&) {
                // A look without the colour keeps the control's own.
            }
        }
    }
    if (LPPICTUREDISP picture = s_editPicture.GetPictureDispatch()) {
        m_duration.SetPicture(picture);
        m_channel.SetPicture(picture);
        picture->Release();
    }
    const COLORREF none = static_cast<COLORREF>(-1);
    for (UINT id : {kOccurrenceButton, kPresetButton, kSourceButton, kActionButton})
        m_buttons[id]->SetLooks(240, 242, 0, 244, 246, 0, none, 0, &s_buttonFont, s_crButtonText, s_crButtonTextAlt, 0);
    m_buttons[kClearButton]->SetLooks(240, 242, 0, 244, 246, 0, none, kClearCaption, &s_buttonFont, s_crButtonText,
                                      s_crButtonTextAlt, 0);
    m_buttons[kFileButton]->SetLooks(240, 242, 0, 244, 246, 0, none, IDS_TIMER_FILE_BUTTON, &s_buttonFont,
                                     s_crButtonText, s_crButtonTextAlt, 0);
    m_buttons[kDateButton]->SetLooks(240, 242, 0, 238, 246, 0, none, 0, &s_buttonFont, s_crButtonText,
                                     s_crButtonTextAlt, 0);
    m_buttons[kProgramButton]->SetLooks(202, 201, 0, 238, 200, 0, none, 0, &s_buttonFont, s_crButtonText,
                                        s_crButtonTextAlt, 0);
    m_buttons[kArmButton]->SetLooks(202, 201, 202, 238, 200, 0, none, 0, &s_buttonFont, s_crButtonText,
                                    s_crButtonTextAlt, 0);
    if (m_pCurrentProgram) {
        // The earlier value is put back instead of 0, so that a call made during a larger refresh
        // does not lift that refresh's block on saving.
        const BYTE updating = m_bUpdating;
        m_bUpdating = 1;
        ShowCurrentProgram(false);
        m_bUpdating = updating;
    }
}

// ---- refreshing ------------------------------------------------------------------------------------------------

void CTimerToolbox::SelectMenuItem(CMMenu& menu, const CString& text) {
    try {
        menu.SetSelection(text);
    } catch (const CMMenuException&) {
    }
}

void CTimerToolbox::SelectMenuItem(CMMenu& menu, int id) {
    try {
        menu.SetSelection(id);
    } catch (const CMMenuException&) {
    }
}

// The common end of many update methods: a change to an armed program is saved and announced as
// soon as its field is redrawn. Changes to an unarmed program are not sent from here. Code that
// has just switched a program off must call InformScheduler itself, since this method would stay
// silent.
void CTimerToolbox::NotifyWhenArmed() {
    if (m_pCurrentProgram && m_pCurrentProgram->IsActive() && !m_bUpdating)
        InformScheduler();
}

void CTimerToolbox::UpdateNameMenu() {
    if (!m_bCreated)
        return;
    const CString number = Decimal(m_pCurrentProgram->GetNumber());
    m_buttons[kProgramButton]->SetCaption(number);
    SelectMenuItem(*m_programMenu, number);
}

void CTimerToolbox::UpdateOccurrenceMenu() {
    if (!m_bCreated)
        return;
    const unsigned int occurrence = m_pCurrentProgram->GetOccurence();
    // Values above 2 have no string, and adding them to the base would load an unrelated one; they
    // show an empty caption. Occurrence 2 gives string 71 + 2 = 73.
    const CString name = occurrence <= 2 ? Text(kOccurrenceBase + occurrence) : CString();
    m_buttons[kOccurrenceButton]->SetCaption(name);
    SelectMenuItem(*m_occurrenceMenu, name);
    NotifyWhenArmed();
}

void CTimerToolbox::UpdateSourceMenu() {
    if (!m_bCreated)
        return;
    // A channel has a meaning for the tuner alone, so for other sources the field turns grey and
    // read-only but still shows its number.
    const bool tuner = m_pCurrentProgram->GetInputType() == CProgram::kTuner;
    m_texts[kChannelCaption]->SetForeColor(static_cast<LONG>(tuner ? s_crText : s_crTextAlt));
    m_channel.SetForeColor(static_cast<LONG>(tuner ? s_crText : kGrey));
    m_channel.SetReadOnly(tuner ? 0 : 1);
    const int source = static_cast<int>(m_pCurrentProgram->GetInputType());
    SelectMenuItem(*m_sourceMenu, source);
    m_buttons[kSourceButton]->SetCaption(m_sourceMenu->GetItemString(source));
    NotifyWhenArmed();
}

void CTimerToolbox::UpdateChannel() {
    if (!m_bCreated)
        return;
    // The program stores a channel number, while European mode shows the program number that
    // channel carries. If the channel is not in the list, the number the user last typed for it is
    // shown instead.
    unsigned int shown = m_pCurrentProgram->GetChannel();
    if (m_bEuropeanMode) {
        CChannelList* channels = m_pSettings->GetChannelList();
        CChannel* channel = channels ? channels->FindChannel(static_cast<int>(shown)) : nullptr;
        shown = channel ? static_cast<unsigned int>(static_cast<unsigned short>(channel->GetProgram()))
                        : m_pCurrentProgram->GetProgNum();
    }
    // The text is remembered exactly as written to the field; OnKillfocusChannelEdit compares
    // against it to tell an edit from a mere loss of focus. The two must be changed together.
    m_strShownChannel = Decimal(shown);
    m_channel.SetText(m_strShownChannel);
    NotifyWhenArmed();
}

void CTimerToolbox::UpdateMaxDuration() {
    if (!m_bCreated)
        return;
    m_texts[kMaxText]->SetCaption("");
    m_nMaxDuration = m_pSettings->GetMaxDuration();
    m_texts[kMaxText]->SetCaption(Decimal(m_nMaxDuration) + " " + Text(kMinutes));
    m_texts[kMaxText]->SetForeColor(static_cast<LONG>(kYellow));
    // With no recording time left the button is disabled, except for a program already armed,
    // which the user must still be able to switch off.
    m_buttons[kArmButton]->Enable(m_nMaxDuration > 0 || m_pCurrentProgram->IsActive());
}

// UpdateProgram passes false because it answers a message about the program; notifying from there
// would send a message in reply to a message.
void CTimerToolbox::UpdateDuration(bool notify) {
    if (!m_bCreated)
        return;
    m_duration.SetText(Decimal(m_pCurrentProgram->GetDuration()) + " Min.");
    if (notify)
        NotifyWhenArmed();
}

void CTimerToolbox::UpdateFilename() {
    if (!m_bCreated)
        return;
    if (m_pCurrentProgram->GetAction() == CProgram::kRecord) {
        const char* extension = m_pSettings->GetRecordType() == CRecordPreset::kMPEG ? ".mpg" : ".avi";
        const CString name = m_pCurrentProgram->GetFileName();
        // The extension of a recording follows the record type: with MPEG, "news.avi" becomes
        // "news.mpg". The corrected name is stored in the program and not merely shown. Other
        // actions keep their file name.
        if (!EndsWith(name, extension))
            m_pCurrentProgram->SetFileName(WithExtension(name, extension));
    }
    uikit::SetPathCaption(*m_texts[kFileText], m_pCurrentProgram->GetFileName());
    NotifyWhenArmed();
}

void CTimerToolbox::UpdatePresetsMenu() {
    if (!m_bCreated)
        return;
    const CString preset = m_pCurrentProgram->GetRecPresetName();
    m_buttons[kPresetButton]->SetCaption(preset);
    // After its preset was deleted a program has an empty preset name; the button then shows
    // nothing and the menu keeps its previous selection.
    if (!preset.IsEmpty())
        SelectMenuItem(*m_presetMenu, preset);
    // The maximum duration and the file's extension are refreshed together with the preset, so
    // callers that change the preset need no further calls for them.
    UpdateMaxDuration();
    UpdateFilename();
}

void CTimerToolbox::UpdateDisableButton() {
    if (!m_bCreated)
        return;
    const bool armed = m_pCurrentProgram->IsActive() != 0;
    m_buttons[kArmButton]->SetCaption(Text(armed ? IDS_SWITCH_ON : IDS_SWITCH_OFF));
    m_buttons[kArmButton]->SetCheck(armed);
}

void CTimerToolbox::UpdateActionsMenu() {
    if (!m_bCreated)
        return;
    const unsigned int action = m_pCurrentProgram->GetAction();
    // Watching needs no file, preset or duration, so those are hidden, disabled or made read-only.
    // Recording enables them all and shows the maximum duration. Saving captions keeps the file
    // and the duration but has neither preset nor maximum. An action above these leaves the
    // controls as they were.
    if (action <= CProgram::kSaveCaptions) {
        const bool watch = action == CProgram::kWatch;
        m_texts[kFileText]->ShowWindow(watch ? SW_HIDE : SW_SHOW);
        m_buttons[kFileButton]->Enable(!watch);
        m_buttons[kPresetButton]->Enable(action == CProgram::kRecord);
        m_texts[kMaxCaption]->ShowWindow(action == CProgram::kRecord ? SW_SHOW : SW_HIDE);
        m_texts[kMaxText]->ShowWindow(action == CProgram::kRecord ? SW_SHOW : SW_HIDE);
        m_duration.SetForeColor(static_cast<LONG>(watch ? kGrey : s_crText));
        m_duration.SetReadOnly(watch ? 1 : 0);
    }
    m_duration.SetText(Decimal(m_pCurrentProgram->GetDuration()) + " Min.");
    SelectMenuItem(*m_actionMenu, static_cast<int>(action));
    m_buttons[kActionButton]->SetCaption(m_actionMenu->GetItemString(static_cast<int>(action)));
    NotifyWhenArmed();
}

void CTimerToolbox::UpdateDateButton() {
    if (!m_bCreated)
        return;
    const COleDateTime date = m_pCurrentProgram->GetDateTime();
    // Besides drawing the button this loads the date half of the start from the program, at
    // midnight. UpdateTimePicker loads the other half, and SetDateTime joins them.
    m_datePart = COleDateTime(date.GetYear(), date.GetMonth(), date.GetDay(), 0, 0, 0);
    m_buttons[kDateButton]->SetCaption(m_datePart.Format(VAR_DATEVALUEONLY));
}

void CTimerToolbox::UpdateTimePicker() {
    if (!m_bCreated)
        return;
    const COleDateTime date = m_pCurrentProgram->GetDateTime();
    // Seconds are dropped, so a program starting at 20:15:42 is written back as 20:15:00 by the
    // next SetDateTime.
    m_timePart.SetTime(date.GetHour(), date.GetMinute(), 0);
    m_time.SetHours(static_cast<short>(date.GetHour()));
    m_time.SetMinutes(static_cast<short>(date.GetMinute()));
}

// Joins the two halves into m_start and stores the result in the current program. After a change
// of program both UpdateDateButton and UpdateTimePicker have to run first, or the previous
// program's date or time would be written into the new one.
void CTimerToolbox::SetDateTime() {
    m_start = COleDateTime(m_datePart.GetYear(), m_datePart.GetMonth(), m_datePart.GetDay(), m_timePart.GetHour(),
                           m_timePart.GetMinute(), m_timePart.GetSecond());
    if (m_pCurrentProgram)
        m_pCurrentProgram->SetDateTime(m_start);
}

// Redraws all fields for the current program. With withDateTime false, neither m_start nor the
// program's stored start is rewritten.
void CTimerToolbox::ShowCurrentProgram(bool withDateTime) {
    UpdateNameMenu();
    UpdateOccurrenceMenu();
    UpdateChannel();
    UpdateSourceMenu();
    UpdateDuration(true);
    UpdateFilename();
    UpdateDateButton();
    UpdateTimePicker();
    UpdateDisableButton();
    UpdatePresetsMenu();
    UpdateActionsMenu();
    if (withDateTime)
        SetDateTime();
}

// Every field afresh, the start last; the maximum duration first only when asked (the preset's refresh gives it
// in any case).
void CTimerToolbox::RefreshAll(bool withMaxDuration) {
    UpdateNameMenu();
    UpdateOccurrenceMenu();
    UpdateChannel();
    UpdateSourceMenu();
    if (withMaxDuration)
        UpdateMaxDuration();
    UpdateDuration(true);
    UpdateFilename();
    UpdateDateButton();
    UpdatePresetsMenu();
    UpdateDisableButton();
    UpdateTimePicker();
    UpdateActionsMenu();
    // Comes after the date button and the time picker were refreshed above, since it writes their
    // two halves back into the program.
    SetDateTime();
}

// ---- the scheduler and the presets -----------------------------------------------------------------------------

void CTimerToolbox::InformScheduler() {
    TRACE_CALL("CTimerToolbox::InformScheduler\n");
    bool saved = false;
    try {
        // The program is saved before the message goes out, because the message itself does not
        // say which program changed. If saving fails or throws, nothing is dispatched and the
        // program stays changed in memory.
        saved = m_pSettings->UpdateProgramInRegistry(m_pCurrentProgram->GetNumber());
    } catch (const CRegistryPersistenceException&) {
    }
    if (!saved) {
        TRACE_ERROR("CTimerToolbox::InformScheduler()->Unable to update the program\n");
        return;
    }
    CCommandUpdateSchedulerProgramMsg update;
    Dispatch(&update);
}

// Answers the question whether timer programs use a preset, naming those that do. An answer is
// dispatched in either case, with an empty list when there are none.
void CTimerToolbox::IsPresetInUse(const CString& name) {
    std::vector<CString> programs;
    for (CProgram* p = m_pProgramList->GetFirstProgram(); p; p = m_pProgramList->GetNextProgram())
        if (p->GetRecPresetName() == name)
            programs.push_back(p->GetName());
    // Taken before the vector is moved into the answer, after which it could no longer be relied
    // on to tell.
    const bool inUse = !programs.empty();
    CTimerPresetInUseMsg answer(name, inUse, std::move(programs));
    Dispatch(&answer);
}

void CTimerToolbox::PresetModifiedAdd(const CString& name) {
    if (m_bCreated)
        m_presetMenu->AddItem(name);
}

void CTimerToolbox::PresetModifiedDelete(const CString& name) {
    if (!m_bCreated)
        return;
    try {
        m_presetMenu->DeleteItem(name);
    } catch (const CMMenuException&) {
    }
    // The caption is what the panel shows for the current program. If it names the deleted preset,
    // the program's preset is cleared, and the refresh below then empties the button.
    if (m_buttons[kPresetButton]->GetCaption() == name)
        m_pCurrentProgram->SetRecPresetName("");
    UpdatePresetsMenu();
}

// Takes over changes made to the shown program from outside the panel. None of the methods called
// here notifies the scheduler, so an update does not start another one.
void CTimerToolbox::UpdateProgram(unsigned int number) {
    // Menu ids start at 0 and program numbers at 1, so with id 2 selected just a message for
    // program 3 passes. Messages about other programs are ignored, as their values are not on
    // display.
    if (!m_bCreated || number != static_cast<unsigned int>(m_programMenu->GetCurrentItemID() + 1))
        return;
    UpdateDateButton();
    UpdateTimePicker();
    SetDateTime();
    UpdateDisableButton();
    UpdateDuration(false);
}

// ---- messages --------------------------------------------------------------------------------------------------

void CTimerToolbox::Receive(CMessage* message) {
    if (auto* selection = dynamic_cast<CMMenuSelectionMsg*>(message)) {
        const int item = selection->GetItemID();
        if (item >= 0 && m_bCreated) {
            switch (selection->GetMenuID()) {
            case kProgramMenu:
                // If the settings return no program for that number, the panel stays on the one it
                // shows.
                if (CProgram* p = m_pSettings->SetCurrentProgram(static_cast<unsigned int>(item + 1))) {
                    m_pCurrentProgram = p;
                    // An untouched program gets its start time and channel before the fields are
                    // drawn, so ShowCurrentProgram already displays the defaults.
                    FreshenProgram();
                    ShowCurrentProgram(true);
                    m_nLastAction = p->GetAction();
                }
                break;
            case kOccurrenceMenu:
                m_pCurrentProgram->SetOccurence(static_cast<unsigned int>(item));
                UpdateOccurrenceMenu();
                break;
            case kSourceMenu:
                m_pCurrentProgram->SetInputType(static_cast<unsigned int>(item));
                UpdateSourceMenu();
                UpdateChannel();
                break;
            case kPresetMenu:
                m_pCurrentProgram->SetRecPresetName(selection->GetItemText());
                UpdatePresetsMenu();
                break;
            case kActionMenu: {
                const unsigned int action = static_cast<unsigned int>(item);
                m_pCurrentProgram->SetAction(action);
                UpdateActionsMenu();
                // Recording and saving captions need a duration, so a program without one is
                // switched off when such an action is chosen. OnClickDisableBtn refuses to arm it
                // for the same reason.
                if (m_pCurrentProgram->GetDuration() == 0 && action != CProgram::kWatch) {
                    m_pCurrentProgram->SetActive(0);
                    UpdateDisableButton();
                }
                // The file dialog opens when the kind of file changes. Watching does not update
                // m_nLastAction, so going from recording to watching and back to recording asks
                // nothing, while changing from recording to captions does.
                if (action != CProgram::kWatch && action != m_nLastAction) {
                    OnClickSaveAsBtn();
                    m_nLastAction = action;
                }
                // A recording may not be longer than the maximum last read by UpdateMaxDuration:
                // with a maximum of 90, a duration of 120 is cut to 90.
                if (action == CProgram::kRecord && m_pCurrentProgram->GetDuration() >= m_nMaxDuration) {
                    m_pCurrentProgram->SetDuration(m_nMaxDuration);
                    UpdateDuration(true);
                }
                break;
            }
            default:
                break;
            }
        }
    } else if (auto* show = dynamic_cast<CToolboxShowMsg*>(message)) {
        // The calendar is a popup window of its own, so it is closed explicitly when the panel is
        // hidden.
        if (!show->GetShow())
            CloseCalendar();
    } else if (auto* done = dynamic_cast<CCommandUpdateTimerProgramMsg*>(message)) {
        if (done->GetProgram())
            UpdateProgram(done->GetProgram()->GetNumber());
    } else if (auto* set = dynamic_cast<CTimerSetProgramMsg*>(message)) {
        if (CProgram* p = set->GetProgram()) {
            m_pCurrentProgram = p;
            m_pSettings->SetCurrentProgram(p->GetNumber());
            // Before the dialog exists just the pointers and the last action change; CreateWnd
            // draws the program later.
            if (m_bCreated)
                ShowCurrentProgram(false);
            m_nLastAction = p->GetAction();
        }
    } else if (auto* onTop = dynamic_cast<CTimerAlwaysOnTopMsg*>(message)) {
        // The zeros for position and size are ignored because of the two flags; only the window's
        // place in the stacking order changes.
        if (m_hWnd)
            ::SetWindowPos(m_hWnd, onTop->GetOn() ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    } else if (auto* inUse = dynamic_cast<CRecordPresetInUseMsg*>(message)) {
        IsPresetInUse(inUse->GetName());
    } else if (auto* modified = dynamic_cast<CModifyingRecordPresetMsg*>(message)) {
        if (modified->GetOperation() == CModifyingRecordPresetMsg::kInserted)
            PresetModifiedAdd(modified->GetName());
        else if (modified->GetOperation() == CModifyingRecordPresetMsg::kDeleted)
            PresetModifiedDelete(modified->GetName());
    }
    CToolbox::Receive(message);
}

void CTimerToolbox::Message(const CString& text) {
    // The box takes the focus from the edit that was checked: that loss of focus is not a new entry.
    // The focus goes back where the user put it (the control clicked, whose click took it from the edit).
    const HWND back = ::GetFocus();
    // Both focus-loss handlers return at once while this is set. Without it, opening the box would
    // check the same entry again and could raise a second message.
    m_bShowingMessage = true;
    CMessageOkDlg box(this, kErrorTitle, text);
    m_bShowingMessage = false;
    // The window may have been destroyed or hidden while the box was open, so it is tested before
    // it gets the focus back.
    if (back && ::IsWindow(back) && ::IsWindowVisible(back))
        ::SetFocus(back);
}

// ---- buttons ---------------------------------------------------------------------------------------------------

// A menu opens at the bottom-left corner of its button.
void CTimerToolbox::ShowMenuUnder(UINT button, CMMenu& menu) {
    CRect r;
    m_buttons[button]->GetWindowRect(&r);
    menu.Activate(r.left, r.bottom);
}

void CTimerToolbox::OnClickNameBtn() {
    ShowMenuUnder(kProgramButton, *m_programMenu);
}

void CTimerToolbox::OnClickOccurrenceBtn() {
    ShowMenuUnder(kOccurrenceButton, *m_occurrenceMenu);
}

void CTimerToolbox::OnClickSourceBtn() {
    ShowMenuUnder(kSourceButton, *m_sourceMenu);
}

void CTimerToolbox::OnClickPresetsBtn() {
    ShowMenuUnder(kPresetButton, *m_presetMenu);
}

void CTimerToolbox::OnClickActionsBtn() {
    ShowMenuUnder(kActionButton, *m_actionMenu);
}

void CTimerToolbox::OnClickDisableBtn() {
    TRACE_CALL("CTimerToolbox::OnClickDisableBtn\n");
    CQuorvelCtrlEx& arm = *m_buttons[kArmButton];
    // The button has already toggled when the click arrives, so this is the state the user wants
    // and not the one the program is in.
    const bool pressed = arm.GetCheck() != 0;
    const unsigned int action = m_pCurrentProgram->GetAction();
    const CString file = m_pCurrentProgram->GetFileName();
    CString refusal;
    // The first reason that applies is the one reported. The start is tested just when arming, so
    // a program whose time has passed can still be switched off.
    if (m_pCurrentProgram->GetDuration() == 0 && action != CProgram::kWatch)
        refusal = Text(IDS_TIMER_DURATION_ZERO);
    else if (pressed && m_start < COleDateTime::GetCurrentTime())
        refusal = Text(kPastStart);
    else if (action == CProgram::kRecord && !EndsWith(file, ".avi") && !EndsWith(file, ".mpg"))
        refusal =
            Formatted(Text(kRecordExtension), {m_pSettings->GetRecordType() == CRecordPreset::kMPEG ? ".MPG" : ".AVI"});
    else if (action == CProgram::kSaveCaptions && !EndsWith(file, ".txt") && !EndsWith(file, ".rtf"))
        refusal = Text(kCaptionsExtension);
    if (!refusal.IsEmpty()) {
        // Undoes the toggle of the click, so that the button again matches the program, which has
        // not been changed.
        arm.SetCheck(!pressed);
        Message(refusal);
        return;
    }
    m_pCurrentProgram->SetActive(pressed ? 1 : 0);
    UpdateDisableButton();
    // Called directly because NotifyWhenArmed says nothing for a program that has just been
    // switched off, and the scheduler has to learn of that too.
    InformScheduler();
    if (pressed) {
        // This is a warning and not a refusal: the program is already armed and saved at this
        // point and stays so.
        const CString overlap = OverlapWarning();
        if (!overlap.IsEmpty())
            Message(overlap);
    }
}

// One tuner records one program at a time: an armed program whose time overlaps the one being armed (a series at
// its nearest occurrence) is named, so the user knows which of them will be missed.
CString CTimerToolbox::OverlapWarning() {
    CProgramList* list = m_pSettings->GetProgramList();
    if (!list || m_pCurrentProgram->GetAction() == CProgram::kWatch)
        return CString();
    // As a number, COleDateTime counts days, so the duration in minutes is divided by 1440: 90
    // minutes become 0.0625.
    const double start = static_cast<double>(m_start);
    const double length = m_pCurrentProgram->GetDuration() / 1440.0;
    const auto period = [](const CProgram& p) {
        return p.GetOccurence() == CProgram::kDaily ? 1.0 : p.GetOccurence() == CProgram::kWeekly ? 7.0 : 0.0;
    };
    // The list keeps the position of the walk itself, as GetNextProgram takes no argument. The
    // loop body must therefore not start another walk over the same list.
    for (CProgram* other = list->GetFirstProgram(); other; other = list->GetNextProgram()) {
        if (other == m_pCurrentProgram || !other->IsActive() || other->GetAction() == CProgram::kWatch)
            continue;
        double otherStart = static_cast<double>(other->GetDateTime());
        const double otherLength = other->GetDuration() / 1440.0;
        // A series is compared at its occurrence nearest the other start.
        const double step = std::max(period(*other), period(*m_pCurrentProgram));
        // Moves the other start by whole periods. A daily program from day 10 at 20:00, compared
        // with a start on day 15 at 20:30, differs by about 5.02 days; that rounds to 5, so it is
        // compared at day 15, 20:00. With two single programs the step is 0 and nothing moves.
        if (step > 0.0)
            otherStart += step * std::round((start - otherStart) / step);
        // Two spans overlap when each starts before the other ends. 20:30 for 60 minutes and 20:00
        // for 45 minutes do: 20:30 is before 20:45, and 20:00 is before 21:30. Both comparisons
        // are strict, so a start equal to the other's end is no overlap.
        if (start < otherStart + otherLength && otherStart < start + length) {
            CString text;
            text.Format("This program overlaps timer program %u. With one tuner only the one that starts first is "
                        "recorded; the other is reported as missed.",
                        other->GetNumber());
            return text;
        }
    }
    return CString();
}

// Puts the current program back to its defaults: the present time, a default channel, one
// recording and no duration. Being unarmed, without duration and not valid, it also meets the
// tests in FreshenProgram for an untouched program.
void CTimerToolbox::OnClickClearBtn() {
    TRACE_CALL("CTimerToolbox::OnClickClearBtn\n");
    // Holds back notifications while the fields are reset one by one; the single InformScheduler
    // at the end saves the finished state. That call is made directly because the program is now
    // unarmed.
    m_bUpdating = 1;
    const COleDateTime now = COleDateTime::GetCurrentTime();
    m_datePart = COleDateTime(now.GetYear(), now.GetMonth(), now.GetDay(), 0, 0, 0);
    m_timePart.SetTime(now.GetHour(), now.GetMinute(), now.GetSecond());
    SetDateTime();
    m_pCurrentProgram->SetRecPresetName(Text(kDefaultPreset));
    m_pCurrentProgram->SetValid(0);
    m_pCurrentProgram->SetActive(0);
    TakeDefaultChannel();
    m_pCurrentProgram->SetInputType(CProgram::kTuner);
    m_pCurrentProgram->SetFileName(m_pCurrentProgram->GetDefaultFileName());
    m_pCurrentProgram->SetDuration(0);
    m_pCurrentProgram->SetOccurence(CProgram::kOnce);
    m_pCurrentProgram->SetAction(CProgram::kRecord);
    RefreshAll(false);
    m_bUpdating = 0;
    InformScheduler();
}

void CTimerToolbox::OnClickCloseBtn() {
    CloseCalendar();
    CToolbox::OnClickClose();
}

void CTimerToolbox::OnClickHelpBtn() {
    OnClickContextHelp();
}

void CTimerToolbox::OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) {
    CCommandKeypadMsg key(nChar);
    Dispatch(&key);
    CToolbox::OnKeyUp(nChar, nRepCnt, nFlags);
}

// ---- the calendar ----------------------------------------------------------------------------------------------

void CTimerToolbox::CloseCalendar() {
    if (m_calendar.GetSafeHwnd())
        m_calendar.DestroyWindow();
    m_nCalendarShown = 0;
}

// The calendar's place relative to the panel's top-left corner: the button's left edge and its
// bottom. With the panel at (100, 100) and a button at left 150, top 180 and height 20, this gives
// (50, 100). Both rectangles date from the opening of the calendar, and their difference stays
// right when the panel moves.
CPoint CTimerToolbox::CalendarOffset() const {
    return CPoint(m_dateButtonRect.left - m_panelRect.left,
                  m_dateButtonRect.Height() + m_dateButtonRect.top - m_panelRect.top);
}

void CTimerToolbox::OnClickDateBtn() {
    TRACE_CALL("CTimerToolbox::OnClickDateBtn\n");
    // The button opens and closes this panel's own calendar (another program's says nothing here).
    if (m_calendar.GetSafeHwnd()) {
        CloseCalendar();
        return;
    }
    m_buttons[kDateButton]->GetWindowRect(&m_dateButtonRect);
    GetWindowRect(&m_panelRect);
    // A popup window is placed in screen coordinates, which is what GetWindowRect delivers. The
    // size of 178 by 155 is provisional, as the control can tell the size it needs only once it
    // exists; it is corrected below.
    const CRect place(m_dateButtonRect.left, m_dateButtonRect.bottom, m_dateButtonRect.left + 178,
                      m_dateButtonRect.bottom + 155);
    if (!m_calendar.Create(WS_POPUP | WS_VISIBLE | WS_BORDER, place, this, 0)) {
        TRACE_ERROR("CTimerToolbox::OnClickDateBtn -> could not create the calendar\n");
        return;
    }
    RECT need{};
    m_calendar.GetMinReqRect(&need);
    m_calendarRect = need;
    m_calendar.SetWindowPos(nullptr, 0, 0, m_calendarRect.Width(), m_calendarRect.Height(), SWP_NOMOVE | SWP_NOZORDER);
    m_nCalendarShown = 1;
    m_calendar.SetColor(MCSC_BACKGROUND, RGB(175, 175, 175));
    m_calendar.SetColor(MCSC_MONTHBK, RGB(248, 245, 225));
    m_calendar.SetCurSel(m_pCurrentProgram->GetDateTime());
}

// Reads the day chosen in the calendar. A day in the past sets the calendar back to today and
// returns false; otherwise the day goes into m_datePart, and the caller still has to run
// SetDateTime.
bool CTimerToolbox::IsDateValid() {
    COleDateTime day;
    m_calendar.GetCurSel(day);
    const COleDateTime now = COleDateTime::GetCurrentTime();
    // The chosen day gets the present time of day, so that whole days are compared. At 14:00
    // today, choosing today gives 14:00 and passes, while yesterday at 14:00 is refused. Whether
    // the start time itself has passed is not judged here.
    const COleDateTime chosen(day.GetYear(), day.GetMonth(), day.GetDay(), now.GetHour(), now.GetMinute(),
                              now.GetSecond());
    if (chosen < now) {
        m_calendar.SetCurSel(now);
        return false;
    }
    m_datePart = day;
    return true;
}

BOOL CTimerToolbox::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    // Handles just the choice of a day in this panel's own calendar; other notifications go to the
    // base class.
    if (!header || !m_calendar.GetSafeHwnd() || header->hwndFrom != m_calendar.GetSafeHwnd() ||
        header->code != MCN_SELECT)
        return CToolbox::OnNotify(wParam, lParam, pResult);
    if (pResult)
        *pResult = 0;
    if (IsDateValid()) {
        // SetDateTime has to come before UpdateDateButton: the latter reloads m_datePart from the
        // program, and the old date would replace the one just chosen.
        SetDateTime();
        CloseCalendar();
        UpdateDateButton();
        NotifyWhenArmed();
    } else {
        Message(Text(kPastDate));
        // The calendar may have been closed while the message box was open.
        if (m_calendar.GetSafeHwnd())
            m_calendar.SetFocus();
    }
    return TRUE;
}

void CTimerToolbox::OnLButtonDown(UINT nFlags, CPoint point) {
    // A click on the panel outside the calendar's rectangle closes the calendar, as is usual for a
    // popup. The rectangle is moved to the place CalendarOffset gives before the test.
    if (m_nCalendarShown) {
        CRect area(CPoint(0, 0), m_calendarRect.Size());
        area.OffsetRect(CalendarOffset());
        if (!area.PtInRect(point))
            CloseCalendar();
    }
    CToolbox::OnLButtonDown(nFlags, point);
}

void CTimerToolbox::OnMove(int x, int y) {
    CToolbox::OnMove(x, y);
    // Windows also sends move messages when no calendar is open, including while the dialog is
    // being created. When one is open it has to be moved by hand, since a popup does not follow
    // its parent; it is not activated, so the focus stays put.
    if (!m_nCalendarShown || !m_calendar.GetSafeHwnd())
        return;
    CRect panel;
    GetWindowRect(&panel);
    const CPoint offset = CalendarOffset();
    ::SetWindowPos(m_calendar.GetSafeHwnd(), HWND_TOPMOST, panel.left + offset.x, panel.top + offset.y, 0, 0,
                   SWP_NOSIZE | SWP_NOACTIVATE);
}

// ---- the time, the duration, the channel, the file -------------------------------------------------------------

void CTimerToolbox::OnChangedTimepicker() {
    // Seconds are set to 0, so picking the current minute counts as past: at 20:15:30 a start of
    // 20:15:00 is already earlier.
    m_timePart.SetTime(m_time.GetHours(), m_time.GetMinutes(), 0);
    SetDateTime();
    // An armed program the user sets into the past is switched off here, as the arm button refuses such a start;
    // left to the passed-program check it would be reported missed, which it was not.
    const bool passed = m_pCurrentProgram->IsActive() && !m_bUpdating && m_start < COleDateTime::GetCurrentTime();
    if (passed) {
        // Once the program is inactive NotifyWhenArmed would do nothing, so the scheduler is
        // informed directly.
        m_pCurrentProgram->SetActive(0);
        InformScheduler();
    } else {
        NotifyWhenArmed();
    }
    UpdateDisableButton();
    // The message comes last, so the arm button already shows the program as switched off behind
    // it.
    if (passed)
        Message(Text(kPastStart));
}

// Checks the entry when the field loses the focus. Whatever was typed, the field finally shows the
// program's stored duration with its unit; after a refusal that is the maximum set here.
void CTimerToolbox::OnKillfocusDurationEdit() {
    if (m_bShowingMessage)
        return;
    const unsigned int minutes = LeadingNumber(m_duration.GetText());
    if (!m_pSettings->IsDurationValid(minutes, static_cast<int>(m_nLastAction))) {
        Message(Formatted(Text(kDurationRange), {Decimal(m_pCurrentProgram->GetMaxDuration())}));
        m_pCurrentProgram->SetDuration(m_pSettings->GetMaxDuration());
        m_duration.SelectAll();
    }
    UpdateMaxDuration();
    UpdateDuration(true);
}

void CTimerToolbox::OnKillfocusChannelEdit() {
    // Leaving the field as it was shown (a click on Source, the panel closing) checks nothing.
    if (m_bShowingMessage || m_channel.GetText() == m_strShownChannel)
        return;
    // A field without a leading digit is read as 0 and goes through the same checks as any other
    // number.
    unsigned int channel = LeadingNumber(m_channel.GetText());
    const unsigned int typed = channel;
    m_pSettings->RequestChannelRange();
    if (m_bEuropeanMode) {
        CChannelList* channels = m_pSettings->GetChannelList();
        CChannel* carrying = channels ? channels->FindChannelByProgram(static_cast<int>(typed)) : nullptr;
        // No channel carries the typed program, so its channel information is cleared and the
        // largest unsigned value is handed on in place of a channel number. The typed number goes
        // along beside it.
        if (!carrying) {
            m_pCurrentProgram->SetChannelInfo(nullptr);
            ValidateChannel(std::numeric_limits<unsigned int>::max(), typed);
            return;
        }
        channel = static_cast<unsigned int>(static_cast<unsigned short>(carrying->GetChannelNumber()));
    }
    m_pSettings->RequestChannelInfo(static_cast<int>(channel));
    ValidateChannel(channel, typed);
}

// Stores an accepted channel together with the number the user typed: in European mode, typing 5
// for a program carried on channel 34 stores 34 and 5. A refused entry leaves the program's
// channel and program number as they were.
void CTimerToolbox::ValidateChannel(unsigned int channel, unsigned int typed) {
    if (m_pCurrentProgram->IsChannelValid(channel)) {
        m_pCurrentProgram->SetChannel(channel);
        m_pCurrentProgram->SetProgNum(typed);
        UpdateChannel();
        return;
    }
    const CString accepted = AcceptedChannels();
    Message(accepted.IsEmpty() ? Text(IDS_TIMER_NO_CHANNEL) : Formatted(Text(IDS_TIMER_CHANNEL_CHOICES), {accepted}));
    // Restores the last stored number and with it m_strShownChannel, so leaving the field again
    // without an edit raises no second message. The selection follows because it must cover the
    // restored text.
    UpdateChannel();
    m_channel.SelectAll();
}

// Asks for the file of a recording or of saved captions. The program's file name is set even when
// the dialog is cancelled, so that its extension fits the chosen action. The request carries data
// both ways: the suggested name goes in, and the chosen name and filter are read from it
// afterwards.
void CTimerToolbox::OnClickSaveAsBtn() {
    TRACE_CALL("CTimerToolbox::OnClickSaveAsBtn\n");
    const CString fileName = m_pCurrentProgram->GetFileName();
    const int slash = fileName.ReverseFind('\\');
    const CString folder = slash >= 0 ? fileName.Left(slash + 1) : CString();
    CString name = fileName;
    CFileDialogRequest request;
    request.owner = m_hWnd;
    request.initialDir = folder;
    request.title = Text(kSaveTitle);
    request.flags = kHideReadOnly;
    if (m_pCurrentProgram->GetAction() == CProgram::kSaveCaptions) {
        // A name left over from another action, such as an .avi file, is not suggested for
        // captions; the program's own name is used instead.
        if (!EndsWith(name, ".txt") && !EndsWith(name, ".rtf"))
            name = m_pCurrentProgram->GetName();
        // Has to be decided before BareName removes the extension it depends on.
        const char* defaultExtension = EndsWith(name, ".rtf") ? ".rtf" : ".txt";
        name = BareName(name);
        request.filters = {{Text(kTextFilter), "*.txt"}, {Text(kRtfFilter), "*.rtf"}};
        request.fileName = name;
        const bool ok = RunSaveFileDialog(request);
        if (ok) {
            name = request.fileName;
            // The filter index counts from 1, so 2 is the .rtf entry of the list above. The order
            // of the filters and this test belong together.
            const char* extension = request.filterIndex == 2 ? ".rtf" : ".txt";
            // A name without the chosen filter's extension gets it: "news" with the second filter
            // becomes "news.rtf".
            if (!EndsWith(name, extension))
                name += extension;
        } else if (EndsWith(fileName, ".txt") || EndsWith(fileName, ".rtf")) {
            // Cancelled: a file that fits the captions stays as it is.
            name = fileName;
        } else {
            // Cancelled while the old file does not fit captions: the suggested name is used in
            // the old folder. The folder either ends in a backslash or is empty, so the parts can
            // simply be joined.
            name = folder + name + defaultExtension;
        }
        m_pCurrentProgram->SetFileName(name);
        UpdateFilename();
    } else {
        // A captions file is likewise not suggested for a recording; the program's name takes its
        // place.
        if (!EndsWith(name, ".avi") && !EndsWith(name, ".mpg"))
            name = m_pCurrentProgram->GetName();
        name = BareName(name);
        const bool mpeg = m_pSettings->GetRecordType() == CRecordPreset::kMPEG;
        const char* extension = mpeg ? ".mpg" : ".avi";
        request.filters = {{mpeg ? "MPG (*.mpg)" : "AVI (*.avi)", mpeg ? "*.mpg" : "*.avi"}};
        request.fileName = name;
        const bool ok = RunSaveFileDialog(request);
        if (ok) {
            CString chosen = request.fileName;
            if (!EndsWith(chosen, extension))
                chosen += extension;
            m_pCurrentProgram->SetFileName(chosen);
        } else {
            // Cancelling keeps the folder and the suggested name but still applies the extension
            // of the record type: with AVI, "C:\tv\news.mpg" becomes "C:\tv\news.avi".
            m_pCurrentProgram->SetFileName(folder + name + extension);
        }
        UpdateFilename();
    }
    UpdateMaxDuration();
}

// Uses find, since operator[] would add a null entry to the map for an unknown id.
CQuorvelCtrlEx* CTimerToolbox::GetButtonForTesting(UINT id) {
    const auto found = m_buttons.find(id);
    return found == m_buttons.end() ? nullptr : found->second.get();
}

CFendraCtl* CTimerToolbox::GetEditForTesting(UINT id) {
    return id == kDurationEdit ? &m_duration : id == kChannelEdit ? &m_channel : nullptr;
}

CLumeth* CTimerToolbox::GetTextForTesting(UINT id) {
    const auto found = m_texts.find(id);
    return found == m_texts.end() ? nullptr : found->second.get();
}

// The menus are created by CreateMenus, so before that a valid menu number gives null as well.
CMMenu* CTimerToolbox::GetMenuForTesting(int menu) {
    switch (menu) {
    case kProgramMenu:
        return m_programMenu.get();
    case kOccurrenceMenu:
        return m_occurrenceMenu.get();
    case kSourceMenu:
        return m_sourceMenu.get();
    case kPresetMenu:
        return m_presetMenu.get();
    case kActionMenu:
        return m_actionMenu.get();
    default:
        return nullptr;
    }
}
