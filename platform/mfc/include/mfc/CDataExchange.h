// CDataExchange and the DDX_/DDV_ functions: moving values between a dialog's members and its controls.
//
//   void CSaveDlg::DoDataExchange(CDataExchange* pDX) {
//       CDialog::DoDataExchange(pDX);
//       DDX_Text(pDX, IDC_NAME, m_strName);
//       DDV_MaxChars(pDX, m_strName, 20);
//   }
//
// With m_bSaveAndValidate FALSE the members are shown in the controls; with TRUE the controls are read into the
// members and checked. A text that does not parse, or a value that fails a DDV_ check, shows its message box,
// puts the focus on the control (selecting the text of an edit control) and throws a CUserException, which
// CWnd::UpdateData catches. A DDV_ call checks the control of the DDX_ call just before it.
//
// LONG and DWORD members are exchanged by the int and UINT forms (they are the same 32-bit types).
#pragma once

#include "mfc/CString.h"

#include <windows.h>

class CWnd;

class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate);

    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;

    // The control of that id (the dialog item); a missing control throws CNotSupportedException. The control
    // becomes the one a failing DDV_ check points at.
    HWND PrepareCtrl(int nIDC);
    HWND PrepareEditCtrl(int nIDC);
    // Focuses the last prepared control and throws CUserException.
    [[noreturn]] void Fail();

    // Internal: the last prepared control.
    HWND m_hWndLastControl = nullptr;
    int m_idLastControl = 0;
    BOOL m_bEditLastControl = FALSE;
};

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
void DDX_Text(CDataExchange* pDX, int nIDC, int& value);
void DDX_Text(CDataExchange* pDX, int nIDC, UINT& value);
void DDX_Text(CDataExchange* pDX, int nIDC, float& value);
void DDX_Text(CDataExchange* pDX, int nIDC, double& value);

// Check boxes: 0 unchecked, 1 checked, 2 indeterminate.
void DDX_Check(CDataExchange* pDX, int nIDC, int& value);
// The radio buttons of the group that starts at nIDC (it has WS_GROUP): the index of the checked one, -1 for
// none.
void DDX_Radio(CDataExchange* pDX, int nIDC, int& value);
// Subclasses the control into rControl the first time (while rControl has no window).
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);

void DDX_LBIndex(CDataExchange* pDX, int nIDC, int& index);
void DDX_LBString(CDataExchange* pDX, int nIDC, CString& value);
void DDX_CBIndex(CDataExchange* pDX, int nIDC, int& index);
// Selects the first item that starts with the text; a combo box with an edit field shows the text anyway.
void DDX_CBString(CDataExchange* pDX, int nIDC, CString& value);
// The same with an item that equals the text (case-insensitive).
void DDX_CBStringExact(CDataExchange* pDX, int nIDC, CString& value);
// The position of a scroll-bar control.
void DDX_Scroll(CDataExchange* pDX, int nIDC, int& value);

// At most nChars characters; when showing, the edit or combo control is limited to that many.
void DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars);
void DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal);
void DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minVal, UINT maxVal);
void DDV_MinMaxLong(CDataExchange* pDX, LONG value, LONG minVal, LONG maxVal);
void DDV_MinMaxDWord(CDataExchange* pDX, DWORD value, DWORD minVal, DWORD maxVal);
void DDV_MinMaxFloat(CDataExchange* pDX, float value, float minVal, float maxVal);
void DDV_MinMaxDouble(CDataExchange* pDX, double value, double minVal, double maxVal);
