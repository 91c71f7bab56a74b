// The rates of the time-shift buffer: the audio words the time-shift capture device puts into the encoder block,
// and the one formula for how many seconds a buffer holds. The settings' minutes and data rate and the device's
// buffer time both come from here, so the panel and the time-shift bar never disagree.
#pragma once

#include <cstdint>

constexpr std::int32_t kTSAudioMode = 1;
constexpr std::int32_t kTSAudioBitrateIndex = 9;
constexpr std::int32_t kTSAudioFrequency = 44100;

// Bytes per second of the audio of a bit-rate index (0-9), doubled when the audio mode is not mono; 0 for an
// index outside the table.
constexpr std::uint32_t TSAudioBytesPerSecond(std::int32_t audioMode, std::int32_t bitrateIndex) {
    constexpr std::uint32_t kRates[] = {8192, 12288, 14336, 16384, 20480, 24576, 28672, 32768, 40960, 49152};
    if (bitrateIndex < 0 || bitrateIndex > 9)
        return 0;
    return audioMode != 0 ? 2 * kRates[bitrateIndex] : kRates[bitrateIndex];
}

// Audio and video bytes per second of the buffer.
constexpr std::uint64_t TSBytesPerSecond(std::int32_t audioMode, std::int32_t bitrateIndex, std::int32_t bitRate) {
    return TSAudioBytesPerSecond(audioMode, bitrateIndex) + static_cast<std::uint64_t>(bitRate / 8);
}

// Seconds a buffer of this many bytes holds, truncated; 0 when the rate is 0.
constexpr std::uint64_t TSBufferSeconds(std::uint64_t bufferBytes, std::int32_t audioMode, std::int32_t bitrateIndex,
                                        std::int32_t bitRate) {
    const std::uint64_t rate = TSBytesPerSecond(audioMode, bitrateIndex, bitRate);
    return rate ? bufferBytes / rate : 0;
}
