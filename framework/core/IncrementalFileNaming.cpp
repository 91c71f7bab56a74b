/*
 * Finds a free file name by trying candidates on disk until one is not taken. The constructor cuts
 * the base name once into stem and extension, and both searches build their candidates from these
 * two. They start with the unchanged base name and stop at the first candidate that
 * IsValidFilename does not find. Nothing is created or remembered, so a second call gives the same
 * name until a file with it exists.
 */
#include "core/IncrementalFileNaming.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

#include <algorithm>

namespace {

bool HasWildcards(const CString& name) {
    return name.Find('*') >= 0 || name.Find('?') >= 0;
}

} // namespace

CIncrementalFileNaming::CIncrementalFileNaming(const CString& baseFileName) {
    TRACE_CALL("CIncrementalFileNaming::CIncrementalFileNaming\n");
    if (baseFileName.IsEmpty()) {
        TRACE_ERROR("CIncrementalFileNaming->The filename is empty\n");
        throw CIncrementalFileNamingException();
    }
    // A pattern would make every existence test answer for whatever matches it.
    if (HasWildcards(baseFileName)) {
        TRACE_ERROR("CIncrementalFileNaming->The filename contains wildcard characters\n");
        throw CIncrementalFileNamingException();
    }
    const int dot = baseFileName.ReverseFind('.');
    const int separator = std::max(baseFileName.ReverseFind('\\'), baseFileName.ReverseFind('/'));
    // The dot counts only behind the last separator: in C:\v1.2\clip the dot is at 5 and the
    // separator at 7, so the whole text is the stem.
    if (dot >= 0 && dot > separator) {
        m_stem = baseFileName.Left(dot);
        m_extension = baseFileName.Mid(dot);
    } else {
        m_stem = baseFileName;
    }
}

CIncrementalFileNaming::~CIncrementalFileNaming() {
    TRACE_CALL("CIncrementalFileNaming::~CIncrementalFileNaming\n");
}

CString CIncrementalFileNaming::GetIncrementedFilename() {
    TRACE_CALL("CIncrementalFileNaming::GetIncrementedFilename\n");
    CString candidate = m_stem + m_extension;
    CString counter = "001";
    // Valid means taken here. The counter is raised after its use, so the first try after the base
    // name is 001 and the next 002.
    while (IsValidFilename(candidate)) {
        candidate = m_stem + counter + m_extension;
        IncrementNumber(counter);
    }
    return candidate;
}

CString CIncrementalFileNaming::GetLetterIncrementedFilename(bool append) {
    TRACE_CALL("CIncrementalFileNaming::GetLetterIncrementedFilename\n");
    CString candidate = m_stem + m_extension;
    if (append) {
        CString suffix = "a";
        while (IsValidFilename(candidate)) {
            candidate = m_stem + suffix + m_extension;
            IncrementLetter(suffix);
        }
    } else {
        CString stem = m_stem;
        while (IsValidFilename(candidate)) {
            IncrementLetter(stem);
            candidate = stem + m_extension;
        }
    }
    return candidate;
}

void CIncrementalFileNaming::IncrementNumber(CString& number) {
    TRACE_CALL("CIncrementalFileNaming::IncrementNumber\n");
    if (number.IsEmpty()) {
        number = "1";
        return;
    }
    const char last = number[number.GetLength() - 1];
    number.Delete(number.GetLength() - 1);
    if (last == '9') {
        // The carry goes into the digits left of the removed 9: 099 becomes 09, then 0, which
        // rises to 1, and the zeros added on the way back give 100.
        IncrementNumber(number);
        number += '0';
    } else if (last >= '0' && last <= '8') {
        number += static_cast<char>(last + 1);
    }
    // Any other last character is dropped: the counter holds digits only.
}

void CIncrementalFileNaming::IncrementLetter(CString& text) {
    TRACE_CALL("CIncrementalFileNaming::IncrementLetter\n");
    if (text.IsEmpty()) {
        text = "a";
        return;
    }
    const int lastIndex = text.GetLength() - 1;
    const char last = text[lastIndex];
    if (last >= 'a' && last <= 'y') {
        text.SetAt(lastIndex, static_cast<char>(last + 1));
    } else if (last == 'z') {
        // Nothing is carried to the left; the text grows instead, so the suffixes run y, z, aa, ab
        // and later az, aaa.
        text.SetAt(lastIndex, 'a');
        text += 'a';
    } else {
        text += 'a';
    }
}

bool CIncrementalFileNaming::IsValidFilename(const CString& name) {
    TRACE_CALL("CIncrementalFileNaming::IsValidFilename\n");
    // Without wildcards the search finds exactly this name, or nothing.
    if (name.IsEmpty() || HasWildcards(name))
        return false;
    CFileFind finder;
    return finder.FindFile(name) != FALSE;
}
