// The capture window's wave-in device: its default format, a format asked for, and a sequence's sound buffers.
#include "capaudio.h"

#include "capsession.h"
#include "capstatus.h"
#include "capwindow.h"

#include <algorithm>
#include <cstring>

namespace telvio::vfw::capture {

namespace {

// The wave-in device's format bits (44.1 kHz 16-bit stereo, 22.05 kHz 16-bit mono).
constexpr DWORD kWave44Stereo16 = 0x0800;
constexpr DWORD kWave22Mono16 = 0x0040;
// This caps the number of sound buffers a session may queue; PrepareSound clamps the requested
// count to it.
constexpr UINT kMaxAudioBuffers = 16;

} // namespace

// The zeroed caps carry the failure case: with no device, or when the query fails, dwFormats stays
// 0 and the last branch picks 11025 Hz 8-bit mono. audioFormat is thus filled in even when
// audioHardware is false.
void DefaultAudio(CapWindow& w) {
    WAVEINCAPSA caps{};
    w.audioHardware = waveInGetNumDevs() > 0 && waveInGetDevCapsA(0, &caps, sizeof caps) == MMSYSERR_NOERROR;
    WAVEFORMATEX& f = w.audioFormat;
    f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    if (caps.dwFormats & kWave44Stereo16) {
        f.nChannels = 2;
        f.nSamplesPerSec = 44100;
        f.wBitsPerSample = 16;
    } else if (caps.dwFormats & kWave22Mono16) {
        f.nChannels = 1;
        f.nSamplesPerSec = 22050;
        f.wBitsPerSample = 16;
    } else {
        f.nChannels = 1;
        f.nSamplesPerSec = 11025;
        f.wBitsPerSample = 8;
    }
    // Both derived fields must agree with the three chosen above. Stereo 16-bit at 44100 Hz gives
    // 2 * 16 / 8 = 4 bytes a block and 176400 bytes a second.
    f.nBlockAlign = static_cast<WORD>(f.nChannels * f.wBitsPerSample / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
}

// wp is the byte count of the structure at lp. Sixteen bytes reach up to wBitsPerSample, so a
// caller may pass the shorter PCM structure that has no cbSize.
BOOL SetAudioFormat(CapWindow& w, WPARAM wp, LPARAM lp) {
    const auto* f = reinterpret_cast<const WAVEFORMATEX*>(lp);
    if (!f || wp < 16)
        return FALSE;
    WAVEFORMATEX copy{};
    // At most the caller's own byte count is read, and nothing beyond WAVEFORMATEX is kept. PCM
    // has no extra bytes, so cbSize is cleared whatever the caller put there.
    std::memcpy(&copy, f, std::min<std::size_t>(wp, sizeof copy));
    copy.cbSize = 0;
    // Only what the wave-in device can record.
    if (copy.wFormatTag != WAVE_FORMAT_PCM ||
        waveInOpen(nullptr, WAVE_MAPPER, &copy, 0, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR) {
        Error(w, IDS_CAP_WAVE_OPEN_ERROR, "The wave-in device cannot record that format.");
        return FALSE;
    }
    if (w.Capturing()) {
        Error(w, IDS_CAP_BUSY, "The capture window is capturing.");
        return FALSE;
    }
    w.audioFormat = copy;
    return TRUE;
}

// On each failure the error is told and EndSession is called here, so the caller only has to
// return.
bool PrepareSound(CapWindow& w, Session& s) {
    s.waveFormat = w.audioFormat;
    // The event resets itself after each wait; the device signals it through CALLBACK_EVENT, so it
    // has to exist before waveInOpen.
    s.waveEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const MMRESULT r =
        waveInOpen(&s.wave, WAVE_MAPPER, &s.waveFormat, reinterpret_cast<DWORD_PTR>(s.waveEvent), 0, CALLBACK_EVENT);
    if (r != MMSYSERR_NOERROR) {
        s.wave = nullptr;
        Error(w, IDS_CAP_WAVE_OPEN_ERROR, Format("The wave-in device cannot record (error %u).", r));
        EndSession(w, s, 0, false);
        return false;
    }
    DWORD size = s.parms.dwAudioBufferSize;
    // The size is cut down to whole blocks but never below one. At 22050 Hz 16-bit mono a quarter
    // second is 44100 / 4 = 11025 bytes, which becomes 11024; a request of 3 bytes with 4-byte
    // blocks becomes 4.
    if (size == 0)
        size = s.waveFormat.nAvgBytesPerSec / 4; // a quarter of a second
    size = std::max<DWORD>(size - size % s.waveFormat.nBlockAlign, s.waveFormat.nBlockAlign);
    // A request of 0 means 4 buffers; otherwise 1 becomes 2 and 40 becomes 16.
    const UINT count =
        std::clamp<UINT>(s.parms.wNumAudioRequested ? s.parms.wNumAudioRequested : 4, 2, kMaxAudioBuffers);
    // Both vectors get their full size before the loop, because the device keeps the addresses of
    // queued headers and data. Resizing either one while buffers are queued would leave it with
    // dangling pointers.
    s.waveHeaders.assign(count, WAVEHDR{});
    s.waveData.assign(count, std::vector<char>(size));
    for (UINT i = 0; i < count; ++i) {
        WAVEHDR& h = s.waveHeaders[i];
        h.lpData = s.waveData[i].data();
        h.dwBufferLength = size;
        if (waveInPrepareHeader(s.wave, &h, sizeof h) != MMSYSERR_NOERROR ||
            waveInAddBuffer(s.wave, &h, sizeof h) != MMSYSERR_NOERROR) {
            Error(w, IDS_CAP_WAVE_ADD_ERROR, "The wave-in device took no buffer.");
            EndSession(w, s, 0, false);
            return false;
        }
    }
    if (s.audio == nullptr && s.file) {
        AVISTREAMINFOA info{};
        info.fccType = streamtypeAUDIO;
        // Rate over scale is the number of blocks a second: 176400 / 4 = 44100 for 16-bit stereo
        // at 44.1 kHz.
        info.dwScale = s.waveFormat.nBlockAlign;
        info.dwRate = s.waveFormat.nAvgBytesPerSec;
        info.dwSampleSize = s.waveFormat.nBlockAlign;
        info.dwSuggestedBufferSize = size;
        info.dwQuality = static_cast<DWORD>(-1);
        if (AVIFileCreateStreamA(s.file, &s.audio, &info) != AVIERR_OK ||
            AVIStreamSetFormat(s.audio, 0, &s.waveFormat, sizeof s.waveFormat) != AVIERR_OK) {
            Error(w, IDS_CAP_FILE_OPEN_ERROR, Format("The capture file %s cannot be set up.", s.path.c_str()));
            EndSession(w, s, 0, false);
            return false;
        }
    }
    return true;
}

} // namespace telvio::vfw::capture
