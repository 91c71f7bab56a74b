// Resources of the test program's own bundle (the compiled fixture beside it) and of bundles loaded as
// modules: strings, templates, bitmaps, custom types, version blocks, and malformed bundles.
#include "resources/bundle.h"
#include "resources/winres.h"
#include "testdata/fixture_ids.h"
#include "testing/Prefix.h"
#include "testing/RunTool.h"
#include "win32/module.h"
#include "win32/version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

using telvio::testing::PrefixTest;
using namespace telvio::resources;

namespace {

// A path that cannot be opened yields an empty vector instead of an error, so tests that index
// into the result check its size first. Binary mode keeps line-ending bytes as they are in the
// file.
std::vector<BYTE> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncation makes the file exactly as long as bytes, so writing a shorter vector shrinks an
// existing file and an empty vector leaves it with no content.
// AModuleCopiedOverWhileLoadedKeepsWhatItHad depends on both.
void WriteFile(const std::string& path, const std::vector<BYTE>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies the bytes out instead of casting the pointer, because fields of resource data may sit at
// offsets not aligned for T. The offset counts bytes whatever T is, and nothing checks it against
// the size, so the caller must know the field is there.
template <class T> T Raw(const void* p, std::size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const BYTE*>(p) + offset, sizeof v);
    return v;
}

// Runs the find, size, load and lock sequence in one call. On a miss it returns null with *size
// unwritten and the last error as FindResourceA left it.
const BYTE* Custom(HMODULE module, LPCSTR name, LPCSTR type, DWORD* size) {
    HRSRC info = FindResourceA(module, name, type);
    if (!info)
        return nullptr;
    *size = SizeofResource(module, info);
    return static_cast<const BYTE*>(LockResource(LoadResource(module, info)));
}

class BundleModuleTest : public PrefixTest {
protected:
    // Puts bytes into the prefix as a module file and loads it.
    HMODULE LoadBytes(const std::vector<BYTE>& bytes, const char* name = "bundle.dll") {
        WriteFile(HostPath(std::string("drive_c/") + name), bytes);
        return LoadLibraryA((std::string("C:\\") + name).c_str());
    }
};

} // namespace

TEST(Strings, LoadStringCopiesConvertsAndTruncatesAsWindowsDoes) {
    struct Case {
        // Strings are stored sixteen to a block: id / 16 + 1 is the block and id % 16 the slot. So
        // 15 is slot 15 of block 1, 16 is slot 0 of block 2, and 40 is slot 8 of block 3.
        UINT id;
        // Capacity in characters with the terminator counted, while result leaves the terminator
        // out: a size of 6 holds "Hello" and its zero and gives 5.
        int size;
        const char* text;
        int result;
    } cases[] = {
        {IDS_PLAIN, 64, "Hello, world", 12},
        {IDS_PLAIN, 6, "Hello", 5},            // truncated, terminated
        {IDS_PLAIN, 1, "", 0},                 // room for the terminator only
        {IDS_LAST_OF_BLOCK, 64, "fifteen", 7}, // last slot of block 1
        {IDS_ACCENTS, 64, "Caf\xe9 \"quoted\"\ttab\nline", 22},
        {IDS_EURO, 64, "5 \x80 \x96 ok", 8},   // euro sign and en dash of code page 1252
        {IDS_OUTSIDE, 64, "snow ? man", 10},   // no such character in code page 1252
        {IDS_EMPTY_NEIGHBOUR, 64, "forty", 5}, // block 3
        {2, 64, "", 0},                        // empty slot of an existing block
        {5000, 64, "", 0},                     // no such block
    };
    for (const auto& c : cases) {
        char buffer[64];
        // The filler makes a missing terminator visible. It also shows that a lookup which finds
        // nothing still has to write an empty string, since the last two rows expect "" and not a
        // run of x.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(LoadStringA(nullptr, c.id, buffer, c.size), c.result) << c.id;
        EXPECT_STREQ(buffer, c.text) << c.id;
    }
    std::string whole;
    ASSERT_TRUE(LoadResourceString(nullptr, IDS_EURO, whole));
    EXPECT_EQ(whole, "5 \x80 \x96 ok");
    // Cleared so that the code read afterwards can come only from the call under test.
    SetLastError(0);
    // Slot 2 lies in a block that exists but holds no text. LoadResourceString reports that as a
    // failure, where LoadStringA just returns 0.
    EXPECT_FALSE(LoadResourceString(nullptr, 2, whole));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST(Strings, ZeroSizedBuffersAndWideStrings) {
    char narrow[4] = "abc";
    SetLastError(0);
    // The narrow call rejects a size of 0, unlike LoadStringW below, which gives that size a
    // meaning of its own.
    EXPECT_EQ(LoadStringA(nullptr, IDS_PLAIN, narrow, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_STREQ(narrow, "abc"); // untouched
    EXPECT_EQ(LoadStringA(nullptr, IDS_PLAIN, nullptr, 10), 0);

    // cchBufferMax 0: a read-only pointer to the counted string in the resource.
    const WCHAR* direct = nullptr;
    // With size 0 the buffer argument is really the address of a pointer variable, hence the cast.
    // Strings in a block are counted and not terminated, so the returned 8 is what bounds the text
    // read through direct.
    EXPECT_EQ(LoadStringW(nullptr, IDS_EURO, reinterpret_cast<LPWSTR>(&direct), 0), 8);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(std::u16string(direct, 8), u"5 \u20ac \u2013 ok");
    WCHAR wide[4];
    // The size counts WCHARs, not bytes: four of them hold three characters and the terminator.
    EXPECT_EQ(LoadStringW(nullptr, IDS_PLAIN, wide, 4), 3);
    EXPECT_EQ(std::u16string(wide), u"Hel");
}

TEST(Strings, LanguagesOfAStringBlock) {
    // FindResourceA prefers the neutral language, then U.S. English; FindResourceExA asks for one.
    HRSRC english = FindResourceA(nullptr, MAKEINTRESOURCEA(1), RT_STRING);
    // MAKELANGID puts the primary language in the low ten bits and the sublanguage above them, so
    // this asks for 0x0407 and the next lookup for 0x0807. Both share primary language 0x07.
    HRSRC german = FindResourceExA(nullptr, RT_STRING, MAKEINTRESOURCEA(1), MAKELANGID(0x07, SUBLANG_DEFAULT));
    HRSRC swiss = FindResourceExA(nullptr, RT_STRING, MAKEINTRESOURCEA(1), MAKELANGID(0x07, 2));
    ASSERT_TRUE(english && german);
    EXPECT_NE(english, german);
    EXPECT_EQ(swiss, german); // same primary language
    const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, german)));
    // Each slot is a WORD count followed by that many UTF-16 units, and an empty slot is just a
    // zero count. Slot 0 is empty and takes bytes 0 and 1, so the count of slot 1 is at offset 2
    // and its first character at offset 4.
    ASSERT_EQ(Raw<WORD>(data, 2), 11u); // slot 1: "Hallo, Welt"
    EXPECT_EQ(Raw<char16_t>(data, 4), u'H');
    SetLastError(0);
    // The block exists but not in primary language 0x0C. The explicit request does not fall back
    // to an unrelated language, and the error names the language and not the resource as what is
    // missing.
    EXPECT_EQ(FindResourceExA(nullptr, RT_STRING, MAKEINTRESOURCEA(1), MAKELANGID(0x0C, 1)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
}

TEST(Dialogs, PlainTemplateFieldsAndKeywordControls) {
    DWORD size = 0;
    // The size goes on to ParseDialogTemplate, which needs it to know where the template ends.
    LPCDLGTEMPLATEA raw = FindDialogTemplate(nullptr, MAKEINTRESOURCEA(IDD_PLAIN), &size);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->style, 0x80C800C0u); // DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT
    EXPECT_EQ(raw->cdit, 8u);
    EXPECT_EQ(raw->x, 10);
    EXPECT_EQ(raw->cy, 100);
    DialogTemplate t;
    ASSERT_TRUE(ParseDialogTemplate(raw, size, t));
    EXPECT_FALSE(t.extended);
    EXPECT_EQ(t.title, "Plain dialog");
    EXPECT_TRUE(t.menu.empty());
    EXPECT_TRUE(t.hasFont);
    EXPECT_EQ(t.pointSize, 8u);
    EXPECT_EQ(t.faceName, "MS Sans Serif");
    ASSERT_EQ(t.items.size(), 8u);
    struct Expect {
        // The group box's id is expected zero-extended from its 16-bit field, as 0xFFFF and not
        // 0xFFFFFFFF.
        DWORD id;
        WORD classOrdinal;
        // The complete style word. Each row includes WS_CHILD | WS_VISIBLE (0x50000000); the
        // remaining bits come from the control's keyword and its own options.
        DWORD style;
        const char* title;
    } expected[] = {
        {IDC_LABEL, DLGCLASS_STATIC, 0x50020000u, "&Name:"},
        {IDC_NAME, DLGCLASS_EDIT, 0x50010080u, ""}, // ES_AUTOHSCROLL, WS_BORDER taken away
        {1, DLGCLASS_BUTTON, 0x50010001u, "OK"},
        {2, DLGCLASS_BUTTON, 0x50010000u, "Cancel"},
        {1010, DLGCLASS_BUTTON, 0x50010002u, "Check"},
        {0xFFFF, DLGCLASS_BUTTON, 0x50000007u, "Group"},
        {1011, DLGCLASS_COMBOBOX, 0x50210003u, ""},
        {1012, DLGCLASS_LISTBOX, 0x50800001u, ""},
    };
    // Indexing to 8 relies on the size assertion above, which ends the test if the parser produced
    // fewer items. The rows are in template order.
    for (std::size_t i = 0; i < 8; ++i) {
        const DialogItem& item = t.items[i];
        EXPECT_EQ(item.id, expected[i].id) << i;
        EXPECT_TRUE(item.windowClass.isOrdinal) << i;
        EXPECT_EQ(item.windowClass.ordinal, expected[i].classOrdinal) << i;
        EXPECT_EQ(item.style, expected[i].style) << i;
        EXPECT_EQ(item.title.text, expected[i].title) << i;
    }
    EXPECT_EQ(t.items[1].x, 50);
    EXPECT_EQ(t.items[1].cx, 140);
    // The first item starts on the first DWORD boundary after the header.
    std::size_t header = sizeof(DLGTEMPLATE) + 2 + 2 + (std::strlen("Plain dialog") + 1) * 2 + 2 +
                         (std::strlen("MS Sans Serif") + 1) * 2;
    // With the 18-byte DLGTEMPLATE the header is 18 + 2 + 2 + 26 + 2 + 28 = 78 bytes: the menu and
    // class words, the title of 13 units, the point size and the face name of 14 units. Rounded up
    // to a multiple of four, the first item starts at 80.
    std::size_t first = (header + 3) & ~std::size_t(3);
    EXPECT_EQ(Raw<DWORD>(raw, first), 0x50020000u);
    // In a plain item the id follows the style, the extended style and four 16-bit coordinates: 4
    // + 4 + 8 = 16 bytes.
    EXPECT_EQ(Raw<WORD>(raw, first + 16), IDC_LABEL);
}

TEST(Dialogs, ExtendedTemplateWithAClassIdControl) {
    DWORD size = 0;
    const void* raw = FindDialogTemplate(nullptr, MAKEINTRESOURCEA(IDD_EXTENDED), &size);
    ASSERT_NE(raw, nullptr);
    // An extended template opens with version 1 and the signature 0xFFFF where a plain one has its
    // style. These two words tell the formats apart.
    EXPECT_EQ(Raw<WORD>(raw, 0), 1u);
    EXPECT_EQ(Raw<WORD>(raw, 2), 0xFFFFu);
    DialogTemplate t;
    ASSERT_TRUE(ParseDialogTemplate(raw, size, t));
    EXPECT_TRUE(t.extended);
    EXPECT_EQ(t.helpId, 77u);
    EXPECT_EQ(t.exStyle, 0x80u);
    EXPECT_EQ(t.style, 0x80000040u);
    EXPECT_TRUE(t.menu.isOrdinal);
    // The menu is given by number, so it arrives as an ordinal and not as text; the number is that
    // of the menu the Menus test loads.
    EXPECT_EQ(t.menu.ordinal, IDM_MAIN);
    EXPECT_EQ(t.pointSize, 9u);
    EXPECT_EQ(t.weight, 700u);
    EXPECT_EQ(t.italic, 1u);
    EXPECT_EQ(t.charSet, 0u);
    EXPECT_EQ(t.faceName, "Tahoma");
    ASSERT_EQ(t.items.size(), 2u);
    EXPECT_FALSE(t.items[0].windowClass.isOrdinal);
    // A class that is not one of the predefined ones stays text, braces included, and is not
    // turned into an ordinal.
    EXPECT_EQ(t.items[0].windowClass.text, "{55B0CBC3-7548-11D1-84EC-444553540000}");
    EXPECT_EQ(t.items[0].id, static_cast<DWORD>(IDC_BUTTON));
    EXPECT_EQ(t.items[0].style, 0x50010000u);
    EXPECT_EQ(t.items[0].cx, 40);
    EXPECT_TRUE(t.items[1].windowClass.isOrdinal); // "Button" is the predefined class
    EXPECT_EQ(t.items[1].windowClass.ordinal, DLGCLASS_BUTTON);
    EXPECT_EQ(t.items[1].style, 0x50010003u);
    EXPECT_EQ(t.items[1].exStyle, 0x200u);
    EXPECT_EQ(t.items[1].helpId, 55u);
    EXPECT_EQ(t.items[1].title.text, "Flag");
}

TEST(Menus, TemplateWithPopupSeparatorAndOptions) {
    DWORD size = 0;
    LPCMENUTEMPLATEA raw = FindMenuTemplate(nullptr, MAKEINTRESOURCEA(IDM_MAIN), &size);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(Raw<DWORD>(raw, 0), 0u); // version 0, no extra header
    // Items start right after the two header words. A popup entry stores its flags and then its
    // text, with no id between them, which is why the parser has to look at this bit before
    // reading on.
    EXPECT_EQ(Raw<WORD>(raw, 4), MFT_TEMPLATE_POPUP);
    std::vector<MenuItem> menu;
    ASSERT_TRUE(ParseMenuTemplate(raw, size, menu));
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].text, "&File");
    ASSERT_EQ(menu[0].children.size(), 3u);
    EXPECT_EQ(menu[0].children[0].id, IDM_OPEN);
    EXPECT_EQ(menu[0].children[0].text, "&Open...");
    EXPECT_TRUE(menu[0].children[1].IsSeparator());
    EXPECT_EQ(menu[0].children[2].id, IDM_EXIT);
    // The last entry of each level carries an end marker in the stored flag word. The parser must
    // use it to finish the level and leave it out of flags, or this comparison and the one for
    // menu[1] would fail.
    EXPECT_EQ(menu[0].children[2].flags, MFT_TEMPLATE_GRAYED | MFT_TEMPLATE_CHECKED);
    EXPECT_EQ(menu[1].id, 203u);
    EXPECT_EQ(menu[1].flags, MFT_TEMPLATE_HELP);
    SetLastError(0);
    EXPECT_EQ(FindMenuTemplate(nullptr, MAKEINTRESOURCEA(999)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST(Bitmaps, LoadBitmapGivesThePixelsOfTheFile) {
    // The BMP file, read independently: 3 x 2, 24 bits, bottom-up rows padded to 4 bytes.
    std::vector<BYTE> file = ReadFile(FIXTURE_BITMAP);
    // 54 bytes are the 14-byte file header and the 40-byte info header. A row is 3 * 3 = 9 bytes
    // padded to 12, so two rows bring the minimum to 78. An unreadable file, which comes back
    // empty, stops here too.
    ASSERT_GE(file.size(), 54u + 2 * 12u);
    // Offset 10 of a BMP file holds the position of its pixel data, which need not follow the
    // headers directly.
    DWORD bitsAt = Raw<DWORD>(file.data(), 10);
    // An ordinal, a string name and the "#" spelling of an ordinal; each has to lead to the same
    // pixels.
    const LPCSTR names[] = {MAKEINTRESOURCEA(IDB_PICTURE), "picture", "#300"};
    for (LPCSTR name : names) {
        HBITMAP bitmap = LoadBitmapA(nullptr, name);
        ASSERT_NE(bitmap, nullptr);
        BITMAP info{};
        // GetObjectA returns the number of bytes it stored, so a full-size result shows that info
        // is completely filled.
        ASSERT_EQ(GetObjectA(bitmap, sizeof info, &info), static_cast<int>(sizeof info));
        EXPECT_EQ(info.bmWidth, 3);
        EXPECT_EQ(info.bmHeight, 2);
        BITMAPINFO request{};
        request.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        request.bmiHeader.biWidth = 3;
        request.bmiHeader.biHeight = 2; // bottom-up, as in the file
        request.bmiHeader.biPlanes = 1;
        // Asking for 32 bits makes GetDIBits convert whatever depth the bitmap has. One pixel is
        // then one DWORD and rows need no padding, so six DWORDs hold the picture.
        request.bmiHeader.biBitCount = 32;
        request.bmiHeader.biCompression = BI_RGB;
        DWORD pixels[6] = {};
        HDC dc = CreateCompatibleDC(nullptr);
        ASSERT_EQ(GetDIBits(dc, bitmap, 0, 2, pixels, &request, DIB_RGB_COLORS), 2);
        DeleteDC(dc);
        for (int row = 0; row < 2; ++row)
            for (int x = 0; x < 3; ++x) {
                // Both sides are bottom-up, so row numbers match without flipping. Row 1, x 2 is
                // at bitsAt + 12 + 6 in the file and at pixels[5] in the result.
                const BYTE* bgr = file.data() + bitsAt + row * 12 + x * 3;
                DWORD want = static_cast<DWORD>(bgr[0] | (bgr[1] << 8) | (bgr[2] << 16));
                // The high byte of a 32-bit BI_RGB pixel has no defined colour meaning, so it is
                // masked off before comparing.
                EXPECT_EQ(pixels[row * 3 + x] & 0xFFFFFF, want) << row << "," << x;
            }
        DeleteObject(bitmap);
    }
    SetLastError(0);
    EXPECT_EQ(LoadBitmapA(nullptr, MAKEINTRESOURCEA(301)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST(CustomTypes, ColoursSizesAndRawData) {
    DWORD size = 0;
    const BYTE* colour = Custom(nullptr, MAKEINTRESOURCEA(RGB_TITLE), "RGBCOLOR", &size);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(size, 4u);
    // The bytes 12 34 56 00 read as a little-endian DWORD, the COLORREF layout with blue in the
    // third byte.
    EXPECT_EQ(Raw<DWORD>(colour, 0), 0x00563412u);
    EXPECT_EQ(colour[0], 0x12); // red in the low byte
    const BYTE* points = Custom(nullptr, MAKEINTRESOURCEA(SIZE_TITLE), "fontsize", &size);
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(Raw<std::int32_t>(points, 0), 12);
    const BYTE* placement = Custom(nullptr, "#365", "PLACEMENT", &size);
    ASSERT_NE(placement, nullptr);
    // The values are signed: read as unsigned, -4 would be 0xFFFFFFFC.
    EXPECT_EQ(Raw<std::int32_t>(placement, 0), -4);
    const BYTE* data = Custom(nullptr, MAKEINTRESOURCEA(7), RT_RCDATA, &size);
    ASSERT_NE(data, nullptr);
    const BYTE expected[] = {1, 0, 2, 0, 0, 0, 'a', 'b', 'c', 0, 0x11, 0};
    // Must come before the memcmp, which reads size bytes from both arrays.
    ASSERT_EQ(size, sizeof expected);
    EXPECT_EQ(std::memcmp(data, expected, size), 0);

    // The error tells which step of the lookup failed. Type RGBCOLOR exists, so 228 is a missing
    // name, while 229 under an unknown type is a missing type although that number exists
    // elsewhere. A "#" with no digits is neither an ordinal nor a known name.
    struct Miss {
        LPCSTR name;
        LPCSTR type;
        DWORD error;
    } misses[] = {
        {MAKEINTRESOURCEA(228), "RGBCOLOR", ERROR_RESOURCE_NAME_NOT_FOUND},
        {MAKEINTRESOURCEA(229), "NOSUCHTYPE", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {MAKEINTRESOURCEA(1), RT_ICON, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"#", "RGBCOLOR", ERROR_RESOURCE_NAME_NOT_FOUND},
    };
    for (const auto& m : misses) {
        SetLastError(0);
        EXPECT_EQ(FindResourceA(nullptr, m.name, m.type), nullptr);
        EXPECT_EQ(GetLastError(), m.error);
    }
    // FreeResource returns FALSE for success, so this expects the call to work. The data belongs
    // to the module and stays until that is unloaded.
    EXPECT_FALSE(FreeResource(LoadResource(nullptr, FindResourceA(nullptr, MAKEINTRESOURCEA(7), RT_RCDATA))));
}

TEST(Versions, VersionBlockReadsLikeVerQueryValue) {
    DWORD size = 0;
    const BYTE* block = Custom(nullptr, MAKEINTRESOURCEA(1), RT_VERSION, &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Raw<WORD>(block, 0), size); // wLength of the root covers the whole resource
    const void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(QueryVersionValue(block, size, "\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    // Copied into a local so that its fields can be read whatever the alignment of the block in
    // the bundle.
    std::memcpy(&fixed, value, sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, VS_FFI_SIGNATURE);
    // The MS half packs the first two version parts into its high and low words and the LS half
    // the last two, so this pair reads 1.2.3.4.
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(fixed.dwProductVersionMS, 0x00050006u);
    EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));
    // The table name is the language 0409 followed by the code page 04B0 in hex. It is asked for
    // in upper case here and in lower case below; both must match, so key comparison ignores case.
    ASSERT_TRUE(QueryVersionValue(block, size, "\\StringFileInfo\\040904B0\\ProductVersion", &value, &length));
    // For a string the length counts characters with the terminator: "5.6" and its zero make 4.
    // For the Translation value below, the 4 is a byte count.
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), u"5.6");
    ASSERT_TRUE(QueryVersionValue(block, size, "\\StringFileInfo\\040904b0\\CompanyName", &value, &length));
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), u"Vorkel");
    ASSERT_TRUE(QueryVersionValue(block, size, "\\VarFileInfo\\Translation", &value, &length));
    EXPECT_EQ(length, 4u);
    // Language in the low word and code page in the high word, the reverse of their order in the
    // table name 040904B0.
    EXPECT_EQ(Raw<DWORD>(value, 0), 0x04B00409u);
    EXPECT_FALSE(QueryVersionValue(block, size, "\\StringFileInfo\\040904e4\\ProductVersion", &value, &length));
    // The size passed in sets the limit, not the length stored in the root: with half the block
    // given, the query must fail instead of reading on to the Translation entry.
    EXPECT_FALSE(QueryVersionValue(block, size / 2, "\\VarFileInfo\\Translation", &value, &length));
}

TEST_F(BundleModuleTest, ABundleLoadedAsAModuleIsReadAndFreed) {
    HMODULE module = LoadBytes(ReadFile(FIXTURE_BUNDLE));
    ASSERT_NE(module, nullptr);
    char text[32];
    EXPECT_EQ(LoadStringA(module, IDS_PLAIN, text, sizeof text), 12);
    EXPECT_STREQ(text, "Hello, world");
    HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(RGB_TITLE), "RGBCOLOR");
    ASSERT_NE(info, nullptr);
    // A handle of one module means nothing to another.
    SetLastError(0);
    EXPECT_EQ(LoadResource(nullptr, info), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A pointer one byte into a real entry is no handle. SizeofResource must recognise exact
    // entries and answer 0 for this one, not read a size from a shifted position.
    EXPECT_EQ(SizeofResource(module, reinterpret_cast<HRSRC>(reinterpret_cast<BYTE*>(info) + 1)), 0u);
    EXPECT_TRUE(FreeLibrary(module));
    SetLastError(0);
    // The handle is stale after FreeLibrary, so the lookup has to check it against the loaded
    // modules before touching its memory.
    EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCEA(RGB_TITLE), "RGBCOLOR"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(BundleModuleTest, AModuleCopiedOverWhileLoadedKeepsWhatItHad) {
    const std::vector<BYTE> good = ReadFile(FIXTURE_BUNDLE);
    // Both an ordinary load and a datafile load must keep the contents independent of the file.
    for (DWORD flags : {DWORD{0}, DWORD{LOAD_LIBRARY_AS_DATAFILE}}) {
        SCOPED_TRACE(flags);
        WriteFile(HostPath("drive_c/copied.dll"), good);
        HMODULE module = LoadLibraryExA("C:\\copied.dll", nullptr, flags);
        ASSERT_NE(module, nullptr);
        char text[32];
        ASSERT_EQ(LoadStringA(module, IDS_PLAIN, text, sizeof text), 12);
        // Copies over it: a short file, then an empty one (the file shrinks under the loaded module).
        for (std::size_t size : {std::size_t{40}, std::size_t{0}}) {
            // WriteFile truncates the same path in place. Were the module still backed by the
            // file, the string and colour data would lie beyond its new end of 40 and then 0
            // bytes.
            WriteFile(HostPath("drive_c/copied.dll"), std::vector<BYTE>(good.begin(), good.begin() + size));
            // Wiped so that the text left from the previous load cannot satisfy the comparison.
            std::memset(text, 0, sizeof text);
            EXPECT_EQ(LoadStringA(module, IDS_PLAIN, text, sizeof text), 12);
            EXPECT_STREQ(text, "Hello, world");
            DWORD colourSize = 0;
            EXPECT_NE(Custom(module, MAKEINTRESOURCEA(RGB_TITLE), "RGBCOLOR", &colourSize), nullptr);
        }
        EXPECT_TRUE(FreeLibrary(module));
    }
}

TEST_F(BundleModuleTest, MalformedBundlesHaveNoResources) {
    std::vector<BYTE> good = ReadFile(FIXTURE_BUNDLE);
    // The damage functions write into the header and the first entry without checks of their own;
    // this makes sure both are there.
    ASSERT_GT(good.size(), sizeof(BundleHeader) + sizeof(BundleEntry));
    // Overwrites one DWORD of a table entry. The field argument is a byte offset inside
    // BundleEntry: the cases use 4 for the name, 12 for the data offset and 16 for the data size.
    auto entryField = [](std::vector<BYTE>& b, int entry, std::size_t field, DWORD v) {
        std::memcpy(b.data() + sizeof(BundleHeader) + entry * sizeof(BundleEntry) + field, &v, 4);
    };
    struct Case {
        const char* what;
        std::function<void(std::vector<BYTE>&)> damage;
    } cases[] = {
        {"wrong magic", [](std::vector<BYTE>& b) { b[0] = 'X'; }},
        {"too many entries",
         [](std::vector<BYTE>& b) {
             // Sets the low three bytes of the entry count, making it at least 16,777,215, far
             // more entries than the file has room for.
             b[8] = 0xFF;
             b[9] = 0xFF;
             b[10] = 0xFF;
         }},
        {"table cut off", [](std::vector<BYTE>& b) { b.resize(sizeof(BundleHeader) + 10); }},
        {"data past the end", [&](std::vector<BYTE>& b) { entryField(b, 0, 16, 0x7FFFFFF0u); }},
        {"data offset past the end", [&](std::vector<BYTE>& b) { entryField(b, 0, 12, 0xFFFFFFF0u); }},
        {"name past the end", [&](std::vector<BYTE>& b) { entryField(b, 0, 4, kNameFlag | 0x00FFFFFFu); }},
        {"name without terminator",
         [&](std::vector<BYTE>& b) {
             // The name starts at the last byte, which is inside the bundle, and that byte then
             // becomes a letter. Checking the start offset alone would accept it; the search for
             // the terminator has to stop at the end too.
             entryField(b, 0, 4, kNameFlag | static_cast<DWORD>(b.size() - 1));
             b.back() = 'A';
         }},
        {"plain text",
         [](std::vector<BYTE>& b) {
             b.assign({'h', 'e', 'l', 'l', 'o'});
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case damages a fresh copy, so the faults do not add up.
        std::vector<BYTE> bytes = good;
        c.damage(bytes);
        std::string name = "bad" + std::to_string(n++) + ".dll";
        HMODULE module = LoadBytes(bytes, name.c_str());
        ASSERT_NE(module, nullptr) << c.what; // a data module: loading only maps it
        char text[16] = "untouched";
        SetLastError(0);
        // One bad entry disqualifies the whole bundle: several cases touch entry 0 alone, yet the
        // string, version and bitmap lookups must all come back empty.
        EXPECT_EQ(LoadStringA(module, IDS_PLAIN, text, sizeof text), 0) << c.what;
        EXPECT_STREQ(text, "") << c.what;
        // This code sets a malformed bundle apart from a sound one that lacks the resource, which
        // reports a type or name error.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND)) << c.what;
        EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCEA(1), RT_VERSION), nullptr) << c.what;
        EXPECT_EQ(LoadBitmapA(module, MAKEINTRESOURCEA(IDB_PICTURE)), nullptr) << c.what;
        FreeLibrary(module);
    }
}

TEST_F(BundleModuleTest, DamagedResourceDataIsRefused) {
    std::vector<BYTE> bytes = ReadFile(FIXTURE_BUNDLE);
    HMODULE module = LoadBytes(bytes);
    ASSERT_NE(module, nullptr);
    // Every entry's data cut to its first two bytes, in a copy of the bundle.
    BundleHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    // Only the size field at offset 16 changes, so the entries still lie inside the file and the
    // bundle itself stays valid. Lookups therefore succeed, and it is the code reading each
    // resource that has to notice the missing bytes.
    for (DWORD i = 0; i < header.count; ++i) {
        DWORD two = 2;
        std::memcpy(bytes.data() + sizeof header + i * sizeof(BundleEntry) + 16, &two, 4);
    }
    FreeLibrary(module);
    module = LoadBytes(bytes, "cut.dll");
    ASSERT_NE(module, nullptr);
    char text[16] = "x";
    // The count for slot 1 would be at bytes 2 and 3, just past the two that remain.
    EXPECT_EQ(LoadStringA(module, IDS_PLAIN, text, sizeof text), 0);
    EXPECT_EQ(LoadBitmapA(module, MAKEINTRESOURCEA(IDB_PICTURE)), nullptr);
    DWORD size = 0;
    DialogTemplate dialog;
    const void* raw = FindDialogTemplate(module, MAKEINTRESOURCEA(IDD_PLAIN), &size);
    // The template is found with its shortened size; refusing it is left to ParseDialogTemplate.
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(size, 2u);
    EXPECT_FALSE(ParseDialogTemplate(raw, size, dialog));
    std::vector<MenuItem> menu;
    raw = FindMenuTemplate(module, MAKEINTRESOURCEA(IDM_MAIN), &size);
    EXPECT_FALSE(ParseMenuTemplate(raw, size, menu));
    FreeLibrary(module);
}

TEST_F(BundleModuleTest, MutatedBundlesNeverCrashTheLoader) {
    const std::vector<BYTE> good = ReadFile(FIXTURE_BUNDLE);
    // The fixed seed gives the same sequence of mutations on each run, so a failing round can be
    // repeated.
    std::mt19937 random(20261216);
    for (int round = 0; round < 300; ++round) {
        std::vector<BYTE> bytes = good;
        // One to eight writes. Two may hit the same byte or store the value already there, so a
        // round can change fewer bytes than this.
        int flips = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < flips; ++i)
            bytes[random() % bytes.size()] = static_cast<BYTE>(random());
        // One round in ten also cuts the bundle, to between 1 byte and its full length, so the
        // file is not empty.
        if (round % 10 == 0)
            bytes.resize(1 + random() % bytes.size());
        // Only the load is asserted. What the lookups return depends on which bytes were hit, so
        // either outcome is accepted for them.
        HMODULE module = LoadBytes(bytes);
        ASSERT_NE(module, nullptr);
        char text[64];
        // Covers blocks 1, 2 and 3, including the last slot of block 1 and the first of block 2.
        for (UINT id : {1u, 15u, 16u, 17u, 18u, 40u})
            LoadStringA(module, id, text, sizeof text);
        if (HBITMAP bitmap = LoadBitmapA(module, MAKEINTRESOURCEA(IDB_PICTURE)))
            DeleteObject(bitmap);
        DWORD size = 0;
        DialogTemplate dialog;
        for (WORD id : {IDD_PLAIN, IDD_EXTENDED})
            if (const void* raw = FindDialogTemplate(module, MAKEINTRESOURCEA(id), &size))
                ParseDialogTemplate(raw, size, dialog);
        std::vector<MenuItem> menu;
        if (const void* raw = FindMenuTemplate(module, MAKEINTRESOURCEA(IDM_MAIN), &size))
            ParseMenuTemplate(raw, size, menu);
        const void* value = nullptr;
        UINT length = 0;
        if (const BYTE* block = Custom(module, MAKEINTRESOURCEA(1), RT_VERSION, &size))
            QueryVersionValue(block, size, "\\StringFileInfo\\040904b0\\ProductVersion", &value, &length);
        // Every byte a lookup hands out lies inside the bundle (the sanitizer build checks the reads).
        unsigned sum = 0;
        // Adding up the bytes forces a read of the full size reported, so an entry reaching
        // outside the bundle is touched and not just returned.
        if (const BYTE* colour = Custom(module, MAKEINTRESOURCEA(RGB_TITLE), "RGBCOLOR", &size))
            for (DWORD i = 0; i < size; ++i)
                sum += colour[i];
        (void)sum;
        FreeLibrary(module);
    }
}

TEST_F(PrefixTest, StringLibraryInstalledBySetupLoadsByItsWindowsName) {
    // The setup tool has to run first, since it puts the library into this test's prefix; its
    // output is shown if it fails.
    telvio::testing::ToolResult setup = telvio::testing::RunTool(TELVIO_SETUP_PATH, {"--build", BUILD_DIR});
    ASSERT_EQ(setup.exitCode, 0) << setup.out << setup.err;
    HMODULE strings = LoadLibraryA("C:\\Program Files\\Vorkel\\Telvio\\KestoStr.dll");
    ASSERT_NE(strings, nullptr) << GetLastError();
    // The bare file name must find the module that was loaded by its full path, and as the same
    // handle.
    EXPECT_EQ(GetModuleHandleA("KestoStr.dll"), strings);
    char text[128];
    ASSERT_GT(LoadStringA(strings, 1425, text, sizeof text), 0);
    EXPECT_STREQ(text, "Unable to build the video filter graph.\nThe application will be terminated.");
    const char* labels[] = {"Channel Up",   "Channel Down",     "Volume Up",  "Volume Down",
                            "Record",       "Snapshot",         "Mute",       "Full Screen",
                            "Video Source", "Previous Channel", "TV Preview", "Closed Captioning",
                            "Minimize",     "Video Information"};
    // Label i belongs to id 146 + i, so the order of the array matters: "Mute" at index 6 is id
    // 152. Ids 146 to 159 are slots 2 to 15 of block 10.
    for (UINT i = 0; i < 14; ++i) {
        EXPECT_GT(LoadStringA(strings, 146 + i, text, sizeof text), 0);
        EXPECT_STREQ(text, labels[i]);
    }
    // An id the library does not define finds nothing.
    EXPECT_EQ(LoadStringA(strings, 65432, text, sizeof text), 0);
    DWORD size = 0;
    const BYTE* version = Custom(strings, MAKEINTRESOURCEA(1), RT_VERSION, &size);
    ASSERT_NE(version, nullptr);
    const void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(QueryVersionValue(version, size, "\\StringFileInfo\\040904b0\\OriginalFilename", &value, &length));
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), u"KestoStr.dll");
    FreeLibrary(strings);
}
