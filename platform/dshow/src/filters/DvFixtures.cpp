// Test fixtures for DV cameras: a DV splitter (interleaved DV in, "DVVidOut0" video and "AudOut00" audio out)
// and a DV decoder (DV video in, YUY2 out on "XForm Out"). They do not decode DV: the decoder paints a grey
// frame whose brightness follows the first byte of each DV frame, enough for graphs that carry DV to run.
#include "dshow/amfilter.h"
#include "dshow/sysfilters.h"
#include "dshow/transfrm.h"
#include "dshow/uuids.h"

#include <cstring>

namespace {

constexpr LONG kWidth = 720;
constexpr LONG kHeight = 480;
// One value feeds biSizeImage, the sample size and the video buffer size, so a whole frame of the
// offered type fits one buffer.
constexpr LONG kDvFrame = 120000;
// In 100 ns units: 10,000,000 / 333667 is about 29.97 frames a second.
constexpr REFERENCE_TIME kFrameTime = 333667;

const AMOVIESETUP_MEDIATYPE kInterleaved[] = {{&MEDIATYPE_Interleaved, &MEDIASUBTYPE_dvsd}};
const AMOVIESETUP_MEDIATYPE kDvVideo[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_dvsd}};
const AMOVIESETUP_MEDIATYPE kPcm[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_MEDIATYPE kYuy2[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}};
// Order and names follow GetPin() and the constructor calls in CDvSplitter; the pin count in
// g_DvSplitterSetup must change with this table.
const AMOVIESETUP_PIN kSplitterPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kInterleaved},
    {const_cast<LPWSTR>(u"DVVidOut0"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kDvVideo},
    {const_cast<LPWSTR>(u"AudOut00"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kPcm},
};
const AMOVIESETUP_PIN kDecoderPins[] = {
    {const_cast<LPWSTR>(u"XForm In"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kDvVideo},
    {const_cast<LPWSTR>(u"XForm Out"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kYuy2},
};

void DvVideoType(CMediaType* mt) {
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->AvgTimePerFrame = kFrameTime;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = kWidth;
    vih->bmiHeader.biHeight = kHeight;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 24;
    vih->bmiHeader.biCompression = FOURCCMap(&MEDIASUBTYPE_dvsd).GetFOURCC();
    vih->bmiHeader.biSizeImage = kDvFrame;
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&MEDIASUBTYPE_dvsd);
    mt->SetFormatType(&FORMAT_VideoInfo);
    mt->SetSampleSize(kDvFrame);
}

void PcmType(CMediaType* mt) {
    // Two channels of 16 bits make a block of 4 bytes, and 48000 blocks a second make 192000 bytes
    // a second. The sample size set below is that same block.
    WAVEFORMATEX w{WAVE_FORMAT_PCM, 2, 48000, 48000 * 4, 4, 16, 0};
    mt->SetType(&MEDIATYPE_Audio);
    mt->SetSubtype(&MEDIASUBTYPE_PCM);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
    mt->SetFormat(reinterpret_cast<const BYTE*>(&w), sizeof w);
    mt->SetSampleSize(4);
}

// One class serves both outputs: m_video selects the media type and the buffer size. The pin
// starts no work itself; the input pin fetches its buffers and delivers through it.
class CDvSplitterOutput : public CBaseOutputPin {
public:
    CDvSplitterOutput(CBaseFilter* f, CCritSec* lock, HRESULT* phr, LPCWSTR name, bool video)
        : CBaseOutputPin("DV splitter output", f, lock, phr, name), m_video(video) {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
        CMediaType mine;
        // The whole type is compared with the single one offered, format block included, so PCM at
        // 44100 Hz is refused although its GUIDs match.
        GetMediaType(0, &mine);
        return mine == *mt ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int pos, CMediaType* mt) override {
        if (pos < 0)
            return E_INVALIDARG;
        // This is a success code that ends the enumeration, so callers must compare with S_OK and
        // not just use SUCCEEDED.
        if (pos > 0)
            return VFW_S_NO_MORE_ITEMS;
        if (m_video)
            DvVideoType(mt);
        else
            PcmType(mt);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
        ALLOCATOR_PROPERTIES req = *props, actual{};
        // Four is a minimum; a larger count asked for by the peer is kept.
        req.cBuffers = req.cBuffers < 4 ? 4 : req.cBuffers;
        // Audio gets 192000 / 25 = 7680 bytes, or 40 ms, which leaves room above the 6404 bytes
        // that one frame time needs.
        req.cbBuffer = m_video ? kDvFrame : 48000 * 4 / 25;
        req.cbAlign = req.cbAlign < 1 ? 1 : req.cbAlign;
        // An allocator may succeed and still grant less than requested, so the granted size is
        // checked as well as the result.
        HRESULT hr = alloc->SetProperties(&req, &actual);
        return FAILED(hr) ? hr : actual.cbBuffer < req.cbBuffer ? E_FAIL : S_OK;
    }
    bool m_video;
};

// Runs the splitter on the upstream thread: each DV sample gives one copied video sample and one
// silent audio sample of the same duration. The output pins are borrowed from CDvSplitter, which
// must keep them alive as long as this pin.
class CDvSplitterInput : public CBaseInputPin {
public:
    CDvSplitterInput(CBaseFilter* f, CCritSec* lock, HRESULT* phr, CDvSplitterOutput* video, CDvSplitterOutput* audio)
        : CBaseInputPin("DV splitter input", f, lock, phr, u"Input"), m_pVideo(video), m_pAudio(audio) {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
        // The format block is not examined, so DV details in it cannot block a connection.
        return IsEqualGUID(*mt->Type(), MEDIATYPE_Interleaved) && IsEqualGUID(*mt->Subtype(), MEDIASUBTYPE_dvsd)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    STDMETHODIMP Receive(IMediaSample* pSample) override {
        // Held through delivery, so EndOfStream() cannot overtake a sample that is still on its
        // way down.
        CAutoLock lock(&m_receive);
        HRESULT hr = CBaseInputPin::Receive(pSample);
        // The base class answers S_FALSE during a flush and an error when stopped; neither may
        // lead to a delivery.
        if (hr != S_OK)
            return hr;
        REFERENCE_TIME start = 0, stop = 0;
        bool timed = SUCCEEDED(pSample->GetTime(&start, &stop));
        BYTE* src = nullptr;
        pSample->GetPointer(&src);
        LONG len = pSample->GetActualDataLength();
        if (m_pVideo->IsConnected()) {
            IMediaSample* out = nullptr;
            // This can block until a buffer is free. If it fails, the branch is skipped for this
            // frame and hr keeps its value.
            if (SUCCEEDED(m_pVideo->GetDeliveryBuffer(&out, nullptr, nullptr, 0))) {
                BYTE* dst = nullptr;
                out->GetPointer(&dst);
                // A frame larger than the output buffer is cut to fit.
                LONG n = len < out->GetSize() ? len : out->GetSize();
                std::memcpy(dst, src, static_cast<size_t>(n));
                out->SetActualDataLength(n);
                if (timed)
                    out->SetTime(&start, &stop);
                out->SetSyncPoint(TRUE);
                // The video result becomes the return value, while the audio result below is
                // dropped, so a refusing audio branch does not stop the stream.
                hr = m_pVideo->Deliver(out);
                // GetDeliveryBuffer handed over a reference; without this release the buffer would
                // never return to the allocator, and the pool would run dry.
                out->Release();
            }
        }
        if (m_pAudio->IsConnected()) {
            IMediaSample* out = nullptr;
            if (SUCCEEDED(m_pAudio->GetDeliveryBuffer(&out, nullptr, nullptr, 0))) {
                BYTE* dst = nullptr;
                out->GetPointer(&dst);
                // A frame of 333667 units gives 333667 * 48000 / 10,000,000 = 1601 whole blocks,
                // or 6404 bytes. Multiplying by 4 after the division keeps the length on a block
                // boundary. Untimed or empty intervals give 0 bytes.
                LONG n = timed && stop > start ? static_cast<LONG>((stop - start) * 48000 / UNITS) * 4 : 0;
                if (n > out->GetSize())
                    n = out->GetSize();
                // Zero is silence in signed 16-bit PCM; the audio inside the DV frame is not
                // extracted.
                std::memset(dst, 0, static_cast<size_t>(n));
                out->SetActualDataLength(n);
                if (timed)
                    out->SetTime(&start, &stop);
                out->SetSyncPoint(TRUE);
                m_pAudio->Deliver(out);
                out->Release();
            }
        }
        return hr;
    }
    STDMETHODIMP EndOfStream() override {
        CAutoLock lock(&m_receive);
        for (CDvSplitterOutput* p : {m_pVideo, m_pAudio})
            if (p->IsConnected())
                p->DeliverEndOfStream();
        return S_OK;
    }
    // The base call comes first so that new samples are refused before downstream starts flushing.
    // m_receive is not taken here: Receive() may hold it while blocked downstream, and this call
    // is what frees it.
    STDMETHODIMP BeginFlush() override {
        CBaseInputPin::BeginFlush();
        for (CDvSplitterOutput* p : {m_pVideo, m_pAudio})
            if (p->IsConnected())
                p->DeliverBeginFlush();
        return S_OK;
    }
    // Reverse order of BeginFlush(): downstream leaves the flush first, and only then does this
    // pin accept samples again.
    STDMETHODIMP EndFlush() override {
        for (CDvSplitterOutput* p : {m_pVideo, m_pAudio})
            if (p->IsConnected())
                p->DeliverEndFlush();
        return CBaseInputPin::EndFlush();
    }

private:
    // Serialises the streaming calls. It is separate from the filter lock, so a blocked delivery
    // does not hold up state changes.
    CCritSec m_receive;
    CDvSplitterOutput* m_pVideo;
    CDvSplitterOutput* m_pAudio;
};

class CDvSplitter : public CBaseFilter {
public:
    CDvSplitter(LPUNKNOWN pUnk, HRESULT* phr) : CBaseFilter("DV Splitter", pUnk, &m_lock, CLSID_DVSplitter) {
        // The outputs must exist before the input, whose constructor copies their pointers.
        m_pVideo = new CDvSplitterOutput(this, &m_lock, phr, u"DVVidOut0", true);
        m_pAudio = new CDvSplitterOutput(this, &m_lock, phr, u"AudOut00", false);
        m_pInput = new CDvSplitterInput(this, &m_lock, phr, m_pVideo, m_pAudio);
    }
    ~CDvSplitter() override {
        delete m_pInput;
        delete m_pVideo;
        delete m_pAudio;
    }
    int GetPinCount() override { return 3; }
    // Returns a borrowed pointer without adding a reference; null marks an index out of range.
    CBasePin* GetPin(int n) override {
        switch (n) {
        case 0:
            return m_pInput;
        case 1:
            return m_pVideo;
        case 2:
            return m_pAudio;
        default:
            return nullptr;
        }
    }

private:
    CCritSec m_lock;
    CDvSplitterInput* m_pInput;
    CDvSplitterOutput* m_pVideo;
    CDvSplitterOutput* m_pAudio;
};

class CDvDecoder : public CTransformFilter {
public:
    // The subtype GUID doubles as the class ID, here and in g_DvDecoderSetup.
    CDvDecoder(LPUNKNOWN pUnk, HRESULT*) : CTransformFilter("DV Decoder", pUnk, MEDIASUBTYPE_dvsd) {}
    HRESULT CheckInputType(const CMediaType* mt) override {
        return IsEqualGUID(*mt->Type(), MEDIATYPE_Video) && IsEqualGUID(*mt->Subtype(), MEDIASUBTYPE_dvsd)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The output type is constant and does not depend on the connected input.
    HRESULT GetMediaType(int pos, CMediaType* mt) override {
        if (pos < 0)
            return E_INVALIDARG;
        if (pos > 0)
            return VFW_S_NO_MORE_ITEMS;
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        if (!vih)
            return E_OUTOFMEMORY;
        vih->AvgTimePerFrame = kFrameTime;
        vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vih->bmiHeader.biWidth = kWidth;
        vih->bmiHeader.biHeight = kHeight;
        vih->bmiHeader.biPlanes = 1;
        vih->bmiHeader.biBitCount = 16;
        vih->bmiHeader.biCompression = FOURCCMap(&MEDIASUBTYPE_YUY2).GetFOURCC();
        // YUY2 takes two bytes a pixel, so a frame is 720 * 480 * 2 = 691200 bytes, the same
        // figure used for the buffers and in Transform().
        vih->bmiHeader.biSizeImage = kWidth * kHeight * 2;
        mt->SetType(&MEDIATYPE_Video);
        mt->SetSubtype(&MEDIASUBTYPE_YUY2);
        mt->SetFormatType(&FORMAT_VideoInfo);
        mt->SetSampleSize(kWidth * kHeight * 2);
        return S_OK;
    }
    HRESULT CheckTransform(const CMediaType*, const CMediaType* out) override {
        return IsEqualGUID(*out->Subtype(), MEDIASUBTYPE_YUY2) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
        ALLOCATOR_PROPERTIES req = *props, actual{};
        req.cBuffers = req.cBuffers < 2 ? 2 : req.cBuffers;
        req.cbBuffer = kWidth * kHeight * 2;
        req.cbAlign = req.cbAlign < 1 ? 1 : req.cbAlign;
        HRESULT hr = alloc->SetProperties(&req, &actual);
        return FAILED(hr) ? hr : actual.cbBuffer < req.cbBuffer ? E_FAIL : S_OK;
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        BYTE* src = nullptr;
        BYTE* dst = nullptr;
        in->GetPointer(&src);
        out->GetPointer(&dst);
        // A first byte of 128 gives a mid-grey frame; an empty sample gives 16, which is black in
        // video range.
        BYTE luma = in->GetActualDataLength() > 0 ? src[0] : 16;
        // YUY2 alternates luma and chroma bytes. Chroma of 128 is neutral, so the picture has no
        // colour.
        for (LONG i = 0; i < kWidth * kHeight * 2; i += 2) {
            dst[i] = luma;
            dst[i + 1] = 128;
        }
        out->SetActualDataLength(kWidth * kHeight * 2);
        return S_OK;
    }
};

} // namespace

// MERIT_DO_NOT_USE keeps automatic graph building from choosing this filter; a graph has to add it
// explicitly.
const AMOVIESETUP_FILTER g_DvSplitterSetup = {&CLSID_DVSplitter, u"DV Splitter", MERIT_DO_NOT_USE, 3,
                                              kSplitterPins,     nullptr};
const AMOVIESETUP_FILTER g_DvDecoderSetup = {
    &MEDIASUBTYPE_dvsd, u"DV Video Decoder", MERIT_DO_NOT_USE, 2, kDecoderPins, nullptr};

// The object starts with a reference count of zero, as is usual for CUnknown, so the caller takes
// the first reference.
CUnknown* CreateDvSplitter(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CDvSplitter(pUnk, phr);
}

CUnknown* CreateDvDecoder(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CDvDecoder(pUnk, phr);
}
