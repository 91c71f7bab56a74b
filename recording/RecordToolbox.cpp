/*
 * Runs the panel in which a user sets up recordings: it shows the values of a shared
 * CRecordSettings on controls and writes choices back to it. A click on a choice button opens a
 * popup menu, the menu sends a selection message to Receive, and Receive changes the settings and
 * calls the Update methods, which read the settings again and redraw. Loading and deleting presets
 * goes by dispatched messages whose results also come back through Receive. The panel further
 * compares the data rate with a drive speed stored in the registry and offers to measure a drive
 * without one. CreateWnd must have succeeded before controls are touched; m_bCreated records that.
 */
#include "RecordToolbox.h"

#include "DataRateBar.h"
#include "MPEG2Toolbox.h"
#include "RecordPreset.h"
#include "RecordPresetInUseMsg.h"
#include "RecordSettings.h"
#include "RunDiskBenchmark.h"
#include "SaveDialogStart.h"
#include "ShortFileName.h"
#include "TimerPresetInUseMsg.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/WindowMessages.h"
#include "resources/ResourceManager.h"
#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"
#include "uikit/MessageOkDlg.h"
#include "uikit/MessageSkin.h"
#include "uikit/SaveDlg.h"

#include "mfc/CFileDialog.h"
#include "mfc/EventSinkMap.h"

#include <cstdlib>
#include <typeinfo>

namespace {

// Controls of template 109.
constexpr UINT kRecordButton = 1246, kPresetButton = 1052, kSaveButton = 1048, kDeleteButton = 1044;
constexpr UINT kBrowseCaption = 1583; // three dots alone are too faint to read on the button
constexpr UINT kFileButton = 1192, kTypeButton = 1070, kSizeButton = 1072, kQualityButton = 1059;
constexpr UINT kFrameRateField = 1062, kChannelsButton = 1060, kBitsButton = 1066, kSamplingButton = 1068;
constexpr UINT kVolumeButton = 1074, kFileLabel = 1056, kDurationLabel = 1203, kBar = 1294;
constexpr UINT kTypeLabel = 1069, kQualityLabel = 1063, kSizeLabel = 1071;
// These ids also stand in kLabels, so OnInitDialog has created their label objects before it hides
// them together with the channels and bits buttons.
constexpr UINT kNTHiddenLabels[] = {1076, 1077, 1079};
// Labels and their strings; the preset label shows the snapshot panel's "Preset".
constexpr std::pair<UINT, UINT> kLabels[] = {{1058, 1442}, {1061, 185},  {1202, 186},  {1054, 221}, {1064, 223},
                                             {1065, 224},  {1069, 220},  {1067, 226},  {1063, 218}, {1071, 219},
                                             {1075, 217},  {1078, 222},  {1243, 261},  {1034, 26},  {1073, 1299},
                                             {1205, 234},  {1076, 1436}, {1077, 1437}, {1079, 1438}};
// Strings.
constexpr UINT kTitle = 19, kQualityBase = 20, kCustomQuality = 1551, kVideoAndAudio = 1250, kVideoOnly = 1251;
// The string after kMono is the one for two channels, so a channel count n has the caption kMono -
// 1 + n.
constexpr UINT kAudioOnly = 1252, kMono = 1247, kErrorTitle = 17, kProgramTitle = 127, kDefaultNameTaken = 1622;
constexpr UINT kMinutes = 91, kTooFast = 30, kFrameRateRange = 32, kPresetUsedBy = 92, kMeasureDrive = 1354;
constexpr UINT kNotARecordingFile = 180, kSaveCaption = 13, kDeleteCaption = 14;
// Events of the controls.
constexpr DISPID kClick = -600, kFieldChange = 1, kFieldFocusLost = 3;
// A COLORREF keeps red in its lowest byte, so 255 is pure red.
constexpr COLORREF kGreyText = RGB(191, 191, 191), kWarningText = 255;
constexpr char kResultsKey[] = "Software\\Vorkel\\Telvio\\DiskrateResults";
constexpr char kRecordKey[] = "Software\\Vorkel\\Telvio\\Record\\";

CString Text(UINT id) {
    return uikit::LoadLibraryString(id);
}

// This text is the menu item, the button caption and the key by which Select finds the item again.
// Receive also parses it back into numbers, so a change of format here must be matched there.
CString SizeText(const CSize& size) {
    CString text;
    text.Format("%d x %d", size.cx, size.cy);
    return text;
}

// Selects the item of that text, when the menu has one.
void Select(CMMenu* menu, const CString& text) {
    if (!menu)
        return;
    try {
        menu->SetSelection(text);
    } catch (const CMMenuException&) {
        // A value the menu does not list stays unselected.
    }
}

// Reads a machine-wide switch and tests just the first byte of the value, so a DWORD of 1, stored
// low byte first, and a single binary byte 1 both turn it on. A missing key or value means off,
// and so does data longer than four bytes, because the query then fails.
bool AdvancedMode() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRecordKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    BYTE value[4] = {};
    DWORD size = sizeof value, type = 0;
    const LONG result = RegQueryValueExA(key, "AdvancedMode", nullptr, &type, value, &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS && size >= 1 && value[0] == 1;
}

// The range message: the string's two "%.2f" are the limits.
CString RangeText(float low, float high) {
    CString text = Text(kFrameRateRange);
    // Each pass replaces the first placeholder still left, so the lower limit goes into the first
    // and the upper into the second. With 0.01 and 30 they become "0.01" and "30.00". The 4 is the
    // length of "%.2f"; a string with fewer placeholders ends the loop early.
    for (float limit : {low, high}) {
        const int at = text.Find("%.2f");
        if (at < 0)
            break;
        CString number;
        number.Format("%.2f", static_cast<double>(limit));
        text = text.Left(at) + number + text.Mid(at + 4);
    }
    return text;
}

// The text is taken by value, so the caller's string stays unchanged.
CString Replaced(CString text, const char* from, const char* to) {
    text.Replace(from, to);
    return text;
}

} // namespace

// Connects the events of the hosted controls to methods. The frame-rate field has two entries
// because CheckFrameRate applies different limits during typing and on leaving the field.
BEGIN_EVENTSINK_MAP(CRecordToolbox, CToolbox)
ON_EVENT(CRecordToolbox, kRecordButton, kClick, OnClickRecordButton, VTS_NONE)
ON_EVENT(CRecordToolbox, kPresetButton, kClick, OnClickPresetButton, VTS_NONE)
ON_EVENT(CRecordToolbox, kSizeButton, kClick, OnClickVideoSize, VTS_NONE)
ON_EVENT(CRecordToolbox, kQualityButton, kClick, OnClickVideoQualityButton, VTS_NONE)
ON_EVENT(CRecordToolbox, kTypeButton, kClick, OnClickVideoTypeButton, VTS_NONE)
ON_EVENT(CRecordToolbox, kSamplingButton, kClick, OnClickAudioSamplingRateButton, VTS_NONE)
ON_EVENT(CRecordToolbox, kChannelsButton, kClick, OnClickAudioChannelsButton, VTS_NONE)
ON_EVENT(CRecordToolbox, kBitsButton, kClick, OnClickBitsPerAudioSampleButton, VTS_NONE)
ON_EVENT(CRecordToolbox, kSaveButton, kClick, OnClickSaveButton, VTS_NONE)
ON_EVENT(CRecordToolbox, kDeleteButton, kClick, OnClickDeleteButton, VTS_NONE)
ON_EVENT(CRecordToolbox, kFileButton, kClick, OnClickSaveAsButton, VTS_NONE)
ON_EVENT(CRecordToolbox, kVolumeButton, kClick, OnClickVolumeButton, VTS_NONE)
ON_EVENT(CRecordToolbox, kFrameRateField, kFieldChange, OnChangeRecordFramerate, VTS_NONE)
ON_EVENT(CRecordToolbox, kFrameRateField, kFieldFocusLost, OnKillfocusRecordFramerate, VTS_NONE)
END_EVENTSINK_MAP()

CRecordToolbox::CRecordToolbox(CWnd* pOwner, CDispatcher* pDispatcher, CRecordSettings* pSettings,
                               const CString& programFolder, bool bAudioPresent, int windowsFamily)
    : CToolbox(pOwner, CPoint(800, 200), "Record\\"), m_pSettings(pSettings), m_strProgramFolder(programFolder),
      m_bAudioPresent(bAudioPresent), m_nWindowsFamily(windowsFamily) {
    // The constructor creates no window; that is left to CreateWnd. Without a dispatcher the panel
    // is simply not registered with one here.
    m_nToolboxID = kToolboxID;
    if (pDispatcher)
        AddToDispatcher(pDispatcher);
    m_strTitle = Text(kTitle);
}

CRecordToolbox::~CRecordToolbox() {
    // The panel leaves its dispatchers first, so that no dispatched message reaches it while its
    // window is being destroyed.
    RemoveFromAllDispatchers();
    // Closing the handle does not end the volume control; a program still running stays open after
    // the panel is gone.
    if (m_hVolumeProcess)
        CloseHandle(m_hVolumeProcess);
    if (m_hWnd)
        DestroyWindow();
}

void CRecordToolbox::SaveSettings() {
    m_pSettings->Save();
}

// Runs inside the Create call of CreateWnd, while m_bCreated is still false. It builds the objects
// that wrap the template's controls. Other methods fetch them with operator[] and use the pointer
// at once, so an id that they use must be in the lists here, or they would get an empty pointer.
BOOL CRecordToolbox::OnInitDialog() {
    CToolbox::OnInitDialog();
    for (const auto& [id, string] : kLabels) {
        m_texts[id] = std::make_unique<CLumeth>();
        m_texts[id]->AttachControlSite(this, id);
    }
    // These two labels have no fixed string and so are not in kLabels. UpdateFileName and
    // UpdateBandwidth write their captions, while SetLooks still skins them through m_texts.
    for (UINT id : {kFileLabel, kDurationLabel}) {
        m_texts[id] = std::make_unique<CLumeth>();
        m_texts[id]->AttachControlSite(this, id);
    }
    for (UINT id : {kRecordButton, kPresetButton, kSaveButton, kDeleteButton, kFileButton, kTypeButton, kSizeButton,
                    kQualityButton, kChannelsButton, kBitsButton, kSamplingButton, kVolumeButton})
        m_buttons[id] = std::make_unique<CQuorvelCtrlEx>(this, id, 0, CPoint(0, 0), true, false, true);
    m_frameRate.AttachControlSite(this, kFrameRateField);
    m_bar.AttachControlSite(this, kBar);
    // On this Windows family channels and bits cannot be chosen: the buttons and their labels
    // disappear, and Receive ignores selections from the two menus.
    if (IsNT()) {
        m_buttons[kChannelsButton]->ShowWindow(SW_HIDE);
        m_buttons[kBitsButton]->ShowWindow(SW_HIDE);
        for (UINT id : kNTHiddenLabels)
            m_texts[id]->ShowWindow(SW_HIDE);
    }
    // FALSE tells the dialog manager not to set the focus to the first control itself.
    return FALSE;
}

void CRecordToolbox::CreateWnd() {
    {
        // The inner block limits the life of this object to the creation of the dialog; it is
        // destroyed before the menus are filled.
        CResourceManager library(1);
        if (!Create(kTemplate, m_pOwner)) {
            TRACE_ERROR("CRecordToolbox::CreateWnd -> could not create the dialog\n");
            // On failure m_bCreated stays false, and the Update methods then return before they
            // touch a control.
            return;
        }
    }
    const std::pair<int, void (CRecordToolbox::*)()> menus[] = {
        {kRecordMenu, &CRecordToolbox::CreateRecordMenu},
        {kPresetsMenu, &CRecordToolbox::CreatePresetsMenu},
        {kTypeMenu, &CRecordToolbox::CreateVideoTypeMenu},
        {kQualityMenu, &CRecordToolbox::CreateVideoQualityMenu},
        {kChannelsMenu, &CRecordToolbox::CreateAudioChannelsMenu},
        {kBitsMenu, &CRecordToolbox::CreateBitsPerAudioSampleMenu},
        {kSamplingMenu, &CRecordToolbox::CreateAudioSamplingRateMenu},
        {kSizeMenu, &CRecordToolbox::CreateVideoSizeMenu}};
    // Each menu is stored in m_menus before its fill method runs, because the fill methods fetch
    // it from there by id.
    for (const auto& [id, fill] : menus) {
        m_menus[id] = std::make_unique<CMMenu>(this, id, 12, false, false, 10);
        // Registers the panel with the menu as with a dispatcher; this is how the menu's
        // CMMenuSelectionMsg gets to Receive.
        CReceiver::AddToDispatcher(m_menus[id].get());
        (this->*fill)();
    }
    // This must come before the calls below, since SetLooks and the Update methods do nothing to
    // the controls while it is false.
    m_bCreated = true;
    SetLooks();
    UpdateRecordAudioVideo();
    UpdateFrameRate();
    UpdateFileName();
    UpdateVideoSize();
    UpdateAudioChannels();
    UpdateBitsPerAudioSample();
    UpdateVideoType();
    UpdateAudioSamplingRate();
    // Comes after UpdateVideoType, which rebuilds the quality menu and so drops the selection made
    // in it.
    UpdateVideoQuality();
    // Comes after the steps that can change the settings themselves, such as audio switched off
    // for want of a device or a frame rate fixed by the video type; the preset name may differ
    // afterwards.
    UpdatePreset();
    // The bar is drawn at once, so that it never shows an empty scale.
    UpdateBandwidth();
    // The question is asked over the panel: made for a show, the panel is not visible yet, and the show asks.
    const CString file = m_pSettings->GetFileName();
    // Just a path with a drive letter names a drive to measure: "D:\Video\a.avi" gives "D:\",
    // while a network path, which starts with two backslashes, is passed over. The length is
    // tested first so that the second character exists.
    if (!m_bBenchmarkAsked && file.GetLength() > 1 && file[1] == ':' && IsWindowVisible())
        RunBenchmarkIfNeeded(file.Left(3));
    if (m_pSettings->GetRecordVideo() && m_pSettings->GetRecordAudio())
        Select(m_menus[kRecordMenu].get(), Text(kVideoAndAudio));
    else if (m_pSettings->GetRecordVideo())
        Select(m_menus[kRecordMenu].get(), Text(kVideoOnly));
}

// Can be called again whenever the skin or the language changes. It sets captions, fonts, pictures
// and colours anew and then restores the enabled and disabled looks, which skinning overwrites.
void CRecordToolbox::SetLooks() {
    if (!m_bCreated)
        return;
    for (const auto& [id, string] : kLabels)
        m_texts[id]->SetCaption(Text(string));
    for (auto& [id, text] : m_texts)
        uikit::SkinText(*text);
    // All bits set stands for no colour given in the SetLooks calls below.
    const COLORREF none = static_cast<COLORREF>(-1);
    for (UINT id : {kRecordButton, kPresetButton, kTypeButton, kSizeButton, kQualityButton, kChannelsButton,
                    kBitsButton, kSamplingButton})
        m_buttons[id]->SetLooks(240, 242, 0, 244, 246, 0, none, 0, &s_buttonFont, s_crButtonText, s_crButtonTextAlt, 0);
    m_buttons[kSaveButton]->SetLooks(202, 201, 0, 238, 200, 0, none, kSaveCaption, &s_buttonFont, s_crButtonText,
                                     s_crButtonTextAlt, 0);
    m_buttons[kDeleteButton]->SetLooks(202, 201, 0, 238, 200, 0, none, kDeleteCaption, &s_buttonFont, s_crButtonText,
                                       s_crButtonTextAlt, 0);
    for (UINT id : {kFileButton, kVolumeButton})
        m_buttons[id]->SetLooks(202, 201, 0, 238, 200, 0, none, 0, &s_buttonFont, s_crButtonText, s_crButtonTextAlt, 0);
    m_buttons[kFileButton]->SetCaption(Text(kBrowseCaption));
    m_buttons[kVolumeButton]->SetCaption("Vol");
    // GetPictureDispatch hands over a reference that must be released here once the field has been
    // given the picture.
    if (LPPICTUREDISP picture = s_editPicture.GetPictureDispatch()) {
        m_frameRate.SetPicture(picture);
        picture->Release();
    }
    m_bar.SetTextColor(static_cast<LONG>(s_crText));
    // Returns at once while input is blocked; the branch below then greys all labels. Otherwise it
    // has already coloured the quality label, which is why just the type and size labels are left
    // to do.
    EnableByVideoType();
    // Skinning gave every label the normal colour; those beside a disabled button take the disabled one again.
    if (s_bInputBlocked) {
        for (auto& [id, text] : m_texts)
            text->SetForeColor(static_cast<LONG>(s_crTextAlt));
    } else {
        SetLabelColour(kTypeLabel, m_buttons[kTypeButton]->IsEnabled() != FALSE);
        SetLabelColour(kSizeLabel, m_buttons[kSizeButton]->IsEnabled() != FALSE);
    }
    // The bar and its texts are drawn with the current text colour, so they have to be drawn again
    // after a change of it.
    UpdateBandwidth();
}

// This and the next two getters look up with find, so an unknown id gives null and adds no empty
// entry to the map.
CQuorvelCtrlEx* CRecordToolbox::GetButtonForTesting(UINT id) {
    const auto found = m_buttons.find(id);
    return found == m_buttons.end() ? nullptr : found->second.get();
}

CLumeth* CRecordToolbox::GetLabelForTesting(UINT id) {
    const auto found = m_texts.find(id);
    return found == m_texts.end() ? nullptr : found->second.get();
}

CMMenu* CRecordToolbox::GetMenuForTesting(int menu) {
    const auto found = m_menus.find(menu);
    return found == m_menus.end() ? nullptr : found->second.get();
}

// ---- menus ----

void CRecordToolbox::CreateRecordMenu() {
    CMMenu* menu = m_menus[kRecordMenu].get();
    // The ids are read by Receive: 0 records both, 1 leaves out audio and 2 leaves out video. No
    // item is made for 2.
    menu->AddItem(Text(kVideoAndAudio), 0);
    menu->AddItem(Text(kVideoOnly), 1);
}

void CRecordToolbox::CreatePresetsMenu() {
    CMMenu* menu = m_menus[kPresetsMenu].get();
    if (!menu)
        return;
    // The query is sent out for others to fill in, and the formats are read from the same object
    // once Dispatch returns. A preset whose video type is not among them is left out of the menu,
    // since it could not be recorded now.
    CCommandQueryCaptureFormatMsg query;
    Dispatch(&query);
    for (const auto& [name, preset] : m_pSettings->GetPresets()) {
        for (const auto& format : query.GetFormats()) {
            // The map holds registry bindings; the cast reaches the preset inside, whose type is
            // compared.
            if (static_cast<const CRecordPreset&>(*preset).GetVideoType() == format.first)
                menu->AddItem(name);
        }
    }
}

void CRecordToolbox::CreateVideoTypeMenu() {
    CMMenu* menu = m_menus[kTypeMenu].get();
    CCommandQueryCaptureFormatMsg query;
    Dispatch(&query);
    // The item id is the video type itself, so GetCurrentItemID on this menu gives a value that
    // SetVideoType takes directly.
    for (const auto& [type, name] : query.GetFormats())
        menu->AddItem(name, type);
}

void CRecordToolbox::CreateVideoQualityMenu() {
    CMMenu* menu = m_menus[kQualityMenu].get();
    if (!menu)
        return;
    // The menu is filled again after each change of video type, so the old items must go first or
    // they would appear twice.
    menu->DeleteAllItems();
    // The id is the quality value stored in the settings, and its string lies at the same distance
    // from kQualityBase: quality 1 has string 21.
    for (int quality = 0; quality < 3; ++quality)
        menu->AddItem(Text(kQualityBase + quality), quality);
    // Custom quality is offered in advanced mode for MPEG alone. The type is taken from the type
    // menu's selection, not from the settings, so UpdateVideoType selects the type before it
    // rebuilds this menu.
    if (AdvancedMode() && m_menus[kTypeMenu] && m_menus[kTypeMenu]->GetCurrentItemID() == CRecordPreset::kMPEG)
        menu->AddItem(Text(kCustomQuality), 3);
}

void CRecordToolbox::CreateAudioChannelsMenu() {
    m_menus[kChannelsMenu]->AddItem(Text(kMono), 0);
    m_menus[kChannelsMenu]->AddItem(Text(kMono + 1), 1);
}

void CRecordToolbox::CreateBitsPerAudioSampleMenu() {
    // The trailing blank is part of the text. UpdateBitsPerAudioSample formats the number with the
    // same blank, and without it the item would not be found.
    m_menus[kBitsMenu]->AddItem("8 ", 8);
    m_menus[kBitsMenu]->AddItem("16 ", 16);
}

// The position in this list is the item id of the sampling menu, and Receive turns the id back
// into a rate through the same list. Id 1 is thus 44100 on NT and 11025 elsewhere, so the list
// must not differ between the two uses.
std::vector<int> CRecordToolbox::SamplingRates() const {
    if (IsNT())
        return {22050, 44100};
    return {8000, 11025, 22050, 44100};
}

void CRecordToolbox::CreateAudioSamplingRateMenu() {
    int id = 0;
    for (int rate : SamplingRates()) {
        CString text;
        text.Format("%d", rate);
        m_menus[kSamplingMenu]->AddItem(text, id++);
    }
}

void CRecordToolbox::CreateVideoSizeMenu() {
    CMMenu* menu = m_menus[kSizeMenu].get();
    if (!menu)
        return;
    menu->DeleteAllItems();
    // The ids merely number the items; Receive takes the size from the item's text.
    int id = 0;
    for (const CSize& size : m_pSettings->GetSizes())
        menu->AddItem(SizeText(size), id++);
}

void CRecordToolbox::OpenMenu(int menu, UINT button, bool atCursor) {
    // Without coordinates the menu picks its own place. Otherwise it opens with its top left
    // corner at the button's lower left one, in the screen coordinates that GetWindowRect gives.
    if (atCursor) {
        m_menus[menu]->Activate();
        return;
    }
    CRect r;
    m_buttons[button]->GetWindowRect(&r);
    m_menus[menu]->Activate(r.left, r.bottom);
}

void CRecordToolbox::OnClickRecordButton() {
    OpenMenu(kRecordMenu, kRecordButton, false);
}
void CRecordToolbox::OnClickPresetButton() {
    OpenMenu(kPresetsMenu, kPresetButton, false);
}
void CRecordToolbox::OnClickVideoSize() {
    OpenMenu(kSizeMenu, kSizeButton, false);
}
void CRecordToolbox::OnClickVideoQualityButton() {
    OpenMenu(kQualityMenu, kQualityButton, false);
}
void CRecordToolbox::OnClickVideoTypeButton() {
    OpenMenu(kTypeMenu, kTypeButton, false);
}
void CRecordToolbox::OnClickAudioSamplingRateButton() {
    OpenMenu(kSamplingMenu, kSamplingButton, false);
}
void CRecordToolbox::OnClickAudioChannelsButton() {
    OpenMenu(kChannelsMenu, kChannelsButton, true);
}
void CRecordToolbox::OnClickBitsPerAudioSampleButton() {
    OpenMenu(kBitsMenu, kBitsButton, true);
}

// ---- displays ----

bool CRecordToolbox::AudioOn() const {
    // The setting alone is not enough: a preset may ask for audio on a machine that has no audio
    // device.
    return m_pSettings->GetRecordAudio() && m_bAudioPresent;
}

void CRecordToolbox::SetLabelColour(UINT id, bool enabled) {
    m_texts[id]->SetForeColor(static_cast<LONG>(enabled ? s_crText : s_crTextAlt));
    m_texts[id]->Invalidate();
}

void CRecordToolbox::UpdateRecordAudioVideo() {
    UINT caption = kVideoOnly;
    // Without an audio device the settings are forced to video alone. This stands before the test
    // for the window, so it holds even when the panel has not been created.
    if (!m_bAudioPresent)
        m_pSettings->SetRecordVideoAudio(1, 0);
    else if (m_pSettings->GetRecordVideo() && m_pSettings->GetRecordAudio())
        caption = kVideoAndAudio;
    else if (m_pSettings->GetRecordAudio())
        caption = kAudioOnly;
    if (!m_bCreated)
        return;
    Select(m_menus[kRecordMenu].get(), Text(caption));
    m_buttons[kRecordButton]->SetCaption(Text(caption));
}

void CRecordToolbox::UpdatePreset() {
    if (!m_bCreated)
        return;
    const CString name = m_pSettings->GetCurrentPresetName();
    m_buttons[kPresetButton]->SetCaption(name);
    // An empty name means that the settings equal no preset. The default preset can be neither
    // saved nor deleted, unnamed settings can be saved, and a named preset such as "Holiday" can
    // be deleted; so at most one of the two buttons is enabled.
    const bool standard = name == CRecordSettings::DefaultPresetName();
    m_buttons[kSaveButton]->Enable(!standard && name.IsEmpty());
    m_buttons[kDeleteButton]->Enable(!standard && !name.IsEmpty());
}

void CRecordToolbox::UpdateVideoQuality() {
    if (!m_bCreated)
        return;
    const int quality = m_pSettings->GetVideoQuality();
    // Custom quality has a string of its own away from the other three, so 3 must not be added to
    // kQualityBase.
    const CString text = Text(quality == 3 ? kCustomQuality : kQualityBase + static_cast<UINT>(quality));
    Select(m_menus[kQualityMenu].get(), text);
    m_buttons[kQualityButton]->SetCaption(text);
}

void CRecordToolbox::UpdateAudioChannels() {
    if (!m_bCreated || !m_bAudioPresent)
        return;
    // One channel gives kMono, two give the string after it. The stored count starts at 1, while
    // the menu ids start at 0.
    const CString text = Text(kMono - 1 + static_cast<UINT>(m_pSettings->GetAudioChannels()));
    Select(m_menus[kChannelsMenu].get(), text);
    m_buttons[kChannelsButton]->SetCaption(text);
}

void CRecordToolbox::UpdateBitsPerAudioSample() {
    if (!m_bCreated || !m_bAudioPresent)
        return;
    CString text;
    text.Format("%i ", m_pSettings->GetBitsPerAudioSample());
    Select(m_menus[kBitsMenu].get(), text);
    m_buttons[kBitsButton]->SetCaption(text);
}

void CRecordToolbox::UpdateAudioSamplingRate() {
    if (!m_bCreated || !m_bAudioPresent)
        return;
    CString text;
    text.Format("%d", m_pSettings->GetAudioSamplingRate());
    Select(m_menus[kSamplingMenu].get(), text);
    m_buttons[kSamplingButton]->SetCaption(text);
}

void CRecordToolbox::UpdateVideoSize() {
    if (!m_bCreated)
        return;
    const CString text = SizeText(m_pSettings->GetVideoSize());
    Select(m_menus[kSizeMenu].get(), text);
    m_buttons[kSizeButton]->SetCaption(text);
    // With fewer than two sizes there is nothing to choose, so the button is disabled and its
    // label takes the disabled colour too.
    const bool choice = m_menus[kSizeMenu]->GetNbrOfItems() >= 2;
    m_buttons[kSizeButton]->Enable(choice && !s_bInputBlocked);
    SetLabelColour(kSizeLabel, choice && !s_bInputBlocked);
}

void CRecordToolbox::UpdateFrameRate() {
    if (!m_bCreated)
        return;
    CString text;
    text.Format("%.2f", static_cast<double>(m_pSettings->GetFrameRate()));
    // Setting the text can fire the field's change event, which leads to CheckFrameRate. The guard
    // makes that call return, so that the rounded text is not written back to the settings as if
    // the user had typed it.
    m_bFrameRateGuard = true;
    m_frameRate.SetText(text);
    m_bFrameRateGuard = false;
}

void CRecordToolbox::UpdateFileName() {
    if (!m_bCreated)
        return;
    m_texts[kFileLabel]->Invalidate();
    uikit::SetPathCaption(*m_texts[kFileLabel], m_pSettings->GetFileName());
}

// Enables the controls that make sense for the current video type and audio state. While input is
// blocked it does nothing, so an update in the meantime does not switch them on again.
void CRecordToolbox::EnableByVideoType() {
    if (!m_bCreated || s_bInputBlocked)
        return;
    const int type = m_pSettings->GetVideoType();
    const bool audio = AudioOn();
    const bool mpeg = type == CRecordPreset::kMPEG;
    // Type 1 has no choice of quality; Receive sets its quality to 2 when the type is picked.
    m_buttons[kQualityButton]->Enable(type != 1);
    SetLabelColour(kQualityLabel, type != 1);
    m_buttons[kChannelsButton]->Enable(audio && !IsNT());
    m_buttons[kSamplingButton]->Enable(audio && !mpeg);
    m_buttons[kBitsButton]->Enable(audio && !mpeg && !IsNT());
    m_buttons[kVolumeButton]->Enable(audio);
    m_frameRate.SetForeColor(static_cast<LONG>(mpeg ? kGreyText : s_crText));
    // For MPEG the rate is dictated by the video standard, so the field can be read but not
    // edited.
    m_frameRate.SetReadOnly(mpeg ? TRUE : FALSE);
    if (mpeg) {
        // Any of the three lowest bits of the standard gives 30 frames, none of them gives 25: 0x1
        // leads to 30 and 0x10 to 25. This writes to the settings and not just to the display, so
        // the preset name can change as well. Receive uses the same rule when the input standard
        // changes.
        const bool nineties = (m_pSettings->GetVideoStandard() & 0x7) != 0;
        m_pSettings->SetFrameRate(nineties ? 30.0f : 25.0f);
        UpdateFrameRate();
    }
    m_frameRate.Invalidate();
}

// Brings the type menu, the settings and the file name into agreement and then refreshes what
// depends on the type. It can change the settings, so methods that show them should run after it.
void CRecordToolbox::UpdateVideoType() {
    if (!m_bCreated)
        return;
    CMMenu* menu = m_menus[kTypeMenu].get();
    CCommandQueryCaptureFormatMsg query;
    Dispatch(&query);
    if (query.IsAccepted()) {
        const auto found = query.GetFormats().find(m_pSettings->GetVideoType());
        if (found != query.GetFormats().end()) {
            Select(menu, found->second);
            m_buttons[kTypeButton]->SetCaption(found->second);
        }
    }
    // The menu's selection is read back and wins. If the stored type is not offered, Select
    // changes nothing and the settings take over the type that the menu has selected; a negative
    // id means no selection and leaves the settings alone.
    const int type = menu->GetCurrentItemID();
    if (type >= 0)
        m_pSettings->SetVideoType(type);
    EnableByVideoType();
    const CString file = m_pSettings->GetFileName();
    // The extension follows the type: "D:\a.avi" becomes "D:\a.mpg" when MPEG is chosen, and the
    // reverse for other types.
    m_pSettings->SetFileName(m_pSettings->GetVideoType() == CRecordPreset::kMPEG ? Replaced(file, ".avi", ".mpg")
                                                                                 : Replaced(file, ".mpg", ".avi"));
    UpdateFileName();
    const bool choice = menu->GetNbrOfItems() >= 2;
    m_buttons[kTypeButton]->Enable(choice && !s_bInputBlocked);
    SetLabelColour(kTypeLabel, choice && !s_bInputBlocked);
    // Both methods empty their menus first, so the current size and quality are no longer
    // selected. In Receive, UpdateVideoSize and UpdateVideoQuality run after this method and
    // select them again.
    CreateVideoQualityMenu();
    CreateVideoSizeMenu();
}

// ---- the data rate against the drive ----

std::optional<double> CRecordToolbox::StoredSpeed(const CString& drive, bool* opened) {
    *opened = false;
    // The user's own results come first, and the machine's are tried when that key cannot be
    // opened. The flag opened reports that a key was there even if it holds nothing usable for
    // this drive, which lets RunBenchmarkIfNeeded tell the two cases apart.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kResultsKey, 0, KEY_READ, &key) != ERROR_SUCCESS &&
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, kResultsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    *opened = true;
    // The registry need not store a terminating zero. One byte less than the buffer is offered, so
    // the last byte stays zero and the text always ends. Longer data makes the query fail and
    // counts as not measured.
    char text[64] = {};
    DWORD size = sizeof text - 1, type = 0;
    const LONG result = RegQueryValueExA(key, drive, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // If no character was converted, the text does not start with a number, and the drive counts
    // as not measured rather than as having speed 0.
    if (end == text)
        return std::nullopt;
    return value;
}

void CRecordToolbox::UpdateBandwidth() {
    if (!m_bCreated)
        return;
    m_texts[kDurationLabel]->Invalidate();
    m_bar.Invalidate();
    const float rate = m_pSettings->GetDataRate();
    const CString file = m_pSettings->GetFileName();
    CString minutes;
    // The value is a 64-bit number, and "%d" reads an int, so the cast is needed for the argument
    // to match.
    minutes.Format("%d ", static_cast<int>(m_pSettings->GetMaxDuration()));
    m_texts[kDurationLabel]->SetCaption(minutes + Text(kMinutes));
    bool opened = false;
    const std::optional<double> speed = StoredSpeed(file.Left(3), &opened);
    // Without a measured speed the bar is drawn against the default limit, and no warning is
    // given.
    if (!speed) {
        ShowDataRateUnmeasured(m_bar, rate, kDefaultLimit);
        return;
    }
    // The stored speed is divided by 1024 to bring it to the unit of the data rate: 20480 becomes
    // a limit of 20.
    const float limit = static_cast<float>(*speed / 1024.0);
    // The call draws the bar and also reports whether to warn. It must stay to the left of the
    // flag test, or the bar would no longer be drawn once the warning has been shown.
    if (ShowDataRateAgainst(m_bar, rate, limit, kDefaultLimit, static_cast<LONG>(s_crText),
                            static_cast<LONG>(kWarningText)) &&
        !m_bBandwidthWarningShown) {
        // Set before the box opens, so that an update arriving while it is open does not open a
        // second one.
        m_bBandwidthWarningShown = true;
        CMessageOkDlg(this, kErrorTitle, kTooFast);
    }
}

// A pause inside the time-shift buffer pauses the buffer's play: it ends with time shift.
void CRecordToolbox::SetTimeShifting(bool on) {
    // Just the change from on to off clears the pause. A repeated "off" leaves a pause of ordinary
    // playback as it is, so the old state has to be tested before it is overwritten.
    if (!on && m_nTimeShifting)
        m_nPaused = 0;
    m_nTimeShifting = on ? 1 : 0;
}

// Takes a drive root such as "D:\" and offers to measure it if no speed is stored. Callers pass
// the first three characters of a path whose second character is a colon.
void CRecordToolbox::RunBenchmarkIfNeeded(const CString& drive) {
    bool opened = false;
    const bool measured = StoredSpeed(drive, &opened).has_value();
    // A drive that is not there cannot be measured; the recording's start says why it cannot record there.
    const DWORD rootAttributes = GetFileAttributesA(drive);
    const bool there = GetDriveTypeA(drive) != DRIVE_NO_ROOT_DIR && rootAttributes != INVALID_FILE_ATTRIBUTES &&
                       (rootAttributes & FILE_ATTRIBUTE_DIRECTORY);
    // The question is not put while something records, plays or runs in time shift, since the
    // measurement would disturb it.
    if (!measured && there && !m_bBenchmarkAsked && !m_nRecording && !m_nTimeShifting && !m_nPlaying) {
        // Set before the dialog, so that messages handled while it is open do not ask again. A
        // refusal counts as asked too; OnClickSaveAsButton clears the flag.
        m_bBenchmarkAsked = true;
        CMessageOkDlg ask(this, kProgramTitle, kMeasureDrive, false);
        if (ask.DoModal() == IDOK) {
            // The same kPause command is sent before and after the test, so it works as a switch.
            // When a pause was already on, both are left out, or the first would end it. The state
            // is copied beforehand because Receive changes m_nPaused when the command comes by.
            const bool wasPaused = m_nPaused != 0;
            if (!wasPaused) {
                CCommandMediaControlMsg pause(CCommandMediaControlMsg::kPause, 1, 1);
                Dispatch(&pause);
            }
            // Copied for the same reason: the message sent below may change the shared flag, and
            // the window must go back on top just if it was there before.
            const bool onTop = s_bAlwaysOnTop;
            if (onTop) {
                CAlwaysOnTopMessage off(0);
                Dispatch(&off);
            }
            // A failed start is merely traced, so that the steps below still undo the pause and
            // the on-top change.
            if (!RunDiskBenchmark(nullptr, m_strProgramFolder, drive))
                TRACE_ERROR("CRecordToolbox::RunBenchmarkIfNeeded -> cannot start the disk benchmark\n");
            if (!wasPaused) {
                CCommandMediaControlMsg resume(CCommandMediaControlMsg::kPause, 1, 1);
                Dispatch(&resume);
            }
            if (onTop) {
                CAlwaysOnTopMessage on(1);
                Dispatch(&on);
            }
        }
        // Called for its flag, not its speed: the benchmark may have created the results key, and
        // then the bar below is drawn with the new result.
        StoredSpeed(drive, &opened);
    }
    if (opened)
        UpdateBandwidth();
}

// ---- buttons ----

void CRecordToolbox::OnClickSaveButton() {
    const CString defaultName = CRecordSettings::DefaultPresetName();
    // Asks until a name is accepted. Cancel or an empty name ends it without saving; the default
    // preset's name, or a refusal to replace an existing preset, brings the dialog up again.
    for (;;) {
        CSaveDlg dialog(this);
        if (dialog.DoModal() != IDOK)
            return;
        const CString name = dialog.GetDlgString();
        if (name.IsEmpty())
            return;
        // Case is ignored, so the default name cannot be taken in another spelling of capitals.
        if (name.CompareNoCase(defaultName) == 0) {
            CMessageOkDlg refused(this, kProgramTitle, kDefaultNameTaken);
            continue;
        }
        if (m_pSettings->InsertPreset(name)) {
            m_menus[kPresetsMenu]->AddItem(name);
            Select(m_menus[kPresetsMenu].get(), name);
            UpdatePreset();
            return;
        }
    }
}

void CRecordToolbox::OnClickDeleteButton() {
    // Nothing is deleted yet. The message asks whether timer programs use the preset, and the
    // answer arrives in Receive as a CTimerPresetInUseMsg, which leads to PresetInUse or
    // PresetNotInUse.
    CRecordPresetInUseMsg ask(m_pSettings->GetCurrentPresetName());
    Dispatch(&ask);
}

void CRecordToolbox::PresetInUse(const std::vector<CString>& programs) {
    CString text = Text(kPresetUsedBy);
    for (const CString& name : programs)
        text += name + ", ";
    // Removes the last separator of two characters and closes the sentence: "News" and "Film" end
    // up as "News, Film. ". With an empty list there is no separator to cut, and the text stays
    // whole.
    if (!programs.empty())
        text = text.Left(text.GetLength() - 2) + ". ";
    CMessageOkDlg refused(this, kErrorTitle, text);
}

void CRecordToolbox::PresetNotInUse() {
    if (m_bCreated) {
        try {
            // The menu item goes before the preset, while the settings still give the name of the
            // preset to be deleted.
            m_menus[kPresetsMenu]->DeleteItem(m_pSettings->GetCurrentPresetName());
        } catch (const CMMenuException&) {
            // Traced by the menu; the preset goes all the same.
        }
    }
    m_pSettings->DeletePreset();
    UpdatePreset();
}

void CRecordToolbox::OnClickSaveAsButton() {
    const CString start = SaveDialogStart(m_pSettings->GetFileName());
    const bool mpeg = m_pSettings->GetVideoType() == CRecordPreset::kMPEG;
    CFileDialog dialog(FALSE, mpeg ? "mpg" : "avi", start, OFN_HIDEREADONLY,
                       mpeg ? "MPG (*.mpg)|*.mpg|" : "AVI (*.avi)|*.avi|", nullptr);
    if (dialog.DoModal() == IDOK) {
        const CString extension = dialog.GetFileExt();
        // Any other extension is refused with a message, and the old file name stays.
        if (extension == "avi" || extension == "mpg") {
            m_pSettings->SetFileName(dialog.GetPathName());
            UpdateFileName();
        } else {
            CMessageOkDlg refused(this, kErrorTitle,
                                  ShortFileName(dialog.GetPathName()) + "\n" + Text(kNotARecordingFile));
        }
    }
    // From here on the code runs after Cancel as well, with the file name that is then in force.
    const CString file = m_pSettings->GetFileName();
    if (file.GetLength() > 1 && file[1] == ':') {
        // A newly chosen drive deserves its own question, so the earlier one no longer counts.
        // RunBenchmarkIfNeeded still asks nothing when a speed for the drive is stored.
        m_bBenchmarkAsked = false;
        RunBenchmarkIfNeeded(file.Left(3));
    }
    UpdateBandwidth();
}

void CRecordToolbox::OnClickVolumeButton() {
    // The button works as a switch: if the volume control started earlier is still running, this
    // click closes it. If the user has closed it already, just the old handle is released and a
    // new one is started below.
    if (m_hVolumeProcess) {
        DWORD code = 0;
        if (GetExitCodeProcess(m_hVolumeProcess, &code) && code == STILL_ACTIVE) {
            TerminateProcess(m_hVolumeProcess, 0);
            CloseHandle(m_hVolumeProcess);
            m_hVolumeProcess = nullptr;
            return;
        }
        CloseHandle(m_hVolumeProcess);
        m_hVolumeProcess = nullptr;
    }
    // The system's volume control by its full path, quoted, so that no other program of that name is started.
    char folder[MAX_PATH] = {};
    if (!GetSystemDirectoryA(folder, MAX_PATH)) {
        TRACE_ERROR("CRecordToolbox::OnClickVolumeButton -> cannot invoke volume controls page");
        return;
    }
    const CString program = CString(folder) + "\\sndvol32.exe";
    CString commandLine = "\"" + program + "\" /r";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcess takes the command line as a writable buffer, which GetBuffer provides.
    // ReleaseBuffer follows on success and failure alike.
    if (CreateProcessA(program, commandLine.GetBuffer(commandLine.GetLength()), nullptr, nullptr, FALSE, 0, nullptr,
                       nullptr, &startup, &process)) {
        // The thread handle is not needed. The process handle is kept, since the next click and
        // the destructor use it.
        CloseHandle(process.hThread);
        m_hVolumeProcess = process.hProcess;
    } else {
        TRACE_ERROR("CRecordToolbox::OnClickVolumeButton -> cannot invoke volume controls page");
    }
    commandLine.ReleaseBuffer();
}

// ---- the frame-rate field ----

void CRecordToolbox::FrameRateRange(float* low, float* high) const {
    *low = 0.01f;
    *high = 30.0f;
    // Without capabilities for the current video type the range stays at 0.01 to 30 frames per
    // second.
    const auto& formats = m_pSettings->GetCaptureFormats();
    const auto found = formats.find(m_pSettings->GetVideoType());
    if (found == formats.end())
        return;
    // Frame intervals are counted in units of 100 nanoseconds, so 10,000,000 divided by an
    // interval gives frames per second: 400,000 gives 25. An interval of 0 is passed over, which
    // also avoids a division by zero.
    const VIDEO_STREAM_CONFIG_CAPS& caps = found->second;
    if (caps.MinFrameInterval > 0)
        *low = static_cast<float>(10000000.0 / static_cast<double>(caps.MinFrameInterval));
    if (*low < 0.01f)
        *low = 0.01f;
    if (caps.MaxFrameInterval > 0)
        *high = static_cast<float>(10000000.0 / static_cast<double>(caps.MaxFrameInterval));
}

void CRecordToolbox::CheckFrameRate(bool leaving) {
    // Changes that UpdateFrameRate makes to the text itself are not checked.
    if (m_bFrameRateGuard || !m_bCreated)
        return;
    float low = 0.0f, high = 0.0f;
    FrameRateRange(&low, &high);
    // Empty text or text without a number counts as 0. That is accepted during typing and replaced
    // by the lower limit on leaving.
    const float value = static_cast<float>(std::atof(m_frameRate.GetText()));
    // The lower limit is checked just on leaving the field, because a number half typed can be too
    // small: with a lower limit of 5, the "2" of "25" must not be refused. A value above the upper
    // limit can only grow with more digits, so it is refused at once.
    const bool tooHigh = value > high, tooLow = leaving && value < low;
    if (tooHigh || tooLow) {
        m_pSettings->SetFrameRate(tooHigh ? high : low);
        // During typing the field is corrected before the box opens, so that a loss of focus
        // caused by the box finds the corrected number in it.
        if (!leaving)
            UpdateFrameRate();
        CMessageOkDlg refused(this, kErrorTitle, RangeText(low, high));
    } else {
        m_pSettings->SetFrameRate(value);
        UpdatePreset();
    }
    // Shows the stored value in its usual form, so that "25" becomes "25.00" and a refused number
    // gives way to the limit.
    if (leaving)
        UpdateFrameRate();
    UpdateBandwidth();
}

void CRecordToolbox::OnChangeRecordFramerate() {
    CheckFrameRate(false);
}

void CRecordToolbox::OnKillfocusRecordFramerate() {
    CheckFrameRate(true);
}

// ---- blocking ----

void CRecordToolbox::BlockInput() {
    CToolbox::BlockInput();
    if (!m_bCreated)
        return;
    // The buttons are disabled without noting their state; UnBlockInput works it out again from
    // the settings.
    for (auto& [id, button] : m_buttons)
        button->Enable(FALSE);
    for (auto& [id, text] : m_texts)
        text->SetForeColor(static_cast<LONG>(s_crTextAlt));
    m_frameRate.SetForeColor(static_cast<LONG>(kGreyText));
    // The field is made read-only, so its number can still be read while input is blocked.
    m_frameRate.SetReadOnly(TRUE);
    UpdateFrameRate();
}

void CRecordToolbox::UnBlockInput() {
    CToolbox::UnBlockInput();
    if (!m_bCreated)
        return;
    for (auto& [id, text] : m_texts)
        text->SetForeColor(static_cast<LONG>(s_crText));
    // A first step for these four: UpdateVideoType and UpdateVideoSize below disable the type and
    // size buttons again if they offer fewer than two choices.
    for (UINT id : {kFileButton, kSizeButton, kPresetButton, kTypeButton})
        m_buttons[id]->Enable(TRUE);
    // Without an audio device only video can be recorded, so there is nothing to choose.
    m_buttons[kRecordButton]->Enable(m_bAudioPresent);
    // The remaining buttons depend on the settings. UpdatePreset decides on save and delete, and
    // UpdateVideoType, through EnableByVideoType, on quality, volume, the audio buttons and the
    // frame-rate field.
    UpdatePreset();
    UpdateVideoType();
    UpdateVideoSize();
}

// ---- messages ----

void CRecordToolbox::Receive(CMessage* message) {
    // Compares the exact class of the message, so a class derived from one of these would not
    // match. The static casts below rely on that match.
    const std::type_info& type = typeid(*message);
    if (type == typeid(CMMenuSelectionMsg)) {
        auto* selection = static_cast<CMMenuSelectionMsg*>(message);
        const int item = selection->GetItemID();
        // Selections from menus that do not belong to this panel are not found here and just go on
        // to the base class.
        const auto own = m_menus.find(selection->GetMenuID());
        if (item >= 0 && own != m_menus.end() && m_bCreated) {
            const CString text = selection->GetItemText();
            // Stays true for the cases that leave the preset name and the data rate to the common
            // refresh after the switch. Loading a preset and changing the type refresh them in
            // their own way.
            bool refresh = true;
            switch (selection->GetMenuID()) {
            case kRecordMenu:
                m_pSettings->SetRecordVideoAudio(item == 2 ? 0 : 1, item == 1 ? 0 : 1);
                UpdateRecordAudioVideo();
                EnableByVideoType();
                break;
            case kPresetsMenu: {
                // The settings are not changed here. The panel redraws itself in the
                // CCommandLoadPresetMsg branch below when the message reaches it.
                CCommandLoadPresetMsg load(text);
                Dispatch(&load);
                refresh = false;
                break;
            }
            case kQualityMenu:
                m_pSettings->SetVideoQuality(item);
                UpdateVideoQuality();
                if (m_pSettings->GetVideoQuality() == 3) {
                    // The dialog works on the same settings object, and the refresh after the
                    // switch then shows the resulting preset name and data rate.
                    CMPEG2Toolbox dialog(this, m_pSettings);
                }
                break;
            case kChannelsMenu:
                if (!IsNT()) {
                    m_pSettings->SetAudioChannels(item + 1);
                    UpdateAudioChannels();
                }
                break;
            case kBitsMenu:
                if (!IsNT()) {
                    // The conversion stops at the trailing blank, so "16 " gives 16.
                    m_pSettings->SetBitsPerAudioSample(std::atoi(text));
                    UpdateBitsPerAudioSample();
                }
                break;
            case kSamplingMenu: {
                const std::vector<int> rates = SamplingRates();
                // The id is an index into the list, so it is checked against the list's length
                // before use.
                if (static_cast<size_t>(item) < rates.size()) {
                    m_pSettings->SetAudioSamplingRate(rates[static_cast<size_t>(item)]);
                    UpdateAudioSamplingRate();
                }
                break;
            }
            case kSizeMenu: {
                const int x = text.Find('x');
                if (x > 0) {
                    // For "720 x 576" the x is at position 4, which gives "720 " and " 576"; atoi
                    // skips leading blanks and stops at trailing ones, so the size is 720 by 576.
                    m_pSettings->SetVideoSize(CSize(std::atoi(text.Left(x)), std::atoi(text.Mid(x + 1))));
                    UpdateVideoSize();
                    UpdateFrameRate();
                }
                break;
            }
            case kTypeMenu:
                // Types 1 and 2 come with fixed values, which are set before the type itself, so
                // that the updates below already show them.
                if (item == 1) {
                    m_pSettings->SetVideoQuality(2);
                } else if (item == 2) {
                    m_pSettings->SetAudioSamplingRate(44100);
                    m_pSettings->SetBitsPerAudioSample(16);
                }
                m_pSettings->SetVideoType(item);
                // Runs first because it can change the type, the frame rate and the file name and
                // rebuilds two menus; the calls after it show the result and restore the
                // selections.
                UpdateVideoType();
                UpdatePreset();
                CreateVideoSizeMenu();
                UpdateVideoSize();
                UpdateVideoQuality();
                UpdateBandwidth();
                UpdateFrameRate();
                UpdateAudioChannels();
                UpdateBitsPerAudioSample();
                UpdateAudioSamplingRate();
                refresh = false;
                break;
            default:
                break;
            }
            if (refresh) {
                UpdatePreset();
                UpdateBandwidth();
            }
        }
    } else if (type == typeid(CCommandLoadPresetMsg)) {
        // Nothing is loaded here. The branch shows what the settings hold, so the preset must
        // already be in them when the message arrives. The size and quality updates follow
        // UpdateVideoType because it rebuilds their menus.
        if (m_bCreated) {
            UpdateRecordAudioVideo();
            UpdateFrameRate();
            UpdateVideoType();
            UpdateVideoSize();
            UpdateVideoQuality();
            UpdateAudioSamplingRate();
            UpdateBitsPerAudioSample();
            UpdateAudioChannels();
            UpdatePreset();
            UpdateBandwidth();
        }
    } else if (type == typeid(CTimerPresetInUseMsg)) {
        auto* answer = static_cast<CTimerPresetInUseMsg*>(message);
        if (answer->IsInUse())
            PresetInUse(answer->GetPrograms());
        else
            PresetNotInUse();
    } else if (type == typeid(CCommandInputStandardMsg)) {
        const int standard = static_cast<CCommandInputStandardMsg*>(message)->GetStandard();
        // The rate follows the standard even when the panel has no window yet; just the redrawing
        // needs one.
        m_pSettings->SetFrameRate((standard & 0x7) ? 30.0f : 25.0f);
        if (m_bCreated) {
            CreateVideoSizeMenu();
            UpdateFrameRate();
            UpdateVideoSize();
            UpdateBandwidth();
            UpdatePreset();
        }
    } else if (type == typeid(CCommandMediaControlMsg)) {
        auto* media = static_cast<CCommandMediaControlMsg*>(message);
        // The flags follow what was accepted, not what was asked, so a command has to be answered
        // before it reaches this panel.
        const int reply = media->IsAccepted() ? 1 : 0;
        switch (media->GetCommand()) {
        case CCommandMediaControlMsg::kPlay:
            // In time shift play goes on in the buffer, no file plays; nothing would clear it when time shift ends.
            if (!m_nTimeShifting)
                m_nPlaying = reply;
            // An accepted play plays: a pause it ended is over.
            if (reply)
                m_nPaused = 0;
            break;
        case CCommandMediaControlMsg::kStop:
            // A refused stop leaves the flags alone, since whatever was running goes on.
            if (reply)
                m_nPlaying = m_nRecording = m_nPaused = 0;
            break;
        case CCommandMediaControlMsg::kPause:
            m_nPaused = reply;
            break;
        case CCommandMediaControlMsg::kRecord:
            // A refused recording clears the flag. RunBenchmarkIfNeeded reads it to keep its
            // question away from a running recording.
            m_nRecording = reply;
            break;
        default:
            break;
        }
    } else if (type == typeid(CCommandTimeshiftStartMsg)) {
        SetTimeShifting(static_cast<CCommandTimeshiftStartMsg*>(message)->GetStart() != 0);
    } else if (type == typeid(CTimeshiftStartMsg)) {
        // The remote's time-shift key and the start on demand reach only the controller: its answer tells all.
        SetTimeShifting(static_cast<CTimeshiftStartMsg*>(message)->GetStarted() != 0);
    }
    // The base class gets each message, also those handled above. It must run before the test
    // below, which needs the panel to be visible already.
    CToolbox::Receive(message);
    // Asked once the panel is on the screen, so that the question opens over it.
    if (type == typeid(CToolboxShowMsg)) {
        auto* show = static_cast<CToolboxShowMsg*>(message);
        // Show messages for other panels and messages that hide this one are passed over.
        // CreateWnd asks the same question when the panel is already visible, and
        // m_bBenchmarkAsked keeps the two from asking twice.
        if (show->GetToolboxID() == kToolboxID && show->GetShow() && m_bCreated && !m_bBenchmarkAsked &&
            IsWindowVisible()) {
            const CString file = m_pSettings->GetFileName();
            if (file.GetLength() > 1 && file[1] == ':')
                RunBenchmarkIfNeeded(file.Left(3));
        }
    }
}
