// Dialogs built from templates: creation (modeless and modal), the default dialog procedure, dialog units, the
// control helpers and the dialog keys (IsDialogMessageA).
//
// A dialog is a window whose class procedure is DefDlgProcA (the class "#32770" unless the template names one);
// DefDlgProcA calls the dialog procedure kept in DWLP_DLGPROC first and does the default work when it answers
// FALSE. Included by user/winuser.h.
#pragma once

#include "resources/winres.h"

typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

// ---- styles (those the templates carry are in resources/winres.h) ----
#define DS_ABSALIGN 0x01L
#define DS_SYSMODAL 0x02L
#define DS_3DLOOK 0x0004L
#define DS_FIXEDSYS 0x0008L
#define DS_NOFAILCREATE 0x0010L
#define DS_LOCALEDIT 0x20L
#define DS_NOIDLEMSG 0x100L
#define DS_SETFOREGROUND 0x200L
#define DS_CENTERMOUSE 0x1000L
#define DS_CONTEXTHELP 0x2000L

// ---- the dialog's window fields (GetWindowLongPtrA / SetWindowLongPtrA) ----
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC (DWLP_MSGRESULT + static_cast<int>(sizeof(LRESULT)))
#define DWLP_USER (DWLP_DLGPROC + static_cast<int>(sizeof(DLGPROC)))

// ---- messages ----
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DM_REPOSITION (WM_USER + 2)
#define DC_HASDEFID 0x534B
#define MSGF_DIALOGBOX 0

// ---- creation ----
// The template comes from the module's resources (a name or MAKEINTRESOURCE number). The dialog procedure gets
// WM_SETFONT (with DS_SETFONT) and WM_INITDIALOG (wParam the first tab stop, lParam dwInitParam); when it answers
// TRUE the focus goes to the first tab stop. A control whose class is not registered goes to the control factory
// (telvio::user::SetDialogControlFactory); without one, or when it fails, so does the dialog (unless
// DS_NOFAILCREATE). A control created from an item with creation data gets, in WM_CREATE's lpCreateParams, the
// address of a WORD holding the number of bytes of the data, followed by the data.
HWND CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam);
HWND CreateDialogIndirectParamA(HINSTANCE hInstance, LPCDLGTEMPLATEA lpTemplate, HWND hWndParent, DLGPROC lpDialogFunc,
                                LPARAM dwInitParam);
// Runs the dialog modally: the owner (the top-level window of hWndParent) is disabled until the dialog ends.
// Returns the value given to EndDialog, -1 when the dialog could not be created, 0 when WM_QUIT ended the loop
// (the quit message is posted again for the outer loop).
INT_PTR DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam);
INT_PTR DialogBoxIndirectParamA(HINSTANCE hInstance, LPCDLGTEMPLATEA hDialogTemplate, HWND hWndParent,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam);
// Ends a modal dialog with nResult (its loop returns it; the owner is enabled again at once); a modeless dialog
// is only hidden. FALSE with ERROR_INVALID_WINDOW_HANDLE when hDlg is no window.
BOOL EndDialog(HWND hDlg, INT_PTR nResult);
LRESULT DefDlgProcA(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam);

#define CreateDialogA(i, t, p, f) CreateDialogParamA(i, t, p, f, 0)
#define CreateDialogIndirectA(i, t, p, f) CreateDialogIndirectParamA(i, t, p, f, 0)
#define DialogBoxA(i, t, p, f) DialogBoxParamA(i, t, p, f, 0)
#define DialogBoxIndirectA(i, t, p, f) DialogBoxIndirectParamA(i, t, p, f, 0)

// ---- dialog units ----
// Dialog units to pixels by the dialog's font: x * base width / 4, y * base height / 8.
BOOL MapDialogRect(HWND hDlg, LPRECT lpRect);
// The base units of the system font: width in the low word, height in the high word.
LONG GetDialogBaseUnits();

// ---- controls ----
BOOL SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString);
UINT GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax);
BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned);
// The text as a decimal number (blanks around it allowed); *lpTranslated FALSE when it is none or overflows.
UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned);
BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);
// Checks nIDCheckButton and clears the other buttons with ids from nIDFirstButton to nIDLastButton.
BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton);
// Tab stops are visible, enabled WS_TABSTOP controls; a group runs from a WS_GROUP control to the next one.
// Children with WS_EX_CONTROLPARENT are entered: their controls take their place in the order.
HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious);
HWND GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL bPrevious);
// The dialog keys for a message of hDlg or of one of its controls: Tab and Shift+Tab over the tab stops, the
// arrow keys in the group, Enter to the focused push button or the default button (IDOK without one), Esc to
// IDCANCEL, mnemonics; what the focused control claims by WM_GETDLGCODE stays with it. Every other message of
// the dialog is translated and dispatched. FALSE when the message is not for the dialog.
BOOL IsDialogMessageA(HWND hDlg, LPMSG lpMsg);

#define CreateDialogParam CreateDialogParamA
#define CreateDialogIndirectParam CreateDialogIndirectParamA
#define DialogBoxParam DialogBoxParamA
#define DialogBoxIndirectParam DialogBoxIndirectParamA
#define CreateDialog CreateDialogA
#define CreateDialogIndirect CreateDialogIndirectA
#define DialogBox DialogBoxA
#define DialogBoxIndirect DialogBoxIndirectA
#define DefDlgProc DefDlgProcA
#define SetDlgItemText SetDlgItemTextA
#define GetDlgItemText GetDlgItemTextA
#define IsDialogMessage IsDialogMessageA

namespace telvio::user {

// Creates the control of a template item whose class is not a registered window class (an ActiveX class id
// "{...}", for one): a child of dialog with id item.id at the item's rectangle in pixels (MapDialogRect), or
// null, which fails the dialog. One factory per process; null removes it.
using DialogControlFactory = HWND (*)(HWND dialog, const telvio::resources::DialogItem& item, HINSTANCE instance);
void SetDialogControlFactory(DialogControlFactory factory);

} // namespace telvio::user
