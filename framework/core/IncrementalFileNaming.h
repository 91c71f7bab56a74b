// The next free file name from a base name: numbered (Telvio.avi, Telvio001.avi, Telvio002.avi ...) or
// lettered (Telvio001.avi, Telvio001a.avi, Telvio001b.avi ...).
#pragma once

#include <afx.h>

class CIncrementalFileNaming {
public:
    // Throws CIncrementalFileNamingException for an empty name or one with wildcard characters.
    explicit CIncrementalFileNaming(const CString& baseFileName);
    virtual ~CIncrementalFileNaming();

    // The base name if no file has it, else the first free name with a three-digit (or longer) counter.
    CString GetIncrementedFilename();
    // The base name if free, else the first free name with a letter suffix: appended to the name
    // (append true: rec.avi, reca.avi, recb.avi) or counted on from the name's own last letter (append false:
    // reca.avi, recb.avi).
    CString GetLetterIncrementedFilename(bool append);

    // Decimal increment with carry: 009 -> 010, 999 -> 1000, empty -> 1.
    void IncrementNumber(CString& number);
    // a..y -> next letter, z -> aa (az -> aaa), empty -> a, anything else gets an a appended (001 -> 001a).
    void IncrementLetter(CString& text);
    // True when a file or folder of exactly this name exists.
    bool IsValidFilename(const CString& name);

private:
    CString m_stem;      // the base name without its extension, folder included
    CString m_extension; // with its dot, or empty
};
