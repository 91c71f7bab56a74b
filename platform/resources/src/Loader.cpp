// FindResource and its companions, strings and bitmaps.
#include "Bundle.h"
#include "resources/codepage.h"
#include "resources/winres.h"

#include "win32/module.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

using telvio::resources::BundleEntry;
using telvio::resources::detail::BundleView;
using telvio::resources::detail::ModuleBundle;

namespace {

// Finds resources in a module's bundle and turns them into strings, icons and bitmaps, reporting
// errors through SetLastError. A lookup opens a BundleView through ModuleBundle and lets Find
// choose among the languages; the loaders then check the bytes before using them. A view owns
// nothing, so entry and data pointers given out as handles point into the bundle itself and
// outlive the local view. LoadResource and SizeofResource need a handle that FindResourceA or
// FindResourceExA gave for the same module. The state kept between calls is the cache of shared
// icons, guarded by its mutex.
constexpr WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// Languages of one type and name, in the bundle's order; the error says what was missing.
const BundleEntry* Find(const BundleView& bundle, LPCSTR type, LPCSTR name, bool anyLanguage, WORD language) {
    // MAKEINTRESOURCE(0) is a null pointer too, so id 0 is refused here as well.
    if (!type || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Remembers a type match even when no name fits, so the error can tell an unknown type from an
    // unknown name.
    bool typeSeen = false;
    const BundleEntry* exact = nullptr;
    const BundleEntry* primary = nullptr;
    const BundleEntry* neutral = nullptr;
    const BundleEntry* english = nullptr;
    const BundleEntry* first = nullptr;
    for (std::uint32_t i = 0; i < bundle.Count(); ++i) {
        const BundleEntry& e = bundle.Entry(i);
        if (!bundle.Matches(e.type, type))
            continue;
        typeSeen = true;
        if (!bundle.Matches(e.name, name))
            continue;
        // Each candidate keeps its first match, so among duplicates the entry earlier in the
        // bundle wins.
        if (!first)
            first = &e;
        if (e.language == language && !exact)
            exact = &e;
        // Ignores the sublanguage: for a wanted 0x0C07 an entry of 0x0407 matches, since both have
        // primary language 0x07.
        if (PRIMARYLANGID(e.language) == PRIMARYLANGID(language) && !primary)
            primary = &e;
        if (e.language == LANG_NEUTRAL && !neutral)
            neutral = &e;
        if (e.language == kEnglishUs && !english)
            english = &e;
    }
    if (!first) {
        SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    // Without a wanted language, the first entry is the last resort, so a known name is found in
    // some language. With one, an unrelated language is no substitute: asking for 0x0407 where
    // only 0x0409 exists leaves found null.
    const BundleEntry* found = anyLanguage ? (neutral   ? neutral
                                              : english ? english
                                                        : first)
                                           : (exact     ? exact
                                              : primary ? primary
                                                        : neutral);
    if (!found)
        SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return found;
}

// The caller supplies the view because it needs it afterwards to turn the entry's offset into a
// data pointer. On null the last error is already set by ModuleBundle or Find.
const BundleEntry* Resource(HMODULE module, LPCSTR type, LPCSTR name, BundleView& bundle) {
    if (!ModuleBundle(module, bundle))
        return nullptr;
    return Find(bundle, type, name, true, 0);
}

// The counted string of a string-table block; false when the id has no string.
bool StringOf(HINSTANCE instance, UINT id, const char16_t*& text, std::size_t& length) {
    BundleView bundle;
    // String ids are 16 bits wide. The block number of a larger one could be cut to 16 bits and
    // name another block: 0x100010 would give 0x10002, cut to 2.
    if (id > 0xFFFF) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return false;
    }
    // A block holds 16 strings and block numbers start at 1: id 100 is in block (100 >> 4) + 1 =
    // 7, at index 100 & 15 = 4.
    const BundleEntry* e = Resource(instance, RT_STRING, MAKEINTRESOURCEA((id >> 4) + 1), bundle);
    if (!e)
        return false;
    const BYTE* p = bundle.Data(*e);
    std::size_t left = e->size;
    // A block has no index, so the strings before the wanted one are skipped by their lengths.
    // Each is a 16-bit count followed by that many UTF-16 units without a terminator; an unused
    // slot is just a count of 0.
    for (UINT i = 0; i <= (id & 15); ++i) {
        WORD count;
        if (left < 2) {
            SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return false;
        }
        std::memcpy(&count, p, 2);
        if (left - 2 < count * 2u) {
            SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return false;
        }
        if (i == (id & 15)) {
            text = reinterpret_cast<const char16_t*>(p + 2);
            length = count;
            // An empty slot counts as no string, so callers see a missing id and not an empty
            // text.
            if (!count) {
                SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
                return false;
            }
            return true;
        }
        p += 2 + count * 2u;
        left -= 2 + count * 2u;
    }
    return false;
}

} // namespace

// The handle is the address of the bundle's entry, which lets EntryOf recognise it later.
HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
    BundleView bundle;
    return reinterpret_cast<HRSRC>(const_cast<BundleEntry*>(Resource(hModule, lpType, lpName, bundle)));
}

// Takes type before name, the reverse of FindResourceA, and can fail on a language where
// FindResourceA finds an entry.
HRSRC FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage) {
    BundleView bundle;
    if (!ModuleBundle(hModule, bundle))
        return nullptr;
    return reinterpret_cast<HRSRC>(const_cast<BundleEntry*>(Find(bundle, lpType, lpName, false, wLanguage)));
}

// Returns the address of the data inside the bundle, with no copy made, after EntryOf has
// confirmed that hResInfo belongs to this module.
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo) {
    BundleView bundle;
    if (!ModuleBundle(hModule, bundle))
        return nullptr;
    const BundleEntry* e = bundle.EntryOf(hResInfo);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return const_cast<BYTE*>(bundle.Data(*e));
}

// LoadResource already returns the data address, so there is nothing left to lock, and null stays
// null.
LPVOID LockResource(HGLOBAL hResData) {
    return hResData;
}

DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo) {
    BundleView bundle;
    if (!ModuleBundle(hModule, bundle))
        return 0;
    const BundleEntry* e = bundle.EntryOf(hResInfo);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return e->size;
}

// LoadResource allocates nothing, so there is nothing to release; FALSE means success for this
// function.
BOOL FreeResource(HGLOBAL) {
    return FALSE;
}

// An id without a string gives an empty text and 0. With a cchBufferMax of 0, lpBuffer is taken as
// the address of a pointer, which receives the string inside the bundle; that string has no
// terminator, so the caller must go by the returned length.
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
    if (!lpBuffer || cchBufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char16_t* text = nullptr;
    std::size_t length = 0;
    bool found = StringOf(hInstance, uID, text, length);
    if (cchBufferMax == 0) {
        *reinterpret_cast<const char16_t**>(lpBuffer) = found ? text : nullptr;
        return found ? static_cast<int>(length) : 0;
    }
    // A string of 10 units in a buffer of 5 gives min(10, 4) = 4, leaving the last place for the
    // terminator. The size is at least 1 here, so the subtraction cannot wrap.
    std::size_t n = found ? std::min(length, static_cast<std::size_t>(cchBufferMax) - 1) : 0;
    if (n)
        std::memcpy(lpBuffer, text, n * 2);
    lpBuffer[n] = 0;
    return static_cast<int>(n);
}

// The text must be converted, so there is no form that hands out a pointer and a size of 0 is an
// error, unlike in LoadStringW. Conversion goes unit by unit, so a surrogate pair takes two
// places.
int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
    if (!lpBuffer || cchBufferMax < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char16_t* text = nullptr;
    std::size_t length = 0;
    bool found = StringOf(hInstance, uID, text, length);
    std::size_t n = found ? std::min(length, static_cast<std::size_t>(cchBufferMax) - 1) : 0;
    for (std::size_t i = 0; i < n; ++i)
        lpBuffer[i] = telvio::resources::Cp1252FromUtf16(text[i]);
    lpBuffer[n] = '\0';
    return static_cast<int>(n);
}

namespace {

// The resource's header, checked against its size; the offset of its pixels. False when it is not a bitmap.
bool CheckedBitmapResource(const BundleEntry* e, const BYTE* p, BITMAPINFOHEADER& h, std::size_t& bitsOffset) {
    if (e->size < sizeof h)
        return false;
    std::memcpy(&h, p, sizeof h);
    // Widened before negating, as the negative of the smallest 32-bit height does not fit in 32
    // bits.
    long long width = h.biWidth, height = h.biHeight < 0 ? -static_cast<long long>(h.biHeight) : h.biHeight;
    int bpp = h.biBitCount;
    bool depthOk = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    bool compressionOk = h.biCompression == BI_RGB || (h.biCompression == 3 && (bpp == 16 || bpp == 32));
    // Must come before the sizes are worked out, because it bounds the width, height and colour
    // count that they are multiplied from.
    if (h.biSize < sizeof h || h.biSize > e->size || width <= 0 || width > 32767 || height <= 0 || height > 32767 ||
        h.biPlanes != 1 || !depthOk || !compressionOk || (bpp <= 8 && h.biClrUsed > (1u << bpp)) ||
        (bpp > 8 && h.biClrUsed > 256))
        return false;
    // Up to 8 bits per pixel a count of 0 means the full table, so 8 bits give 256 colours; above
    // that it means no table.
    std::size_t colours = bpp <= 8 ? (h.biClrUsed ? h.biClrUsed : 1u << bpp) : h.biClrUsed;
    std::size_t masks = h.biCompression == 3 && h.biSize == sizeof h ? 12 : 0;
    // Rows are padded to 32 bits: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8 words, so
    // 32 bytes.
    std::size_t stride = static_cast<std::size_t>((width * bpp + 31) / 32) * 4;
    bitsOffset = h.biSize + masks + colours * 4;
    // The offset is compared first because e->size - bitsOffset would wrap if the offset were
    // larger.
    return bitsOffset <= e->size && stride * static_cast<std::size_t>(height) <= e->size - bitsOffset;
}

} // namespace

namespace {

constexpr std::size_t kGroupHeader = 6, kGroupEntry = 14;

// The number of the group's image nearest the size, the deepest among equals; 0 when the group is malformed.
WORD PickIconImage(const BYTE* group, std::size_t size, int cx, int cy) {
    auto word = [&](std::size_t at) { return static_cast<WORD>(group[at] | (group[at + 1] << 8)); };
    if (size < kGroupHeader || word(0) != 0 || word(2) != 1)
        return 0;
    const std::size_t count = word(4);
    // Checks the whole directory at once, so the loop can read its entries without further tests:
    // 3 images need 6 + 3 * 14 = 48 bytes.
    if (count == 0 || kGroupHeader + count * kGroupEntry > size)
        return 0;
    WORD best = 0;
    long bestDistance = 0;
    int bestDepth = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const BYTE* e = group + kGroupHeader + i * kGroupEntry;
        // A side is stored in one byte, so 256 is written as 0.
        const int width = e[0] ? e[0] : 256, height = e[1] ? e[1] : 256;
        const int depth = e[6] | (e[7] << 8);
        const WORD number = static_cast<WORD>(e[12] | (e[13] << 8));
        // A wanted side of 0 does not count. For 32 by 32, an image of 16 by 16 is 16 + 16 = 32
        // away, and so is one of 48 by 48; with both sides 0 the depth alone decides.
        const long distance = (cx ? std::labs(width - cx) : 0) + (cy ? std::labs(height - cy) : 0);
        if (!best || distance < bestDistance || (distance == bestDistance && depth > bestDepth)) {
            best = number;
            bestDistance = distance;
            bestDepth = depth;
        }
    }
    return best;
}

std::mutex g_sharedIconsLock;
// Module, its host file (a handle may be reused by another module later), name, size.
using SharedIconKey = std::tuple<HINSTANCE, std::string, std::string, int, int>;
std::map<SharedIconKey, HICON> g_sharedIcons;

// Gives an id the same text as its "#12" form, which BundleView::Matches treats as the id, so both
// spellings share one cached icon.
std::string ResourceKey(LPCSTR name) {
    return IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name)) : std::string(name);
}

// Works in two steps: the group lists images by size and depth, and the number of the best one
// names an RT_ICON entry in the same bundle.
HICON MakeIcon(HINSTANCE instance, LPCSTR name, int cx, int cy, UINT fuLoad) {
    BundleView bundle;
    const BundleEntry* group = Resource(instance, RT_GROUP_ICON, name, bundle);
    if (!group)
        return nullptr;
    const bool defaultSize = (fuLoad & LR_DEFAULTSIZE) != 0;
    // These serve only to choose the image. CreateIconFromResourceEx gets the caller's own cx, cy
    // and LR_DEFAULTSIZE.
    const int wantX = cx ? cx : defaultSize ? TELVIO_DEFAULT_ICON_SIZE : 0;
    const int wantY = cy ? cy : defaultSize ? TELVIO_DEFAULT_ICON_SIZE : 0;
    const WORD number = PickIconImage(bundle.Data(*group), group->size, wantX, wantY);
    if (!number) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    const BundleEntry* image = Find(bundle, RT_ICON, MAKEINTRESOURCEA(number), true, 0);
    if (!image) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    HICON icon = CreateIconFromResourceEx(const_cast<BYTE*>(bundle.Data(*image)), image->size, TRUE, 0x00030000, cx, cy,
                                          fuLoad & LR_DEFAULTSIZE);
    if (!icon)
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return icon;
}

HANDLE LoadIconImage(HINSTANCE instance, LPCSTR name, int cx, int cy, UINT fuLoad) {
    // Negative sizes must stop here, since -1 stands for the default size in the cache key.
    if (!name || cx < 0 || cy < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!(fuLoad & LR_SHARED))
        return MakeIcon(instance, name, cx, cy, fuLoad);
    const telvio::win32::ModuleImage module = telvio::win32::GetModuleImage(instance);
    if (!module.valid) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    const bool defaultSize = (fuLoad & LR_DEFAULTSIZE) != 0;
    // A size of 0 keeps the image's own; LR_DEFAULTSIZE makes it the standard size.
    const int keyX = cx ? cx : defaultSize ? -1 : 0;
    const int keyY = cy ? cy : defaultSize ? -1 : 0;
    SharedIconKey key{instance, module.hostPath, ResourceKey(name), keyX, keyY};
    // Held across MakeIcon, so two threads asking for the same icon cannot both create it; the
    // second waits and finds the first one's.
    std::lock_guard<std::mutex> guard(g_sharedIconsLock);
    if (auto it = g_sharedIcons.find(key); it != g_sharedIcons.end())
        return it->second;
    HICON icon = MakeIcon(instance, name, cx, cy, fuLoad);
    // A failure is not stored, so the next call tries again.
    if (!icon)
        return nullptr;
    telvio::gdi::ShareIcon(icon);
    g_sharedIcons.emplace(key, icon);
    return icon;
}

} // namespace

HANDLE LoadImageA(HINSTANCE hInst, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad) {
    if (type == IMAGE_ICON && !(fuLoad & LR_LOADFROMFILE))
        return LoadIconImage(hInst, name, cx, cy, fuLoad);
    if (type != IMAGE_BITMAP || (fuLoad & LR_LOADFROMFILE) || ((cx || cy) && !(fuLoad & LR_DEFAULTSIZE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!(fuLoad & LR_CREATEDIBSECTION))
        return LoadBitmapA(hInst, name);
    BundleView bundle;
    const BundleEntry* e = Resource(hInst, RT_BITMAP, name, bundle);
    if (!e)
        return nullptr;
    const BYTE* p = bundle.Data(*e);
    BITMAPINFOHEADER h;
    std::size_t bitsOffset = 0;
    // Must pass before CreateDIBSection, which gets a pointer without a length and reads the
    // header and colours from the resource itself.
    if (!CheckedBitmapResource(e, p, h, bitsOffset)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    void* bits = nullptr;
    HBITMAP section =
        CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(p), DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!section || !bits) {
        if (section)
            DeleteObject(section);
        return nullptr;
    }
    const long long height = h.biHeight < 0 ? -static_cast<long long>(h.biHeight) : h.biHeight;
    const std::size_t stride =
        static_cast<std::size_t>((static_cast<long long>(h.biWidth) * h.biBitCount + 31) / 32) * 4;
    // The section was made from the same header, so its rows have the resource's stride and order
    // and can be copied in one go.
    std::memcpy(bits, p + bitsOffset, stride * static_cast<std::size_t>(height));
    GdiFlush();
    return section;
}

// Makes a 32-bit bitmap whatever the resource's depth, with SetDIBits converting the pixels. The
// checks repeat those of CheckedBitmapResource, so a change of limits belongs in both; otherwise
// LoadImageA would accept different bitmaps with and without LR_CREATEDIBSECTION.
HBITMAP LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName) {
    BundleView bundle;
    const BundleEntry* e = Resource(hInstance, RT_BITMAP, lpBitmapName, bundle);
    if (!e)
        return nullptr;
    const BYTE* p = bundle.Data(*e);
    BITMAPINFOHEADER h;
    if (e->size < sizeof h) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    std::memcpy(&h, p, sizeof h);
    long long width = h.biWidth, height = h.biHeight < 0 ? -static_cast<long long>(h.biHeight) : h.biHeight;
    int bpp = h.biBitCount;
    bool depthOk = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    bool compressionOk = h.biCompression == BI_RGB || (h.biCompression == 3 && (bpp == 16 || bpp == 32));
    if (h.biSize < sizeof h || h.biSize > e->size || width <= 0 || width > 32767 || height <= 0 || height > 32767 ||
        h.biPlanes != 1 || !depthOk || !compressionOk || (bpp <= 8 && h.biClrUsed > (1u << bpp)) ||
        (bpp > 8 && h.biClrUsed > 256)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    std::size_t colours = bpp <= 8 ? (h.biClrUsed ? h.biClrUsed : 1u << bpp) : h.biClrUsed;
    std::size_t masks = h.biCompression == 3 && h.biSize == sizeof h ? 12 : 0;
    std::size_t stride = static_cast<std::size_t>((width * bpp + 31) / 32) * 4;
    std::size_t bitsOffset = h.biSize + masks + colours * 4;
    if (bitsOffset > e->size || stride * static_cast<std::size_t>(height) > e->size - bitsOffset) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    HBITMAP bitmap = CreateBitmap(static_cast<int>(width), static_cast<int>(height), 1, 32, nullptr);
    if (!bitmap)
        return nullptr;
    // SetDIBits returns the number of rows it set, so any other number than height is a failure.
    // The row direction comes from the header at p, not from the positive height passed here.
    if (SetDIBits(nullptr, bitmap, 0, static_cast<UINT>(height), p + bitsOffset, reinterpret_cast<const BITMAPINFO*>(p),
                  DIB_RGB_COLORS) != static_cast<int>(height)) {
        DeleteObject(bitmap);
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    return bitmap;
}

namespace telvio::resources {

// Leaves text unchanged when the id has no string.
bool LoadResourceString(HINSTANCE instance, UINT id, std::string& text) {
    const char16_t* wide = nullptr;
    std::size_t length = 0;
    if (!StringOf(instance, id, wide, length))
        return false;
    text = Cp1252FromUtf16(wide, length);
    return true;
}

namespace {
// The result points into the bundle. A caller that passes size gets 0 there on failure.
const void* Template(HINSTANCE instance, LPCSTR type, LPCSTR name, DWORD* size) {
    BundleView bundle;
    const BundleEntry* e = Resource(instance, type, name, bundle);
    if (size)
        *size = e ? e->size : 0;
    return e ? bundle.Data(*e) : nullptr;
}
} // namespace

LPCDLGTEMPLATEA FindDialogTemplate(HINSTANCE instance, LPCSTR name, DWORD* size) {
    return static_cast<LPCDLGTEMPLATEA>(Template(instance, RT_DIALOG, name, size));
}

LPCMENUTEMPLATEA FindMenuTemplate(HINSTANCE instance, LPCSTR name, DWORD* size) {
    return Template(instance, RT_MENU, name, size);
}

} // namespace telvio::resources
