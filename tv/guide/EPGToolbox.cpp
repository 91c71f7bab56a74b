// The window: its controls and looks, creation and showing, the messages it hears, its menus, the updating and
// no-data states, and the print and web buttons. The views and the navigation are in EPGToolboxViews.cpp.
#include "guide/EPGToolbox.h"

#include "guide/EPGPrintToolbox.h"
#include "guide/EPGSettings.h"
#include "guide/EPGToolboxIds.h"

#include "channels/Channel.h"
#include "channels/ChannelList.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "resources/ResourceManager.h"
#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"
#include "uikit/MessageOkDlg.h"
#include "uikit/MessageSkin.h"

#include "mfc/CWaitCursor.h"
#include "mfc/EventSinkMap.h"

#include <typeinfo>

using namespace epgtoolbox;

namespace {

// Texts of the disabled states: the kit keeps no colour of its own for them.
constexpr COLORREF kDisabledText = RGB(128, 128, 128);
// The guide provider's page, when the machine names none.
constexpr char kDefaultWebAddress[] = "http://www.telvio-guide.example/";

// Argument types of the four mouse handlers (short, short, LONG, LONG). The event sink map unpacks
// the event's arguments by this list, so it and the handlers' signatures must change together.
#define EPG_MOUSE VTS_I2 VTS_I2 VTS_XPOS_PIXELS VTS_YPOS_PIXELS

} // namespace

// Menu picks do not arrive through these maps: the two menus send them as messages to Receive.
BEGIN_MESSAGE_MAP(CEPGToolbox, CToolbox)
ON_WM_KEYUP()
ON_WM_TIMER()
ON_NOTIFY(CListCtrlEx::kCurrentRowNotify, epgtoolbox::kList, OnSelectionNotify)
ON_NOTIFY(NM_DBLCLK, epgtoolbox::kList, OnDblclkList)
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CEPGToolbox, CToolbox)
ON_EVENT(CEPGToolbox, epgtoolbox::kViewButton, kClick, OnClickViewBtn, VTS_NONE)
ON_EVENT(CEPGToolbox, epgtoolbox::kGenreButton, kClick, OnClickGenreBtn, VTS_NONE)
ON_EVENT(CEPGToolbox, epgtoolbox::kDayUpButton, kClick, OnClickDayUp, VTS_NONE)
ON_EVENT(CEPGToolbox, epgtoolbox::kDayDownButton, kClick, OnClickDayDowm, VTS_NONE)
ON_EVENT(CEPGToolbox, epgtoolbox::kChannelUpButton, DISPID_MOUSEDOWN, OnClickChannelTimeUpDown, EPG_MOUSE)
ON_EVENT(CEPGToolbox, epgtoolbox::kChannelUpButton, DISPID_MOUSEUP, OnClickChannelTimeUpUp, EPG_MOUSE)
ON_EVENT(CEPGToolbox, epgtoolbox::kChannelDownButton, DISPID_MOUSEDOWN, OnClickChannelTimeDownDown, EPG_MOUSE)
ON_EVENT(CEPGToolbox, epgtoolbox::kChannelDownButton, DISPID_MOUSEUP, OnClickChannelTimeDownUp, EPG_MOUSE)
ON_EVENT(CEPGToolbox, epgtoolbox::kPrintButton, kClick, OnClickPrint, VTS_NONE)
ON_EVENT(CEPGToolbox, epgtoolbox::kWebButton, kClick, OnClickWebBtn, VTS_NONE)
ON_EVENT(CEPGToolbox, epgtoolbox::kQuickTimerButton, kClick, OnClickQuickTimerBtn, VTS_NONE)
ON_EVENT(CEPGToolbox, epgtoolbox::kField, kFieldFocusLost, OnKillfocusTimeChannelEdit, VTS_NONE)
END_EVENTSINK_MAP()

CEPGToolbox::CEPGToolbox(CWnd* pOwner, CDispatcher* pDispatcher, CChannelList* pChannelList, CEPGSettings* pSettings,
                         bool bFavoritesOnly)
    : CToolbox(pOwner, CPoint(800, 500), "EPG"), m_pSettings(pSettings), m_pChannelList(pChannelList),
      m_webAddress(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Telvio\\EPG", "EPGWebAddress", kDefaultWebAddress),
      m_bFavoritesOnly(bFavoritesOnly) {
    m_nToolboxID = kToolboxID;
    if (pDispatcher)
        AddToDispatcher(pDispatcher);
    // Its load registers the description's window class.
    m_hRichEdit = LoadLibraryA("RichEd32.dll");
    m_list.EnableHeaderSort();
    m_list.ResetSortOrder();
    m_strTitle = Text(kTitle);
    // The guide is open just long enough to read its first and last date, so the range members are
    // set before any window exists.
    m_database.Open();
    m_bRangeValid = m_database.GetTimeRange(m_first, m_last);
    m_database.Close();
}

// The order matters: leaving the dispatchers first keeps messages out of a window being torn down,
// and the description window must be destroyed before the library that holds its window procedure
// is released.
CEPGToolbox::~CEPGToolbox() {
    RemoveFromAllDispatchers();
    StopRepeat();
    if (m_hWnd)
        DestroyWindow();
    if (m_hRichEdit)
        FreeLibrary(m_hRichEdit);
}

// DDX_Control subclasses the template's list and description on the first exchange and leaves them
// alone on later ones. The ActiveX controls are bound in OnInitDialog instead.
void CEPGToolbox::DoDataExchange(CDataExchange* pDX) {
    CToolbox::DoDataExchange(pDX);
    DDX_Control(pDX, kList, m_list);
    DDX_Control(pDX, kDescription, m_description);
}

// Fills both control maps with every ID in kButtons and kTexts. The other methods index them with
// operator[] and no check, which for an ID missing here would insert a null pointer and then use
// it. Returning FALSE tells the dialog manager not to set the focus itself.
BOOL CEPGToolbox::OnInitDialog() {
    CToolbox::OnInitDialog();
    for (UINT id : kButtons)
        m_buttons[id] = std::make_unique<CQuorvelCtrlEx>(this, id, 0, CPoint(0, 0), true, false, true);
    for (UINT id : kTexts) {
        m_texts[id] = std::make_unique<CLumeth>();
        m_texts[id]->AttachControlSite(this, id);
    }
    m_field.AttachControlSite(this, kField);
    return FALSE;
}

// The pointer comparison works because MFC hands out the same CWnd object for the same window
// handle within a thread. The IsChild test covers a control that puts the focus on an inner edit
// window.
bool CEPGToolbox::FieldHasFocus() {
    CWnd* focus = GetFocus();
    CWnd* field = GetDlgItem(kField);
    return focus && field && (focus == field || field->IsChild(focus));
}

// The base handler is deliberately not called: CDialog::OnOK ends the dialog, so Enter would hide
// the guide window.
void CEPGToolbox::OnOK() {
    // Enter in the typed field takes its text; elsewhere it does nothing.
    if (FieldHasFocus())
        OnKillfocusTimeChannelEdit();
}

// Passes a released key on to the dispatched receivers. The message is a local object, so a
// receiver must not keep its address after Dispatch returns.
void CEPGToolbox::OnKeyUp(UINT nChar, UINT, UINT) {
    CCommandKeypadMsg key(nChar);
    Dispatch(&key);
}

// Looks up with find, so an unknown ID gives null and adds no empty entry to the map.
// CreateGenreMenu relies on it too.
CQuorvelCtrlEx* CEPGToolbox::GetButtonForTesting(UINT id) {
    auto it = m_buttons.find(id);
    return it == m_buttons.end() ? nullptr : it->second.get();
}

CLumeth* CEPGToolbox::GetTextForTesting(UINT id) {
    auto it = m_texts.find(id);
    return it == m_texts.end() ? nullptr : it->second.get();
}

// Gives a view from 0 to 3 whatever the registry holds: a stored 7 or -1, or missing settings,
// counts as 0. Callers index the string tables with the result, so this range must hold. The
// stored value itself stays as it is.
int CEPGToolbox::View() const {
    const int view = m_pSettings ? m_pSettings->GetView() : 0;
    return view >= 0 && view <= 3 ? view : 0;
}

// ---- creation and looks ----

void CEPGToolbox::CreateWnd() {
    // Builds the dialog, then the menus, then either a filled view or a greyed one. The guide is
    // opened before the menus because the genre names come from it. m_bCreated is set once dialog
    // and menus exist; until then SetLooks and the disabled-state methods return at once.
    CWaitCursor wait;
    m_strTitle = Text(kTitle);
    {
        CResourceManager library(1);
        // After a failed creation m_bCreated stays false, which keeps the other methods away from
        // controls that were never made.
        if (!Create(kTemplate, m_pOwner)) {
            TRACE_ERROR("CEPGToolbox::CreateWnd -> could not create the dialog\n");
            return;
        }
    }
    m_database.Open();
    // The store may have been filled or emptied since the panel was made: its week as it is now.
    m_bRangeValid = m_database.GetTimeRange(m_first, m_last);
    CreateViewMenu();
    CreateGenreMenu();
    // Rounded down, so a window opened at 20:44 starts at 20:30.
    m_currentTime = QuarterHour(COleDateTime::GetCurrentTime());
    m_bCreated = true;
    // Whole calendar days are compared, both ends included: on the guide's last day the window
    // still opens filled, even at an hour later than the time in m_last.
    if (m_bRangeValid && SameOrLaterDay(m_currentTime, m_first) && SameOrLaterDay(m_last, m_currentTime)) {
        CChannel* current = m_pChannelList ? m_pChannelList->GetCurrentChannel() : nullptr;
        m_currentChannel = current ? current->GetChannelNumber() : 0;
        m_matchIndex = 0;
        // The title of the program now on the current channel becomes the first text for the title
        // search.
        CEPGProgram program;
        m_database.GetProgram(m_currentChannel, m_currentTime, program, 0);
        m_searchText = program.m_title;
        ComputeFieldPlaces();
        ChangeView();
        FillList();
        SetLooks();
        ShowWindow(SW_SHOW);
        m_database.Close();
        return;
    }
    // Reached without a valid range, and also when today lies outside it. The list is not filled,
    // and the disabled state comes last because SetLooks sets the normal colours.
    ComputeFieldPlaces();
    ChangeView();
    SetLooks(); // closes the database
    ShowWindow(SW_SHOW);
    EnterDisabledState(true);
}

void CEPGToolbox::CreateViewMenu() {
    // The item IDs are the view numbers, and Receive hands them to SetView unchanged, so the order
    // of kViewMenuItems must match the views.
    m_viewMenu = std::make_unique<CMMenu>(this, kViewMenu, 12, true, false, 10);
    // The menu acts as a dispatcher of its own: joining it is what brings its selection messages
    // to Receive.
    CReceiver::AddToDispatcher(m_viewMenu.get());
    for (int view = 0; view < 4; ++view)
        m_viewMenu->AddItem(Text(kViewMenuItems[view]), view);
    m_viewMenu->SetSelection(View());
}

void CEPGToolbox::CreateGenreMenu() {
    // Needs the guide open. Item IDs count from zero, so genre 101 is item 0 and genre 113 is item
    // 12.
    m_genreMenu = std::make_unique<CMMenu>(this, kGenreMenu, 12, false, false, 10);
    CReceiver::AddToDispatcher(m_genreMenu.get());
    // A genre the guide does not name keeps the text of the one before it, which the menu holds once.
    CString name;
    for (int genre = kFirstGenre; genre <= kLastGenre; ++genre) {
        m_database.GetGenreName(genre, name);
        m_genreMenu->AddItem(name, genre - kFirstGenre);
    }
    m_genreMenu->SetSelection(0);
    // The chosen genre is kept as its menu text, not as a number; SetLooks puts the same text back
    // on the button.
    m_genre = m_genreMenu->GetItemString(0);
    if (auto* button = GetButtonForTesting(kGenreButton))
        button->SetCaption(m_genre);
}

// Puts the current look, captions and colours on every control, and can be repeated whenever the
// look changes. It opens and closes the guide itself near the end, so a caller that had it open
// must count it as closed afterwards.
void CEPGToolbox::SetLooks() {
    if (!m_bCreated)
        return;
    CResourceManager library(1);
    const int view = View();
    m_texts[kCaption]->SetCaption(Text(kPanelCaption));
    m_texts[kViewName]->SetCaption(ViewName(view));
    // Every text lies on the skin, in its colour.
    for (UINT id : {kCaption, kDayText, kViewName, kFavoritesText})
        uikit::SkinText(*m_texts[id]);
    // The # flag asks for the locale's long date instead of the short numeric one.
    m_texts[kDayText]->SetCaption(m_currentTime.Format("%#x"));
    if (view != 2)
        UpdateTimeChannel();
    m_list.SetFullRowSelect(TRUE);
    // GetPictureDispatch returns a reference that the caller owns, hence the Release once the
    // field has been given the picture. Without a picture the field keeps what it has.
    if (LPPICTUREDISP picture = s_editPicture.GetPictureDispatch()) {
        m_field.SetPicture(picture);
        picture->Release();
    }
    // The time or channel in the look's text colour, readable on its field picture (grey while disabled).
    if (m_field.GetReadOnly() == 0)
        m_field.SetForeColor(static_cast<LONG>(s_crText));
    // All bits set. RGB leaves the top byte zero, so this can never equal a real colour.
    const COLORREF none = static_cast<COLORREF>(-1);
    m_buttons[kViewButton]->SetLooks(202, 201, 0, 238, 200, 0, none, 0, &s_buttonFont, s_crButtonText,
                                     s_crButtonTextAlt, 0);
    m_buttons[kViewButton]->SetCaption(Text(kViewMenuItems[view]));
    m_buttons[kDayUpButton]->SetLooks(260, 264, 0, 453, 263, 0, none, 0, &s_buttonFont, s_crButtonText,
                                      s_crButtonTextAlt, kDayUpTip);
    m_buttons[kDayDownButton]->SetLooks(262, 261, 0, 452, 265, 0, none, 0, &s_buttonFont, s_crButtonText,
                                        s_crButtonTextAlt, kDayDownTip);
    m_buttons[kChannelUpButton]->SetLooks(260, 264, 0, 453, 263, 0, none, 0, &s_buttonFont, s_crButtonText,
                                          s_crButtonTextAlt, kChannelUpTip);
    m_buttons[kChannelDownButton]->SetLooks(262, 261, 0, 452, 265, 0, none, 0, &s_buttonFont, s_crButtonText,
                                            s_crButtonTextAlt, kChannelDownTip);
    for (const auto& [id, caption] : {std::pair{kPrintButton, kPrintCaption}, std::pair{kWebButton, kWebCaption},
                                      std::pair{kQuickTimerButton, kQuickTimerCaption}})
        m_buttons[id]->SetLooks(240, 242, 0, 238, 246, 0, none, caption, &s_buttonFont, s_crButtonText,
                                s_crButtonTextAlt, 0);
    m_buttons[kGenreButton]->SetLooks(240, 242, 0, 244, 246, 0, none, 0, &s_buttonFont, s_crButtonText,
                                      s_crButtonTextAlt, 0);
    // The genre is text from the guide and has no string ID, so it is set separately; SetLooks
    // above got 0 where the print, web and timer buttons pass their caption ID.
    m_buttons[kGenreButton]->SetCaption(m_genre);
    // All three return to the picture without the feature before UpdateDescription runs for the
    // selected program.
    for (const auto& [id, off, on] : kPictograms) {
        (void)on;
        m_buttons[id]->SetLooks(off, 0, 0, 0, 0, 0, none, 0, nullptr, none, none, 0);
    }
    ShowViewControls();
    m_database.Open();
    UpdateDescription();
    UpdateFavorite();
    m_database.Close();
    // The controls were just re-skinned in their normal colours: a disabled state is shown again.
    if (m_bUpdating)
        EnterDisabledState(false);
    else if (m_bNoData)
        EnterDisabledState(true);
}

// Changes the label alone. The list follows when the caller also runs FillList, as Receive does.
void CEPGToolbox::UpdateFavorite() {
    if (!m_bCreated)
        return;
    m_texts[kFavoritesText]->SetCaption(Text(m_bFavoritesOnly ? kFavoritesOnly : kAllChannels));
    m_texts[kFavoritesText]->Invalidate();
}

// ---- messages ----

void CEPGToolbox::Receive(CMessage* message) {
    // The type must match exactly, so a class derived from one of these messages would not be
    // recognised. Every message, handled or not, goes on to the base class at the end.
    const std::type_info& type = typeid(*message);
    if (type == typeid(CToolboxShowMsg)) {
        auto* show = static_cast<CToolboxShowMsg*>(message);
        // The guide returns to the tuned channel and the present quarter hour instead of staying
        // where the user last browsed. Without a current channel the number is 0.
        CChannel* current = m_pChannelList ? m_pChannelList->GetCurrentChannel() : nullptr;
        m_currentChannel = current ? current->GetChannelNumber() : 0;
        m_matchIndex = 0;
        m_currentTime = QuarterHour(COleDateTime::GetCurrentTime());
        if (m_bCreated && show->GetShow() && show->GetToolboxID() == kToolboxID && View() != 2) {
            m_database.Open();
            UpdateTimeChannel();
            m_database.Close();
        }
    } else if (type == typeid(CMMenuSelectionMsg)) {
        auto* selection = static_cast<CMMenuSelectionMsg*>(message);
        const int item = selection->GetItemID();
        if (selection->GetMenuID() == kViewMenu && item >= 0 && item <= 3) {
            m_database.Open();
            // The setting changes before ChangeView runs, because View() reads the view from
            // there.
            m_pSettings->SetView(item);
            ChangeView();
            m_database.Close();
        } else if (selection->GetMenuID() == kGenreMenu && item >= 0) {
            m_database.Open();
            m_genre = m_genreMenu->GetItemString(item);
            m_genreMenu->SetSelection(item);
            m_buttons[kGenreButton]->SetCaption(m_genre);
            ChangeView();
            m_database.Close();
        }
    } else if (type == typeid(CCommandUseFavoritesMsg)) {
        // Taken even before the window exists, so a window created later starts with the right
        // choice.
        m_bFavoritesOnly = static_cast<CCommandUseFavoritesMsg*>(message)->GetFavoritesOnly() != 0;
        if (m_bCreated) {
            m_database.Open();
            UpdateFavorite();
            FillList();
            m_database.Close();
        }
    } else if (type == typeid(CEpgEvent) && m_bCreated) {
        // Events other than start and done change nothing here. Before creation they are all
        // skipped, since CreateWnd reads the range afresh.
        const int event = static_cast<CEpgEvent*>(message)->GetEvent();
        if (event == kGuideUpdateStarted) {
            m_bUpdating = true;
            EnterDisabledState(false);
        } else if (event == kGuideUpdateDone) {
            m_database.Open();
            // Cleared first, as SetLooks would grey the controls again while it is set.
            // LeaveDisabledState then drops the no-data flag, and the new range decides whether
            // that state comes straight back.
            m_bUpdating = false;
            LeaveDisabledState();
            m_bRangeValid = m_database.GetTimeRange(m_first, m_last);
            if (!m_bRangeValid)
                EnterDisabledState(true);
            ChangeView();
            FillList();
            m_database.Close();
        }
    }
    CToolbox::Receive(message);
}

// ---- the disabled states ----

void CEPGToolbox::EnterDisabledState(bool noData) {
    // Greys the window while the guide is being updated (noData false) or has nothing to show
    // (noData true). The flags outlast the call so that SetLooks can show the state again after
    // re-skinning. A call with false leaves m_bNoData as it was; LeaveDisabledState clears it.
    if (!m_bCreated)
        return;
    if (noData)
        m_bNoData = true;
    const int view = View();
    for (UINT id : {kViewButton, kDayUpButton, kDayDownButton})
        m_buttons[id]->Enable(FALSE);
    if (view == 2)
        m_buttons[kGenreButton]->Enable(FALSE);
    // The cases follow the views: 0 and 1 use the field and the channel buttons, 3 the field
    // without them, and 2 the genre button instead.
    if (view != 2) {
        if (view != 3) {
            m_buttons[kChannelUpButton]->Enable(FALSE);
            m_buttons[kChannelDownButton]->Enable(FALSE);
        }
        m_field.SetForeColor(static_cast<LONG>(RGB(191, 191, 191)));
        // SetLooks reads this back: a read-only field keeps its grey when the look is applied.
        m_field.SetReadOnly(1);
        m_field.SetText(m_field.GetText());
    }
    for (UINT id : {kPrintButton, kQuickTimerButton})
        m_buttons[id]->Enable(FALSE);
    // Without data the provider's page is the one way left to get some.
    if (!noData)
        m_buttons[kWebButton]->Enable(FALSE);
    m_list.EnableWindow(FALSE);
    m_description.EnableWindow(FALSE);
    // The greyed labels are disabled as the controls beside them are.
    for (UINT id : {kCaption, kDayText, kFavoritesText}) {
        m_texts[id]->SetForeColor(static_cast<LONG>(kDisabledText));
        m_texts[id]->EnableWindow(FALSE);
    }
    if (view == 2) {
        m_texts[kViewName]->SetForeColor(static_cast<LONG>(kDisabledText));
        m_texts[kViewName]->EnableWindow(FALSE);
    }
}

void CEPGToolbox::LeaveDisabledState() {
    if (!m_bCreated)
        return;
    // Clears the no-data flag but not m_bUpdating, which the caller must reset itself. The
    // branches below mirror those of EnterDisabledState, so a control added to one belongs in the
    // other.
    m_bNoData = false;
    const int view = View();
    for (UINT id : {kViewButton, kDayUpButton, kDayDownButton, kPrintButton, kWebButton, kQuickTimerButton})
        m_buttons[id]->Enable(TRUE);
    if (view == 2)
        m_buttons[kGenreButton]->Enable(TRUE);
    if (view == 0 || view == 1) {
        m_buttons[kChannelUpButton]->Enable(TRUE);
        m_buttons[kChannelDownButton]->Enable(TRUE);
    }
    if (view != 2) {
        m_field.SetForeColor(static_cast<LONG>(s_crText));
        m_field.SetReadOnly(0);
        m_field.SetText(m_field.GetText());
    }
    m_list.EnableWindow(TRUE);
    m_description.EnableWindow(TRUE);
    // The view name is restored in every view although only view 2 greys it; elsewhere this sets
    // the state it already has.
    for (UINT id : {kCaption, kDayText, kFavoritesText, kViewName}) {
        m_texts[id]->SetForeColor(static_cast<LONG>(s_crText));
        m_texts[id]->EnableWindow(TRUE);
    }
}

// ---- menus, print and web ----

void CEPGToolbox::OnClickViewBtn() {
    // Opens the menu at the mouse, in screen coordinates. The choice comes back later through
    // Receive.
    CPoint cursor;
    GetCursorPos(&cursor);
    m_viewMenu->Activate(cursor.x, cursor.y);
}

void CEPGToolbox::OnClickGenreBtn() {
    CRect r;
    // Screen coordinates again: the menu's corner goes to the button's lower left, so it drops
    // down from the button.
    m_buttons[kGenreButton]->GetWindowRect(&r);
    m_genreMenu->Activate(r.left, r.bottom);
}

void CEPGToolbox::OnClickPrint() {
    // The dialog takes the focus, and the field's entry, taken at its focus loss, opens and closes the guide:
    // it is taken first, or it would close the guide under the dialog's print.
    if (FieldHasFocus())
        m_list.SetFocus();
    // The dialog borrows this database by pointer and needs it open for its whole run, so Close
    // must wait until the constructor has returned.
    m_database.Open();
    // The dialog runs inside its constructor.
    delete new CEPGPrintToolbox(this, &m_database, m_pChannelList, m_bFavoritesOnly);
    m_database.Close();
}

void CEPGToolbox::OnClickWebBtn() {
    // Looks for a registered browser first, in two steps: the default value of .htm names a class,
    // say htmlfile, and htmlfile\shell\open\command must then hold a command. The command is only
    // tested for being there; the shell opens the page.
    bool browser = false;
    char className[256] = {};
    // The size goes in as the buffer's bytes and comes back as the value's. A value that does not
    // fit makes the query fail, which counts as having no browser.
    LONG size = sizeof className;
    if (RegQueryValueA(HKEY_CLASSES_ROOT, ".htm", className, &size) == ERROR_SUCCESS && className[0]) {
        CString key = CString(className) + "\\shell\\open\\command";
        // The suffix has 19 characters, so a class name of up to 237 passes; a longer one ends in
        // the no-browser message.
        if (key.GetLength() <= 256) {
            char command[1024] = {};
            LONG commandSize = sizeof command;
            browser =
                RegQueryValueA(HKEY_CLASSES_ROOT, key, command, &commandSize) == ERROR_SUCCESS && command[0] != '\0';
        }
    }
    if (!browser) {
        CMessageOkDlg box(nullptr, kErrorTitle, kNoBrowser);
        return;
    }
    // info.lpFile points into this copy, so it has to live until ShellExecuteExA returns.
    const CString address = m_webAddress;
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    // Makes the call wait until a DDE conversation with the browser is finished before it returns.
    info.fMask = SEE_MASK_FLAG_DDEWAIT;
    info.lpVerb = "open";
    info.lpFile = address;
    info.nShow = SW_SHOWNORMAL;
    // The result is not needed: without SEE_MASK_FLAG_NO_UI the shell reports a failure to the
    // user itself.
    ShellExecuteExA(&info);
}
