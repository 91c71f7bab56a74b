// A record of the cut-list archive: its tag, named fields in a fixed order (any may be missing on reading) and
// "EOB". One reader per record level, so that nothing pending carries over between class levels.
#pragma once

#include <afx.h>

#include <optional>

class CArchiveRecord {
public:
    // Storing writes the tag; loading reads it (or takes the one left pending) and compares.
    CArchiveRecord(CArchive& ar, const char* tag, std::optional<CString> pendingTag = std::nullopt);
    bool Matched() const { return m_bMatched; }

    void Field(const char* name, DWORD& value, DWORD defaultValue);
    void Field(const char* name, LONG& value, LONG defaultValue);
    void Field(const char* name, CString& value, const CString& defaultValue);
    // Writes "EOB", or on reading consumes it; a string that is not "EOB" is left as Pending.
    void End();
    const std::optional<CString>& Pending() const { return m_pending; }

    static void WriteString(CArchive& ar, const char* text);
    static CString ReadString(CArchive& ar);

private:
    bool NameMatches(const char* name);

    CArchive& m_ar;
    bool m_bMatched = true;
    std::optional<CString> m_pending;
};
