/*
 * Models a PCI function's 256-byte configuration space as a byte array that the guest reads freely
 * but can change only in a few places. The constructor fills in the identity, and SetBar and
 * SetInterrupt add the resources the board assigns. Write hands each byte to WriteByte, which
 * picks the rule for its register and drops the rest. Bytes for a base address register collect in
 * barWrites_ until the top one arrives, and StoreBar then decides what the register shows.
 */
#include "sim/board/PciConfig.h"

namespace telvio::sim {

namespace {

constexpr std::uint32_t kCommand = 0x04;
constexpr std::uint32_t kStatus = 0x06;
constexpr std::uint32_t kBar0 = 0x10;
// Bits 0 to 2, 6 and 8. The others read back as zero after any command write.
constexpr std::uint16_t kCommandWritable = 0x0147;
constexpr std::uint16_t kStatusCapabilitiesNone = 0x0200; // medium DEVSEL timing

// Stores low byte first, as PCI lays out its registers; at + 1 must stay inside the array.
void Put16(std::array<std::uint8_t, 256>& s, std::uint32_t at, std::uint16_t v) {
    s[at] = static_cast<std::uint8_t>(v);
    s[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::array<std::uint8_t, 256>& s, std::uint32_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + static_cast<std::uint32_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

PciConfig::PciConfig(const PciIdentity& id) {
    Put16(space_, 0x00, id.vendorId);
    Put16(space_, 0x02, id.deviceId);
    Put16(space_, kStatus, kStatusCapabilitiesNone);
    space_[0x08] = id.revision;
    space_[0x09] = id.progIf;
    space_[0x0A] = id.subClass;
    space_[0x0B] = id.baseClass;
    space_[0x0E] = 0x00; // header type 0, single function
    Put16(space_, 0x2C, id.subsystemVendorId);
    Put16(space_, 0x2E, id.subsystemId);
}

// An index out of range is ignored. The low four bits are cleared because they are type flags, and
// zero there means 32-bit, non-prefetchable memory. The size must be a power of two for the mask
// in StoreBar to come out right.
void PciConfig::SetBar(int index, std::uint32_t address, std::uint32_t size) {
    if (index < 0 || index >= kBars)
        return;
    bars_[static_cast<std::size_t>(index)] = address & ~std::uint32_t{0xF};
    barSizes_[static_cast<std::size_t>(index)] = size;
    Put32(space_, kBar0 + 4 * static_cast<std::uint32_t>(index), bars_[static_cast<std::size_t>(index)]);
}

void PciConfig::SetInterrupt(std::uint8_t line, std::uint8_t pin) {
    space_[0x3C] = line;
    space_[0x3D] = pin;
}

std::uint16_t PciConfig::Command() const {
    return static_cast<std::uint16_t>(space_[kCommand] | space_[kCommand + 1] << 8);
}

void PciConfig::Read(std::uint32_t offset, std::uint8_t* data, std::uint32_t length) const {
    for (std::uint32_t i = 0; i < length; ++i)
        data[i] = offset + i < space_.size() ? space_[offset + i] : 0xFF;
}

void PciConfig::Write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length) {
    for (std::uint32_t i = 0; i < length; ++i)
        if (offset + i < space_.size())
            WriteByte(offset + i, data[i]);
}

// The guest cannot move a region: anything but all ones puts the board's own address back. All
// ones shows the size mask, so a size of 0x1000 reads as 0xFFFFF000. A register with size 0 shows
// 0, which tells the guest it is not implemented.
void PciConfig::StoreBar(int index, std::uint32_t value) {
    const auto i = static_cast<std::size_t>(index);
    std::uint32_t shown = bars_[i];
    if (barSizes_[i] != 0 && value == 0xFFFFFFFF)
        shown = ~(barSizes_[i] - 1); // sizing: the size mask, memory space, 32-bit, not prefetchable
    Put32(space_, kBar0 + 4 * static_cast<std::uint32_t>(index), barSizes_[i] == 0 ? 0 : shown);
}

void PciConfig::WriteByte(std::uint32_t offset, std::uint8_t value) {
    if (offset == kCommand || offset == kCommand + 1) {
        std::uint16_t cmd = Command();
        int shift = 8 * static_cast<int>(offset - kCommand);
        // Replaces just the addressed half. With the command at 0x0006, writing 0xFF to offset 5
        // gives 0xFF06, which the mask cuts to 0x0106.
        cmd = static_cast<std::uint16_t>((cmd & ~(0xFF << shift)) | value << shift);
        Put16(space_, kCommand, static_cast<std::uint16_t>(cmd & kCommandWritable));
        return;
    }
    if (offset == kStatus + 1) {
        // Write one to clear, for the top five bits; the DEVSEL timing bits below them survive.
        space_[offset] = static_cast<std::uint8_t>(space_[offset] & ~(value & 0xF8));
        return;
    }
    if (offset == 0x0C || offset == 0x0D || offset == 0x3C) {
        space_[offset] = value;
        return;
    }
    if (offset >= kBar0 && offset < kBar0 + 4 * kBars) {
        const int index = static_cast<int>((offset - kBar0) / 4);
        const int byte = static_cast<int>((offset - kBar0) % 4);
        auto& w = barWrites_[static_cast<std::size_t>(index)];
        w = (w & ~(0xFFu << (8 * byte))) | static_cast<std::uint32_t>(value) << (8 * byte);
        // Write goes upwards through the offsets, so a full 32-bit write ends on this byte with w
        // complete.
        if (byte == 3)
            StoreBar(index, w);
        return;
    }
    // everything else is read-only
}

} // namespace telvio::sim
