// CCommandLineInfo: what the framework's command-line parser found.
//
// CWinApp::ParseCommandLine splits the command line into words the Windows way and calls ParseParam once per
// word after the program's name: a word starting with '/' or '-' is a flag and is passed without that
// character. The default ParseParam knows the framework's own flags (dde, automation, embedding, p, pt, regserver/
// register, unregserver/unregister) and takes the first plain word as the file to open.
#pragma once

#include "mfc/CString.h"

#include <windows.h>

class CCommandLineInfo {
public:
    enum { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppRegister, AppUnregister, FileNothing = -1 };

    CCommandLineInfo() = default;
    virtual ~CCommandLineInfo() = default;
    CCommandLineInfo(const CCommandLineInfo&) = delete;
    CCommandLineInfo& operator=(const CCommandLineInfo&) = delete;

    // pszParam: the word (a flag without its '/' or '-'); bLast: the last word of the command line.
    virtual void ParseParam(LPCSTR pszParam, BOOL bFlag, BOOL bLast);

    BOOL m_bShowSplash = TRUE;
    BOOL m_bRunEmbedded = FALSE;
    BOOL m_bRunAutomated = FALSE;
    int m_nShellCommand = FileNew;
    CString m_strFileName;
    CString m_strPrinterName;
    CString m_strDriverName;
    CString m_strPortName;

protected:
    void ParseParamFlag(LPCSTR pszParam);
    void ParseParamNotFlag(LPCSTR pszParam);
    void ParseLast(BOOL bLast);
};
