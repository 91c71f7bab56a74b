/*
 * Runs the TV channel panel: clicks pass a write-access check, then either go out as messages or
 * call the channel editor, which shows the list owned by the settings object; that object must
 * therefore outlive the panel. Incoming messages set the preview, playing, recording and source
 * flags, from which UpdateInputLock enables or disables the controls, while adding a channel has a
 * lock of its own. CreateWnd builds the dialog and its buttons, then the editor, then calls
 * SetLooks, which sets m_bCreated; the lock methods leave the buttons alone until then.
 */
#include "TVToolbox.h"

#include "TVSettings.h"

#include "channels/Channel.h"
#include "channels/ChannelList.h"
#include "channels/ChannelListNoMoreFavoriteMsg.h"
#include "channels/ChannelQueryIDMsg.h"
#include "channels/Password.h"
#include "channelui/ChangePasswordDlg.h"
#include "channelui/ChannelsEditor.h"
#include "channelui/VerifyPasswordDlg.h"
#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/RemoteMessages.h"
#include "resources/ResourceManager.h"
#include "uikit/MessageOkDlg.h"
#include "uikit/MessageSkin.h"

#include "mfc/EventSinkMap.h"
#include "user/controls.h"

#include <typeinfo>

namespace {

// The standard OLE dispatch id of a control's click event, DISPID_CLICK.
constexpr DISPID kClick = -600;
constexpr UINT kTitle = 33, kErrorTitle = 17, kNoRights = 24, kNoLockedChannel = 1477;
constexpr UINT kResetTitle = 127, kResetQuestion = 128, kVerifyPrompt = 119;
constexpr UINT kAddCaption = 2461;
constexpr int kAddChannelPanel = 12, kTunerSource = 2;
const char kSettingsKey[] = "Software\\Vorkel\\Telvio\\";

// The buttons the input lock and the add-channel panel switch (the password button is never locked).
constexpr UINT kLockedButtons[] = {CTVToolbox::kScanButton, CTVToolbox::kResetButton, CTVToolbox::kUpButton,
                                   CTVToolbox::kDownButton, CTVToolbox::kAddButton,   CTVToolbox::kDeleteButton};
// Unlike the set above, this one takes in the password button and leaves out the add button, which
// stays usable so that a second press can close the add-channel panel.
constexpr UINT kAddLockedButtons[] = {CTVToolbox::kScanButton, CTVToolbox::kPasswordButton, CTVToolbox::kResetButton,
                                      CTVToolbox::kUpButton,   CTVToolbox::kDownButton,     CTVToolbox::kDeleteButton};

void ShowBox(UINT titleId, UINT textId) {
    try {
        // The temporary is made and dropped in this one statement with no DoModal after it, unlike
        // the question in OnClickReset, which passes two more arguments and calls DoModal itself.
        CMessageOkDlg(nullptr, titleId, textId);
    } catch (const CResourceManagerException&) {
        TRACE_ERROR("CTVToolbox -> a message could not be shown\n");
    }
}

} // namespace

BEGIN_MESSAGE_MAP(CTVToolbox, CToolbox)
ON_WM_KEYUP()
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CTVToolbox, CToolbox)
ON_EVENT(CTVToolbox, CTVToolbox::kScanButton, kClick, OnClickAutoScan, VTS_NONE)
ON_EVENT(CTVToolbox, CTVToolbox::kPasswordButton, kClick, OnClickPassword, VTS_NONE)
ON_EVENT(CTVToolbox, CTVToolbox::kResetButton, kClick, OnClickReset, VTS_NONE)
ON_EVENT(CTVToolbox, CTVToolbox::kUpButton, kClick, OnClickUp, VTS_NONE)
ON_EVENT(CTVToolbox, CTVToolbox::kDownButton, kClick, OnClickDown, VTS_NONE)
ON_EVENT(CTVToolbox, CTVToolbox::kAddButton, kClick, OnClickAdd, VTS_NONE)
ON_EVENT(CTVToolbox, CTVToolbox::kDeleteButton, kClick, OnClickDelete, VTS_NONE)
END_EVENTSINK_MAP()

CTVToolbox::CTVToolbox(CWnd* pOwner, CDispatcher* pDispatcher, CTVSettings* pSettings, bool bEuropeanMode)
    : CToolbox(pOwner, CPoint(800, 400), "TV"), m_pSettings(pSettings), m_pList(pSettings->GetChannelList()),
      m_bEuropeanMode(bEuropeanMode) {
    TRACE_CALL("CTVToolbox::CTVToolbox\n");
    m_nToolboxID = kToolboxID;
    if (pDispatcher)
        AddToDispatcher(pDispatcher);
    m_strTitle = uikit::LoadLibraryString(kTitle);
    // The panel has joined the dispatcher by now, which the band query and the frequency queries
    // below need to reach a receiver. The band is asked once and used for the whole loop.
    const int band = QueryBand();
    // Both ends of the range are included. A channel whose query nobody accepts gets an empty ID,
    // so no ID from an earlier band stays behind.
    for (unsigned n = m_pList->GetMinChannel(); n <= m_pList->GetMaxChannel(); ++n) {
        CCommandQueryFrequencyMsg query = CCommandQueryFrequencyMsg::ByChannelNumber(static_cast<int>(n), band);
        Dispatch(&query);
        m_pList->SetChannelID(static_cast<int>(n), query.IsAccepted() ? query.GetChannelID() : CString());
    }
}

CTVToolbox::~CTVToolbox() {
    TRACE_CALL("CTVToolbox::~CTVToolbox\n");
    // Leaving the dispatchers first keeps messages from reaching the panel while its windows go.
    // The editor's window is a child of the dialog, so it is destroyed and its object freed before
    // the dialog itself.
    RemoveFromAllDispatchers();
    if (m_editor && m_editor->m_hWnd)
        m_editor->DestroyWindow();
    m_editor.reset();
    if (m_hWnd)
        DestroyWindow();
}

// Asks for the band anew on each call. With no answer, the result is the value the message was
// constructed with.
int CTVToolbox::QueryBand() {
    CCommandQueryBandMsg band;
    Dispatch(&band);
    return band.GetBand();
}

void CTVToolbox::DoDataExchange(CDataExchange* pDX) {
    CToolbox::DoDataExchange(pDX);
}

BOOL CTVToolbox::OnInitDialog() {
    CToolbox::OnInitDialog();
    // Each id used later as m_buttons[id] has to be made here: operator[] on a missing id would
    // insert a null pointer, and the callers do not test for one.
    for (UINT id : {kScanButton, kPasswordButton, kResetButton, kUpButton, kDownButton, kAddButton, kDeleteButton})
        m_buttons[id] = std::make_unique<CQuorvelCtrlEx>(this, id, 0, CPoint(0, 0), true, false, true);
    // The add button keeps its pressed state, which OnClickAdd reads to decide between showing and
    // hiding the add-channel panel.
    m_buttons[kAddButton]->SetTwoState(TRUE);
    // The move buttons take their pictures' size: a wider control shows its own back colour beside them.
    for (UINT id : {kUpButton, kDownButton})
        m_buttons[id]->SetAutoSize(TRUE);
    // FALSE tells Windows not to set the keyboard focus to the default control.
    return FALSE;
}

CQuorvelCtrlEx* CTVToolbox::GetButtonForTesting(UINT id) {
    auto found = m_buttons.find(id);
    return found == m_buttons.end() ? nullptr : found->second.get();
}

void CTVToolbox::CreateWnd() {
    TRACE_CALL("CTVToolbox::CreateWnd\n");
    {
        CResourceManager library(1);
        // OnInitDialog runs inside Create, so m_buttons is filled when it returns. After a failure
        // m_bCreated stays false and the lock methods ignore the missing buttons.
        if (!Create(kTemplate, m_pOwner)) {
            TRACE_ERROR("CTVToolbox::CreateWnd -> could not create the dialog\n");
            return;
        }
    }
    // The editor fills the left part of the panel, beside the buttons.
    CRect area(8, 20, 226, 192);
    // The rectangle is in dialog units; this turns it into pixels for the dialog's font, so the
    // editor keeps its place beside the buttons at other font sizes.
    MapDialogRect(&area);
    m_editor = std::make_unique<CChannelsEditor>(nullptr, m_bEuropeanMode, m_pSettings->GetPassword());
    if (!m_editor->Create(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_OWNERDRAWFIXED |
                              LVS_EDITLABELS | LVS_SHOWSELALWAYS,
                          area, this, kEditor)) {
        // The editor object then stays without a window, which is why the input lock and the
        // highlight query test m_hWnd as well as the pointer.
        TRACE_ERROR("CTVToolbox::CreateWnd -> could not create the channel list editor\n");
    }
    // The panel listens to its own editor too, so that the editor's go-to commands arrive in
    // Receive and can be passed on.
    CReceiver::AddToDispatcher(m_editor.get());
    m_editor->SetCurrentList(m_pList);
    // UnBlockInput, UpdateInputLock and EnableAddLocked all skip these two ids outside European
    // mode, so what is switched off here stays off.
    if (!m_bEuropeanMode) {
        for (UINT id : {kUpButton, kDownButton}) {
            m_buttons[id]->Enable(FALSE);
            m_buttons[id]->ShowWindow(SW_HIDE);
        }
    }
    SetLooks();
    // Messages that came before the window existed only set their flags, as UpdateInputLock
    // returns early without m_bCreated. The condition is the exact opposite of that method's
    // enable, so the call can only disable here and never undoes a BlockInput made by SetLooks.
    if (m_bPreviewOn || m_bPlaying || m_bRecording || !m_bTunerIsSource)
        UpdateInputLock();
}

void CTVToolbox::SetLooks() {
    TRACE_CALL("CTVToolbox::SetLooks\n");
    if (!m_hWnd)
        return;
    const COLORREF none = static_cast<COLORREF>(-1);
    const std::pair<UINT, UINT> captioned[] = {
        {kScanButton, 37}, {kPasswordButton, 38}, {kResetButton, 40}, {kDeleteButton, 1463}};
    for (const auto& [id, caption] : captioned)
        m_buttons[id]->SetLooks(240, 242, 0, 244, 246, 0, none, caption, &s_buttonFont, s_crButtonText,
                                s_crButtonTextAlt, 0);
    m_buttons[kAddButton]->SetLooks(240, 242, 242, 244, 246, 0, none, kAddCaption, &s_buttonFont, s_crButtonText,
                                    s_crButtonTextAlt, 0);
    if (m_bEuropeanMode) {
        m_buttons[kUpButton]->SetLooks(260, 264, 0, 453, 263, 0, none, 0, nullptr, none, none, 0);
        m_buttons[kDownButton]->SetLooks(262, 261, 0, 452, 265, 0, none, 0, nullptr, none, none, 0);
    }
    // Has to be set before BlockInput, which otherwise returns without touching the buttons.
    m_bCreated = true;
    if (s_bInputBlocked)
        BlockInput();
}

void CTVToolbox::BlockInput() {
    CToolbox::BlockInput();
    if (!m_bCreated)
        return;
    for (const auto& [id, button] : m_buttons)
        if (id != kPasswordButton)
            button->Enable(FALSE);
}

void CTVToolbox::UnBlockInput() {
    CToolbox::UnBlockInput();
    if (!m_bCreated)
        return;
    // Outside European mode this enables four buttons: scan, reset, add and delete. In European
    // mode the two move buttons come with them.
    for (const auto& [id, button] : m_buttons)
        if (id != kPasswordButton && (m_bEuropeanMode || (id != kUpButton && id != kDownButton)))
            button->Enable(TRUE);
}

// Stays out while a channel is being added, because EnableAddLocked then holds a different set of
// buttons disabled. The flags themselves are still recorded by Receive.
void CTVToolbox::UpdateInputLock() {
    if (m_bAddingChannel || !m_bCreated)
        return;
    // One busy state is enough to lock: with m_bPlaying true, no preview, no recording and the
    // tuner as source, enable is false.
    const bool enable = !m_bPreviewOn && !m_bPlaying && !m_bRecording && m_bTunerIsSource;
    for (UINT id : kLockedButtons) {
        // Outside European mode the move buttons stay hidden and disabled.
        if (!m_bEuropeanMode && (id == kUpButton || id == kDownButton))
            continue;
        m_buttons[id]->Enable(enable ? TRUE : FALSE);
    }
    // The list follows the buttons, so channels cannot be edited by mouse or keyboard while they
    // are locked.
    if (m_editor && m_editor->m_hWnd)
        m_editor->EnableWindow(enable ? TRUE : FALSE);
}

void CTVToolbox::EnableAddLocked(bool enable) {
    for (UINT id : kAddLockedButtons) {
        if (!m_bEuropeanMode && (id == kUpButton || id == kDownButton))
            continue;
        m_buttons[id]->Enable(enable ? TRUE : FALSE);
    }
}

// Tests for write access by opening the program's machine-wide key with write rights and closing
// it again; nothing is written. Any failure, a missing key included, counts as no access and shows
// the message box, so callers just return.
bool CTVToolbox::CheckWriteAccess() {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_CREATE_SUB_KEY | KEY_SET_VALUE, &key) ==
        ERROR_SUCCESS) {
        ::RegCloseKey(key);
        return true;
    }
    ShowBox(kErrorTitle, kNoRights);
    return false;
}

void CTVToolbox::OnClickAutoScan() {
    if (!CheckWriteAccess())
        return;
    CTVAutoScanMsg scan;
    Dispatch(&scan);
    // Comes after Dispatch has returned, so that the editor picks up what the receivers changed in
    // the list.
    if (m_editor)
        m_editor->RefreshListBox();
}

void CTVToolbox::OnClickPassword() {
    if (!CheckWriteAccess())
        return;
    // A password only matters for locked channels, so with none locked the user gets a message
    // instead of the dialog.
    if (m_pList->GetNumberOfLockedChannels() == 0) {
        ShowBox(kErrorTitle, kNoLockedChannel);
        return;
    }
    CPassword* password = m_pSettings->GetPassword();
    const UINT prompt = password->PasswordExists() ? CChangePasswordDlg::kTitleChange : CChangePasswordDlg::kTitleSet;
    try {
        CChangePasswordDlg change(this, prompt, password, true);
        // The outcome is read straight from the constructed object; there is no DoModal call here.
        if (change.IsRemovalRequested()) {
            // Removing the password goes together with resetting the locked channels, so that none
            // stays locked with no password to open it.
            m_pList->ResetAllLockedChannels();
            password->ChangePassword("");
            if (m_editor)
                m_editor->RefreshListBox();
        }
    } catch (const CResourceManagerException&) {
        TRACE_ERROR("CTVToolbox::OnClickPassword -> the password dialog could not be shown\n");
    }
}

void CTVToolbox::OnClickReset() {
    if (!CheckWriteAccess())
        return;
    // Starts as a cancel, so a question that cannot be shown leaves the channels as they are.
    INT_PTR answer = IDCANCEL;
    try {
        CMessageOkDlg question(nullptr, kResetTitle, kResetQuestion, false, true);
        answer = question.DoModal();
    } catch (const CResourceManagerException&) {
        TRACE_ERROR("CTVToolbox::OnClickReset -> the question could not be shown\n");
    }
    if (answer != IDOK)
        return;
    CPassword* password = m_pSettings->GetPassword();
    if (password->PasswordExists()) {
        try {
            CVerifyPasswordDlg verify(this, kVerifyPrompt, password);
        } catch (const CResourceManagerException&) {
            TRACE_ERROR("CTVToolbox::OnClickReset -> the password prompt could not be shown\n");
            // Without a prompt nobody has proved to know the password, so the reset does not
            // happen.
            return;
        }
        if (!password->IsVerified())
            return;
        // The answer holds for this one reset; leaving the flag set would let the next check pass
        // without asking.
        password->ClearVerified();
        // The channel list has no way to clear its locked-channels-accessible flag; the reset below makes every
        // channel unlocked, so the flag no longer opens anything.
        CCommandResetChannelsMsg reset;
        Dispatch(&reset);
        if (m_editor)
            m_editor->RefreshListBox();
        password->ChangePassword("");
        return;
    }
    CCommandResetChannelsMsg reset;
    Dispatch(&reset);
    if (m_editor)
        m_editor->RefreshListBox();
}

void CTVToolbox::OnClickUp() {
    if (CheckWriteAccess() && m_editor)
        m_editor->MoveChannelUp();
}

void CTVToolbox::OnClickDown() {
    if (CheckWriteAccess() && m_editor)
        m_editor->MoveChannelDown();
}

void CTVToolbox::OnClickAdd() {
    if (!CheckWriteAccess()) {
        // The button's own press is taken back.
        m_buttons[kAddButton]->SetCheck(FALSE);
        return;
    }
    // The press has already flipped the button, so its check state is the state wanted for the
    // panel: pressed sends 1 and shows it, released sends 0 and hides it.
    CToolboxShowMsg show(kAddChannelPanel, m_buttons[kAddButton]->GetCheck() ? 1 : 0);
    Dispatch(&show);
}

void CTVToolbox::OnClickDelete() {
    if (CheckWriteAccess() && m_editor)
        m_editor->DeleteChannels();
}

// Sends the released key's virtual-key code on as a keypad message; the repeat count and flags are
// dropped.
void CTVToolbox::OnKeyUp(UINT nChar, UINT, UINT) {
    CCommandKeypadMsg key(nChar);
    Dispatch(&key);
}

// Types are compared exactly, so a message class derived from one of these would not match.
// Queries are answered by writing into the message itself, which the sender reads after its
// Dispatch returns.
void CTVToolbox::Receive(CMessage* message) {
    const std::type_info& type = typeid(*message);
    if (type == typeid(CCommandChannelControlMsg)) {
        auto* control = static_cast<CCommandChannelControlMsg*>(message);
        // From the editor: passed on to the controller (once: the controller's relay comes back here).
        if (control->GetCommand() == CCommandChannelControlMsg::kGoTo && !control->IsAccepted() && !m_bPassingOn) {
            // Without this flag the relayed message, still not accepted, would enter the branch
            // again and recurse without end.
            m_bPassingOn = true;
            Dispatch(message);
            m_bPassingOn = false;
        }
    } else if (type == typeid(CCommandTVPreviewMsg)) {
        m_bPreviewOn = static_cast<CCommandTVPreviewMsg*>(message)->GetValue() == CCommandTVPreviewMsg::kOpen;
        UpdateInputLock();
    } else if (type == typeid(CTimeshiftStartMsg)) {
        // Needs no UpdateInputLock: the flag only decides how a later play command is taken.
        m_bTimeShifting = static_cast<CTimeshiftStartMsg*>(message)->GetStarted() != 0;
    } else if (type == typeid(CCommandMediaControlMsg)) {
        auto* media = static_cast<CCommandMediaControlMsg*>(message);
        // A play outside time shift or a record sets its flag from the message's acceptance, so a
        // refused one clears it. A stop clears both flags whether accepted or not.
        switch (media->GetCommand()) {
        case CCommandMediaControlMsg::kPlay:
            // In time shift play goes on in the buffer, no file plays; nothing would clear it when time shift ends.
            if (!m_bTimeShifting)
                m_bPlaying = media->IsAccepted() != FALSE;
            break;
        case CCommandMediaControlMsg::kStop:
            m_bPlaying = false;
            m_bRecording = false;
            break;
        case CCommandMediaControlMsg::kRecord:
            m_bRecording = media->IsAccepted() != FALSE;
            break;
        }
        UpdateInputLock();
    } else if (type == typeid(CCommandSetSourceMsg)) {
        m_bTunerIsSource = static_cast<CCommandSetSourceMsg*>(message)->GetSource() == kTunerSource;
        UpdateInputLock();
    } else if (type == typeid(CChannelListNoMoreFavoriteMsg)) {
        CCommandUncheckFavoriteButtonMsg uncheck;
        Dispatch(&uncheck);
    } else if (type == typeid(CToolboxShowMsg)) {
        auto* show = static_cast<CToolboxShowMsg*>(message);
        // Id 0 is treated like the add-channel panel's own id. The branch only sets the check and
        // sends nothing, so the show message from OnClickAdd may come back here without looping.
        if ((show->GetToolboxID() == kAddChannelPanel || show->GetToolboxID() == 0) && m_bCreated)
            m_buttons[kAddButton]->SetCheck(show->GetShow() ? TRUE : FALSE);
    } else if (type == typeid(CCommandAddNewChannelMsg)) {
        auto* add = static_cast<CCommandAddNewChannelMsg*>(message);
        if (m_editor)
            m_editor->AddChannel(add->GetFirstValue(), add->GetSecondValue());
    } else if (type == typeid(CCommandQueryProgramNumberMsg)) {
        auto* query = static_cast<CCommandQueryProgramNumberMsg*>(message);
        int accessible = 0;
        // The next free number is one more than the count of accessible tuned channels: five tuned
        // with two of them not accessible gives 4, and an empty list gives 1. The list keeps the
        // position of this walk itself, so a walk already under way elsewhere would lose its
        // place.
        for (CChannel* c = m_pList->GetFirstTunedChannel(); c; c = m_pList->GetNextTunedChannel())
            if (m_pList->IsChannelAccessible(c))
                ++accessible;
        query->SetValue(accessible + 1);
        query->SetAccepted();
    } else if (type == typeid(CCommandAddChannelStateMsg)) {
        const int state = static_cast<CCommandAddChannelStateMsg*>(message)->GetState();
        // State 0 begins adding and locks the buttons, state 1 ends it and releases them; other
        // values are ignored.
        if (m_bCreated && (state == 0 || state == 1)) {
            m_bAddingChannel = state == 0;
            EnableAddLocked(state == 1);
        }
    } else if (type == typeid(CChannelQueryIDMsg)) {
        auto* query = static_cast<CChannelQueryIDMsg*>(message);
        const int band = QueryBand();
        CCommandQueryFrequencyMsg frequency =
            CCommandQueryFrequencyMsg::ByChannelNumber(query->GetChannelNumber(), band);
        Dispatch(&frequency);
        // Without an accepted answer the query's ID is left as the sender set it.
        if (frequency.IsAccepted())
            query->SetID(frequency.GetChannelID());
    } else if (type == typeid(CCommandQueryHighlightChannelInfo)) {
        auto* query = static_cast<CCommandQueryHighlightChannelInfo*>(message);
        int channel = 0, program = 0;
        if (m_editor && m_editor->m_hWnd)
            m_editor->GetSelectedChannel(channel, program);
        // The zeros set above stand for no selection. If either number is still 0 the query stays
        // unaccepted, which is how the sender can tell.
        if (channel != 0 && program != 0) {
            // The message has room for the channel number only.
            query->SetChannel(channel);
            query->SetAccepted();
        }
    }
    // The base class gets each message as well, whether or not a branch above handled it.
    CToolbox::Receive(message);
}
