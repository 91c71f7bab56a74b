// A PCI function's configuration space (type 0 header, 256 bytes).
//
// Read-only except: the command register (bits 0-2, 6, 8), the status bits the device set (write 1 to clear
// bits 11-15), cache line size, latency timer, the interrupt line, and the BARs: writing all ones to a BAR
// makes it read back its size mask, writing its address back restores it; other addresses are not taken
// (the windows stay where the machine put them).
#pragma once

#include <array>
#include <cstdint>

namespace telvio::sim {

struct PciIdentity {
    std::uint16_t vendorId = 0;
    std::uint16_t deviceId = 0;
    std::uint8_t revision = 0;
    std::uint8_t baseClass = 0;
    std::uint8_t subClass = 0;
    std::uint8_t progIf = 0;
    std::uint16_t subsystemVendorId = 0;
    std::uint16_t subsystemId = 0;

    bool operator==(const PciIdentity&) const = default;
};

class PciConfig {
public:
    static constexpr int kBars = 6;

    explicit PciConfig(const PciIdentity& identity);

    // A 32-bit non-prefetchable memory BAR of a power-of-two size.
    void SetBar(int index, std::uint32_t address, std::uint32_t size);
    void SetInterrupt(std::uint8_t line, std::uint8_t pin);

    void Read(std::uint32_t offset, std::uint8_t* data, std::uint32_t length) const;
    void Write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length);

    std::uint32_t Bar(int index) const { return bars_[static_cast<std::size_t>(index)]; }
    std::uint16_t Command() const;
    std::uint8_t InterruptLine() const { return space_[0x3C]; }

private:
    void WriteByte(std::uint32_t offset, std::uint8_t value);
    void StoreBar(int index, std::uint32_t value);

    std::array<std::uint8_t, 256> space_{};
    std::array<std::uint32_t, kBars> bars_{};
    std::array<std::uint32_t, kBars> barSizes_{};
    std::array<std::uint32_t, kBars> barWrites_{}; // the dword written so far, assembled from bytes
};

} // namespace telvio::sim
