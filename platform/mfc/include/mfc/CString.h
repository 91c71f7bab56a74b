// CString: the framework's ANSI (code page 1252) string, a value with the usual MFC members.
//
// Indexes and counts are ints as in MFC. An index outside the string throws std::out_of_range; counts and
// positions of the extracting members (Left, Mid, Insert, Delete ...) are clamped to the string instead.
#pragma once

#include "win32/types.h"

#include <cstdarg>
#include <string>

class CString {
public:
    CString() = default;
    CString(const CString& other) = default;
    CString(CString&& other) noexcept = default;
    CString(LPCTSTR text);             // null gives an empty string
    CString(LPCTSTR text, int length); // the first `length` characters
    explicit CString(TCHAR ch, int repeat = 1);
    ~CString() = default;

    CString& operator=(const CString& other) = default;
    CString& operator=(CString&& other) noexcept = default;
    CString& operator=(LPCTSTR text);
    CString& operator=(TCHAR ch);

    int GetLength() const { return static_cast<int>(text_.size()); }
    BOOL IsEmpty() const { return text_.empty(); }
    void Empty() { text_.clear(); }

    operator LPCTSTR() const { return text_.c_str(); }
    TCHAR operator[](int index) const { return GetAt(index); }
    TCHAR GetAt(int index) const;
    void SetAt(int index, TCHAR ch);

    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;

    // Index of the first match at or after `start`, or -1.
    int Find(TCHAR ch, int start = 0) const;
    int Find(LPCTSTR sub, int start = 0) const;
    int ReverseFind(TCHAR ch) const;

    // Each returns the number of replaced or removed characters or substrings.
    int Replace(TCHAR oldChar, TCHAR newChar);
    int Replace(LPCTSTR oldText, LPCTSTR newText);
    int Remove(TCHAR ch);
    // Each returns the new length.
    int Insert(int index, TCHAR ch);
    int Insert(int index, LPCTSTR text);
    int Delete(int index, int count = 1);

    CString& MakeUpper();
    CString& MakeLower();
    CString& TrimLeft(); // white space
    CString& TrimLeft(TCHAR ch);
    CString& TrimLeft(LPCTSTR characters);
    CString& TrimRight();
    CString& TrimRight(TCHAR ch);
    CString& TrimRight(LPCTSTR characters);

    void Format(LPCTSTR format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(LPCTSTR format, va_list args) __attribute__((format(printf, 2, 0)));

    CString& operator+=(const CString& other);
    CString& operator+=(LPCTSTR text);
    CString& operator+=(TCHAR ch);

    // <0, 0, >0 like strcmp; CompareNoCase folds the letters of code page 1252.
    int Compare(LPCTSTR other) const;
    int CompareNoCase(LPCTSTR other) const;

    // A writable buffer of at least minBufLength characters (plus a terminator) holding the string. After
    // writing, ReleaseBuffer sets the length: to newLength, or up to the first terminator when it is -1.
    LPTSTR GetBuffer(int minBufLength);
    void ReleaseBuffer(int newLength = -1);
    LPTSTR GetBufferSetLength(int newLength);

    // Replaces the text with string nID of the current resource module (AfxGetResourceHandle); FALSE, and the
    // string left as it was, when there is no such string.
    BOOL LoadString(UINT nID);

private:
    std::string text_;
};

CString operator+(const CString& a, const CString& b);
CString operator+(const CString& a, LPCTSTR b);
CString operator+(LPCTSTR a, const CString& b);
CString operator+(const CString& a, TCHAR b);
CString operator+(TCHAR a, const CString& b);

bool operator==(const CString& a, const CString& b);
bool operator==(const CString& a, LPCTSTR b);
bool operator==(LPCTSTR a, const CString& b);
bool operator!=(const CString& a, const CString& b);
bool operator!=(const CString& a, LPCTSTR b);
bool operator!=(LPCTSTR a, const CString& b);
bool operator<(const CString& a, const CString& b);
bool operator<(const CString& a, LPCTSTR b);
bool operator<(LPCTSTR a, const CString& b);
bool operator>(const CString& a, const CString& b);
bool operator>(const CString& a, LPCTSTR b);
bool operator>(LPCTSTR a, const CString& b);
bool operator<=(const CString& a, const CString& b);
bool operator<=(const CString& a, LPCTSTR b);
bool operator<=(LPCTSTR a, const CString& b);
bool operator>=(const CString& a, const CString& b);
bool operator>=(const CString& a, LPCTSTR b);
bool operator>=(LPCTSTR a, const CString& b);
