// The channel record as the overlay items read it. The channel list owns its records and keeps them for the
// program's run; the items only read them. This declaration stands in until the channel list's own lands in
// tv/: the overlay library calls these members and links no definition of them (the program links the channel
// list's); the tests link the small record in Channel.cpp beside this file.
#pragma once

#include <afx.h>
#include <mfc/CString.h>

class CChannel {
public:
    CChannel(const CString& listKey, int number, int firstNumber, int lastNumber);
    virtual ~CChannel();

    short GetChannelNumber() const;
    short GetProgram() const;
    CString GetName() const;
    int IsInMemory() const;
    int IsFavorite() const;
    int IsLocked() const;

    void SetProgram(int program);
    void SetName(const CString& name);
    void SetInMemory(int on);
    void SetFavorite(int on);
    void SetLocked(int on);

private:
    int m_nNumber;
    int m_nProgram;
    CString m_strName;
    int m_bInMemory = 1;
    int m_bFavorite = 0;
    int m_bLocked = 0;
};
