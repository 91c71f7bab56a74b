// A source the test drives by hand: one output pin offering a given "dmb1" type, whose samples the test fills
// and delivers from its own thread with the times and flags it wants. It counts the quality messages the
// downstream filter sends it.
#pragma once

#include "dshow/amfilter.h"
#include "dshow/amvideo.h"
#include "vfw/vfw.h"
#include "vtfilters/LinkType.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace vtmjpgtest {

inline constexpr GUID CLSID_TestPushSource = {
    0x5E0C1A01, 0x2B3C, 0x4D5E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x01}};

// Samples in ordinary heap memory, which on this platform lies above 4 GiB: what an upstream filter with an
// allocator of its own may hand on.
class CHeapAllocator : public CBaseAllocator {
public:
    explicit CHeapAllocator(HRESULT* phr) : CBaseAllocator(NAME("heap allocator"), nullptr, phr) {}
    // Free does nothing, so the samples and their blocks have to go here.
    ~CHeapAllocator() override { ReallyFree(); }

protected:
    HRESULT Alloc() override {
        HRESULT hr = CBaseAllocator::Alloc();
        // S_FALSE means that the properties have not changed since the last allocation: the
        // existing samples serve again, and the caller sees plain success.
        if (FAILED(hr) || hr == S_FALSE)
            return SUCCEEDED(hr) ? S_OK : hr;
        // Before the guard is taken, because ReallyFree locks the same non-recursive mutex.
        ReallyFree();
        std::lock_guard<std::mutex> guard(m_mutex);
        for (LONG i = 0; i < m_lCount; ++i) {
            // Each sample gets a vector of its own. When m_blocks grows, the inner vectors move
            // but their storage stays put, so pointers already given to samples remain valid.
            m_blocks.emplace_back(static_cast<size_t>(m_lSize));
            HRESULT shr = S_OK;
            AddFree(new CMediaSample("heap sample", this, &shr, m_blocks.back().data(), m_lSize));
            ++m_lAllocated;
        }
        return S_OK;
    }
    // Called by the base class on decommit; the memory is kept so that a later commit with the
    // same properties can reuse it.
    void Free() override {}
    void ReallyFree() {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Samples go before the blocks they point into. Only those on the free list are deleted,
        // so no sample may still be out when this runs.
        while (CMediaSample* s = RemoveFree()) {
            delete s;
            --m_lAllocated;
        }
        m_blocks.clear();
    }

private:
    std::vector<std::vector<BYTE>> m_blocks;
};

class CPushPin : public CBaseOutputPin {
public:
    CPushPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
        : CBaseOutputPin(NAME("push"), filter, lock, phr, u"Out") {}

    // To be called before connecting, since the pin offers and accepts exactly this type.
    // `frameTime` is in units of 100 ns: 333667 is about 29.97 frames per second.
    void SetType(LONG width, LONG height, REFERENCE_TIME frameTime, LONG buffers, LONG bufferSize) {
        m_type.InitMediaType();
        m_type.SetType(&MEDIATYPE_Video);
        // The usual FOURCC subtype: the code in the first field, the rest fixed.
        GUID sub{FOURCC_dmb1, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
        m_type.SetSubtype(&sub);
        m_type.SetFormatType(&FORMAT_VideoInfo);
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(m_type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        std::memset(vih, 0, sizeof *vih);
        vih->AvgTimePerFrame = frameTime;
        vih->bmiHeader.biSize = 40;
        vih->bmiHeader.biWidth = width;
        vih->bmiHeader.biHeight = height;
        vih->bmiHeader.biPlanes = 1;
        vih->bmiHeader.biBitCount = 24;
        vih->bmiHeader.biCompression = FOURCC_dmb1;
        m_buffers = buffers;
        m_bufferSize = bufferSize;
    }
    // The pin's own heap allocator instead of the one the input offers.
    void UseHeapMemory() { m_heap = true; }
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** out) override {
        if (!m_heap)
            return CBaseOutputPin::DecideAllocator(pin, out);
        HRESULT hr = S_OK;
        auto* allocator = new CHeapAllocator(&hr);
        // A new allocator has no references. This one holds it through the query, which adds the
        // caller's own; after the release below, a failed query leaves nothing behind.
        allocator->NonDelegatingAddRef();
        hr = allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(out));
        allocator->NonDelegatingRelease();
        if (FAILED(hr))
            return hr;
        ALLOCATOR_PROPERTIES p{};
        hr = DecideBufferSize(*out, &p);
        if (SUCCEEDED(hr))
            hr = pin->NotifyAllocator(*out, FALSE);
        // The caller must not be left with an allocator that the input pin did not accept.
        if (FAILED(hr)) {
            (*out)->Release();
            *out = nullptr;
        }
        return hr;
    }
    HRESULT CheckMediaType(const CMediaType* pmt) override { return *pmt == m_type ? S_OK : E_FAIL; }
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
        if (iPosition != 0)
            return VFW_S_NO_MORE_ITEMS;
        *pmt = m_type;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* p) override {
        p->cBuffers = m_buffers;
        p->cbBuffer = m_bufferSize;
        p->cbAlign = 1;
        ALLOCATOR_PROPERTIES actual{};
        return alloc->SetProperties(p, &actual);
    }
    // Counts only famine messages at proportion 1000 with a positive lateness; others are accepted
    // but not counted. The counter is atomic because messages may arrive on a thread other than
    // the test's.
    STDMETHODIMP Notify(IBaseFilter*, Quality q) override {
        if (q.Type == Famine && q.Proportion == 1000 && q.Late > 0)
            ++famine;
        return S_OK;
    }
    // The base output pin answers flush calls with E_UNEXPECTED; here they succeed and do nothing.
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

    // Fills a sample with `data` and hands it on; the downstream filter's answer (E_FAIL without a buffer).
    HRESULT Push(const std::vector<BYTE>& data, REFERENCE_TIME start, REFERENCE_TIME stop, bool times = true,
                 bool preroll = false) {
        IMediaSample* sample = nullptr;
        // Waits while all buffers are in use and fails once the allocator is decommitted.
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        BYTE* buffer = nullptr;
        sample->GetPointer(&buffer);
        // Data longer than the buffer is cut off: 5000 bytes into a buffer of 4000 deliver 4000.
        // With the default buffer size of 1 a single byte would go out, so SetType has to give a
        // real size.
        const LONG length = static_cast<LONG>(std::min<size_t>(data.size(), static_cast<size_t>(sample->GetSize())));
        if (length > 0)
            std::memcpy(buffer, data.data(), static_cast<size_t>(length));
        sample->SetActualDataLength(length);
        if (times)
            sample->SetTime(&start, &stop);
        else
            sample->SetTime(nullptr, nullptr);
        sample->SetPreroll(preroll ? TRUE : FALSE);
        hr = Deliver(sample);
        // Deliver leaves this reference with the caller. Kept, it would hold the buffer, and with
        // 8 buffers the ninth push would wait forever.
        sample->Release();
        return hr;
    }

    std::atomic<int> famine{0};

private:
    CMediaType m_type;
    bool m_heap = false;
    LONG m_buffers = 8;
    LONG m_bufferSize = 1;
};

class CPushSource : public CBaseFilter {
public:
    CPushSource()
        : CBaseFilter(NAME("Push source"), nullptr, &m_lock, CLSID_TestPushSource), m_pin(this, &m_lock, &m_hr) {}
    int GetPinCount() override { return 1; }
    // No reference is added, as the base classes expect; the pin is a member and lives as long as
    // the filter.
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    CPushPin& Out() { return m_pin; }
    // The stream time the filters of the graph see.
    REFERENCE_TIME Now() {
        // Fails when the filter has no clock, which the caller sees as -1.
        CRefTime t;
        return SUCCEEDED(StreamTime(t)) ? static_cast<REFERENCE_TIME>(t) : -1;
    }

private:
    // The lock and the result stand before the pin, whose constructor is given their addresses.
    CCritSec m_lock;
    HRESULT m_hr = S_OK;
    CPushPin m_pin;
};

// The frames of an AVI file's first video stream, through AVIFile.
inline std::vector<std::vector<BYTE>> ReadFrames(const std::string& windowsPath, size_t most) {
    std::vector<std::vector<BYTE>> frames;
    AVIFileInit();
    PAVIFILE file = nullptr;
    if (AVIFileOpenA(&file, windowsPath.c_str(), OF_READ, nullptr) == 0) {
        PAVISTREAM stream = nullptr;
        if (AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == 0) {
            const LONG length = AVIStreamLength(stream);
            for (LONG i = 0; i < length && frames.size() < most; ++i) {
                LONG bytes = 0;
                // Called without a buffer, this only asks for the size. Empty or unreadable frames
                // are skipped, so after one of them the index in the result no longer equals the
                // frame number in the stream.
                if (AVIStreamRead(stream, i, 1, nullptr, 0, &bytes, nullptr) != 0 || bytes <= 0)
                    continue;
                std::vector<BYTE> frame(static_cast<size_t>(bytes));
                if (AVIStreamRead(stream, i, 1, frame.data(), bytes, &bytes, nullptr) == 0)
                    frames.push_back(std::move(frame));
            }
            // Released from the inside out: stream, file, then the library. A file that does not
            // open gives an empty result.
            AVIStreamRelease(stream);
        }
        AVIFileRelease(file);
    }
    AVIFileExit();
    return frames;
}

} // namespace vtmjpgtest
