// Icons of a module's resources: loaded by id at the size asked for, drawn through their masks over what is
// already there, and destroyed unless shared.
#include "user/winuser.h"
#include "win32/module.h"

#include "testdata/user_fixture_ids.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

// The tests load icons from the test module's own resources, draw them on a Canvas and read single
// pixels back to see which image, mask and size were used. The background colour matters: it
// differs from the icon's colours, so an untouched pixel is recognisable, and its inverse is
// distinct too. Icons loaded unshared must be destroyed by the test, while shared ones outlive
// DestroyIcon.
constexpr COLORREF kBackground = RGB(0, 128, 255);

// A 64 x 64 memory DC filled with the background colour.
class Canvas {
public:
    Canvas() {
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateBitmap(64, 64, 1, 32, nullptr);
        // The DC's initial bitmap is kept so the destructor can put it back.
        old_ = SelectObject(dc_, bitmap_);
        HBRUSH brush = CreateSolidBrush(kBackground);
        RECT all{0, 0, 64, 64};
        FillRect(dc_, &all, brush);
        DeleteObject(brush);
    }
    ~Canvas() {
        // The bitmap must leave the DC first, as GDI won't delete a bitmap that is still selected.
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    HDC dc() const { return dc_; }
    COLORREF At(int x, int y) const { return GetPixel(dc_, x, y); }

private:
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ old_;
};

// With no flags each call yields a separate icon that the caller destroys. Size 0 together with
// LR_DEFAULTSIZE asks for the system's icon size.
HICON LoadFixture(int size, UINT flags = 0) {
    return static_cast<HICON>(
        LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_FIXTURE), IMAGE_ICON, size, size, flags));
}

} // namespace

TEST(Icons, AnIconIsDrawnThroughItsMaskOverTheBackground) {
    HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_FIXTURE));
    ASSERT_NE(icon, nullptr);
    Canvas c;
    // The 32 x 32 icon covers 10 to 41 on both axes, and its halves meet at x = 26, so the pixels
    // below sit on either side of each edge.
    ASSERT_TRUE(DrawIcon(c.dc(), 10, 10, icon));
    EXPECT_EQ(c.At(10, 10), RGB(255, 0, 0)) << "the opaque half";
    EXPECT_EQ(c.At(25, 41), RGB(255, 0, 0));
    EXPECT_EQ(c.At(26, 10), kBackground) << "the clear half";
    EXPECT_EQ(c.At(41, 41), kBackground);
    // The image is XORed onto the background where the mask is clear: white over (0, 128, 255)
    // gives (255, 127, 0).
    EXPECT_EQ(c.At(30, 15), RGB(255, 127, 0)) << "a clear pixel with colour inverts what is under it";
    EXPECT_EQ(c.At(9, 9), kBackground) << "nothing outside the icon";
    EXPECT_EQ(c.At(42, 42), kBackground);

    // The halves alone, and stretched to twice the size.
    Canvas halves;
    // Width and height 0 without DI_DEFAULTSIZE mean the icon's own size. The mask alone is black
    // where the icon is opaque and white where it is clear.
    ASSERT_TRUE(DrawIconEx(halves.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_MASK));
    EXPECT_EQ(halves.At(2, 2), RGB(0, 0, 0));
    EXPECT_EQ(halves.At(20, 2), RGB(255, 255, 255));
    // Drawn below the mask. The clear half of the image is black, which is why XORing it leaves a
    // background unchanged.
    ASSERT_TRUE(DrawIconEx(halves.dc(), 0, 32, icon, 0, 0, 0, nullptr, DI_IMAGE));
    EXPECT_EQ(halves.At(20, 32), RGB(0, 0, 0));
    Canvas big;
    ASSERT_TRUE(DrawIconEx(big.dc(), 0, 0, icon, 64, 64, 0, nullptr, DI_NORMAL));
    // At twice the size the halves meet at x = 32 instead of 16, so 30 is opaque and 34 clear.
    EXPECT_EQ(big.At(30, 60), RGB(255, 0, 0));
    EXPECT_EQ(big.At(34, 60), kBackground);
    // A flicker-free brush fills the rectangle first: the clear half shows the brush.
    Canvas brushed;
    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    ASSERT_TRUE(DrawIconEx(brushed.dc(), 0, 0, icon, 32, 32, 0, white, DI_NORMAL));
    EXPECT_EQ(brushed.At(20, 20), RGB(255, 255, 255));
    // Outside the 32 x 32 rectangle, so the brush must not reach it.
    EXPECT_EQ(brushed.At(40, 40), kBackground);
}

TEST(Icons, TheImageNearestTheSizeIsTakenAndUnsharedIconsAreDestroyedOnce) {
    // The fixture's small image is green and its large one red, so a pixel's colour tells which
    // was picked.
    HICON small = LoadFixture(16);
    ASSERT_NE(small, nullptr);
    HICON large = LoadFixture(0, LR_DEFAULTSIZE);
    ASSERT_NE(large, nullptr);
    EXPECT_NE(small, large) << "each unshared load is an icon of its own";
    Canvas c;
    ASSERT_TRUE(DrawIconEx(c.dc(), 0, 0, small, 0, 0, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(c.At(15, 15), RGB(0, 255, 0));
    EXPECT_EQ(c.At(16, 16), kBackground) << "drawn at its own 16 x 16";
    ASSERT_TRUE(DrawIconEx(c.dc(), 32, 32, large, 0, 0, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(c.At(32, 32), RGB(255, 0, 0));

    EXPECT_TRUE(DestroyIcon(small));
    EXPECT_TRUE(DestroyIcon(large));
    SetLastError(0);
    EXPECT_FALSE(DestroyIcon(small));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_CURSOR_HANDLE));
    EXPECT_FALSE(DrawIcon(c.dc(), 0, 0, large));

    // A shared icon is one handle per module and name, and stays.
    HICON shared = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_FIXTURE));
    EXPECT_EQ(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_FIXTURE)), shared);
    // Destroying a shared icon reports success but leaves the handle usable, as the draw after it
    // shows.
    EXPECT_TRUE(DestroyIcon(shared));
    EXPECT_TRUE(DrawIcon(c.dc(), 0, 0, shared));
    // Icons are no GDI objects.
    EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(shared)));
    EXPECT_EQ(GetObjectType(reinterpret_cast<HGDIOBJ>(shared)), 0u);
}

TEST(Icons, MissingIconsAndBadImagesAreRefused) {
    HINSTANCE self = GetModuleHandleA(nullptr);
    SetLastError(0);
    EXPECT_EQ(LoadIconA(self, MAKEINTRESOURCEA(999)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    // An image whose mask is cut off, and one that claims more colours than its depth has.
    HRSRC group = FindResourceA(self, MAKEINTRESOURCEA(IDI_FIXTURE), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    const BYTE* entries = static_cast<const BYTE*>(LockResource(LoadResource(self, group)));
    // A group resource has a 6-byte header followed by 14-byte entries, each ending in the id of
    // its RT_ICON resource. The first entry's id is therefore the little-endian word at bytes 18
    // and 19.
    const WORD first = static_cast<WORD>(entries[6 + 12] | (entries[6 + 13] << 8));
    HRSRC image = FindResourceA(self, MAKEINTRESOURCEA(first), RT_ICON);
    ASSERT_NE(image, nullptr);
    const DWORD size = SizeofResource(self, image);
    // Copied because the test alters a byte further down, and resource data is not to be written
    // to.
    std::vector<BYTE> bytes(static_cast<const BYTE*>(LockResource(LoadResource(self, image))),
                            static_cast<const BYTE*>(LockResource(LoadResource(self, image))) + size);
    // The unaltered bytes must load first; otherwise the refusals below would prove nothing about
    // the damage done.
    HICON whole = CreateIconFromResourceEx(bytes.data(), size, TRUE, 0x00030000, 0, 0, 0);
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(DestroyIcon(whole));
    SetLastError(0);
    // The mask comes last in the image, so dropping one byte cuts its end.
    EXPECT_EQ(CreateIconFromResourceEx(bytes.data(), size - 1, TRUE, 0x00030000, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    // Offset 32 is the low byte of that header field; 4 bits allow 16 colours, so 17 is the first
    // count too many.
    bytes[32] = 17; // biClrUsed of a 4-bit image
    EXPECT_EQ(CreateIconFromResourceEx(bytes.data(), size, TRUE, 0x00030000, 0, 0, 0), nullptr);
    Canvas c;
    SetLastError(0);
    // A valid GDI handle is still no icon, so it is refused like a destroyed one.
    EXPECT_FALSE(DrawIcon(c.dc(), 0, 0, reinterpret_cast<HICON>(GetStockObject(WHITE_BRUSH))));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_CURSOR_HANDLE));
}
