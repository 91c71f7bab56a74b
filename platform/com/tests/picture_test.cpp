// Pictures over real GDI bitmaps: size in HIMETRIC, rendering into memory DCs, selection, ownership, dispatch.
#include "ComTestSupport.h"

#include "com/dispatch.h"
#include "com/olectl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using comtest::Var;

namespace {

constexpr COLORREF kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255), kWhite = RGB(255, 255, 255),
                   kGrey = RGB(128, 128, 128);

// A bitmap of four quadrants: red top left, green top right, blue bottom left, white bottom right.
HBITMAP MakeQuadrants(int w, int h) {
    // The bitmap is made for the screen DC because a new memory DC holds a monochrome bitmap, and
    // one made to match it would lose the colours.
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    ReleaseDC(nullptr, screen);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    // RECT excludes its right and bottom edges, so neighbouring quadrants share a coordinate
    // without overlapping. For 100 by 50 the split falls at 50 and 25.
    const struct {
        RECT r;
        COLORREF c;
    } parts[] = {{{0, 0, w / 2, h / 2}, kRed},
                 {{w / 2, 0, w, h / 2}, kGreen},
                 {{0, h / 2, w / 2, h}, kBlue},
                 {{w / 2, h / 2, w, h}, kWhite}};
    for (const auto& p : parts) {
        HBRUSH brush = CreateSolidBrush(p.c);
        FillRect(dc, &p.r, brush);
        DeleteObject(brush);
    }
    // A bitmap can be selected into only one DC at a time, so it is taken out before the picture
    // gets it.
    SelectObject(dc, old);
    DeleteDC(dc);
    return bitmap;
}

// A memory DC with a grey bitmap of its own.
struct Canvas {
    // The grey fill matches no quadrant colour, so a pixel that is still grey was not drawn on.
    Canvas(int w, int h) {
        HDC screen = GetDC(nullptr);
        bitmap = CreateCompatibleBitmap(screen, w, h);
        ReleaseDC(nullptr, screen);
        dc = CreateCompatibleDC(nullptr);
        old = SelectObject(dc, bitmap);
        RECT all{0, 0, w, h};
        HBRUSH grey = CreateSolidBrush(kGrey);
        FillRect(dc, &all, grey);
        DeleteObject(grey);
    }
    // The order matters: the bitmap must leave the DC before it can be deleted.
    ~Canvas() {
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

// own decides whether the picture deletes the bitmap on its final release. The caller owns the
// returned reference, and has to check it for null because a failed expectation here does not stop
// the test.
IPicture* PictureOf(HBITMAP bitmap, BOOL own) {
    PICTDESC desc{};
    desc.cbSizeofstruct = sizeof(desc);
    desc.picType = PICTYPE_BITMAP;
    desc.bmp.hbitmap = bitmap;
    IPicture* picture = nullptr;
    EXPECT_EQ(OleCreatePictureIndirect(&desc, IID_IPicture, own, reinterpret_cast<void**>(&picture)), S_OK);
    return picture;
}

TEST(Picture, ABitmapPictureAnswersItsSizeInHimetricAndRendersItsPixels) {
    HBITMAP bitmap = MakeQuadrants(100, 50);
    IPicture* picture = PictureOf(bitmap, TRUE);
    ASSERT_NE(picture, nullptr);
    // The outputs start with values that cannot be right, so a getter that writes nothing fails.
    SHORT type = -5;
    OLE_HANDLE handle = 0;
    OLE_XSIZE_HIMETRIC w = 0;
    OLE_YSIZE_HIMETRIC h = 0;
    DWORD attributes = 99;
    EXPECT_EQ(picture->get_Type(&type), S_OK);
    EXPECT_EQ(type, PICTYPE_BITMAP);
    EXPECT_EQ(picture->get_Handle(&handle), S_OK);
    // OLE_HANDLE is a 32-bit number, so it is widened to pointer size before the comparison.
    EXPECT_EQ(reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(handle)), bitmap);
    EXPECT_EQ(picture->get_Width(&w), S_OK);
    EXPECT_EQ(picture->get_Height(&h), S_OK);
    // 100 * 2540 / 96 = 2645.8, rounded up to 2646; 50 pixels give 1322.9 and so 1323.
    EXPECT_EQ(w, 2646); // 100 pixels at 96 per inch, 2540 HIMETRIC per inch
    EXPECT_EQ(h, 1323);
    EXPECT_EQ(picture->get_Attributes(&attributes), S_OK);
    EXPECT_EQ(attributes, 0u);

    {
        // The whole picture upright, stretched to twice its size.
        Canvas canvas(200, 100);
        // HIMETRIC heights grow upwards from the bottom edge, so an upright picture starts at h
        // and runs down by -h. Canvas point 50,25 then comes from bitmap pixel 25,12, which is
        // red.
        ASSERT_EQ(picture->Render(canvas.dc, 0, 0, 200, 100, 0, h, w, -h, nullptr), S_OK);
        EXPECT_EQ(canvas.At(50, 25), kRed);
        EXPECT_EQ(canvas.At(150, 25), kGreen);
        EXPECT_EQ(canvas.At(50, 75), kBlue);
        EXPECT_EQ(canvas.At(150, 75), kWhite);
        EXPECT_EQ(canvas.At(1, 1), kRed);
        EXPECT_EQ(canvas.At(198, 98), kWhite);
    }
    {
        // Only the top right quadrant, into a square at 10,10.
        Canvas canvas(100, 100);
        // The source starts halfway across at the top edge and covers half of each extent. The
        // target spans 10 to 49, so 47,47 is inside it while 5,5 and 55,30 must stay grey.
        ASSERT_EQ(picture->Render(canvas.dc, 10, 10, 40, 40, w / 2, h, w / 2, -h / 2, nullptr), S_OK);
        EXPECT_EQ(canvas.At(12, 12), kGreen);
        EXPECT_EQ(canvas.At(47, 47), kGreen);
        EXPECT_EQ(canvas.At(5, 5), kGrey);
        EXPECT_EQ(canvas.At(55, 30), kGrey);
    }
    {
        // A source running upwards draws the picture upside down.
        Canvas canvas(100, 50);
        // Starting at 0 with a positive height puts the picture's bottom edge at the top of the
        // canvas, so blue appears where red would be.
        ASSERT_EQ(picture->Render(canvas.dc, 0, 0, 100, 50, 0, 0, w, h, nullptr), S_OK);
        EXPECT_EQ(canvas.At(25, 10), kBlue);
        EXPECT_EQ(canvas.At(75, 40), kGreen);
    }
    Canvas canvas(10, 10);
    // A missing DC and an empty source extent are both refused.
    EXPECT_EQ(picture->Render(nullptr, 0, 0, 10, 10, 0, h, w, -h, nullptr), E_INVALIDARG);
    EXPECT_EQ(picture->Render(canvas.dc, 0, 0, 10, 10, 0, h, 0, -h, nullptr), E_INVALIDARG);

    EXPECT_EQ(picture->Release(), 0u);
    EXPECT_EQ(GetObjectType(bitmap), 0u); // owned: deleted with the picture
}

TEST(Picture, SaveAsFileWritesABmpFileOfTheBitmap) {
    HBITMAP bitmap = MakeQuadrants(10, 4);
    IPicture* picture = PictureOf(bitmap, TRUE);
    ASSERT_NE(picture, nullptr);
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    LONG size = 0;
    ASSERT_EQ(picture->SaveAsFile(stream, TRUE, &size), S_OK);
    const LONG stride = 32; // 10 pixels of 3 bytes, padded to 4
    // 14 bytes of file header, 40 of bitmap header and 4 rows of 32 bytes make 182.
    EXPECT_EQ(size, 14 + 40 + stride * 4);
    // The 8 spare bytes make the read ask for more than was saved: S_FALSE with exactly size bytes
    // read shows that nothing follows the picture.
    std::vector<BYTE> file(static_cast<size_t>(size) + 8);
    LARGE_INTEGER zero{};
    // Reading has to start from the beginning, not from where the saving stopped.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    EXPECT_EQ(stream->Read(file.data(), static_cast<ULONG>(file.size()), &read), S_FALSE);
    ASSERT_EQ(read, static_cast<ULONG>(size));
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    BITMAPINFOHEADER header;
    // Copied out because offset 14 is not suitably aligned for the structure.
    std::memcpy(&header, &file[14], sizeof(header));
    EXPECT_EQ(header.biWidth, 10);
    EXPECT_EQ(header.biHeight, 4);
    EXPECT_EQ(header.biBitCount, 24);
    // Rows run bottom-up: the first is the blue and white bottom row, the last the red and green top row.
    auto pixel = [&](int x, int row) {
        // Pixels start after the 54 header bytes. For x 9 in row 3 the offset is 54 + 96 + 27 =
        // 177, the last pixel before the 2 bytes of padding. Colours are stored blue, green, red,
        // hence the reversed indexes.
        const BYTE* p = &file[54 + row * stride + x * 3];
        return RGB(p[2], p[1], p[0]);
    };
    EXPECT_EQ(pixel(0, 0), kBlue);
    EXPECT_EQ(pixel(9, 0), kWhite);
    EXPECT_EQ(pixel(0, 3), kRed);
    EXPECT_EQ(pixel(9, 3), kGreen);
    stream->Release();

    IPicture* empty = nullptr;
    PICTDESC none{};
    none.cbSizeofstruct = sizeof(none);
    none.picType = PICTYPE_NONE;
    ASSERT_EQ(OleCreatePictureIndirect(&none, IID_IPicture, FALSE, reinterpret_cast<void**>(&empty)), S_OK);
    // The null stream is reported even though the picture has nothing to save.
    EXPECT_EQ(empty->SaveAsFile(nullptr, TRUE, &size), E_POINTER);
    empty->Release();
    picture->Release();
}

TEST(Picture, WithoutOwnershipTheBitmapOutlivesThePicture) {
    HBITMAP bitmap = MakeQuadrants(8, 8);
    IPicture* picture = PictureOf(bitmap, FALSE);
    ASSERT_NE(picture, nullptr);
    picture->Release();
    EXPECT_EQ(GetObjectType(bitmap), static_cast<DWORD>(OBJ_BITMAP));
    // The picture left the bitmap alone, so the test has to delete it.
    DeleteObject(bitmap);
}

TEST(Picture, SelectPictureMovesTheBitmapIntoADcAndBack) {
    HBITMAP bitmap = MakeQuadrants(20, 20);
    IPicture* picture = PictureOf(bitmap, TRUE);
    ASSERT_NE(picture, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    // Kept so that the test can tell whether the picture puts back what the DC held before.
    HGDIOBJ original = GetCurrentObject(dc, OBJ_BITMAP);

    // Not null at first, so that the null check proves the picture reported having no earlier DC.
    HDC before = reinterpret_cast<HDC>(1);
    OLE_HANDLE selected = 0;
    ASSERT_EQ(picture->SelectPicture(dc, &before, &selected), S_OK);
    EXPECT_EQ(before, nullptr);
    EXPECT_EQ(reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(selected)), bitmap);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), bitmap);
    EXPECT_EQ(GetPixel(dc, 15, 2), kGreen);
    HDC current = nullptr;
    EXPECT_EQ(picture->get_CurDC(&current), S_OK);
    EXPECT_EQ(current, dc);

    // Rendering still works while the bitmap sits in that DC.
    OLE_XSIZE_HIMETRIC w = 0;
    OLE_YSIZE_HIMETRIC h = 0;
    picture->get_Width(&w);
    picture->get_Height(&h);
    {
        Canvas canvas(20, 20);
        // GDI allows a bitmap in only one DC at a time, so Render cannot depend on selecting it
        // into a second one here.
        EXPECT_EQ(picture->Render(canvas.dc, 0, 0, 20, 20, 0, h, w, -h, nullptr), S_OK);
        EXPECT_EQ(canvas.At(5, 15), kBlue);
    }

    // A null DC takes the bitmap out again: the DC gets its original bitmap back, and the DC it
    // was in is reported as the previous one.
    ASSERT_EQ(picture->SelectPicture(nullptr, &before, nullptr), S_OK);
    EXPECT_EQ(before, dc);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), original);
    EXPECT_EQ(picture->get_CurDC(&current), S_OK);
    EXPECT_EQ(current, nullptr);
    DeleteDC(dc);
    picture->Release();
}

TEST(Picture, DescriptionsItCannotTakeAreRefused) {
    HBITMAP bitmap = MakeQuadrants(4, 4);
    HBRUSH brush = CreateSolidBrush(kRed);
    // One refused description per case, with the error expected for it. The handle is a plain
    // HANDLE so that a brush or null can be passed where a bitmap belongs.
    struct Case {
        UINT size;
        int type;
        HANDLE handle;
        HRESULT expected;
    };
    const Case cases[] = {
        {sizeof(PICTDESC) - 1, PICTYPE_BITMAP, bitmap, E_INVALIDARG},
        {sizeof(PICTDESC), PICTYPE_BITMAP, brush, E_INVALIDARG}, // not a bitmap
        {sizeof(PICTDESC), PICTYPE_BITMAP, nullptr, E_INVALIDARG},
        {sizeof(PICTDESC), PICTYPE_ICON, nullptr, E_NOTIMPL},
        {sizeof(PICTDESC), 42, nullptr, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        PICTDESC desc{};
        desc.cbSizeofstruct = c.size;
        desc.picType = static_cast<UINT>(c.type);
        desc.bmp.hbitmap = static_cast<HBITMAP>(c.handle);
        // Not null at first, so that each refusal must be seen to clear the output.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(OleCreatePictureIndirect(&desc, IID_IPicture, FALSE, &out), c.expected) << c.type;
        EXPECT_EQ(out, nullptr);
    }
    DeleteObject(brush);
    DeleteObject(bitmap);

    // An empty picture and an uninitialised one: no size, nothing to draw.
    PICTDESC none{};
    none.cbSizeofstruct = sizeof(none);
    none.picType = PICTYPE_NONE;
    IPicture* empty = nullptr;
    ASSERT_EQ(OleCreatePictureIndirect(&none, IID_IPicture, FALSE, reinterpret_cast<void**>(&empty)), S_OK);
    IPicture* blank = nullptr;
    // A null description is accepted and gives a picture whose type is uninitialised, unlike
    // PICTYPE_NONE, which is a picture known to be empty.
    ASSERT_EQ(OleCreatePictureIndirect(nullptr, IID_IPicture, FALSE, reinterpret_cast<void**>(&blank)), S_OK);
    Canvas canvas(10, 10);
    SHORT type = 0;
    OLE_XSIZE_HIMETRIC w = -1;
    EXPECT_EQ(empty->get_Width(&w), S_OK);
    EXPECT_EQ(w, 0);
    // Drawing an empty picture succeeds and leaves the canvas grey, whereas the uninitialised one
    // below fails with E_UNEXPECTED.
    EXPECT_EQ(empty->Render(canvas.dc, 0, 0, 10, 10, 0, 10, 10, -10, nullptr), S_OK);
    EXPECT_EQ(canvas.At(5, 5), kGrey);
    EXPECT_EQ(blank->get_Type(&type), S_OK);
    EXPECT_EQ(type, PICTYPE_UNINITIALIZED);
    EXPECT_EQ(blank->Render(canvas.dc, 0, 0, 10, 10, 0, 10, 10, -10, nullptr), E_UNEXPECTED);
    // With no bitmap there is nothing to select, so this fails even though the DC is valid.
    EXPECT_EQ(empty->SelectPicture(canvas.dc, nullptr, nullptr), E_FAIL);
    empty->Release();
    blank->Release();
}

TEST(Picture, ItsPropertiesAnswerThroughIDispatch) {
    // The size is chosen to convert without rounding: 48 pixels are half an inch, 1270 HIMETRIC,
    // and 96 are one inch, 2540.
    HBITMAP bitmap = MakeQuadrants(48, 96);
    IPicture* picture = PictureOf(bitmap, TRUE);
    ASSERT_NE(picture, nullptr);
    IPictureDisp* disp = nullptr;
    ASSERT_EQ(picture->QueryInterface(IID_IPictureDisp, reinterpret_cast<void**>(&disp)), S_OK);
    IDispatch* asDispatch = nullptr;
    ASSERT_EQ(picture->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&asDispatch)), S_OK);
    // Asking for either interface must lead to the same dispatch pointer.
    EXPECT_EQ(static_cast<IDispatch*>(disp), asDispatch);
    asDispatch->Release();

    // The expected type matters as well as the value: the picture type answers as a short, the
    // rest as longs.
    struct Case {
        DISPID id;
        VARTYPE vt;
        LONG value;
    };
    const Case cases[] = {
        {DISPID_PICT_HANDLE, VT_I4, static_cast<LONG>(reinterpret_cast<UINT_PTR>(bitmap))},
        {DISPID_PICT_TYPE, VT_I2, PICTYPE_BITMAP},
        {DISPID_PICT_WIDTH, VT_I4, 1270},
        {DISPID_PICT_HEIGHT, VT_I4, 2540},
        {DISPID_PICT_HPAL, VT_I4, 0},
    };
    for (const auto& c : cases) {
        Var result;
        ASSERT_EQ(telvio::com::InvokeDispatch(disp, c.id, DISPATCH_PROPERTYGET, &result), S_OK) << c.id;
        EXPECT_EQ(result.vt, c.vt) << c.id;
        // The value sits in a union, so the member to read follows from the expected type.
        EXPECT_EQ(c.vt == VT_I2 ? result.iVal : result.lVal, c.value) << c.id;
    }
    // The size is read-only.
    Var width(100);
    EXPECT_TRUE(FAILED(telvio::com::InvokeDispatch(disp, DISPID_PICT_WIDTH, DISPATCH_PROPERTYPUT, nullptr, &width, 1)));
    // The lower case spelling must be found too.
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"height")};
    DISPID id = 0;
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, DISPID_PICT_HEIGHT);

    // Render by dispatch, with the DC as a handle number.
    Canvas canvas(48, 96);
    Var args[10];
    // In the order of Render's own parameters: the DC, the target 0,0,48,96, then the source from
    // 0,2540 with extents 1270 and -2540, so the picture is drawn upright at its own size.
    const LONG values[9] = {
        static_cast<LONG>(reinterpret_cast<UINT_PTR>(canvas.dc)), 0, 0, 48, 96, 0, 2540, 1270, -2540};
    for (int i = 0; i < 9; ++i) {
        args[i].vt = VT_I4;
        args[i].lVal = values[i];
    }
    args[9].vt = VT_I4;
    EXPECT_EQ(telvio::com::InvokeDispatch(disp, DISPID_PICT_RENDER, DISPATCH_METHOD, nullptr, args, 10), S_OK);
    // 40,90 lies in the bottom right quadrant and 5,5 in the top left, so swapped or reversed
    // arguments would show.
    EXPECT_EQ(canvas.At(40, 90), kWhite);
    EXPECT_EQ(canvas.At(5, 5), kRed);
    disp->Release();
    picture->Release();
}

} // namespace
