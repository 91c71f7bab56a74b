/*
 * Shows the outcome of a drive test as a tree, filled once from the shared DriveList while the
 * dialog opens. Each drive that took part gets a root item, and the fields the test left in its
 * entry (missing, state, writeError, speed) decide which lines go under it. The dialog reads those
 * entries and does not change them. The start-id button and the base class's close button both end
 * in OnOK.
 */
#include "DiskResultsDlg.h"

#include "DiskrateText.h"
#include "DriveEntry.h"

#include "KestoStrIds.h"

#include "uikit/MessageSkin.h"

#include "mfc/EventSinkMap.h"

BEGIN_EVENTSINK_MAP(CDiskResultsDlg, CDialogEx)
ON_EVENT(CDiskResultsDlg, IDC_DISKRATE_START, DISPID_CLICK, OnClickOK, VTS_NONE)
ON_EVENT(CDiskResultsDlg, CDialogEx::kCloseButtonId, DISPID_CLICK, OnClickOK, VTS_NONE)
END_EVENTSINK_MAP()

CDiskResultsDlg::CDiskResultsDlg(CWnd* pOwner) : CDialogEx(IDD_DISKRATE_RESULTS, pOwner, false, true) {
    m_strTitle = diskrate::LibraryString(IDS_DISKRATE_RESULTS_TITLE);
}

// The window goes here, while the controls it refers to are still alive; members are destroyed
// only after this body has run.
CDiskResultsDlg::~CDiskResultsDlg() {
    if (m_hWnd)
        DestroyWindow();
}

void CDiskResultsDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_DISKRATE_RESULTS_TREE, m_tree);
    DDX_Control(pDX, IDC_DISKRATE_TEXT1, m_heading);
    DDX_Control(pDX, IDC_DISKRATE_TEXT2, m_hint);
}

BOOL CDiskResultsDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    // SetLooks dereferences m_ok, so the button must exist before that call.
    m_ok = std::make_unique<CQuorvelCtrlEx>(this, IDC_DISKRATE_START, 0, CPoint(0, 0), true, false, true);
    SetLooks();
    SetWindowText(m_strTitle);
    m_tree.DeleteAllItems();
    for (const DriveEntry& entry : DriveList) {
        if (entry.state == -1)
            continue;
        HTREEITEM root = m_tree.InsertItem(CString(entry.letter) + ":", TVI_ROOT, TVI_LAST);
        // Missing is asked first because the test also sets state to 0 for a missing drive, which
        // would otherwise read as a full one.
        if (entry.missing)
            m_tree.InsertItem(diskrate::LibraryString(IDS_DISKRATE_NO_DRIVE_LINE), root, TVI_LAST);
        else if (entry.state == 0)
            m_tree.InsertItem(diskrate::LibraryString(IDS_DISKRATE_NO_SPACE_LINE), root, TVI_LAST);
        else
            m_tree.InsertItem(
                diskrate::WithNumber(IDS_DISKRATE_FREE_SPACE, static_cast<double>(entry.state) / 1048576.0), root,
                TVI_LAST);
        if (entry.writeError)
            m_tree.InsertItem(diskrate::LibraryString(entry.writeError == ERROR_WRITE_PROTECT ||
                                                              entry.writeError == ERROR_ACCESS_DENIED
                                                          ? IDS_DISKRATE_READ_ONLY_LINE
                                                          : IDS_DISKRATE_NOT_WRITABLE_LINE),
                              root, TVI_LAST);
        // Speed is in KiB per second and 65 % of it is shown. A speed of 2000 gives 1300 and the
        // KB line; 4096 gives 2662, above 1500, and so the MB line with about 2.6. A result of 0,
        // as for an unmeasured drive, adds no line.
        const LONGLONG usable = entry.speed * 65 / 100;
        if (usable != 0) {
            if (usable <= 1500)
                m_tree.InsertItem(
                    diskrate::WithNumber(IDS_DISKRATE_PERFORMANCE_KB, static_cast<double>(entry.speed) * 65.0 / 100.0),
                    root, TVI_LAST);
            else
                m_tree.InsertItem(
                    diskrate::WithNumber(IDS_DISKRATE_PERFORMANCE_MB, static_cast<double>(usable) / 1024.0), root,
                    TVI_LAST);
        }
        m_tree.Expand(root, TVE_EXPAND);
    }
    return TRUE;
}

void CDiskResultsDlg::SetLooks() {
    uikit::SkinText(m_heading);
    uikit::SkinText(m_hint);
    m_heading.SetCaption(diskrate::LibraryString(IDS_DISKRATE_RESULTS_HEADING));
    m_hint.SetCaption(diskrate::LibraryString(IDS_DISKRATE_RESULTS_HINT));
    m_ok->SetLooks(202, 201, 0, 238, 200, 0, static_cast<COLORREF>(-1), IDS_OK, &CDialogEx::s_buttonFont,
                   CDialogEx::s_crButtonText, CDialogEx::s_crButtonTextAlt, 0);
}

void CDiskResultsDlg::OnClickOK() {
    OnOK();
}

void CDiskResultsDlg::OnOK() {
    CDialogEx::OnOK();
}
