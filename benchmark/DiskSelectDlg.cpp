/*
 * Lets the user tick the drives to test and hands the choice over through the state field of the
 * shared DriveList. Opening the dialog fills the list from those entries, and OnOK writes 0 for a
 * ticked drive and -1 for an unticked one; cancelling leaves them as they were. In between, two
 * snapshots of ticks and selection are compared after each list notification, so that a tick can
 * be spread over a multiple selection.
 */
#include "DiskSelectDlg.h"

#include "DiskrateText.h"
#include "DriveEntry.h"

#include "KestoStrIds.h"

#include "uikit/MessageSkin.h"

#include "mfc/EventSinkMap.h"

// Pairs are matched by list position, so both vectors must have the same length whenever they are
// compared.
std::vector<std::pair<int, int>> CDiskSelectDlg::s_current;
std::vector<std::pair<int, int>> CDiskSelectDlg::s_previous;

BEGIN_EVENTSINK_MAP(CDiskSelectDlg, CDialogEx)
ON_EVENT(CDiskSelectDlg, IDC_DISKRATE_START, DISPID_CLICK, OnClickOK, VTS_NONE)
ON_EVENT(CDiskSelectDlg, IDC_DISKRATE_CANCEL, DISPID_CLICK, OnClickCancel, VTS_NONE)
ON_EVENT(CDiskSelectDlg, IDC_DISKRATE_SELECT_ALL, DISPID_CLICK, OnSelectAll, VTS_NONE)
END_EVENTSINK_MAP()

CDiskSelectDlg::CDiskSelectDlg(CWnd* pOwner) : CDialogEx(IDD_DISKRATE_SELECT, pOwner, false, false) {
    m_strTitle = diskrate::LibraryString(IDS_DISKRATE_SELECT_TITLE);
}

CDiskSelectDlg::~CDiskSelectDlg() {
    if (m_hWnd)
        DestroyWindow();
}

void CDiskSelectDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_DISKRATE_DRIVE_LIST, m_list);
    DDX_Control(pDX, IDC_DISKRATE_TEXT1, m_instruction);
}

BOOL CDiskSelectDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    m_ok = std::make_unique<CQuorvelCtrlEx>(this, IDC_DISKRATE_START, 0, CPoint(0, 0), true, false, true);
    m_cancel = std::make_unique<CQuorvelCtrlEx>(this, IDC_DISKRATE_CANCEL, 0, CPoint(0, 0), true, false, true);
    m_selectAll = std::make_unique<CQuorvelCtrlEx>(this, IDC_DISKRATE_SELECT_ALL, 0, CPoint(0, 0), true, false, true);
    SetLooks();
    SetWindowText(m_strTitle);
    m_list.SetCheckStyle(BS_AUTOCHECKBOX);
    for (const DriveEntry& entry : DriveList) {
        const CString name = CString(entry.letter) + ":";
        char label[MAX_PATH + 1] = {};
        if (!GetVolumeInformationA(name, label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0))
            label[0] = 0;
        // The cut also keeps the text terminated; a shorter label is unaffected, since the bytes
        // after its end are not shown.
        label[50] = 0; // at most 50 characters of it
        // A drive without a label shows its name alone rather than an empty pair of quotes.
        const int item = m_list.AddString(label[0] ? name + "   \"" + label + "\"" : name);
        m_list.SetCheck(item, entry.state == 0 ? 1 : 0);
    }
    // The bookkeeping starts afresh with each opening: ticks of an earlier one must not spread to this one.
    ReadList(s_current);
    s_previous = s_current;
    RedrawWindow();
    return TRUE;
}

void CDiskSelectDlg::SetLooks() {
    uikit::SkinText(m_instruction);
    m_instruction.SetCaption(diskrate::LibraryString(IDS_DISKRATE_SELECT_HINT));
    uikit::SkinButton(*m_ok, IDS_OK);
    uikit::SkinButton(*m_cancel, IDS_CANCEL);
    uikit::SkinButton(*m_selectAll, IDS_DISKRATE_SELECT_ALL);
}

// Replaces the whole snapshot. An error count of -1 gives an empty one, and a failed selection
// query counts as not selected.
void CDiskSelectDlg::ReadList(std::vector<std::pair<int, int>>& into) {
    const int count = m_list.GetCount();
    into.assign(static_cast<std::size_t>(count > 0 ? count : 0), {0, 0});
    for (int i = 0; i < count; ++i)
        into[static_cast<std::size_t>(i)] = {m_list.GetCheck(i), m_list.GetSel(i) > 0 ? 1 : 0};
}

BOOL CDiskSelectDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (LOWORD(wParam) == IDC_DISKRATE_DRIVE_LIST &&
        (HIWORD(wParam) == LBN_SELCHANGE || HIWORD(wParam) == LBN_DBLCLK)) {
        OnDriveListChange();
        return TRUE;
    }
    return CDialogEx::OnCommand(wParam, lParam);
}

void CDiskSelectDlg::OnSelectAll() {
    for (const DriveEntry& entry : DriveList) {
        // The item text begins with the drive name, and FindString matches prefixes, so the entry
        // is found whether or not a label follows. Starting at -1 searches from the top.
        const int item = m_list.FindString(-1, CString(entry.letter) + ":");
        if (item != LB_ERR)
            m_list.SetCheck(item, 1);
    }
    m_list.SetSel(-1, FALSE);
    OnDriveListChange();
}

// Finds the first item whose tick changed since the last snapshot and copies that tick to the
// items selected before the change. With three selected, unticked items and a tick set on the
// second, changed is 1, selected is 3 and tick is 1, so all three end up ticked.
void CDiskSelectDlg::OnDriveListChange() {
    // After a change in item count the old snapshot cannot be compared by index, so it is read
    // anew; this call then sees no difference and spreads nothing.
    if (s_current.size() != static_cast<std::size_t>(m_list.GetCount()))
        ReadList(s_current);
    s_previous = s_current;
    ReadList(s_current);
    std::size_t changed = s_current.size();
    for (std::size_t i = 0; i < s_current.size(); ++i) {
        if (s_previous[i].first != s_current[i].first) {
            changed = i;
            break;
        }
    }
    if (changed == s_current.size())
        return;
    int selected = 0;
    for (const auto& item : s_previous)
        selected += item.second;
    if (selected < 2)
        return;
    // If the item's own selection changed together with its tick, the click was not one inside the
    // standing selection, and the tick stays with that item.
    if (s_previous[changed].second != s_current[changed].second)
        return;
    const int tick = s_current[changed].first;
    for (std::size_t i = 0; i < s_previous.size(); ++i) {
        if (!s_previous[i].second)
            continue;
        m_list.SetCheck(static_cast<int>(i), tick);
        m_list.SetSel(static_cast<int>(i), TRUE);
    }
    // The ticks just set go into the snapshot; otherwise the next notification would take them for
    // new changes by the user.
    ReadList(s_current);
}

void CDiskSelectDlg::OnClickOK() {
    OnOK();
}

void CDiskSelectDlg::OnClickCancel() {
    OnCancel();
}

void CDiskSelectDlg::OnOK() {
    // Entries without a list item keep their state. For the others this overwrites any free-space
    // figure from an earlier test.
    for (DriveEntry& entry : DriveList) {
        const int item = m_list.FindString(-1, CString(entry.letter) + ":");
        if (item != LB_ERR)
            entry.state = m_list.GetCheck(item) ? 0 : -1;
    }
    CDialogEx::OnOK();
}

void CDiskSelectDlg::OnCancel() {
    CDialogEx::OnCancel();
}
