/*
 * Runs the modal dialog that edits the MPEG-2 values of a CRecordSettings. The constructor opens
 * the dialog itself and returns only after it closes. OnInitDialog creates the controls and menus,
 * and the Show methods copy the settings into them. Field, slider and menu events write to the
 * settings at once, so OK merely closes the dialog. The frame sequence governs the rest: it fixes
 * which P and B counts are allowed and how their fields look.
 */
#include "MPEG2Toolbox.h"

#include "RecordPreset.h"
#include "RecordSettings.h"

#include "core/Exceptions.h"
#include "resources/PictureHolderMgr.h"
#include "resources/ResourceManager.h"
#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"
#include "uikit/MessageOkDlg.h"
#include "uikit/MessageSkin.h"

#include "mfc/EventSinkMap.h"

#include <cstdlib>
#include <typeinfo>

namespace {

// Controls of template 300.
constexpr UINT kSequenceButton = 1244, kPField = 1377, kBField = 1378, kRateField = 1379, kAudioButton = 1245;
constexpr UINT kMotionSlider = 1246, kOkButton = 1, kPLabel = 1031, kBLabel = 1032;
// Pairs of a label's control ID and the ID of its string. Controls 1036 and 1037 share one string.
constexpr std::pair<UINT, UINT> kLabels[] = {{1030, 1541}, {1031, 1542}, {1032, 1543}, {1033, 1544}, {1034, 1545},
                                             {1035, 1550}, {1036, 1566}, {1037, 1566}, {1038, 1565}, {1039, 1564}};
// Strings.
constexpr UINT kTitle = 1557, kSequenceBase = 1538, kErrorTitle = 17, kOkCaption = 16;
// Each of these texts can hold two %d places, which Refuse fills with the lowest and highest
// allowed value.
constexpr UINT kPRange = 1444, kBRange = 1445, kRateRange = 1447;
// Events of the controls.
constexpr DISPID kClick = -600, kFieldFocusLost = 3, kSliderChange = 1;
// Motion estimation runs from 0 to 10 (the quality levels use 3, 5 and 10).
constexpr short kMotionSteps = 11;
constexpr COLORREF kGreyText = RGB(191, 191, 191);

CString Text(UINT id) {
    return uikit::LoadLibraryString(id);
}

CString Number(long value) {
    CString text;
    text.Format("%ld", value);
    return text;
}

} // namespace

// Gives the inclusive range of one frame count. Sequence 0 allows 1 up to the maximum for both
// counts, sequence 1 allows no B frames, and sequence 2 allows neither kind. Where frames are not
// allowed the range is 0 to 0, so 0 is the one value accepted; elsewhere 0 is refused.
void CMPEG2Toolbox::FrameRange(int sequence, bool bFrames, int* low, int* high) {
    if (sequence == 2 || (bFrames && sequence == 1)) {
        *low = *high = 0;
        return;
    }
    *low = 1;
    *high = bFrames ? kMaxBFrames : kMaxPFrames;
}

// Set only while DoModal runs in the constructor, and null again once the dialog has closed.
CMPEG2Toolbox* CMPEG2Toolbox::s_pOpen = nullptr;

// The parameter list of each entry has to match its handler: the slider passes its position as a
// short (VTS_I2), the others pass nothing.
BEGIN_EVENTSINK_MAP(CMPEG2Toolbox, CDialogEx)
ON_EVENT(CMPEG2Toolbox, kSequenceButton, kClick, OnClickFrameSequence, VTS_NONE)
ON_EVENT(CMPEG2Toolbox, kAudioButton, kClick, OnClickAudioDataRate, VTS_NONE)
ON_EVENT(CMPEG2Toolbox, kOkButton, kClick, OnClickOkButton, VTS_NONE)
ON_EVENT(CMPEG2Toolbox, kMotionSlider, kSliderChange, OnMotionEstimationChange, VTS_I2)
ON_EVENT(CMPEG2Toolbox, kPField, kFieldFocusLost, OnKillFocusPFrames, VTS_NONE)
ON_EVENT(CMPEG2Toolbox, kBField, kFieldFocusLost, OnKillFocusBFrames, VTS_NONE)
ON_EVENT(CMPEG2Toolbox, kRateField, kFieldFocusLost, OnKillFocusVideoDataRate, VTS_NONE)
END_EVENTSINK_MAP()

CMPEG2Toolbox::CMPEG2Toolbox(CWnd* /*pOwner*/, CRecordSettings* pSettings)
    : CDialogEx(kTemplate, nullptr, false, true), m_pSettings(pSettings) {
    m_strTitle = Text(kTitle);
    s_pOpen = this;
    // Blocks until the dialog ends, so the title and s_pOpen are set before it, and pSettings must
    // stay valid throughout.
    DoModal();
    s_pOpen = nullptr;
}

CMPEG2Toolbox::~CMPEG2Toolbox() {
    // The destructor body runs before the members are destroyed, so both menus still exist when
    // this object is taken off their lists of receivers.
    RemoveFromAllDispatchers();
}

// The order matters: SetLooks uses the texts and buttons created above it, and the Show methods
// need the controls attached.
BOOL CMPEG2Toolbox::OnInitDialog() {
    CDialogEx::OnInitDialog();
    for (const auto& [id, string] : kLabels) {
        m_texts[id] = std::make_unique<CLumeth>();
        m_texts[id]->AttachControlSite(this, id);
    }
    for (UINT id : {kSequenceButton, kAudioButton, kOkButton})
        m_buttons[id] = std::make_unique<CQuorvelCtrlEx>(this, id, 0, CPoint(0, 0), true, false, true);
    m_pFrames.AttachControlSite(this, kPField);
    m_bFrames.AttachControlSite(this, kBField);
    m_videoRate.AttachControlSite(this, kRateField);
    m_motion.AttachControlSite(this, kMotionSlider);
    m_motion.SetSteps(kMotionSteps);
    SetLooks();

    m_sequenceMenu = std::make_unique<CMMenu>(this, kSequenceMenu, 12, false, false, 10);
    // The item ID is the sequence value itself and also the offset of its string: items 0 to 2 use
    // strings 1538 to 1540. Receive can therefore store the chosen ID unchanged.
    for (int i = 0; i < 3; ++i)
        m_sequenceMenu->AddItem(Text(kSequenceBase + i), i);
    CReceiver::AddToDispatcher(m_sequenceMenu.get());
    // Built once, for the channel count the preset has now.
    const int channels = m_pSettings->GetAudioChannels() == 1 ? 1 : 2;
    m_audioMenu = std::make_unique<CMMenu>(this, kAudioMenu, 12, false, false, 10);
    // The ID is the index the settings store, not the rate. The label is the rate times the
    // channels, so a table rate of 128 would be listed as 256 for two channels.
    for (int i = 0; i < 10; ++i)
        m_audioMenu->AddItem(Number(CRecordPreset::AudioBitRate(i) * channels), i);
    CReceiver::AddToDispatcher(m_audioMenu.get());

    ShowFrameSequence();
    ShowAudioDataRate();
    ShowMotionEstimation();
    ShowPFrames();
    ShowBFrames();
    ShowVideoDataRate();
    return TRUE;
}

void CMPEG2Toolbox::SetLooks() {
    {
        CResourceManager looks(2);
        const std::pair<UINT, void (CRaxen::*)(LPDISPATCH)> pictures[] = {{252, &CRaxen::SetThumbUpImage},
                                                                          {253, &CRaxen::SetThumbFocusImage},
                                                                          {253, &CRaxen::SetThumbPushedImage},
                                                                          {255, &CRaxen::SetBackgroundImage}};
        for (const auto& [bitmap, set] : pictures) {
            // A bitmap without a picture is skipped, and that part of the slider keeps its look.
            // Each picture obtained is released after the slider has been given it; 253 is fetched
            // twice and so released twice.
            if (IPictureDisp* picture = CPictureHolderMgr::GetPicture(bitmap)) {
                (m_motion.*set)(picture);
                picture->Release();
            }
        }
    }
    for (const auto& [id, string] : kLabels) {
        m_texts[id]->SetCaption(Text(string));
        uikit::SkinText(*m_texts[id]);
    }
    const COLORREF none = static_cast<COLORREF>(-1);
    for (UINT id : {kSequenceButton, kAudioButton})
        m_buttons[id]->SetLooks(240, 242, 0, 244, 246, 0, none, 0, &s_buttonFont, s_crButtonText, s_crButtonTextAlt, 0);
    uikit::SkinButton(*m_buttons[kOkButton], kOkCaption);
    // The three fields are given the same picture, so the one reference is released only after the
    // loop.
    if (LPPICTUREDISP picture = s_editPicture.GetPictureDispatch()) {
        for (CFendraCtl* field : {&m_pFrames, &m_bFrames, &m_videoRate})
            field->SetPicture(picture);
        picture->Release();
    }
    // The numbers in the look's text colour, readable on its field picture.
    m_videoRate.SetForeColor(static_cast<LONG>(s_crText));
    // Colours the P and B fields, which depend on the sequence; that is why only the rate field is
    // coloured directly above.
    ApplySequenceLook();
}

CFendraCtl* CMPEG2Toolbox::GetFieldForTesting(UINT id) {
    return id == kPField ? &m_pFrames : id == kBField ? &m_bFrames : id == kRateField ? &m_videoRate : nullptr;
}

CQuorvelCtrlEx* CMPEG2Toolbox::GetButtonForTesting(UINT id) {
    // Looked up with find because operator[] would add an empty entry for an unknown ID.
    const auto found = m_buttons.find(id);
    return found == m_buttons.end() ? nullptr : found->second.get();
}

// ---- displays ----

void CMPEG2Toolbox::ShowFrameSequence() {
    const int sequence = m_pSettings->GetRecordFrameSequence();
    // A stored value outside 0 to 2 has no string and leaves the button blank.
    m_buttons[kSequenceButton]->SetCaption(sequence >= 0 && sequence <= 2 ? Text(kSequenceBase + sequence) : CString());
}

// The setting holds an index into the bit rate table; the caption shows that rate times the
// channels, as the menu items do.
void CMPEG2Toolbox::ShowAudioDataRate() {
    const int channels = m_pSettings->GetAudioChannels() == 1 ? 1 : 2;
    m_buttons[kAudioButton]->SetCaption(
        Number(CRecordPreset::AudioBitRate(m_pSettings->GetAudioDataRate()) * channels));
}

void CMPEG2Toolbox::ShowMotionEstimation() {
    m_motion.SetCurrentPosition(static_cast<short>(m_pSettings->GetMotionEstimation()));
}

void CMPEG2Toolbox::ShowPFrames() {
    m_pFrames.SetText(Number(m_pSettings->GetNumberOfPFrame()));
}

void CMPEG2Toolbox::ShowBFrames() {
    m_bFrames.SetText(Number(m_pSettings->GetNumberOfBFrame()));
}

void CMPEG2Toolbox::ShowVideoDataRate() {
    m_videoRate.SetText(Number(static_cast<long>(m_pSettings->GetVideoDataRate())));
}

// Sequence 0 shows both counts as active, 1 greys the B count and 2 greys both. It reads the
// sequence from the settings, so a new one must be stored before the call.
void CMPEG2Toolbox::ApplySequenceLook() {
    const int sequence = m_pSettings->GetRecordFrameSequence();
    const COLORREF normal = s_crText, disabled = s_crTextAlt;
    m_texts[kPLabel]->SetForeColor(static_cast<LONG>(sequence == 2 ? disabled : normal));
    m_texts[kBLabel]->SetForeColor(static_cast<LONG>(sequence == 0 ? normal : disabled));
    m_pFrames.SetForeColor(static_cast<LONG>(sequence == 2 ? kGreyText : normal));
    m_bFrames.SetForeColor(static_cast<LONG>(sequence == 0 ? normal : kGreyText));
    m_pFrames.SetReadOnly(FALSE);
    m_bFrames.SetReadOnly(sequence == 1 ? TRUE : FALSE);
    m_pFrames.Invalidate();
    m_bFrames.Invalidate();
}

// ---- events ----

void CMPEG2Toolbox::OnClickOkButton() {
    EndDialog(IDOK);
}

void CMPEG2Toolbox::OnClickFrameSequence() {
    m_sequenceMenu->Activate();
}

void CMPEG2Toolbox::OnClickAudioDataRate() {
    m_audioMenu->Activate();
}

void CMPEG2Toolbox::OnMotionEstimationChange(short position) {
    m_pSettings->SetMotionEstimation(position);
    m_motion.SetCurrentPosition(m_motion.GetCurrentPosition());
}

// atoi stops at the first character that is not a digit: "12x" reads as 12, and an empty field or
// plain letters as 0. The result is always true, so it is the callers' range checks that turn bad
// input away.
bool CMPEG2Toolbox::ReadNumber(CFendraCtl& field, int* value) {
    *value = std::atoi(field.GetText());
    return true;
}

// Shows the message for a value out of range. The limits are put in by hand, so a text with one %d
// or none still works: the first gets the low limit, the second the high one.
void CMPEG2Toolbox::Refuse(UINT textId, int low, int high) {
    CString text = Text(textId);
    const int first = text.Find("%d");
    if (first >= 0) {
        // The 2 skips the characters of "%d". The inserted number contains no %d, so the next
        // search finds the second place.
        text = text.Left(first) + Number(low) + text.Mid(first + 2);
        const int second = text.Find("%d");
        if (second >= 0)
            text = text.Left(second) + Number(high) + text.Mid(second + 2);
    }
    // The box takes the focus from the field, which reports it again: one box is enough.
    m_bRefusing = true;
    // The flag is up only during this constructor call; the focus handlers return at once while it
    // is set.
    CMessageOkDlg box(this, kErrorTitle, text);
    m_bRefusing = false;
}

// Stores the typed count if FrameRange allows it. An empty field under sequence 0 reads as 0, is
// below 1 and is refused.
void CMPEG2Toolbox::OnKillFocusPFrames() {
    if (m_bRefusing)
        return;
    int count = 0, low = 0, high = 0;
    ReadNumber(m_pFrames, &count);
    FrameRange(m_pSettings->GetRecordFrameSequence(), false, &low, &high);
    if (count < low || count > high)
        Refuse(kPRange, low, high);
    else
        m_pSettings->SetNumberOfPFrame(count);
    // Shows the stored count in either case: a refused entry gives way to the last good number,
    // and "05" becomes 5.
    ShowPFrames();
}

void CMPEG2Toolbox::OnKillFocusBFrames() {
    if (m_bRefusing)
        return;
    int count = 0, low = 0, high = 0;
    ReadNumber(m_bFrames, &count);
    // Under sequences 1 and 2 the range is 0 to 0, so any other number is refused.
    FrameRange(m_pSettings->GetRecordFrameSequence(), true, &low, &high);
    if (count < low || count > high)
        Refuse(kBRange, low, high);
    else
        m_pSettings->SetNumberOfBFrame(count);
    ShowBFrames();
}

void CMPEG2Toolbox::OnKillFocusVideoDataRate() {
    if (m_bRefusing)
        return;
    int rate = 0;
    ReadNumber(m_videoRate, &rate);
    // Both limits are themselves allowed and, unlike the frame counts, do not depend on the
    // sequence.
    if (rate < kMinVideoRate || rate > kMaxVideoRate)
        Refuse(kRateRange, kMinVideoRate, kMaxVideoRate);
    else
        m_pSettings->SetVideoDataRate(rate);
    ShowVideoDataRate();
}

// Takes the choices from both menus. The exact type check makes the cast below valid, and the menu
// ID then tells which setting the item belongs to.
void CMPEG2Toolbox::Receive(CMessage* message) {
    if (typeid(*message) != typeid(CMMenuSelectionMsg))
        return;
    auto* selection = static_cast<CMMenuSelectionMsg*>(message);
    const int item = selection->GetItemID();
    if (selection->GetMenuID() == kSequenceMenu && item >= 0 && item <= 2) {
        m_pSettings->SetRecordFrameSequence(item);
        // The counts follow the sequence, so the encoder never gets frames the sequence has none of.
        int low = 0, high = 0;
        FrameRange(item, false, &low, &high);
        // A count that still fits is kept; one that does not becomes 0 or a default. Going from
        // sequence 0 to 2 sets both counts to 0, and going back finds 0 below the minimum of 1 and
        // sets 3 P and 2 B frames.
        if (m_pSettings->GetNumberOfPFrame() < low || m_pSettings->GetNumberOfPFrame() > high)
            m_pSettings->SetNumberOfPFrame(high == 0 ? 0 : 3);
        FrameRange(item, true, &low, &high);
        if (m_pSettings->GetNumberOfBFrame() < low || m_pSettings->GetNumberOfBFrame() > high)
            m_pSettings->SetNumberOfBFrame(high == 0 ? 0 : 2);
        // Runs after the sequence and both counts are stored, since this call and the Show methods
        // read them back from the settings.
        ApplySequenceLook();
        ShowBFrames();
        ShowPFrames();
        ShowFrameSequence();
    } else if (selection->GetMenuID() == kAudioMenu && item >= 0 && item <= 9) {
        m_pSettings->SetAudioDataRate(item);
        ShowAudioDataRate();
    }
}
