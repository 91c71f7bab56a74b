// The capture thread: frames and sound into the file until a stop, the time limit or a failure.
#include "capstream.h"

#include "capsession.h"
#include "capstatus.h"
#include "capwindow.h"

#include <algorithm>
#include <memory>

namespace telvio::vfw::capture {

namespace {
DWORD SoundPosition(Session& s);
} // namespace

void CALLBACK OnVideoDone(HDRVR, UINT msg, DWORD_PTR user, DWORD_PTR p1, DWORD_PTR) {
    if (msg != MM_DRVM_DATA)
        return;
    auto* s = reinterpret_cast<Session*>(user);
    const DWORD heard = SoundPosition(*s);
    {
        std::lock_guard<std::mutex> guard(s->doneLock);
        s->done.emplace_back(reinterpret_cast<LPVIDEOHDR>(p1), heard);
    }
    SetEvent(s->videoEvent);
}

namespace {

// How many samples the wave-in device has recorded since its start; 0 without sound.
DWORD SoundPosition(Session& s) {
    if (!s.wave)
        return 0;
    MMTIME t{};
    t.wType = TIME_SAMPLES;
    return waveInGetPosition(s.wave, &t, sizeof t) == MMSYSERR_NOERROR && t.wType == TIME_SAMPLES ? t.u.sample : 0;
}

// Where the first frame lies on the sound's clock. The driver stamps each frame on the card's field clock, so the
// frames keep their places by their stamps; only the start is the sound's: a frame comes some time after its
// picture was taken (the driver's conversion, its delivery, this thread's wake-up), never before, so the least
// difference between the sound's position on arrival and the frame's stamp over the first two seconds is the one
// of a frame that came at once. A frame that came late, however late, cannot move it.
class SoundClock {
public:
    // Adds a frame: its time stamp (samples since the first frame's) and the sound's position when it came.
    void Add(long long stamp, long long heard) {
        if (settled_)
            return;
        const long long difference = heard - stamp;
        least_ = frames_ == 0 ? difference : std::min(least_, difference);
        settled_ = ++frames_ >= kSettle;
    }
    bool Settled() const { return settled_; }
    // Where on the sound's clock the first frame came at the soonest.
    long long Origin() const { return least_; }

private:
    static constexpr int kSettle = 60;
    int frames_ = 0;
    bool settled_ = false;
    long long least_ = 0;
};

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
    DWORD firstTime = 0;
    std::size_t nextYuy2 = 0, nextWave = 0;
    // With sound, the sound from before the first picture is left out: it is held until the clock has seen enough
    // frames to know when that picture was taken.
    SoundClock clock;
    const double rate = s.wave ? static_cast<double>(s.waveFormat.nSamplesPerSec) : 0;
    const double samplesPerFrame = rate * usPerFrame / 1e6;
    bool soundStarted = false;
    std::vector<char> held;
    const DWORD blockAlign = std::max<DWORD>(s.waveFormat.nBlockAlign, 1);
    auto writeSound = [&](const char* data, DWORD samples) {
        if (s.audio && !writeFailed && samples) {
            if (AVIStreamWrite(s.audio, static_cast<LONG>(waveSamples), static_cast<LONG>(samples),
                               const_cast<char*>(data), static_cast<LONG>(samples * blockAlign), AVIIF_KEYFRAME,
                               nullptr, nullptr) != AVIERR_OK) {
                writeFailed = true;
                Error(w, IDS_CAP_FILE_WRITE_ERROR,
                      Format("The capture file %s could not be written; the disk may be full.", s.path.c_str()));
            }
        }
        waveSamples += samples;
    };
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
            DWORD heard = 0;
            if (s.yuy2) {
                VIDEOHDR& next = s.videoHeaders[nextYuy2];
                if (__atomic_load_n(&next.dwFlags, __ATOMIC_ACQUIRE) & VHDR_DONE) {
                    h = &next;
                    heard = SoundPosition(s);
                    nextYuy2 = (nextYuy2 + 1) % s.videoHeaders.size();
                }
            } else {
                std::lock_guard<std::mutex> guard(s.doneLock);
                if (!s.done.empty()) {
                    h = s.done.front().first;
                    heard = s.done.front().second;
                    s.done.pop_front();
                }
            }
            if (!h)
                break;
            lastFrame = timeGetTime();
            if (!haveFirst) {
                haveFirst = true;
                firstTime = h->dwTimeCaptured;
            }
            const unsigned long long ms = h->dwTimeCaptured - firstTime;
            DWORD index = static_cast<DWORD>((ms * 1000ull + usPerFrame / 2) / usPerFrame);
            if (s.wave)
                clock.Add(static_cast<long long>(ms * rate / 1000.0 + 0.5), heard);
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
        // Sound that came back, in order: held until the first picture's time is known, then from that time on.
        while (s.wave && !s.waveHeaders.empty()) {
            WAVEHDR& h = s.waveHeaders[nextWave];
            if (!(__atomic_load_n(&h.dwFlags, __ATOMIC_ACQUIRE) & WHDR_DONE))
                break;
            nextWave = (nextWave + 1) % s.waveHeaders.size();
            if (CAPWAVECALLBACK cb = w.onWaveStream.load())
                cb(w.hwnd, &h);
            const DWORD samples = h.dwBytesRecorded / blockAlign;
            if (soundStarted)
                writeSound(h.lpData, samples);
            else
                held.insert(held.end(), h.lpData, h.lpData + static_cast<std::size_t>(samples) * blockAlign);
            h.dwFlags &= ~WHDR_DONE;
            if (!stopping)
                waveInAddBuffer(s.wave, &h, sizeof h);
        }
        if (s.wave && !soundStarted && haveFirst && (clock.Settled() || stopping)) {
            // The block is copied as soon as its field is in, and that field was taken over the field time before:
            // the picture shows what happened since the one before it, a frame time, whose middle lies a frame
            // before the soonest coming. The sound starts there: what was heard before is left out, and when
            // the device started later, silence stands for the part it missed, so that where the sound starts
            // does not depend on how many fields passed between its start and the first picture.
            soundStarted = true;
            const long long firstPicture = clock.Origin() - static_cast<long long>(samplesPerFrame + 0.5);
            const std::size_t heldSamples = held.size() / blockAlign;
            if (firstPicture < 0 && s.waveFormat.wFormatTag == WAVE_FORMAT_PCM) {
                const std::vector<char> silence(static_cast<std::size_t>(-firstPicture) * blockAlign,
                                                static_cast<char>(s.waveFormat.wBitsPerSample == 8 ? 0x80 : 0));
                writeSound(silence.data(), static_cast<DWORD>(-firstPicture));
            }
            const std::size_t skip =
                std::min<std::size_t>(static_cast<std::size_t>(std::max<long long>(firstPicture, 0)), heldSamples);
            writeSound(held.data() + skip * blockAlign, static_cast<DWORD>(heldSamples - skip));
            held.clear();
            held.shrink_to_fit();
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
    const std::unique_ptr<std::shared_ptr<Session>> held(static_cast<std::shared_ptr<Session>*>(parameter));
    const std::shared_ptr<Session> s = *held;
    std::shared_ptr<CapWindow> w = s->owner.lock();
    if (w)
        RunSession(*w, *s);
    return 0;
}

} // namespace telvio::vfw::capture
