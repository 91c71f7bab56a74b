// CCommandLineInfoEx: the program's command line. Switches are "/" or "-", one lower-case letter, a separator
// and the value: r duration (minutes), c channel, p timer program, i band ("antena", "cable"), s source
// ("composite", "svhs", "tuner"), t the scheduler's tick count. A plain word is the file to open.
#pragma once

#include "mfc/CCommandLineInfo.h"

class CCommandLineInfoEx : public CCommandLineInfo {
public:
    enum Request { kNothing = -1, kRecord = 0, kOpenFile = 1 };

    void ParseParam(LPCSTR pszParam, BOOL bFlag, BOOL bLast) override;

    int GetRecordDuration() const { return m_nRecordDuration; }
    void SetRecordDuration(int minutes) { m_nRecordDuration = minutes; }
    int GetChannel() const { return m_nChannel; }
    void SetChannel(int channel) { m_nChannel = channel; }
    int GetProgram() const { return m_nProgram; }
    void SetProgram(int program) { m_nProgram = program; }
    int GetRequest() const { return m_nRequest; }
    int GetBand() const { return m_nBand; }
    int GetSource() const { return m_nSource; }
    void SetSource(int source) { m_nSource = source; }
    BYTE GetRecordFlag() const { return m_bRecord; }
    int GetTickCount() const { return m_nTickCount; }
    void SetTickCount(int ticks) { m_nTickCount = ticks; }

private:
    void ComputeRequest();

    int m_nRecordDuration = -1;
    int m_nChannel = 0;
    int m_nProgram = 0;
    int m_nRequest = kNothing;
    int m_nBand = 0;
    int m_nSource = 0;
    BYTE m_bRecord = 0;
    BYTE m_bBandGiven = 0;
    BYTE m_bSourceGiven = 0;
    int m_nTickCount = 0;
};
