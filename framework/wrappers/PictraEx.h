// The thumbnail player with the file it shows kept until its window exists.
#pragma once

#include "wrappers/Pictra.h"

class CPictraEx : public CPictra {
    DECLARE_DYNCREATE(CPictraEx)

public:
    CPictraEx() = default;
    // Only stores the name.
    explicit CPictraEx(LPCSTR fileName) : m_strFilename(fileName ? fileName : "") {}
    // Stores the name and shows it when the control exists.
    void SetFilename(LPCTSTR fileName);
    const CString& GetStoredFilename() const { return m_strFilename; }

private:
    CString m_strFilename;
};
