// The guide window's views and navigation: the four fills of the list, reading a row back, the description with
// its pictograms, day and channel steps with the held-button repeat, the typed entries, the double click and the
// quick timer.
#include "guide/EPGToolbox.h"

#include "guide/EPGSettings.h"
#include "guide/EPGToolboxIds.h"

#include "channels/Channel.h"
#include "channels/ChannelList.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "resources/ResourceManager.h"
#include "uikit/MessageOkDlg.h"

#include "mfc/COleDateTimeSpan.h"
#include "mfc/CWaitCursor.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

using namespace epgtoolbox;

namespace {

constexpr int kTimerPanel = 7;
// Guide channels looked for under one channel number; the guide holds a handful at most.
constexpr int kMaxMatches = 64;
// Programs of one channel's day; a day holds far fewer.
constexpr int kMaxDayRows = 1440;

// Opens the rich text group that kFooter closes, so the two go round the text as a pair. The tab
// stops stand 360 twips, a quarter inch, apart, and \fs16 means 8 points. The blank at the end
// finishes that control word, so text joined on behind it is not read as part of it.
const char kHeader[] =
    "{\\rtf1\\ansi\\deff0\\deftab720{\\fonttbl{\\f0\\fswiss Arial;}}\n{\\colortbl\\red0\\green0\\blue0;}\n"
    "\\deflang1033\\pard\\tx360\\tx720\\tx1080\\tx1440\\tx1800\\tx2160\\tx2520\\tx2880\\tx3240\\tx3600\\tx3960"
    "\\tx4320\\tx4680\\tx5040\\tx5400\\tx5760\\tx6120\\tx6480\\plain\\f3\\fs16 ";
const char kFooter[] = "\n\\par }";
// Shown in place of a programme when the guide's store is missing or damaged.
const char kCannotRead[] = "\\b The program guide cannot read its data.\\b0\\par The guide store of the TV services is "
                           "missing or damaged; until it is written again the guide shows no programmes.";

// A guide text inside the description: the characters that mean something to rich text are escaped, so that
// a title with a brace or a backslash shows as it is.
CString Escaped(const CString& text) {
    CString out;
    for (int i = 0; i < text.GetLength(); ++i) {
        // The cast makes the byte unsigned. As a signed char, 0xE9 would be negative and miss the
        // test for 0x80 and above; as it is, it goes out as \'e9 and the document stays in 7-bit
        // characters.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\' || c == '{' || c == '}') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x80) {
            CString hex;
            hex.Format("\\'%02x", c);
            out += hex;
        } else if (c == '\r' || c == '\n') {
            out += "\\par ";
            // A carriage return with its line feed makes one paragraph break, not two.
            if (c == '\r' && i + 1 < text.GetLength() && text[i + 1] == '\n')
                ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Each guide program at that time of each tuned channel (only the favourites when so asked), every guide channel
// under its number: each(channel number, match index, program).
template <class Each>
void EachProgramAt(CChannelList* channels, bool favoritesOnly, CEPGDatabase& database, const COleDateTime& time,
                   Each each) {
    if (!channels)
        return;
    // One query for every guide channel at that time.
    std::map<int, std::vector<CEPGProgram>> programs;
    database.GetProgramsAt(time, programs);
    // The channel list itself keeps the place of this walk, since the step takes no argument. The
    // callback must not start another walk on the same list, or this one would go on from the
    // wrong place.
    for (CChannel* c = channels->GetFirstTunedChannel(); c; c = channels->GetNextTunedChannel()) {
        if (favoritesOnly && !c->IsFavorite())
            continue;
        const int number = c->GetChannelNumber();
        const auto found = programs.find(number);
        if (found == programs.end())
            continue;
        // The place in the vector is handed on as the match index, with which RowName fetches the
        // call letters. ReadRow searches up to the same cap, so no row is made beyond its reach.
        for (std::size_t i = 0; i < found->second.size() && i < static_cast<std::size_t>(kMaxMatches); ++i)
            each(number, static_cast<int>(i), found->second[i]);
    }
}

// A row's channel column: the number and the guide channel's call letters.
CString RowName(CEPGDatabase& database, int number, int match) {
    CEPGChannel channel;
    database.GetChannel(number, channel, match);
    CString name;
    // Gives, say, "5 VALL". ReadRow takes this text apart again as leading digits, one skipped
    // character and the call letters, so a change of the format has to be made in both places.
    name.Format("%d %s", number, static_cast<LPCSTR>(channel.m_callLetters));
    return name;
}

// The string with its printf fields, in order, replaced by the values given.
CString Fill(CString format, std::initializer_list<CString> values) {
    for (const CString& value : values) {
        // The search starts again from the left for each value: "%d to %d" with 2 and 13 becomes
        // "2 to %d", then "2 to 13". Values must therefore hold no %s or %d themselves. Just the
        // two-character fields are known, and values left over are dropped.
        int at = -1;
        for (int i = 0; i + 1 < format.GetLength(); ++i)
            if (format[i] == '%' && (format[i + 1] == 's' || format[i + 1] == 'd')) {
                at = i;
                break;
            }
        if (at < 0)
            break;
        format = format.Left(at) + value + format.Mid(at + 2);
    }
    return format;
}

// Turns a number into text for Fill, which takes strings even for its %d fields.
CString Number(long n) {
    CString s;
    s.Format("%ld", n);
    return s;
}

// Joins the date of one time with another hour and minute. The list's rows show hours and minutes
// without a date, so their readers take the date from m_currentTime.
COleDateTime OnDay(const COleDateTime& day, int hour, int minute) {
    return COleDateTime(day.GetYear(), day.GetMonth(), day.GetDay(), hour, minute, 0);
}

// The rich edit control calls this until it hands out no bytes. Each call cuts what it gave from
// the front of the text: 5000 characters through a 4096-byte buffer go as 4096, then 904, then 0.
// The cookie's string is used up on the way.
DWORD CALLBACK HandOut(DWORD_PTR cookie, LPBYTE buffer, LONG cb, LONG* pcb) {
    auto* text = reinterpret_cast<CString*>(cookie);
    const LONG n = std::min<LONG>(cb, text->GetLength());
    std::memcpy(buffer, static_cast<LPCSTR>(*text), static_cast<std::size_t>(std::max<LONG>(n, 0)));
    *text = text->Mid(n);
    *pcb = n;
    // Zero tells the control that reading went well; another value would break off the stream.
    return 0;
}

} // namespace

// The view number is the index: 0 is one moment on many channels, 1 one channel's day, 2 a genre
// and 3 a search.
CString CEPGToolbox::ViewName(int view) const {
    return Text(kViewNames[view]);
}

// ---- view set-up ----

void CEPGToolbox::ChangeView() {
    if (!m_bCreated)
        return;
    const int view = View();
    m_list.DeleteAllItems();
    // Deleting column 0 moves the next one into its place, so the loop runs until the call fails
    // because no column is left.
    while (m_list.DeleteColumn(0)) {
    }
    CRect r;
    m_list.GetWindowRect(&r);
    CResourceManager library(1);
    if (view == 1) {
        m_list.InsertColumn(0, Text(kTimeHeader), LVCFMT_LEFT, 60);
        // Both layouts leave 25 pixels of the window's width free: at 400 wide this is 60 + 315,
        // and the three-column form is 60 + 60 + 255. FillList adjusts the widths again once the
        // rows are in.
        m_list.InsertColumn(1, Text(kTitleHeader), LVCFMT_LEFT, r.Width() - 85);
    } else {
        m_list.InsertColumn(0, Text(kChannelHeader), LVCFMT_LEFT, 60);
        m_list.InsertColumn(1, Text(kTimeHeader), LVCFMT_LEFT, 60);
        m_list.InsertColumn(2, Text(kTitleHeader), LVCFMT_LEFT, r.Width() - 145);
    }
    ShowViewControls();
    // The genre view has its entry field hidden, so there is no text to set.
    if (view != 2)
        UpdateTimeChannel();
    FillList();
}

// One entry field serves three views, holding a time, a channel or a search text. In the channel
// view it moves to the narrower place beside the arrow buttons; in the genre view it is hidden.
void CEPGToolbox::ShowViewControls() {
    const int view = View();
    m_texts[kViewName]->SetCaption(ViewName(view));
    m_buttons[kViewButton]->SetCaption(Text(kViewMenuItems[view]));
    for (UINT id : {kChannelUpButton, kChannelDownButton})
        m_buttons[id]->ShowWindow(view == 1 ? SW_SHOW : SW_HIDE);
    m_buttons[kGenreButton]->ShowWindow(view == 2 ? SW_SHOW : SW_HIDE);
    CWnd* field = GetDlgItem(kField);
    if (!field)
        return;
    if (view == 2) {
        field->ShowWindow(SW_HIDE);
        return;
    }
    const CRect& place = view == 1 ? m_channelFieldPlace : m_timeFieldPlace;
    // An empty rectangle means ComputeFieldPlaces has stored nothing yet; moving the field there
    // would shrink it to nothing.
    if (!place.IsRectEmpty())
        field->MoveWindow(&place);
    field->ShowWindow(SW_SHOW);
}

// Takes the field's present position as its place in the time view, so it has to run before
// ShowViewControls first moves the field. Without the field or the button both places stay as they
// were.
void CEPGToolbox::ComputeFieldPlaces() {
    CWnd* field = GetDlgItem(kField);
    CWnd* up = GetDlgItem(kChannelUpButton);
    if (!field || !up)
        return;
    CRect f, u;
    field->GetWindowRect(&f);
    up->GetWindowRect(&u);
    // MoveWindow places a child in its parent's client coordinates, while GetWindowRect gives
    // screen coordinates.
    ScreenToClient(&f);
    ScreenToClient(&u);
    m_timeFieldPlace = f;
    // The field keeps its left edge and height but goes level with the button and ends 5 pixels
    // short of making room for it. A field 120 wide at left 100 and a button 20 wide give a right
    // edge of 100 + 120 - 20 - 5 = 195.
    m_channelFieldPlace = CRect(f.left, u.top, f.left + f.Width() - u.Width() - 5, u.top + f.Height());
}

CString CEPGToolbox::ChannelText() const {
    CEPGChannel channel;
    // GetChannel is not a const method, hence the cast in this const one.
    const_cast<CEPGDatabase&>(m_database).GetChannel(m_currentChannel, channel, m_matchIndex);
    CString text;
    text.Format("%d %s", static_cast<int>(m_currentChannel), static_cast<LPCSTR>(channel.m_callLetters));
    return text;
}

// Writes the accepted state back into the entry field. OnKillfocusTimeChannelEdit relies on this
// to replace a refused entry with the value still in force.
void CEPGToolbox::UpdateTimeChannel() {
    if (!m_bCreated)
        return;
    switch (View()) {
    case 0:
        m_field.SetText(m_currentTime.Format("%H:%M"));
        break;
    case 1:
        m_field.SetText(ChannelText());
        break;
    case 3:
        m_field.SetText(m_searchText);
        break;
    default:
        break;
    }
}

void CEPGToolbox::UpdateDay() {
    if (!m_bCreated)
        return;
    // With the # flag, %x gives the long form of the date in the Microsoft C runtime's notation.
    m_texts[kDayText]->SetCaption(m_currentTime.Format("%#x"));
    m_texts[kDayText]->Invalidate();
}

// ---- the fills ----

void CEPGToolbox::FillList() {
    // The fills read the database without opening it. The handlers further down call Open before
    // FillList and Close after it.
    if (!m_bCreated)
        return;
    switch (View()) {
    case 0:
        FillTimeView();
        break;
    case 1:
        FillChannelView();
        break;
    case 2:
        FillGenreView();
        break;
    default:
        FillSearchView();
        break;
    }
    m_list.AutoSizeColumns(-1);
    // The rows are drawn with wider margins than the sizing leaves: the title column takes the room left, so
    // that titles are not cut while the list has space.
    CHeaderCtrl* header = m_list.GetHeaderCtrl();
    const int last = header ? header->GetItemCount() - 1 : -1;
    if (last >= 0) {
        CRect client;
        m_list.GetClientRect(&client);
        int used = 0;
        for (int c = 0; c < last; ++c)
            used += m_list.GetColumnWidth(c);
        // The last column is widened here but not narrowed. With 400 pixels of client width and
        // 120 used by the others, a title column of 200 grows to 280, while one of 300 stays.
        if (client.Width() - used > m_list.GetColumnWidth(last))
            m_list.SetColumnWidth(last, client.Width() - used);
    }
}

// True when favourites alone are wanted and the channel list has none. The description is
// refreshed here because the callers return at once. Without a channel list the gate stays open,
// and the fill then finds no channels to walk.
bool CEPGToolbox::FavoritesGateClosed() {
    if (!m_bFavoritesOnly || !m_pChannelList || m_pChannelList->GetNumberOfFavoriteChannels() != 0)
        return false;
    UpdateDescription();
    return true;
}

// Appends at the end, so straight afterwards the new row is GetItemCount() - 1, which the fills
// use to select it. The channel view has two columns and drops the third text.
void CEPGToolbox::AddRow(const CString& column0, const CString& column1, const CString& column2) {
    const int row = m_list.InsertItem(m_list.GetItemCount(), column0);
    m_list.SetItemText(row, 1, column1);
    if (View() != 1)
        m_list.SetItemText(row, 2, column2);
}

// A row outside the list is ignored, so FillHourWalk can ask for row 0 even when it found nothing.
void CEPGToolbox::SelectRow(int row) {
    if (row < 0 || row >= m_list.GetItemCount())
        return;
    m_list.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    m_list.EnsureVisible(row, FALSE);
}

// The first selected row, or -1 when there is none.
int CEPGToolbox::SelectedRow() const {
    return m_list.GetNextItem(-1, LVNI_SELECTED);
}

void CEPGToolbox::FillTimeView() {
    CWaitCursor wait;
    // Without a range there is nothing to hold the time to.
    if (m_bRangeValid) {
        // m_last is the end of the range and no longer part of it, so a time at or after it goes
        // back a quarter of an hour: with an end of midnight on 5 November, the time becomes 23:45
        // on the 4th.
        if (m_currentTime < m_first)
            m_currentTime = m_first;
        else if (m_currentTime >= m_last)
            m_currentTime = m_last - COleDateTimeSpan(0, 0, 15, 0);
    }
    if (FavoritesGateClosed())
        return;
    m_list.DeleteAllItems();
    EachProgramAt(m_pChannelList, m_bFavoritesOnly, m_database, m_currentTime,
                  [this](int number, int match, const CEPGProgram& program) {
                      AddRow(RowName(m_database, number, match), program.m_start.Format("%H:%M"), program.m_title);
                      // The current channel's row is picked while the rows are added, so that
                      // UpdateDescription below finds a selection to describe.
                      if (number == m_currentChannel)
                          SelectRow(m_list.GetItemCount() - 1);
                  });
    UpdateTimeChannel();
    UpdateDay();
    UpdateDescription();
}

void CEPGToolbox::FillChannelView() {
    CWaitCursor wait;
    const COleDateTime dayStart = DayStart(m_currentTime);
    const COleDateTime dayEnd = dayStart + COleDateTimeSpan(1, 0, 0, 0);
    const COleDateTime now = COleDateTime::GetCurrentTime();
    m_list.DeleteAllItems();
    // The day's programmes in one query.
    std::vector<CEPGProgram> programs;
    m_database.GetProgramsBetween(m_currentChannel, dayStart, dayEnd, programs, m_matchIndex);
    for (std::size_t i = 0; i < programs.size() && i < static_cast<std::size_t>(kMaxDayRows); ++i) {
        const CEPGProgram& program = programs[i];
        AddRow(program.m_start.Format("%H:%M"), program.m_title, CString());
        // The start counts and the end does not, so where one programme ends as the next begins,
        // the later one is selected. On a day with no programme on the air now, no row is picked
        // here.
        if (program.m_start <= now && now < program.m_end)
            SelectRow(m_list.GetItemCount() - 1);
    }
    UpdateTimeChannel();
    UpdateDescription();
}

// Shared by the genre and the search view: samples the guide once an hour and keeps the programmes
// that the test passes. The walk runs from the present quarter hour to the end of the day of
// m_currentTime; if that day is already over, nothing is asked.
template <class Test> void CEPGToolbox::FillHourWalk(Test passes) {
    CWaitCursor wait;
    const COleDateTime end = DayStart(m_currentTime) + COleDateTimeSpan(1, 0, 0, 0);
    COleDateTime t = QuarterHour(COleDateTime::GetCurrentTime());
    if (FavoritesGateClosed())
        return;
    m_list.DeleteAllItems();
    // From a start of 14:15 the guide is asked at 14:15, 15:15 and so on until 23:15. The end of
    // the day itself is left out, as it belongs to the next day.
    for (; t < end && m_pChannelList; t += COleDateTimeSpan(0, 1, 0, 0))
        EachProgramAt(m_pChannelList, m_bFavoritesOnly, m_database, t,
                      [this, &passes](int number, int match, const CEPGProgram& program) {
                          if (passes(program))
                              AddRow(RowName(m_database, number, match), program.m_start.Format("%H:%M"),
                                     program.m_title);
                      });
    SelectRow(0);
    UpdateDescription();
}

void CEPGToolbox::FillGenreView() {
    FillHourWalk([this](const CEPGProgram& p) { return p.m_genre == m_genre; });
}

void CEPGToolbox::FillSearchView() {
    // The search text is lowered once and each title in a copy, so upper and lower case make no
    // difference and the row still shows the title as it was.
    CString wanted = m_searchText;
    wanted.MakeLower();
    FillHourWalk([&wanted](const CEPGProgram& p) {
        CString title = p.m_title;
        title.MakeLower();
        return title.Find(wanted) >= 0;
    });
}

// ---- rows and the description ----

CEPGToolbox::Row CEPGToolbox::ReadRow(CEPGProgram& program) {
    // The list stores no keys, so the programme is found again from the texts of the selected row.
    // Row starts out as not found, and the caller's program is filled as a side result.
    Row row;
    const int selected = SelectedRow();
    const CString column0 = selected >= 0 ? m_list.GetItemText(selected, 0) : CString();
    if (View() == 1) {
        row.number = m_currentChannel;
        row.matchIndex = m_matchIndex;
        // The channel view's rows carry no channel, so number and match index come from the
        // members. "19:30" gives 19 from its first two characters and 30 from its last two.
        row.time = OnDay(m_currentTime, std::atoi(column0.Left(2)), std::atoi(column0.Right(2)));
        row.found = m_database.GetProgram(m_currentChannel, row.time, program, m_matchIndex);
        return row;
    }
    const CString column1 = selected >= 0 ? m_list.GetItemText(selected, 1) : CString();
    int digits = 0;
    while (digits < column0.GetLength() && std::isdigit(static_cast<unsigned char>(column0[digits])))
        ++digits;
    row.number = std::atol(column0.Left(digits));
    // In "5 VALL" there is one digit, so the number is 5 and the name starts at index 2, past the
    // blank.
    const CString name = column0.Mid(digits + 1);
    row.time = OnDay(m_currentTime, std::atoi(column1.Left(2)), std::atoi(column1.Right(2)));
    // The guide channel whose call letters the row shows; when the guide has changed since the fill and none
    // does, the walk ends at the last guide channel of the number with no program.
    for (int i = 0; i < kMaxMatches; ++i) {
        // Cleared before each try, so that values from a guide channel that turned out not to be
        // the row's do not linger.
        program = CEPGProgram();
        const bool found = m_database.GetProgram(static_cast<int>(row.number), row.time, program, i);
        CEPGChannel channel;
        const bool known = m_database.GetChannel(static_cast<int>(row.number), channel, i);
        // A row without a name accepts the first guide channel. Otherwise the call letters must
        // agree, which tells apart several guide channels under one number.
        if (name.IsEmpty() || (known && channel.m_callLetters == name)) {
            row.matchIndex = i;
            row.found = found;
            return row;
        }
        if (!known)
            break;
    }
    program = CEPGProgram();
    return row;
}

void CEPGToolbox::UpdateDescription() {
    if (!m_bCreated)
        return;
    // The notice and a programme are not exclusive: a store that is damaged but still available
    // shows the notice and then whatever the selected row gives.
    CString document = kHeader;
    if (!m_database.IsAvailable() || m_database.IsDamaged())
        document += kCannotRead;
    if (m_database.IsAvailable()) {
        CEPGProgram program;
        ReadRow(program);
        // An empty title means that the lookup brought nothing, and the text part is left out. The
        // pictograms are still set below, from the flags of the same program.
        if (!program.m_title.IsEmpty()) {
            document += "\\fs30\\b " + Escaped(program.m_title) + "\\b0\\plain\\par " + Escaped(program.m_genre) +
                        "; " + Escaped(program.m_subGenre) + "\\par " + program.m_start.Format("%H:%M") + " - " +
                        program.m_end.Format("%H:%M") + "\\par " + Escaped(program.m_rating) + "\\par " +
                        Escaped(program.m_description);
        }
        const COLORREF none = static_cast<COLORREF>(-1);
        // The order has to match kPictograms, since the same index picks the flag and the button
        // with its two pictures.
        const bool features[] = {program.m_closedCaptioned, program.m_stereo, program.m_rerun};
        for (int i = 0; i < 3; ++i) {
            const auto& [id, off, on] = kPictograms[i];
            m_buttons[id]->SetLooks(features[i] ? on : off, 0, 0, 0, 0, 0, none, 0, nullptr, none, none, 0);
        }
    }
    document += kFooter;
    StreamDescription(document);
}

void CEPGToolbox::StreamDescription(const CString& document) {
    // HandOut eats the string it reads from, so it gets a copy. StreamIn runs to its end before it
    // returns, so a local one lives long enough.
    CString left = document;
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&left), 0, &HandOut};
    m_description.StreamIn(SF_RTF, stream);
}

void CEPGToolbox::OnSelectionNotify(NMHDR*, LRESULT* pResult) {
    if (pResult)
        *pResult = 0;
    m_database.Open();
    const int selected = SelectedRow();
    // atol stops at the first character that is no digit, so "5 VALL" gives 5. The channel view is
    // left out because its first column holds a time.
    if (selected >= 0 && m_database.IsAvailable() && View() != 1)
        m_currentChannel = static_cast<short>(std::atol(m_list.GetItemText(selected, 0)));
    UpdateDescription();
    m_database.Close();
}

void CEPGToolbox::OnDblclkList(NMHDR*, LRESULT* pResult) {
    if (pResult)
        *pResult = 0;
    m_database.Open();
    if (SelectedRow() >= 0 && m_database.IsAvailable()) {
        CEPGProgram program;
        const Row row = ReadRow(program);
        const COleDateTime now = COleDateTime::GetCurrentTime();
        // A double click tunes just to what is on the air at this moment; a row for an earlier or
        // later programme does nothing.
        if (row.found && program.m_start <= now && now < program.m_end) {
            // Set before the message is built, since the message carries m_currentChannel.
            if (View() != 1)
                m_currentChannel = static_cast<short>(row.number);
            CCommandChannelControlMsg tune(CCommandChannelControlMsg::kGoTo, m_currentChannel, false);
            Dispatch(&tune);
            UpdateDescription();
        }
    }
    m_database.Close();
}

void CEPGToolbox::OnClickQuickTimerBtn() {
    {
        CMessageOkDlg ask(nullptr, kProgramTitle, kQuickTimerQuestion, false, true);
        // The inner block ends the dialog object's life before the timer is worked out and sent.
        if (ask.DoModal() != IDOK)
            return;
    }
    const int selected = SelectedRow();
    // The start time stands in the first column of the channel view and in the second of the
    // others.
    const CString column = selected >= 0 ? m_list.GetItemText(selected, View() == 1 ? 0 : 1) : CString();
    const COleDateTime start = OnDay(m_currentTime, std::atoi(column.Left(2)), std::atoi(column.Right(2)));
    m_database.Open();
    CEPGProgram program;
    m_database.GetProgram(m_currentChannel, start, program, m_matchIndex);
    // Times are fractions of a day in a double, so an hour can come out a hair under 3600 seconds.
    // Rounding first gives 3600 and 60 minutes; cutting off 3599.99 would give 59.
    const long seconds = std::lround((program.m_end - program.m_start).GetTotalSeconds());
    const int duration = static_cast<int>(seconds / 60);
    m_database.Close();
    CCommandUpdateQckTimerProgramMsg timer(m_currentChannel, start, duration);
    Dispatch(&timer);
    // The timer's new values are sent before the panel is asked for, so they are on their way when
    // it shows.
    CToolboxShowMsg show(kTimerPanel, 1);
    Dispatch(&show);
}

// ---- days and channels ----

void CEPGToolbox::OnClickDayUp() {
    StepDay(1);
}

void CEPGToolbox::OnClickDayDowm() {
    StepDay(-1);
}

// Moves by whole days and keeps the time of day. A step out of the guide's range beeps and leaves
// m_currentTime alone. In the time view the fill may still pull the new time back inside the
// range.
void CEPGToolbox::StepDay(int days) {
    const COleDateTime t = m_currentTime + COleDateTimeSpan(days, 0, 0, 0);
    if (days > 0 ? !SameOrLaterDay(m_last, t) : !SameOrLaterDay(t, m_first)) {
        MessageBeep(MB_ICONEXCLAMATION);
        return;
    }
    m_currentTime = t;
    UpdateDay();
    m_database.Open();
    FillList();
    m_database.Close();
}

// Takes the first step at once and starts the timer for the further ones. While the button is
// held, only the field and the day follow; the list is filled on release, so that fast stepping
// does not wait for a fill per channel.
void CEPGToolbox::Step(bool up) {
    (up ? m_bUpHeld : m_bDownHeld) = true;
    // OnTimer uses up three ticks before it steps, so the first repeat comes with the fourth tick
    // and a short click moves one channel.
    m_nRepeatDelay = 3;
    m_nRepeatTimer = SetTimer(kRepeatTimer, kRepeatMs, nullptr);
    m_database.Open();
    if (up)
        NextChannel();
    else
        PreviousChannel();
    UpdateDay();
    UpdateTimeChannel();
    m_database.Close();
}

void CEPGToolbox::OnClickChannelTimeUpDown(short, short, LONG, LONG) {
    Step(true);
}

void CEPGToolbox::OnClickChannelTimeDownDown(short, short, LONG, LONG) {
    Step(false);
}

void CEPGToolbox::StopRepeat() {
    if (m_nRepeatTimer && m_hWnd)
        KillTimer(m_nRepeatTimer);
    // Zeroed even when there is no window to kill the timer on. OnTimer and the release handlers
    // read zero as no repeat running, so a tick still in the queue takes no step.
    m_nRepeatTimer = 0;
}

void CEPGToolbox::OnClickChannelTimeUpUp(short, short, LONG, LONG) {
    m_bUpHeld = false;
    // A release that ends no running repeat leaves the list as it is.
    if (!m_nRepeatTimer)
        return;
    StopRepeat();
    m_database.Open();
    FillList();
    m_database.Close();
}

void CEPGToolbox::OnClickChannelTimeDownUp(short, short, LONG, LONG) {
    m_bDownHeld = false;
    if (!m_nRepeatTimer)
        return;
    StopRepeat();
    m_database.Open();
    FillList();
    m_database.Close();
}

void CEPGToolbox::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != kRepeatTimer || !m_nRepeatTimer) {
        CToolbox::OnTimer(nIDEvent);
        return;
    }
    if (m_nRepeatDelay > 0) {
        --m_nRepeatDelay;
        return;
    }
    if (!m_bDownHeld && !m_bUpHeld)
        return;
    m_database.Open();
    // If both buttons count as held, down wins.
    if (m_bDownHeld)
        PreviousChannel();
    else
        NextChannel();
    UpdateDay();
    UpdateTimeChannel();
    m_database.Close();
}

void CEPGToolbox::NextChannel() {
    // Guide channels under the same number come first. With two for channel 5, index 0 goes to 1
    // and stays on 5; the next call tries 2, fails, resets to 0 and moves on to another number.
    ++m_matchIndex;
    CEPGChannel channel;
    if (m_database.GetChannel(m_currentChannel, channel, m_matchIndex))
        return;
    m_matchIndex = 0;
    if (!m_pChannelList)
        return;
    CChannel* found = nullptr;
    if (!m_bFavoritesOnly) {
        // The first larger number met is taken as the next channel, which relies on the tuned
        // channels being walked in rising order.
        for (CChannel* c = m_pChannelList->GetFirstTunedChannel(); c && !found;
             c = m_pChannelList->GetNextTunedChannel())
            if (c->GetChannelNumber() > m_currentChannel)
                found = c;
        if (!found)
            found = m_pChannelList->GetFirstChannel();
    } else if (m_pChannelList->GetNumberOfFavoriteChannels() > 0) {
        for (CChannel* c = m_pChannelList->GetFirstTunedChannel(); c && !found;
             c = m_pChannelList->GetNextTunedChannel())
            if (c->IsFavorite() && c->GetChannelNumber() > m_currentChannel)
                found = c;
        if (!found) {
            // Past the last favourite the step goes round to the first one, provided it is in
            // memory. If no channel is found at all, the number stays and just the match index has
            // gone back to 0.
            CChannel* first = m_pChannelList->GetFirstFavoriteChannel();
            if (first && first->IsInMemory())
                found = first;
        }
    }
    if (found)
        m_currentChannel = found->GetChannelNumber();
}

void CEPGToolbox::PreviousChannel() {
    if (m_matchIndex > 0) {
        --m_matchIndex;
        return;
    }
    if (!m_pChannelList)
        return;
    CChannel* found = nullptr;
    // Does not stop at a hit: in a rising walk the last smaller number is the nearest. With 3, 5
    // and 9 tuned, 5 steps to 3, and 3 finds nothing and goes round to 9.
    for (CChannel* c = m_pChannelList->GetFirstTunedChannel(); c; c = m_pChannelList->GetNextTunedChannel())
        if ((!m_bFavoritesOnly || c->IsFavorite()) && c->GetChannelNumber() < m_currentChannel)
            found = c;
    if (!found && !m_bFavoritesOnly) {
        // The lowest channel steps round to the highest tuned one: the last of the walk.
        for (CChannel* c = m_pChannelList->GetFirstTunedChannel(); c; c = m_pChannelList->GetNextTunedChannel())
            found = c;
    } else if (!found) {
        CChannel* last = nullptr;
        // The walk is bounded by the number of favourites, so it ends even if
        // GetNextFavoriteChannel does not return null after the last one.
        int left = m_pChannelList->GetNumberOfFavoriteChannels();
        for (CChannel* c = m_pChannelList->GetFirstFavoriteChannel(); c && left-- > 0;
             c = m_pChannelList->GetNextFavoriteChannel())
            last = c;
        if (last && last->GetChannelNumber() > 0)
            found = last;
    }
    if (found)
        m_currentChannel = found->GetChannelNumber();
    // The new channel's last guide channel.
    m_matchIndex = 0;
    CEPGChannel channel;
    bool rose = false;
    // Counts up to the first index without a guide channel and then goes one back: two guide
    // channels stop the loop at 2 and leave 1. With none, rose stays false and the index stays 0
    // instead of becoming -1.
    while (m_matchIndex < kMaxMatches && m_database.GetChannel(m_currentChannel, channel, m_matchIndex)) {
        ++m_matchIndex;
        rose = true;
    }
    if (rose)
        --m_matchIndex;
}

// ---- typed entries ----

void CEPGToolbox::OnKillfocusTimeChannelEdit() {
    // The message box of a refused entry takes the focus and can bring this handler in again; the
    // flag stops a second check and a second box.
    if (m_bMessageShown || !m_bCreated)
        return;
    const CString text = m_field.GetText();
    switch (View()) {
    case 0:
        if (text != m_currentTime.Format("%H:%M") && ValidateTime(text)) {
            m_database.Open();
            FillList();
            m_database.Close();
        }
        break;
    case 1: {
        // The field normally holds text such as "5 VALL", which reads as 5 and so counts as
        // unchanged. A negative entry becomes a very large unsigned number and fails the upper
        // limit.
        const long n = std::atol(text);
        if (n != m_currentChannel && ValidateChannel(static_cast<unsigned int>(n))) {
            m_database.Open();
            FillList();
            m_database.Close();
        }
        break;
    }
    case 3:
        if (text != m_searchText) {
            // What follows a star is cut off: "news*" searches for "news".
            const int star = text.Find('*');
            // A star first is kept with the text but starts no search.
            m_searchText = star > 0 ? text.Left(star) : text;
            if (star != 0) {
                m_database.Open();
                FillList();
                m_database.Close();
            }
        }
        break;
    default:
        break;
    }
    m_database.Open();
    UpdateTimeChannel();
    m_database.Close();
}

bool CEPGToolbox::ValidateTime(CString text) {
    // Returns the leading run of allowed characters. The test for '\0' is needed because strchr
    // also finds the terminator of the allowed set.
    const auto lead = [&text](const char* allowed) {
        int n = 0;
        while (n < text.GetLength() && text[n] != '\0' && std::strchr(allowed, text[n]))
            ++n;
        return text.Left(n);
    };
    CString h = lead("0123456789:");
    int hour = -1, minutes = -1;
    const int colon = h.Find(':');
    // Needs at least one character before the colon and exactly two after it. "7:5" and ":30"
    // leave the hour at -1 and are refused below.
    if (colon > 0 && h.GetLength() - colon - 1 == 2) {
        hour = std::atoi(h.Left(colon));
        minutes = std::atoi(h.Mid(colon + 1));
        // For "7:20 pm" h is "7:20" and the wider run "7:20 pm", so the rest is " pm". Trimmed and
        // in capitals it makes the hour 19 and the field's text "7:20PM".
        CString suffix = lead("0123456789:APMapm ").Mid(h.GetLength());
        suffix.TrimLeft(' ');
        suffix.MakeUpper();
        if (suffix.Left(2) == "AM" && hour >= 1 && hour <= 12) {
            h += "AM";
        } else if (suffix.Left(2) == "PM" && hour >= 1 && hour <= 12) {
            h += "PM";
            hour += 12;
        }
    }
    if (hour >= 0 && hour < 24 && minutes >= 0 && minutes < 60) {
        m_field.SetText(h);
        // Whole division moves the minutes down to the quarter, so 19:20 becomes 19:15. The date
        // becomes today's, whichever day was shown before.
        m_currentTime = OnDay(COleDateTime::GetCurrentTime(), hour, minutes / 15 * 15);
        return true;
    }
    const COleDateTime now = COleDateTime::GetCurrentTime();
    // The message shows the present time in both accepted forms, at 15:05 for instance "15:05" and
    // "3:05PM".
    CString twelve;
    twelve.Format("%d:%02d%s", now.GetHour() > 12 ? now.GetHour() - 12 : now.GetHour(), now.GetMinute(),
                  now.GetHour() > 12 ? "PM" : "AM");
    m_bMessageShown = true;
    { CMessageOkDlg box(nullptr, kErrorTitle, Fill(Text(kTimeExamples), {now.Format("%H:%M"), twelve})); }
    m_bMessageShown = false;
    return false;
}

bool CEPGToolbox::ValidateChannel(unsigned int channel) {
    // Both ends of the range count. A number inside it is accepted without asking whether that
    // channel is tuned. Without a channel list every number is refused, and the message names 0
    // and 0 as limits.
    if (m_pChannelList && m_pChannelList->GetMinChannel() <= channel && channel <= m_pChannelList->GetMaxChannel()) {
        m_currentChannel = static_cast<short>(channel);
        return true;
    }
    const long lowest = m_pChannelList ? static_cast<long>(m_pChannelList->GetMinChannel()) : 0;
    const long highest = m_pChannelList ? static_cast<long>(m_pChannelList->GetMaxChannel()) : 0;
    m_bMessageShown = true;
    { CMessageOkDlg box(nullptr, kErrorTitle, Fill(Text(kChannelRange), {Number(lowest), Number(highest)})); }
    m_bMessageShown = false;
    return false;
}
