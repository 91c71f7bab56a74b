// Test sources and sinks of the codec kit's graphs: a 720x480 YUY2 picture whose frame number is drawn as a row
// of sixteen black or white blocks, a 1 kHz tone, and a video sink that reads the blocks back.
#pragma once

#include "codeckit/codeckit.h"
#include "direct_graph.h"
#include "dshow/amfilter.h"
#include "dshow/source.h"
#include "dshow/vfwmsgs.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace telvio::codeckittest {

// {7A2C4B61-3C8E-4F1B-8D66-2B3C4D5E6F70}
constexpr GUID CLSID_TestCounterSource = {0x7A2C4B61, 0x3C8E, 0x4F1B, {0x8D, 0x66, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70}};
constexpr int kWidth = 720, kHeight = 480;
// Sixteen blocks of 40 pixels with gaps of 2: the last starts at 20 + 15 * 42 = 650 and ends
// before 690, inside the 720. They cover rows 40 to 79.
constexpr int kBits = 16, kBlock = 40, kBlockTop = 40, kBlockLeft = 20;
// In 100 ns units: 10,000,000 / 29.97, rounded.
constexpr REFERENCE_TIME kFrameTime = 333667; // 29.97 pictures per second

// The one place where reader and drawing must agree: bit 0 is sampled at x = 40, bit 1 at 82 and
// bit 15 at 670.
inline int BlockCenterX(int bit) {
    return kBlockLeft + bit * (kBlock + 2) + kBlock / 2;
}

// The base class's streaming thread calls FillBuffer for one picture after another until it
// returns S_FALSE. The frame number and the time stamp both come from m_next, so a sink can
// compare the two.
class CounterVideoPin : public CSourceStream {
public:
    // With skipEvery 0 the times have no gaps; otherwise one slot is left out after each skipEvery
    // pictures.
    CounterVideoPin(HRESULT* phr, CSource* filter, long frames, long skipEvery)
        : CSourceStream(TEXT("counter video"), phr, filter, u"Capture"), m_frames(frames), m_skipEvery(skipEvery) {}
    ~CounterVideoPin() override { CloseHandle(m_ended); }
    // Set once the last picture has been delivered (and so received, for a pin that takes it at once).
    HANDLE Ended() const { return m_ended; }
    HRESULT GetMediaType(CMediaType* pmt) override {
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        // The format buffer is not cleared by its allocation, and the fields not set below have to
        // be zero.
        std::memset(vih, 0, sizeof *vih);
        vih->AvgTimePerFrame = kFrameTime;
        BITMAPINFOHEADER& b = vih->bmiHeader;
        b.biSize = sizeof b;
        b.biWidth = kWidth;
        // YUY2 is stored top-down whatever the sign of the height, so Draw's row 0 is the top of
        // the picture.
        b.biHeight = kHeight;
        b.biPlanes = 1;
        b.biBitCount = 16;
        b.biCompression = telvio::dshow::Fourcc('Y', 'U', 'Y', '2');
        // Two bytes a pixel: 720 * 480 * 2 = 691200.
        b.biSizeImage = kWidth * kHeight * 2;
        pmt->SetType(&MEDIATYPE_Video);
        pmt->SetSubtype(&MEDIASUBTYPE_YUY2);
        pmt->SetFormatType(&FORMAT_VideoInfo);
        pmt->SetSampleSize(b.biSizeImage);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override {
        // pProps arrives with what the connected pin asked for; taking the maximum raises it where
        // needed and never cuts a larger wish.
        pProps->cBuffers = std::max<LONG>(pProps->cBuffers, 3);
        pProps->cbBuffer = std::max<LONG>(pProps->cbBuffer, kWidth * kHeight * 2);
        pProps->cbAlign = std::max<LONG>(pProps->cbAlign, 1);
        ALLOCATOR_PROPERTIES actual;
        return pAlloc->SetProperties(pProps, &actual);
    }
    HRESULT FillBuffer(IMediaSample* pSample) override {
        // Reached on the call after the last picture, when its delivery has returned. S_FALSE
        // tells the base class to end the stream. With no frames at all this is the first call.
        if (m_next >= m_frames) {
            SetEvent(m_ended);
            return S_FALSE;
        }
        BYTE* data = nullptr;
        pSample->GetPointer(&data);
        Draw(data, m_next);
        pSample->SetActualDataLength(kWidth * kHeight * 2);
        // Pictures the capture skipped leave a gap in the times.
        long slot = m_next + (m_skipEvery ? m_next / m_skipEvery : 0);
        // With skipEvery 10, picture 9 lies in slot 9 and picture 10 in slot 11, so slot 10 stays
        // empty. The product is 64-bit because kFrameTime is.
        REFERENCE_TIME start = slot * kFrameTime, stop = start + kFrameTime;
        pSample->SetTime(&start, &stop);
        pSample->SetSyncPoint(TRUE);
        ++m_next;
        return S_OK;
    }
    // Bit 0 of n is the leftmost block: n = 5 makes blocks 0 and 2 white and the others black.
    static void Draw(BYTE* data, long n) {
        for (int y = 0; y < kHeight; ++y) {
            BYTE* row = data + static_cast<size_t>(y) * kWidth * 2;
            for (int x = 0; x < kWidth; ++x) {
                // The background is a diagonal ramp from 60 to 187 that moves 4 steps a picture,
                // so consecutive pictures differ everywhere and not just in the blocks.
                int luma = 60 + ((x + y + static_cast<int>(n) * 4) & 127);
                if (y >= kBlockTop && y < kBlockTop + kBlock) {
                    int bit = (x - kBlockLeft) / (kBlock + 2);
                    int inBlock = (x - kBlockLeft) % (kBlock + 2);
                    // The test on x is needed: left of the blocks the division truncates to bit 0
                    // and the remainder is negative, so the margin would be drawn as part of block
                    // 0.
                    if (x >= kBlockLeft && bit < kBits && inBlock < kBlock)
                        luma = (n >> bit) & 1 ? 235 : 16;
                }
                // YUY2 has luma in the even bytes and chroma in the odd ones; 128 is neutral
                // chroma, so the picture is grey.
                row[x * 2] = static_cast<BYTE>(luma);
                row[x * 2 + 1] = 128;
            }
        }
    }

private:
    long m_frames;
    long m_skipEvery;
    long m_next = 0;
    // Manual reset: once set it stays set, so a wait that begins after the end returns at once.
    HANDLE m_ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

class CounterSource : public CSource {
public:
    CounterSource(long frames, long skipEvery, HRESULT* phr)
        : CSource(TEXT("Counter Source"), nullptr, CLSID_TestCounterSource, phr),
          m_pin(new CounterVideoPin(phr, this, frames, skipEvery)) {}
    HANDLE Ended() const { return m_pin->Ended(); }

private:
    // Not deleted here: as in the DirectShow base classes, the pin adds itself to its CSource,
    // which deletes it.
    CounterVideoPin* m_pin;
};

// A 1 kHz tone, 16-bit stereo (or mono) at 44.1 kHz, in tenths of a second.
class TonePin : public CSourceStream {
public:
    // A piece is 4410 samples, 0.1 s, so pieces counts tenths of a second.
    TonePin(HRESULT* phr, CSource* filter, long pieces, int channels = 2)
        : CSourceStream(TEXT("tone"), phr, filter, u"Capture"), m_pieces(pieces), m_channels(channels) {}
    ~TonePin() override { CloseHandle(m_ended); }
    HANDLE Ended() const { return m_ended; }
    HRESULT GetMediaType(CMediaType* pmt) override {
        auto* wfx = reinterpret_cast<WAVEFORMATEX*>(pmt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
        std::memset(wfx, 0, sizeof *wfx);
        wfx->wFormatTag = 1;
        wfx->nChannels = static_cast<WORD>(m_channels);
        wfx->nSamplesPerSec = 44100;
        wfx->wBitsPerSample = 16;
        // Two bytes for each channel: 4 for stereo, which makes 176400 bytes a second below.
        wfx->nBlockAlign = static_cast<WORD>(2 * m_channels);
        wfx->nAvgBytesPerSec = 44100 * wfx->nBlockAlign;
        pmt->SetType(&MEDIATYPE_Audio);
        pmt->SetSubtype(&MEDIASUBTYPE_PCM);
        pmt->SetFormatType(&FORMAT_WaveFormatEx);
        pmt->SetSampleSize(wfx->nBlockAlign);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override {
        pProps->cBuffers = std::max<LONG>(pProps->cBuffers, 4);
        // One stereo piece, 17640 bytes; a mono piece fills half of it.
        pProps->cbBuffer = std::max<LONG>(pProps->cbBuffer, 4410 * 4);
        pProps->cbAlign = std::max<LONG>(pProps->cbAlign, 1);
        ALLOCATOR_PROPERTIES actual;
        return pAlloc->SetProperties(pProps, &actual);
    }
    HRESULT FillBuffer(IMediaSample* pSample) override {
        if (m_next >= m_pieces) {
            SetEvent(m_ended);
            return S_FALSE;
        }
        BYTE* data = nullptr;
        pSample->GetPointer(&data);
        auto* s = reinterpret_cast<short*>(data);
        for (int i = 0; i < 4410; ++i) {
            // The time comes from the sample's index in the whole stream and not in the piece, so
            // the sine runs on across piece boundaries without a click.
            double t = static_cast<double>(m_next * 4410 + i) / 44100.0;
            // A peak of 12000 against the 32767 of 16 bits leaves room for the codec to overshoot
            // without clipping.
            short v = static_cast<short>(12000 * std::sin(2 * 3.14159265358979 * 1000 * t));
            for (int c = 0; c < m_channels; ++c)
                s[i * m_channels + c] = v;
        }
        pSample->SetActualDataLength(4410 * 2 * m_channels);
        // 1,000,000 units of 100 ns are 0.1 s, so piece 3 runs from 0.3 s to 0.4 s.
        REFERENCE_TIME start = m_next * 1000000LL, stop = start + 1000000LL;
        pSample->SetTime(&start, &stop);
        pSample->SetSyncPoint(TRUE);
        ++m_next;
        return S_OK;
    }

private:
    long m_pieces;
    int m_channels;
    long m_next = 0;
    HANDLE m_ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

class ToneSource : public CSource {
public:
    ToneSource(long pieces, HRESULT* phr, int channels = 2)
        : CSource(TEXT("Tone Source"), nullptr, CLSID_TestCounterSource, phr),
          m_pin(new TonePin(phr, this, pieces, channels)) {}
    HANDLE Ended() const { return m_pin->Ended(); }

private:
    TonePin* m_pin;
};

class FrameSink;

// Reads the frame number of each RGB32 (bottom-up) picture it receives.
class FrameSinkPin : public CBaseInputPin {
public:
    FrameSinkPin(CBaseFilter* sink, CCritSec* lock, HRESULT* phr)
        : CBaseInputPin(TEXT("frame sink input"), sink, lock, phr, u"Input") {}
    // Only the subtype decides; sizes are looked at for each picture in Receive.
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return *pmt->Subtype() == MEDIASUBTYPE_RGB32 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    STDMETHODIMP Receive(IMediaSample* pSample) override {
        // The base class refuses samples while the pin is stopped or flushing, and such a picture
        // must not be counted.
        HRESULT hr = CBaseInputPin::Receive(pSample);
        if (hr != S_OK)
            return hr;
        BYTE* data = nullptr;
        pSample->GetPointer(&data);
        // The counter sits at the top of the picture, whatever its height (a PAL picture is the NTSC one padded).
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.Format());
        const int width = vih ? vih->bmiHeader.biWidth : kWidth;
        const int height = vih ? std::abs(vih->bmiHeader.biHeight) : kHeight;
        // A picture of another width, too low or too short is accepted but not recorded, so the
        // stream goes on and the test sees a missing number.
        if (width != kWidth || height < kHeight || pSample->GetActualDataLength() < width * height * 4)
            return S_OK;
        long n = 0;
        int y = kBlockTop + kBlock / 2;
        // Rows are stored from the bottom: y = 60 is row 419 of a 480-line picture and row 515 of
        // a 576-line one.
        const BYTE* row = data + static_cast<size_t>(height - 1 - y) * kWidth * 4;
        // Byte 1 of an RGB32 pixel is green. Halfway between black and white is far enough from
        // both to survive the coding loss.
        for (int bit = 0; bit < kBits; ++bit)
            if (row[BlockCenterX(bit) * 4 + 1] > 128)
                n |= 1L << bit;
        REFERENCE_TIME start = -1, stop = -1;
        if (FAILED(pSample->GetTime(&start, &stop)))
            start = -1;
        // Receive runs on a streaming thread while the test reads. Both vectors grow under one
        // lock, so an index means the same picture in each.
        std::lock_guard lock(m_mutex);
        m_frames.push_back(n);
        m_starts.push_back(start);
        return S_OK;
    }
    // Only notes the end for the test to poll; a flush does not clear it.
    STDMETHODIMP EndOfStream() override {
        ended = true;
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override { return CBaseInputPin::BeginFlush(); }
    STDMETHODIMP EndFlush() override { return CBaseInputPin::EndFlush(); }
    // Returns a copy taken under the lock, so the caller can walk it while pictures still arrive.
    std::vector<long> Frames() {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    // The start time of each picture (-1 for one without).
    std::vector<REFERENCE_TIME> Starts() {
        std::lock_guard lock(m_mutex);
        return m_starts;
    }
    std::atomic<bool> ended{false};

private:
    std::mutex m_mutex;
    std::vector<long> m_frames;
    std::vector<REFERENCE_TIME> m_starts;
};

class FrameSink : public CBaseFilter {
public:
    explicit FrameSink(HRESULT* phr)
        : CBaseFilter(TEXT("Frame Sink"), nullptr, &m_lock, CLSID_TestCounterSource, phr), m_pin(this, &m_lock, phr) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    FrameSinkPin& pin() { return m_pin; }

private:
    // Declared before the pin, so that the lock outlives the pin that uses it.
    CCritSec m_lock;
    FrameSinkPin m_pin;
};

// A new object starts with no references, so this query takes its first and the returned pointer
// owns it. A null object gives null.
inline IBaseFilter* AsFilter(CUnknown* object) {
    IBaseFilter* f = nullptr;
    if (object)
        object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&f));
    return f;
}

// A filter made by a kit's creation function, as a filter.
inline IBaseFilter* New(CUnknown* (*create)(LPUNKNOWN, HRESULT*)) {
    HRESULT hr = S_OK;
    return AsFilter(create(nullptr, &hr));
}

// The pin with that name (as QueryPinInfo gives it).
inline IPin* PinOf(IBaseFilter* filter, const char16_t* name) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)))
        return nullptr;
    IPin* pin = nullptr;
    IPin* found = nullptr;
    // The matching pin keeps the reference from Next, which passes to the caller; every other pin
    // is released at once. No match gives null.
    while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_INFO info{};
        pin->QueryPinInfo(&info);
        if (info.pFilter)
            info.pFilter->Release();
        if (std::u16string(reinterpret_cast<const char16_t*>(info.achName)) == name)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

// The callers release the pin they get and count on null past the last one.
inline IPin* NthPin(IBaseFilter* filter, PIN_DIRECTION dir, int n = 0) {
    return telvio::dshowtest::FindPinOf(filter, dir, n);
}

using telvio::dshowtest::DirectGraph;

// The kit's splitter and MPEG decoder behind `source`, the pictures into a new frame sink (`sink`); the splitter's
// video pin back (the caller releases it), or null when a connection fails.
inline IPin* DecodeVideoInto(DirectGraph& graph, IBaseFilter* source, FrameSink** sink) {
    HRESULT hr = S_OK;
    IBaseFilter* splitter = graph.Add(New(CreateZedevMpegSplitter));
    IBaseFilter* decoder = graph.Add(New(CreateZedevMpeg2Decoder));
    *sink = new FrameSink(&hr);
    IBaseFilter* sinkFilter = graph.Add(AsFilter(*sink));
    // The sink is already handed out at this point, but there is no pin to release yet.
    if (graph.Connect(source, splitter) != S_OK)
        return nullptr;
    // Asked for only now, because the splitter has its output pins only while its input is
    // connected.
    IPin* video = PinOf(splitter, u"Video");
    IPin* decoderIn = NthPin(decoder, PINDIR_INPUT);
    // The video pin is connected directly, since the splitter may have an audio output too and the
    // choice must not depend on pin order.
    const bool connected =
        video && decoderIn && video->Connect(decoderIn, nullptr) == S_OK && graph.Connect(decoder, sinkFilter) == S_OK;
    if (decoderIn)
        decoderIn->Release();
    // On failure the reference is dropped here, so null also means there is nothing for the caller
    // to release.
    if (!connected && video) {
        video->Release();
        video = nullptr;
    }
    return video;
}

// Encodes `frames` counter pictures (with the tone) into a file through the encoder filter; true when the run
// ended with every picture encoded.
inline bool EncodeCounterFile(const char16_t* windowsName, long frames, ENCODER_STATUS* status) {
    DirectGraph graph;
    HRESULT hr = S_OK;
    IBaseFilter* video = graph.Add(AsFilter(new CounterSource(frames, 0, &hr)));
    // Three pictures last 0.1001 s, about one piece, so both streams end together.
    IBaseFilter* tone = graph.Add(AsFilter(new ToneSource(frames / 3, &hr)));
    IBaseFilter* encoder = graph.Add(AsFilter(CreateMotivaEncoder(nullptr, &hr)));
    IFileSinkFilter* sink = nullptr;
    encoder->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink));
    sink->SetFileName(reinterpret_cast<LPCOLESTR>(windowsName), nullptr);
    sink->Release();
    IEncoderControl* control = nullptr;
    encoder->QueryInterface(IID_IEncoderControl, reinterpret_cast<void**>(&control));
    // Input 0 takes the pictures and input 1 the tone. The chain stops at the first failure, so a
    // graph with a missing connection is never run.
    bool ok = graph.Connect(video, encoder, 0, 0) == S_OK && graph.Connect(tone, encoder, 0, 1) == S_OK &&
              graph.Run() == S_OK;
    // The limit counts nominal sleeps: 3000 rounds of 20 ms.
    for (DWORD waited = 0; ok && waited < 60000; waited += 20) {
        control->GetStatus(status);
        if (status->state == 0 && status->framesEncoded >= frames)
            break;
        // Real time: the encoder runs unpaced, also when the test has switched the process to virtual time.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Stricter than the wait, which also ends on more pictures than asked for.
    ok = ok && status->framesEncoded == frames;
    graph.Stop();
    control->Release();
    return ok;
}

// The frame number drawn in a picture given by its pixel reader (x, y from the top) -> luma-like value.
template <class Pixel> long ReadFrameNumber(Pixel green) {
    // Samples the same points as FrameSinkPin, but leaves the row order and pixel format to the
    // reader it is given.
    long n = 0;
    for (int bit = 0; bit < kBits; ++bit)
        if (green(BlockCenterX(bit), kBlockTop + kBlock / 2) > 128)
            n |= 1L << bit;
    return n;
}

} // namespace telvio::codeckittest
