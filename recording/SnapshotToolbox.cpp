/*
 * Lets the user edit the size, delay, quality and file of the snapshots and keeps the controls in
 * step with the settings object. Control events reach the handlers through the event map. They
 * write to the settings and then refresh what depends on them, while menu choices come back as
 * messages through Receive. The display methods do nothing until CreateWnd has made the controls
 * and raised m_bCreated. Text that the panel itself puts into a field is marked by the updating
 * flags, so that its change event is not taken for typing.
 */
#include "SnapshotToolbox.h"

#include "SaveDialogStart.h"
#include "ShortFileName.h"
#include "SkinSliders.h"
#include "SnapshotSettings.h"
#include "messaging/ControllerRequestMessages.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "resources/ResourceManager.h"
#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"
#include "uikit/MessageOkDlg.h"
#include "uikit/MessageSkin.h"
#include "uikit/MessageYesNoCancelDlg.h"
#include "uikit/SaveDlg.h"

#include "mfc/CFileDialog.h"
#include "mfc/EventSinkMap.h"

#include <cstdlib>
#include <functional>
#include <typeinfo>

namespace {

// Controls of template 106.
constexpr UINT kWidthField = 1012, kHeightField = 1013, kDelayField = 1018, kQualitySlider = 1237;
constexpr UINT kBrowseCaption = 1583; // three dots alone are too faint to read on the button
constexpr UINT kDeleteButton = 1016, kSaveButton = 1015, kPresetButton = 1014, kFileButton = 1190;
constexpr UINT kFileText = 1017;
constexpr UINT kTextIds[] = {1011, 1022, 1020, 1019, 1021, 1023, 1017, 1032, 1241, 1239};
// Labels and their strings.
constexpr std::pair<UINT, UINT> kLabels[] = {{1020, 1442}, {1011, 228}, {1019, 229}, {1021, 230}, {1023, 1440},
                                             {1022, 227},  {1032, 249}, {1239, 250}, {1241, 251}};
// Strings.
constexpr UINT kTitle = 6, kErrorTitle = 17, kDefaultEntry = 90, kProgramTitle = 127, kDefaultNameTaken = 1622;
constexpr UINT kReplaceText = 1575, kReplaceTitle = 1576, kWidthRange = 1396, kHeightRange = 1397;
constexpr UINT kSaveCaption = 13, kDeleteCaption = 14, kFileTip = 1443, kNotASnapshotFile = 1441;
// Events of the controls.
constexpr DISPID kClick = -600, kFieldChange = 1, kFieldFocusLost = 3, kSliderChange = 1;
// Steps of the quality slider: positions 0 to 20.
constexpr short kQualitySteps = 21;

CString Text(UINT id) {
    return uikit::LoadLibraryString(id);
}

// The range message: the string's two numbers are the limits.
CString RangeText(UINT id) {
    // The placeholders are replaced by hand, so a string with one or none of them still gives a
    // message. The second search can start from the beginning again because the first placeholder
    // is already digits: "%d to %d" becomes "32 to %d" and then "32 to 1024".
    CString text = Text(id);
    CString low, high;
    low.Format("%d", CSnapshotToolbox::kMinSize);
    high.Format("%d", CSnapshotToolbox::kMaxSize);
    const int first = text.Find("%d");
    if (first >= 0) {
        text = text.Left(first) + low + text.Mid(first + 2);
        const int second = text.Find("%d");
        if (second >= 0)
            text = text.Left(second) + high + text.Mid(second + 2);
    }
    return text;
}

CString Number(long value) {
    CString text;
    text.Format("%ld", value);
    return text;
}

// Both limits belong to the range: 32 and 1024 pass, 31 and 1025 do not.
bool InRange(long value) {
    return value >= CSnapshotToolbox::kMinSize && value <= CSnapshotToolbox::kMaxSize;
}

// Sets a flag for the life of the object.
class Raised {
public:
    // The lambda holds the flag by reference and hides its type, so BOOL and bool members both
    // work. The flag must outlive this object.
    template <class Flag> explicit Raised(Flag& flag) : m_set([&flag](bool on) { flag = on; }) { m_set(true); }
    // The flag ends as false whatever it was before. The first UpdateUI and SetDelay use this to
    // lower the updating flags, which start as TRUE.
    ~Raised() { m_set(false); }

private:
    std::function<void(bool)> m_set;
};

} // namespace

// Each size field reports twice: every change while typing, and the loss of the focus, when the
// lower limit is applied too. The slider's handler gets the new position as a short.
BEGIN_EVENTSINK_MAP(CSnapshotToolbox, CToolbox)
ON_EVENT(CSnapshotToolbox, kPresetButton, kClick, OnClickSchemeButton, VTS_NONE)
ON_EVENT(CSnapshotToolbox, kDeleteButton, kClick, OnClickDeleteButton, VTS_NONE)
ON_EVENT(CSnapshotToolbox, kSaveButton, kClick, OnClickSaveButton, VTS_NONE)
ON_EVENT(CSnapshotToolbox, kFileButton, kClick, OnClickSaveAsButton, VTS_NONE)
ON_EVENT(CSnapshotToolbox, kWidthField, kFieldChange, OnChangeSnapshotWidth, VTS_NONE)
ON_EVENT(CSnapshotToolbox, kHeightField, kFieldChange, OnChangeSnapshotHeight, VTS_NONE)
ON_EVENT(CSnapshotToolbox, kDelayField, kFieldChange, OnChangeSnapshotDelay, VTS_NONE)
ON_EVENT(CSnapshotToolbox, kWidthField, kFieldFocusLost, OnKillFocusSnapshotWidth, VTS_NONE)
ON_EVENT(CSnapshotToolbox, kHeightField, kFieldFocusLost, OnKillFocusSnapshotHeight, VTS_NONE)
ON_EVENT(CSnapshotToolbox, kDelayField, kFieldFocusLost, OnKillFocusSnapshotDelay, VTS_NONE)
ON_EVENT(CSnapshotToolbox, kQualitySlider, kSliderChange, OnQualitySliderChange, VTS_I2)
END_EVENTSINK_MAP()

CSnapshotToolbox::CSnapshotToolbox(CWnd* pOwner, CDispatcher* pDispatcher, CSnapshotSettings* pSettings)
    : CToolbox(pOwner, CPoint(800, 200), "Snapshot"), m_pSettings(pSettings) {
    m_nToolboxID = kToolboxID;
    if (pDispatcher)
        AddToDispatcher(pDispatcher);
    m_strTitle = Text(kTitle);
}

// Leaving the dispatchers comes first, so no message is sent to a panel whose window is being
// destroyed.
CSnapshotToolbox::~CSnapshotToolbox() {
    RemoveFromAllDispatchers();
    if (m_hWnd)
        DestroyWindow();
}

void CSnapshotToolbox::DoDataExchange(CDataExchange* pDX) {
    CToolbox::DoDataExchange(pDX);
}

BOOL CSnapshotToolbox::OnInitDialog() {
    CToolbox::OnInitDialog();
    // This runs inside Create, so CreateWnd can use the wrappers as soon as that call succeeds.
    // SetLooks looks up its labels and buttons in these maps by id, so an id used there must be
    // attached here.
    for (UINT id : kTextIds) {
        m_texts[id] = std::make_unique<CLumeth>();
        m_texts[id]->AttachControlSite(this, id);
    }
    m_width.AttachControlSite(this, kWidthField);
    m_height.AttachControlSite(this, kHeightField);
    m_delay.AttachControlSite(this, kDelayField);
    m_quality.AttachControlSite(this, kQualitySlider);
    for (UINT id : {kDeleteButton, kSaveButton, kPresetButton, kFileButton})
        m_buttons[id] = std::make_unique<CQuorvelCtrlEx>(this, id, 0, CPoint(0, 0), true, false, true);
    // FALSE tells Windows not to give the focus to the first control.
    return FALSE;
}

void CSnapshotToolbox::CreateWnd() {
    {
        // The inner block ends the resource manager's life as soon as the dialog has been created.
        CResourceManager library(1);
        if (!Create(kTemplate, m_pOwner)) {
            TRACE_ERROR("CSnapshotToolbox::CreateWnd -> could not create the dialog\n");
            return;
        }
    }
    // The steps must be set before the quality is shown, as ShowSliderQuality scales by GetSteps.
    m_quality.SetSteps(kQualitySteps);
    ShowSliderQuality();
    m_menu = std::make_unique<CMMenu>(this, kPresetMenu, 12, false, false, 10);
    // The panel listens to its own menu: a chosen preset arrives in Receive.
    CReceiver::AddToDispatcher(m_menu.get());
    CreateSchemeMenu();
    // Raised before the calls below, which would otherwise return without showing anything.
    m_bCreated = true;
    UpdateUI();
    UpdateSchemeButton();
    SetFileName();
    SetDelay();
    SetLooks();
}

void CSnapshotToolbox::SetLooks() {
    if (!m_bCreated)
        return;
    SkinSliders(std::span(&m_quality, 1));
    for (const auto& [id, string] : kLabels)
        m_texts[id]->SetCaption(Text(string));
    for (UINT id : kTextIds)
        uikit::SkinText(*m_texts[id]);
    const COLORREF none = static_cast<COLORREF>(-1);
    m_buttons[kPresetButton]->SetLooks(240, 242, 0, 244, 246, 0, none, 0, &s_buttonFont, s_crButtonText,
                                       s_crButtonTextAlt, 0);
    m_buttons[kSaveButton]->SetLooks(202, 201, 0, 238, 200, 0, none, kSaveCaption, &s_buttonFont, s_crButtonText,
                                     s_crButtonTextAlt, 0);
    m_buttons[kDeleteButton]->SetLooks(202, 201, 0, 238, 200, 0, none, kDeleteCaption, &s_buttonFont, s_crButtonText,
                                       s_crButtonTextAlt, 0);
    m_buttons[kFileButton]->SetLooks(202, 201, 0, 238, 200, 0, none, 0, &s_buttonFont, s_crButtonText,
                                     s_crButtonTextAlt, kFileTip);
    m_buttons[kFileButton]->SetCaption(Text(kBrowseCaption));
    if (LPPICTUREDISP picture = s_editPicture.GetPictureDispatch()) {
        m_width.SetPicture(picture);
        m_height.SetPicture(picture);
        m_delay.SetPicture(picture);
        // One release for the one pointer fetched, after the last of the three fields has been
        // given it.
        picture->Release();
    }
    // The fields in the look's text colour, readable on its field picture.
    for (CFendraCtl* field : {&m_width, &m_height, &m_delay})
        field->SetForeColor(static_cast<LONG>(s_crText));
    // The path is shortened for the width of the look's font.
    SetFileName();
    UpdateSchemeButton();
}

// Gives nullptr for an id that is not one of the buttons. The panel keeps the ownership.
CQuorvelCtrlEx* CSnapshotToolbox::GetButtonForTesting(UINT id) {
    const auto found = m_buttons.find(id);
    return found == m_buttons.end() ? nullptr : found->second.get();
}

CFendraCtl* CSnapshotToolbox::GetFieldForTesting(UINT id) {
    return id == kWidthField ? &m_width : id == kHeightField ? &m_height : id == kDelayField ? &m_delay : nullptr;
}

// ---- displays ----

void CSnapshotToolbox::UpdateUI() {
    if (!m_bCreated)
        return;
    // The fields change one after the other. Without the flag, going from 320x240 to 640x480 would
    // let the width's change event store 640x240 on the way.
    Raised updating(m_bUpdatingSizes);
    const CSize size = m_pSettings->GetCurrentSize();
    m_width.SetText(Number(size.cx));
    m_height.SetText(Number(size.cy));
}

void CSnapshotToolbox::SetDelay() {
    if (!m_bCreated)
        return;
    // Keeps OnChangeSnapshotDelay from storing the value that has just been read from the
    // settings.
    Raised updating(m_bUpdatingDelay);
    m_delay.SetText(Number(m_pSettings->GetDelay()));
}

void CSnapshotToolbox::SetFileName() {
    if (!m_bCreated)
        return;
    m_texts[kFileText]->Invalidate();
    uikit::SetPathCaption(*m_texts[kFileText], m_pSettings->GetFileName());
}

void CSnapshotToolbox::ShowSliderQuality() {
    const short steps = m_quality.GetSteps();
    // The cast cuts the fraction off: 21 steps at a quality of 0.5 give 10.5 and so position 10.
    m_quality.SetCurrentPosition(static_cast<short>(steps * m_pSettings->GetQuality()));
}

void CSnapshotToolbox::CreateSchemeMenu() {
    if (!m_menu)
        return;
    // The method only adds entries, so it belongs directly after the making of the menu. The
    // default entry is no preset: Receive knows it by this same text.
    m_menu->AddItem(Text(kDefaultEntry), -1);
    for (const auto& entry : m_pSettings->GetPresets())
        m_menu->AddItem(entry.first, -1);
}

void CSnapshotToolbox::UpdateSchemeButton() {
    if (!m_bCreated)
        return;
    CString name = m_pSettings->GetCurrentPresetName();
    // There are three states. A named preset can be deleted but not saved again. The default size
    // has its own caption and allows neither. Any other size has an empty caption and can be
    // saved.
    if (name.IsEmpty()) {
        const bool standard = m_pSettings->GetCurrentSize() == CSnapshotSettings::GetDefaultSize();
        if (standard)
            name = Text(kDefaultEntry);
        m_buttons[kSaveButton]->Enable(!standard);
        m_buttons[kDeleteButton]->Enable(FALSE);
    } else {
        m_buttons[kSaveButton]->Enable(FALSE);
        m_buttons[kDeleteButton]->Enable(TRUE);
    }
    m_buttons[kPresetButton]->SetCaption(name);
}

// ---- buttons ----

void CSnapshotToolbox::OnClickSchemeButton() {
    // The menu opens at the lower left corner of the button, in screen coordinates.
    CRect r;
    m_buttons[kPresetButton]->GetWindowRect(&r);
    m_menu->Activate(r.left, r.bottom);
}

void CSnapshotToolbox::OnClickDeleteButton() {
    // The name is read before DeletePreset removes the current preset, since the menu entry is
    // found by it.
    const CString name = m_pSettings->GetCurrentPresetName();
    try {
        m_menu->DeleteItem(name);
    } catch (const CMMenuException&) {
        // Traced by the menu; the preset goes all the same.
    }
    m_pSettings->DeletePreset();
    UpdateSchemeButton();
}

void CSnapshotToolbox::OnClickSaveButton() {
    const CString defaultName = Text(kDefaultEntry);
    // Each continue asks for a name again, after a refused name or a question not answered with
    // Yes. Cancelling the dialog or giving an empty name ends the whole action.
    for (;;) {
        CSaveDlg dialog(this);
        if (dialog.DoModal() != IDOK)
            return;
        const CString name = dialog.GetDlgString();
        if (name.IsEmpty())
            return;
        m_pSettings->UpdateValuesFromPreset(name);
        // A preset with this name could not be chosen from the menu, because Receive takes the
        // text for the default size. Other spellings in upper or lower case are refused as well.
        if (name.CompareNoCase(defaultName) == 0) {
            CMessageOkDlg refused(this, kProgramTitle, kDefaultNameTaken);
            continue;
        }
        // The size comes from the fields and not from the settings, which UpdateValuesFromPreset
        // has just been working on. UpdateUI has not run since, so the fields still show what the
        // user wants to save.
        const CSize wanted(std::atoi(m_width.GetText()), std::atoi(m_height.GetText()));
        // The preset of that name, found by name and not by the current size: a size field that loses the
        // focus to the question below sets the current size again. Names compare as the registry's do.
        CString replaced;
        // The stored spelling is kept, because the menu entry and the preset are removed by it:
        // saving "small" over "Small" leaves "Small" in replaced.
        for (const auto& [other, size] : m_pSettings->GetPresets())
            if (other.CompareNoCase(name) == 0)
                replaced = other;
        if (!replaced.IsEmpty()) {
            CMessageYesNoCancelDlg ask(this, kReplaceTitle, kReplaceText);
            if (ask.DoModal() != IDYES)
                continue;
            // The old preset goes only when the new size can take its place: never the default size, and never
            // a size another preset keeps.
            bool taken = wanted == CSnapshotSettings::GetDefaultSize();
            // The preset being replaced is left out of the comparison, so saving it again with its
            // own size is allowed.
            for (const auto& [other, size] : m_pSettings->GetPresets())
                if (other != replaced && static_cast<const CSize&>(*size) == wanted)
                    taken = true;
            if (taken) {
                // The old preset stays. The wanted size becomes current, and the button then shows
                // the name that already belongs to it.
                m_pSettings->SetCurrentSize(wanted);
                UpdateSchemeButton();
                return;
            }
            // DeletePreset takes no name and works on the current preset, so the old one has to be
            // made current first.
            m_pSettings->UpdateValuesFromPreset(replaced);
            m_pSettings->DeletePreset();
            try {
                m_menu->DeleteItem(replaced);
            } catch (const CMMenuException&) {
                // Traced by the menu; the preset goes all the same.
            }
        }
        // This has to follow the deletion, which made the old preset's size current, because
        // InsertPreset is given only a name. Replacing a 320x240 preset by 400x300 sets 320x240
        // above and 400x300 here.
        m_pSettings->SetCurrentSize(wanted);
        // The menu gets the entry only when the preset was really inserted, so the two lists stay
        // alike.
        if (m_pSettings->InsertPreset(name)) {
            m_menu->AddItem(name, -1);
            m_menu->SetSelection(name);
        }
        UpdateSchemeButton();
        return;
    }
}

void CSnapshotToolbox::OnClickSaveAsButton() {
    // The present format's filter stands first, so the dialog opens with it.
    const CString filter = m_pSettings->GetSnapshotFileFormat() == eBMPFileFormat
                               ? "Bitmap Files (*.bmp)|*.bmp|JPEG Files(*.jpg)|*.jpg||"
                               : "JPEG Files (*.jpg)|*.jpg|Bitmap Files (*.bmp)|*.bmp||";
    const CString start = SaveDialogStart(m_pSettings->GetFileName());
    CFileDialog dialog(FALSE, "bmp", start, OFN_HIDEREADONLY, filter, nullptr);
    if (dialog.DoModal() == IDOK)
        TakeChosenFile(dialog.GetPathName());
}

bool CSnapshotToolbox::TakeChosenFile(const CString& path) {
    const int dot = path.ReverseFind('.');
    const int slash = path.ReverseFind('\\');
    // A dot counts only after the last backslash. In "C:\my.pics\shot" the dot is at 5 and the
    // backslash at 10, so the extension is empty and the name is refused.
    const CString extension = dot > slash ? path.Mid(dot + 1) : CString();
    if (extension == "bmp" || extension == "jpg") {
        // Format and name change together, so the file's ending always matches the format set
        // here. A refused name leaves both as they were.
        m_pSettings->SetSnapshotFileFormat(extension == "jpg" ? eJPEGFileFormat : eBMPFileFormat);
        m_pSettings->SetFileName(path);
        SetFileName();
        return true;
    }
    CMessageOkDlg refused(this, kErrorTitle, ShortFileName(path) + "\n" + Text(kNotASnapshotFile));
    return false;
}

// ---- fields ----

void CSnapshotToolbox::CheckSize(bool width, bool leaving) {
    // The message box takes the focus from the field, which would start this check again; the
    // first flag stops that. The updating flag matters only for change events: leaving a field is
    // checked in any case.
    if (m_bShowingMessage || !m_bCreated || (!leaving && m_bUpdatingSizes))
        return;
    CFendraCtl& field = width ? m_width : m_height;
    long w = std::atol(m_width.GetText());
    long h = std::atol(m_height.GetText());
    long& value = width ? w : h;
    // Typing 128 passes through 1 and 12, so a value that is too small is raised to 32 only on
    // leaving. A value of 2000 becomes 1024 at once.
    const long corrected = value > kMaxSize ? kMaxSize : (leaving && value < kMinSize) ? kMinSize : value;
    if (corrected != value) {
        value = corrected;
        // Raised before SetText, so neither the change event of the corrected text nor the focus
        // lost to the message enters this method again.
        Raised showing(m_bShowingMessage);
        field.SetText(Number(value));
        CMessageOkDlg refused(this, kErrorTitle, RangeText(width ? kWidthRange : kHeightRange));
    } else if (leaving) {
        Raised showing(m_bShowingMessage);
        // The number is written back as it was read, so "0128" becomes "128" and "200abc" becomes
        // "200".
        field.SetText(Number(value));
    }
    // A size outside the range is never stored: the current size waits for the field to be left.
    if (InRange(w) && InRange(h))
        m_pSettings->SetCurrentSize(CSize(static_cast<int>(w), static_cast<int>(h)));
    UpdateSchemeButton();
}

void CSnapshotToolbox::OnChangeSnapshotWidth() {
    CheckSize(true, false);
}

void CSnapshotToolbox::OnChangeSnapshotHeight() {
    CheckSize(false, false);
}

void CSnapshotToolbox::OnKillFocusSnapshotWidth() {
    CheckSize(true, true);
}

void CSnapshotToolbox::OnKillFocusSnapshotHeight() {
    CheckSize(false, true);
}

void CSnapshotToolbox::OnChangeSnapshotDelay() {
    if (m_bUpdatingDelay || !m_bCreated)
        return;
    // Stored with each change; text that does not start with a number counts as 0.
    m_pSettings->SetDelay(std::atol(m_delay.GetText()));
}

// Nothing is left to do here, as each change has already been stored.
void CSnapshotToolbox::OnKillFocusSnapshotDelay() {}

void CSnapshotToolbox::OnQualitySliderChange(short position) {
    const short steps = m_quality.GetSteps();
    // Position 10 of 21 steps asks for a quality of about 0.48. A slider without steps gives 0 and
    // no division by zero.
    const float quality = steps > 0 ? static_cast<float>(position) / steps : 0.0f;
    CCommandSnapshotQualityMsg request(quality);
    Dispatch(&request);
    // The answer is read directly after Dispatch, so the receiver must give it during the call. On
    // refusal the slider returns to the stored quality and is switched off.
    if (!request.IsAccepted()) {
        ShowSliderQuality();
        m_quality.EnableWindow(FALSE);
    }
}

// ---- messages ----

void CSnapshotToolbox::Receive(CMessage* message) {
    // typeid matches this exact class and not one derived from it. It also needs a message that is
    // not null.
    if (typeid(*message) == typeid(CMMenuSelectionMsg)) {
        auto* selection = static_cast<CMMenuSelectionMsg*>(message);
        if (selection->GetMenuID() == kPresetMenu && selection->GetItemID() >= 0) {
            if (selection->GetItemText() == Text(kDefaultEntry))
                m_pSettings->SetCurrentSize(CSnapshotSettings::GetDefaultSize());
            else
                m_pSettings->UpdateValuesFromPreset(selection->GetItemText());
            // The choice changed only the settings, so the fields and buttons must follow.
            UpdateUI();
            UpdateSchemeButton();
        }
    }
    CToolbox::Receive(message);
}
