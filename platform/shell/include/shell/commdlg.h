// The common page-setup and print dialogs. The one printer is the prefix's ("Telvio Printer"). Headless, the
// dialogs answer from the answers a test scripted (testhooks_print.h), one per call, in order; with none
// scripted they are cancelled, as by a user who closes them. PD_RETURNDEFAULT answers at once with the printer.
#pragma once

#include "gdi/wingdi.h"
#include "win32/globalmem.h"
#include "win32/types.h"

typedef struct tagDEVNAMES {
    WORD wDriverOffset;
    WORD wDeviceOffset;
    WORD wOutputOffset;
    WORD wDefault;
} DEVNAMES, *LPDEVNAMES;
#define DN_DEFAULTPRN 0x0001

typedef struct tagPSDA {
    DWORD lStructSize;
    HWND hwndOwner;
    HGLOBAL hDevMode;
    HGLOBAL hDevNames;
    DWORD Flags;
    POINT ptPaperSize;
    RECT rtMinMargin;
    RECT rtMargin;
    HINSTANCE hInstance;
    LPARAM lCustData;
    void* lpfnPageSetupHook;
    void* lpfnPagePaintHook;
    LPCSTR lpPageSetupTemplateName;
    HGLOBAL hPageSetupTemplate;
} PAGESETUPDLGA, *LPPAGESETUPDLGA;

#define PSD_DEFAULTMINMARGINS 0x00000000
#define PSD_INTHOUSANDTHSOFINCHES 0x00000004
#define PSD_INHUNDREDTHSOFMILLIMETERS 0x00000008
#define PSD_MARGINS 0x00000002
#define PSD_RETURNDEFAULT 0x00000400

typedef struct tagPDA {
    DWORD lStructSize;
    HWND hwndOwner;
    HGLOBAL hDevMode;
    HGLOBAL hDevNames;
    HDC hDC;
    DWORD Flags;
    WORD nFromPage;
    WORD nToPage;
    WORD nMinPage;
    WORD nMaxPage;
    WORD nCopies;
    HINSTANCE hInstance;
    LPARAM lCustData;
    void* lpfnPrintHook;
    void* lpfnSetupHook;
    LPCSTR lpPrintTemplateName;
    LPCSTR lpSetupTemplateName;
    HGLOBAL hPrintTemplate;
    HGLOBAL hSetupTemplate;
} PRINTDLGA, *LPPRINTDLGA;

#define PD_ALLPAGES 0x00000000
#define PD_NOSELECTION 0x00000004
#define PD_NOPAGENUMS 0x00000008
#define PD_PRINTSETUP 0x00000040
#define PD_RETURNDC 0x00000100
#define PD_RETURNDEFAULT 0x00000400
#define PD_USEDEVMODECOPIES 0x00040000
#define PD_USEDEVMODECOPIESANDCOLLATE 0x00040000
#define PD_HIDEPRINTTOFILE 0x00100000

// CommDlgExtendedError results.
#define CDERR_STRUCTSIZE 0x0001
#define PDERR_NODEFAULTPRN 0x1008

// TRUE when the user confirmed; FALSE on cancel (CommDlgExtendedError 0) or an error (its code).
BOOL PageSetupDlgA(LPPAGESETUPDLGA lppsd);
BOOL PrintDlgA(LPPRINTDLGA lppd);
DWORD CommDlgExtendedError();

#define PageSetupDlg PageSetupDlgA
#define PrintDlg PrintDlgA
typedef PAGESETUPDLGA PAGESETUPDLG;
typedef PRINTDLGA PRINTDLG;
typedef LPPAGESETUPDLGA LPPAGESETUPDLG;
typedef LPPRINTDLGA LPPRINTDLG;

#include "shell/filedlg.h"
