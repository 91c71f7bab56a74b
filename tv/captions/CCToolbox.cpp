/*
 * Runs the caption settings panel: it shows the values held by CCCSettings and turns clicks, menu
 * choices and field entries into changes. Some handlers store the value themselves, others send a
 * CCommandSetupCCMsg and leave the change to its receivers; the controls are then set again from
 * the settings. UpdateKeywordDetection fills m_actionFlags, from which UpdateRecTime and
 * UpdateWordsOperator decide which rows show, and CloseHiddenRows closes the gaps. Until CreateWnd
 * has set m_bCreated, SetLooks and the updates defined here return at once.
 */
#include "CCToolbox.h"

#include "CCKeywordDetectionMsg.h"
#include "CCSettings.h"
#include "KestoStrIds.h"
#include "KeywordList.h"

#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PlaybackMessages.h"
#include "resources/ResourceManager.h"
#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"
#include "uikit/MessageOkDlg.h"
#include "uikit/MessageSkin.h"

#include "mfc/CFileDialog.h"
#include "mfc/EventSinkMap.h"

#include <cstdlib>
#include <iterator>
#include <span>
#include <typeinfo>

namespace {

// Controls of template 111.
constexpr UINT kServiceButton = 1027, kShowButton = 1104, kExportButton = 1110, kSaveAsButton = 1226;
constexpr UINT kBrowseCaption = 1583; // three dots alone are too faint to read on the button
constexpr UINT kFileText = 1042, kActionButton = 1098, kRecTimeField = 1105, kOperatorButton = 1099;
constexpr UINT kDelayField = 1107, kKeywordList = 1136, kAddButton = 1101, kDeleteButton = 1100;
constexpr UINT kEditButton = 1103, kActionLabel = 1097;
constexpr UINT kRecTimeLabels[] = {1112, 1118}, kOperatorLabel = 1121, kDelayLabels[] = {1120, 1114};
// Labels and their strings.
constexpr std::pair<UINT, UINT> kLabels[] = {{1112, 94},  {1118, 91},  {1121, 95},  {1120, 252},
                                             {1114, 253}, {1108, 198}, {1093, 199}, {1117, 200},
                                             {1102, 201}, {1095, 181}, {1122, 182}, {1097, 190}};
// Strings.
constexpr UINT kTitle = 42, kServiceBase = 81, kActionBase = 47, kOn = IDS_SWITCH_ON, kOff = IDS_SWITCH_OFF,
               kAnyWords = 66;
constexpr UINT kAllWords = 65, kRecTimeRange = 77, kNotACaptionFile = 180, kSaveAsTip = 173, kAddTip = 1386;
constexpr UINT kDeleteTip = 1387, kEditTip = 23;
// The keyword buttons' faces carry no picture of their own: they say what they do.
constexpr UINT kAddCaption = 1430, kDeleteCaption = 1431, kEditCaption = 1429;
// The numbers serve three uses that must agree: item ids of the action menu, the value stored by
// SetKeywordDetection and the index into m_actionFlags.
constexpr int kActionNone = 0, kActionSaveText = 2, kActionRecord = 3;
// Events of the controls.
constexpr DISPID kClick = -600, kFieldFocusLost = 3;
// The colour of a label while input is blocked.
constexpr COLORREF kBlocked = RGB(128, 128, 128);

CString Text(UINT id) {
    return uikit::LoadLibraryString(id);
}

} // namespace

BEGIN_MESSAGE_MAP(CCCToolbox, CToolbox)
ON_WM_KEYUP()
ON_MESSAGE(CCCToolbox::kKeywordFoundMessage, OnKeywordFound)
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CCCToolbox, CToolbox)
ON_EVENT(CCCToolbox, kShowButton, kClick, OnClickShowBtn, VTS_NONE)
ON_EVENT(CCCToolbox, kExportButton, kClick, OnClickExportToFileBtn, VTS_NONE)
ON_EVENT(CCCToolbox, kServiceButton, kClick, OnClickTypeBtn, VTS_NONE)
ON_EVENT(CCCToolbox, kActionButton, kClick, OnClickKwDetectionButton, VTS_NONE)
ON_EVENT(CCCToolbox, kOperatorButton, kClick, OnClickWordsOperator, VTS_NONE)
ON_EVENT(CCCToolbox, kSaveAsButton, kClick, OnClickSaveAsButton, VTS_NONE)
ON_EVENT(CCCToolbox, kRecTimeField, kFieldFocusLost, OnKillfocusEditKwRectime, VTS_NONE)
ON_EVENT(CCCToolbox, kDelayField, kFieldFocusLost, OnKillfocusEditKwDelay, VTS_NONE)
ON_EVENT(CCCToolbox, kAddButton, kClick, OnClickAddKeyword, VTS_NONE)
ON_EVENT(CCCToolbox, kDeleteButton, kClick, OnClickDeleteKeyword, VTS_NONE)
ON_EVENT(CCCToolbox, kEditButton, kClick, OnClickEditKeyword, VTS_NONE)
END_EVENTSINK_MAP()

CCCToolbox::CCCToolbox(CWnd* pOwner, CDispatcher* pController, CCCSettings* pSettings)
    : CToolbox(pOwner, CPoint(400, 200), "Closed Captioning"), m_pSettings(pSettings),
      m_pKeywordList(pSettings->GetKeywordList()) {
    m_nToolboxID = kToolboxID;
    m_strTitle = Text(kTitle);
    if (pController)
        AddToDispatcher(pController);
}

CCCToolbox::~CCCToolbox() {
    RemoveFromAllDispatchers();
    if (m_hWnd)
        DestroyWindow();
}

void CCCToolbox::DoDataExchange(CDataExchange* pDX) {
    CToolbox::DoDataExchange(pDX);
}

BOOL CCCToolbox::OnInitDialog() {
    CToolbox::OnInitDialog();
    // The controls live in maps keyed by template id, so that later code can reach them with
    // m_buttons[id]; an id missing here would give a null pointer there.
    for (UINT id : {kServiceButton, kShowButton, kExportButton, kSaveAsButton, kActionButton, kOperatorButton,
                    kAddButton, kDeleteButton, kEditButton})
        m_buttons[id] = std::make_unique<CQuorvelCtrlEx>(this, id, 0, CPoint(0, 0), true, false, true);
    m_buttons[kShowButton]->SetTwoState(TRUE);
    m_buttons[kExportButton]->SetTwoState(TRUE);
    for (const auto& [id, string] : kLabels) {
        m_texts[id] = std::make_unique<CLumeth>();
        m_texts[id]->AttachControlSite(this, id);
    }
    m_texts[kFileText] = std::make_unique<CLumeth>();
    m_texts[kFileText]->AttachControlSite(this, kFileText);
    m_recTimeField.AttachControlSite(this, kRecTimeField);
    m_delayField.AttachControlSite(this, kDelayField);
    // The list control stays the template's own; m_editor takes over its messages.
    if (CWnd* list = GetDlgItem(kKeywordList))
        m_editor.SubclassWindow(list->GetSafeHwnd());
    return TRUE;
}

void CCCToolbox::CreateWnd() {
    {
        // The template is the string library's.
        CResourceManager library(1);
        // If the dialog cannot be made, m_bCreated stays false and the panel's updates remain
        // without effect.
        if (!Create(kTemplate, m_pOwner)) {
            TRACE_ERROR("CCCToolbox::CreateWnd -> could not create the dialog\n");
            return;
        }
    }
    CreateCCTypeMenu();
    CreateKeywordDetectionMenu();
    CreateWordsOperatorMenu();
    m_editor.SetCurrentList(m_pKeywordList);
    // The template's positions have to be taken before the updates below hide and move rows.
    // Create has already run OnInitDialog, so the controls exist.
    KeepLayout();
    m_bCreated = true;
    SetLooks();
    SetFileName();
    UpdateShowButton();
    UpdateCCType();
    UpdateKeywordDetection();
    UpdateWordsOperator();
    UpdateExportButton();
    // A time shift message that came before the window existed only set the flag; its effect on
    // the buttons is applied now.
    if (m_bTimeShift)
        ApplyTimeShiftState(true);
}

void CCCToolbox::CreateCCTypeMenu() {
    m_serviceMenu = std::make_unique<CMMenu>(this, kServiceMenu, 16, false, false, 0);
    // Item i carries string 82 + i, and Receive turns it into service i + 1. Item 0 thus shows
    // string 82, the same one UpdateCCType picks for service 1.
    for (int i = 0; i < 4; ++i)
        m_serviceMenu->AddItem(Text(kServiceBase + 1 + i), i);
    CReceiver::AddToDispatcher(m_serviceMenu.get());
}

void CCCToolbox::CreateKeywordDetectionMenu() {
    m_actionMenu = std::make_unique<CMMenu>(this, kActionMenu, 16, false, false, 0);
    for (int i = 0; i < 4; ++i)
        m_actionMenu->AddItem(Text(kActionBase + i), i);
    CReceiver::AddToDispatcher(m_actionMenu.get());
}

void CCCToolbox::CreateWordsOperatorMenu() {
    m_operatorMenu = std::make_unique<CMMenu>(this, kOperatorMenu, 16, false, false, 0);
    // Id 1 must stay the all-words entry: UpdateWordsOperator compares the stored value with 1.
    m_operatorMenu->AddItem(Text(kAnyWords), 0);
    m_operatorMenu->AddItem(Text(kAllWords), 1);
    m_operatorMenu->SetSelection(static_cast<int>(m_pSettings->GetWordsOperator()));
    CReceiver::AddToDispatcher(m_operatorMenu.get());
}

void CCCToolbox::SetLooks() {
    if (!m_bCreated)
        return;
    for (const auto& [id, string] : kLabels) {
        m_texts[id]->SetCaption(Text(string));
        uikit::SkinText(*m_texts[id]);
    }
    uikit::SkinText(*m_texts[kFileText]);
    const COLORREF none = static_cast<COLORREF>(-1);
    for (UINT id : {kServiceButton, kSaveAsButton})
        m_buttons[id]->SetLooks(202, 201, 0, 238, 200, 0, none, 0, &s_buttonFont, s_crButtonText, s_crButtonTextAlt,
                                id == kSaveAsButton ? kSaveAsTip : 0);
    m_buttons[kSaveAsButton]->SetCaption(Text(kBrowseCaption));
    for (UINT id : {kShowButton, kExportButton})
        m_buttons[id]->SetLooks(202, 201, 202, 238, 200, 0, none, 0, &s_buttonFont, s_crButtonText, s_crButtonTextAlt,
                                0);
    for (UINT id : {kActionButton, kOperatorButton, kAddButton, kDeleteButton, kEditButton}) {
        const UINT tip = id == kAddButton      ? kAddTip
                         : id == kDeleteButton ? kDeleteTip
                         : id == kEditButton   ? kEditTip
                                               : 0;
        m_buttons[id]->SetLooks(240, 242, 0, 244, 246, 0, none, 0, &s_buttonFont, s_crButtonText, s_crButtonTextAlt,
                                tip);
    }
    m_buttons[kAddButton]->SetCaption(Text(kAddCaption));
    m_buttons[kDeleteButton]->SetCaption(Text(kDeleteCaption));
    m_buttons[kEditButton]->SetCaption(Text(kEditCaption));
    if (LPPICTUREDISP picture = s_editPicture.GetPictureDispatch()) {
        m_recTimeField.SetPicture(picture);
        m_delayField.SetPicture(picture);
        // GetPictureDispatch hands over a reference of its own; it is released once both fields
        // have been given the picture.
        picture->Release();
    }
    // The numbers in the look's text colour, readable on its field picture.
    m_recTimeField.SetForeColor(static_cast<LONG>(s_crText));
    m_delayField.SetForeColor(static_cast<LONG>(s_crText));
    UpdateExportButton();
    UpdateShowButton();
    UpdateKeywordDetection();
    // Comes last so that the disabled button and the grey label are set after the skinning above.
    if (s_bInputBlocked)
        BlockInput();
}

void CCCToolbox::SaveSettings() {
    // The exception ends here so that the base class still saves its part. It was thrown by
    // pointer, hence the Delete.
    try {
        m_pSettings->Save();
    } catch (CFileException* e) {
        e->Delete();
        TRACE_ERROR("CCCToolbox::SaveSettings -> Problem saving the keyword list\n");
    }
    CToolbox::SaveSettings();
}

void CCCToolbox::BlockInput() {
    CToolbox::BlockInput();
    if (!m_bCreated)
        return;
    // Blocking stores the action none instead of merely hiding the choice. UnBlockInput enables
    // the button but does not bring the former action back, so the user chooses again.
    m_pSettings->SetKeywordDetection(kActionNone);
    UpdateKeywordDetection();
    m_buttons[kActionButton]->Enable(FALSE);
    m_texts[kActionLabel]->SetForeColor(static_cast<LONG>(kBlocked));
}

void CCCToolbox::UnBlockInput() {
    CToolbox::UnBlockInput();
    if (!m_bCreated)
        return;
    m_buttons[kActionButton]->Enable(TRUE);
    m_texts[kActionLabel]->SetForeColor(static_cast<LONG>(s_crText));
}

// Taken by value so that callers can pass a temporary while Dispatch gets an address. The message
// ends with this call, so a receiver may not keep the pointer.
void CCCToolbox::Send(CCommandSetupCCMsg message) {
    Dispatch(&message);
}

// ---- buttons and fields ----

void CCCToolbox::OnClickShowBtn() {
    // The check state is only a request. UpdateShowButton reads the setting afterwards, so a
    // button whose request was not taken up returns to its former state.
    Send(CCommandSetupCCMsg(CCommandSetupCCMsg::kDisplay, m_buttons[kShowButton]->GetCheck() ? 1 : 0));
    UpdateShowButton();
}

void CCCToolbox::OnClickExportToFileBtn() {
    Send(CCommandSetupCCMsg(CCommandSetupCCMsg::kExport, m_buttons[kExportButton]->GetCheck() ? 1 : 0));
    UpdateExportButton();
}

void CCCToolbox::OnClickTypeBtn() {
    CRect r;
    m_buttons[kServiceButton]->GetWindowRect(&r);
    m_serviceMenu->Activate(r.left, r.bottom);
}

void CCCToolbox::OnClickKwDetectionButton() {
    CRect r;
    m_buttons[kActionButton]->GetWindowRect(&r);
    m_actionMenu->Activate(r.left, r.bottom);
}

void CCCToolbox::OnClickWordsOperator() {
    m_operatorMenu->Activate();
}

void CCCToolbox::OnClickSaveAsButton() {
    const CString stored = m_pSettings->GetFileName();
    const int dot = stored.ReverseFind('.');
    // Takes off the extension, so "C:\Docs\CC.txt" is offered as "C:\Docs\CC". A dot inside a
    // folder name, as in "C:\my.docs\CC", is before the last backslash and is left alone.
    const CString start = dot > stored.ReverseFind('\\') ? stored.Left(dot) : stored;
    // No overwrite question: the export appends to a file that exists.
    CFileDialog dialog(FALSE, "txt", start, OFN_HIDEREADONLY,
                       "Text Only (*.txt)|*.txt|Rich Text Format (*.rtf)|*.rtf||", this);
    if (dialog.DoModal() == IDOK)
        TakeChosenFile(dialog.GetPathName());
}

// Accepts a path only with the extension txt or rtf and then keeps name and format in step, as
// both derive from the same extension. Any other path changes nothing, brings a message and
// returns false.
bool CCCToolbox::TakeChosenFile(const CString& path) {
    const int dot = path.ReverseFind('.');
    const int slash = path.ReverseFind('\\');
    const CString extension = dot > slash ? path.Mid(dot + 1) : CString();
    if (extension == "txt" || extension == "rtf") {
        m_pSettings->SetFileName(path);
        SetFileName();
        m_pSettings->SetSaveFormat(extension == "rtf" ? eCaptionRTF : eCaptionText);
        return true;
    }
    CString name = path.Mid(slash + 1);
    // A name of 40 characters is cut to 15 + 3 + 15 = 33, keeping its start and its end visible.
    if (name.GetLength() > 35)
        name = name.Left(15) + "..." + name.Right(15);
    CMessageOkDlg box(this, kTitle, name + "\n" + Text(kNotACaptionFile));
    return false;
}

void CCCToolbox::OnKillfocusEditKwRectime() {
    // The message box takes the focus from the field, which reports that as well: one box is enough.
    if (m_bCheckingRecTime)
        return;
    m_bCheckingRecTime = true;
    // Clears the flag on every way out, an exception included; left set, it would turn off all
    // later checks of the field.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_bCheckingRecTime};
    const CString text = m_recTimeField.GetText();
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // strtod leaves end at the start of the text when it finds no number, and that counts as 0.
    // "12abc" gives 12.
    const double minutes = end && end != static_cast<LPCSTR>(text) ? value : 0.0;
    if (minutes < 0.0 || minutes > kMaxRecTime) {
        // The string's one number is the limit.
        CString message = Text(kRecTimeRange);
        message.Replace("%d", "120");
        CMessageOkDlg box(this, kTitle, message);
    } else {
        m_pSettings->SetRecTime(static_cast<float>(minutes));
    }
    // Puts the stored value back into the field, so a refused entry disappears, and 12.6 is shown
    // as 13 though 12.6 is kept.
    UpdateRecTime();
}

void CCCToolbox::OnKillfocusEditKwDelay() {
    // atoi gives 0 for an empty or wordy entry, which is raised to 1; "20" stays 20 and "-5" is
    // stored as 1.
    int delay = std::atoi(m_delayField.GetText());
    if (delay == 0) {
        delay = 1;
        m_delayField.SetText("1");
    }
    // A negative delay means nothing: the stored delay is a count of seconds.
    m_pSettings->SetDelay(static_cast<unsigned int>(delay < 0 ? 1 : delay));
    // Shows the value as stored, which matters for a negative entry that is still in the field.
    UpdateWordsOperator();
}

void CCCToolbox::OnClickAddKeyword() {
    m_editor.InsertNewItem();
}

void CCCToolbox::OnClickDeleteKeyword() {
    m_editor.DeleteSelectedItem();
}

void CCCToolbox::OnClickEditKeyword() {
    m_editor.EditSelectedItem();
}

void CCCToolbox::OnKeyUp(UINT nChar, UINT, UINT) {
    // A key released while the panel has the focus is passed on as a keypad command to the
    // toolbox's receivers.
    CCommandKeypadMsg key(nChar);
    Dispatch(&key);
}

// ---- updates ----

void CCCToolbox::UpdateCCType() {
    if (!m_bCreated)
        return;
    m_buttons[kServiceButton]->SetCaption(Text(kServiceBase + m_pSettings->GetCCType()));
}

void CCCToolbox::UpdateShowButton() {
    // During a time shift ApplyTimeShiftState has set the button to off, and the setting, which
    // may still be on, must not overwrite that.
    if (!m_bCreated || m_bTimeShift)
        return;
    const bool on = m_pSettings->GetShow();
    m_buttons[kShowButton]->SetCheck(on);
    m_buttons[kShowButton]->SetCaption(Text(on ? kOn : kOff));
}

void CCCToolbox::UpdateExportButton() {
    if (!m_bCreated || m_bTimeShift)
        return;
    const bool on = m_pSettings->GetExporting();
    m_buttons[kExportButton]->SetCheck(on);
    m_buttons[kExportButton]->SetCaption(Text(on ? kOn : kOff));
}

void CCCToolbox::UpdateKeywordDetection() {
    if (!m_bCreated)
        return;
    // The value comes from the registry and is used to pick a string and a flag, so 7, for
    // example, is treated as 3.
    const unsigned action = std::min(m_pSettings->GetKeywordDetection(), 3u);
    m_buttons[kActionButton]->SetCaption(Text(kActionBase + action));
    // The flags must be set before the calls below, since UpdateRecTime and UpdateWordsOperator
    // read them.
    for (unsigned i = 0; i < 4; ++i)
        m_actionFlags[i] = i == action;
    UpdateCCSaveFormat();
    UpdateRecTime();
    UpdateWordsOperator();
    Send(CCommandSetupCCMsg(CCommandSetupCCMsg::kKeywordDetection, action != kActionNone ? 1 : 0));
}

void CCCToolbox::ShowGroup(std::initializer_list<UINT> ids, bool show, bool* pShown) {
    for (UINT id : ids)
        if (CWnd* control = GetDlgItem(id))
            control->ShowWindow(show ? SW_SHOW : SW_HIDE);
    *pShown = show;
}

// The groups under the keyword action, in the template's order, and the keyword rows below them.
constexpr UINT kRecTimeRow[] = {kRecTimeLabels[0], kRecTimeField, kRecTimeLabels[1]};
constexpr UINT kOperatorRow[] = {kOperatorLabel, kOperatorButton};
constexpr UINT kDelayRow[] = {kDelayLabels[0], kDelayField, kDelayLabels[1]};
// 1095 has to be in this list: its template top marks where the keyword block begins and gives
// CloseHiddenRows the height of the delay row.
constexpr UINT kKeywordRows[] = {1095, 1122, kKeywordList, kAddButton, kDeleteButton, kEditButton};

// Records each row control's top in client coordinates and the height of the whole window, both
// from the untouched template. CloseHiddenRows measures from these, so running it again does not
// add up earlier shifts.
void CCCToolbox::KeepLayout() {
    auto keep = [this](UINT id) {
        if (CWnd* control = GetDlgItem(id)) {
            CRect r;
            control->GetWindowRect(&r);
            ScreenToClient(&r);
            m_templateTops[id] = r.top;
        }
    };
    for (UINT id : kRecTimeRow)
        keep(id);
    for (UINT id : kOperatorRow)
        keep(id);
    for (UINT id : kDelayRow)
        keep(id);
    for (UINT id : kKeywordRows)
        keep(id);
    CRect window;
    GetWindowRect(&window);
    m_templateHeight = window.Height();
}

// A hidden group leaves no empty band: the rows below it move up and the panel is as much shorter.
void CCCToolbox::CloseHiddenRows() {
    // The four id lists hold 3 + 2 + 3 + 6 = 14 controls; if fewer were found, a distance between
    // rows could be wrong, so nothing is moved.
    if (!m_bCreated || m_templateTops.size() < 14)
        return;
    // With template tops of 100, 130, 160 and 190 each pitch is 30. If the recording and delay
    // rows are hidden, the operator row moves up by 30 to 100 and the keyword rows by 60 to 130,
    // and the window loses 60.
    const int recPitch = m_templateTops[kOperatorLabel] - m_templateTops[kRecTimeLabels[0]];
    const int operatorPitch = m_templateTops[kDelayLabels[0]] - m_templateTops[kOperatorLabel];
    const int delayPitch = m_templateTops[1095] - m_templateTops[kDelayLabels[0]];
    int shift = 0;
    auto move = [this, &shift](UINT id) {
        CWnd* control = GetDlgItem(id);
        if (!control)
            return;
        CRect r;
        control->GetWindowRect(&r);
        ScreenToClient(&r);
        control->SetWindowPos(nullptr, r.left, m_templateTops[id] - shift, 0, 0,
                              SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    };
    auto place = [&](std::span<const UINT> row, bool shown, int pitch) {
        if (!shown) {
            shift += pitch;
            return;
        }
        for (UINT id : row)
            move(id);
    };
    // The order of the calls matters: shift grows with every hidden row and applies to what comes
    // after it.
    place(kRecTimeRow, m_bRecTimeShown, recPitch);
    place(kOperatorRow, m_bOperatorShown, operatorPitch);
    place(kDelayRow, m_bDelayShown, delayPitch);
    for (UINT id : kKeywordRows)
        move(id);
    CRect window;
    GetWindowRect(&window);
    if (window.Height() != m_templateHeight - shift) {
        SetWindowPos(nullptr, 0, 0, window.Width(), m_templateHeight - shift,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        SetRoundCorners(32, 32);
        Invalidate();
    }
}

void CCCToolbox::UpdateRecTime() {
    if (!m_bCreated)
        return;
    const bool record = m_actionFlags[kActionRecord];
    if (record) {
        CString text;
        text.Format("%.0f", static_cast<double>(m_pSettings->GetRecTime()));
        m_recTimeField.SetText(text);
    }
    ShowGroup({kRecTimeField, kRecTimeLabels[0], kRecTimeLabels[1]}, record, &m_bRecTimeShown);
    CloseHiddenRows();
}

void CCCToolbox::UpdateWordsOperator() {
    if (!m_bCreated)
        return;
    if (m_actionFlags[kActionNone]) {
        ShowGroup({kOperatorButton, kOperatorLabel}, false, &m_bOperatorShown);
        ShowGroup({kDelayField, kDelayLabels[0], kDelayLabels[1]}, false, &m_bDelayShown);
    } else {
        // The delay limits how far apart the keywords may be, which only counts when all of them
        // are needed, so its row shows in that case alone.
        const bool all = m_pSettings->GetWordsOperator() == 1;
        m_buttons[kOperatorButton]->SetCaption(Text(all ? kAllWords : kAnyWords));
        ShowGroup({kDelayField, kDelayLabels[0], kDelayLabels[1]}, all, &m_bDelayShown);
        ShowGroup({kOperatorButton, kOperatorLabel}, true, &m_bOperatorShown);
        CString text;
        text.Format("%d", static_cast<int>(m_pSettings->GetDelay()));
        m_delayField.SetText(text);
    }
    CloseHiddenRows();
    Send(CCommandSetupCCMsg(CCommandSetupCCMsg::kKeywordDetection, m_actionFlags[kActionNone] ? 0 : 1));
}

void CCCToolbox::SetFileName() {
    if (!m_bCreated)
        return;
    // One line, its start shortened so that the file's name stays whole.
    uikit::SetPathCaption(*m_texts[kFileText], m_pSettings->GetFileName());
    m_texts[kFileText]->Invalidate();
}

// ---- notifications ----

void CCCToolbox::Receive(CMessage* message) {
    // typeid matches the exact class, so a derived message would pass by these branches. Every
    // message goes on to the base class at the end.
    const std::type_info& type = typeid(*message);
    if (type == typeid(CMMenuSelectionMsg)) {
        auto* selection = static_cast<CMMenuSelectionMsg*>(message);
        const int item = selection->GetItemID();
        if (selection->GetMenuID() == kServiceMenu && item >= 0 && item <= 3) {
            // One is added because service 0 stands for none in the DirectShow enumeration, while
            // the menu starts with the first caption service.
            Send(CCommandSetupCCMsg(CCommandSetupCCMsg::kService, item + 1));
            UpdateCCType();
        } else if (selection->GetMenuID() == kActionMenu && item >= 0) {
            m_pSettings->SetKeywordDetection(static_cast<unsigned>(item));
            UpdateKeywordDetection();
        } else if (selection->GetMenuID() == kOperatorMenu && item >= 0) {
            m_pSettings->SetWordsOperator(static_cast<unsigned>(item));
            UpdateWordsOperator();
        }
    } else if (type == typeid(CCommandSetupCCMsg)) {
        const int command = static_cast<CCommandSetupCCMsg*>(message)->GetCommand();
        if (command == CCommandSetupCCMsg::kToggleDisplay) {
            UpdateShowButton();
        } else if (command == CCommandSetupCCMsg::kExport) {
            UpdateExportButton();
            SetFileName();
        }
    } else if (type == typeid(CCCKeywordDetectionMsg)) {
        // It may come on the caption thread: the window's thread acts on it.
        if (m_hWnd)
            PostMessage(kKeywordFoundMessage, 0, 0);
    } else if (type == typeid(CTimeshiftStartMsg)) {
        ApplyTimeShiftState(static_cast<CTimeshiftStartMsg*>(message)->GetStarted() != 0);
    }
    CToolbox::Receive(message);
}

LRESULT CCCToolbox::OnKeywordFound(WPARAM, LPARAM) {
    // Runs on the window's thread, after the posted message arrives, and reads the action as it is
    // by then. Only action 2 is dealt with here: the exporting flag is set and the button follows;
    // the other actions leave both as they are.
    if (m_pSettings->GetKeywordDetection() == kActionSaveText) {
        m_pSettings->SetExporting(true);
        UpdateExportButton();
    }
    return 0;
}

void CCCToolbox::ApplyTimeShiftState(bool on) {
    if (on) {
        m_bTimeShift = true;
        if (!m_bCreated)
            return;
        for (UINT id : {kShowButton, kExportButton}) {
            m_buttons[id]->SetCaption(Text(kOff));
            m_buttons[id]->SetCheck(FALSE);
            m_buttons[id]->Enable(FALSE);
        }
        m_pSettings->SetKeywordDetection(kActionNone);
        Send(CCommandSetupCCMsg(CCommandSetupCCMsg::kDisplay, 0));
        return;
    }
    // Has to be cleared first: UpdateShowButton and UpdateExportButton return while it is set, and
    // the buttons would stay at off.
    m_bTimeShift = false;
    if (!m_bCreated)
        return;
    m_buttons[kShowButton]->Enable(TRUE);
    m_buttons[kExportButton]->Enable(TRUE);
    UpdateShowButton();
    UpdateExportButton();
}

CQuorvelCtrlEx* CCCToolbox::GetButtonForTesting(UINT id) {
    auto it = m_buttons.find(id);
    return it == m_buttons.end() ? nullptr : it->second.get();
}

CFendraCtl* CCCToolbox::GetFieldForTesting(UINT id) {
    return id == kRecTimeField ? &m_recTimeField : id == kDelayField ? &m_delayField : nullptr;
}

CLumeth* CCCToolbox::GetTextForTesting(UINT id) {
    auto it = m_texts.find(id);
    return it == m_texts.end() ? nullptr : it->second.get();
}

CMMenu* CCCToolbox::GetMenuForTesting(int menu) {
    // Any number other than those of the service and action menus gives the operator menu; the
    // result is null before CreateWnd has built them.
    return menu == kServiceMenu ? m_serviceMenu.get() : menu == kActionMenu ? m_actionMenu.get() : m_operatorMenu.get();
}
