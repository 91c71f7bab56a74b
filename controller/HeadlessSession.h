// CHeadlessSession: the scripted session of a machine without a display (run.sh sets TELVIO_SESSION to
// "seconds:png"): the program is used as a user would use it, through the requests its remotes send, and every
// file it writes is listed on the standard output ("File: " and the program's name for it), with a screenshot.
#pragma once

#include "mfc/CString.h"

#include <windows.h>

#include <string>

class CCommand;

class CHeadlessSession {
public:
    // Starts the session when TELVIO_SESSION asks for one and no display shows the program.
    static void Start();

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
    bool WaitForDecoding(CCommand* command);
    void Step(CCommand* command);
    void Media(CCommand* command, int code, int first, int second);
    void Report(const CString& file);
    void Screenshot();

    UINT_PTR m_timer = 0;
    DWORD m_ticks = 0;
    DWORD m_closeAt = 0;
    std::string m_strPicture;
    CString m_strRecording;
    bool m_bTimeShift = false;
    bool m_bPauseWhenDecoding = false;
    DWORD m_decodeWait = 0;
};
