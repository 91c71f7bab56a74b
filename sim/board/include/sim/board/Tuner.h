// The PLL tuner on the I2C bus.
//
// A programming transfer is [divider high, divider low, control byte, band byte]; the divider N (15 bits)
// counts 62.5 kHz steps of the local oscillator, which sits the tuner's intermediate frequency above the
// picture carrier: the tuned frequency is N x 62.5 kHz - IF. A transfer of fewer than two bytes (the probe)
// leaves the tuning alone. Reading gives the status byte: bit 6 the PLL lock, set once the tuner has been
// programmed; bits 0-2 the AFC window of the carrier the tuner sees (World::Receive): 2 on the carrier,
// 1 or 3 a little below or above it, 0 or 4 farther away, 0 with no carrier.
#pragma once

#include "sim/board/I2cBus.h"
#include "sim/signal/World.h"

#include <cstdint>
#include <vector>

namespace telvio::sim {

class Tuner : public I2cDevice {
public:
    static constexpr std::int64_t kStepHz = 62'500;
    static constexpr std::uint8_t kLockBit = 0x40;

    Tuner(const World& world, std::int64_t intermediateHz);

    bool Select(bool read) override;
    bool WriteByte(std::uint8_t value) override;
    std::uint8_t ReadByte() override;
    void EndTransfer(bool stop) override;

    bool Programmed() const { return programmed_; }
    std::uint16_t Divider() const { return divider_; }
    std::uint8_t ControlByte() const { return control_; }
    std::uint8_t BandByte() const { return band_; }
    std::int64_t IntermediateHz() const { return intermediateHz_; }
    // The picture-carrier frequency the tuner is set to (0 before programming).
    std::int64_t TunedHz() const;
    Reception Receive() const;
    std::uint8_t Status() const;

private:
    const World& world_;
    std::int64_t intermediateHz_;
    std::vector<std::uint8_t> pending_;
    bool programmed_ = false;
    std::uint16_t divider_ = 0;
    std::uint8_t control_ = 0;
    std::uint8_t band_ = 0;
};

} // namespace telvio::sim
