// An I2C device with a bank of byte registers behind a register pointer: the first byte of a write sets the
// pointer, the following bytes fill registers from there on. Reads are the device's own.
#pragma once

#include <array>
#include <cstdint>

#include "sim/board/I2cBus.h"

namespace telvio::sim {

template <int N> class RegisterDevice : public I2cDevice {
public:
    static constexpr int kRegisters = N;

    bool Select(bool read) override {
        if (!read)
            expectRegister_ = true;
        return true;
    }
    bool WriteByte(std::uint8_t value) override {
        if (expectRegister_) {
            if (value >= kRegisters)
                return false;
            pointer_ = value;
            expectRegister_ = false;
            return true;
        }
        if (pointer_ >= kRegisters)
            return false;
        regs_[pointer_++] = value;
        return true;
    }
    void EndTransfer(bool stop) override {
        (void)stop;
        expectRegister_ = true;
    }

protected:
    std::array<std::uint8_t, kRegisters> regs_{};
    std::uint8_t pointer_ = 0;
    bool expectRegister_ = true; // the next written byte is the register number
};

} // namespace telvio::sim
