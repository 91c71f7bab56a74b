// CMJPEGCueDecoder: the picture of the frame a paused decoder shows, as a packed bitmap (header and 24-bit
// bottom-up pixels) in a sample of its own, which the scaler holds while the graph stays paused: the frame at
// the position of a pause from Stop or of a seek while paused (the card shows frames only while it plays), or
// the frame the card shows when a running graph pauses. Called from the streaming thread and from the thread
// that pauses the graph, so it keeps a lock of its own.
#pragma once

#include "dshow/streams.h"
#include "vfw/vfw.h"

class CMJPEGCueDecoder {
public:
    CMJPEGCueDecoder() = default;
    ~CMJPEGCueDecoder();
    CMJPEGCueDecoder(const CMJPEGCueDecoder&) = delete;
    CMJPEGCueDecoder& operator=(const CMJPEGCueDecoder&) = delete;

    // Opens a decompressor for frames of `input` and makes room for one picture; false when either fails (the
    // cue is then an empty sample).
    bool Begin(const BITMAPINFOHEADER& input);
    void End();
    // A sample with the picture of `frame`, or with no data when there is none or it cannot be decoded; null
    // only when no sample can be had. The caller owns the reference.
    IMediaSample* Decode(IMediaSample* frame);

private:
    CCritSec m_lock;
    BITMAPINFOHEADER m_in{};
    BITMAPINFOHEADER m_out{};
    HIC m_hic = nullptr;
    IMemAllocator* m_pAllocator = nullptr;
};
