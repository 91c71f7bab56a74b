// Pictures over GDI bitmaps: size in HIMETRIC, rendering into a DC, selection into a DC, and the dispatch
// properties.
#include "ScreenMetrics.h"

#include "com/dispatch.h"
#include "com/olectl.h"
#include "com/refcounted.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

using telvio::com::Answers;
using telvio::com::RefCounted;
using telvio::com::detail::kHimetricPerInch;
using telvio::com::detail::ScaleRounded;

// Handles cross the interface as OLE_HANDLE integers. FromOleHandle is the reverse step, so the
// two conversions must stay matched.
OLE_HANDLE ToOleHandle(const void* handle) {
    return static_cast<OLE_HANDLE>(reinterpret_cast<UINT_PTR>(handle));
}
template <class Handle> Handle FromOleHandle(OLE_HANDLE handle) {
    return reinterpret_cast<Handle>(static_cast<UINT_PTR>(handle));
}

// Wraps one bitmap, or nothing, and offers it through both IPicture and a dispatch table. It
// tracks which DC the bitmap is selected into, because GDI allows a bitmap in only one DC at a
// time; Render, SelectPicture and the destructor all depend on that record.
class Picture final
    : public RefCounted<Answers<IPicture, IID_IPicture>, Answers<IPictureDisp, IID_IDispatch, IID_IPictureDisp>> {
public:
    // The palette to delete is remembered apart from the current one, because set_hPal can replace
    // the latter.
    Picture(SHORT type, HBITMAP bitmap, HPALETTE palette, bool own)
        : type_(type), bitmap_(bitmap), palette_(palette), ownedPalette_(own ? palette : nullptr), own_(own) {
        MeasureBitmap();
        BuildTable();
    }

    // ---- IPicture
    STDMETHODIMP get_Handle(OLE_HANDLE* pHandle) override {
        if (!pHandle)
            return E_POINTER;
        *pHandle = ToOleHandle(bitmap_);
        return S_OK;
    }
    STDMETHODIMP get_hPal(OLE_HANDLE* phPal) override {
        if (!phPal)
            return E_POINTER;
        *phPal = ToOleHandle(palette_);
        return S_OK;
    }
    STDMETHODIMP get_Type(SHORT* pType) override {
        if (!pType)
            return E_POINTER;
        *pType = type_;
        return S_OK;
    }
    STDMETHODIMP get_Width(OLE_XSIZE_HIMETRIC* pWidth) override {
        if (!pWidth)
            return E_POINTER;
        *pWidth = himetricWidth_;
        return S_OK;
    }
    STDMETHODIMP get_Height(OLE_YSIZE_HIMETRIC* pHeight) override {
        if (!pHeight)
            return E_POINTER;
        *pHeight = himetricHeight_;
        return S_OK;
    }

    // Turns the HIMETRIC source rectangle into pixels, sorts out mirroring, then stretches the
    // bitmap into hDC. An uninitialized picture is an error, while an empty one succeeds without
    // drawing once the arguments have been checked.
    STDMETHODIMP Render(HDC hDC, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                        OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, LPCRECT) override {
        if (type_ == PICTYPE_UNINITIALIZED)
            return E_UNEXPECTED;
        if (!hDC || cx == 0 || cy == 0 || cxSrc == 0 || cySrc == 0)
            return E_INVALIDARG;
        if (type_ == PICTYPE_NONE || pixelWidth_ == 0 || pixelHeight_ == 0)
            return S_OK; // nothing to draw

        // HIMETRIC runs upwards from the bottom edge; pixel rows run downwards from the top.
        LONG px0 = ScaleRounded(xSrc, pixelWidth_, himetricWidth_);
        // Widened before adding, so that start plus extent cannot overflow a 32-bit LONG.
        LONG px1 = ScaleRounded(static_cast<LONGLONG>(xSrc) + cxSrc, pixelWidth_, himetricWidth_);
        // Subtracting from the height flips the axis. For a bitmap 96 pixels and 2540 HIMETRIC
        // high, the usual ySrc 2540 with cySrc -2540 gives py0 = 0 and py1 = 96, which draws it
        // upright.
        LONG py0 = ScaleRounded(static_cast<LONGLONG>(himetricHeight_) - ySrc, pixelHeight_, himetricHeight_);
        LONG py1 = ScaleRounded(static_cast<LONGLONG>(himetricHeight_) - ySrc - cySrc, pixelHeight_, himetricHeight_);
        // A source running backwards mirrors the destination instead, so the blit sees positive source extents.
        int dx = x, dy = y, dw = cx, dh = cy;
        // The destination then starts at its last pixel and runs back. With x 10 and cx 50, dx
        // becomes 59 and dw -50, which covers the same pixels 10 to 59.
        if (px1 < px0) {
            std::swap(px0, px1);
            dx = dw > 0 ? x + dw - 1 : x + dw + 1;
            dw = -dw;
        }
        // Positive cySrc values lead here: on that same bitmap, ySrc 0 with cySrc 2540 gives py0 =
        // 96 and py1 = 0, so the picture is drawn upside down.
        if (py1 < py0) {
            std::swap(py0, py1);
            dy = dh > 0 ? y + dh - 1 : y + dh + 1;
            dh = -dh;
        }
        // A source narrower than one pixel can round to zero, so at least one pixel is always
        // taken.
        int sw = std::max<LONG>(1, px1 - px0), sh = std::max<LONG>(1, py1 - py0);

        // If SelectPicture has put the bitmap into a DC, that DC must serve as the source, since
        // the bitmap cannot be selected into a second one. Otherwise a temporary memory DC is
        // made.
        HDC source = curDC_;
        HDC memory = nullptr;
        HGDIOBJ previous = nullptr;
        if (!source) {
            memory = CreateCompatibleDC(hDC);
            if (!memory)
                return E_FAIL;
            previous = SelectObject(memory, bitmap_);
            if (!previous) {
                DeleteDC(memory);
                return E_FAIL; // the bitmap is selected into a DC of someone else
            }
            source = memory;
        }
        HPALETTE oldPalette = nullptr;
        if (palette_) {
            // TRUE selects it as a background palette. The old palette goes back after the blit,
            // so the caller's DC keeps its own.
            oldPalette = SelectPalette(hDC, palette_, TRUE);
            RealizePalette(hDC);
        }
        BOOL drawn = StretchBlt(hDC, dx, dy, dw, dh, source, px0, py0, sw, sh, SRCCOPY);
        if (oldPalette)
            SelectPalette(hDC, oldPalette, TRUE);
        if (memory) {
            // The bitmap must come out of the temporary DC, or it could not be selected elsewhere
            // afterwards.
            SelectObject(memory, previous);
            DeleteDC(memory);
        }
        return drawn ? S_OK : E_FAIL;
    }

    // The caller keeps ownership of the new palette, and the former one is not deleted here. Zero
    // clears the palette; any other handle must really be a palette.
    STDMETHODIMP set_hPal(OLE_HANDLE hPal) override {
        if (type_ != PICTYPE_BITMAP)
            return E_FAIL;
        HPALETTE palette = FromOleHandle<HPALETTE>(hPal);
        if (palette && GetObjectType(palette) != OBJ_PAL)
            return E_INVALIDARG;
        palette_ = palette;
        return S_OK;
    }

    STDMETHODIMP get_CurDC(HDC* phDC) override {
        if (!phDC)
            return E_POINTER;
        *phDC = curDC_;
        return S_OK;
    }

    // A new DC moves the bitmap there, a null DC takes it out of the current one, and the current
    // DC again changes nothing. phDCOut receives the DC that held it before the call.
    STDMETHODIMP SelectPicture(HDC hDCIn, HDC* phDCOut, OLE_HANDLE* phBmpOut) override {
        if (type_ != PICTYPE_BITMAP)
            return E_FAIL;
        HDC before = curDC_;
        if (hDCIn && hDCIn != curDC_) {
            // Into the new DC first, so a failure leaves the picture where it was.
            if (curDC_)
                SelectObject(curDC_, displaced_);
            // The bitmap has already left its old DC at this point, because GDI refuses to select
            // it into a second one. The object it displaces must be kept, to be put back when the
            // bitmap leaves.
            HGDIOBJ displaced = SelectObject(hDCIn, bitmap_);
            if (!displaced) {
                // Restores the earlier selection. curDC_ and displaced_ have not been changed yet,
                // so they still describe it.
                if (curDC_)
                    SelectObject(curDC_, bitmap_);
                return E_FAIL;
            }
            curDC_ = hDCIn;
            displaced_ = displaced;
        } else if (!hDCIn && curDC_) {
            SelectObject(curDC_, displaced_);
            curDC_ = nullptr;
            displaced_ = nullptr;
        }
        if (phDCOut)
            *phDCOut = before;
        if (phBmpOut)
            *phBmpOut = ToOleHandle(bitmap_);
        return S_OK;
    }

    STDMETHODIMP get_KeepOriginalFormat(BOOL* pKeep) override {
        if (!pKeep)
            return E_POINTER;
        *pKeep = keepOriginalFormat_;
        return S_OK;
    }
    STDMETHODIMP put_KeepOriginalFormat(BOOL keep) override {
        keepOriginalFormat_ = keep ? TRUE : FALSE;
        return S_OK;
    }
    // To be called after the bitmap behind the handle has changed, so the cached sizes follow it.
    STDMETHODIMP PictureChanged() override {
        MeasureBitmap();
        return S_OK;
    }
    // A bitmap is saved as a BMP file of 24-bit rows; there is no original format to keep.
    STDMETHODIMP SaveAsFile(LPSTREAM pStream, BOOL, LONG* pCbSize) override {
        if (pCbSize)
            *pCbSize = 0;
        if (!pStream)
            return E_POINTER;
        if (type_ != PICTYPE_BITMAP)
            return E_FAIL;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = pixelWidth_;
        info.bmiHeader.biHeight = pixelHeight_; // bottom-up, as BMP files usually are
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        info.bmiHeader.biCompression = BI_RGB;
        // BMP rows are padded to a multiple of four bytes. A width of 5 needs 120 bits; (120 + 31)
        // / 32 is 4, so the stride is 16 bytes.
        const DWORD stride = ((static_cast<DWORD>(pixelWidth_) * 24 + 31) / 32) * 4;
        info.bmiHeader.biSizeImage = stride * static_cast<DWORD>(pixelHeight_);
        std::vector<BYTE> bits(info.bmiHeader.biSizeImage);
        if (pixelHeight_ > 0) {
            // GetDIBits needs a DC for the conversion; the bitmap is not selected into it.
            HDC screen = CreateCompatibleDC(nullptr);
            int rows =
                GetDIBits(screen, bitmap_, 0, static_cast<UINT>(pixelHeight_), bits.data(), &info, DIB_RGB_COLORS);
            DeleteDC(screen);
            // A partial read fails here, before anything has reached the stream.
            if (rows != pixelHeight_)
                return E_FAIL;
        }
        BITMAPFILEHEADER file{};
        file.bfType = 0x4D42; // "BM"
        // The pixels follow both headers directly: 14 + 40 gives an offset of 54.
        file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
        file.bfSize = file.bfOffBits + info.bmiHeader.biSizeImage;
        const std::pair<const void*, ULONG> parts[] = {{&file, static_cast<ULONG>(sizeof(file))},
                                                       {&info.bmiHeader, static_cast<ULONG>(sizeof(BITMAPINFOHEADER))},
                                                       {bits.data(), static_cast<ULONG>(bits.size())}};
        // The order of the parts is the file layout: file header, info header, pixels. A short
        // write counts as a full medium even when the stream reports success, and bytes already
        // written stay in the stream.
        for (const auto& [data, size] : parts) {
            ULONG written = 0;
            HRESULT hr = pStream->Write(data, size, &written);
            if (FAILED(hr))
                return hr;
            if (written != size)
                return STG_E_MEDIUMFULL;
        }
        // Set only after everything is written, so a failed save leaves it at zero.
        if (pCbSize)
            *pCbSize = static_cast<LONG>(file.bfSize);
        return S_OK;
    }
    STDMETHODIMP get_Attributes(DWORD* pDwAttr) override {
        if (!pDwAttr)
            return E_POINTER;
        *pDwAttr = 0; // a bitmap is neither scalable nor transparent
        return S_OK;
    }

    // ---- IDispatch
    TELVIO_IDISPATCH_FROM_TABLE(table_)

private:
    // The bitmap is taken out of its DC first, because GDI cannot delete a bitmap that is still
    // selected. A DC passed to SelectPicture therefore has to outlive the picture or be released
    // with a null DC beforehand.
    ~Picture() override {
        if (curDC_)
            SelectObject(curDC_, displaced_);
        if (own_ && bitmap_)
            DeleteObject(bitmap_);
        // This is the palette received at creation. One given later through set_hPal still belongs
        // to its caller.
        if (ownedPalette_)
            DeleteObject(ownedPalette_);
    }

    // Reads the pixel size from GDI and derives the HIMETRIC size from the screen resolution.
    // Types other than a bitmap measure zero. At 96 dots per inch, 96 pixels are one inch, or 2540
    // HIMETRIC.
    void MeasureBitmap() {
        pixelWidth_ = pixelHeight_ = 0;
        BITMAP info{};
        if (type_ == PICTYPE_BITMAP && GetObjectA(bitmap_, sizeof(info), &info)) {
            pixelWidth_ = info.bmWidth;
            pixelHeight_ = std::abs(info.bmHeight);
        }
        auto dpi = telvio::com::detail::ScreenResolution();
        himetricWidth_ = ScaleRounded(pixelWidth_, kHimetricPerInch, dpi.x);
        himetricHeight_ = ScaleRounded(pixelHeight_, kHimetricPerInch, dpi.y);
    }

    // The handlers capture this and pointers to its fields, so they are valid only while the
    // object stays at its address. The table is a member and goes away with it.
    void BuildTable() {
        // Takes the address of the field, not its value, so Width and Height report the new size
        // after PictureChanged.
        auto longGetter = [](const LONG* field) {
            return [field](VARIANT* v) {
                v->vt = VT_I4;
                v->lVal = *field;
                return S_OK;
            };
        };
        table_.AddProperty(
            DISPID_PICT_HANDLE, "Handle", VT_I4,
            [this](VARIANT* v) {
                v->vt = VT_I4;
                v->lVal = static_cast<LONG>(ToOleHandle(bitmap_));
                return S_OK;
            },
            nullptr);
        // The one property here with a setter. It goes through set_hPal, so scripts meet the same
        // type checks as direct callers.
        table_.AddProperty(
            DISPID_PICT_HPAL, "hPal", VT_I4,
            [this](VARIANT* v) {
                v->vt = VT_I4;
                v->lVal = static_cast<LONG>(ToOleHandle(palette_));
                return S_OK;
            },
            [this](const VARIANT& v) { return set_hPal(static_cast<OLE_HANDLE>(v.lVal)); });
        table_.AddProperty(
            DISPID_PICT_TYPE, "Type", VT_I2,
            [this](VARIANT* v) {
                v->vt = VT_I2;
                v->iVal = type_;
                return S_OK;
            },
            nullptr);
        table_.AddProperty(DISPID_PICT_WIDTH, "Width", VT_I4, longGetter(&himetricWidth_), nullptr);
        table_.AddProperty(DISPID_PICT_HEIGHT, "Height", VT_I4, longGetter(&himetricHeight_), nullptr);
        table_.Add(DISPID_PICT_RENDER, "Render", DISPATCH_METHOD, [this](telvio::com::DispatchCall& call) {
            // All ten arguments must be present, even though the last is not used.
            if (call.ArgCount() != 10)
                return DISP_E_BADPARAMCOUNT;
            LONG a[9];
            // Arguments 0 to 8 are read in Render's own parameter order: the DC, the destination
            // rectangle, then the source rectangle. The first that cannot be read as a long ends
            // the call with its error.
            for (UINT i = 0; i < 9; ++i)
                if (HRESULT hr = call.ArgLong(i, &a[i]); FAILED(hr))
                    return hr;
            // The bounds of a metafile (the tenth argument) have no meaning for a bitmap.
            return Render(FromOleHandle<HDC>(static_cast<OLE_HANDLE>(a[0])), a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                          a[8], nullptr);
        });
    }

    SHORT type_;
    HBITMAP bitmap_;
    HPALETTE palette_;
    // Null when the picture does not own its handles, whatever palette_ holds.
    HPALETTE ownedPalette_;
    bool own_;
    LONG pixelWidth_ = 0, pixelHeight_ = 0;
    LONG himetricWidth_ = 0, himetricHeight_ = 0;
    // Null while the bitmap is in no DC chosen through SelectPicture. It changes together with
    // displaced_.
    HDC curDC_ = nullptr;
    HGDIOBJ displaced_ = nullptr; // what the bitmap replaced in curDC_
    BOOL keepOriginalFormat_ = FALSE;
    telvio::com::DispatchTable table_;
};

} // namespace

// Creates a picture from a description, or an uninitialized one when there is none. With fOwn set,
// the picture deletes the bitmap and palette when it is destroyed.
HRESULT OleCreatePictureIndirect(LPPICTDESC pPictDesc, REFIID riid, BOOL fOwn, LPVOID* lplpvObj) {
    if (!lplpvObj)
        return E_POINTER;
    *lplpvObj = nullptr;
    SHORT type = PICTYPE_UNINITIALIZED;
    HBITMAP bitmap = nullptr;
    HPALETTE palette = nullptr;
    if (pPictDesc) {
        // The size must match exactly, so the fields read below are known to be present.
        if (pPictDesc->cbSizeofstruct != sizeof(PICTDESC))
            return E_INVALIDARG;
        switch (static_cast<int>(pPictDesc->picType)) {
        case PICTYPE_UNINITIALIZED:
        case PICTYPE_NONE:
            // Going through int keeps the sign, as PICTYPE_UNINITIALIZED is -1 while the field is
            // unsigned.
            type = static_cast<SHORT>(static_cast<int>(pPictDesc->picType));
            break;
        case PICTYPE_BITMAP:
            type = PICTYPE_BITMAP;
            bitmap = pPictDesc->bmp.hbitmap;
            palette = pPictDesc->bmp.hpal;
            // Handles are checked before a picture exists, so after a refusal they still belong to
            // the caller, even with fOwn set. A palette is optional.
            if (GetObjectType(bitmap) != OBJ_BITMAP || (palette && GetObjectType(palette) != OBJ_PAL))
                return E_INVALIDARG;
            break;
        case PICTYPE_METAFILE:
        case PICTYPE_ICON:
        case PICTYPE_ENHMETAFILE:
            return E_NOTIMPL;
        default:
            return E_INVALIDARG;
        }
    }
    return telvio::com::QueryNewObject(new Picture(type, bitmap, palette, fOwn != FALSE), riid, lplpvObj);
}
