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

#include "codeckit/MpegParser.h"
#include "codeckit/SplitterInputPin.h"
#include "codeckit/SplitterOutputPin.h"
#include "codeckit/SplitterPull.h"
#include "dshow/amfilter.h"
#include "dshow/ctlutil.h"

#include <atomic>
#include <memory>
#include <vector>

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
    std::vector<BYTE> m_swapped; // an LPCM packet's samples turned little-endian
    bool m_bMpeg2 = false;
    bool m_bVideoCD = false;
    // Set by seeks and state changes on the application thread, read by the reading thread.
    std::atomic<bool> m_bDiscontinuity{true};
    std::atomic<REFERENCE_TIME> m_rtSegmentStart{0};
};
