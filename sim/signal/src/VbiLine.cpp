#include "sim/signal/VbiLine.h"

#include "sim/signal/CaptionScript.h"

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace telvio::sim {

namespace {

constexpr int kRunInCycles = 7;
constexpr int kCaptionRunInStart = kCaptionFirstCrest - kCaptionSamplesPerBit / 2;
constexpr int kCaptionRunInEnd =
    kCaptionFirstCrest + kCaptionSamplesPerBit * (kRunInCycles - 1) + kCaptionSamplesPerBit / 2;
// The cells of the start bit 1 and the data bits; the two zero start bits fill the gap after the run-in.
constexpr int kCaptionStartBitOne = kCaptionFirstDataBitCentre - kCaptionSamplesPerBit / 2 - kCaptionSamplesPerBit;
constexpr int kCaptionDataEnd = kCaptionFirstDataBitCentre - kCaptionSamplesPerBit / 2 + 16 * kCaptionSamplesPerBit;
constexpr int kCaptionEdgeHalfWidth = 4;

constexpr int kTeletextBits = (2 + 1 + 42) * 8;

std::uint8_t Level(std::uint8_t low, std::uint8_t high, double fraction) {
    return static_cast<std::uint8_t>(std::lround(low + (high - low) * fraction));
}

// The run-in's level at each phase of its cycle, worked out once.
const std::array<double, kCaptionSamplesPerBit>& RunInLevels() {
    static const std::array<double, kCaptionSamplesPerBit> levels = [] {
        std::array<double, kCaptionSamplesPerBit> l{};
        for (int phase = 0; phase < kCaptionSamplesPerBit; ++phase)
            l[static_cast<std::size_t>(phase)] =
                0.5 * (1 + std::cos(2 * std::numbers::pi * phase / kCaptionSamplesPerBit));
        return l;
    }();
    return levels;
}

// The caption's NRZ part before smoothing: start bits and data, 1 or 0.
int CaptionBitAt(int n, std::uint16_t data) {
    if (n < kCaptionRunInEnd || n >= kCaptionDataEnd)
        return 0;
    if (n < kCaptionStartBitOne)
        return 0;
    int cell = (n - kCaptionStartBitOne) / kCaptionSamplesPerBit;
    if (cell == 0)
        return 1;
    return (data >> (cell - 1)) & 1;
}

} // namespace

void MakeBlankVbiLine(std::uint8_t* out, const VbiLevels& levels) {
    std::memset(out, levels.blank, kVbiSamplesPerLine);
}

void MakeCaptionLine(CaptionPair pair, std::uint8_t* out, const VbiLevels& levels) {
    const std::uint16_t data = static_cast<std::uint16_t>(pair.first | pair.second << 8);
    const auto& runIn = RunInLevels();
    int sum = 0;
    for (int n = 0; n < kVbiSamplesPerLine; ++n) {
        double fraction = 0;
        if (n >= kCaptionRunInStart && n < kCaptionRunInEnd) {
            // One whole number of samples per cycle, so every crest has the same value.
            int phase = (n - kCaptionFirstCrest + kCaptionSamplesPerBit * kRunInCycles) % kCaptionSamplesPerBit;
            fraction = runIn[static_cast<std::size_t>(phase)];
        } else if (n >= kCaptionRunInEnd) {
            // The window's sum carried along the line: the bit entering on the right in, the one leaving out.
            if (n == kCaptionRunInEnd)
                for (int k = -kCaptionEdgeHalfWidth; k <= kCaptionEdgeHalfWidth; ++k)
                    sum += CaptionBitAt(n + k, data);
            else
                sum +=
                    CaptionBitAt(n + kCaptionEdgeHalfWidth, data) - CaptionBitAt(n - kCaptionEdgeHalfWidth - 1, data);
            fraction = static_cast<double>(sum) / (2 * kCaptionEdgeHalfWidth + 1);
        }
        out[n] = Level(levels.blank, levels.captionHigh, fraction);
    }
}

void MakeTeletextLine(const TeletextPacket& packet, std::uint8_t* out, const VbiLevels& levels) {
    std::array<std::uint8_t, 45> bytes{};
    bytes[0] = 0x55;
    bytes[1] = 0x55;
    bytes[2] = kTeletextFramingCode;
    for (std::size_t i = 0; i < packet.size(); ++i)
        bytes[3 + i] = packet[i];
    // Each sample averages the ideal signal at eight taps spread over the two samples around it (edges
    // about two samples long): sample n uses taps 4n to 4n + 7, tap t sitting at (t - 4) / 4 + 1/8 samples.
    constexpr int kTapsPerSample = 4;
    constexpr int kWindow = 8;
    constexpr int kTaps = kTapsPerSample * kVbiSamplesPerLine + kWindow;
    std::array<std::uint8_t, kTaps> taps{};
    long long boundary = static_cast<long long>(kTeletextFirstBitStart) * 4096; // start of the next bit
    long long bit = -1;
    for (int t = 0; t < kTaps; ++t) {
        long long position = static_cast<long long>(t - kTapsPerSample) * 1024 + 512;
        while (position >= boundary) {
            ++bit;
            boundary += kTeletextSamplesPerBitQ12;
        }
        taps[t] = bit >= 0 && bit < kTeletextBits ? (bytes[bit / 8] >> (bit % 8)) & 1 : 0;
    }
    std::array<std::uint8_t, kWindow + 1> level;
    for (int i = 0; i <= kWindow; ++i)
        level[i] = Level(levels.teletextLow, levels.teletextHigh, static_cast<double>(i) / kWindow);
    for (int n = 0; n < kVbiSamplesPerLine; ++n) {
        int sum = 0;
        for (int t = 0; t < kWindow; ++t)
            sum += taps[kTapsPerSample * n + t];
        out[n] = level[sum];
    }
}

VbiContent RenderVbiLine(const Station& station, const FieldTime& time, int line, std::uint8_t* out,
                         const VbiLevels& levels) {
    const StandardInfo& info = Describe(station.standard);
    if (!station.noiseOnly) {
        if (info.lines == 525 && !station.captions.empty() && line == kCaptionLine) {
            MakeCaptionLine(CaptionPairForField(station, time), out, levels);
            return VbiContent::Caption;
        }
        if (info.lines == 625 && !station.teletext.empty()) {
            auto packet = TeletextPacketFor(station.name, station.teletext, time.field, line,
                                            SecondsOfDay(time, station.standard));
            if (packet) {
                MakeTeletextLine(*packet, out, levels);
                return VbiContent::Teletext;
            }
        }
    }
    MakeBlankVbiLine(out, levels);
    return VbiContent::Blank;
}

} // namespace telvio::sim
