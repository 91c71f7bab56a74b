// CCaptureEngine: the card side of a capture stream. Compressed frames come from the MJPEG driver through the
// card API's pass-through, uncompressed pictures from the card API's capture surfaces.
#pragma once

#include "dshow/amvideo.h"
#include "vt2mjpeg/vt2mjpeg.h"

struct CCaptureRequest;

class CCaptureEngine {
public:
    enum Mode { Compressed = 0, Uncompressed = 1 };

    // Selects the board's capture configuration.
    explicit CCaptureEngine(DWORD context);
    ~CCaptureEngine();
    CCaptureEngine(const CCaptureEngine&) = delete;
    CCaptureEngine& operator=(const CCaptureEngine&) = delete;

    // Fails on the first step that fails, after undoing what the earlier steps did at the driver.
    HRESULT Configure(const VIDEOINFOHEADER& vih, double quality, DWORD counterAddress);
    HRESULT Start();
    HRESULT Halt();
    HRESULT Stop();
    // False when the card refused the buffer (or it cannot be addressed in 32 bits).
    bool Queue(CCaptureRequest* request);

    Mode GetMode() const { return m_Mode; }
    const VIDEOINFOHEADER& Header() const { return m_Header; }
    bool Configured() const { return m_Configured; }

    // Parameter values, for a stream of this header and quality.
    static bool FiftyHertz(LONG height, bool* fifty);
    static LONG TargetSize(double quality, bool fifty);

private:
    LONG Command(DWORD code, void* data, DWORD length);
    void DetachCounter();

    DWORD m_Context;
    Mode m_Mode = Compressed;
    VIDEOINFOHEADER m_Header{};
    bool m_Configured = false;
    bool m_CounterAttached = false;
    // Driver-visible scratch: the parameter record and one word, below 4 GiB.
    struct Scratch {
        MJPEG_PARAMS params;
        DWORD word;
    };
    Scratch* m_pScratch = nullptr;
};
