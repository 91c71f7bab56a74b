// AVI Decompressor: decodes video through the installable compressors (ICLocate / ICDecompress): Motion JPEG
// ("MJPG", "dmb1") and YUY2, to RGB24 or RGB32.
#include "dshow/avifilters.h"
#include "dshow/transfrm.h"
#include "dshow/vfwmsgs.h"

#include "vfw/vfw.h"

#include <cstdlib>
#include <cstring>

namespace {

const AMOVIESETUP_MEDIATYPE kDecInTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
// These two subtypes are the ones GetMediaType offers and CheckTransform accepts; the three must
// stay in step, as must the count of 2 in kDecPins.
const AMOVIESETUP_MEDIATYPE kDecOutTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
                                              {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}};
const AMOVIESETUP_PIN kDecPins[] = {
    {const_cast<LPWSTR>(u"XForm In"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kDecInTypes},
    {const_cast<LPWSTR>(u"XForm Out"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 2, kDecOutTypes}};

// Returns a pointer into the media type's own buffer, valid only as long as that type is
// unchanged, or null when it does not hold a VIDEOINFOHEADER. Callers test for null before
// reading.
const VIDEOINFOHEADER* VideoInfo(const CMediaType* mt) {
    if (!IsEqualGUID(*mt->Type(), MEDIATYPE_Video) || !IsEqualGUID(*mt->FormatType(), FORMAT_VideoInfo) ||
        mt->FormatLength() < sizeof(VIDEOINFOHEADER))
        return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt->Format());
}

// Each input frame gives at most one output frame, so the base class handles samples and times and
// Transform only decodes. The codec handle is open just between StartStreaming and StopStreaming.
class CAviDecompressor : public CTransformFilter {
public:
    CAviDecompressor(LPUNKNOWN pUnk, HRESULT* phr) : CTransformFilter(TEXT("AVI Decompressor"), pUnk, CLSID_AVIDec) {
        (void)phr;
    }
    ~CAviDecompressor() override { CloseCodec(); }
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_AviDecompressorSetup; }

    HRESULT CheckInputType(const CMediaType* mtIn) override {
        const VIDEOINFOHEADER* vih = VideoInfo(mtIn);
        // Uncompressed RGB needs no decoder and is refused. A negative height is allowed, since it
        // only marks a top-down picture.
        if (!vih || vih->bmiHeader.biCompression == BI_RGB || vih->bmiHeader.biWidth <= 0 ||
            vih->bmiHeader.biHeight == 0)
            return VFW_E_TYPE_NOT_ACCEPTED;
        BITMAPINFOHEADER in = vih->bmiHeader;
        // With no output format given, the search asks only whether some codec can read the input.
        // The handle serves for that question and is closed at once.
        HIC hic = ICLocate(ICTYPE_VIDEO, 0, &in, nullptr, ICMODE_DECOMPRESS);
        if (!hic)
            return VFW_E_TYPE_NOT_ACCEPTED;
        ICClose(hic);
        return S_OK;
    }
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override {
        const VIDEOINFOHEADER* in = VideoInfo(mtIn);
        const VIDEOINFOHEADER* out = VideoInfo(mtOut);
        if (!in || !out)
            return VFW_E_TYPE_NOT_ACCEPTED;
        if (!IsEqualGUID(*mtOut->Subtype(), MEDIASUBTYPE_RGB24) && !IsEqualGUID(*mtOut->Subtype(), MEDIASUBTYPE_RGB32))
            return VFW_E_TYPE_NOT_ACCEPTED;
        // Copies are passed because ICLocate takes pointers to non-const headers and the media
        // types here are const.
        BITMAPINFOHEADER bin = in->bmiHeader, bout = out->bmiHeader;
        // Now both formats are given, so a codec that reads the input but cannot produce this
        // output size or depth does not count.
        HIC hic = ICLocate(ICTYPE_VIDEO, 0, &bin, &bout, ICMODE_DECOMPRESS);
        if (!hic)
            return VFW_E_TYPE_NOT_ACCEPTED;
        ICClose(hic);
        return S_OK;
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
        if (iPosition < 0)
            return E_INVALIDARG;
        if (!m_pInput || !m_pInput->IsConnected())
            return E_UNEXPECTED;
        // Position 0 is RGB24 and position 1 is RGB32, so a downstream filter that takes the first
        // match gets 24 bits.
        if (iPosition > 1)
            return VFW_S_NO_MORE_ITEMS;
        const VIDEOINFOHEADER* in = VideoInfo(&m_pInput->CurrentMediaType());
        if (!in)
            return E_UNEXPECTED;
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        if (!vih)
            return E_OUTOFMEMORY;
        vih->AvgTimePerFrame = in->AvgTimePerFrame;
        BITMAPINFOHEADER& b = vih->bmiHeader;
        b.biSize = sizeof b;
        b.biWidth = in->bmiHeader.biWidth;
        // Output is offered bottom-up, with a positive height, whatever the input says: -480
        // becomes 480.
        b.biHeight = std::abs(in->bmiHeader.biHeight);
        b.biPlanes = 1;
        b.biBitCount = iPosition == 0 ? 24 : 32;
        b.biCompression = BI_RGB;
        // The size is worked out from the fields above, so they must be set first. 640 by 480
        // gives 921600 bytes at 24 bits and 1228800 at 32.
        b.biSizeImage = GetBitmapSize(&b);
        pmt->SetType(&MEDIATYPE_Video);
        pmt->SetSubtype(iPosition == 0 ? &MEDIASUBTYPE_RGB24 : &MEDIASUBTYPE_RGB32);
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
        pProps->cbBuffer = std::max<LONG>(pProps->cbBuffer, static_cast<LONG>(GetBitmapSize(&out->bmiHeader)));
        pProps->cbAlign = std::max<LONG>(pProps->cbAlign, 1);
        ALLOCATOR_PROPERTIES actual;
        HRESULT hr = pAlloc->SetProperties(pProps, &actual);
        if (FAILED(hr))
            return hr;
        // A frame has to fit in one buffer whole, so an allocator that grants less than was asked
        // is refused here, before streaming starts.
        return actual.cbBuffer < pProps->cbBuffer ? E_FAIL : S_OK;
    }
    HRESULT StartStreaming() override {
        CloseCodec();
        const VIDEOINFOHEADER* in = VideoInfo(&m_pInput->CurrentMediaType());
        const VIDEOINFOHEADER* out = VideoInfo(&m_pOutput->CurrentMediaType());
        if (!in || !out)
            return E_UNEXPECTED;
        // The headers are copied into members so that the search, ICDecompressBegin and each later
        // ICDecompress all work with the same formats.
        m_in = in->bmiHeader;
        m_out = out->bmiHeader;
        m_hic = ICLocate(ICTYPE_VIDEO, 0, &m_in, &m_out, ICMODE_DECOMPRESS);
        if (!m_hic)
            return VFW_E_TYPE_NOT_ACCEPTED;
        // The codec must accept the pair of formats here before any frame is decoded. If it does
        // not, the handle is closed and Transform finds m_hic null.
        if (ICDecompressBegin(m_hic, &m_in, &m_out) != ICERR_OK) {
            CloseCodec();
            return E_FAIL;
        }
        return S_OK;
    }
    HRESULT StopStreaming() override {
        CloseCodec();
        return S_OK;
    }
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override {
        if (!m_hic)
            return E_UNEXPECTED;
        BYTE* src = nullptr;
        BYTE* dst = nullptr;
        pIn->GetPointer(&src);
        pOut->GetPointer(&dst);
        LONG length = pIn->GetActualDataLength();
        // S_FALSE tells the base class not to deliver the output sample, without ending the
        // stream.
        if (length <= 0)
            return S_FALSE; // an empty (dropped) frame is not delivered
        // The codec writes a full picture and is not told the buffer's size, so the room is
        // checked before it runs.
        if (static_cast<DWORD>(pOut->GetSize()) < GetBitmapSize(&m_out))
            return E_FAIL;
        // The compressed size differs from frame to frame, so it goes into a copy and m_in keeps
        // the header the codec was started with.
        BITMAPINFOHEADER in = m_in;
        in.biSizeImage = static_cast<DWORD>(length);
        // The codec is told when a frame is not a key frame, as it may then need the picture
        // before it.
        DWORD flags = pIn->IsSyncPoint() == S_OK ? 0 : static_cast<DWORD>(ICDECOMPRESS_NOTKEYFRAME);
        if (static_cast<LONG>(ICDecompress(m_hic, flags, &in, src, &m_out, dst)) != ICERR_OK)
            return S_FALSE; // a frame that does not decode is skipped, the stream goes on
        pOut->SetActualDataLength(static_cast<LONG>(GetBitmapSize(&m_out)));
        // The decoded picture is complete in itself, even when the compressed frame was not a key
        // frame.
        pOut->SetSyncPoint(TRUE);
        return S_OK;
    }

private:
    // Safe to repeat, since the handle is set to null afterwards. Decompression is ended before
    // the codec is closed, because ICClose makes the handle invalid.
    void CloseCodec() {
        if (m_hic) {
            ICDecompressEnd(m_hic);
            ICClose(m_hic);
        }
        m_hic = nullptr;
    }

    HIC m_hic = nullptr;
    BITMAPINFOHEADER m_in{}, m_out{};
};

} // namespace

const AMOVIESETUP_FILTER g_AviDecompressorSetup = {&CLSID_AVIDec, u"AVI Decompressor", MERIT_NORMAL, 2, kDecPins,
                                                   nullptr};

CUnknown* CreateAviDecompressor(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* f = new CAviDecompressor(pUnk, phr);
    // The constructor leaves phr alone, so this is taken only when the caller passes in a value
    // that already holds a failure; the filter is then deleted and null returned.
    if (phr && FAILED(*phr)) {
        delete f;
        return nullptr;
    }
    return f;
}
