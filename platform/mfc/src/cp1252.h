// Letter case in code page 1252 (internal to platform/mfc).
#pragma once

namespace telvio::mfc {

inline unsigned char ToLower1252(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<unsigned char>(c + 0x20);
    switch (c) {
    case 0x8A: // S caron
    case 0x8C: // OE
    case 0x8E: // Z caron
        return static_cast<unsigned char>(c + 0x10);
    case 0x9F: // Y diaeresis
        return 0xFF;
    default:
        return c;
    }
}

inline unsigned char ToUpper1252(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return static_cast<unsigned char>(c - 0x20);
    switch (c) {
    case 0x9A:
    case 0x9C:
    case 0x9E:
        return static_cast<unsigned char>(c - 0x10);
    case 0xFF:
        return 0x9F;
    default:
        return c;
    }
}

// Code page 1252 and UTF-16: 0x80-0x9F hold the typographic characters; the rest are Latin-1.
inline const char16_t* Cp1252HighTable() {
    static const char16_t table[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    return table;
}

inline char16_t From1252ToUtf16(unsigned char c) {
    return c >= 0x80 && c <= 0x9F ? Cp1252HighTable()[c - 0x80] : static_cast<char16_t>(c);
}

// '?' for a character that code page 1252 does not have.
inline char FromUtf16To1252(char16_t ch) {
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF))
        return static_cast<char>(ch);
    for (int i = 0; i < 32; ++i) {
        if (Cp1252HighTable()[i] == ch)
            return static_cast<char>(0x80 + i);
    }
    return '?';
}

} // namespace telvio::mfc
