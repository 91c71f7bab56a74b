/*
 * Runs the playlist panel: buttons and incoming messages change the shared CPlayList, after which
 * the rows and the enabled states are brought in line with it. The panel sends through its
 * dispatcher and is at the same time a receiver of its list's messages, so double clicks, moves
 * and additions in the list all end in Receive. ResetFileList must follow a change the list did
 * not make itself, and the button updates come after it because they read the selection. Replacing
 * an unsaved playlist first passes DisplaySaveChangesMsgBox. Folders and the playlist's file name
 * are kept in CPlaylistSettings.
 */
#include "PlaylistToolbox.h"

#include "FileDialog.h"
#include "PlayListDblClkMsg.h"
#include "PlayListFileAddedMsg.h"

#include "PlayList.h"
#include "PlaylistSettings.h"

#include "core/LogError.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/WindowMessages.h"
#include "resources/ResourceManager.h"
#include "uikit/MessageOkDlg.h"
#include "uikit/MessageSkin.h"
#include "uikit/MessageYesNoCancelDlg.h"

#include "TimersIds.h"

#include "mfc/CWaitCursor.h"
#include "mfc/EventSinkMap.h"
#include "user/commctrl.h"

#include <typeinfo>

namespace {

// Controls of template 105.
constexpr UINT kList = 1161, kPreview = 1207;
// These ids are used three times over: as keys of m_buttons, as control ids of the dialog and in
// the event sink map.
constexpr UINT kLoopButton = 1008, kShuffleButton = 1010, kAddButton = 1198, kRemoveButton = 1197;
constexpr UINT kUpButton = 1199, kDownButton = 1200, kLoadButton = 1205, kSaveButton = 1203, kSaveAsButton = 1201;
constexpr UINT kNewButton = 1209, kPlayButton = 1225, kStopButton = 1224;
constexpr UINT kCloseButton = 1005, kHelpButton = 1228;
// Caption or tool tip of each button (string ids).
struct ButtonText {
    UINT id;
    UINT caption;
    UINT toolTip;
};
// OnInitDialog creates and SetLooks dresses a button for each row here; its click also needs an
// entry in the event sink map. Close and Help are not in the table, so EnableButton does nothing
// for them.
constexpr ButtonText kButtons[] = {
    {kLoopButton, 179, 0},   {kShuffleButton, 11, 0}, {kAddButton, 174, 0},
    {kRemoveButton, 175, 0}, {kUpButton, 0, 1390},    {kDownButton, 0, 1391},
    {kLoadButton, 176, 0},   {kSaveButton, 191, 0},   {kSaveAsButton, IDS_PLAYLIST_SAVE_AS, 0},
    {kNewButton, 211, 0},    {kPlayButton, 0, 1388},  {kStopButton, 0, 1389}};
// Strings.
constexpr UINT kCaption = 4, kErrorTitle = 17, kSaveChanges = 177, kCannotPlay = 1426, kNotAFile = 1439;
constexpr UINT kMediaFilter = 1606, kPlaylistFilter = 1608;
// Events of the controls.
constexpr DISPID kClick = -600;
// Open and save dialog flags.
constexpr DWORD kOverwritePrompt = 0x2, kHideReadOnly = 0x4, kAllowMultiSelect = 0x200, kPathMustExist = 0x800,
                kFileMustExist = 0x1000, kExplorer = 0x80000, kLongNames = 0x200000;

// A string that cannot be loaded becomes an empty one, so a missing text does not stop the action
// that wanted it.
CString Text(UINT id) {
    try {
        return uikit::LoadLibraryString(id);
    } catch (const CResourceManagerException&) {
        return CString();
    }
}

// The first "%s" replaced by the value.
CString Formatted(const CString& text, const CString& value) {
    // With "Play %s now" and "a.avi", at is 5 and the result is "Play a.avi now". The value is
    // inserted as it is, so a percent sign in a path does no harm. Text without the mark comes
    // back unchanged.
    const int at = text.Find("%s");
    return at < 0 ? text : text.Left(at) + value + text.Mid(at + 2);
}

// "Description|pattern|..." as the dialog's pairs.
std::vector<std::pair<CString, CString>> Filters(const CString& text) {
    // For "A|*.a|B|*.b|" the first round finds bars at 1 and 5, stores A with *.a and goes on at
    // 6. The closing bar may be missing; a description with no bar after it is dropped.
    std::vector<std::pair<CString, CString>> filters;
    int at = 0;
    while (at < text.GetLength()) {
        const int bar = text.Find('|', at);
        if (bar < 0)
            break;
        const int next = text.Find('|', bar + 1);
        const int end = next < 0 ? text.GetLength() : next;
        filters.emplace_back(text.Mid(at, bar - at), text.Mid(bar + 1, end - bar - 1));
        at = end + 1;
    }
    return filters;
}

// Keeps the closing backslash: "C:\a\b.vpf" gives "C:\a\". A bare file name gives an empty string.
CString FolderOf(const CString& path) {
    const int slash = path.ReverseFind('\\');
    return slash < 0 ? CString() : path.Left(slash + 1);
}

// The file part; a long one kept to its first and last 15 characters.
CString ShortName(const CString& path) {
    const int slash = path.ReverseFind('\\');
    CString name = slash < 0 ? path : path.Mid(slash + 1);
    // Names of up to 35 characters stay whole; one of 36 becomes 15 + 3 + 15 = 33.
    if (name.GetLength() > 35)
        name = name.Left(15) + "..." + name.Right(15);
    return name;
}

} // namespace

// The list reflects some notifications to itself; LVN_ITEMCHANGED is not among them and so arrives
// here, at its parent.
BEGIN_MESSAGE_MAP(CPlaylistToolbox, CToolbox)
ON_WM_KEYDOWN()
ON_WM_KEYUP()
ON_NOTIFY(LVN_ITEMCHANGED, kList, OnListItemChanged)
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CPlaylistToolbox, CToolbox)
ON_EVENT(CPlaylistToolbox, kLoopButton, kClick, OnClickLoop, VTS_NONE)
ON_EVENT(CPlaylistToolbox, kShuffleButton, kClick, OnClickShuffle, VTS_NONE)
ON_EVENT(CPlaylistToolbox, kAddButton, kClick, OnClickAdd, VTS_NONE)
ON_EVENT(CPlaylistToolbox, kRemoveButton, kClick, OnClickRemove, VTS_NONE)
ON_EVENT(CPlaylistToolbox, kUpButton, kClick, OnClickMoveUp, VTS_NONE)
ON_EVENT(CPlaylistToolbox, kDownButton, kClick, OnClickMoveDown, VTS_NONE)
ON_EVENT(CPlaylistToolbox, kLoadButton, kClick, OnClickLoad, VTS_NONE)
ON_EVENT(CPlaylistToolbox, kSaveButton, kClick, OnClickSave, VTS_NONE)
ON_EVENT(CPlaylistToolbox, kSaveAsButton, kClick, OnClickSaveAs, VTS_NONE)
ON_EVENT(CPlaylistToolbox, kNewButton, kClick, OnClickNew, VTS_NONE)
ON_EVENT(CPlaylistToolbox, kPlayButton, kClick, OnClickPreviewPlay, VTS_NONE)
ON_EVENT(CPlaylistToolbox, kStopButton, kClick, OnClickPreviewStop, VTS_NONE)
ON_EVENT(CPlaylistToolbox, kCloseButton, kClick, OnClickCloseBtn, VTS_NONE)
ON_EVENT(CPlaylistToolbox, kHelpButton, kClick, OnClickHelpBtn, VTS_NONE)
END_EVENTSINK_MAP()

CPlaylistToolbox::CPlaylistToolbox(CWnd* pOwner, CDispatcher* pDispatcher, CPlayList* pPlayList,
                                   CPlaylistSettings* pSettings)
    : CToolbox(pOwner, CPoint(800, 200), "Tape"), m_list(pPlayList), m_pPlayList(pPlayList), m_pSettings(pSettings) {
    TRACE_CALL("CPlaylistToolbox::CPlaylistToolbox\n");
    m_nToolboxID = kToolboxID;
    if (pDispatcher)
        AddToDispatcher(pDispatcher);
    // Runs before there is a window, so it just sets the title and skips the repaint.
    SetToolBoxCaption();
    m_pSettings->SetFilename(m_pPlayList->GetFileName());
}

CPlaylistToolbox::~CPlaylistToolbox() {
    // Leaves the dispatchers first, so that no message reaches the panel while its window is being
    // destroyed.
    RemoveFromAllDispatchers();
    if (m_hWnd)
        DestroyWindow();
}

void CPlaylistToolbox::DoDataExchange(CDataExchange* pDX) {
    CToolbox::DoDataExchange(pDX);
}

BOOL CPlaylistToolbox::OnInitDialog() {
    CToolbox::OnInitDialog();
    // From here on the dialog's list control is driven by m_list, so no list call that needs a
    // window may come earlier.
    m_list.SubclassDlgItem(kList, this);
    m_preview.AttachControlSite(this, kPreview);
    for (const ButtonText& button : kButtons) {
        // Loop and Shuffle hold their pressed state, which the click handlers and Load read with
        // GetCheck.
        const bool twoState = button.id == kLoopButton || button.id == kShuffleButton;
        m_buttons[button.id] = std::make_unique<CQuorvelCtrlEx>(this, button.id, 0, CPoint(0, 0), true, twoState, true);
    }
    return FALSE;
}

// Create has to succeed first, since OnInitDialog makes the controls that the later steps use. On
// failure m_bCreated stays false, and the methods that test it do nothing.
void CPlaylistToolbox::CreateWnd() {
    TRACE_CALL("CPlaylistToolbox::CreateWnd\n");
    {
        CResourceManager library(1);
        if (!Create(kTemplate, m_pOwner)) {
            TRACE_ERROR("CPlaylistToolbox::CreateWnd -> could not create the dialog\n");
            return;
        }
    }
    // Set ahead of SetLooks and UpdateButtons, both of which return while it is false.
    m_bCreated = true;
    SetLooks();
    // Subscribes the panel to the list; without it the list's double clicks, moves and drops would
    // not reach Receive.
    CReceiver::AddToDispatcher(&m_list);
    m_list.Initialize();
    m_list.ResetFileList();
    m_buttons[kLoopButton]->SetCheck(m_pSettings->GetLoopPlayList() ? TRUE : FALSE);
    m_buttons[kShuffleButton]->SetCheck(m_pSettings->GetShufflePlayList() ? TRUE : FALSE);
    UpdateButtons();
    // Comes after UpdateButtons, which has just set Save from the modified flag. A playlist
    // without a name can be saved even when unmodified, and OnClickSave then leads to Save As.
    if (m_pPlayList->GetFileName().IsEmpty())
        EnableButton(kSaveButton, true);
}

void CPlaylistToolbox::SetLooks() {
    if (!m_bCreated)
        return;
    const COLORREF none = static_cast<COLORREF>(-1);
    for (const ButtonText& button : kButtons) {
        // The buttons known by their tool tip show it as their caption too (the look has no pictures of arrows).
        const bool small = button.caption == 0;
        if (small)
            m_buttons[button.id]->SetLooks(202, 201, 0, 238, 200, 0, none, button.toolTip, &s_buttonFont,
                                           s_crButtonText, s_crButtonTextAlt, button.toolTip);
        else
            m_buttons[button.id]->SetLooks(240, 242, button.id == kLoopButton || button.id == kShuffleButton ? 240 : 0,
                                           244, 246, 0, none, button.caption, &s_buttonFont, s_crButtonText,
                                           s_crButtonTextAlt, 0);
    }
}

// While the flag is set, Receive ignores requests to add a file and OnKeyDown does not treat
// Delete as a removal.
void CPlaylistToolbox::BlockInput() {
    m_bInputBlocked = 1;
}

void CPlaylistToolbox::UnBlockInput() {
    m_bInputBlocked = 0;
}

void CPlaylistToolbox::SetToolBoxCaption() {
    m_strTitle = Text(kCaption) + " - " + m_pPlayList->GetMessageboxFilename();
    if (m_hWnd)
        Invalidate();
}

// ---- enabled states ----------------------------------------------------------------------------------------------

void CPlaylistToolbox::EnableButton(UINT id, bool enable) {
    // An unknown id or a button without a window is passed over, so callers need not check for the
    // window first.
    const auto found = m_buttons.find(id);
    if (found != m_buttons.end() && found->second->m_hWnd)
        found->second->Enable(enable ? TRUE : FALSE);
}

void CPlaylistToolbox::EnablePreview(bool enable) {
    EnableButton(kPlayButton, enable);
    EnableButton(kStopButton, enable);
}

// Save follows the modified flag here, so a caller that wants another state has to set it after
// this call.
void CPlaylistToolbox::UpdateButtons() {
    if (!m_bCreated)
        return;
    const bool any = !m_pPlayList->IsEmpty();
    EnableButton(kRemoveButton, any);
    EnablePreview(any);
    EnableButton(kSaveButton, m_pPlayList->GetModifiedFlag() != 0);
    UpdateMoveButtons();
}

// Move Up and Move Down are offered only where they would move the selection.
void CPlaylistToolbox::UpdateMoveButtons() {
    if (!m_bCreated)
        return;
    // Finds the first and last selected rows, both -1 without a selection. In a list of five, rows
    // 1 and 3 allow both moves, while rows 1 and 4 allow just Up. The limits are those at which
    // the list's move methods return without moving.
    const int first = m_list.GetNextItem(-1, LVNI_SELECTED);
    int last = first;
    for (int row = first; row >= 0; row = m_list.GetNextItem(row, LVNI_SELECTED))
        last = row;
    EnableButton(kUpButton, first > 0);
    EnableButton(kDownButton, last >= 0 && last < m_list.GetItemCount() - 1);
}

void CPlaylistToolbox::OnListItemChanged(NMHDR*, LRESULT* pResult) {
    // Runs for selection changes made by code as well, so moving rows updates the two buttons
    // without a call of its own.
    UpdateMoveButtons();
    *pResult = 0;
}

// ---- messages ----------------------------------------------------------------------------------------------------

void CPlaylistToolbox::Notice(const CString& text) {
    CMessageOkDlg box(this, kErrorTitle, text);
}

void CPlaylistToolbox::CannotUse(const CString& path) {
    Notice(ShortName(path) + "\n" + Text(IDS_PLAYLIST_CANNOT_ADD));
}

// The playlist into its file. A file that cannot be written is said over the panel and the list stays unsaved,
// so every question about unsaved changes still comes.
bool CPlaylistToolbox::WritePlaylist() {
    // Callers need the result: after false they must leave the Save button, the stored settings
    // and the title as they were.
    try {
        m_pPlayList->Save();
        return true;
    } catch (const CPlayListException&) {
        Notice(ShortName(m_pPlayList->GetFileName()) + "\n" + Text(IDS_PLAYLIST_CANNOT_SAVE));
        return false;
    }
}

// Asks by message instead of changing the playlist here; the branch of Receive for this type does
// the removal and refreshes the rows.
void CPlaylistToolbox::RequestRemoval(const CString& path) {
    CCommandRemovePlaylistFileMsg remove(path);
    Dispatch(&remove);
}

// True means that the caller may go on and discard the list. Names of 51 characters or more are
// cut to 22 + 3 + 12 = 37 for the question.
bool CPlaylistToolbox::DisplaySaveChangesMsgBox() {
    CString name = m_pPlayList->GetMessageboxFilename();
    if (name.GetLength() >= 51)
        name = name.Left(22) + "..." + name.Right(12);
    CMessageYesNoCancelDlg box(this, kCaption, Formatted(Text(kSaveChanges), name));
    switch (box.DoModal()) {
    case IDYES:
        OnClickSave();
        // Yes alone is not enough: if Save As was cancelled or the write failed, the flag is still
        // set and the caller has to stop.
        return m_pPlayList->GetModifiedFlag() == 0;
    case IDNO:
        return true;
    default:
        return false;
    }
}

// The typeid tests match one exact class, while the dynamic_cast branches take derived messages
// too. Whatever branch runs, the base class gets the message at the end.
void CPlaylistToolbox::Receive(CMessage* message) {
    const std::type_info& type = typeid(*message);
    if (type == typeid(CPlayListDblClkMsg)) {
        // The list made the clicked file current before it sent this, so the command needs no
        // path.
        CCommandMediaControlMsg play(CCommandMediaControlMsg::kPlay, 1, 0);
        Dispatch(&play);
    } else if (type == typeid(CCommandMovePlaylistFilesMsg)) {
        // The list's message reaches the list's receivers; sending it again from here brings it to
        // the panel's own.
        Dispatch(message);
    } else if (auto* add = dynamic_cast<CCommandAddPlaylistFileMsg*>(message)) {
        if (!m_bInputBlocked) {
            if (m_pPlayList->AddFile(add->GetPath(), add->IsByUser())) {
                if (m_bCreated) {
                    // Announces the new file, which comes back as CPlayListFileAddedMsg and
                    // updates the buttons. The rebuild after it matches all rows to the playlist's
                    // order.
                    m_list.AddPlayListFile();
                    m_list.ResetFileList();
                    EnablePreview(true);
                }
                m_pPlayList->SetCurrentFile(add->GetPath());
            } else {
                CannotUse(add->GetPath());
            }
            UpdateButtons();
        }
    } else if (auto* remove = dynamic_cast<CCommandRemovePlaylistFileMsg*>(message)) {
        // A file that is not in the playlist gives a negative index. The request still counts as
        // accepted, since the file is absent either way.
        const int index = m_pPlayList->GetFileIndex(remove->GetPath());
        if (index >= 0)
            m_pPlayList->RemoveFile(static_cast<unsigned int>(index));
        if (m_bCreated) {
            m_list.ResetFileList();
            UpdateButtons();
        }
        remove->SetAccepted();
    } else if (type == typeid(CPlayListFileAddedMsg)) {
        UpdateButtons();
    } else if (auto* close = dynamic_cast<CCommandCloseMsg*>(message)) {
        // A synchronous close is not held up by a question. Otherwise the panel is shown first,
        // and the close is vetoed if the user cancels or the saving does not succeed.
        if (m_pPlayList->GetModifiedFlag() && !close->IsSynchronous()) {
            CToolboxShowMsg show(kToolboxID, 1);
            Dispatch(&show);
            if (!DisplaySaveChangesMsgBox())
                close->Veto();
        }
    } else if (type == typeid(CCommandLineOpenMsg)) {
        SetToolBoxCaption();
    }
    CToolbox::Receive(message);
}

// ---- buttons -----------------------------------------------------------------------------------------------------

void CPlaylistToolbox::OnClickLoop() {
    // The first argument picks the setting, 0 for loop and 2 for shuffle; the second is its new
    // state.
    CPlaylistSettingsMsg loop(0, m_buttons[kLoopButton]->GetCheck() ? 1 : 0);
    Dispatch(&loop);
}

void CPlaylistToolbox::OnClickShuffle() {
    CPlaylistSettingsMsg shuffle(2, m_buttons[kShuffleButton]->GetCheck() ? 1 : 0);
    Dispatch(&shuffle);
    // The controller has shuffled by now.
    m_list.ResetFileList();
    // The rebuild dropped the selection, so the move buttons have to be judged anew.
    UpdateMoveButtons();
}

void CPlaylistToolbox::OnClickAdd() {
    CFileDialogRequest request;
    request.owner = m_hWnd;
    // The buffer is this large because a multiple selection returns all its names in one go.
    request.bufferSize = 32767;
    request.flags = kAllowMultiSelect | kExplorer | kFileMustExist | kHideReadOnly | kLongNames;
    request.defaultExtension = ".vpf";
    request.filters = Filters(Text(kMediaFilter));
    request.initialDir = m_pSettings->GetAddPathName();
    if (!RunOpenFileDialog(request))
        return;
    for (const CString& path : request.files) {
        // A refused file brings up a notice, and the loop goes on with the rest. The folder is
        // remembered just for files that were taken.
        if (m_pPlayList->AddFile(path)) {
            m_list.AddPlayListFile();
            EnablePreview(true);
            m_pSettings->SetAddPathName(FolderOf(path));
        } else {
            CannotUse(path);
        }
    }
    m_list.ResetFileList();
    UpdateButtons();
}

void CPlaylistToolbox::OnClickRemove() {
    m_list.RemoveFiles();
    UpdateButtons();
    // The previewed file may have been among those removed. The preview is then stopped before its
    // file name is cleared.
    if (!m_strPreviewed.IsEmpty() && !m_pPlayList->SearchFile(m_strPreviewed)) {
        OnClickPreviewStop();
        m_preview.SetFilename("");
        m_strPreviewed.Empty();
        m_preview.Invalidate();
    }
}

void CPlaylistToolbox::OnClickMoveUp() {
    m_list.MoveSelectionUp();
    EnableButton(kSaveButton, true);
}

void CPlaylistToolbox::OnClickMoveDown() {
    m_list.MoveSelectionDown();
    EnableButton(kSaveButton, true);
}

void CPlaylistToolbox::OnClickLoad() {
    CFileDialogRequest request;
    request.owner = m_hWnd;
    request.flags = kFileMustExist | kHideReadOnly;
    request.defaultExtension = "vpf";
    request.filters = Filters(Text(kPlaylistFilter));
    request.initialDir = m_pSettings->GetLoadPathName();
    if (!RunOpenFileDialog(request))
        return;
    // Asked after a file has been chosen, so that cancelling the file dialog costs no question.
    // Cancelling either one leaves the playlist as it was.
    if (m_pPlayList->GetModifiedFlag() && !DisplaySaveChangesMsgBox())
        return;
    Load(request.fileName);
}

void CPlaylistToolbox::Load(const CString& path) {
    // Looks at the last extension: "a.b.vpf" passes, while "a.vpf.txt" and a name without a dot
    // are refused before anything is changed.
    const int dot = path.ReverseFind('.');
    if (dot < 0 || path.Mid(dot + 1) != "vpf") {
        CannotUse(path);
        return;
    }
    // Has to come before Load, which takes no path and works from the name stored in the playlist.
    m_pPlayList->SetFileName(path);
    m_pSettings->SetFilename(path);
    m_pSettings->SetLoadPathName(FolderOf(path));
    // A failed load is logged and the steps below still run, so the rows and buttons show whatever
    // the playlist then holds.
    try {
        m_pPlayList->Load();
    } catch (const CPlayListException&) {
        TRACE_ERROR("CPlayList::CPlayList -> Trying to load with an empty filename\n");
    }
    // Applies the state of the Shuffle button to the loaded files before the rows are built from
    // them.
    m_pPlayList->Shuffle(m_buttons[kShuffleButton]->GetCheck() ? 1 : 0);
    SetToolBoxCaption();
    EnableButton(kSaveButton, false);
    m_list.ResetFileList();
    UpdateButtons();
}

void CPlaylistToolbox::OnClickSave() {
    // Without a name there is no file to write to, so the user is asked for one; Save As then does
    // the writing and the button update.
    if (m_pPlayList->GetFileName().IsEmpty()) {
        OnClickSaveAs();
        return;
    }
    if (WritePlaylist())
        EnableButton(kSaveButton, false);
}

void CPlaylistToolbox::OnClickSaveAs() {
    CString name = m_pPlayList->GetMessageboxFilename();
    // Proposes the name without its last extension, "a.b" for "a.b.vpf"; the dialog has vpf as its
    // default extension.
    const int dot = name.ReverseFind('.');
    if (dot >= 0)
        name = name.Left(dot);
    CFileDialogRequest request;
    request.owner = m_hWnd;
    request.flags = kOverwritePrompt | kHideReadOnly | kPathMustExist;
    request.defaultExtension = "vpf";
    request.filters = Filters(Text(kPlaylistFilter));
    request.initialDir = m_pSettings->GetSaveAsPathName();
    request.fileName = name;
    if (!RunSaveFileDialog(request))
        return;
    // A name that could not be written is not kept: "FileName" never names a playlist that is not there.
    const CString previous = m_pPlayList->GetFileName();
    // Save writes to the name held by the playlist, so the new one must be in place first and is
    // taken back if the write fails.
    m_pPlayList->SetFileName(request.fileName);
    if (!WritePlaylist()) {
        m_pPlayList->SetFileName(previous);
        return;
    }
    // The settings and the title change after the write has succeeded, so a failure leaves them on
    // the previous playlist.
    m_pSettings->SetFilename(request.fileName);
    m_pSettings->SetSaveAsPathName(FolderOf(request.fileName));
    SetToolBoxCaption();
    EnableButton(kSaveButton, false);
}

void CPlaylistToolbox::OnClickNew() {
    if (m_pPlayList->GetModifiedFlag() && !DisplaySaveChangesMsgBox())
        return;
    m_pPlayList->NewPlaylist();
    m_pSettings->SetFilename("");
    SetToolBoxCaption();
    // The buttons are set one by one because UpdateButtons would tie Save to the modified flag,
    // and Save is to be offered for the new list.
    EnableButton(kRemoveButton, false);
    EnableButton(kSaveButton, true);
    EnablePreview(false);
    m_list.ResetFileList();
    UpdateMoveButtons();
}

// Plays the first selected row, after stopping a preview that is still running. A file that is not
// valid or does not play is reported and its removal requested.
void CPlaylistToolbox::OnClickPreviewPlay() {
    if (m_preview.m_hWnd && m_preview.Stop())
        m_bPreviewing = 0;
    const int row = m_list.GetNextItem(-1, LVNI_SELECTED);
    if (row < 0)
        return;
    // A copy of the path, which stays usable after RequestRemoval has taken the item out of the
    // playlist.
    const CString path = m_pPlayList->GetItem(static_cast<unsigned int>(row));
    if (!m_pPlayList->IsValidFile(path)) {
        Notice(Formatted(Text(kNotAFile), path));
        RequestRemoval(path);
        return;
    }
    // The same file keeps its name in the control and is simply played again; a new one is set
    // under a wait cursor that lasts until the end of this block.
    if (path != m_preview.GetFilename()) {
        CWaitCursor wait;
        // Still set here if the Stop at the top did not succeed, so stopping is tried once more
        // before the file is changed.
        if (m_bPreviewing)
            OnClickPreviewStop();
        m_preview.SetFilename(path);
        m_strPreviewed = path;
    }
    if (m_preview.Play(FALSE)) {
        m_bPreviewing = 1;
    } else {
        Notice(Formatted(Text(kCannotPlay), path));
        RequestRemoval(path);
    }
}

void CPlaylistToolbox::OnClickPreviewStop() {
    // The flag is cleared when the control reports that it stopped; otherwise the preview still
    // counts as running.
    if (m_preview.m_hWnd && m_preview.Stop())
        m_bPreviewing = 0;
}

void CPlaylistToolbox::OnClickCloseBtn() {
    CToolbox::OnClickClose();
}

void CPlaylistToolbox::OnClickHelpBtn() {
    OnClickContextHelp();
}

void CPlaylistToolbox::OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) {
    // Delete also arrives from the list, which posts its key presses to this window. With input
    // blocked it goes to the base class like other keys.
    if (nChar == VK_DELETE && !m_bInputBlocked)
        OnClickRemove();
    else
        CToolbox::OnKeyDown(nChar, nRepCnt, nFlags);
}

// Releases go out as a keypad message and to the base class as well.
void CPlaylistToolbox::OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) {
    CCommandKeypadMsg key(nChar);
    Dispatch(&key);
    CToolbox::OnKeyUp(nChar, nRepCnt, nFlags);
}

CQuorvelCtrlEx* CPlaylistToolbox::GetButtonForTesting(UINT id) {
    // Uses find because operator[] would add an empty entry for an unknown id. The panel keeps
    // ownership of the button.
    const auto found = m_buttons.find(id);
    return found == m_buttons.end() ? nullptr : found->second.get();
}
