/*
 * Runs the modal dialog for printing the guide and passes what is entered to its own print object.
 * The constructor itself shows the dialog; OnInitDialog attaches the controls, SetLooks dresses
 * and fills them, and the event map sends clicks and changes to the handlers. Column count,
 * switches and time span are held by m_printOut, and the controls are filled from it. Before a day
 * is moved and before printing, the time controls are read again, so that m_printOut has the
 * values on screen.
 */
#include "guide/EPGPrintToolbox.h"

#include "guide/EPGDatabase.h"

#include "KestoStrIds.h"
#include "core/Exceptions.h"
#include "resources/ResourceManager.h"
#include "uikit/MessageSkin.h"

#include "mfc/EventSinkMap.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

// Controls of the template.
constexpr UINT kFromDate = 1257, kToDate = 1043, kFromTime = 1262, kToTime = 1049;
constexpr UINT kFromDayUp = 1259, kFromDayDown = 1260, kToDayUp = 1208, kToDayDown = 1217;
constexpr UINT kDescriptionBtn = 1268, kPictogramBtn = 1270, kRatingBtn = 1272, kColumnEdit = 1273;
constexpr UINT kPrintSetupBtn = 1210, kOkBtn = 1212, kCancelBtn = 1214;
// Labels and their strings.
constexpr std::pair<UINT, UINT> kLabels[] = {{1035, 1263}, {1037, 1265}, {1039, 1267},
                                             {1041, 1269}, {1042, 1292}, {1045, 1271}};
// Strings.
constexpr UINT kTitle = 1261, kPrintSetupText = 1274, kPrintText = 1275, kCancelText = 1277;
constexpr UINT kOn = IDS_SWITCH_ON, kOff = IDS_SWITCH_OFF;
// Events of the controls.
constexpr DISPID kFieldFocusLost = 3, kTimeChanged = 1;
constexpr COLORREF kNone = static_cast<COLORREF>(-1);

// The calendar date alone, as one comparable number.
int DayOf(const COleDateTime& t) {
    // 14 March 2024 gives 20240314. Year, month and day have digits of their own, so the numbers
    // sort as the dates do.
    return t.GetYear() * 10000 + t.GetMonth() * 100 + t.GetDay();
}

// Takes the date from `day` and the time from the control. Seconds become 0, which matters because
// the printout compares programme starts with the step exactly: a start of 20:00:00 would not
// match a step of 20:00:17.
COleDateTime WithTime(const COleDateTime& day, CTempio& time) {
    return COleDateTime(day.GetYear(), day.GetMonth(), day.GetDay(), time.GetHours(), time.GetMinutes(), 0);
}

} // namespace

// The events carry no arguments (VTS_NONE), so the handlers read the new state from the controls
// themselves.
BEGIN_EVENTSINK_MAP(CEPGPrintToolbox, CDialogEx)
ON_EVENT(CEPGPrintToolbox, kCancelBtn, DISPID_CLICK, OnClickCancelButton, VTS_NONE)
ON_EVENT(CEPGPrintToolbox, kOkBtn, DISPID_CLICK, OnClickOkButton, VTS_NONE)
ON_EVENT(CEPGPrintToolbox, kPrintSetupBtn, DISPID_CLICK, OnClickPrintSetupButton, VTS_NONE)
ON_EVENT(CEPGPrintToolbox, kColumnEdit, kFieldFocusLost, OnKillfocusColumnEdit, VTS_NONE)
ON_EVENT(CEPGPrintToolbox, kPictogramBtn, DISPID_CLICK, OnClickPictogramBtn, VTS_NONE)
ON_EVENT(CEPGPrintToolbox, kDescriptionBtn, DISPID_CLICK, OnClickDescriptionBtn, VTS_NONE)
ON_EVENT(CEPGPrintToolbox, kRatingBtn, DISPID_CLICK, OnClickRatingBtn, VTS_NONE)
ON_EVENT(CEPGPrintToolbox, kFromTime, kTimeChanged, OnChangedFromTime, VTS_NONE)
ON_EVENT(CEPGPrintToolbox, kToTime, kTimeChanged, OnChangedToTime, VTS_NONE)
ON_EVENT(CEPGPrintToolbox, kFromDayUp, DISPID_CLICK, OnClickFromDayUp, VTS_NONE)
ON_EVENT(CEPGPrintToolbox, kFromDayDown, DISPID_CLICK, OnClickFromDayDown, VTS_NONE)
ON_EVENT(CEPGPrintToolbox, kToDayUp, DISPID_CLICK, OnClickToDayUp, VTS_NONE)
ON_EVENT(CEPGPrintToolbox, kToDayDown, DISPID_CLICK, OnClickToDayDown, VTS_NONE)
ON_EVENT(CEPGPrintToolbox, CDialogEx::kCloseButtonId, DISPID_CLICK, OnClickClose, VTS_NONE)
ON_EVENT(CEPGPrintToolbox, CDialogEx::kHelpButtonId, DISPID_CLICK, OnClickHelp, VTS_NONE)
END_EVENTSINK_MAP()

CEPGPrintToolbox::CEPGPrintToolbox(CWnd*, CEPGDatabase* database, CChannelList* channelList, bool favoritesOnly)
    : CDialogEx(kTemplate, nullptr, true, true), m_printOut(database, channelList, favoritesOnly),
      m_database(database) {
    m_strTitle = uikit::LoadLibraryString(kTitle);
    // DoModal returns when the dialog closes, so construction lasts as long as the dialog is open
    // and m_nResult is set once it ends. The print object and the title have to be ready before
    // this call.
    m_nResult = DoModal();
}

// The body runs before the members are destroyed, so a window that still exists goes while its
// control objects are alive.
CEPGPrintToolbox::~CEPGPrintToolbox() {
    if (m_hWnd)
        DestroyWindow();
}

// The base class comes first, then the controls are attached, and SetLooks is last because it
// works on the labels and buttons created here.
BOOL CEPGPrintToolbox::OnInitDialog() {
    CDialogEx::OnInitDialog();
    for (const auto& [id, string] : kLabels) {
        m_labels[id] = std::make_unique<CLumeth>();
        m_labels[id]->AttachControlSite(this, id);
    }
    m_fromDate.AttachControlSite(this, kFromDate);
    m_toDate.AttachControlSite(this, kToDate);
    m_fromTime.AttachControlSite(this, kFromTime);
    m_toTime.AttachControlSite(this, kToTime);
    m_columns.AttachControlSite(this, kColumnEdit);
    for (UINT id : {kFromDayUp, kFromDayDown, kToDayUp, kToDayDown, kPrintSetupBtn, kOkBtn, kCancelBtn})
        m_buttons[id] = std::make_unique<CQuorvelCtrlEx>(this, id, 0, CPoint(0, 0), true, false, true);
    // The three switches differ from the buttons above in the sixth argument alone; it is their
    // check state that the click handlers read.
    for (UINT id : {kDescriptionBtn, kPictogramBtn, kRatingBtn})
        m_buttons[id] = std::make_unique<CQuorvelCtrlEx>(this, id, 0, CPoint(0, 0), true, true, true);
    SetLooks();
    return TRUE;
}

void CEPGPrintToolbox::SetLooks() {
    for (const auto& [id, string] : kLabels) {
        m_labels[id]->SetCaption(uikit::LoadLibraryString(string));
        uikit::SkinText(*m_labels[id]);
    }
    // The dates lie on the skin like the labels.
    for (CLumeth* date : {&m_fromDate, &m_toDate})
        uikit::SkinText(*date);
    // GetFontDispatch hands over a reference of its own, which is released once both time controls
    // have the font. Without a font they keep the one they have.
    LPFONTDISP font = s_textFont.GetFontDispatch();
    for (CTempio* time : {&m_fromTime, &m_toTime}) {
        if (font)
            time->SetFont(font);
        time->SetForeColor(static_cast<LONG>(s_crText));
    }
    if (font)
        font->Release();

    for (UINT id : {kFromDayUp, kToDayUp})
        Button(id).SetLooks(260, 264, 0, 263, 0, 0, kNone, 0, nullptr, kNone, kNone, 0);
    for (UINT id : {kFromDayDown, kToDayDown})
        Button(id).SetLooks(262, 261, 0, 265, 0, 0, kNone, 0, nullptr, kNone, kNone, 0);
    for (UINT id : {kDescriptionBtn, kPictogramBtn, kRatingBtn})
        Button(id).SetLooks(202, 201, 202, 238, 200, 0, kNone, 0, &s_buttonFont, s_crButtonText, s_crButtonTextAlt, 0);
    const std::pair<UINT, UINT> captioned[] = {
        {kPrintSetupBtn, kPrintSetupText}, {kOkBtn, kPrintText}, {kCancelBtn, kCancelText}};
    for (const auto& [id, caption] : captioned)
        Button(id).SetLooks(240, 242, 0, 238, 246, 0, kNone, caption, &s_buttonFont, s_crButtonText, s_crButtonTextAlt,
                            0);

    if (LPPICTUREDISP picture = s_editPicture.GetPictureDispatch()) {
        m_columns.SetPicture(picture);
        picture->Release();
    }
    // The count in the look's text colour, readable on the field picture.
    m_columns.SetForeColor(static_cast<LONG>(s_crText));
    m_columns.SetNumbersOnly(1);
    // Two digits at most can be typed; OnKillfocusColumnEdit then brings the number into the
    // permitted range.
    m_columns.SetMaxLength(2);
    CString columns;
    columns.Format("%d", m_printOut.GetColumns());
    m_columns.SetText(columns);

    {
        CResourceManager looks(2);
        const struct {
            UINT id;
            void (CTempio::*set)(LONG);
        } colours[] = {{371, &CTempio::SetBorderColor},
                       {227, &CTempio::SetSideForeColor},
                       {227, &CTempio::SetFocusColor},
                       {368, &CTempio::SetSideBackColor},
                       {369, &CTempio::SetBackColor}};
        // The try block is inside the loop, so one missing colour skips only its own setter and
        // the remaining ones are still applied.
        for (const auto& colour : colours) {
            try {
                const LONG value = static_cast<LONG>(ReadColour(colour.id));
                for (CTempio* time : {&m_fromTime, &m_toTime})
                    (time->*colour.set)(value);
            } catch (const CResourceManagerException&) {
                // A look without this colour leaves the time controls their own.
            }
        }
    }

    // The values come last: switches, dates and times are filled from m_printOut.
    UpdatePictogramBtn();
    UpdateDescriptionBtn();
    UpdateRatingBtn();
    UpdateTimes();
}

// Caption and check state are set together from one value, so the text on the button cannot
// disagree with its state.
void CEPGPrintToolbox::UpdateSwitch(UINT id, bool on) {
    Button(id).SetCaption(uikit::LoadLibraryString(on ? kOn : kOff));
    Button(id).SetCheck(on);
}

void CEPGPrintToolbox::UpdatePictogramBtn() {
    UpdateSwitch(kPictogramBtn, m_printOut.GetIncludePictogram());
}

void CEPGPrintToolbox::UpdateDescriptionBtn() {
    UpdateSwitch(kDescriptionBtn, m_printOut.GetIncludeDescription());
}

void CEPGPrintToolbox::UpdateRatingBtn() {
    UpdateSwitch(kRatingBtn, m_printOut.GetIncludeRating());
}

// The state the button has when the click arrives is stored, and the button is then set from the
// stored value. The other two switches work the same way.
void CEPGPrintToolbox::OnClickPictogramBtn() {
    m_printOut.SetIncludePictogram(Button(kPictogramBtn).GetCheck() != FALSE);
    UpdatePictogramBtn();
}

void CEPGPrintToolbox::OnClickDescriptionBtn() {
    m_printOut.SetIncludeDescription(Button(kDescriptionBtn).GetCheck() != FALSE);
    UpdateDescriptionBtn();
}

void CEPGPrintToolbox::OnClickRatingBtn() {
    m_printOut.SetIncludeRating(Button(kRatingBtn).GetCheck() != FALSE);
    UpdateRatingBtn();
}

void CEPGPrintToolbox::OnKillfocusColumnEdit() {
    const CString text = m_columns.GetText();
    // atoi gives 0 for an empty field or for letters, and clamp lifts that to kMinColumns if it
    // lies below.
    const int columns = std::clamp(std::atoi(text), kMinColumns, kMaxColumns);
    m_printOut.SetColumns(columns);
    // The field shows what is stored, also when it brought the number into range.
    CString stored;
    stored.Format("%d", columns);
    // Compared as text, so a typed "03" that is in range is rewritten as "3" although the number
    // is the same.
    if (stored != text)
        m_columns.SetText(stored);
}

void CEPGPrintToolbox::UpdateTimes() {
    COleDateTime from, to;
    m_printOut.GetTimeRange(from, to);
    m_fromDate.SetCaption(from.Format("%#x"));
    m_toDate.SetCaption(to.Format("%#x"));
    m_fromTime.SetHours(static_cast<short>(from.GetHour()));
    m_fromTime.SetMinutes(static_cast<short>(from.GetMinute()));
    m_toTime.SetHours(static_cast<short>(to.GetHour()));
    m_toTime.SetMinutes(static_cast<short>(to.GetMinute()));
}

// The date comes from m_printOut, since the control holds only hours and minutes. SetTimeRange
// also rewinds the print position.
void CEPGPrintToolbox::OnChangedFromTime() {
    COleDateTime from, to;
    m_printOut.GetTimeRange(from, to);
    m_printOut.SetTimeRange(WithTime(from, m_fromTime), to);
}

void CEPGPrintToolbox::OnChangedToTime() {
    COleDateTime from, to;
    m_printOut.GetTimeRange(from, to);
    m_printOut.SetTimeRange(from, WithTime(to, m_toTime));
}

// Moves one end of the span by `days` and leaves the other alone. A move past the guide's last or
// first day is refused, but the times read at the start stay stored even then.
void CEPGPrintToolbox::MoveDay(bool start, int days) {
    // The time control tells no change of its own: the times shown are taken first, or the move would put the
    // old ones back.
    OnChangedFromTime();
    OnChangedToTime();
    COleDateTime from, to;
    m_printOut.GetTimeRange(from, to);
    // A reference to one of the two locals, so the SetTimeRange call below can pass both ends
    // whichever was moved.
    COleDateTime& moved = start ? from : to;
    moved += COleDateTimeSpan(days, 0, 0, 0);
    // A guide without time slots has the zero date for both ends.
    COleDateTime first, last;
    if (!m_database || !m_database->GetTimeRange(first, last))
        first = last = COleDateTime();
    // Only the limit in the direction of the move is tested, and by day, not time. In a guide from
    // 10 to 16 March, going from the 16th to the 17th is refused, while a date of the 20th may
    // still step back to the 19th.
    if (days > 0 && DayOf(moved) > DayOf(last))
        return;
    if (days < 0 && DayOf(moved) < DayOf(first))
        return;
    m_printOut.SetTimeRange(from, to);
    UpdateTimes();
}

void CEPGPrintToolbox::OnClickFromDayUp() {
    MoveDay(true, 1);
}

void CEPGPrintToolbox::OnClickFromDayDown() {
    MoveDay(true, -1);
}

void CEPGPrintToolbox::OnClickToDayUp() {
    MoveDay(false, 1);
}

void CEPGPrintToolbox::OnClickToDayDown() {
    MoveDay(false, -1);
}

// Controls are read before PrintGuide, which prints from what m_printOut holds; reading the times
// also rewinds it to page 1. PrintGuide returns no result, so the dialog closes whether or not a
// printer was obtained.
void CEPGPrintToolbox::OnClickOkButton() {
    OnChangedFromTime();
    OnChangedToTime();
    // The field may still have the focus, so the count typed into it has not been taken yet.
    OnKillfocusColumnEdit();
    m_printOut.PrintGuide();
    CDialogEx::OnOK();
}

// The printer chosen here stays in the page setup of m_printOut, which PrintGuide asks first for
// its DC.
void CEPGPrintToolbox::OnClickPrintSetupButton() {
    m_printOut.SetupPrinter();
}

// Closes without printing but takes nothing back: switches, margins and a column count already
// accepted were saved when they changed.
void CEPGPrintToolbox::OnClickCancelButton() {
    CDialogEx::OnCancel();
}

void CEPGPrintToolbox::OnClickHelp() {
    OnClickContextHelp();
}
