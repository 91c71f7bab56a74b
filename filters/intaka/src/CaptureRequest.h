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
