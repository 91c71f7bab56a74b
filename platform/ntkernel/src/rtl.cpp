// Run-time library: counted strings, their conversions, integers and memory comparison.
#include "internal.h"

namespace telvio::ntkernel::detail {
namespace {

// Code page 1252 bytes 0x80-0x9F; the rest of the page is Latin-1.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Shared by the conversions that allocate and the functions that free. DeliverValue in
// registry.cpp spells out the same tag for strings that it allocates, so a change here has to be
// made there as well.
constexpr ULONG kStringTag = PoolTag("Strg");

// Takes an unsigned char so that bytes from 0x80 up give a positive index. Byte 0x95 reads entry
// 21 and gives 0x2022; bytes outside the table are their own code point.
char16_t FromCp1252(unsigned char c) {
    return c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c;
}

// The inverse of FromCp1252, by a search through the table: 0x2022 is found at 21 and gives 0x95.
// Each of the 256 bytes survives a round trip, since the table's gaps map to themselves.
char ToCp1252(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == c)
            return static_cast<char>(0x80 + i);
    // Works on single UTF-16 units, so a surrogate pair turns into two question marks.
    return '?';
}

} // namespace

// Copies by Length, so no terminator is needed and inner nulls are kept. Length counts bytes, and
// an odd last one is dropped. A null string or buffer gives an empty result.
std::u16string FromUnicodeString(PCUNICODE_STRING s) {
    if (s == nullptr || s->Buffer == nullptr)
        return {};
    return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

// Gives exactly one unit per byte, nulls included, so the byte size of the result is twice that of
// the input.
std::u16string Utf16FromCp1252(const std::string& s) {
    std::u16string out;
    out.reserve(s.size());
    for (char c : s)
        out += FromCp1252(static_cast<unsigned char>(c));
    return out;
}

std::string Cp1252FromUtf16(const std::u16string& s) {
    std::string out;
    out.reserve(s.size());
    for (char16_t c : s)
        out += ToCp1252(c);
    return out;
}

// Covers ASCII and Latin-1. 0xE9 becomes 0xC9, the division sign 0xF7 has no capital and stays,
// and 0xFF has its capital outside Latin-1. Letters beyond that range are returned unchanged, so
// comparisons that ignore case still tell their cases apart.
char16_t UpcaseChar(char16_t c) {
    if (c >= u'a' && c <= u'z')
        return static_cast<char16_t>(c - u'a' + u'A');
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<char16_t>(c - 0x20);
    if (c == 0xFF)
        return 0x178;
    return c;
}

} // namespace telvio::ntkernel::detail

using namespace telvio::ntkernel::detail;

// Points at the source without copying, so the text must outlive the string. Such a string must
// not go to RtlFreeUnicodeString.
void RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
    DestinationString->Buffer = const_cast<PWSTR>(SourceString);
    if (SourceString == nullptr) {
        DestinationString->Length = DestinationString->MaximumLength = 0;
        return;
    }
    SIZE_T n = 0;
    while (SourceString[n] != 0)
        ++n;
    // At the limit Length is 0xFFFC and MaximumLength 0xFFFE. One more character would make
    // MaximumLength 0x10000, which wraps to zero in 16 bits.
    if (n > 0x7FFE)
        n = 0x7FFE; // the counts are 16-bit bytes
    DestinationString->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    DestinationString->MaximumLength = static_cast<USHORT>(DestinationString->Length + sizeof(WCHAR));
}

void RtlInitAnsiString(PANSI_STRING DestinationString, PCSZ SourceString) {
    DestinationString->Buffer = const_cast<PCHAR>(SourceString);
    if (SourceString == nullptr) {
        DestinationString->Length = DestinationString->MaximumLength = 0;
        return;
    }
    SIZE_T n = std::strlen(SourceString);
    // Leaves room for the terminator: MaximumLength is then 0xFFFF, the largest value it can hold.
    if (n > 0xFFFE)
        n = 0xFFFE;
    DestinationString->Length = static_cast<USHORT>(n);
    DestinationString->MaximumLength = static_cast<USHORT>(n + 1);
}

// Copies as much as fits and reports no truncation. A null source just sets Length to zero and
// leaves the buffer untouched.
void RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString) {
    if (SourceString == nullptr || SourceString->Buffer == nullptr) {
        DestinationString->Length = 0;
        return;
    }
    USHORT n = SourceString->Length < DestinationString->MaximumLength ? SourceString->Length
                                                                       : DestinationString->MaximumLength;
    // An odd MaximumLength could otherwise cut a character in half: 7 becomes 6, or three
    // characters.
    n &= static_cast<USHORT>(~1u);
    std::memmove(DestinationString->Buffer, SourceString->Buffer, n);
    DestinationString->Length = n;
    if (n + sizeof(WCHAR) <= DestinationString->MaximumLength)
        DestinationString->Buffer[n / sizeof(WCHAR)] = 0;
}

// Orders by the numeric value of the UTF-16 units, not by language rules. If one string begins
// with the other, the shorter comes first: ab against abc gives -1.
LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive) {
    std::u16string a = FromUnicodeString(String1), b = FromUnicodeString(String2);
    SIZE_T n = a.size() < b.size() ? a.size() : b.size();
    for (SIZE_T i = 0; i < n; ++i) {
        char16_t x = CaseInSensitive ? UpcaseChar(a[i]) : a[i];
        char16_t y = CaseInSensitive ? UpcaseChar(b[i]) : b[i];
        if (x != y)
            return static_cast<LONG>(x) - static_cast<LONG>(y);
    }
    return static_cast<LONG>(a.size()) - static_cast<LONG>(b.size());
}

// Different lengths settle the answer without copying the strings. Unlike the comparison, this
// needs both pointers to be non-null.
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive) {
    return String1->Length == String2->Length && RtlCompareUnicodeString(String1, String2, CaseInSensitive) == 0;
}

// A null Source becomes an empty string, which the append accepts as a success without any change.
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source) {
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, Source);
    return RtlAppendUnicodeStringToString(Destination, &s);
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source) {
    if (Source == nullptr || Source->Length == 0)
        return STATUS_SUCCESS;
    // Added as ULONG so that two 16-bit lengths cannot wrap. The append is all or nothing: on
    // failure the destination stays as it was.
    if (static_cast<ULONG>(Destination->Length) + Source->Length > Destination->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    // Length is a byte offset, hence the cast to char before adding. The regions may overlap, for
    // example when a string is appended to itself.
    std::memmove(reinterpret_cast<char*>(Destination->Buffer) + Destination->Length, Source->Buffer, Source->Length);
    Destination->Length = static_cast<USHORT>(Destination->Length + Source->Length);
    if (Destination->Length + sizeof(WCHAR) <= Destination->MaximumLength)
        Destination->Buffer[Destination->Length / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

WCHAR RtlUpcaseUnicodeChar(WCHAR SourceCharacter) {
    return UpcaseChar(SourceCharacter);
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString, PCANSI_STRING SourceString,
                                      BOOLEAN AllocateDestinationString) {
    std::u16string text =
        Utf16FromCp1252(std::string(SourceString->Buffer != nullptr ? SourceString->Buffer : "", SourceString->Length));
    ULONG bytes = static_cast<ULONG>(text.size() * sizeof(WCHAR));
    // Even a destination supplied by the caller is held to the limit with terminator, so 0x7FFE
    // characters pass and 0x7FFF are refused.
    if (bytes + sizeof(WCHAR) > 0xFFFF)
        return STATUS_INVALID_PARAMETER;
    // The new buffer replaces whatever the destination pointed to, without freeing it. The caller
    // releases it with RtlFreeUnicodeString.
    if (AllocateDestinationString) {
        auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), kStringTag));
        if (buffer == nullptr)
            return STATUS_NO_MEMORY;
        DestinationString->Buffer = buffer;
        DestinationString->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
    } else if (bytes > DestinationString->MaximumLength) {
        // A caller's buffer needs room for the characters alone; the terminator is added below
        // only if it fits.
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(DestinationString->Buffer, text.data(), bytes);
    DestinationString->Length = static_cast<USHORT>(bytes);
    if (bytes + sizeof(WCHAR) <= DestinationString->MaximumLength)
        DestinationString->Buffer[text.size()] = 0;
    return STATUS_SUCCESS;
}

// The mirror of the conversion above, with one byte per UTF-16 unit. Characters that code page
// 1252 lacks become '?' and the call still succeeds.
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING DestinationString, PCUNICODE_STRING SourceString,
                                      BOOLEAN AllocateDestinationString) {
    std::string text = Cp1252FromUtf16(FromUnicodeString(SourceString));
    if (text.size() + 1 > 0xFFFF)
        return STATUS_INVALID_PARAMETER;
    if (AllocateDestinationString) {
        auto* buffer = static_cast<PCHAR>(ExAllocatePoolWithTag(PagedPool, text.size() + 1, kStringTag));
        if (buffer == nullptr)
            return STATUS_NO_MEMORY;
        DestinationString->Buffer = buffer;
        DestinationString->MaximumLength = static_cast<USHORT>(text.size() + 1);
    } else if (text.size() > DestinationString->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(DestinationString->Buffer, text.data(), text.size());
    DestinationString->Length = static_cast<USHORT>(text.size());
    if (text.size() < DestinationString->MaximumLength)
        DestinationString->Buffer[text.size()] = 0;
    return STATUS_SUCCESS;
}

// Fits buffers allocated under the string tag. Clearing the fields makes a second call on the same
// string do nothing.
void RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) {
    if (UnicodeString->Buffer != nullptr)
        ExFreePoolWithTag(UnicodeString->Buffer, kStringTag);
    UnicodeString->Buffer = nullptr;
    UnicodeString->Length = UnicodeString->MaximumLength = 0;
}

void RtlFreeAnsiString(PANSI_STRING AnsiString) {
    if (AnsiString->Buffer != nullptr)
        ExFreePoolWithTag(AnsiString->Buffer, kStringTag);
    AnsiString->Buffer = nullptr;
    AnsiString->Length = AnsiString->MaximumLength = 0;
}

NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String) {
    if (Base == 0)
        Base = 10;
    if (Base != 2 && Base != 8 && Base != 10 && Base != 16)
        return STATUS_INVALID_PARAMETER;
    // Base 2 is the longest case, with 32 digits for a 32-bit value.
    char16_t digits[33];
    int n = 0;
    // Digits come out lowest first, and the body runs at least once so that zero gives one digit.
    // For 26 in base 16 the array holds A then 1, and the copy below reverses it to 1A.
    do {
        ULONG d = Value % Base;
        digits[n++] = static_cast<char16_t>(d < 10 ? u'0' + d : u'A' + d - 10);
        Value /= Base;
    } while (Value != 0);
    if (static_cast<ULONG>(n) * sizeof(WCHAR) > String->MaximumLength)
        return STATUS_BUFFER_OVERFLOW;
    for (int i = 0; i < n; ++i)
        String->Buffer[i] = digits[n - 1 - i];
    String->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    if (String->Length + sizeof(WCHAR) <= String->MaximumLength)
        String->Buffer[n] = 0;
    return STATUS_SUCCESS;
}

// Skips blanks, takes one sign and an optional base prefix, then reads digits up to the first
// character that is not one.
NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING String, ULONG Base, PULONG Value) {
    std::u16string s = FromUnicodeString(String);
    SIZE_T i = 0;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        negative = s[i++] == u'-';
    // A prefix is recognised only when Base is zero. With Base 16 the text 0x1F stops at the x and
    // gives 0.
    if (Base == 0) {
        Base = 10;
        if (i + 1 < s.size() && s[i] == u'0') {
            char16_t p = UpcaseChar(s[i + 1]);
            if (p == u'X')
                Base = 16;
            if (p == u'O')
                Base = 8;
            if (p == u'B')
                Base = 2;
            if (Base != 10)
                i += 2;
        }
    } else if (Base != 2 && Base != 8 && Base != 10 && Base != 16) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG v = 0;
    for (; i < s.size(); ++i) {
        char16_t c = UpcaseChar(s[i]);
        // 99 is above every accepted base, so a character that is no digit ends the loop by the
        // same test as a digit too large for the base.
        ULONG d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'A' && c <= u'F' ? c - u'A' + 10 : 99;
        // Stopping is not an error: 12ab in base 10 gives 12, and text without any digit gives 0,
        // both with success.
        if (d >= Base)
            break;
        // Overflow is not reported; the value wraps modulo 2 to the 32nd. A minus sign is applied
        // the same way, so -1 is stored as 0xFFFFFFFF.
        v = v * Base + d;
    }
    *Value = negative ? 0u - v : v;
    return STATUS_SUCCESS;
}

// Returns how many leading bytes agree, not an ordering as memcmp does. Equal blocks give Length,
// and a difference in the first byte gives 0.
SIZE_T RtlCompareMemory(const void* Source1, const void* Source2, SIZE_T Length) {
    auto* a = static_cast<const unsigned char*>(Source1);
    auto* b = static_cast<const unsigned char*>(Source2);
    SIZE_T i = 0;
    while (i < Length && a[i] == b[i])
        ++i;
    return i;
}
