// The external JPEG codec chip, reached over the codec engine's bus: a file of 1024 byte registers.
//
// Bus ports: 1 the address high bits, 2 the address low byte, 3 the data at that address (the address does
// not advance). Every register reads back what was written except: 0x001 bit 7, busy, set for the three
// reads that follow a load command (0x80 written to 0x000); 0x008, the status of the last field (0 while
// nothing is compressed). The coded fields' volume counters land in 0x016-0x019 and 0x01E-0x021. A reset (the reset
// line pulsed) returns the registers to the power-on state.
#pragma once

#include <array>
#include <cstdint>

namespace telvio::sim {

class JpegCodec {
public:
    static constexpr int kRegisters = 1024;
    static constexpr std::uint16_t kLoad = 0x000;
    static constexpr std::uint16_t kBusy = 0x001;
    static constexpr std::uint16_t kMode = 0x003;
    static constexpr std::uint16_t kStatus = 0x008;
    static constexpr std::uint8_t kModePowerOn = 0xA4;

    JpegCodec();

    void WritePort(int port, std::uint8_t value);
    std::uint8_t ReadPort(int port);
    void Reset();

    std::uint16_t Address() const { return address_; }
    std::uint8_t Register(std::uint16_t address) const { return regs_[address & (kRegisters - 1)]; }
    int Loads() const { return loads_; }

    // What the chip reports about the field it just coded: the two volume counters (bits) and the status
    // (bit 0: the field overflowed).
    void SetFieldResult(std::uint32_t volume1, std::uint32_t volume2, std::uint8_t status);
    std::uint16_t Word(std::uint16_t address) const {
        return static_cast<std::uint16_t>(Register(address) << 8 | Register(static_cast<std::uint16_t>(address + 1)));
    }

private:
    std::array<std::uint8_t, kRegisters> regs_{};
    std::uint16_t address_ = 0;
    int busyReads_ = 0;
    int loads_ = 0;
};

} // namespace telvio::sim
