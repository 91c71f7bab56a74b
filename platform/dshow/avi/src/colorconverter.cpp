// Colour Space Converter: converts between the uncompressed video formats (YUY2, RGB555, RGB565, RGB24, RGB32)
// so that a renderer or a writer gets the RGB layout it asks for.
#include "dshow/avifilters.h"
#include "dshow/transfrm.h"
#include "dshow/vfwmsgs.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const AMOVIESETUP_MEDIATYPE kCscTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_PIN kCscPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kCscTypes},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kCscTypes}};

// None stands for any type the filter doesn't handle; both type checks refuse it.
enum class Layout { None, Yuy2, Rgb555, Rgb565, Rgb24, Rgb32 };

// Gives null unless the block is a FORMAT_VideoInfo long enough for the cast. The callers that use
// the result without a test rely on a type that LayoutOf has accepted.
const VIDEOINFOHEADER* VideoInfo(const CMediaType* mt) {
    if (!IsEqualGUID(*mt->Type(), MEDIATYPE_Video) || !IsEqualGUID(*mt->FormatType(), FORMAT_VideoInfo) ||
        mt->FormatLength() < sizeof(VIDEOINFOHEADER))
        return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt->Format());
}

// The subtype alone decides the layout; bit count and compression aren't looked at. A negative
// height is valid and means top-down lines. At the limit of 8192 by 8192 an RGB32 picture takes
// 268,435,456 bytes, which still fits a LONG.
Layout LayoutOf(const CMediaType* mt) {
    const VIDEOINFOHEADER* vih = VideoInfo(mt);
    if (!vih || vih->bmiHeader.biWidth <= 0 || vih->bmiHeader.biHeight == 0 || vih->bmiHeader.biWidth > 8192 ||
        std::abs(vih->bmiHeader.biHeight) > 8192)
        return Layout::None;
    const GUID& s = *mt->Subtype();
    // Two neighbouring YUY2 pixels share one U and one V, so an odd width would leave half a pair.
    if (s == MEDIASUBTYPE_YUY2)
        return (vih->bmiHeader.biWidth & 1) ? Layout::None : Layout::Yuy2;
    if (s == MEDIASUBTYPE_RGB24)
        return Layout::Rgb24;
    if (s == MEDIASUBTYPE_RGB32)
        return Layout::Rgb32;
    if (s == MEDIASUBTYPE_RGB565)
        return Layout::Rgb565;
    if (s == MEDIASUBTYPE_RGB555)
        return Layout::Rgb555;
    return Layout::None;
}

inline BYTE Clamp(int v) {
    return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One line into BGRX.
void ToBgrx(Layout in, const BYTE* src, BYTE* out, int width) {
    switch (in) {
    case Layout::Yuy2:
        // Four bytes, Y0 U Y1 V, give two pixels. The factors are scaled by 65536, and 32768 is
        // the half that makes the shift round. Without colour (U and V at 128), Y 235 gives 219 *
        // 76309 + 32768, shifted to 255, and Y 16 gives 0. Values outside that range overshoot: Y
        // 0 comes to -19, which Clamp brings to 0.
        for (int x = 0; x + 1 < width; x += 2, src += 4) {
            int u = src[1] - 128, v = src[3] - 128;
            for (int k = 0; k < 2; ++k, out += 4) {
                int y = (src[k * 2] - 16) * 76309;
                out[0] = Clamp((y + 132201 * u + 32768) >> 16);
                out[1] = Clamp((y - 25675 * u - 53279 * v + 32768) >> 16);
                out[2] = Clamp((y + 104597 * v + 32768) >> 16);
                out[3] = 0;
            }
        }
        break;
    case Layout::Rgb24:
        for (int x = 0; x < width; ++x, src += 3, out += 4) {
            out[0] = src[0];
            out[1] = src[1];
            out[2] = src[2];
            out[3] = 0;
        }
        break;
    case Layout::Rgb32:
        std::memcpy(out, src, static_cast<std::size_t>(width) * 4);
        break;
    case Layout::Rgb565:
    case Layout::Rgb555:
        for (int x = 0; x < width; ++x, src += 2, out += 4) {
            // The pixel is stored low byte first. Its upper bits are repeated in the free lower
            // ones so that the full range is reached: 31 becomes 248 | 7 = 255 and 16 becomes 128
            // | 4 = 132, while 6-bit green 63 becomes 252 | 3 = 255.
            unsigned p = src[0] | (src[1] << 8);
            unsigned b = p & 31, g, r;
            if (in == Layout::Rgb565) {
                g = (p >> 5) & 63;
                r = (p >> 11) & 31;
                out[1] = static_cast<BYTE>((g << 2) | (g >> 4));
            } else {
                g = (p >> 5) & 31;
                r = (p >> 10) & 31;
                out[1] = static_cast<BYTE>((g << 3) | (g >> 2));
            }
            out[0] = static_cast<BYTE>((b << 3) | (b >> 2));
            out[2] = static_cast<BYTE>((r << 3) | (r >> 2));
            out[3] = 0;
        }
        break;
    case Layout::None:
        break;
    }
}

// Writes one line from the BGRX form that ToBgrx makes, so each output needs one routine whatever
// the input was. YUY2 and None write nothing; CheckTransform keeps them from becoming an output.
void FromBgrx(Layout outLayout, const BYTE* in, BYTE* dst, int width) {
    switch (outLayout) {
    case Layout::Rgb24:
        for (int x = 0; x < width; ++x, in += 4, dst += 3) {
            dst[0] = in[0];
            dst[1] = in[1];
            dst[2] = in[2];
        }
        break;
    case Layout::Rgb32:
        std::memcpy(dst, in, static_cast<std::size_t>(width) * 4);
        break;
    case Layout::Rgb565:
        for (int x = 0; x < width; ++x, in += 4, dst += 2) {
            // The low bits are cut off without rounding or dithering. A value widened by ToBgrx
            // comes back unchanged: 16 became 132, and 132 >> 3 is 16.
            unsigned p = ((in[2] >> 3) << 11) | ((in[1] >> 2) << 5) | (in[0] >> 3);
            dst[0] = static_cast<BYTE>(p);
            dst[1] = static_cast<BYTE>(p >> 8);
        }
        break;
    case Layout::Rgb555:
        for (int x = 0; x < width; ++x, in += 4, dst += 2) {
            unsigned p = ((in[2] >> 3) << 10) | ((in[1] >> 3) << 5) | (in[0] >> 3);
            dst[0] = static_cast<BYTE>(p);
            dst[1] = static_cast<BYTE>(p >> 8);
        }
        break;
    default:
        break;
    }
}

int BitsOf(Layout l) {
    return l == Layout::Yuy2 || l == Layout::Rgb555 || l == Layout::Rgb565 ? 16 : l == Layout::Rgb24 ? 24 : 32;
}

// Turns each picture line into BGRX and from there into the layout of the output. The input type
// fixes the picture size, and GetMediaType offers the RGB layouts for it; Transform then runs once
// per sample with the types agreed on.
class CColourSpaceConverter : public CTransformFilter {
public:
    CColourSpaceConverter(LPUNKNOWN pUnk, HRESULT* phr)
        : CTransformFilter(TEXT("Color Space Converter"), pUnk, CLSID_Colour) {
        (void)phr;
    }
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_ColourSpaceConverterSetup; }

    HRESULT CheckInputType(const CMediaType* mtIn) override {
        return LayoutOf(mtIn) != Layout::None ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override {
        Layout in = LayoutOf(mtIn), out = LayoutOf(mtOut);
        if (in == Layout::None || out == Layout::None || out == Layout::Yuy2)
            return VFW_E_TYPE_NOT_ACCEPTED;
        const VIDEOINFOHEADER* a = VideoInfo(mtIn);
        const VIDEOINFOHEADER* b = VideoInfo(mtOut);
        // There is no scaling, so the sizes must agree. Heights are compared without their sign:
        // Transform turns the line order round where the two differ.
        if (a->bmiHeader.biWidth != b->bmiHeader.biWidth ||
            std::abs(a->bmiHeader.biHeight) != std::abs(b->bmiHeader.biHeight))
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
        // Offered in this order, so a downstream pin that takes anything gets RGB32. The two
        // arrays go together by position, and the tests on iPosition below keep both indexes in
        // range.
        static const GUID* const offered[] = {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB565,
                                              &MEDIASUBTYPE_RGB555};
        static const WORD bits[] = {32, 24, 16, 16};
        if (iPosition < 0)
            return E_INVALIDARG;
        if (!m_pInput || !m_pInput->IsConnected())
            return E_UNEXPECTED;
        if (iPosition > 3)
            return VFW_S_NO_MORE_ITEMS;
        const VIDEOINFOHEADER* in = VideoInfo(&m_pInput->CurrentMediaType());
        // The 16-bit types need 12 more bytes, for three DWORD masks straight after the header.
        // Without the masks 565 and 555 couldn't be told apart, as both have 16 bits.
        ULONG length = iPosition >= 2 ? sizeof(VIDEOINFOHEADER) + 12 : sizeof(VIDEOINFOHEADER);
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(length));
        if (!vih)
            return E_OUTOFMEMORY;
        vih->AvgTimePerFrame = in->AvgTimePerFrame;
        BITMAPINFOHEADER& b = vih->bmiHeader;
        b.biSize = sizeof b;
        b.biWidth = in->bmiHeader.biWidth;
        // A positive height offers bottom-up lines, the usual order for RGB, even if the input is
        // top-down.
        b.biHeight = std::abs(in->bmiHeader.biHeight);
        b.biPlanes = 1;
        b.biBitCount = bits[iPosition];
        b.biCompression = BI_RGB;
        if (iPosition >= 2) {
            // 16-bit layouts are given by their masks.
            b.biCompression = BI_BITFIELDS;
            DWORD* masks = reinterpret_cast<DWORD*>(reinterpret_cast<BYTE*>(vih) + sizeof(VIDEOINFOHEADER));
            masks[0] = iPosition == 2 ? 0xF800 : 0x7C00;
            masks[1] = iPosition == 2 ? 0x07E0 : 0x03E0;
            masks[2] = 0x001F;
        }
        b.biSizeImage = GetBitmapSize(&b);
        pmt->SetType(&MEDIATYPE_Video);
        pmt->SetSubtype(offered[iPosition]);
        pmt->SetFormatType(&FORMAT_VideoInfo);
        pmt->SetTemporalCompression(FALSE);
        pmt->SetSampleSize(b.biSizeImage);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override {
        const VIDEOINFOHEADER* out = VideoInfo(&m_pOutput->CurrentMediaType());
        if (!out)
            return E_UNEXPECTED;
        pProps->cBuffers = std::max<LONG>(pProps->cBuffers, 2);
        // Sized by the output type, which can need more than the input: RGB32 takes twice the
        // bytes of YUY2.
        pProps->cbBuffer = std::max<LONG>(pProps->cbBuffer, static_cast<LONG>(GetBitmapSize(&out->bmiHeader)));
        pProps->cbAlign = std::max<LONG>(pProps->cbAlign, 1);
        ALLOCATOR_PROPERTIES actual;
        HRESULT hr = pAlloc->SetProperties(pProps, &actual);
        if (FAILED(hr))
            return hr;
        return actual.cbBuffer < pProps->cbBuffer ? E_FAIL : S_OK;
    }
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override {
        const CMediaType& mtIn = m_pInput->CurrentMediaType();
        const CMediaType& mtOut = m_pOutput->CurrentMediaType();
        Layout in = LayoutOf(&mtIn), out = LayoutOf(&mtOut);
        const BITMAPINFOHEADER& bin = VideoInfo(&mtIn)->bmiHeader;
        const BITMAPINFOHEADER& bout = VideoInfo(&mtOut)->bmiHeader;
        int w = bin.biWidth, h = std::abs(bin.biHeight);
        // Lines are padded to a multiple of 4 bytes. An RGB24 line of 5 pixels has 120 bits, and
        // (120 + 31) / 32 * 4 gives 16 bytes for 15 bytes of pixels.
        std::ptrdiff_t inStride = ((w * BitsOf(in) + 31) / 32) * 4, outStride = ((w * BitsOf(out) + 31) / 32) * 4;
        BYTE* src = nullptr;
        BYTE* dst = nullptr;
        pIn->GetPointer(&src);
        pOut->GetPointer(&dst);
        // The input is judged by the data it holds, the output by its capacity. A short picture is
        // refused before a line is touched, as the loop below doesn't check again.
        if (pIn->GetActualDataLength() < inStride * h || pOut->GetSize() < outStride * h)
            return E_FAIL;
        // Both in top-down line order: YUY2 is top-down; RGB with a positive height is bottom-up.
        auto line = [h](BYTE* base, std::ptrdiff_t stride, bool bottomUp, int y) {
            return base + (bottomUp ? (h - 1 - y) : y) * stride;
        };
        bool inBottomUp = in != Layout::Yuy2 && bin.biHeight > 0;
        bool outBottomUp = bout.biHeight > 0;
        // Four bytes per pixel for the BGRX form. As a member the buffer is kept from one picture
        // to the next, so it isn't allocated again while the width stays the same.
        m_line.resize(static_cast<std::size_t>(w) * 4);
        for (int y = 0; y < h; ++y) {
            ToBgrx(in, line(src, inStride, inBottomUp, y), m_line.data(), w);
            FromBgrx(out, m_line.data(), line(dst, outStride, outBottomUp, y), w);
        }
        pOut->SetActualDataLength(static_cast<LONG>(outStride * h));
        return S_OK;
    }

private:
    std::vector<BYTE> m_line;
};

} // namespace

const AMOVIESETUP_FILTER g_ColourSpaceConverterSetup = {
    &CLSID_Colour, u"Color Space Converter", MERIT_NORMAL, 2, kCscPins, nullptr};

CUnknown* CreateColourSpaceConverter(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* f = new CColourSpaceConverter(pUnk, phr);
    if (phr && FAILED(*phr)) {
        delete f;
        return nullptr;
    }
    return f;
}
