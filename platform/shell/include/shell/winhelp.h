// Help requests. There is no help viewer: each request is logged as one line in the prefix's help log,
// C:\WINDOWS\WinHelp.log (the Windows folder) (made on the first request), and answered as the viewer answers a request
// it accepts.
#pragma once

#include "win32/types.h"

#ifndef HELP_CONTEXT
#define HELP_CONTEXT 0x0001L
#define HELP_QUIT 0x0002L
#define HELP_INDEX 0x0003L
#define HELP_CONTENTS 0x0003L
#define HELP_HELPONHELP 0x0004L
#define HELP_SETINDEX 0x0005L
#define HELP_SETCONTENTS 0x0005L
#define HELP_CONTEXTPOPUP 0x0008L
#define HELP_FORCEFILE 0x0009L
#define HELP_KEY 0x0101L
#define HELP_COMMAND 0x0102L
#define HELP_PARTIALKEY 0x0105L
#define HELP_FINDER 0x000BL
#endif

// Logs "<command>\t<data>\t<help file>\t<found|missing>" (command by name when known, else its number; data in
// decimal). TRUE once logged. FALSE with ERROR_INVALID_PARAMETER for a request without a help file (HELP_QUIT
// excepted, which needs none), and with the file error when the log cannot be written.
BOOL WinHelpA(HWND hWndMain, LPCSTR lpszHelp, UINT uCommand, ULONG_PTR dwData);

inline BOOL WinHelp(HWND hWndMain, LPCSTR lpszHelp, UINT uCommand, ULONG_PTR dwData) {
    return WinHelpA(hWndMain, lpszHelp, uCommand, dwData);
}
