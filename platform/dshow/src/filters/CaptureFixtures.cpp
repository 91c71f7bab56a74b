// Test fixtures for capture graphs: a video capture device, a DV camera and a crossbar (registered as plain
// filters). The capture device's pin
// "Capture" (capture category) delivers YUY2 pictures of the size set through IAMStreamConfig (352 x 240 at
// first) with the frame number drawn as a row of sixteen black or white blocks, stamped by frame number and
// not paced, so a graph encodes as fast as it can; it refuses every other layout. The crossbar has a tuner,
// a composite and an S-Video input with their audio, a video-decoder and an audio-decoder output, and writes
// each routing to the debugger output.
#include "dshow/amfilter.h"
#include "dshow/axextend.h"
#include "dshow/source.h"
#include "dshow/strmcfg.h"
#include "dshow/sysfilters.h"
#include "dshow/uuids.h"
#include "dshow/vfwmsgs.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

const AMOVIESETUP_MEDIATYPE kYuy2Types[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}};
// One output pin, neither optional nor repeatable. Its name is the same as the one the pin's
// constructor passes to its base.
const AMOVIESETUP_PIN kCapturePins[] = {
    {const_cast<LPWSTR>(u"Capture"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kYuy2Types}};

// The pin keeps one current picture size and frame time. After construction only Take changes
// them, while GetMediaType, DecideBufferSize and FillBuffer read them, so the offered type, the
// buffer size and the drawn picture all follow the same setting.
class CVideoCapturePin : public CSourceStream, public CBaseStreamConfig, public IKsPropertySet {
public:
    // The size given to CBaseStreamConfig must stay that of the structure GetConfigCaps copies
    // out.
    CVideoCapturePin(HRESULT* phr, CSource* filter)
        : CSourceStream("Video capture pin", phr, filter, u"Capture"),
          CBaseStreamConfig(sizeof(VIDEO_STREAM_CONFIG_CAPS)) {}

    // IUnknown is inherited through several bases; the macro supplies one set of its methods,
    // which forwards to the owner.
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IAMStreamConfig))
            return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
        if (IsEqualIID(riid, IID_IKsPropertySet))
            return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
        return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT GetMediaType(CMediaType* pmt) override {
        // Held to the end so that width, height and frame time come from one setting, not from the
        // middle of a change by Take.
        CAutoLock lock(&m_formatLock);
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        if (!vih)
            return E_OUTOFMEMORY;
        std::memset(vih, 0, sizeof *vih);
        vih->AvgTimePerFrame = m_frameTime;
        BITMAPINFOHEADER& b = vih->bmiHeader;
        b.biSize = sizeof b;
        b.biWidth = m_width;
        b.biHeight = m_height;
        b.biPlanes = 1;
        b.biBitCount = 16;
        b.biCompression = telvio::dshow::Fourcc('Y', 'U', 'Y', '2');
        // YUY2 takes two bytes a pixel, so 352 x 240 gives 168,960 bytes, which also becomes the
        // fixed sample size below.
        b.biSizeImage = static_cast<DWORD>(m_width * m_height * 2);
        pmt->SetType(&MEDIATYPE_Video);
        pmt->SetSubtype(&MEDIASUBTYPE_YUY2);
        pmt->SetFormatType(&FORMAT_VideoInfo);
        pmt->SetSampleSize(b.biSizeImage);
        pmt->SetTemporalCompression(FALSE);
        return S_OK;
    }

    HRESULT CheckMediaType(const CMediaType* pmt) override {
        // These tests come first because the format block may be read as a VIDEOINFOHEADER only
        // once they have passed.
        if (*pmt->Type() != MEDIATYPE_Video || *pmt->FormatType() != FORMAT_VideoInfo ||
            pmt->FormatLength() < sizeof(VIDEOINFOHEADER))
            return E_INVALIDARG;
        const auto& b = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format())->bmiHeader;
        // The sign of the height is dropped before the range test, so -480 is judged as 480. The
        // width must be even because YUY2 stores pixels in pairs that share their chroma: 352
        // passes and 353 is refused.
        int h = b.biHeight < 0 ? -b.biHeight : b.biHeight;
        if (b.biCompression != telvio::dshow::Fourcc('Y', 'U', 'Y', '2') || b.biBitCount != 16 || b.biWidth < 32 ||
            h < 32 || b.biWidth > 1920 || h > 1088 || (b.biWidth & 1))
            return E_INVALIDARG;
        return S_OK;
    }

    HRESULT SetMediaType(const CMediaType* pmt) override {
        // The base goes first, so a type it refuses leaves the current size and frame time
        // untouched.
        HRESULT hr = CSourceStream::SetMediaType(pmt);
        if (SUCCEEDED(hr))
            Take(pmt);
        return hr;
    }

    // Raises the request to at least three buffers of one whole picture and an alignment of 1, but
    // keeps larger values that are already in props. The lock covers only the size calculation,
    // not the call into the allocator.
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
        LONG bytes;
        {
            CAutoLock lock(&m_formatLock);
            bytes = m_width * m_height * 2;
        }
        ALLOCATOR_PROPERTIES req = *props, actual{};
        req.cBuffers = req.cBuffers < 3 ? 3 : req.cBuffers;
        req.cbBuffer = req.cbBuffer < bytes ? bytes : req.cbBuffer;
        req.cbAlign = req.cbAlign < 1 ? 1 : req.cbAlign;
        HRESULT hr = alloc->SetProperties(&req, &actual);
        // An allocator can succeed and still grant less than was asked, so the granted size is
        // tested as well as the result.
        return FAILED(hr) ? hr : actual.cbBuffer < bytes ? E_FAIL : S_OK;
    }

    HRESULT OnThreadStartPlay() override {
        // Each start of streaming begins again at frame number 0 and time 0.
        m_frame = 0;
        return S_OK;
    }

    HRESULT FillBuffer(IMediaSample* sample) override {
        LONG w, h;
        REFERENCE_TIME frameTime;
        {
            // The format is copied under the lock, so the drawing below works with one consistent
            // size and does not hold up a format change.
            CAutoLock lock(&m_formatLock);
            w = m_width;
            h = m_height;
            frameTime = m_frameTime;
        }
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        LONG bytes = w * h * 2;
        // The size can change after the buffers were allocated. A picture that no longer fits ends
        // in an error here, before the first byte is written.
        if (sample->GetSize() < bytes)
            return E_FAIL;
        // YUY2 alternates luma and chroma bytes. Luma 0x60 with the neutral chroma 0x80 makes a
        // plain grey background on which both black and white blocks stand out.
        for (LONG i = 0; i < bytes; i += 2) {
            data[i] = 0x60;
            data[i + 1] = 0x80;
        }
        // The frame number: sixteen blocks from the top left, white for a set bit.
        LONG block = w / 20;
        for (int bit = 0; bit < 16; ++bit) {
            BYTE luma = (m_frame >> bit) & 1 ? 0xEB : 0x10;
            for (LONG y = block; y < 2 * block && y < h; ++y)
                for (LONG x = block / 2 + bit * block; x < block / 2 + bit * block + block - 2 && x < w; ++x)
                    data[(y * w + x) * 2] = luma;
        }
        // Times are in units of 100 ns and follow from the frame number alone. At 333,667 a frame,
        // frame 3 runs from 1,001,001 to 1,334,668, and each stop equals the next start.
        REFERENCE_TIME start = m_frame * frameTime, stop = start + frameTime;
        sample->SetActualDataLength(bytes);
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        // Only the first frame after a start is marked as a break in the stream.
        sample->SetDiscontinuity(m_frame == 0);
        ++m_frame;
        return S_OK;
    }

    // IAMStreamConfig
    HRESULT GetConfigFormat(CMediaType* pmt) override { return GetMediaType(pmt); }
    HRESULT CheckConfigFormat(const CMediaType* pmt) override {
        return FAILED(CheckMediaType(pmt)) ? VFW_E_INVALIDMEDIATYPE : S_OK;
    }
    HRESULT SetConfigFormat(const CMediaType* pmt) override {
        // The new format is stored before the reconnection, so that GetMediaType already offers it
        // when the pins negotiate again. Take does no checking, so pmt must be a type that
        // CheckMediaType accepts.
        Take(pmt);
        if (IsConnected())
            m_pFilter->ReconnectPin(this, pmt);
        return S_OK;
    }
    int GetConfigCapsCount() override { return 1; }
    // There is one capability entry, so the index is not used. The size limits repeat those in
    // CheckMediaType and must change together with them. The frame intervals run from about 59.94
    // frames a second down to one.
    void GetConfigCaps(int, BYTE* pSCC) override {
        VIDEO_STREAM_CONFIG_CAPS caps{};
        caps.guid = FORMAT_VideoInfo;
        caps.MinOutputSize = {32, 32};
        caps.MaxOutputSize = {1920, 1088};
        caps.MinFrameInterval = 166833;
        caps.MaxFrameInterval = 10000000;
        std::memcpy(pSCC, &caps, sizeof caps);
    }
    // IKsPropertySet: the pin's category.
    STDMETHODIMP Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD cb, DWORD* returned) override {
        if (!IsEqualGUID(set, AMPROPSETID_Pin))
            return E_PROP_SET_UNSUPPORTED;
        if (id != AMPROPERTY_PIN_CATEGORY)
            return E_PROP_ID_UNSUPPORTED;
        // The size is reported before data is examined, so a caller can pass null data to learn
        // that 16 bytes are needed and then call again with a buffer.
        if (returned)
            *returned = sizeof(GUID);
        if (!data)
            return returned ? S_OK : E_POINTER;
        if (cb < sizeof(GUID))
            return E_UNEXPECTED;
        std::memcpy(data, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
        return S_OK;
    }
    STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
        if (!IsEqualGUID(set, AMPROPSETID_Pin))
            return E_PROP_SET_UNSUPPORTED;
        if (id != AMPROPERTY_PIN_CATEGORY)
            return E_PROP_ID_UNSUPPORTED;
        // Reading is the only access offered, in keeping with Set, which returns E_NOTIMPL.
        if (support)
            *support = KSPROPERTY_SUPPORT_GET;
        return S_OK;
    }

private:
    // Stores the height without its sign, so that the byte counts worked out from it stay
    // positive: 640 x -480 is kept as 640 x 480, or 614,400 bytes. A frame time of zero or less
    // keeps the previous one.
    void Take(const CMediaType* pmt) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format());
        CAutoLock lock(&m_formatLock);
        m_width = vih->bmiHeader.biWidth;
        m_height = vih->bmiHeader.biHeight < 0 ? -vih->bmiHeader.biHeight : vih->bmiHeader.biHeight;
        if (vih->AvgTimePerFrame > 0)
            m_frameTime = vih->AvgTimePerFrame;
    }

    // Guards the width, height and frame time, which the streaming thread reads while other
    // threads may set a format.
    CCritSec m_formatLock;
    LONG m_width = 352;
    LONG m_height = 240;
    REFERENCE_TIME m_frameTime = 333667;
    // Needs no lock, since only OnThreadStartPlay and FillBuffer use it, both on the streaming
    // thread.
    LONGLONG m_frame = 0;
};

class CVideoCaptureFixture : public CSource {
public:
    CVideoCaptureFixture(LPUNKNOWN pUnk, HRESULT* phr)
        : CSource("Test Video Capture", pUnk, CLSID_VideoCaptureFixture, phr) {
        // The pointer is not kept because the CSourceStream constructor adds the pin to the
        // filter, which then owns and deletes it.
        new CVideoCapturePin(phr, this);
    }
};

// A DV camera: interleaved DV frames of 120,000 bytes on "DV A/V Out", the first byte counting frames.
const AMOVIESETUP_MEDIATYPE kDvTypes[] = {{&MEDIATYPE_Interleaved, &MEDIASUBTYPE_dvsd}};
const AMOVIESETUP_PIN kDvCameraPins[] = {
    {const_cast<LPWSTR>(u"DV A/V Out"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kDvTypes}};

class CDvCameraPin : public CSourceStream {
public:
    static constexpr LONG kFrame = 120000;
    CDvCameraPin(HRESULT* phr, CSource* filter) : CSourceStream("DV camera pin", phr, filter, u"DV A/V Out") {}
    HRESULT GetMediaType(CMediaType* pmt) override {
        pmt->SetType(&MEDIATYPE_Interleaved);
        pmt->SetSubtype(&MEDIASUBTYPE_dvsd);
        pmt->SetSampleSize(kFrame);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
        ALLOCATOR_PROPERTIES req = *props, actual{};
        req.cBuffers = req.cBuffers < 3 ? 3 : req.cBuffers;
        req.cbBuffer = req.cbBuffer < kFrame ? kFrame : req.cbBuffer;
        req.cbAlign = req.cbAlign < 1 ? 1 : req.cbAlign;
        HRESULT hr = alloc->SetProperties(&req, &actual);
        // FillBuffer writes kFrame bytes without looking at the buffer size, so this test is what
        // guarantees the room.
        return FAILED(hr) ? hr : actual.cbBuffer < kFrame ? E_FAIL : S_OK;
    }
    HRESULT OnThreadStartPlay() override {
        m_frame = 0;
        return S_OK;
    }
    HRESULT FillBuffer(IMediaSample* sample) override {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::memset(data, 0x40, kFrame);
        // Only the low eight bits are kept, so the count returns to 0 at frame 256.
        data[0] = static_cast<BYTE>(m_frame);
        REFERENCE_TIME start = m_frame * 333667, stop = start + 333667;
        sample->SetActualDataLength(kFrame);
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        ++m_frame;
        return S_OK;
    }

private:
    LONGLONG m_frame = 0;
};

class CDvCameraFixture : public CSource {
public:
    CDvCameraFixture(LPUNKNOWN pUnk, HRESULT* phr) : CSource("Test DV Camera", pUnk, CLSID_DvCameraFixture, phr) {
        new CDvCameraPin(phr, this);
    }
};

// Inputs: 0 tuner video, 1 composite video, 2 S-Video video, 3 tuner audio, 4 line audio.
// Outputs: 0 video decoder, 1 audio decoder.
class CCrossbarFixture : public CBaseFilter, public IAMCrossbar {
public:
    CCrossbarFixture(LPUNKNOWN pUnk, HRESULT* phr)
        : CBaseFilter("Test Crossbar", pUnk, &m_lock, CLSID_CrossbarFixture, phr) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IAMCrossbar))
            return GetInterface(static_cast<IAMCrossbar*>(this), ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    int GetPinCount() override { return 0; }
    CBasePin* GetPin(int) override { return nullptr; }

    STDMETHODIMP get_PinCounts(LONG* outputs, LONG* inputs) override {
        if (!outputs || !inputs)
            return E_POINTER;
        *outputs = 2;
        *inputs = 5;
        return S_OK;
    }
    STDMETHODIMP CanRoute(LONG out, LONG in) override {
        if (out < 0 || out > 1 || in < 0 || in > 4)
            return E_INVALIDARG;
        // Output 0 takes inputs 0 to 2 and output 1 takes inputs 3 and 4. A valid pair of mixed
        // kinds, such as output 0 with input 3, gives S_FALSE, while an index out of range is an
        // error.
        return (out == 0) == (in <= 2) ? S_OK : S_FALSE;
    }
    STDMETHODIMP Route(LONG out, LONG in) override {
        // Compared with S_OK because S_FALSE also counts as success and would let a mismatched
        // pair through. Routing one output leaves the other as it was.
        if (CanRoute(out, in) != S_OK)
            return E_FAIL;
        m_routed[out] = in;
        char line[80];
        std::snprintf(line, sizeof line, "Test Crossbar: output %d routed to input %d\n", int(out), int(in));
        OutputDebugStringA(line);
        return S_OK;
    }
    STDMETHODIMP get_IsRoutedTo(LONG out, LONG* in) override {
        if (!in)
            return E_POINTER;
        if (out < 0 || out > 1)
            return E_INVALIDARG;
        *in = m_routed[out];
        return S_OK;
    }
    STDMETHODIMP get_CrossbarPinInfo(BOOL isInput, LONG index, LONG* related, LONG* type) override {
        if (!related || !type)
            return E_POINTER;
        static const LONG kInTypes[5] = {1, 2, 3, 0x1000, 0x1001};
        // Pairs video with its audio: tuner inputs 0 and 3 name each other, and composite and
        // S-Video both name line audio 4. Input 4 can name only one partner, so it gives
        // composite. The two outputs name each other through 1 - index.
        static const LONG kInRelated[5] = {3, 4, 4, 0, 1};
        static const LONG kOutTypes[2] = {12, 0x1009};
        if (isInput ? (index < 0 || index > 4) : (index < 0 || index > 1))
            return E_INVALIDARG;
        *type = isInput ? kInTypes[index] : kOutTypes[index];
        *related = isInput ? kInRelated[index] : 1 - index;
        return S_OK;
    }

private:
    CCritSec m_lock;
    // Indexed by output. The starting routes, tuner video and tuner audio, are pairs that CanRoute
    // accepts.
    LONG m_routed[2] = {0, 3};
};

} // namespace

// Registered as plain filters; a test that wants them among the devices registers them in a device category.
const AMOVIESETUP_FILTER g_VideoCaptureFixtureSetup = {
    &CLSID_VideoCaptureFixture, u"Test Video Capture", MERIT_DO_NOT_USE, 1, kCapturePins, nullptr};
// No pins are registered, in agreement with GetPinCount. The merit keeps the filter out of
// automatic graph building.
const AMOVIESETUP_FILTER g_CrossbarFixtureSetup = {
    &CLSID_CrossbarFixture, u"Test Crossbar", MERIT_DO_NOT_USE, 0, nullptr, nullptr};

// The caller must check phr as well as the pointer, since constructor failures are reported there.
CUnknown* CreateVideoCaptureFixture(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CVideoCaptureFixture(pUnk, phr);
}

const AMOVIESETUP_FILTER g_DvCameraFixtureSetup = {
    &CLSID_DvCameraFixture, u"Test DV Camera", MERIT_DO_NOT_USE, 1, kDvCameraPins, nullptr};

CUnknown* CreateDvCameraFixture(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CDvCameraFixture(pUnk, phr);
}

CUnknown* CreateCrossbarFixture(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CCrossbarFixture(pUnk, phr);
}
