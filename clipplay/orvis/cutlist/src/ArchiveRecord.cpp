/*
 * Reads and writes tagged records in an archive: a tag, then pairs of name and value, then "EOB".
 * When loading, a name that is not the one asked for stays in m_pending for the next call, which
 * is how a missing field gets its default. Fields must therefore be asked for in the order they
 * were written, with End after the last.
 */
#include "cutlist/ArchiveRecord.h"

#include "com/oleauto.h"
#include "mfc/ArchiveUtf16.h"

#include <algorithm>
#include <string>

void CArchiveRecord::WriteString(CArchive& ar, const char* text) {
    AfxWriteStringUtf16(ar, CString(text));
}

namespace {

// The length after the prefix (a BYTE; 0xFF and a WORD; 0xFF, 0xFFFF and a DWORD); 0xFF 0xFFFE first marks
// UTF-16 text.
DWORD ReadLength(CArchive& ar, bool& utf16) {
    BYTE b = 0;
    ar >> b;
    if (b < 0xFF)
        return b;
    WORD w = 0;
    ar >> w;
    // The bytes FF FE FF 03 give w = 0xFFFE here, and the second pass returns 3. Testing utf16
    // accepts the marker once, so the recursion goes one level deep.
    if (w == 0xFFFE && !utf16) {
        utf16 = true;
        return ReadLength(ar, utf16);
    }
    if (w < 0xFFFF)
        return w;
    DWORD dw = 0;
    ar >> dw;
    return dw;
}

} // namespace

CString CArchiveRecord::ReadString(CArchive& ar) {
    bool utf16 = false;
    const DWORD length = ReadLength(ar, utf16);
    // Read in small pieces: a length beyond the data ends at the end of the data, not in a large allocation.
    std::string text;
    BYTE piece[4096];
    // The length counts UTF-16 units but the loop counts bytes; 64 bits keep twice a DWORD from
    // wrapping.
    const ULONGLONG total = utf16 ? 2ull * length : length;
    for (ULONGLONG done = 0; done < total;) {
        const UINT want = static_cast<UINT>(std::min<ULONGLONG>(total - done, sizeof piece));
        if (ar.Read(piece, want) != want)
            AfxThrowArchiveException(CArchiveException::endOfFile);
        if (utf16) {
            // Both total and the piece size are even for UTF-16, so a unit is not split between
            // two pieces.
            for (UINT i = 0; i + 1 < want; i += 2) {
                const std::u16string unit(1, static_cast<char16_t>(piece[i] | (piece[i + 1] << 8)));
                text += telvio::com::WideToAnsi(unit);
            }
        } else {
            text.append(reinterpret_cast<const char*>(piece), want);
        }
        done += want;
    }
    return CString(text.data(), static_cast<int>(text.size()));
}

// A different tag is not an error when loading: Field and End then return without reading, and the
// values stay as they were.
CArchiveRecord::CArchiveRecord(CArchive& ar, const char* tag, std::optional<CString> pendingTag) : m_ar(ar) {
    if (ar.IsStoring()) {
        WriteString(ar, tag);
        return;
    }
    const CString read = pendingTag ? *pendingTag : ReadString(ar);
    m_bMatched = read == tag;
}

// If "Pos" is asked for and "Dur" is read, this returns false and keeps "Dur", so the following
// call for "Dur" matches without reading.
bool CArchiveRecord::NameMatches(const char* name) {
    if (!m_pending)
        m_pending = ReadString(m_ar);
    if (*m_pending != name)
        return false;
    m_pending.reset();
    return true;
}

void CArchiveRecord::Field(const char* name, DWORD& value, DWORD defaultValue) {
    if (m_ar.IsStoring()) {
        WriteString(m_ar, name);
        m_ar << value;
        return;
    }
    if (!m_bMatched)
        return;
    if (NameMatches(name))
        m_ar >> value;
    else
        value = defaultValue;
}

void CArchiveRecord::Field(const char* name, LONG& value, LONG defaultValue) {
    DWORD v = static_cast<DWORD>(value);
    Field(name, v, static_cast<DWORD>(defaultValue));
    value = static_cast<LONG>(v);
}

void CArchiveRecord::Field(const char* name, CString& value, const CString& defaultValue) {
    if (m_ar.IsStoring()) {
        WriteString(m_ar, name);
        AfxWriteStringUtf16(m_ar, value);
        return;
    }
    if (!m_bMatched)
        return;
    if (NameMatches(name))
        value = ReadString(m_ar);
    else
        value = defaultValue;
}

void CArchiveRecord::End() {
    if (m_ar.IsStoring()) {
        WriteString(m_ar, "EOB");
        return;
    }
    if (!m_bMatched)
        return;
    // A record whose last fields are missing has had its "EOB" read already, by the search for
    // those fields.
    if (m_pending && *m_pending == "EOB") {
        m_pending.reset();
        return;
    }
    m_pending.reset();
    CString next = ReadString(m_ar);
    // A string that is not the end marker is kept for the caller; CTrimora::Serialize looks for
    // its section name there.
    if (next != "EOB")
        m_pending = next;
}
