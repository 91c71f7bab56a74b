/*
 * Shows the active programs in a list that is rebuilt whole at each refresh. UpdateList walks the
 * program list by number, leaves out inactive and unreadable programs, and asks RowText for the
 * text of each cell. The European mode, read from the registry once at construction, picks both
 * the heading and the tuner value of the third column, so the two agree. The open flag keeps
 * UpdateDisplay from touching a list whose window is gone.
 */
#include "SchedulerDialog.h"

#include "SchedulerIds.h"

#include "TimersIds.h"

#include "Program.h"
#include "ProgramList.h"
#include "core/Exceptions.h"
#include "core/LogError.h"
#include "resources/ResourceManager.h"

#include "mfc/EventSinkMap.h"

#include <user/commctrl.h>
#include <win32/registry.h>

namespace {

// Has to match the headings in OnInitDialog and the cases 0 to 6 of RowText.
constexpr int kColumns = 7;

CString Decimal(unsigned int value) {
    CString text;
    text.Format("%u", value);
    return text;
}

} // namespace

// The close button is a control that reports its click as a COM event, so it is routed here and
// not through the message map.
BEGIN_EVENTSINK_MAP(CSchedulerDialog, CDialogEx)
ON_EVENT(CSchedulerDialog, CDialogEx::kCloseButtonId, DISPID_CLICK, OnClickClose, VTS_NONE)
END_EVENTSINK_MAP()

CSchedulerDialog::CSchedulerDialog(CWnd* pParent, CProgramList* pProgramList)
    : CDialogEx(IDD_SCHEDULER_DIALOG, pParent, false, true), m_pProgramList(pProgramList) {
    m_strTitle = CResourceManager::LibraryString(IDS_SCHEDULER_NAME);
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Telvio\\TV", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD value = 0, size = sizeof value, type = 0;
        // Only a four-byte REG_DWORD is accepted. A missing key, a missing value or another type
        // leaves the mode off.
        if (::RegQueryValueExA(key, "European Mode", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD && size == sizeof value)
            m_bEuropeanMode = value != 0;
        ::RegCloseKey(key);
    }
}

// The window is destroyed here, while m_List still exists, because DestroyWindow empties the list.
CSchedulerDialog::~CSchedulerDialog() {
    if (m_hWnd)
        DestroyWindow();
}

void CSchedulerDialog::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_SCHEDULER_LIST, m_List);
}

BOOL CSchedulerDialog::OnInitDialog() {
    m_bOpen = true;
    // The base call runs the data exchange that attaches m_List to its control; the columns cannot
    // be inserted before it.
    CDialogEx::OnInitDialog();
    SetLooks();
    const UINT headers[kColumns] = {IDS_SCHEDULER_COL_NUMBER,
                                    IDS_SCHEDULER_COL_ACTION,
                                    m_bEuropeanMode ? static_cast<UINT>(IDS_SCHEDULER_COL_PROGRAM)
                                                    : static_cast<UINT>(IDS_SCHEDULER_COL_CHANNEL),
                                    IDS_TIMER_OCCURRENCE,
                                    IDS_SCHEDULER_COL_DATE,
                                    IDS_SCHEDULER_COL_TIME,
                                    IDS_SCHEDULER_COL_DURATION};
    for (int c = 0; c < kColumns; ++c)
        m_List.InsertColumn(c, CResourceManager::LibraryString(headers[c]), LVCFMT_CENTER);
    m_List.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    UpdateList();
    return TRUE;
}

void CSchedulerDialog::SetLooks() {
    // The list keeps the system's look: the shared dialog look needs nothing of this dialog.
    try {
        CResourceManager strings(1);
    } catch (const CResourceManagerException&) {
    }
}

BOOL CSchedulerDialog::DestroyWindow() {
    // Cleared first, so an UpdateDisplay that comes during the teardown does not fill the list
    // again.
    m_bOpen = false;
    if (m_List.m_hWnd)
        m_List.DeleteAllItems();
    return CDialogEx::DestroyWindow();
}

void CSchedulerDialog::UpdateDisplay() {
    if (m_bOpen && m_hWnd)
        UpdateList();
}

CString CSchedulerDialog::FormatStartTime(int hour, int minute, int second) {
    // Hours 0 and 12 both leave remainder 0 and show as 12: 0:05:09 gives "12:05:09 AM", and hour
    // 13 gives 1 with "PM".
    const int shown = hour % 12 == 0 ? 12 : hour % 12;
    CString text;
    text.Format("%d:%02d:%02d %s", shown, minute, second, hour < 12 ? "AM" : "PM");
    return text;
}

// Texts for the action and the occurrence are found by adding the value to the first string id, so
// those strings must stay consecutive and in the order of the values: action 1 takes string 1358 +
// 1 = 1359.
CString CSchedulerDialog::RowText(const CProgram& program, int column) const {
    switch (column) {
    case 0: {
        const CString name = program.GetName();
        // The number shown is the last character of the program's name, not its place in the list.
        return name.IsEmpty() ? CString() : name.Right(1);
    }
    case 1:
        // Values past the known ones (a damaged registry) show nothing rather than another string's text.
        return program.GetAction() <= CProgram::kSaveCaptions
                   ? CResourceManager::LibraryString(IDS_SCHEDULER_ACTION_FIRST + program.GetAction())
                   : CString();
    case 2:
        switch (program.GetInputType()) {
        case CProgram::kComposite:
            return CResourceManager::LibraryString(IDS_SCHEDULER_COMPOSITE);
        case CProgram::kSVideo:
            return CResourceManager::LibraryString(IDS_SCHEDULER_SVIDEO);
        case CProgram::kTuner:
            return Decimal(m_bEuropeanMode ? program.GetProgNum() : program.GetChannel());
        default:
            return CString();
        }
    case 3:
        return program.GetOccurence() <= CProgram::kWeekly
                   ? CResourceManager::LibraryString(IDS_SCHEDULER_OCCURRENCE_FIRST + program.GetOccurence())
                   : CString();
    case 4: {
        const COleDateTime date = program.GetDateTime();
        // A date that is not valid leaves this cell and the time cell empty, while the rest of the
        // row still shows.
        return date.GetStatus() == COleDateTime::valid ? date.Format(VAR_DATEVALUEONLY) : CString();
    }
    case 5: {
        const COleDateTime date = program.GetDateTime();
        return date.GetStatus() == COleDateTime::valid
                   ? FormatStartTime(date.GetHour(), date.GetMinute(), date.GetSecond())
                   : CString();
    }
    case 6:
        return Decimal(program.GetDuration());
    default:
        return CString();
    }
}

void CSchedulerDialog::UpdateList() {
    if (!m_List.m_hWnd)
        return;
    m_List.DeleteAllItems();
    if (m_pProgramList) {
        for (unsigned int n = 1; n <= m_pProgramList->GetProgramCount(); ++n) {
            CProgram* program = m_pProgramList->GetProgram(n);
            if (!program || !program->IsActive())
                continue;
            // Programs are matched by address, so the set must hold pointers to the objects of
            // this same list. With no set given, none is left out.
            if (m_pUnreadable && m_pUnreadable->count(program))
                continue;
            // The returned row is used because skipped programs make it differ from n. With only 1
            // and 4 active, the indexes 1 and 4 lie past the end, so the items are appended as
            // rows 0 and 1.
            const int row = m_List.InsertItem(static_cast<int>(n), RowText(*program, 0));
            for (int c = 1; c < kColumns; ++c)
                m_List.SetItemText(row, c, RowText(*program, c));
        }
    }
    // Done after the rows are in, since the width is fitted to both the heading and the cell
    // texts.
    for (int c = 0; c < kColumns; ++c)
        m_List.SetColumnWidth(c, LVSCW_AUTOSIZE_USEHEADER);
}

void CSchedulerDialog::OnClickClose() {
    OnCancel();
}
