// The video decoder on the I2C bus: 128 byte registers behind an auto-incrementing register pointer.
//
// Transfers: [register, value...] writes from that register on; [register] then a read returns registers from
// there on. Every register reads back what was written except:
// - register 0, the status, computed from the source on the selected input (see Status());
// - register 20 bit 6, read-only: set while the selected source is a SECAM signal;
// - register 61, the identification: 9 for variant 1, 2 for variant 0, whatever was written.
// The low nibble of register 2 is the input multiplexer; the board says what each setting carries.
#pragma once

#include "sim/board/InputSignal.h"
#include "sim/board/RegisterDevice.h"

#include <array>
#include <cstdint>

namespace telvio::sim {

class VideoDecoder : public RegisterDevice<128> {
public:
    static constexpr std::uint8_t kIdentificationVariant1 = 9;
    static constexpr std::uint8_t kIdentificationVariant0 = 2;

    VideoDecoder(const DecoderInputs& inputs, int variant);

    std::uint8_t ReadByte() override;

    int Variant() const { return variant_; }
    // The value a read of the register gives now.
    std::uint8_t Read(int reg) const;
    // The value last written (register 0 and the read-only bits as written).
    std::uint8_t Latched(int reg) const { return regs_[static_cast<std::size_t>(reg & 0x7F)]; }

    // Status register 0:
    //   bit 7 always set; no signal: 0xA0 (bit 5).
    //   Signal: 0x83 (bit 1 horizontal lock), bit 4 for a 525-line source, and by colour system: NTSC adds
    //   0x04, and 0x08 while register 21 is not 0; 625-line PAL adds 0x0C; SECAM and other 525-line systems
    //   (PAL-M) add nothing (SECAM sets register 20 bit 6 instead).
    std::uint8_t Status() const;

    std::uint8_t Mux() const { return static_cast<std::uint8_t>(regs_[2] & 0x0F); }
    InputSignal Signal() const { return inputs_.SignalForMux(Mux()); }
    // Register 17 as a signed level offset.
    int Brightness() const { return static_cast<std::int8_t>(regs_[17]); }
    // Registers 16, 21 and 22: contrast, saturation and hue, signed like the brightness.
    int Contrast() const { return static_cast<std::int8_t>(regs_[16]); }
    int Saturation() const { return static_cast<std::int8_t>(regs_[21]); }
    int Hue() const { return static_cast<std::int8_t>(regs_[22]); }
    // Register 63 bit 1: the decoder slices VBI lines through to the capture port.
    bool VbiEnabled() const { return (regs_[63] & 0x02) != 0; }
    // Register 4 bit 0: the tuner's sound is muted (boards without an audio processor).
    bool TunerSoundMuted() const { return (regs_[4] & 0x01) != 0; }
    // Register 20 bit 7 set: the decoder is set up for a 525-line standard.
    bool ConfiguredFor525() const { return (regs_[20] & 0x80) != 0; }

private:
    const DecoderInputs& inputs_;
    int variant_;
};

} // namespace telvio::sim
