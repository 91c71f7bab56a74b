// The text form of GUIDs.
#include "com/guid.h"

#include <cstdio>

namespace telvio::com {

// Writes the braced, upper-case form. Data4 is printed byte by byte in its stored order, while the
// first three fields are printed as numbers.
std::string GuidToString(REFGUID g) {
    // Two braces, four dashes and 32 hex digits make 38 characters, and the terminator makes 39.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

namespace {

// Accepts hex digits in either case and fills guid only once the whole text has passed, so a
// failed parse leaves the caller's value untouched. The fixed length is checked first, which keeps
// every later index in range.
template <class Char> bool ParseGuid(std::basic_string_view<Char> text, GUID* guid) {
    if (!guid || text.size() != 38 || text[0] != '{' || text[37] != '}')
        return false;
    // Positions of the hex digits, in order, with the dashes at 9, 14, 19, 24.
    std::uint8_t bytes[16];
    std::size_t pos = 1;
    // Each round turns two digits into one byte. After the first four bytes pos is 1 + 8 = 9, so
    // the dash is stepped over before the fifth byte is read.
    for (int i = 0; i < 16; ++i) {
        if (pos == 9 || pos == 14 || pos == 19 || pos == 24) {
            if (text[pos] != '-')
                return false;
            ++pos;
        }
        int value = 0;
        for (int k = 0; k < 2; ++k, ++pos) {
            Char c = text[pos];
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0)
                return false;
            // For "3F" this gives 3, then 3 * 16 + 15 = 63.
            value = value * 16 + digit;
        }
        bytes[i] = static_cast<std::uint8_t>(value);
    }
    if (pos != 37)
        return false;
    // The text puts the most significant byte first. Building the numbers by shifts gives the same
    // values whatever the byte order of the machine.
    guid->Data1 = (DWORD(bytes[0]) << 24) | (DWORD(bytes[1]) << 16) | (DWORD(bytes[2]) << 8) | bytes[3];
    guid->Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
    guid->Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
        guid->Data4[i] = bytes[8 + i];
    return true;
}

} // namespace

bool GuidFromString(std::string_view text, GUID* guid) {
    return ParseGuid(text, guid);
}

bool GuidFromString(std::u16string_view text, GUID* guid) {
    return ParseGuid(text, guid);
}

} // namespace telvio::com

// Returns the characters written including the terminator, which is 39, or 0 without touching the
// buffer when it is null or too short.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    if (!lpsz || cchMax < 39)
        return 0;
    std::string text = telvio::com::GuidToString(rguid);
    for (int i = 0; i < 38; ++i)
        lpsz[i] = static_cast<OLECHAR>(text[static_cast<std::size_t>(i)]);
    lpsz[38] = 0;
    return 39;
}
