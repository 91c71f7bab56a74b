// Test filters for the AVI graphs: a synthetic video source (a moving pattern with the frame number in its
// first line) and a sink that counts what it receives.
#pragma once

#include "direct_graph.h"
#include "dshow/amfilter.h"
#include "dshow/source.h"
#include "dshow/vfwmsgs.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace telvio::dshowtest {

// {6F1C3A51-2B7D-4E0A-9C55-1A2B3C4D5E60}
constexpr GUID CLSID_TestVideoSource = {0x6F1C3A51, 0x2B7D, 0x4E0A, {0x9C, 0x55, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x60}};
// {6F1C3A52-2B7D-4E0A-9C55-1A2B3C4D5E60}
constexpr GUID CLSID_TestSink = {0x6F1C3A52, 0x2B7D, 0x4E0A, {0x9C, 0x55, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x60}};

class TestVideoSource;

// CSourceStream drives this pin. It negotiates the one type GetMediaType describes, sizes the
// buffers through DecideBufferSize, then calls FillBuffer on its worker thread until that returns
// S_FALSE or the filter stops. m_next carries the position between calls and nothing here sets it
// back, so a second run goes on from the frame reached.
class TestVideoPin : public CSourceStream {
public:
    TestVideoPin(HRESULT* phr, CSource* filter, int width, int height, DWORD fourcc, long frames,
                 REFERENCE_TIME frameTime)
        : CSourceStream(TEXT("test video"), phr, filter, u"Out"), m_width(width), m_height(height), m_fourcc(fourcc),
          m_frames(frames), m_frameTime(frameTime) {}

    HRESULT GetMediaType(CMediaType* pmt) override {
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        if (!vih)
            return E_OUTOFMEMORY;
        vih->AvgTimePerFrame = m_frameTime;
        BITMAPINFOHEADER& b = vih->bmiHeader;
        b.biSize = sizeof b;
        b.biWidth = m_width;
        b.biHeight = m_height;
        b.biPlanes = 1;
        // Compressed and packed codes are all described as 16 bits a pixel, which matches the two
        // bytes a pixel FillBuffer writes for them.
        b.biBitCount = m_fourcc == BI_RGB ? 24 : 16;
        b.biCompression = m_fourcc;
        // Rows are counted without padding, so this equals the length FillBuffer sets: 320x240
        // gives 230400 bytes for BI_RGB and 153600 otherwise.
        b.biSizeImage = static_cast<DWORD>(m_width * m_height * b.biBitCount / 8);
        pmt->SetType(&MEDIATYPE_Video);
        // BI_RGB is zero and no real FOURCC, so it needs its own subtype; other codes are turned
        // into a GUID by FOURCCMap.
        GUID subtype = m_fourcc == BI_RGB ? MEDIASUBTYPE_RGB24 : static_cast<GUID>(FOURCCMap(m_fourcc));
        pmt->SetSubtype(&subtype);
        pmt->SetFormatType(&FORMAT_VideoInfo);
        pmt->SetSampleSize(b.biSizeImage);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override {
        // The properties arrive holding the downstream pin's wishes, so each value is only raised,
        // never lowered.
        pProps->cBuffers = std::max<LONG>(pProps->cBuffers, 3);
        // Three bytes a pixel covers the larger of the two layouts, so one size serves both.
        pProps->cbBuffer = std::max<LONG>(pProps->cbBuffer, m_width * m_height * 3);
        // An allocator refuses an alignment of zero, which is what a peer without a preference
        // leaves here.
        pProps->cbAlign = std::max<LONG>(pProps->cbAlign, 1);
        ALLOCATOR_PROPERTIES actual;
        return pAlloc->SetProperties(pProps, &actual);
    }
    HRESULT FillBuffer(IMediaSample* pSample) override {
        // S_FALSE makes the base class deliver the end of stream and stop filling, so exactly
        // m_frames frames are sent.
        if (m_next >= m_frames)
            return S_FALSE;
        BYTE* data = nullptr;
        pSample->GetPointer(&data);
        LONG size = m_width * m_height * (m_fourcc == BI_RGB ? 3 : 2);
        // The remainder keeps the level between 16 and 232: frame 10 gives 56, frame 54 gives 232
        // and frame 55 starts again at 16. A solid frame carries no number in its first bytes.
        if (m_solid && m_fourcc != BI_RGB) {
            // A plain grey frame whose level tells the frame: Y = 16 + 4 n.
            BYTE y = static_cast<BYTE>(16 + 4 * (m_next % 55));
            // Luma sits in the even bytes and neutral chroma (128) in the odd ones, two pixels to
            // a group of four bytes; the bound keeps the last group inside the frame.
            for (LONG i = 0; i + 3 < size; i += 4) {
                data[i] = y;
                data[i + 1] = 128;
                data[i + 2] = y;
                data[i + 3] = 128;
            }
            pSample->SetActualDataLength(size);
            // Times are computed from the frame number, so each frame starts exactly where the one
            // before it stopped: with 400000 units a frame, frame 3 runs from 1200000 to 1600000.
            REFERENCE_TIME start = m_next * m_frameTime, stop = start + m_frameTime;
            pSample->SetTime(&start, &stop);
            pSample->SetSyncPoint(TRUE);
            ++m_next;
            return S_OK;
        }
        // By default the checkerboard is drawn once and copied for each frame, so successive
        // frames differ only in the stamped number. With m_drawAll it is redrawn and m_next flips
        // the squares. x counts bytes, not pixels, so a square is 8 bytes wide and 8 lines high.
        if (m_pattern.empty() || m_drawAll) {
            m_pattern.resize(static_cast<std::size_t>(size));
            for (int y = 0; y < m_height; ++y)
                for (int x = 0; x < m_width * (m_fourcc == BI_RGB ? 3 : 2); ++x)
                    m_pattern[static_cast<std::size_t>(y) * m_width * (m_fourcc == BI_RGB ? 3 : 2) + x] =
                        static_cast<BYTE>(((x / 8 + y / 8 + m_next) & 1) ? 200 : 60);
        }
        std::memcpy(data, m_pattern.data(), static_cast<std::size_t>(size));
        // The frame number in the first bytes.
        std::memcpy(data, &m_next, sizeof m_next);
        pSample->SetActualDataLength(size);
        REFERENCE_TIME start = m_next * m_frameTime, stop = start + m_frameTime;
        pSample->SetTime(&start, &stop);
        pSample->SetSyncPoint(TRUE);
        ++m_next;
        return S_OK;
    }
    // Set these two before streaming starts: the worker thread reads them without a lock. m_solid
    // has no effect on BI_RGB frames.
    bool m_drawAll = false;
    bool m_solid = false;

private:
    int m_width, m_height;
    DWORD m_fourcc;
    long m_frames;
    REFERENCE_TIME m_frameTime;
    long m_next = 0;
    std::vector<BYTE> m_pattern;
};

class TestVideoSource : public CSource {
public:
    TestVideoSource(int width, int height, DWORD fourcc, long frames, REFERENCE_TIME frameTime, HRESULT* phr)
        : CSource(TEXT("Test Video Source"), nullptr, CLSID_TestVideoSource, phr) {
        // The pin adds itself to the filter in the CSourceStream constructor and CSource deletes
        // it, so m_pin is a plain pointer valid as long as the filter.
        m_pin = new TestVideoPin(phr, this, width, height, fourcc, frames, frameTime);
    }
    TestVideoPin* pin() { return m_pin; }

private:
    TestVideoPin* m_pin;
};

// 16-bit stereo PCM in pieces of a tenth of a second.
class TestAudioPin : public CSourceStream {
public:
    TestAudioPin(HRESULT* phr, CSource* filter, DWORD rate, long pieces)
        : CSourceStream(TEXT("test audio"), phr, filter, u"Audio"), m_rate(rate), m_pieces(pieces) {}
    HRESULT GetMediaType(CMediaType* pmt) override {
        auto* wfx = reinterpret_cast<WAVEFORMATEX*>(pmt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
        if (!wfx)
            return E_OUTOFMEMORY;
        wfx->wFormatTag = 1;
        wfx->nChannels = 2;
        wfx->nSamplesPerSec = m_rate;
        wfx->wBitsPerSample = 16;
        wfx->nBlockAlign = 4;
        wfx->nAvgBytesPerSec = m_rate * 4;
        pmt->SetType(&MEDIATYPE_Audio);
        pmt->SetSubtype(&MEDIASUBTYPE_PCM);
        pmt->SetFormatType(&FORMAT_WaveFormatEx);
        pmt->SetSampleSize(4);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override {
        pProps->cBuffers = std::max<LONG>(pProps->cBuffers, 4);
        // One piece is a tenth of a second at four bytes a stereo frame: 44100 gives 17640 bytes.
        pProps->cbBuffer = std::max<LONG>(pProps->cbBuffer, static_cast<LONG>(m_rate / 10 * 4));
        pProps->cbAlign = std::max<LONG>(pProps->cbAlign, 1);
        ALLOCATOR_PROPERTIES actual;
        return pAlloc->SetProperties(pProps, &actual);
    }
    HRESULT FillBuffer(IMediaSample* pSample) override {
        if (m_next >= m_pieces)
            return S_FALSE;
        BYTE* data = nullptr;
        pSample->GetPointer(&data);
        LONG bytes = static_cast<LONG>(m_rate / 10 * 4);
        // Two shorts make one stereo frame, so i / 2 gives both channels the same value. The
        // sawtooth climbs from -15000 to 14700 over 100 frames and starts afresh with each piece.
        for (LONG i = 0; i < bytes / 2; ++i)
            reinterpret_cast<short*>(data)[i] = static_cast<short>((i / 2 % 100) * 300 - 15000);
        pSample->SetActualDataLength(bytes);
        REFERENCE_TIME start = m_next * (UNITS / 10), stop = start + UNITS / 10;
        pSample->SetTime(&start, &stop);
        pSample->SetSyncPoint(TRUE);
        ++m_next;
        return S_OK;
    }

private:
    DWORD m_rate;
    long m_pieces;
    long m_next = 0;
};

class TestAudioSource : public CSource {
public:
    TestAudioSource(DWORD rate, long pieces, HRESULT* phr)
        : CSource(TEXT("Test Audio Source"), nullptr, CLSID_TestVideoSource, phr) {
        // Not leaked: the pin registers itself with the filter, which deletes it.
        new TestAudioPin(phr, this, rate, pieces);
    }
};

class TestSink;

// Records what reaches it on the streaming thread. The counters are atomic, but first, last and
// firstMediaTime are not guarded, so read them once WaitEnded has returned true.
class TestSinkPin : public CBaseInputPin {
public:
    TestSinkPin(TestSink* sink, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        // GUID_NULL accepts every type; otherwise only the major type is compared. Set m_accept
        // before connecting.
        return m_accept == GUID_NULL || *pmt->Type() == m_accept ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    STDMETHODIMP Receive(IMediaSample* pSample) override {
        HRESULT hr = CBaseInputPin::Receive(pSample);
        // The base class answers S_FALSE during a flush and an error when stopped; such samples
        // are passed back uncounted.
        if (hr != S_OK)
            return hr;
        // Preroll samples are counted apart and leave received, first and last untouched.
        if (pSample->IsPreroll() == S_OK) {
            ++preroll;
            return S_OK;
        }
        // A sample without a media time leaves -1 here, so firstMediaTime then shows that none was
        // set.
        LONGLONG m0 = -1, m1 = -1;
        pSample->GetMediaTime(&m0, &m1);
        if (received == 0)
            firstMediaTime = m0;
        BYTE* data = nullptr;
        pSample->GetPointer(&data);
        LONG n = pSample->GetActualDataLength();
        if (received == 0)
            first.assign(data, data + n);
        last.assign(data, data + n);
        // Counted last, so whoever sees received become 1 finds first already filled.
        ++received;
        return S_OK;
    }
    STDMETHODIMP EndOfStream() override {
        ended.store(true);
        // The flag is stored before the event is set, so a thread woken by WaitEnded sees ended as
        // true.
        SetEvent(m_ended);
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override {
        // Zeroing received also makes the next sample the new first one, so after a seek the sink
        // describes only the new stretch.
        received = 0;
        preroll = 0;
        ended = false;
        ResetEvent(m_ended);
        return CBaseInputPin::BeginFlush();
    }
    bool WaitEnded(DWORD ms) { return WaitForSingleObject(m_ended, ms) == WAIT_OBJECT_0; }

    GUID m_accept = GUID_NULL;
    std::atomic<long> received{0}, preroll{0};
    std::atomic<bool> ended{false};
    LONGLONG firstMediaTime = -1;
    std::vector<BYTE> first, last;
    // Manual reset: once the end has come, repeated waits succeed until BeginFlush resets the
    // event. Stopping the filter does not reset it.
    HANDLE m_ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

class TestSink : public CBaseFilter {
public:
    explicit TestSink(HRESULT* phr)
        : CBaseFilter(TEXT("Test Sink"), nullptr, &m_lock, CLSID_TestSink, phr), m_pin(this, &m_lock, phr) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    TestSinkPin& pin() { return m_pin; }

private:
    // Declared before m_pin, which uses it, so that it is built earlier and destroyed later.
    CCritSec m_lock;
    TestSinkPin m_pin;
};

// Defined down here because passing the sink to the base class as a CBaseFilter needs TestSink to
// be complete.
inline TestSinkPin::TestSinkPin(TestSink* sink, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(TEXT("test sink input"), sink, lock, phr, u"In") {}

// A new CUnknown object starts with no references; the query adds the first one, which the caller
// owns. DirectGraph releases it for filters given to Add. A null object gives null.
inline IBaseFilter* AsFilter(CUnknown* object) {
    IBaseFilter* f = nullptr;
    if (object)
        object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&f));
    return f;
}

} // namespace telvio::dshowtest
