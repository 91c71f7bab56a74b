// BSTR, and code page 1252 against UTF-16.
#include "com/oleauto.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Code page 1252 at 0x80..0x9F; the five holes map to the C1 controls of the same value, as Windows does.
const char16_t kHigh1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The 32-bit byte length sits before the text.
BYTE* Header(BSTR bstr) {
    return reinterpret_cast<BYTE*>(bstr) - sizeof(DWORD);
}

// Leaves room for the 4-byte length and the 2-byte terminator, so the size sum in AllocateBytes
// cannot wrap even where size_t has 32 bits.
constexpr UINT kMaxBytes = std::numeric_limits<UINT>::max() - 16;

// Every BSTR made here comes from this one block layout: length, data, two zero bytes. The caller
// gets a pointer to the data, 4 bytes into the block, so only SysFreeString, which steps back
// through Header, may free it. "Hi" takes 4 + 4 + 2 = 10 bytes and stores the length 4; the
// terminator is not counted.
BSTR AllocateBytes(const void* data, UINT bytes) {
    if (bytes > kMaxBytes)
        return nullptr;
    auto* block = static_cast<BYTE*>(std::malloc(sizeof(DWORD) + bytes + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    DWORD length = bytes;
    std::memcpy(block, &length, sizeof length);
    if (data)
        std::memcpy(block + sizeof(DWORD), data, bytes);
    else
        std::memset(block + sizeof(DWORD), 0, bytes);
    std::memset(block + sizeof(DWORD) + bytes, 0, sizeof(OLECHAR));
    return reinterpret_cast<BSTR>(block + sizeof(DWORD));
}

UINT WideLength(const OLECHAR* psz) {
    UINT n = 0;
    while (psz[n])
        ++n;
    return n;
}

} // namespace

BSTR SysAllocString(const OLECHAR* psz) {
    return psz ? SysAllocStringLen(psz, WideLength(psz)) : nullptr;
}

BSTR SysAllocStringLen(const OLECHAR* psz, UINT len) {
    // Checked before the multiplication below, which could otherwise wrap to a small size. Exactly
    // len characters are copied, embedded zeros included.
    if (len > kMaxBytes / sizeof(OLECHAR))
        return nullptr;
    return AllocateBytes(psz, len * static_cast<UINT>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) {
    return AllocateBytes(psz, len);
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
    if (!pbstr)
        return FALSE;
    // psz may point into the old string: copy before freeing.
    BSTR fresh = SysAllocStringLen(psz, len);
    // On failure the old string stays valid and still belongs to the caller.
    if (!fresh)
        return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (!psz) {
        if (!pbstr)
            return FALSE;
        SysFreeString(*pbstr);
        *pbstr = nullptr;
        return TRUE;
    }
    return SysReAllocStringLen(pbstr, psz, WideLength(psz));
}

void SysFreeString(BSTR bstrString) {
    if (bstrString)
        std::free(Header(bstrString));
}

UINT SysStringByteLen(BSTR bstr) {
    if (!bstr)
        return 0;
    DWORD length;
    std::memcpy(&length, Header(bstr), sizeof length);
    return length;
}

UINT SysStringLen(BSTR bstr) {
    // The stored length is in bytes, so an odd length from SysAllocStringByteLen rounds down: 5
    // bytes count as 2 characters.
    return SysStringByteLen(bstr) / static_cast<UINT>(sizeof(OLECHAR));
}

namespace telvio::com {

std::u16string AnsiToWide(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char c : text) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would turn negative and
        // miss the table range.
        auto b = static_cast<unsigned char>(c);
        out.push_back(b >= 0x80 && b < 0xA0 ? kHigh1252[b - 0x80] : static_cast<char16_t>(b));
    }
    return out;
}

std::string WideToAnsi(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t w = text[i];
        // These ranges have the same value in both encodings. The rest is searched in the table,
        // so 0x20AC at index 0 becomes byte 0x80, and a character found nowhere stays '?'.
        if (w < 0x80 || (w >= 0xA0 && w < 0x100)) {
            out.push_back(static_cast<char>(w));
            continue;
        }
        char mapped = '?';
        for (int k = 0; k < 32; ++k)
            if (kHigh1252[k] == w)
                mapped = static_cast<char>(0x80 + k);
        // A surrogate pair is one character, so one '?'.
        if (w >= 0xD800 && w < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            ++i;
        out.push_back(mapped);
    }
    return out;
}

BSTR AnsiToBstr(const char* text) {
    if (!text)
        return nullptr;
    std::u16string wide = AnsiToWide(text);
    // Empty text gives an allocated BSTR of length 0, while a null pointer gives a null BSTR.
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string BstrToAnsi(BSTR bstr) {
    return bstr ? WideToAnsi(std::u16string_view(bstr, SysStringLen(bstr))) : std::string();
}

void ClearExcepInfo(EXCEPINFO* info) {
    if (!info)
        return;
    SysFreeString(info->bstrSource);
    SysFreeString(info->bstrDescription);
    SysFreeString(info->bstrHelpFile);
    // Zeroing drops the freed pointers, so clearing the same structure again does nothing.
    std::memset(info, 0, sizeof *info);
}

} // namespace telvio::com
