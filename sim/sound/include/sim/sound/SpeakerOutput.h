// What the simulated card's speakers play, on the machine's own audio output: line in (the tuned station's
// sound as the mixer routes it) and the wave-out buffers as they play, each through its volume, mute and the
// master volume. Played through SDL2 audio only when a display is present, TELVIO_AUDIO is not "none" and an
// audio device opens; headless nothing is played and the card's levels are all there is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace telvio::sim {

class SpeakerOutput {
public:
    static constexpr std::uint32_t kRate = 48000;
    // At most this much wave out waits to be played; more is dropped.
    static constexpr std::size_t kMaxQueuedFrames = kRate * 2;

    // Whether this process should play sound at all (display present, TELVIO_AUDIO not "none", SDL2 built in).
    static bool Wanted();
    // The process's output, opened on first use; null when nothing is played.
    static SpeakerOutput* Get();
    // An output without a device: the tests pull what it would play with Mix.
    static std::unique_ptr<SpeakerOutput> CreateWithoutDevice();

    ~SpeakerOutput();
    SpeakerOutput(const SpeakerOutput&) = delete;
    SpeakerOutput& operator=(const SpeakerOutput&) = delete;

    // Wave-out samples as they start to play: 16-bit, 1 or 2 channels interleaved, at `rate`.
    void QueueWaveOut(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate);
    // The next `frames` of the speakers, interleaved stereo at kRate (the device callback's work).
    void Mix(std::int16_t* stereo, std::size_t frames);
    std::size_t QueuedWaveOutFrames();

private:
    SpeakerOutput() = default;
    bool OpenDevice();
    static void Callback(void* self, std::uint8_t* stream, int bytes);

    std::mutex lock_;
    std::deque<std::int16_t> waveOut_; // interleaved stereo at kRate
    std::uint64_t nextSample_ = 0;
    bool started_ = false;
    std::uint32_t device_ = 0;
};

} // namespace telvio::sim
