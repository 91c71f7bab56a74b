// The audio switch on the I2C bus: eleven byte registers (0-10) and a status byte.
// [register, value...] writes from that register on; a register number past 10 is refused, which is how a
// processor-style three-byte selector gets no answer here. Any read gives the status byte: bit 7 always,
// bit 0 while a sound carrier reaches the tuner input. Register 5 bit 0 mutes the tuner's sound.
#pragma once

#include "sim/board/RegisterDevice.h"

#include <array>
#include <cstdint>
#include <functional>

namespace telvio::sim {

class AudioSwitch : public RegisterDevice<11> {
public:
    explicit AudioSwitch(std::function<bool()> tunerSound);

    std::uint8_t ReadByte() override;

    std::uint8_t Register(int reg) const { return regs_[static_cast<std::size_t>(reg % kRegisters)]; }
    std::uint8_t Status() const;
    bool TunerSoundMuted() const { return (regs_[5] & 0x01) != 0; }

private:
    std::function<bool()> tunerSound_;
};

} // namespace telvio::sim
