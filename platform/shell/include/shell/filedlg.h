// The common open and save dialogs: modal dialogs over the drives of the prefix, with the caller's filters, a
// default extension, the overwrite prompt and the checks a user's entry goes through (a name on no drive of
// the prefix, a folder that does not exist, a file that must exist, a file that cannot be written). Headless,
// a test scripts what the user enters (shell/testhooks_filedlg.h); the entry is checked all the same.
// Included by shell/commdlg.h.
#pragma once

#include "win32/types.h"

typedef UINT_PTR(CALLBACK* LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagOFNA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter; // pairs of display text and patterns ("*.avi;*.mpg"), each ended by a zero, then a zero
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex; // 1-based; 0 takes the first
    LPSTR lpstrFile;    // in: the name to start from; out: the full path chosen
    DWORD nMaxFile;
    LPSTR lpstrFileTitle; // out: the name without its folder
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    LPOFNHOOKPROC lpfnHook;
    LPCSTR lpTemplateName;
    void* pvReserved;
    DWORD dwReserved;
    DWORD FlagsEx;
} OPENFILENAMEA, *LPOPENFILENAMEA;

#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_SHOWHELP 0x00000010
#define OFN_ENABLEHOOK 0x00000020
#define OFN_NOVALIDATE 0x00000100
#define OFN_ALLOWMULTISELECT 0x00000200
#define OFN_EXTENSIONDIFFERENT 0x00000400
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_CREATEPROMPT 0x00002000
#define OFN_NOREADONLYRETURN 0x00008000
#define OFN_NOTESTFILECREATE 0x00010000
#define OFN_EXPLORER 0x00080000
#define OFN_NODEREFERENCELINKS 0x00100000
#define OFN_ENABLESIZING 0x00800000

// CommDlgExtendedError results of the file dialogs.
#define CDERR_INITIALIZATION 0x0002
#define FNERR_INVALIDFILENAME 0x3002
#define FNERR_BUFFERTOOSMALL 0x3003

// TRUE when the user chose a file: lpstrFile holds its full path, nFileOffset and nFileExtension point into it,
// nFilterIndex is the filter shown last. FALSE on cancel (CommDlgExtendedError 0) or an error: a chosen path
// longer than nMaxFile leaves its length in the first two bytes of lpstrFile (FNERR_BUFFERTOOSMALL).
// Honoured flags: OFN_OVERWRITEPROMPT, OFN_HIDEREADONLY (else a read-only box, reported as OFN_READONLY),
// OFN_FILEMUSTEXIST, OFN_NOREADONLYRETURN, OFN_NOTESTFILECREATE; the folder must always exist, so
// OFN_PATHMUSTEXIST is always in force; OFN_EXTENSIONDIFFERENT is answered. The current folder is never
// changed; hooks, templates and multiple selection are not offered.
BOOL GetOpenFileNameA(LPOPENFILENAMEA lpofn);
BOOL GetSaveFileNameA(LPOPENFILENAMEA lpofn);

#define GetOpenFileName GetOpenFileNameA
#define GetSaveFileName GetSaveFileNameA
typedef OPENFILENAMEA OPENFILENAME;
typedef LPOPENFILENAMEA LPOPENFILENAME;
