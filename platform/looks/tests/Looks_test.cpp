// Every look library offers what the skinned windows read from it: the strings, colours, font sizes and
// placements by id, and the pictures, tiled ones in whole cells; two looks differ in their colours.
#include "testing/Prefix.h"

#include "resources/winres.h"

#include "gdi/wingdi.h"
#include "win32/win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

using telvio::testing::PrefixTest;

namespace {

// The last test relies on this order: index 0 must be the look that calls itself Vorkel and index
// 1 the one called Noctis. Each name serves both as the file under LOOKS_DIR and as the name it is
// copied to.
const char* const kLooks[] = {"KestoBmpVorkel.dll", "KestoBmpNoctis.dll"};

const UINT kStrings[] = {2, 4, 5, 6};
const UINT kColours[] = {225, 227, 228, 229, 230, 231, 428, 451, 429, 430, 431, 371, 372, 368, 369, 370};
const UINT kFontSizes[] = {235, 237, 247};
const UINT kPlacements[] = {363, 364, 365, 366, 367};
// Dialogs, menus, message boxes, About box, remotes, panels and the video window.
const UINT kBitmaps[] = {
    100, 101, 104, 105, 141, 215, 216, 217, 408, 409, 410, 233, 200, 201, 202, 238, 240, 242, 244, 246, 446, 683, 303,
    425, 146, 145, 173, 144, 172, 171, 115, 114, 129, 113, 124, 123, 107, 112, 111, 128, 110, 121, 120, 131, 119, 109,
    108, 132, 122, 118, 117, 130, 116, 126, 127, 189, 188, 186, 187, 477, 480, 478, 479, 190, 191, 192, 196, 197, 198,
    193, 194, 195, 406, 407, 405, 400, 399, 398, 397, 396, 395, 135, 136, 137, 212, 199, 210, 211, 209, 251, 248, 250,
    249, 256, 258, 259, 257, 391, 403, 401, 402, 269, 268, 266, 267, 278, 280, 281, 279, 274, 276, 277, 275, 394, 393,
    404, 392, 138, 139, 140, 552, 550, 548, 549, 531, 530, 528, 529, 527, 526, 524, 525, 535, 534, 532, 533, 539, 538,
    536, 537, 543, 542, 540, 541, 547, 546, 544, 545, 464, 463, 462, 352, 351, 350, 282, 361, 360, 359, 358, 357, 287,
    286, 285, 284, 283, 362, 315, 314, 312, 313, 341, 340, 339, 311, 310, 308, 309, 331, 330, 328, 329, 295, 294, 292,
    293, 327, 322, 320, 321, 307, 306, 304, 305, 302, 301, 300, 338, 333, 332, 424, 423, 422, 252, 253, 255, 260, 264,
    453, 263, 262, 261, 452, 265, 385, 386, 387, 388, 389, 390, 570, 571, 572, 573};
// Pictures the tiler cuts into 3 x 3 cells.
const UINT kTiled[] = {100, 101, 104, 233, 303};

// Holds no state of its own: Load works in the prefix from the base class, and Custom needs only
// the module it is given.
class LooksTest : public PrefixTest {
protected:
    // Copies the library to the prefix's drive_c, then loads it by its C: path. The error_code
    // overload turns a failed copy into nullptr instead of an exception. copy_file without options
    // refuses to overwrite, so loading the same file twice in one prefix gives nullptr. The caller
    // releases the module with FreeLibrary.
    HMODULE Load(const char* file) {
        std::error_code error;
        std::filesystem::copy_file(std::string(LOOKS_DIR) + "/" + file, prefix_ + "/drive_c/" + file, error);
        return error ? nullptr : LoadLibraryA((std::string("C:\\") + file).c_str());
    }
    // Reads the first four bytes of a resource as a little-endian number: bytes 10 20 30 00 in hex
    // give 0x00302010. A missing or shorter resource gives 0xFFFFFFFF, which the callers' range
    // checks reject.
    static DWORD Custom(HMODULE look, UINT id, const char* type) {
        HRSRC found = FindResourceA(look, MAKEINTRESOURCEA(id), type);
        if (!found || SizeofResource(look, found) < 4)
            return 0xFFFFFFFF;
        const BYTE* p = static_cast<const BYTE*>(LockResource(LoadResource(look, found)));
        // The top byte is cast first because a BYTE promotes to signed int, where shifting 0x80 or
        // more by 24 would reach the sign bit.
        return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24;
    }
};

TEST_F(LooksTest, EveryLookOffersWhatTheSkinnedWindowsRead) {
    for (const char* file : kLooks) {
        SCOPED_TRACE(file);
        HMODULE look = Load(file);
        ASSERT_NE(look, nullptr);
        char text[64];
        // LoadStringA returns the number of characters copied, so an empty string fails here just
        // as a missing one does.
        for (UINT id : kStrings)
            EXPECT_GT(LoadStringA(look, id, text, sizeof text), 0) << id;
        for (UINT id : kColours) {
            const DWORD colour = Custom(look, id, "RGBCOLOR");
            EXPECT_NE(colour, 0xFFFFFFFFu) << id;
            EXPECT_EQ(colour >> 24, 0u) << id;
        }
        // A missing size needs no check of its own: 0xFFFFFFFF passes the lower bound but breaks
        // the upper one.
        for (UINT id : kFontSizes) {
            const DWORD size = Custom(look, id, "FONTSIZE");
            EXPECT_GE(size, 6u) << id;
            EXPECT_LE(size, 24u) << id;
        }
        for (UINT id : kPlacements)
            EXPECT_LT(Custom(look, id, "PLACEMENT"), 100u) << id;
        for (UINT id : kBitmaps) {
            HBITMAP bitmap = LoadBitmapA(look, MAKEINTRESOURCEA(id));
            ASSERT_NE(bitmap, nullptr) << id;
            // Zeroed so that a failed GetObjectA leaves 0 by 0, which the size checks below
            // refuse.
            BITMAP info{};
            GetObjectA(bitmap, sizeof info, &info);
            EXPECT_GE(info.bmWidth, 3) << id;
            EXPECT_GE(info.bmHeight, 3) << id;
            DeleteObject(bitmap);
        }
        // These ids are also in kBitmaps, so the loop above has already asserted that they load.
        // Keep it that way when adding one: a null bitmap would leave info at zero, and 0 % 3
        // passes.
        for (UINT id : kTiled) {
            HBITMAP bitmap = LoadBitmapA(look, MAKEINTRESOURCEA(id));
            BITMAP info{};
            GetObjectA(bitmap, sizeof info, &info);
            EXPECT_EQ(info.bmWidth % 3, 0) << id;
            EXPECT_EQ(info.bmHeight % 3, 0) << id;
            DeleteObject(bitmap);
        }
        FreeLibrary(look);
    }
}

// A key draws each of its pictures in its own place: one of another size (a picture whose number another use
// took) comes out scaled into the key.
TEST_F(LooksTest, TheBigRemotesKeysPicturesHaveTheKeysSize) {
    // Rows list three or four ids; aggregate initialisation fills the remaining slots with 0,
    // which the loop below skips.
    struct Key {
        UINT pictures[5];
        int width, height;
    };
    // Ids 147 to 170 are not in kBitmaps, so this table is where they are checked.
    const Key keys[] = {
        {{146, 145, 173}, 32, 22},      {{149, 148, 147}, 32, 22},      {{152, 151, 150}, 32, 22},
        {{155, 154, 153}, 32, 22},      {{158, 157, 156}, 32, 22},      {{161, 160, 159}, 32, 22},
        {{164, 163, 162}, 32, 22},      {{167, 166, 165}, 32, 22},      {{170, 169, 168}, 32, 22},
        {{144, 172, 171}, 32, 22},      {{115, 114, 129, 113}, 36, 20}, {{124, 123, 107}, 36, 20},
        {{112, 111, 128, 110}, 36, 20}, {{121, 120, 131, 119}, 36, 20}, {{109, 108, 132, 122}, 36, 20},
        {{118, 117, 130, 116}, 36, 20},
    };
    for (const char* file : kLooks) {
        SCOPED_TRACE(file);
        HMODULE look = Load(file);
        ASSERT_NE(look, nullptr);
        for (const Key& key : keys) {
            for (UINT id : key.pictures) {
                if (!id)
                    continue;
                HBITMAP bitmap = LoadBitmapA(look, MAKEINTRESOURCEA(id));
                ASSERT_NE(bitmap, nullptr) << id;
                BITMAP info{};
                GetObjectA(bitmap, sizeof info, &info);
                EXPECT_EQ(info.bmWidth, key.width) << id;
                EXPECT_EQ(info.bmHeight, key.height) << id;
                DeleteObject(bitmap);
            }
        }
        FreeLibrary(look);
    }
}

TEST_F(LooksTest, TheTwoLooksHaveTheirOwnNamesAndColours) {
    HMODULE vorkel = Load(kLooks[0]);
    HMODULE noctis = Load(kLooks[1]);
    ASSERT_TRUE(vorkel && noctis);
    // Both start empty, so a string that fails to load shows up as a mismatch with the expected
    // name.
    char a[32] = "", b[32] = "";
    LoadStringA(vorkel, 6, a, sizeof a);
    LoadStringA(noctis, 6, b, sizeof b);
    EXPECT_STREQ(a, "Vorkel");
    EXPECT_STREQ(b, "Noctis");
    // If a colour were missing from both looks, both calls would return 0xFFFFFFFF and the
    // comparison would fail.
    for (UINT id : {228u, 428u, 431u, 372u})
        EXPECT_NE(Custom(vorkel, id, "RGBCOLOR"), Custom(noctis, id, "RGBCOLOR")) << id;
    // The pictures differ too: the dialog background's centre.
    HBITMAP one = LoadBitmapA(vorkel, MAKEINTRESOURCEA(100));
    HBITMAP two = LoadBitmapA(noctis, MAKEINTRESOURCEA(100));
    HDC dc = CreateCompatibleDC(nullptr);
    // Keeps the context's default bitmap so it can be put back after both pictures are read.
    HGDIOBJ old = SelectObject(dc, one);
    const COLORREF first = GetPixel(dc, 24, 24);
    SelectObject(dc, two);
    const COLORREF second = GetPixel(dc, 24, 24);
    // GDI does not delete a bitmap while it is selected into a context, so the default goes back
    // before the deletes.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(one);
    DeleteObject(two);
    EXPECT_NE(first, second);
    FreeLibrary(vorkel);
    FreeLibrary(noctis);
}

} // namespace
