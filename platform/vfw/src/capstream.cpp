// The capture thread: frames and sound into the file until a stop, the time limit or a failure.
#include "capstream.h"

#include "capsession.h"
#include "capstatus.h"
#include "capwindow.h"

#include <algorithm>

namespace telvio::vfw::capture {

void CALLBACK OnVideoDone(HDRVR, UINT msg, DWORD_PTR user, DWORD_PTR p1, DWORD_PTR) {
    if (msg != MM_DRVM_DATA)
        return;
    auto* s = reinterpret_cast<Session*>(user);
    {
        std::lock_guard<std::mutex> guard(s->doneLock);
        s->done.push_back(reinterpret_cast<LPVIDEOHDR>(p1));
    }
    SetEvent(s->videoEvent);
}

namespace {

// A sequence whose driver sends nothing for this long ends with an error rather than waiting on.
constexpr DWORD kFrameWaitMs = 5000;

bool AbortPressed(const CAPTUREPARMS& p) {
    // Both bits: held now, or pressed since the last look.
    auto pressed = [](int vk) { return (GetAsyncKeyState(vk) & 0x8001) != 0; };
    return (p.vKeyAbort && pressed(static_cast<int>(p.vKeyAbort & 0xFF))) ||
           (p.fAbortLeftMouse && pressed(VK_LBUTTON)) || (p.fAbortRightMouse && pressed(VK_RBUTTON));
}

// The capture thread's loop: frames and sound into the file until a stop, the time limit or a failure.
void RunSession(CapWindow& w, Session& s) {
    const DWORD usPerFrame = s.parms.dwRequestMicroSecPerFrame;
    const DWORD limitFrames =
        s.parms.fLimitEnabled && s.parms.wTimeLimit
            ? static_cast<DWORD>((static_cast<unsigned long long>(s.parms.wTimeLimit) * 1000000ull + usPerFrame / 2) /
                                 usPerFrame)
            : 0;
    DWORD written = 0, dropped = 0, waveSamples = 0;
    bool haveFirst = false, writeFailed = false;
    unsigned long long skipSamples = 0;
    DWORD firstTime = 0;
    std::size_t nextYuy2 = 0, nextWave = 0;
    AbortPressed(s.parms); // forget presses from before the start

    // A stop asked for while the sequence was being prepared ends it before its first frame.
    if (s.wave && !s.stop)
        waveInStart(s.wave);
    const DWORD start = timeGetTime();
    const LRESULT started = s.stop ? 0 : SendDriverMessage(s.in, DVM_STREAM_START, 0, 0);
    if (started != 0) {
        Error(w, IDS_CAP_DRIVER_ERROR,
              Format("The capture driver did not start (error %ld).", static_cast<long>(started)));
        s.stop = true;
    }
    DWORD lastReport = start, lastFrame = start;
    bool limitReached = false;
    while (true) {
        const bool stopping = s.stop.load();
        // Frames that came back, in order.
        for (;;) {
            LPVIDEOHDR h = nullptr;
            if (s.yuy2) {
                VIDEOHDR& next = s.videoHeaders[nextYuy2];
                if (__atomic_load_n(&next.dwFlags, __ATOMIC_ACQUIRE) & VHDR_DONE) {
                    h = &next;
                    nextYuy2 = (nextYuy2 + 1) % s.videoHeaders.size();
                }
            } else {
                std::lock_guard<std::mutex> guard(s.doneLock);
                if (!s.done.empty()) {
                    h = s.done.front();
                    s.done.pop_front();
                }
            }
            if (!h)
                break;
            lastFrame = timeGetTime();
            if (!haveFirst) {
                haveFirst = true;
                // The card may take some fields to give its first picture: the sound of the whole frame
                // periods before it is left out, so that both start within a frame time of each other.
                const unsigned long long lead = static_cast<unsigned long long>(lastFrame - start) * 1000ull;
                skipSamples = (lead / usPerFrame) * usPerFrame * s.waveFormat.nSamplesPerSec / 1000000ull;
                firstTime = h->dwTimeCaptured;
            }
            const unsigned long long ms = h->dwTimeCaptured - firstTime;
            DWORD index = static_cast<DWORD>((ms * 1000ull + usPerFrame / 2) / usPerFrame);
            if (index < written)
                index = written; // two frames in one period: the later one takes the next place
            if (limitFrames && index >= limitFrames) {
                limitReached = true;
                break;
            }
            if (CAPVIDEOCALLBACK cb = w.onVideoStream.load())
                cb(w.hwnd, h);
            if (s.video && !writeFailed) {
                if (AVIStreamWrite(s.video, static_cast<LONG>(index), 1, h->lpData, static_cast<LONG>(h->dwBytesUsed),
                                   AVIIF_KEYFRAME, nullptr, nullptr) != AVIERR_OK) {
                    writeFailed = true;
                    Error(w, IDS_CAP_FILE_WRITE_ERROR,
                          Format("The capture file %s could not be written; the disk may be full.", s.path.c_str()));
                }
            }
            dropped += index - written;
            written = index + 1;
            h->dwFlags = VHDR_PREPARED;
            if (!stopping)
                SendDriverMessage(s.in, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(h), sizeof *h);
        }
        // Sound that came back, in order, once the first picture has come (or the sequence ends without).
        while (s.wave && !s.waveHeaders.empty() && (haveFirst || stopping)) {
            WAVEHDR& h = s.waveHeaders[nextWave];
            if (!(__atomic_load_n(&h.dwFlags, __ATOMIC_ACQUIRE) & WHDR_DONE))
                break;
            nextWave = (nextWave + 1) % s.waveHeaders.size();
            if (CAPWAVECALLBACK cb = w.onWaveStream.load())
                cb(w.hwnd, &h);
            DWORD samples = h.dwBytesRecorded / s.waveFormat.nBlockAlign, from = 0;
            if (!haveFirst)
                samples = 0;
            const DWORD skip = static_cast<DWORD>(std::min<unsigned long long>(skipSamples, samples));
            skipSamples -= skip;
            from = skip;
            samples -= skip;
            if (s.audio && !writeFailed && samples) {
                if (AVIStreamWrite(s.audio, static_cast<LONG>(waveSamples), static_cast<LONG>(samples),
                                   h.lpData + static_cast<std::size_t>(from) * s.waveFormat.nBlockAlign,
                                   static_cast<LONG>(samples * s.waveFormat.nBlockAlign), AVIIF_KEYFRAME, nullptr,
                                   nullptr) != AVIERR_OK) {
                    writeFailed = true;
                    Error(w, IDS_CAP_FILE_WRITE_ERROR,
                          Format("The capture file %s could not be written; the disk may be full.", s.path.c_str()));
                }
            }
            waveSamples += samples;
            h.dwFlags &= ~WHDR_DONE;
            if (!stopping)
                waveInAddBuffer(s.wave, &h, sizeof h);
        }
        const DWORD now = timeGetTime();
        {
            std::lock_guard<std::mutex> guard(w.statusLock);
            w.status.dwCurrentVideoFrame = written;
            w.status.dwCurrentVideoFramesDropped = dropped;
            w.status.dwCurrentWaveSamples = waveSamples;
            w.status.dwCurrentTimeElapsedMS = now - start;
        }
        if (stopping)
            break;
        if (now - lastReport >= 1000) {
            lastReport = now;
            Status(w, IDS_CAP_STAT_VIDEOCURRENT,
                   Format("%lu frames (%lu dropped) captured.", static_cast<unsigned long>(written),
                          static_cast<unsigned long>(dropped)));
        }
        if (limitReached || writeFailed || AbortPressed(s.parms))
            s.stop = true;
        if (s.stop.load()) {
            // The last buffers come back once: the driver's and the wave-in device's part-filled ones.
            SendDriverMessage(s.in, DVM_STREAM_STOP, 0, 0);
            if (s.wave)
                waveInStop(s.wave);
            continue;
        }
        if (now - lastFrame > kFrameWaitMs) {
            Error(w, IDS_CAP_RECORDING_ERROR,
                  Format("The capture driver sent no frame for %lu ms.", static_cast<unsigned long>(kFrameWaitMs)));
            s.stop = true;
            continue;
        }
        HANDLE events[2] = {s.videoEvent, s.waveEvent};
        WaitForMultipleObjects(s.waveEvent ? 2 : 1, events, FALSE, s.yuy2 ? 5 : 50);
    }
    const DWORD elapsed = timeGetTime() - start;
    const bool sound = s.wave != nullptr;
    s.result = written > 0 && !writeFailed ? TRUE : FALSE;
    if (written == 0 && !writeFailed)
        Error(w, IDS_CAP_NO_FRAME_CAP_ERROR, "No frames were captured.");
    EndSession(w, s, written, writeFailed);
    if (written && s.parms.wPercentDropForError && dropped * 100 > s.parms.wPercentDropForError * (written))
        Error(w, IDS_CAP_RECORDING_ERROR,
              Format("%lu of %lu frames were dropped.", static_cast<unsigned long>(dropped),
                     static_cast<unsigned long>(written)));
    const double seconds = static_cast<double>(written) * usPerFrame / 1e6;
    Status(w, sound ? IDS_CAP_STAT_VIDEOAUDIO : IDS_CAP_STAT_VIDEOONLY,
           sound ? Format("Captured %.3f s: %lu frames (%lu dropped), %lu audio samples, in %lu ms.", seconds,
                          static_cast<unsigned long>(written), static_cast<unsigned long>(dropped),
                          static_cast<unsigned long>(waveSamples), static_cast<unsigned long>(elapsed))
                 : Format("Captured %.3f s: %lu frames (%lu dropped), in %lu ms.", seconds,
                          static_cast<unsigned long>(written), static_cast<unsigned long>(dropped),
                          static_cast<unsigned long>(elapsed)));
    Status(w, IDS_CAP_END, "");
    std::lock_guard<std::mutex> guard(w.statusLock);
    w.status.fCapturingNow = FALSE;
}

} // namespace

DWORD WINAPI CaptureThread(LPVOID parameter) {
    auto* s = static_cast<Session*>(parameter);
    std::shared_ptr<CapWindow> w = s->owner.lock();
    if (w)
        RunSession(*w, *s);
    return 0;
}

} // namespace telvio::vfw::capture
