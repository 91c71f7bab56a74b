// The end of a capture session: the driver's stream, the wave-in device and the file let go.
#include "capsession.h"

#include "capwindow.h"

namespace telvio::vfw::capture {

void EndSession(CapWindow& w, Session& s, DWORD framesWritten, bool writeFailed) {
    if (s.streamInit) {
        SendDriverMessage(s.in, DVM_STREAM_STOP, 0, 0);
        SendDriverMessage(s.in, DVM_STREAM_RESET, 0, 0);
        SendDriverMessage(s.in, DVM_STREAM_FINI, 0, 0);
        s.streamInit = false;
    }
    for (VIDEOHDR& h : s.videoHeaders) {
        if (!h.lpData)
            continue;
        if (s.yuy2)
            SendDriverMessage(s.in, DVM_STREAM_FREEBUFFER, reinterpret_cast<LPARAM>(h.lpData), 0);
        else
            VirtualFree(h.lpData, 0, MEM_RELEASE);
        h.lpData = nullptr;
    }
    if (s.wave) {
        waveInReset(s.wave);
        for (WAVEHDR& h : s.waveHeaders)
            if (h.dwFlags & WHDR_PREPARED)
                waveInUnprepareHeader(s.wave, &h, sizeof h);
        waveInClose(s.wave);
        s.wave = nullptr;
    }
    if (s.audio)
        AVIStreamRelease(s.audio);
    if (s.video)
        AVIStreamRelease(s.video);
    s.audio = s.video = nullptr;
    if (s.file) {
        AVIFileRelease(s.file); // finishes the file
        s.file = nullptr;
        bool keep = framesWritten > 0;
        if (keep && writeFailed) {
            // What was written before the failure stays only when it reads back as a file.
            PAVIFILE check = nullptr;
            keep = AVIFileOpenA(&check, s.path.c_str(), OF_READ, nullptr) == AVIERR_OK;
            if (check)
                AVIFileRelease(check);
        }
        if (!keep)
            DeleteFileA(s.path.c_str());
        std::lock_guard<std::mutex> guard(w.statusLock);
        w.status.fCapFileExists = keep;
    }
}

} // namespace telvio::vfw::capture
