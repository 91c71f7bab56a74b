/*
 * Keeps the time-shift panel and the settings object in step: the object's values fill the fields,
 * labels and buttons, while edits, menu choices and a new folder are written back to it. Creation
 * runs through CreateWnd, OnInitDialog and SetLooks; SetLooks raises m_bCreated, which the display
 * and edit code tests before it touches a control. The m_bUpdating flags keep the panel's own
 * writes to a field from being taken for edits. Receive follows playback, recording and time-shift
 * messages, and that state decides when input is locked, when the buffer size is checked against
 * the drive and when a disk benchmark is offered.
 */
#include "TimeShiftToolbox.h"

#include "TimeShiftSettings.h"

#include "DataRateBar.h"
#include "RunDiskBenchmark.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/RemoteMessages.h"
#include "registry/RegistryPersistence.h"
#include "resources/ResourceManager.h"
#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"
#include "uikit/MessageOkDlg.h"
#include "uikit/MessageSkin.h"

#include "mfc/EventSinkMap.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <typeinfo>
#include <vector>

namespace {

// Holds one string value per drive, named by the first three characters of the path, such as
// "D:\".
const char kResultsKey[] = "Software\\Vorkel\\Telvio\\DiskrateResults";
const char kTimeShiftKey[] = "Software\\Vorkel\\Telvio\\TimeShift\\";

// The quality and start-up labels' usual numbers hold the record panel's sampling-rate and frame-rate labels.
constexpr UINT kQualityLabel = 2465, kStartupLabel = 2466;
// Every control id paired in kLabels must also stand here: SetLooks uses m_texts[id] without a
// test, and an id that OnInitDialog did not fill would give a null pointer.
constexpr UINT kTextIds[] = {1030, 1561, 1563, 1568, 1573, 1575, 1566, 1558, 1560, 1571, 1564, 1569, 1565};
// Each pair is a control id and the id of the string it shows.
constexpr std::pair<UINT, UINT> kLabels[] = {{1030, 1578},          {1561, 1579},          {1563, 1424}, {1573, 1589},
                                             {1568, 1582},          {1566, kQualityLabel}, {1558, 1580}, {1560, 1414},
                                             {1571, kStartupLabel}, {1564, 1581}};
constexpr UINT kErrorTitle = 17, kProgramTitle = 127, kSlowDisk = 30, kMinutes = 91, kOfferBenchmark = 1354;
constexpr UINT kSizeCorrected = 1584, kDriveTooFull = 1615, kAudioGuide = 1601, kStartupFirst = 1585;
constexpr UINT kBrowseCaption = 1583;
// Indexed by the quality mode: mode 0 shows string 22, mode 1 string 21, mode 2 string 20. The
// quality menu offers only the first two.
constexpr UINT kQualityCaptions[] = {22, 21, 20};
// The least buffer size. CorrectSize tests the free space with "> 99", so the two numbers must
// change together.
constexpr int kMinimumMB = 100;
constexpr int kPropertiesPanel = 6;
constexpr DISPID kClick = -600, kEditChange = 1, kEditFocusLost = 3;

CString Text(UINT id) {
    return uikit::LoadLibraryString(id);
}

CString Number(unsigned long value) {
    CString text;
    text.Format("%lu", value);
    return text;
}

// A text of the library with its "%d" and "%s" places filled in order (the library's texts are not formats the
// compiler can check).
CString Fill(UINT id, std::initializer_list<CString> values) {
    CString text = Text(id);
    CString out;
    auto next = values.begin();
    for (int i = 0; i < text.GetLength(); ++i) {
        // A place is filled only while values remain; after that its "%d" stays in the text as it
        // is. With the values 100 and 5000, "%d to %d MB" becomes "100 to 5000 MB". Inserted
        // values are not scanned again, so a percent sign inside one does no harm.
        if (text[i] == '%' && i + 1 < text.GetLength() && (text[i + 1] == 'd' || text[i + 1] == 's') &&
            next != values.end()) {
            out += *next++;
            // Skips the letter after the percent sign; the loop's own step skips the sign.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Sets a flag for the life of the object; it then holds what it held before.
class Raised {
public:
    // The old value is saved before the flag is raised, so a nested object leaves the flag raised
    // when it ends and only the outermost one lowers it.
    explicit Raised(bool& flag) : m_flag(flag), m_before(flag) { m_flag = true; }
    ~Raised() { m_flag = m_before; }

private:
    // A reference, so the flag must outlive this object.
    bool& m_flag;
    bool m_before;
};

} // namespace

// Each field reports both a change and the loss of focus. For the size field the two differ: a
// change only stores the number, the loss of focus also checks it against the drive.
BEGIN_EVENTSINK_MAP(CTimeShiftToolbox, CToolbox)
ON_EVENT(CTimeShiftToolbox, CTimeShiftToolbox::kStartupButton, kClick, OnClickStartupButton, VTS_NONE)
ON_EVENT(CTimeShiftToolbox, CTimeShiftToolbox::kQualityButton, kClick, OnClickQualityButton, VTS_NONE)
ON_EVENT(CTimeShiftToolbox, CTimeShiftToolbox::kBrowseButton, kClick, OnClickBrowseButton, VTS_NONE)
ON_EVENT(CTimeShiftToolbox, CTimeShiftToolbox::kReplayEdit, kEditChange, OnChangeReplay, VTS_NONE)
ON_EVENT(CTimeShiftToolbox, CTimeShiftToolbox::kReplayEdit, kEditFocusLost, OnKillFocusReplay, VTS_NONE)
ON_EVENT(CTimeShiftToolbox, CTimeShiftToolbox::kStepEdit, kEditChange, OnChangeStep, VTS_NONE)
ON_EVENT(CTimeShiftToolbox, CTimeShiftToolbox::kStepEdit, kEditFocusLost, OnKillFocusStep, VTS_NONE)
ON_EVENT(CTimeShiftToolbox, CTimeShiftToolbox::kSizeEdit, kEditChange, OnChangeSize, VTS_NONE)
ON_EVENT(CTimeShiftToolbox, CTimeShiftToolbox::kSizeEdit, kEditFocusLost, OnKillFocusSize, VTS_NONE)
END_EVENTSINK_MAP()

CTimeShiftToolbox::CTimeShiftToolbox(CWnd* pOwner, CDispatcher* pDispatcher, CTimeShiftSettings* pSettings,
                                     const CString& programFolder, bool bAudioPresent)
    : CToolbox(pOwner, CPoint(800, 200), "TimeShift\\"), m_bAudioPresent(bAudioPresent), m_pSettings(pSettings),
      m_strProgramFolder(programFolder) {
    TRACE_CALL("CTimeShiftToolbox::CTimeShiftToolbox\n");
    m_nToolboxID = kToolboxID;
    // Without a dispatcher the panel is still built but is not registered here.
    if (pDispatcher)
        AddToDispatcher(pDispatcher);
    m_strTitle = Text(1577);
}

// Leaves the dispatchers first, so that no message arrives while the panel is being taken apart.
// The menus were created with this panel as owner and are destroyed before its window.
CTimeShiftToolbox::~CTimeShiftToolbox() {
    TRACE_CALL("CTimeShiftToolbox::~CTimeShiftToolbox\n");
    RemoveFromAllDispatchers();
    m_startup.reset();
    m_quality.reset();
    if (m_hWnd)
        DestroyWindow();
}

void CTimeShiftToolbox::DoDataExchange(CDataExchange* pDX) {
    CToolbox::DoDataExchange(pDX);
}

// Fills m_texts and m_buttons and ties the fields to their controls. It runs during Create, so
// SetLooks can rely on every entry being there. Returning FALSE keeps the dialog manager from
// setting the default focus.
BOOL CTimeShiftToolbox::OnInitDialog() {
    CToolbox::OnInitDialog();
    for (UINT id : kTextIds) {
        m_texts[id] = std::make_unique<CLumeth>();
        m_texts[id]->AttachControlSite(this, id);
    }
    for (UINT id : {kStartupButton, kQualityButton, kBrowseButton})
        m_buttons[id] = std::make_unique<CQuorvelCtrlEx>(this, id, 0, CPoint(0, 0), true, false, true);
    m_replay.AttachControlSite(this, kReplayEdit);
    m_step.AttachControlSite(this, kStepEdit);
    m_size.AttachControlSite(this, kSizeEdit);
    m_rate.AttachControlSite(this, kRateBar);
    return FALSE;
}

void CTimeShiftToolbox::CreateWnd() {
    TRACE_CALL("CTimeShiftToolbox::CreateWnd\n");
    {
        CResourceManager library(1);
        if (!Create(kTemplate, m_pOwner)) {
            // After a failure m_bCreated stays unset and the menus stay null, which is why the
            // click handlers test the menus and the other handlers test the flag.
            TRACE_ERROR("CTimeShiftToolbox::CreateWnd -> could not create the dialog\n");
            return;
        }
    }
    m_startup = std::make_unique<CMMenu>(this, kStartupMenu, 10, false, true, 10);
    m_quality = std::make_unique<CMMenu>(this, kQualityMenu, 10, false, false, 10);
    // The panel registers as a receiver of each menu; choices then arrive in Receive as
    // CMMenuSelectionMsg.
    CReceiver::AddToDispatcher(m_startup.get());
    CReceiver::AddToDispatcher(m_quality.get());
    SetLooks();
    // The item ids are the mode values themselves: Receive casts the chosen id straight back to
    // the enum.
    m_quality->AddItem(Text(22), 0);
    m_quality->AddItem(Text(21), 1);
    // Mode 2 has a caption but no menu item, so it leaves the menu without a selection.
    const int quality = static_cast<int>(m_pSettings->GetMode());
    if (quality == 0 || quality == 1)
        m_quality->SetSelection(quality);
    for (int mode = 0; mode < 3; ++mode)
        m_startup->AddItem(Text(kStartupFirst + mode), mode);
    // A block that came before the window existed was only remembered in m_bInputBlocked. It is
    // applied here, after SetLooks has raised m_bCreated, since BlockInput touches no control
    // before that.
    if (m_bInputBlocked)
        BlockInput();
}

void CTimeShiftToolbox::SetLooks() {
    TRACE_CALL("CTimeShiftToolbox::SetLooks\n");
    if (!m_hWnd)
        return;
    for (const auto& [id, string] : kLabels)
        m_texts[id]->SetCaption(Text(string));
    // The second seconds label says what the first one says.
    m_texts[1575]->SetCaption(Text(1424));
    for (UINT id : kTextIds)
        uikit::SkinText(*m_texts[id]);
    const COLORREF none = static_cast<COLORREF>(-1);
    for (auto& [id, button] : m_buttons)
        button->SetLooks(202, 201, 0, 238, 200, 0, none, 0, &s_buttonFont, s_crButtonText, s_crButtonTextAlt, 0);
    m_buttons[kStartupButton]->SetCaption(Text(1586));
    m_buttons[kBrowseButton]->SetCaption(Text(kBrowseCaption));
    m_buttons[kQualityButton]->SetCaption(Text(kQualityLabel));
    // The returned picture carries a reference that must be released once the three fields have
    // been given it. Without a picture that step is skipped.
    if (LPPICTUREDISP picture = s_editPicture.GetPictureDispatch()) {
        m_replay.SetPicture(picture);
        m_step.SetPicture(picture);
        m_size.SetPicture(picture);
        picture->Release();
    }
    // The look's field picture is dark: its text colour is what can be read on it.
    m_replay.SetForeColor(static_cast<LONG>(s_crText));
    m_step.SetForeColor(static_cast<LONG>(s_crText));
    // A locked size field keeps its grey text when the look changes.
    m_size.SetForeColor(static_cast<LONG>(m_size.GetReadOnly() ? kGreyText : s_crText));
    // Must come before UpdateDisplays, which returns at once while the flag is unset.
    m_bCreated = true;
    UpdateDisplays();
}

void CTimeShiftToolbox::UpdateDisplays() {
    if (!m_bCreated)
        return;
    // The fields' own change events are not edits of the user.
    Raised size(m_bUpdatingSize), replay(m_bUpdatingReplay), step(m_bUpdatingStep);
    m_texts[kFolderText]->SetCaption(m_pSettings->GetPath());
    m_replay.SetText(Number(m_pSettings->GetInstantReplay()));
    m_size.SetText(Number(m_pSettings->GetFileSize()));
    m_step.SetText(Number(m_pSettings->GetStepDelay()));
    // The cast to unsigned lets one comparison cover both ends: -1 becomes a huge number and fails
    // the test, leaving the caption as it was. The start-up value below is treated the same way.
    const unsigned quality = static_cast<unsigned>(m_pSettings->GetMode());
    if (quality < 3)
        m_buttons[kQualityButton]->SetCaption(Text(kQualityCaptions[quality]));
    const unsigned startup = static_cast<unsigned>(m_pSettings->GetTimeShiftOn());
    if (startup < 3)
        m_buttons[kStartupButton]->SetCaption(Text(kStartupFirst + startup));
    UpdateMinutes();
    UpdateDataRateBar();
}

// Reads the duration afresh from the settings, so it has to be called after a new size is stored,
// not before.
void CTimeShiftToolbox::UpdateMinutes() {
    if (!m_bCreated)
        return;
    CString text;
    text.Format("%d ", m_pSettings->GetDuration());
    m_texts[kMinutesText]->SetCaption(text + Text(kMinutes));
    m_texts[kMinutesText]->Invalidate(TRUE);
}

// Returns false and leaves the text untouched when there is no usable result for the drive.
// Callers take that as "not measured".
bool CTimeShiftToolbox::ReadDiskRate(const CString& drive, CString* text) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kResultsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    // A value of another type or longer than the buffer is no result.
    std::vector<char> buffer(261, 0);
    DWORD type = 0, size = 261;
    // A value longer than the 261 bytes makes the query fail, and one that fills all of them is
    // refused below.
    const LONG rc = RegQueryValueExA(key, drive, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ || size > 260)
        return false;
    *text = CString(buffer.data(), static_cast<int>(strnlen(buffer.data(), size)));
    // A registry string may be stored without its closing zero, so the length was bounded by the
    // returned size instead of trusting the data to end.
    return true;
}

void CTimeShiftToolbox::UpdateDataRateBar() {
    TRACE_CALL("CTimeShiftToolbox::UpdateDataRateBar\n");
    if (!m_bCreated)
        return;
    const float needed = 2.0f * m_pSettings->GetDataRate();
    CString stored;
    // The first three characters of the folder are the drive root: "D:\Shift" is looked up as
    // "D:\".
    if (!ReadDiskRate(m_pSettings->GetPath().Left(3), &stored)) {
        ShowDataRateUnmeasured(m_rate, needed, kUnmeasuredRate);
        return;
    }
    m_rate.ShowWindow(SW_SHOW);
    // The stored text is divided by 1024, so "20480" gives 20.0. Text that does not start with a
    // number gives 0.
    const float measured = static_cast<float>(std::atof(stored) / 1024.0);
    // The call stands before the flag in the condition, so the bar is redrawn each time; the flag
    // holds back only the message box.
    if (ShowDataRateAgainst(m_rate, needed, measured, kUnmeasuredRate, static_cast<LONG>(s_crText),
                            static_cast<LONG>(kSlowText)) &&
        !m_bSlowDiskWarningGiven) {
        m_bSlowDiskWarningGiven = true;
        ShowMessage(kErrorTitle, Text(kSlowDisk));
    }
}

// A box opens over the panel and holds it while the panel is on the screen; else it stands alone on the work area.
CWnd* CTimeShiftToolbox::BoxOwner() {
    return m_hWnd && IsWindowVisible() ? this : nullptr;
}

// When the box cannot load its resources it is dropped quietly, and the caller goes on with its
// correction of the settings.
void CTimeShiftToolbox::ShowMessage(UINT titleId, const CString& text) {
    try {
        CMessageOkDlg(BoxOwner(), titleId, text);
    } catch (const CResourceManagerException&) {
    }
}

// Callers store the new value first, so a receiver that reads the settings in answer finds it
// there.
void CTimeShiftToolbox::SettingChanged() {
    CTimeshiftSettingChangedMsg changed;
    Dispatch(&changed);
}

void CTimeShiftToolbox::OnClickQualityButton() {
    // Two items and not always open: the menu does not open, it takes the other quality at once.
    if (m_quality)
        m_quality->Activate();
}

void CTimeShiftToolbox::OnClickStartupButton() {
    if (!m_startup)
        return;
    CRect button;
    m_buttons[kStartupButton]->GetWindowRect(&button);
    // GetWindowRect gives screen coordinates; the menu opens at the lower left corner of the
    // button.
    m_startup->Activate(button.left, button.bottom);
}

void CTimeShiftToolbox::OnClickBrowseButton() {
    // The platform has no folder dialog yet: the folder stays, and the checks after a choice run.
    TakeFolder(CString());
}

// An empty choice keeps the present folder and sends no change, but the benchmark offer and the
// space check still run on it.
void CTimeShiftToolbox::TakeFolder(const CString& chosen) {
    TRACE_CALL("CTimeShiftToolbox::TakeFolder\n");
    if (!chosen.IsEmpty()) {
        m_pSettings->SetPath(chosen);
        if (m_bCreated) {
            m_texts[kFolderText]->SetCaption(chosen);
            m_texts[kFolderText]->Invalidate(TRUE);
        }
        SettingChanged();
    }
    const CString path = m_pSettings->GetPath();
    // Only a path with a drive letter gets the benchmark offer. In a network path such as
    // "\\server\share" the second character is a backslash, so it is passed over.
    if (path.GetLength() >= 2 && path[1] == ':') {
        // Each pass through here may ask again, even if the question was put before.
        m_bBenchmarkOffered = false;
        OfferBenchmark(path.Left(3));
    }
    CheckDiskSpace();
}

// Asks only when the drive has no stored result, the question is not already marked as put, and no
// recording, time shift or playback is under way.
void CTimeShiftToolbox::OfferBenchmark(const CString& drive) {
    TRACE_CALL("CTimeShiftToolbox::OfferBenchmark\n");
    CString stored;
    if (!ReadDiskRate(drive, &stored) && !m_bBenchmarkOffered && !m_bRecording && !m_bTimeShiftOn && !m_bPlaying) {
        m_bBenchmarkOffered = true;
        // Stays 0 when the box cannot be shown, which counts as a refusal.
        int answer = 0;
        try {
            CMessageOkDlg question(BoxOwner(), kProgramTitle, kOfferBenchmark, false, true);
            answer = static_cast<int>(question.DoModal());
        } catch (const CResourceManagerException&) {
        }
        if (answer == 1) {
            // The same pause command is sent before and after the benchmark. The copy is needed
            // because that command may come back through Receive and change m_bPaused, while the
            // second test must go by the state before the first command.
            const bool paused = m_bPaused;
            if (!paused) {
                CCommandMediaControlMsg pause(CCommandMediaControlMsg::kPause, 1, 1);
                Dispatch(&pause);
            }
            if (!RunDiskBenchmark(m_hWnd, m_strProgramFolder, drive))
                TRACE_ERROR("CTimeShiftToolbox::OfferBenchmark -> could not start the disk benchmark\n");
            if (!paused) {
                CCommandMediaControlMsg resume(CCommandMediaControlMsg::kPause, 1, 1);
                Dispatch(&resume);
            }
        }
    }
    // Runs on every path, so the bar also follows a new folder whose drive is already measured or
    // whose offer was declined.
    UpdateDataRateBar();
}

// Counts the space available to the current user, which a quota can make smaller than the drive's
// free space. The division rounds down: 104857599 bytes give 99. A failed query gives 0, which
// CorrectSize treats like a full drive.
ULONGLONG CTimeShiftToolbox::FreeMegabytes() const {
    ULARGE_INTEGER available{}, total{}, free{};
    if (!GetDiskFreeSpaceExA(m_pSettings->GetPath(), &available, &total, &free))
        return 0;
    return available.QuadPart / 1024 / 1024;
}

void CTimeShiftToolbox::SetSizeEditReadOnly(bool readOnly) {
    if (!m_bCreated)
        return;
    m_size.SetForeColor(static_cast<LONG>(readOnly ? kGreyText : s_crText));
    m_size.SetReadOnly(readOnly ? 1 : 0);
    m_size.SetText(m_size.GetText());
}

// Returns true only when the stored size already fitted. With 5000 MB free, a size of 8000 becomes
// 5000 and a size of 20 becomes 100; with 60 MB free the size becomes 100 and the field is locked.
// Only the setting is changed, so the caller must rewrite the field. The typing flag marks a call
// from the field's loss of focus.
bool CTimeShiftToolbox::CorrectSize(ULONGLONG freeMB, bool typing) {
    const unsigned long size = m_pSettings->GetFileSize();
    const bool readOnly = m_bCreated && m_size.GetReadOnly() != 0;
    if (freeMB > 99) {
        // Room has come back, so the field is unlocked, except when the focus left it while input
        // is blocked.
        if (readOnly && !(typing && m_bInputBlocked))
            SetSizeEditReadOnly(false);
        if (freeMB < size || size < static_cast<unsigned long>(kMinimumMB)) {
            ShowMessage(kErrorTitle,
                        Fill(kSizeCorrected, {Number(kMinimumMB), Number(static_cast<unsigned long>(freeMB))}));
            // The cast loses nothing: this branch is taken only when the free space is below the
            // size, which is itself an unsigned long.
            m_pSettings->SetFileSize(freeMB < size ? static_cast<unsigned long>(freeMB) : kMinimumMB);
            return false;
        }
        return true;
    }
    // Too little room for any buffer: the size is held at the least and cannot be typed.
    if (typing && readOnly)
        return false;
    // The field is locked only on the first finding. Later losses of focus have already returned
    // above, so the same box does not come up each time.
    if (!readOnly)
        SetSizeEditReadOnly(true);
    ShowMessage(kErrorTitle, Fill(kDriveTooFull, {m_pSettings->GetPath().Left(1), Number(kMinimumMB)}));
    m_pSettings->SetFileSize(kMinimumMB);
    return false;
}

// Returns false without a check while time shift is on. Otherwise the field and the minutes are
// rewritten even when nothing was corrected.
bool CTimeShiftToolbox::CheckDiskSpace() {
    TRACE_CALL("CTimeShiftToolbox::CheckDiskSpace\n");
    if (m_bTimeShiftOn)
        return false;
    // The size field loses the focus to a message box: that is no edit to check again.
    Raised size(m_bUpdatingSize);
    // Passing false for typing means a full drive is reported even when the field is already
    // locked.
    const bool fine = CorrectSize(FreeMegabytes(), false);
    if (m_bCreated)
        m_size.SetText(Number(m_pSettings->GetFileSize()));
    UpdateMinutes();
    return fine;
}

// Serves both events of the replay and step fields. The guard is the flag of the field concerned,
// the same one UpdateDisplays raises, so filling a field does not store it back.
void CTimeShiftToolbox::EditChanged(UINT id, bool& guard) {
    if (guard || !m_bCreated)
        return;
    Raised raised(guard);
    // An empty field is read as 0, and digits are read up to the first other character: "12x"
    // gives 12.
    const unsigned long value =
        static_cast<unsigned long>(std::atoi(id == kReplayEdit ? m_replay.GetText() : m_step.GetText()));
    if (id == kReplayEdit)
        m_pSettings->SetInstantReplay(value);
    else
        m_pSettings->SetStepDelay(value);
    SettingChanged();
}

void CTimeShiftToolbox::OnChangeReplay() {
    EditChanged(kReplayEdit, m_bUpdatingReplay);
}

void CTimeShiftToolbox::OnKillFocusReplay() {
    // Stores and announces the value again on leaving the field, even if it did not change.
    EditChanged(kReplayEdit, m_bUpdatingReplay);
}

void CTimeShiftToolbox::OnChangeStep() {
    EditChanged(kStepEdit, m_bUpdatingStep);
}

void CTimeShiftToolbox::OnKillFocusStep() {
    EditChanged(kStepEdit, m_bUpdatingStep);
}

// Stores the number unchecked, because it may be half typed: 5000 passes through 5, 50 and 500,
// and a check at 5 would open a box after the first key. OnKillFocusSize does the check.
void CTimeShiftToolbox::OnChangeSize() {
    if (m_bUpdatingSize || !m_bCreated)
        return;
    Raised raised(m_bUpdatingSize);
    m_pSettings->SetFileSize(static_cast<unsigned long>(std::atoi(m_size.GetText())));
    UpdateMinutes();
    SettingChanged();
}

void CTimeShiftToolbox::OnKillFocusSize() {
    if (m_bUpdatingSize || m_bTimeShiftOn || !m_bCreated)
        return;
    // Also covers the message box of CorrectSize, which can take the focus and raise this event a
    // second time.
    Raised raised(m_bUpdatingSize);
    m_pSettings->SetFileSize(static_cast<unsigned long>(std::atoi(m_size.GetText())));
    CorrectSize(FreeMegabytes(), true);
    // Shows the corrected size: with 5000 MB free, a typed 50 is stored, raised to 100 and written
    // back as 100.
    m_size.SetText(Number(m_pSettings->GetFileSize()));
    UpdateMinutes();
    SettingChanged();
}

void CTimeShiftToolbox::BlockInput() {
    // Set before the test for the controls, so that CreateWnd can catch up on a block that came
    // early.
    m_bInputBlocked = true;
    if (!m_bCreated)
        return;
    m_buttons[kBrowseButton]->Enable(FALSE);
    m_buttons[kQualityButton]->Enable(FALSE);
    // The replay and step fields and the start-up button stay usable while input is blocked.
    SetSizeEditReadOnly(true);
}

void CTimeShiftToolbox::UnBlockInput() {
    m_bInputBlocked = false;
    if (!m_bCreated)
        return;
    m_buttons[kBrowseButton]->Enable(TRUE);
    m_buttons[kQualityButton]->Enable(TRUE);
    SetSizeEditReadOnly(false);
}

// Runs each time the panel is shown. With audio present and no "AlreadyRun" value set, the user is
// led to the audio settings; on other showings the free space is checked instead.
void CTimeShiftToolbox::OnShown() {
    CRegistryPersistence<bool> alreadyRun(HKEY_CURRENT_USER, CString(kTimeShiftKey), "AlreadyRun", false);
    if (alreadyRun || !m_bAudioPresent) {
        CheckDiskSpace();
        return;
    }
    try {
        CMessageOkDlg(BoxOwner(), kProgramTitle, kAudioGuide);
    } catch (const CResourceManagerException&) {
    }
    // The properties panel is asked for before the flash message goes out.
    CToolboxShowMsg properties(kPropertiesPanel, 1);
    Dispatch(&properties);
    CMakeAudioInputFlash flash;
    Dispatch(&flash);
    // The volume control is started from the system folder, never found by a search.
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, MAX_PATH);
    const CString program = CString(system) + "\\sndvol32.exe";
    // The quotes keep a system path with spaces together as one argument.
    CString commandLine = "\"" + program + "\" /r";
    // CreateProcessA takes the command line as a writable buffer, so it gets its own copy, with
    // one more character for the closing zero.
    std::vector<char> line(static_cast<LPCSTR>(commandLine),
                           static_cast<LPCSTR>(commandLine) + commandLine.GetLength() + 1);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (CreateProcessA(program, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                       &info)) {
        // Closing the handles does not end the started program; it only gives up this process's
        // hold on it.
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    } else {
        TRACE_ERROR("CTimeShiftToolbox::Receive -> could not start the volume control\n");
    }
    // Reached after a failed start too, so the guide is not repeated on that account.
    alreadyRun = true;
}

CLumeth* CTimeShiftToolbox::GetTextForTesting(UINT id) {
    const auto found = m_texts.find(id);
    return found == m_texts.end() ? nullptr : found->second.get();
}

CFendraCtl* CTimeShiftToolbox::GetEditForTesting(UINT id) {
    return id == kReplayEdit ? &m_replay : id == kStepEdit ? &m_step : id == kSizeEdit ? &m_size : nullptr;
}

// Uses find because m_buttons[id] would add a null entry for an unknown id, and the loop in
// SetLooks would then call through it.
CQuorvelCtrlEx* CTimeShiftToolbox::GetButtonForTesting(UINT id) {
    const auto found = m_buttons.find(id);
    return found == m_buttons.end() ? nullptr : found->second.get();
}

void CTimeShiftToolbox::Receive(CMessage* message) {
    // Compares the exact type, so a class derived from one of these messages is not matched. The
    // message must not be null.
    const std::type_info& type = typeid(*message);
    if (type == typeid(CCommandMediaControlMsg)) {
        auto* request = static_cast<CCommandMediaControlMsg*>(message);
        // The flags follow the accepted state carried by the message, not the mere request: a play
        // command that was not accepted leaves m_bPlaying false.
        const bool accepted = request->IsAccepted() != 0;
        switch (request->GetCommand()) {
        case CCommandMediaControlMsg::kPlay:
            m_bPlaying = accepted;
            break;
        case CCommandMediaControlMsg::kStop:
            // An accepted stop ends playback and recording together; a refused one changes
            // neither.
            if (accepted)
                m_bPlaying = m_bRecording = false;
            break;
        case CCommandMediaControlMsg::kPause:
            m_bPaused = accepted;
            break;
        case CCommandMediaControlMsg::kRecord:
            m_bRecording = accepted;
            break;
        default:
            break;
        }
    } else if (type == typeid(CTimeshiftStartMsg)) {
        m_bTimeShiftOn = static_cast<CTimeshiftStartMsg*>(message)->GetStarted() != 0;
        if (m_bTimeShiftOn)
            BlockInput();
        else
            UnBlockInput();
    } else if (type == typeid(CMMenuSelectionMsg)) {
        auto* choice = static_cast<CMMenuSelectionMsg*>(message);
        // A negative item id is not a choice and changes nothing.
        if (choice->GetItemID() >= 0 && choice->GetMenuID() == kStartupMenu) {
            m_pSettings->SetTimeShiftOn(static_cast<eTimeShiftStartup>(choice->GetItemID()));
            UpdateDisplays();
        } else if (choice->GetItemID() >= 0 && choice->GetMenuID() == kQualityMenu) {
            m_pSettings->SetMode(static_cast<eTimeShiftQuality>(choice->GetItemID()));
            UpdateDisplays();
            SettingChanged();
        }
    }
    CToolbox::Receive(message);
    // Handled after the base class has had the message, because BoxOwner uses the panel as owner
    // of a box only if its window is already visible.
    if (type == typeid(CToolboxShowMsg)) {
        auto* show = static_cast<CToolboxShowMsg*>(message);
        if (show->GetToolboxID() == kToolboxID && show->GetShow())
            OnShown();
    }
}
