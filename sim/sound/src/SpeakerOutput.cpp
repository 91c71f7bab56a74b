/*
 * Produces the stereo stream for the speakers from the card's line in and a queue of wave-out
 * samples. QueueWaveOut converts samples to the output rate as they arrive; the device's callback
 * runs Mix, which renders the next stretch of line in and adds the front of the queue. These can
 * run on different threads, so one lock guards the queue and the play position. Get tries to open
 * the device once per process and remembers a failure.
 */
#include "sim/sound/SpeakerOutput.h"

#include "sim/sound/SoundCard.h"

#if TELVIO_HAVE_SDL2
#include <SDL.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace telvio::sim {

namespace {

// The line-in signal is rendered this far behind the present, so the board has the samples.
constexpr std::uint64_t kLagFrames = SpeakerOutput::kRate / 20;
// Output that falls further behind than this starts again near the present.
constexpr std::uint64_t kMaxLagFrames = SpeakerOutput::kRate / 2;

} // namespace

// TELVIO_DISPLAY set to "none" wins over a display that is present, and an empty display variable
// counts as unset.
bool SpeakerOutput::Wanted() {
#if TELVIO_HAVE_SDL2
    const char* audio = std::getenv("TELVIO_AUDIO");
    if (audio && std::strcmp(audio, "none") == 0)
        return false;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* desktop = std::getenv("TELVIO_DISPLAY");
    if (desktop && std::strcmp(desktop, "none") == 0)
        return false;
    return (display && *display) || (wayland && *wayland);
#else
    return false;
#endif
}

SpeakerOutput* SpeakerOutput::Get() {
    static std::mutex once;
    static std::unique_ptr<SpeakerOutput> output;
    static bool tried = false;
    std::lock_guard<std::mutex> guard(once);
    if (!tried) {
        tried = true;
        if (Wanted()) {
            std::unique_ptr<SpeakerOutput> opened(new SpeakerOutput);
            if (opened->OpenDevice())
                output = std::move(opened);
        }
    }
    return output.get();
}

std::unique_ptr<SpeakerOutput> SpeakerOutput::CreateWithoutDevice() {
    return std::unique_ptr<SpeakerOutput>(new SpeakerOutput);
}

SpeakerOutput::~SpeakerOutput() {
#if TELVIO_HAVE_SDL2
    // Closing stops the callback before lock_ and waveOut_ are destroyed. A zero device_ means
    // that nothing was opened and the audio subsystem is not held.
    if (device_) {
        SDL_CloseAudioDevice(device_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
#endif
}

#if TELVIO_HAVE_SDL2
namespace {

// Whether the kernel offers a sound card to ALSA: without one, probing it only prints its complaints.
bool AlsaCardPresent() {
    // With the error code, a missing directory gives an empty loop and so false, not an exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/snd", ec))
        if (entry.path().filename().string().rfind("pcmC", 0) == 0)
            return true;
    return false;
}

// Starts SDL's audio on a driver that has a device: the one SDL_AUDIODRIVER names, else a sound server's or the
// kernel's, never its dummy or disk drivers. False when there is none: the machine has no speakers then.
bool StartAudio() {
    // A driver named by the user is taken as it is, with no fallback to the others.
    const char* chosen = std::getenv("SDL_AUDIODRIVER");
    if (chosen && *chosen)
        return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    for (const char* driver : {"pipewire", "pulseaudio", "alsa"}) {
        bool offered = false;
        for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i)
            offered = offered || std::strcmp(SDL_GetAudioDriver(i), driver) == 0;
        if (!offered || (std::strcmp(driver, "alsa") == 0 && !AlsaCardPresent()))
            continue;
        SDL_SetHint(SDL_HINT_AUDIODRIVER, driver);
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            continue;
        // A driver can start and still list no outputs; it is shut down again so that the next one
        // can be tried.
        if (SDL_GetNumAudioDevices(0) > 0)
            return true;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    return false;
}

} // namespace
#endif

bool SpeakerOutput::OpenDevice() {
#if TELVIO_HAVE_SDL2
    if (!StartAudio())
        return false;
    SDL_AudioSpec want{};
    SDL_AudioSpec have{};
    want.freq = static_cast<int>(kRate);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = &SpeakerOutput::Callback;
    want.userdata = this;
    // The 0 allows no changes to the format, so SDL converts where needed and Mix can rely on
    // 16-bit stereo at kRate.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!device_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    // SDL opens devices paused.
    SDL_PauseAudioDevice(device_, 0);
    return true;
#else
    return false;
#endif
}

// A stereo frame takes 4 bytes, so 4096 bytes are 1024 frames.
void SpeakerOutput::Callback(void* self, std::uint8_t* stream, int bytes) {
    auto* output = static_cast<SpeakerOutput*>(self);
    output->Mix(reinterpret_cast<std::int16_t*>(stream), static_cast<std::size_t>(bytes) / 4);
}

// Converts the rate by repeating or skipping samples, without interpolation. 100 frames at 24000
// become 200, and output frame 5 takes input frame 2. When the queue is full, the rest of the new
// samples is dropped and the older ones stay.
void SpeakerOutput::QueueWaveOut(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) {
    if (!samples || frames == 0 || rate == 0 || (channels != 1 && channels != 2))
        return;
    const std::size_t out = static_cast<std::size_t>(static_cast<std::uint64_t>(frames) * kRate / rate);
    std::lock_guard<std::mutex> guard(lock_);
    for (std::size_t i = 0; i < out && waveOut_.size() / 2 < kMaxQueuedFrames; ++i) {
        const std::size_t from =
            std::min(frames - 1, static_cast<std::size_t>(static_cast<std::uint64_t>(i) * rate / kRate));
        const std::int16_t left = samples[from * static_cast<std::size_t>(channels)];
        const std::int16_t right = channels == 2 ? samples[from * 2 + 1] : left;
        waveOut_.push_back(left);
        waveOut_.push_back(right);
    }
}

std::size_t SpeakerOutput::QueuedWaveOutFrames() {
    std::lock_guard<std::mutex> guard(lock_);
    return waveOut_.size() / 2;
}

void SpeakerOutput::Mix(std::int16_t* stereo, std::size_t frames) {
    if (!stereo)
        return;
    std::fill(stereo, stereo + 2 * frames, std::int16_t{0});
    SoundCard* card = SoundCard::Current();
    const std::uint64_t now = SoundCard::SampleIndexNow(kRate);
    const std::uint64_t wanted = now > kLagFrames ? now - kLagFrames : 0;
    std::uint64_t first;
    {
        // Calls normally continue where the last one ended, so line in has no gaps. With now at
        // 100000, wanted is 97600; a position of 73000 is over 24000 behind that and jumps to
        // 97600, while 74000 carries on. The lock is released before rendering, so QueueWaveOut
        // need not wait for the board.
        std::lock_guard<std::mutex> guard(lock_);
        if (!started_ || nextSample_ + kMaxLagFrames < wanted || nextSample_ > now)
            nextSample_ = wanted;
        started_ = true;
        first = nextSample_;
        nextSample_ += frames;
    }
    if (!card || !card->Present())
        return;
    card->RenderSpeakers(first, kRate, stereo, frames);
    std::int32_t gain[2];
    card->SpeakerGain(SoundSource::WaveOut, gain);
    std::lock_guard<std::mutex> guard(lock_);
    // Samples leave the queue even at gain 0, so muted sound keeps its time. They are pushed in
    // pairs, so one check per frame is enough; when the queue runs out, line in goes on alone.
    for (std::size_t i = 0; i < frames && !waveOut_.empty(); ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            const std::int64_t wave = std::int64_t{waveOut_.front()} * gain[ch] / 65536;
            waveOut_.pop_front();
            const std::int64_t sum = stereo[2 * i + ch] + wave;
            // Two loud signals can exceed 16 bits: 30000 + 10000 is held at 32767 and does not
            // wrap to a negative value.
            stereo[2 * i + ch] = static_cast<std::int16_t>(std::clamp<std::int64_t>(sum, -32768, 32767));
        }
    }
}

} // namespace telvio::sim
