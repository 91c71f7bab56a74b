// The kit's MPEG splitter base: an input pin that pulls the stream from an upstream IAsyncReader on its own
// thread (waiting while a time-shift source says its file still grows), the program-stream parser with the
// stream's frame rate, frame count and duration, and output pins made at connection: "Video" and "Audio".
//
// Each output pin delivers through a queue and a thread of its own, so a downstream filter that holds a sample
// (a video renderer waiting for the picture's time) holds back neither the reading nor the other stream. Who
// owns what:
// - The queue belongs to its pin and lives as long as the pin. Its thread runs while the filter is not
//   stopped: started by the pin's Active, joined by its Inactive (Stop) and by BreakConnect and the pin's
//   destructor. Downstream filters are stopped before the splitter, so a delivery that blocks there has
//   returned by then.
// - The reading thread only queues: payloads, the end of the stream and new segments, in order per pin. It
//   waits while a pin's queue holds more than its limit; a flush or a stop releases that wait.
// - A flush (application thread) empties the queue, passes the flush downstream at once (which releases a
//   blocked delivery) and, at its end, waits until the thread has finished what it was doing.
#pragma once

#include "codeckit/MpegPsParser.h"
#include "dshow/amfilter.h"
#include "dshow/ctlutil.h"

#include <atomic>
#include <memory>
#include <vector>

class CBaseSplitterFilter;

// The parser of the splitter: program stream in, elementary packets out, with what it learnt of the stream.
class CMpegParser {
public:
    CMpegParser();
    virtual ~CMpegParser() = default;
    telvio::codeckit::CMpegPsParser& Stream() { return m_ps; }
    void Reset(LONGLONG position = 0) { m_ps.Reset(position); }

    LONGLONG m_llDuration = 0; // 100 ns
    LONG m_lFrameCount = 0;
    float m_fFrameRate = 0;   // frames per second
    LONGLONG m_llBitRate = 0; // multiplex, bits per second: measured over the stream where its times tell
    telvio::codeckit::SequenceInfo m_sequence;
    bool m_bHasVideo = false;
    bool m_bHasAudio = false;
    LONGLONG m_llFirstPts = -1;    // 90 kHz, the earliest stream's first stamp: time 0 of the samples
    LONGLONG m_llEndPts = -1;      // 90 kHz, where the last picture or sound frame ends; -1 when unknown
    LONGLONG m_llTimedLength = -1; // the stream length that m_llEndPts was found at
    int m_nAudioRate = 0;
    int m_nAudioChannels = 0;
    int m_nAudioFrameSamples = 1152;

private:
    telvio::codeckit::CMpegPsParser m_ps;
};

// A reader of the input that takes the place of the input pin's own pull thread: a splitter built on the base
// sets one on its input pin; it then delivers what it reads through the splitter's Parse and EndOfInput.
class CSplitterPull {
public:
    virtual ~CSplitterPull() = default;
    virtual HRESULT ConnectReader(IPin* upstream) = 0;
    virtual HRESULT DisconnectReader() = 0;
    virtual HRESULT StartReading() = 0;
    virtual HRESULT StopReading() = 0;
    // Restarts reading at the byte position.
    virtual HRESULT SeekReading(LONGLONG position) = 0;
};

class CSplitterOutputPin : public CBaseOutputPin {
public:
    CSplitterOutputPin(CBaseSplitterFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, const CMediaType& mt);
    ~CSplitterOutputPin() override;
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
    // The splitter's own sequential allocator first; the downstream pin's only when that is refused.
    HRESULT InitAllocator(IMemAllocator** ppAlloc) override;
    HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override;
    // Start and stop the delivery thread (with the allocator's commit and decommit).
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT BreakConnect() override;
    // Queues a copy of the payload; the delivery thread copies it into samples (split when larger than a
    // buffer). S_FALSE while flushing, VFW_E_WRONG_STATE when stopped, or what downstream last refused with.
    HRESULT DeliverPayload(const BYTE* data, size_t size, REFERENCE_TIME start, bool timed, bool discontinuity);
    // Queued behind the payloads while the thread runs; directly downstream otherwise.
    HRESULT DeliverEndOfStream() override;
    HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
    // Passed downstream at once; what waits in the queue is dropped.
    HRESULT DeliverBeginFlush() override;
    HRESULT DeliverEndFlush() override;

    // The reading thread waits while a pin's queue spans more than this much stream time: more than the sound
    // lies behind the pictures in a multiplex, and little enough that the reading does not run far ahead of
    // playback (a reader that caught up with a growing file before it grew would take it for a whole one).
    static constexpr REFERENCE_TIME kQueueSpan = 10000000;
    // ... or holds this many bytes of payload (streams without times).
    static constexpr size_t kQueueLimit = 4 << 20;
    // What the queue holds now (bytes of payload).
    size_t QueuedBytes() const;

    class CDeliveryQueue;

private:
    CBaseSplitterFilter* m_splitter;
    CMediaType m_type;
    IUnknown* m_pPosition = nullptr;
    std::unique_ptr<CDeliveryQueue> m_queue;
};

class CSplitterInputPin : public CBasePin, public CAMThread {
public:
    CSplitterInputPin(CBaseSplitterFilter* filter, CCritSec* lock, HRESULT* phr);
    ~CSplitterInputPin() override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    // Starts the pull thread (the filter does so when it leaves the stopped state).
    HRESULT StartPull();
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

    IAsyncReader* Reader() const { return m_pReader; }
    // Replaces the pin's pull thread (set before the pin connects; the puller outlives the pin's use of it).
    void SetPull(CSplitterPull* pull) { m_pPull = pull; }
    CSplitterPull* Pull() const { return m_pPull; }
    // A seek in two steps, so that nothing is read between the outputs' flush and their new segment: the first
    // stops a running reader and sets the position; the second starts it again there. `reading` says whether the
    // filter has left the stopped state.
    void StopForSeek(LONGLONG position, bool reading);
    HRESULT ResumeAfterSeek();
    LONGLONG Position() const { return m_llStart; }

private:
    enum Command { CMD_STOP, CMD_RUN, CMD_EXIT };
    DWORD ThreadProc() override;
    void Pull();
    bool UpstreamGrowing();

    CBaseSplitterFilter* m_splitter;
    IAsyncReader* m_pReader = nullptr;
    LONGLONG m_llStart = 0;
    CSplitterPull* m_pPull = nullptr;
    bool m_bResume = false; // set by StopForSeek: ResumeAfterSeek starts the reader again
};

class CBaseSplitterFilter : public CBaseFilter {
public:
    CBaseSplitterFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr);
    ~CBaseSplitterFilter() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    const AMOVIESETUP_FILTER* GetSetupData() override { return nullptr; }
    // The stream operations: packets in stream order, the end, and the reset at a seek.
    virtual HRESULT CreateOutputPins();
    virtual HRESULT DeliverPacket(const telvio::codeckit::PesPacket& packet);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME start);
    virtual HRESULT CheckInputType(const CMediaType* pmt);
    // Reads the stream's start (parser set-up, output pins).
    virtual HRESULT CompleteConnect(IPin* pPin);
    virtual LONGLONG GetDuration();
    virtual LONG GetFrameCount();
    virtual float GetFrameRate();
    virtual CMpegParser* CreateParser();
    virtual HRESULT BreakConnect();
    // The seeking object of an output pin (its inner unknown, holding one reference).
    virtual IUnknown* CreateSeeking(CSplitterOutputPin* pin, LPUNKNOWN owner, HRESULT* phr);

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

    CMpegParser* Parser() const { return m_pParser.get(); }
    CSplitterInputPin* InputPin() { return &m_input; }
    // Seeking from an output pin: start in 100 ns. A stream with time stamps is searched for the group of
    // pictures that shows the start; one without has the byte position proportional to the length.
    HRESULT SeekTime(REFERENCE_TIME start);
    // Restarts reading at a byte position; the outputs are flushed and get a new segment at `start`.
    HRESULT SeekToByte(REFERENCE_TIME start, LONGLONG position);
    // Feeds a piece of the stream to the parser (from the pull thread).
    HRESULT Parse(const BYTE* data, size_t size, bool discontinuity);
    // Gives the last piece of an ended stream to the parser and ends the outputs.
    void EndOfInput();

protected:
    // Finds where the stream ends in time from its last bytes; false when they carry no time stamp.
    bool MeasureEnd(IAsyncReader* reader, LONGLONG total);
    // The byte position to read from so that the pictures at `start` come out.
    LONGLONG PositionOfTime(IAsyncReader* reader, LONGLONG total, REFERENCE_TIME start);

    CCritSec m_csFilter;
    CCritSec m_csDuration; // the parser's duration fields, from any application thread
    CSplitterInputPin m_input;
    std::unique_ptr<CMpegParser> m_pParser;
    CSplitterOutputPin* m_pVideo = nullptr;
    CSplitterOutputPin* m_pAudio = nullptr;
    // Output pins taken away when the input was disconnected. A pin's references are the filter's, so whoever
    // enumerated it may still hold it: it lives, unconnected, as long as the filter does.
    std::vector<std::unique_ptr<CSplitterOutputPin>> m_retiredPins;
    bool m_bMpeg2 = false;
    bool m_bVideoCD = false;
    // Set by seeks and state changes on the application thread, read by the reading thread.
    std::atomic<bool> m_bDiscontinuity{true};
    std::atomic<REFERENCE_TIME> m_rtSegmentStart{0};
};
