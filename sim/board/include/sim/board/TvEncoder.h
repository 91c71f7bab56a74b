// The TV-output encoder on the I2C bus: 20 byte registers behind an auto-incrementing register pointer.
// [register, value...] writes from that register on (the initialisation sends all twenty in one transfer);
// [register] then a read returns the registers from there on. Registers past 19 are refused.
#pragma once

#include "sim/board/RegisterDevice.h"

#include <array>
#include <cstdint>

namespace telvio::sim {

class TvEncoder : public RegisterDevice<20> {
public:
    std::uint8_t ReadByte() override;

    std::uint8_t Register(int reg) const { return regs_[static_cast<std::size_t>(reg % kRegisters)]; }
    // Register 0 bits 0-2: the output standard the encoder produces (as the driver programs it).
    int OutputStandardBits() const { return regs_[0] & 0x07; }

private:
};

} // namespace telvio::sim
