// CMJPEGRequestQueue: the frames handed to the codec, in order, until the driver has finished with them.
// Receive is the only producer, the completion thread the only consumer.
#pragma once

#include "dshow/strmif.h"
#include "vt2mjpeg/vt2mjpeg.h"
#include "windows.h"

// One queued frame. The driver reads and writes the descriptor and the overlapped record through 32-bit
// addresses, so a request lives in the low arena (Create/Destroy).
struct CMJPEGRequest {
    IMediaSample* sample; // a reference is held while the request is queued
    HANDLE event;         // manual-reset, the overlapped record's event
    MJPEG_BUFFER_DESCRIPTOR descriptor;
    OVERLAPPED overlapped;
    CMJPEGRequest* next;

    // A request for the sample (no reference taken yet), or null when memory or the event cannot be had.
    static CMJPEGRequest* Create(IMediaSample* sample);
    // Closes the event and frees the request; the sample is not touched.
    static void Destroy(CMJPEGRequest* request);
};

class CMJPEGRequestQueue {
public:
    CMJPEGRequestQueue();
    ~CMJPEGRequestQueue();
    CMJPEGRequestQueue(const CMJPEGRequestQueue&) = delete;
    CMJPEGRequestQueue& operator=(const CMJPEGRequestQueue&) = delete;

    bool Valid() const { return m_hasItems && m_empty && m_belowLimit; }

    // A request for the sample (no reference taken yet), a finished one made ready again where one is kept, so
    // a frame costs no allocation; null when memory or the event cannot be had.
    CMJPEGRequest* NewRequest(IMediaSample* sample);
    // Keeps a request the driver has finished with (its event set, off the queue) for the next frame.
    void Recycle(CMJPEGRequest* request);

    // 0: no limit.
    void SetLimit(LONG limit);
    void Append(CMJPEGRequest* request);
    // Takes the head off the queue; null when empty.
    CMJPEGRequest* RemoveHead();
    CMJPEGRequest* Head();
    // The head request's sample with a reference added (the frame the codec shows); null when empty.
    IMediaSample* HeadSample();
    LONG Count();
    // The sum of (stop - start) over the queued samples; samples without times count 0.
    REFERENCE_TIME Latency();

    HANDLE HasItemsEvent() const { return m_hasItems; }
    HANDLE EmptyEvent() const { return m_empty; }
    HANDLE BelowLimitEvent() const { return m_belowLimit; }

private:
    CRITICAL_SECTION m_lock;
    CMJPEGRequest* m_head = nullptr;
    CMJPEGRequest* m_tail = nullptr;
    CMJPEGRequest* m_spare = nullptr; // finished requests, linked by `next`
    LONG m_spareCount = 0;
    LONG m_count = 0;
    LONG m_limit = 0;
    HANDLE m_hasItems;
    HANDLE m_empty;
    HANDLE m_belowLimit;
};
