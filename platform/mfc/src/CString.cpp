/*
 * Implements a byte string with an int-based interface on top of std::string. Null text pointers
 * are mostly taken as empty text, and out-of-range positions and counts are brought into range,
 * except in GetAt and SetAt, which throw. Case changes use code page 1252 whatever the locale.
 * Comparisons and formatting work on the C string, so they stop at an embedded null character.
 */
#include "mfc/CString.h"

#include "cp1252.h"
#include "mfc/AfxGlobals.h"
#include "resources/winres.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

int Clamp(int value, int low, int high) {
    return std::max(low, std::min(value, high));
}

// The range from tab to carriage return also covers line feed, vertical tab and form feed.
bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Compares as unsigned bytes, so accented letters sort after ASCII instead of before it. The
// shared terminator ends the loop with 0.
int CompareFolded(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const unsigned char ca = telvio::mfc::ToLower1252(static_cast<unsigned char>(*a));
        const unsigned char cb = telvio::mfc::ToLower1252(static_cast<unsigned char>(*b));
        if (ca != cb || !ca)
            return ca - cb;
    }
}

} // namespace

CString::CString(LPCTSTR text) : text_(text ? text : "") {}

// Copies exactly length bytes, embedded nulls included, so text must be at least that long. A null
// pointer or a length of 0 or less gives an empty string.
CString::CString(LPCTSTR text, int length) {
    if (text && length > 0)
        text_.assign(text, static_cast<size_t>(length));
}

// A negative repeat must become 0 before the cast, which would otherwise turn it into a huge size.
CString::CString(TCHAR ch, int repeat) : text_(static_cast<size_t>(std::max(repeat, 0)), ch) {}

CString& CString::operator=(LPCTSTR text) {
    text_ = text ? text : "";
    return *this;
}

CString& CString::operator=(TCHAR ch) {
    text_.assign(1, ch);
    return *this;
}

TCHAR CString::GetAt(int index) const {
    // The index equal to the length is refused too, so the terminator cannot be read this way.
    if (index < 0 || index >= GetLength())
        throw std::out_of_range("CString::GetAt: index outside the string");
    return text_[static_cast<size_t>(index)];
}

void CString::SetAt(int index, TCHAR ch) {
    if (index < 0 || index >= GetLength())
        throw std::out_of_range("CString::SetAt: index outside the string");
    text_[static_cast<size_t>(index)] = ch;
}

CString CString::Left(int count) const {
    count = Clamp(count, 0, GetLength());
    return CString(text_.c_str(), count);
}

CString CString::Right(int count) const {
    count = Clamp(count, 0, GetLength());
    return CString(text_.c_str() + (GetLength() - count), count);
}

CString CString::Mid(int first) const {
    // The whole length is more than can remain after first, and the other form cuts it down.
    return Mid(first, GetLength());
}

CString CString::Mid(int first, int count) const {
    // First is settled before count, so the remaining length cannot be negative: Mid(3, 10) of
    // "hello" gives "lo". A negative first becomes 0 without shortening count.
    first = Clamp(first, 0, GetLength());
    count = Clamp(count, 0, GetLength() - first);
    return CString(text_.c_str() + first, count);
}

int CString::Find(TCHAR ch, int start) const {
    start = std::max(start, 0);
    if (start >= GetLength())
        return -1;
    const size_t at = text_.find(ch, static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(LPCTSTR sub, int start) const {
    start = std::max(start, 0);
    // A start equal to the length is let through, because an empty sub is found there.
    if (!sub || start > GetLength())
        return -1;
    const size_t at = text_.find(sub, static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(TCHAR ch) const {
    const size_t at = text_.rfind(ch);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Replace(TCHAR oldChar, TCHAR newChar) {
    int count = 0;
    for (char& c : text_) {
        if (c == oldChar) {
            c = newChar;
            ++count;
        }
    }
    return count;
}

// Builds the result apart and resumes after each match, so inserted text is not searched again:
// replacing "aa" with "b" in "aaa" gives "ba" and a count of 1. A null newText deletes the
// matches.
int CString::Replace(LPCTSTR oldText, LPCTSTR newText) {
    if (!oldText || !*oldText)
        return 0;
    const std::string from(oldText);
    const std::string to(newText ? newText : "");
    std::string result;
    int count = 0;
    size_t pos = 0;
    for (size_t at; (at = text_.find(from, pos)) != std::string::npos; pos = at + from.size()) {
        result.append(text_, pos, at - pos);
        result += to;
        ++count;
    }
    if (count) {
        result.append(text_, pos, std::string::npos);
        text_.swap(result);
    }
    return count;
}

int CString::Remove(TCHAR ch) {
    const size_t before = text_.size();
    text_.erase(std::remove(text_.begin(), text_.end(), ch), text_.end());
    return static_cast<int>(before - text_.size());
}

// An index beyond either end inserts at that end. The new length is returned.
int CString::Insert(int index, TCHAR ch) {
    text_.insert(static_cast<size_t>(Clamp(index, 0, GetLength())), 1, ch);
    return GetLength();
}

int CString::Insert(int index, LPCTSTR text) {
    if (text)
        text_.insert(static_cast<size_t>(Clamp(index, 0, GetLength())), text);
    return GetLength();
}

int CString::Delete(int index, int count) {
    index = std::max(index, 0);
    // Count is cut to what remains, and a start past the end deletes nothing.
    if (count > 0 && index < GetLength())
        text_.erase(static_cast<size_t>(index), static_cast<size_t>(std::min(count, GetLength() - index)));
    return GetLength();
}

CString& CString::MakeUpper() {
    // The cast to unsigned char keeps bytes from 0x80 up from reaching the conversion as negative
    // values.
    for (char& c : text_)
        c = static_cast<char>(telvio::mfc::ToUpper1252(static_cast<unsigned char>(c)));
    return *this;
}

CString& CString::MakeLower() {
    for (char& c : text_)
        c = static_cast<char>(telvio::mfc::ToLower1252(static_cast<unsigned char>(c)));
    return *this;
}

CString& CString::TrimLeft() {
    text_.erase(text_.begin(), std::find_if(text_.begin(), text_.end(), [](char c) { return !IsSpace(c); }));
    return *this;
}

CString& CString::TrimLeft(TCHAR ch) {
    // When every character is ch the search gives npos, and the minimum turns that into the
    // length, emptying the string.
    text_.erase(0, std::min(text_.find_first_not_of(ch), text_.size()));
    return *this;
}

// Treats characters as a set, not as a prefix; null or empty leaves the string alone.
CString& CString::TrimLeft(LPCTSTR characters) {
    if (characters && *characters)
        text_.erase(0, std::min(text_.find_first_not_of(characters), text_.size()));
    return *this;
}

CString& CString::TrimRight() {
    // The base of the reverse iterator lies just after the last character to keep, or at the start
    // if all are spaces.
    text_.erase(std::find_if(text_.rbegin(), text_.rend(), [](char c) { return !IsSpace(c); }).base(), text_.end());
    return *this;
}

CString& CString::TrimRight(TCHAR ch) {
    const size_t last = text_.find_last_not_of(ch);
    // For "ab--" and '-', last is 1 and erasing starts at 2. With nothing to keep, it starts at 0.
    text_.erase(last == std::string::npos ? 0 : last + 1);
    return *this;
}

CString& CString::TrimRight(LPCTSTR characters) {
    if (characters && *characters) {
        const size_t last = text_.find_last_not_of(characters);
        text_.erase(last == std::string::npos ? 0 : last + 1);
    }
    return *this;
}

void CString::Format(LPCTSTR format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::FormatV(LPCTSTR format, va_list args) {
    if (!format)
        throw std::invalid_argument("CString::FormatV: null format");
    // Measuring uses up an argument list, so it works on a copy and leaves args for the real pass.
    va_list measure;
    va_copy(measure, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0)
        throw std::invalid_argument("CString::FormatV: invalid format");
    std::string result(static_cast<size_t>(length), '\0');
    // The extra byte is for the terminator, which falls on the string's own.
    std::vsnprintf(result.data(), result.size() + 1, format, args);
#pragma GCC diagnostic pop
    // The old text stays intact until here, so an argument may point into this very string.
    text_.swap(result);
}

CString& CString::operator+=(const CString& other) {
    text_ += other.text_;
    return *this;
}

CString& CString::operator+=(LPCTSTR text) {
    if (text)
        text_ += text;
    return *this;
}

CString& CString::operator+=(TCHAR ch) {
    text_ += ch;
    return *this;
}

// Null compares as an empty string.
int CString::Compare(LPCTSTR other) const {
    return std::strcmp(text_.c_str(), other ? other : "");
}

int CString::CompareNoCase(LPCTSTR other) const {
    return CompareFolded(text_.c_str(), other ? other : "");
}

// Growing changes the reported length at once, so ReleaseBuffer should follow the writing to set
// the true one. The pointer lasts only until the string is next resized.
LPTSTR CString::GetBuffer(int minBufLength) {
    if (minBufLength > GetLength())
        text_.resize(static_cast<size_t>(minBufLength));
    return text_.data();
}

void CString::ReleaseBuffer(int newLength) {
    // A negative length means up to the first null: after writing "abc" into a buffer of 260, the
    // length becomes 3. The search is bounded by the size in case no null was written.
    if (newLength < 0)
        newLength = static_cast<int>(strnlen(text_.c_str(), text_.size()));
    // Can only shorten the string, so a length that is too large has no effect.
    text_.resize(static_cast<size_t>(std::min(newLength, GetLength())));
}

LPTSTR CString::GetBufferSetLength(int newLength) {
    text_.resize(static_cast<size_t>(std::max(newLength, 0)));
    return text_.data();
}

BOOL CString::LoadString(UINT nID) {
    std::string text;
    // Loads into a local string, so a missing resource leaves the present text unchanged.
    if (!telvio::resources::LoadResourceString(AfxGetResourceHandle(), nID, text))
        return FALSE;
    text_ = std::move(text);
    return TRUE;
}

// The concatenation operators build on a copy of the left operand, so neither operand changes.
CString operator+(const CString& a, const CString& b) {
    CString result(a);
    result += b;
    return result;
}

CString operator+(const CString& a, LPCTSTR b) {
    CString result(a);
    result += b;
    return result;
}

CString operator+(LPCTSTR a, const CString& b) {
    CString result(a);
    result += b;
    return result;
}

CString operator+(const CString& a, TCHAR b) {
    CString result(a);
    result += b;
    return result;
}

CString operator+(TCHAR a, const CString& b) {
    CString result(a);
    result += b;
    return result;
}

// The comparison operators all rest on Compare, so they share its byte order and its case
// sensitivity.
bool operator==(const CString& a, const CString& b) {
    return a.Compare(b) == 0;
}
bool operator==(const CString& a, LPCTSTR b) {
    return a.Compare(b) == 0;
}
// With the pointer on the left the operands trade places, which does not matter for equality.
bool operator==(LPCTSTR a, const CString& b) {
    return b.Compare(a) == 0;
}
bool operator!=(const CString& a, const CString& b) {
    return a.Compare(b) != 0;
}
bool operator!=(const CString& a, LPCTSTR b) {
    return a.Compare(b) != 0;
}
bool operator!=(LPCTSTR a, const CString& b) {
    return b.Compare(a) != 0;
}
bool operator<(const CString& a, const CString& b) {
    return a.Compare(b) < 0;
}
bool operator<(const CString& a, LPCTSTR b) {
    return a.Compare(b) < 0;
}
// Trading the operands reverses the test: "abc" < "abd" holds because comparing "abd" with "abc"
// gives a positive result.
bool operator<(LPCTSTR a, const CString& b) {
    return b.Compare(a) > 0;
}
bool operator>(const CString& a, const CString& b) {
    return a.Compare(b) > 0;
}
bool operator>(const CString& a, LPCTSTR b) {
    return a.Compare(b) > 0;
}
bool operator>(LPCTSTR a, const CString& b) {
    return b.Compare(a) < 0;
}
bool operator<=(const CString& a, const CString& b) {
    return a.Compare(b) <= 0;
}
bool operator<=(const CString& a, LPCTSTR b) {
    return a.Compare(b) <= 0;
}
// The same reversal applies here, with equality still included.
bool operator<=(LPCTSTR a, const CString& b) {
    return b.Compare(a) >= 0;
}
bool operator>=(const CString& a, const CString& b) {
    return a.Compare(b) >= 0;
}
bool operator>=(const CString& a, LPCTSTR b) {
    return a.Compare(b) >= 0;
}
bool operator>=(LPCTSTR a, const CString& b) {
    return b.Compare(a) <= 0;
}
