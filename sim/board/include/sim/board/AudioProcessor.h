// The TV-sound processor on the I2C bus: a demodulator and a DSP, each a file of 16-bit registers.
//
// Transfers: [0x00, value high, value low] writes the control register (0x8000 resets, clearing both files;
// 0 runs); [subaddress, register high, register low, value high, value low] writes a register, subaddress
// 0x10 (or 0x11) for the demodulator, 0x12 (or 0x13) for the DSP; [subaddress, register high, register low]
// followed by a two-byte read (high byte first) reads one, 0x11 (or 0x10) from the demodulator, 0x13 (or
// 0x12) from the DSP. Another subaddress is refused.
//
// Registers computed from the station the tuner receives (everything else reads back as written):
// - demodulator 0x007E: the sound standard detected under the standard code written to demodulator 0x0020
//   (1 automatic: the code that fits the station; another code: itself when it fits the station, else 0);
//   0 with no sound carrier or before a standard was written;
// - demodulator 0x0023: NICAM, bit 0 the carrier, bits 1-4 the mode code (0 stereo, 1 bilingual, 2 mono);
// - demodulator 0x0200: analog stereo identification, bit 6 stereo, bit 8 bilingual;
// - DSP 0x0018: the same as a signed pilot level, +100 stereo, -100 bilingual, 0 mono;
// - DSP 0x001F: version (high byte) and revision (low byte).
//
// The main output (what the board's audio connector carries to the sound card's line in): DSP 0x000A routes
// it, the high byte the source (0 the FM/AM demodulator, 1 NICAM, 2 the external input, which carries nothing
// here), the low byte the matrix (0x00 sound A, 0x10 sound B, 0x20 stereo, 0x30 mono); DSP 0x0007 bits 4-15
// set its volume, 2032 full and 0 silent. Both are 0 at power-on and after a reset, so the output is silent
// until the card is set up. A source gives sound only while the demodulator runs a standard that fits the
// station (NICAM only under a NICAM standard on a NICAM station).
#pragma once

#include "sim/board/I2cBus.h"
#include "sim/signal/World.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace telvio::sim {

class AudioProcessor : public I2cDevice {
public:
    static constexpr std::uint8_t kControl = 0x00;
    static constexpr std::uint8_t kDemodWrite = 0x10;
    static constexpr std::uint8_t kDemodRead = 0x11;
    static constexpr std::uint8_t kDspWrite = 0x12;
    static constexpr std::uint8_t kDspRead = 0x13;

    static constexpr std::uint16_t kStandardSelect = 0x0020;
    static constexpr std::uint16_t kStandardDetected = 0x007E;
    static constexpr std::uint16_t kNicamStatus = 0x0023;
    static constexpr std::uint16_t kStereoIdent = 0x0200;
    static constexpr std::uint16_t kPilotLevel = 0x0018;
    static constexpr std::uint16_t kVersion = 0x001F;
    static constexpr std::uint16_t kMainVolume = 0x0007;
    static constexpr std::uint16_t kMainRoute = 0x000A;
    static constexpr int kFullVolume = 2032;

    // `sound` tells which station's sound reaches the processor now (null: none).
    AudioProcessor(std::uint8_t version, std::uint8_t revision, std::function<const Station*()> sound);

    bool Select(bool read) override;
    bool WriteByte(std::uint8_t value) override;
    std::uint8_t ReadByte() override;
    void EndTransfer(bool stop) override;

    std::uint16_t Control() const { return control_; }
    std::uint16_t ReadDemod(std::uint16_t reg) const;
    std::uint16_t ReadDsp(std::uint16_t reg) const;
    // The sound standard the demodulator runs (the value of demodulator 0x007E).
    std::uint16_t DetectedStandard() const;
    // Renders `frames` interleaved stereo frames of the main output, sample index firstSample onwards.
    void RenderOutput(std::uint64_t firstSample, std::uint32_t sampleRate, std::int16_t* stereo,
                      std::size_t frames) const;

private:
    std::uint8_t version_;
    std::uint8_t revision_;
    std::function<const Station*()> sound_;
    std::uint16_t control_ = 0;
    std::map<std::uint16_t, std::uint16_t> demod_;
    std::map<std::uint16_t, std::uint16_t> dsp_;
    std::vector<std::uint8_t> bytes_;
    std::uint8_t readSub_ = 0;
    std::uint16_t readReg_ = 0;
    int readIndex_ = 0;
};

} // namespace telvio::sim
