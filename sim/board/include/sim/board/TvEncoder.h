// The TV-output encoder on the I2C bus: 20 byte registers behind an auto-incrementing register pointer.
// [register, value...] writes from that register on (the initialisation sends all twenty in one transfer);
// [register] then a read returns the registers from there on. Registers past 19 are refused.
#pragma once

#include "sim/board/I2cBus.h"

#include <array>
#include <cstdint>

namespace telvio::sim {

class TvEncoder : public I2cDevice {
public:
    static constexpr int kRegisters = 20;

    bool Select(bool read) override;
    bool WriteByte(std::uint8_t value) override;
    std::uint8_t ReadByte() override;
    void EndTransfer(bool stop) override;

    std::uint8_t Register(int reg) const { return regs_[static_cast<std::size_t>(reg % kRegisters)]; }
    // Register 0 bits 0-2: the output standard the encoder produces (as the driver programs it).
    int OutputStandardBits() const { return regs_[0] & 0x07; }

private:
    std::array<std::uint8_t, kRegisters> regs_{};
    std::uint8_t pointer_ = 0;
    bool expectRegister_ = true;
};

} // namespace telvio::sim
