// The rich edit control "RICHEDIT" of the rich-edit library "RichEd32.dll": loading the library registers the
// class in the process. It shows formatted text in paragraphs, wrapped to its width, filled from rich text
// (RTF) or plain text through EM_STREAMIN or WM_SETTEXT; the character format of a range reads back through
// EM_EXSETSEL and EM_GETCHARFORMAT; WM_GETTEXT gives the plain text with "\r\n" between paragraphs.
#pragma once

#include "gdi/wingdi.h"
#include "user/controls.h"
#include "user/winuser.h"
#include "win32/types.h"

#define RICHEDIT_CLASSA "RICHEDIT"
#define RICHEDIT_CLASS RICHEDIT_CLASSA

#define EM_EXGETSEL (WM_USER + 52)
#define EM_EXSETSEL (WM_USER + 55)
#define EM_GETCHARFORMAT (WM_USER + 58)
#define EM_SETBKGNDCOLOR (WM_USER + 67)
#define EM_STREAMIN (WM_USER + 73)

// EM_STREAMIN formats.
#define SF_TEXT 0x0001
#define SF_RTF 0x0002
#define SFF_SELECTION 0x8000

// EM_GETCHARFORMAT: wParam.
#define SCF_DEFAULT 0x0000
#define SCF_SELECTION 0x0001

// CHARFORMAT masks and effects.
#define CFM_BOLD 0x00000001
#define CFM_ITALIC 0x00000002
#define CFM_UNDERLINE 0x00000004
#define CFM_SIZE 0x80000000
#define CFM_COLOR 0x40000000
#define CFM_FACE 0x20000000
#define CFE_BOLD 0x0001
#define CFE_ITALIC 0x0002
#define CFE_UNDERLINE 0x0004
#define CFE_AUTOCOLOR 0x40000000

typedef DWORD(CALLBACK* EDITSTREAMCALLBACK)(DWORD_PTR dwCookie, LPBYTE pbBuff, LONG cb, LONG* pcb);

typedef struct _editstream {
    DWORD_PTR dwCookie;
    DWORD dwError;
    EDITSTREAMCALLBACK pfnCallback;
} EDITSTREAM;

typedef struct _charrange {
    LONG cpMin;
    LONG cpMax;
} CHARRANGE;

typedef struct _charformat {
    UINT cbSize;
    DWORD dwMask;
    DWORD dwEffects;
    LONG yHeight; // twips
    LONG yOffset;
    COLORREF crTextColor;
    BYTE bCharSet;
    BYTE bPitchAndFamily;
    char szFaceName[LF_FACESIZE];
} CHARFORMATA, CHARFORMAT;
