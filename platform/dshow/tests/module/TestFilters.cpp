// The test filter module: registered through its DllRegisterServer like any filter module.
#include "TestFilters.h"

#include "dshow/streams.h"
#include "win32/file.h"
#include "win32/registry.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Keeps ASCII and turns every other UTF-16 unit into '?'; a null pointer gives an empty string.
std::string Narrow(LPCOLESTR s) {
    std::string out;
    for (; s && *s; ++s)
        out += static_cast<char>(*s < 128 ? *s : '?');
    return out;
}

bool FileExists(const std::string& path) {
    // A file that exists but cannot be opened for shared reading counts as absent too. The gate
    // relies on this, as it opens only once the writer has closed the file.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

// The two classes refer to each other. The stream's constructor is defined after CTestSource
// because passing the filter on to the base class needs the complete type.
class CTestSource;

// Frames of a moving pattern; each frame's bottom row (the first in memory) carries its number in every byte,
// and its first four bytes carry it whole. Seekable in media time and in frames.
class CTestStream : public CSourceStream, public IMediaSeeking, public IKsPropertySet {
public:
    CTestStream(HRESULT* phr, CTestSource* filter, const TestSourceFile& desc, const std::string& gate);

    // Several bases bring in IUnknown. The macro defines its methods once and sends them to the
    // owner, which then comes back to NonDelegatingQueryInterface below.
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IMediaSeeking))
            return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        // Only a stream whose file sets captureCategory shows the property set; for others the
        // query goes on to the base class.
        if (IsEqualIID(riid, IID_IKsPropertySet) && m_desc.captureCategory)
            return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
        return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
    }

    // YUY2 takes two bytes a pixel without padding. Everything else is laid out as 24-bit rows
    // padded to four bytes: a width of 33 gives 99 bytes, rounded up to 100.
    LONG FrameBytes() const {
        if (m_desc.fourcc == kFourccYuy2)
            return m_desc.width * 2 * m_desc.height;
        return static_cast<LONG>(WIDTHBYTES(static_cast<DWORD>(m_desc.width) * 24)) * m_desc.height;
    }

    HRESULT GetMediaType(CMediaType* pmt) override {
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        if (!vih)
            return E_OUTOFMEMORY;
        vih->AvgTimePerFrame = m_desc.frameTime;
        BITMAPINFOHEADER& b = vih->bmiHeader;
        b.biSize = sizeof b;
        b.biWidth = m_desc.width;
        // A positive height means a bottom-up picture for RGB, so the first row in memory is the
        // lowest on screen.
        b.biHeight = m_desc.height;
        b.biPlanes = 1;
        b.biBitCount = m_desc.fourcc == kFourccYuy2 ? 16 : 24;
        b.biCompression = m_desc.fourcc;
        b.biSizeImage = static_cast<DWORD>(FrameBytes());
        pmt->SetType(&MEDIATYPE_Video);
        // A code of 0 equals BI_RGB and stands for RGB24. Any other code becomes a subtype GUID
        // with the code in its first four bytes, which the decoders read back.
        GUID sub = m_desc.fourcc == 0 ? MEDIASUBTYPE_RGB24 : static_cast<GUID>(FOURCCMap(m_desc.fourcc));
        pmt->SetSubtype(&sub);
        pmt->SetFormatType(&FORMAT_VideoInfo);
        pmt->SetSampleSize(b.biSizeImage);
        pmt->SetTemporalCompression(FALSE);
        return S_OK;
    }

    // Raises the request where it is too small but never lowers it. The allocator may grant
    // something else, so the granted size is what gets checked against a frame.
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override {
        ALLOCATOR_PROPERTIES req = *pProps, actual{};
        if (req.cBuffers < 4)
            req.cBuffers = 4;
        if (req.cbBuffer < FrameBytes())
            req.cbBuffer = FrameBytes();
        if (req.cbAlign < 1)
            req.cbAlign = 1;
        HRESULT hr = pAlloc->SetProperties(&req, &actual);
        if (FAILED(hr))
            return hr;
        return actual.cbBuffer < FrameBytes() ? E_FAIL : S_OK;
    }

    // Runs on the streaming thread before the first frame. The lock makes sure that start and stop
    // come from the same seek.
    HRESULT OnThreadStartPlay() override {
        CAutoLock lock(&m_seekLock);
        return DeliverNewSegment(m_start, m_stop, 1.0);
    }

    // Only picking the frame number happens under the lock; the slow work comes after it. S_FALSE
    // tells the base class that the stream is over, and it then sends the end of stream.
    HRESULT FillBuffer(IMediaSample* pSample) override {
        LONGLONG frame;
        {
            CAutoLock lock(&m_seekLock);
            // The stop is exclusive: with frames of 100,000 units and a stop at 400,000, frame 3
            // is the last. A negative frame count leaves only the stop as a limit.
            if ((m_desc.frames >= 0 && m_next >= m_desc.frames) || m_next * m_desc.frameTime >= m_stop)
                return S_FALSE;
            frame = m_next++;
        }
        // The wait applies to the first frame after a seek as well. Polling for a pending thread
        // command lets Stop get through; without it Stop would wait for a thread that waits for
        // the file. The lock is not held meanwhile.
        if (frame == m_firstFrame && !m_gate.empty())
            while (!FileExists(m_gate) && !CAMThread::CheckRequest(nullptr))
                Sleep(1);
        BYTE* data = nullptr;
        pSample->GetPointer(&data);
        LONG size = FrameBytes();
        // The value goes up by one every 24 bytes, or 8 RGB24 pixels, and by 3 from frame to
        // frame, wrapping at 256. Byte 48 of frame 2 is 2 + 6 = 8.
        for (LONG i = 0; i < size; ++i)
            data[i] = static_cast<BYTE>(((i / 24) + frame * 3) & 0xFF);
        LONG row = m_desc.fourcc == kFourccYuy2 ? m_desc.width * 2
                                                : static_cast<LONG>(WIDTHBYTES(static_cast<DWORD>(m_desc.width) * 24));
        // The order matters, as the fill would wipe out the whole number. Frame 300 fills the row
        // with 44, its low byte, and then puts 300 into the first four bytes, which keeps numbers
        // above 255 apart.
        std::memset(data, static_cast<int>(frame & 0xFF), static_cast<size_t>(row));
        std::memcpy(data, &frame, 4);
        pSample->SetActualDataLength(size);
        // Sample times count from the frame last sought to, matching the new segment. After a seek
        // to frame 40 of 100,000 units, frame 40 starts at 0 and frame 41 at 100,000, while the
        // media time below keeps the absolute number.
        REFERENCE_TIME start = (frame - m_firstFrame) * m_desc.frameTime;
        REFERENCE_TIME stop = start + m_desc.frameTime;
        pSample->SetTime(&start, &stop);
        LONGLONG ms = frame, me = frame + 1;
        pSample->SetMediaTime(&ms, &me);
        pSample->SetSyncPoint(TRUE);
        pSample->SetDiscontinuity(frame == m_firstFrame);
        return S_OK;
    }

    // Seeking: a running thread is flushed, stopped, moved and restarted.
    HRESULT ChangePosition(LONGLONG start, LONGLONG stop) {
        // The thread also exists while the graph is paused, so a paused graph is flushed and cued
        // again as well.
        bool running = CAMThread::ThreadExists();
        if (running) {
            // The flush must begin first: it frees a delivery blocked downstream, without which
            // the thread could not answer Stop. It ends only after the thread has stopped, so no
            // old sample can follow it.
            DeliverBeginFlush();
            Stop();
        }
        {
            CAutoLock lock(&m_seekLock);
            m_start = start;
            m_stop = stop;
            // Rounds down to the frame that covers the time: 450,000 with frames of 100,000 units
            // gives frame 4.
            m_next = m_desc.frameTime ? start / m_desc.frameTime : 0;
            m_firstFrame = m_next;
        }
        if (running) {
            DeliverEndFlush();
            Run();
        }
        return S_OK;
    }

    // An endless stream reports the largest time, so no start is refused as too late.
    LONGLONG Duration() const { return m_desc.frames < 0 ? MAX_TIME : m_desc.frames * m_desc.frameTime; }

    STDMETHODIMP GetCapabilities(DWORD* p) override {
        if (!p)
            return E_POINTER;
        *p = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
             AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetCurrentPos;
        return S_OK;
    }
    STDMETHODIMP CheckCapabilities(DWORD* p) override {
        DWORD caps;
        GetCapabilities(&caps);
        // Leaves only the supported flags in place and answers S_OK if nothing was dropped,
        // S_FALSE if some flags remain and E_FAIL if none do.
        DWORD asked = *p;
        *p &= caps;
        return *p == asked ? S_OK : *p ? S_FALSE : E_FAIL;
    }
    STDMETHODIMP IsFormatSupported(const GUID* f) override {
        return IsEqualGUID(*f, TIME_FORMAT_MEDIA_TIME) || IsEqualGUID(*f, TIME_FORMAT_FRAME) ? S_OK : S_FALSE;
    }
    STDMETHODIMP QueryPreferredFormat(GUID* f) override {
        *f = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    STDMETHODIMP GetTimeFormat(GUID* f) override {
        *f = m_format;
        return S_OK;
    }
    STDMETHODIMP IsUsingTimeFormat(const GUID* f) override { return IsEqualGUID(*f, m_format) ? S_OK : S_FALSE; }
    STDMETHODIMP SetTimeFormat(const GUID* f) override {
        if (IsFormatSupported(f) != S_OK)
            return E_INVALIDARG;
        m_format = *f;
        return S_OK;
    }
    // Positions are stored in media time and converted only at the interface. Going to frames
    // rounds down, so 250,000 units at 100,000 a frame is frame 2. Load guarantees a frame time
    // above zero for the division.
    LONGLONG ToFormat(LONGLONG t) const { return IsEqualGUID(m_format, TIME_FORMAT_FRAME) ? t / m_desc.frameTime : t; }
    LONGLONG FromFormat(LONGLONG t) const {
        return IsEqualGUID(m_format, TIME_FORMAT_FRAME) ? t * m_desc.frameTime : t;
    }
    STDMETHODIMP GetDuration(LONGLONG* p) override {
        *p = ToFormat(Duration());
        return S_OK;
    }
    STDMETHODIMP GetStopPosition(LONGLONG* p) override {
        CAutoLock lock(&m_seekLock);
        *p = ToFormat(m_stop);
        return S_OK;
    }
    STDMETHODIMP GetCurrentPosition(LONGLONG* p) override {
        CAutoLock lock(&m_seekLock);
        *p = ToFormat(m_start);
        // This is the start set by the last seek; it does not move with the frames delivered
        // since.
        return S_OK;
    }
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* tf, LONGLONG source, const GUID* sf) override {
        // A null format means the current one. The conversion always goes through media time, so 5
        // frames of 100,000 units become 500,000 first.
        const GUID& t = tf ? *tf : m_format;
        const GUID& s = sf ? *sf : m_format;
        LONGLONG media = IsEqualGUID(s, TIME_FORMAT_FRAME) ? source * m_desc.frameTime : source;
        *target = IsEqualGUID(t, TIME_FORMAT_FRAME) ? media / m_desc.frameTime : media;
        return S_OK;
    }
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD cf, LONGLONG* pStop, DWORD sf) override {
        LONGLONG start, stop;
        {
            // Both old values are read first, so the one that is not being set keeps its place.
            // The lock is released again before ChangePosition, which waits for the streaming
            // thread; that thread takes the same lock in FillBuffer, and holding it would block
            // both.
            CAutoLock lock(&m_seekLock);
            start = m_start;
            stop = m_stop;
        }
        // The mask strips extra flags from the positioning mode. Modes other than absolute leave
        // the old value as it is.
        if ((cf & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning && pCurrent)
            start = FromFormat(*pCurrent);
        if ((sf & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning && pStop)
            stop = FromFormat(*pStop);
        // A start equal to the duration is accepted: with 100 frames the next one would be number
        // 100, and FillBuffer ends the stream at once.
        if (start < 0 || start > Duration())
            return E_INVALIDARG;
        return ChangePosition(start, stop);
    }
    STDMETHODIMP GetPositions(LONGLONG* c, LONGLONG* s) override {
        GetCurrentPosition(c);
        return GetStopPosition(s);
    }
    STDMETHODIMP GetAvailable(LONGLONG* e, LONGLONG* l) override {
        *e = 0;
        *l = ToFormat(Duration());
        return S_OK;
    }
    // Normal speed is the only rate, in line with the fixed 1.0 sent with each new segment.
    STDMETHODIMP SetRate(double r) override { return r == 1.0 ? S_OK : E_INVALIDARG; }
    STDMETHODIMP GetRate(double* r) override {
        *r = 1.0;
        return S_OK;
    }
    STDMETHODIMP GetPreroll(LONGLONG* p) override {
        *p = 0;
        return S_OK;
    }

    STDMETHODIMP Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD cb, DWORD* returned) override {
        if (!IsEqualGUID(set, AMPROPSETID_Pin))
            return E_PROP_SET_UNSUPPORTED;
        if (id != AMPROPERTY_PIN_CATEGORY)
            return E_PROP_ID_UNSUPPORTED;
        // The size is stored before data is looked at, so a caller can pass null data to ask how
        // much room it needs.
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
        if (support)
            *support = KSPROPERTY_SUPPORT_GET;
        return S_OK;
    }

private:
    // Set once by the constructor and never changed, so it can be read from any thread without the
    // lock.
    TestSourceFile m_desc;
    std::string m_gate;
    // Guards the next frame, the start and the stop, which the streaming thread shares with
    // callers that seek. FillBuffer reads m_firstFrame outside it, which works because
    // ChangePosition stops the thread before writing.
    CCritSec m_seekLock;
    LONGLONG m_next = 0;
    LONGLONG m_firstFrame = 0;
    LONGLONG m_start = 0;
    LONGLONG m_stop = MAX_TIME;
    GUID m_format = TIME_FORMAT_MEDIA_TIME;
};

// A filter without pins until Load has read a valid description; Load then gives it a single
// output pin. The file holds only the description, and the stream makes up the pictures.
class CTestSource : public CSource, public IFileSourceFilter {
public:
    CTestSource(LPUNKNOWN pUnk, HRESULT* phr) : CSource("Test file source", pUnk, CLSID_TestFileSource, phr) {}

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IFileSourceFilter))
            return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
        return CSource::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) override {
        if (!pszFileName)
            return E_POINTER;
        CAutoLock lock(&m_cStateLock);
        // A pin means that a file is already loaded. A second one is refused, since its stream
        // would be added beside the first.
        if (m_iPins > 0)
            return E_UNEXPECTED;
        std::string path = Narrow(pszFileName);
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return HRESULT_FROM_WIN32(GetLastError());
        TestSourceFile desc{};
        DWORD got = 0;
        ReadFile(h, &desc, sizeof desc, &got, nullptr);
        CloseHandle(h);
        // The length is checked first, so a short file is turned away before its fields count. The
        // limit of 4096 keeps a frame at 4096 * 3 * 4096 = 50,331,648 bytes at most, well within a
        // LONG, and a frame time above zero is needed because times are divided by it.
        if (got != sizeof desc || std::memcmp(desc.magic, "TST1", 4) != 0 || desc.width <= 0 || desc.width > 4096 ||
            desc.height <= 0 || desc.height > 4096 || desc.frameTime <= 0)
            return VFW_E_INVALID_FILE_FORMAT;
        m_name.assign(pszFileName, pszFileName + std::char_traits<char16_t>::length(pszFileName));
        HRESULT hr = S_OK;
        // The pointer is not kept because the base constructor adds the pin to the filter, which
        // owns and deletes it. A failure in there comes back through hr.
        new CTestStream(&hr, this, desc, desc.firstFrameGate ? path + ".go" : std::string());
        return hr;
    }
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
        if (!ppszFileName)
            return E_POINTER;
        if (m_name.empty())
            return E_FAIL;
        // No media type is kept from Load, so the caller gets an empty one.
        if (pmt)
            std::memset(pmt, 0, sizeof *pmt);
        // Returns a copy in COM task memory, which the caller has to free.
        return AMGetWideString(m_name.c_str(), ppszFileName);
    }

private:
    std::u16string m_name;
};

CTestStream::CTestStream(HRESULT* phr, CTestSource* filter, const TestSourceFile& desc, const std::string& gate)
    : CSourceStream("Test stream", phr, filter, desc.captureCategory ? u"Capture" : u"Output"), m_desc(desc),
      m_gate(gate) {}

// A decoder from the test stream type to RGB24 (a copy); the high-merit one refuses wide pictures.
class CTestDecoder : public CTransformFilter {
public:
    CTestDecoder(LPUNKNOWN pUnk, bool high)
        : CTransformFilter(high ? "Test decoder high" : "Test decoder low", pUnk,
                           high ? CLSID_TestDecoderHigh : CLSID_TestDecoderLow),
          m_high(high) {}

    HRESULT CheckInputType(const CMediaType* mt) override {
        // The format length is tested before the block is read as a VIDEOINFOHEADER below.
        if (!IsEqualGUID(*mt->Type(), MEDIATYPE_Video) || FOURCCMap(mt->Subtype()).GetFOURCC() != kFourccTest ||
            mt->FormatLength() < sizeof(VIDEOINFOHEADER))
            return VFW_E_TYPE_NOT_ACCEPTED;
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->Format());
        // Exactly 320 is still accepted. The refusal happens while pins are being connected, which
        // is what makes the graph move on to the low-merit decoder.
        if (m_high && vih->bmiHeader.biWidth > 320)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT GetMediaType(int pos, CMediaType* mt) override {
        if (pos < 0)
            return E_INVALIDARG;
        // There is a single output type at position 0, made from the input type with only the
        // compression and subtype changed, so size and frame time carry over. The input must be
        // connected by then.
        if (pos > 0)
            return VFW_S_NO_MORE_ITEMS;
        *mt = m_pInput->CurrentMediaType();
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->Format());
        vih->bmiHeader.biCompression = BI_RGB;
        mt->SetSubtype(&MEDIASUBTYPE_RGB24);
        return S_OK;
    }
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        (void)in;
        // The input needs no second look, because CheckInputType has already passed it.
        return IsEqualGUID(*out->Subtype(), MEDIASUBTYPE_RGB24) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
        ALLOCATOR_PROPERTIES req = *props, actual{};
        req.cBuffers = req.cBuffers < 2 ? 2 : req.cBuffers;
        // Transform copies byte for byte, so an output buffer needs exactly the input's sample
        // size, which the source sets to one whole frame.
        req.cbBuffer = static_cast<LONG>(m_pInput->CurrentMediaType().GetSampleSize());
        req.cbAlign = req.cbAlign < 1 ? 1 : req.cbAlign;
        HRESULT hr = alloc->SetProperties(&req, &actual);
        return FAILED(hr) ? hr : actual.cbBuffer < req.cbBuffer ? E_FAIL : S_OK;
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        BYTE *src, *dst;
        in->GetPointer(&src);
        out->GetPointer(&dst);
        LONG len = in->GetActualDataLength();
        // The copy is refused rather than cut short when the output buffer is too small. Time
        // stamps are not touched here, as the base class copies them to the output sample.
        if (len > out->GetSize())
            return E_FAIL;
        std::memcpy(dst, src, static_cast<size_t>(len));
        out->SetActualDataLength(len);
        return S_OK;
    }

private:
    bool m_high;
};

CUnknown* CreateTestSource(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CTestSource(pUnk, phr);
}
CUnknown* CreateDecoderHigh(LPUNKNOWN pUnk, HRESULT*) {
    return new CTestDecoder(pUnk, true);
}
CUnknown* CreateDecoderLow(LPUNKNOWN pUnk, HRESULT*) {
    return new CTestDecoder(pUnk, false);
}

// The null subtype works as a wildcard: the decoders are candidates for any video, and
// CheckInputType does the real sorting.
const AMOVIESETUP_MEDIATYPE kTestVideo[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_MEDIATYPE kRgb[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
const AMOVIESETUP_PIN kDecoderPins[] = {
    {const_cast<LPWSTR>(u"XForm In"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kTestVideo},
    {const_cast<LPWSTR>(u"XForm Out"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kRgb},
};
const AMOVIESETUP_PIN kSourcePins[] = {
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kTestVideo}};
// The merits set the order of trial: MERIT_PREFERRED lies above MERIT_NORMAL, so the high decoder
// is asked before the low one although both list the same pins.
const AMOVIESETUP_FILTER kHighSetup = {
    &CLSID_TestDecoderHigh, u"Test Decoder High", MERIT_PREFERRED, 2, kDecoderPins, nullptr};
const AMOVIESETUP_FILTER kLowSetup = {
    &CLSID_TestDecoderLow, u"Test Decoder Low", MERIT_NORMAL, 2, kDecoderPins, nullptr};
// This merit keeps the source out of automatic connection. It is found through the check bytes
// written by DllRegisterServer.
const AMOVIESETUP_FILTER kSourceSetup = {
    &CLSID_TestFileSource, u"Test File Source", MERIT_DO_NOT_USE, 1, kSourcePins, nullptr};

} // namespace

// The base classes look for this table and its count under exactly these names, both to create
// objects and to register the filters.
CFactoryTemplate g_Templates[] = {
    {u"Test File Source", &CLSID_TestFileSource, CreateTestSource, nullptr, &kSourceSetup},
    {u"Test Decoder High", &CLSID_TestDecoderHigh, CreateDecoderHigh, nullptr, &kHighSetup},
    {u"Test Decoder Low", &CLSID_TestDecoderLow, CreateDecoderLow, nullptr, &kLowSetup},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    HRESULT hr = AMovieDllRegisterServer2(TRUE);
    if (FAILED(hr))
        return hr;
    // Files that begin with "TST1" are ours.
    HKEY key;
    // Check bytes are looked up under the major type and then the subtype, so both GUIDs are part
    // of the key path.
    std::string path = "Media Type\\" + telvio::com::GuidToString(MEDIATYPE_TestStream) + "\\" +
                       telvio::com::GuidToString(MEDIASUBTYPE_TestStream);
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    // The fields are offset, length, mask and value: four bytes from offset 0 must be 54 53 54 31,
    // which is "TST1". The mask is left out, so every bit counts.
    const char check[] = "0,4,,54535431";
    std::string source = telvio::com::GuidToString(CLSID_TestFileSource);
    // The size of a REG_SZ value includes the closing zero, which sizeof already counts here and
    // the + 1 adds for the string below.
    RegSetValueExA(key, "0", 0, REG_SZ, reinterpret_cast<const BYTE*>(check), sizeof check);
    RegSetValueExA(key, "Source Filter", 0, REG_SZ, reinterpret_cast<const BYTE*>(source.c_str()),
                   static_cast<DWORD>(source.size() + 1));
    RegCloseKey(key);
    return S_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}
