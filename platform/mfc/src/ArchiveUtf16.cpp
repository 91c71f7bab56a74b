/*
 * Stores a CString in an archive as UTF-16: the marker 0xFF 0xFFFE, then the length prefix that
 * plain strings also use, counted in characters, then two bytes for each character.
 */
#include "mfc/ArchiveUtf16.h"

#include "cp1252.h"

#include <vector>

void AfxWriteStringUtf16(CArchive& ar, const CString& string) {
    const DWORD length = static_cast<DWORD>(string.GetLength());
    ar << static_cast<BYTE>(0xFF) << static_cast<WORD>(0xFFFE);
    if (length < 0xFF) {
        ar << static_cast<BYTE>(length);
    } else if (length < 0xFFFE) {
        ar << static_cast<BYTE>(0xFF) << static_cast<WORD>(length);
    } else {
        ar << static_cast<BYTE>(0xFF) << static_cast<WORD>(0xFFFF) << length;
    }
    const char* text = static_cast<LPCTSTR>(string);
    std::vector<WCHAR> units(length);
    for (DWORD i = 0; i < length; ++i)
        units[i] = telvio::mfc::From1252ToUtf16(static_cast<unsigned char>(text[i]));
    // An empty string ends with its prefix.
    if (length)
        ar.Write(units.data(), length * sizeof(WCHAR));
}
