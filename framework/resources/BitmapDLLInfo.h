// One installed look library as the scan lists it: its file name (no folder) and its display name.
#pragma once

#include <afx.h>

class CBitmapDLLInfo {
public:
    CBitmapDLLInfo() = default;
    CBitmapDLLInfo(const CString& fileName, const CString& displayName);

    const CString& GetFileName() const { return m_fileName; }
    const CString& GetDisplayName() const { return m_displayName; }

private:
    CString m_fileName;
    CString m_displayName;
};
