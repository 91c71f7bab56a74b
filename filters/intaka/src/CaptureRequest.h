// CCaptureRequest: one buffer on its way through the card. The driver reads and writes the descriptor through
// a 32-bit address, so requests live in the low arena (Create/Destroy).
#pragma once

#include "dshow/strmif.h"
#include "vt2mjpeg/vt2mjpeg.h"

struct CCaptureRequest {
    IMediaSample* sample;
    HANDLE event; // manual-reset, the overlapped record's event
    MJPEG_BUFFER_DESCRIPTOR descriptor;
    OVERLAPPED overlapped;

    // Takes the sample's reference; null (the sample untouched) when memory or the event cannot be had.
    static CCaptureRequest* Create(IMediaSample* sample);
    // Releases the sample, closes the event and frees the request.
    static void Destroy(CCaptureRequest* request);
};

// Requests kept for reuse between the queue thread, which takes them, and the completion thread, which gives
// them back: one request per buffer at the card, without an allocation and an event per frame.
class CCaptureRequestPool {
public:
    CCaptureRequestPool();
    ~CCaptureRequestPool();
    CCaptureRequestPool(const CCaptureRequestPool&) = delete;
    CCaptureRequestPool& operator=(const CCaptureRequestPool&) = delete;

    // A request for the sample (its event reset, its records cleared), or null.
    CCaptureRequest* Take(IMediaSample* sample);
    // Releases the request's sample and keeps the request.
    void Give(CCaptureRequest* request);
    // Frees the requests kept.
    void Clear();

private:
    CRITICAL_SECTION m_lock;
    CCaptureRequest* m_free[64];
    int m_count = 0;
};
