// The time-shift splitter: the kit's MPEG splitter whose input reads through the growing-file pull pin, with
// the GOP index that the builder fills while recording, a duration that follows it, and output pins that seek
// through the index.
#pragma once

#include "codeckit/BaseSplitter.h"
#include "lagsplit/ZedevPullPin.h"
#include "timeshift/MotivaTSSplitter.h"

#include <atomic>

class CMPEG2SplitterFilter;

// The pull pin inside the splitter's input pin: what it reads goes to the splitter's parser.
class CImplPullPin : public CZedevPullPin, public CSplitterPull {
public:
    static constexpr LONG kBuffers = 16;
    static constexpr LONG kBufferKib = 64;

    explicit CImplPullPin(CMPEG2SplitterFilter* splitter) : m_splitter(splitter) {}
    HRESULT DecideAllocator(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    void OnError(HRESULT hr) override;
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
    void PassStarting(LONGLONG startByte) override;

    HRESULT ConnectReader(IPin* upstream) override;
    HRESULT DisconnectReader() override { return Disconnect(); }
    HRESULT StartReading() override { return Active(); }
    HRESULT StopReading() override { return Inactive(); }
    HRESULT SeekReading(LONGLONG position) override;

    // While held, a seek leaves the reading thread paused; releasing starts it again at the new position.
    void HoldRestart() { m_hold = true; }
    void ReleaseRestart();

private:
    CMPEG2SplitterFilter* m_splitter;
    bool m_hold = false;
    bool m_restartPending = false;
};

class CMPEG2SplitterFilter : public CBaseSplitterFilter, public IMotivaTSSplitter, public IMotivaTSGrowth {
public:
    static constexpr LONG kIndexCapacity = 800000;

    CMPEG2SplitterFilter(LPUNKNOWN pUnk, HRESULT* phr);
    ~CMPEG2SplitterFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    const AMOVIESETUP_FILTER* GetSetupData() override;

    HRESULT CheckInputType(const CMediaType* pmt) override;
    LONGLONG GetDuration() override;
    HRESULT CompleteConnect(IPin* pPin) override;
    LONG GetFrameCount() override;
    HRESULT BreakConnect() override;
    HRESULT DeliverPacket(const telvio::codeckit::PesPacket& packet) override;
    IUnknown* CreateSeeking(CSplitterOutputPin* pin, LPUNKNOWN owner, HRESULT* phr) override;

    // IMotivaTSSplitter
    STDMETHODIMP SetStreamValues(LONG first, LONG second) override;
    STDMETHODIMP AddGopIndexEntry(LONG n, LONGLONG position) override;
    // IMotivaTSGrowth
    STDMETHODIMP SetGrowthWait(TS_GROWTH_WAIT wait, void* context) override;

    // The process-wide GOP index.
    static LONGLONG IndexCount();
    static LONGLONG IndexEntry(LONGLONG k);

    // Seeks the input to an indexed byte position (inside a pack): reading restarts at the start of that pack.
    // Every reading pass holds video back until the first sequence header, so a seek's first picture is the
    // group's I picture.
    HRESULT SeekToIndexed(REFERENCE_TIME start, LONGLONG position, LONGLONG stopBytes);
    // Whether the stream's own time stamps are known, and the byte of the group of pictures at or before a time.
    bool HasStreamTimes() const;
    LONGLONG GroupBefore(REFERENCE_TIME start);
    // The current length as the pull pin sees it (byte time).
    REFERENCE_TIME PullDuration();
    void ResetParser();
    // A reading pass starts at the byte (on the reading thread).
    void ReadingFrom(LONGLONG startByte);
    bool IsMpeg2() const { return m_bMpeg2; }
    bool IsVideoCD() const { return m_bVideoCD; }
    bool Stopping() const { return m_State == State_Stopped; }
    bool Running() const { return m_State == State_Running; }
    // The stream time of the running graph (since its last start or seek); false without a clock.
    bool RunningStreamTime(REFERENCE_TIME* time);
    LONGLONG RememberedPosition() const { return m_llSeekPosition.load(); }

private:
    bool DetectMpeg2();
    bool UpstreamIsTimeShiftSource();

    CImplPullPin m_pull;
    std::atomic<bool> m_bWaitSequence{false};
    // The duration the index gives (100 ns), set on the encoder's thread; 0 = none yet.
    std::atomic<LONGLONG> m_llIndexDuration{0};
    std::atomic<float> m_fIndexFrameRate{0};
    std::atomic<LONGLONG> m_llSeekPosition{0};
    LONG m_lValues[2] = {};
};

CUnknown* CreateMPEG2SplitterFilter(LPUNKNOWN pUnk, HRESULT* phr);
extern const AMOVIESETUP_FILTER g_MPEG2SplitterSetup;
