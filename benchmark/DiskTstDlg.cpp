/*
 * Runs the main dialog from its set-up to the start of the test. OnInitDialog makes and skins the
 * buttons, then posts kFindHD, whose handler fills the shared DriveList. OnSelectDrive reads the
 * states in that list to decide whether Start is enabled. The Start button and the automatic run
 * meet in OnOK, which calls TestHD before the dialog closes. A registered message swaps the look
 * library in slot 2 and skins the controls again.
 */
#include "DiskTstDlg.h"

#include "DiskResultsDlg.h"
#include "DiskSelectDlg.h"
#include "DiskrateText.h"

#include "KestoStrIds.h"

#include "core/LogError.h"
#include "registry/RegistryPersistence.h"
#include "resources/PictureHolderMgr.h"
#include "resources/ResourceManager.h"
#include "uikit/MessageSkin.h"

#include "mfc/EventSinkMap.h"

#include <cstdlib>
#include <cstring>

UINT KESTOWM_NEWLOOK = 0;
UINT KESTOWM_HDTST_START = 0;
UINT KESTOWM_HDTST_END = 0;

namespace {

constexpr const char kBufferText[] = "Kd7mQ2xWv9Lr4TbN8sJc1HfZ6pGy3uEa5oRi0kXwMt2nBq7VlDz4Sg9hCj1YeFu8";
// DriveEntry.h counts on this length: 64 characters doubled 14 times make 64 * 16384 = 1048576
// bytes, which is kWriteSize. The - 1 leaves out the closing zero.
static_assert(sizeof kBufferText - 1 == 64, "the buffer's text is 64 characters");

CString BitmapsDll() {
    CRegistryPersistence<CString> name(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Telvio\\Properties",
                                       "Bitmaps DLL", CString("KestoBmpVorkel.dll"));
    return static_cast<CString&>(name);
}

} // namespace

BEGIN_MESSAGE_MAP(CDiskTstDlg, CDialogEx)
ON_MESSAGE(CDiskTstDlg::kFindHD, OnFindHD)
ON_MESSAGE(CDiskTstDlg::kNotEnoughSpace, OnNotEnoughSpace)
ON_REGISTERED_MESSAGE(KESTOWM_NEWLOOK, OnKestoWMNewLook)
ON_WM_SHOWWINDOW()
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CDiskTstDlg, CDialogEx)
ON_EVENT(CDiskTstDlg, IDC_DISKRATE_SELECT_DRIVES, DISPID_CLICK, OnSelectDrive, VTS_NONE)
ON_EVENT(CDiskTstDlg, IDC_DISKRATE_START, DISPID_CLICK, OnClickStart, VTS_NONE)
ON_EVENT(CDiskTstDlg, IDC_DISKRATE_CANCEL, DISPID_CLICK, OnClickCancel, VTS_NONE)
ON_EVENT(CDiskTstDlg, CDialogEx::kCloseButtonId, DISPID_CLICK, OnClickCancel, VTS_NONE)
END_EVENTSINK_MAP()

CDiskTstDlg::CDiskTstDlg(BYTE automatic, const CString& drive)
    : CDialogEx(IDD_DISKRATE, nullptr, false, true), m_buffer(kBufferText), m_automatic(automatic), m_drive(drive) {
    // The message map keeps the address of KESTOWM_NEWLOOK, not its value, so the number can be
    // filled in here, before the window exists.
    KESTOWM_NEWLOOK = ::RegisterWindowMessageA("KESTOWM_NEWLOOK");
    KESTOWM_HDTST_START = ::RegisterWindowMessageA("KESTOWM_HDTST_START");
    KESTOWM_HDTST_END = ::RegisterWindowMessageA("KESTOWM_HDTST_END");
    m_strTitle = diskrate::LibraryString(IDS_DISKRATE_TITLE);
}

CDiskTstDlg::~CDiskTstDlg() {
    std::free(m_alignedBuffer);
    if (m_hWnd)
        DestroyWindow();
}

void CDiskTstDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    // Read before DDX_Control binds the bar. Only the first exchange may set the id to 0, since
    // OnInitDialog restores it just once and a later exchange would leave it lost.
    const bool first = !m_progress.m_hWnd;
    DDX_Control(pDX, IDC_DISKRATE_PROGRESS, m_progress);
    // The base's close button takes the id 1005 as well, and would take the place of (and destroy) any dialog
    // item with that id: the bar, bound now, lends its id until the button exists.
    if (first && m_progress.m_hWnd)
        m_progress.SetDlgCtrlID(0);
    DDX_Control(pDX, IDC_DISKRATE_STATUS, m_status);
    DDX_Control(pDX, IDC_DISKRATE_DRIVE_LABEL, m_driveLabel);
    DDX_Control(pDX, IDC_DISKRATE_DRIVE_NAME, m_driveName);
}

BOOL CDiskTstDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    // The base has made its close button by now, so the bar takes back the id that DoDataExchange
    // set to 0.
    m_progress.SetDlgCtrlID(IDC_DISKRATE_PROGRESS);
    m_selectDrives =
        std::make_unique<CQuorvelCtrlEx>(this, IDC_DISKRATE_SELECT_DRIVES, 0, CPoint(0, 0), true, false, true);
    m_start = std::make_unique<CQuorvelCtrlEx>(this, IDC_DISKRATE_START, 0, CPoint(0, 0), true, false, true);
    m_cancel = std::make_unique<CQuorvelCtrlEx>(this, IDC_DISKRATE_CANCEL, 0, CPoint(0, 0), true, false, true);
    SetLooks();
    m_strTitle = diskrate::LibraryString(IDS_DISKRATE_TITLE);
    SetWindowText(m_strTitle);
    PostMessage(kFindHD, 0, 0);
    m_status.SetCaption(diskrate::LibraryString(IDS_DISKRATE_INTRO));
    m_progress.SetRange(0, 100);
    m_progress.SetPos(0);
    // The program's only window and without an owner: in the middle of the work area, not at its corner.
    CenterWindow();
    return TRUE;
}

// Dereferences the three buttons unchecked, so they must exist: OnInitDialog makes them before its
// call.
void CDiskTstDlg::SetLooks() {
    for (CLumeth* text : {&m_status, &m_driveLabel, &m_driveName})
        uikit::SkinText(*text);
    uikit::SkinButton(*m_start, IDS_DISKRATE_START);
    uikit::SkinButton(*m_cancel, IDS_CANCEL);
    uikit::SkinButton(*m_selectDrives, IDS_DISKRATE_SELECT_DRIVES);
}

void CDiskTstDlg::EnableButtons(bool enable) {
    for (CQuorvelCtrlEx* button : {m_start.get(), m_cancel.get(), m_selectDrives.get()})
        if (button)
            button->Enable(enable);
}

LRESULT CDiskTstDlg::OnFindHD(WPARAM, LPARAM) {
    FindHD();
    return 0;
}

void CDiskTstDlg::FindHD() {
    // The search below changes the process's current drive, so the old one is kept here and set
    // again at the end.
    const int current = _getdrive();
    DriveList.clear();
    if (m_drive.IsEmpty()) {
        for (int drive = 1; drive <= 26; ++drive) {
            if (_chdrive(drive) != 0)
                continue;
            // Drives are numbered from 1, so drive 3 gives 'A' + 3 - 1, the root of C.
            const char root[] = {static_cast<char>('A' + drive - 1), ':', '\\', 0};
            const UINT type = GetDriveTypeA(root);
            // Fixed drives start selected (0), removable and network ones unselected (-1); other
            // types, such as a CD drive, are not listed.
            if (type == DRIVE_FIXED)
                DriveList.push_back(DriveEntry{root[0], 0, 0});
            else if (type == DRIVE_REMOVABLE || type == DRIVE_REMOTE)
                DriveList.push_back(DriveEntry{root[0], -1, 0});
        }
    } else {
        // A drive given to the constructor is listed as selected, without the reachability and
        // type checks above.
        DriveList.push_back(DriveEntry{m_drive[0], 0, 0});
    }
    _chdrive(current);
}

void CDiskTstDlg::OnShowWindow(BOOL bShow, UINT nStatus) {
    CDialogEx::OnShowWindow(bShow, nStatus);
    // Once: a dialog shown again (after a hide) does not start a second run.
    if (m_automatic == 1 && bShow && !m_startPosted) {
        m_startPosted = true;
        // Reaches OnOK as a click on Start does. Posted messages keep their order, so the kFindHD
        // posted in OnInitDialog fills DriveList first.
        PostMessage(WM_COMMAND, IDOK, 0);
    }
}

void CDiskTstDlg::OnClickStart() {
    OnOK();
}

void CDiskTstDlg::OnClickCancel() {
    OnCancel();
}

void CDiskTstDlg::OnOK() {
    TestHD();
    CDialogEx::OnOK();
}

void CDiskTstDlg::OnCancel() {
    CDialogEx::OnCancel();
}

void CDiskTstDlg::OnSelectDrive() {
    // Owned by this dialog, which it disables while it runs (the program's main window is this dialog).
    CDiskSelectDlg dialog(this);
    dialog.DoModal();
    // State 0 counts as selected: a list with -1 and 0 enables Start, while one with only -1, or
    // an empty one, disables it.
    bool any = false;
    for (const DriveEntry& entry : DriveList)
        any = any || entry.state != -1;
    if (m_start)
        m_start->Enable(any);
}

LRESULT CDiskTstDlg::OnNotEnoughSpace(WPARAM wParam, LPARAM lParam) {
    CString* name = reinterpret_cast<CString*>(wParam);
    if (!name)
        return 0;
    CString text = diskrate::LibraryString(lParam ? IDS_DISKRATE_NO_DRIVE : IDS_DISKRATE_NOT_ENOUGH_SPACE);
    text.Replace("%1", *name);
    // The text holds its own copy of the name by now, so the string can go before the box, which
    // blocks until it is answered.
    delete name;
    diskrate::StopBox(m_hWnd, text);
    return 0;
}

LRESULT CDiskTstDlg::OnKestoWMNewLook(WPARAM, LPARAM) {
    try {
        // The new look is loaded before the old one goes, so a library that does not load leaves the old look
        // in slot 2; the second load only counts up the module already in memory.
        CResourceManager table;
        const CString file = BitmapsDll();
        const HINSTANCE incoming = table.LoadDLL(file);
        table.UnloadDLL(2);
        try {
            table.LoadDLL(2, file);
        } catch (const CResourceManagerException&) {
            // The reference from the first load passes to slot 2, and the rethrow skips
            // FreeLibrary, so the module stays loaded.
            table.SetResourceHandle(2, incoming);
            throw;
        }
        // Slot 2 holds its own reference now; this gives back the one from the first load.
        FreeLibrary(incoming);
    } catch (const CResourceManagerException&) {
        TRACE_ERROR("CDiskTstDlg::OnKestoWMNewLook\n");
        return 0;
    }
    CPictureHolderMgr::RemoveAll();
    {
        CResourceManager looks(2);
        CDialogEx::SetLooks(true);
    }
    SetLooks();
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    return 0;
}

void CDiskTstDlg::ShowResults() {
    CDiskResultsDlg results(this);
    results.DoModal();
}
