// CScalerPausedFrame: the picture a paused playback graph shows. The hardware MJPEG decoder hands the scaler the
// frame at the paused position (a packed bitmap) once after a pause from Stop and after each seek while paused;
// until it came (or the stream ended) the scaler's pause is not complete. The picture is what the still-image
// interface answers while the graph stays paused.
#pragma once

#include "windows.h"

#include <mutex>
#include <vector>

class CScalerPausedFrame {
public:
    CScalerPausedFrame();
    ~CScalerPausedFrame();
    CScalerPausedFrame(const CScalerPausedFrame&) = delete;
    CScalerPausedFrame& operator=(const CScalerPausedFrame&) = delete;

    // A frame is to come: the one held is dropped and the pause waits.
    void Expect();
    // Takes the picture (header and pixels) when one is awaited; a sample that is no whole 24-bit picture leaves
    // none. The wait ends. False when no picture was awaited.
    bool Take(const BYTE* data, LONG length);
    // No frame comes (end of stream, stop, run): the wait ends, with the picture held if any (none after Drop).
    void Complete();
    void Drop();
    // True once no frame is awaited, waiting up to `milliseconds` for it.
    bool Wait(DWORD milliseconds);
    // A copy of the picture into `buffer` when `buffer` holds `*size` bytes or more; the size alone without a
    // buffer. False when no picture is held.
    bool Copy(ULONG* size, BYTE* buffer);
    bool Held();

private:
    std::mutex m_lock;
    std::vector<BYTE> m_picture;
    bool m_awaited = false;
    HANDLE m_arrived; // manual reset, set while nothing is awaited
};
