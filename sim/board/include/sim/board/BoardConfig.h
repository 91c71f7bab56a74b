// How a simulated Veltrane card is fitted: its PCI identity, capture chips, the devices on its I2C bus and
// what its video sockets carry.
#pragma once

#include "sim/board/Eeprom.h"
#include "sim/board/PciConfig.h"
#include "sim/signal/World.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace telvio::sim {

inline constexpr std::uint16_t kVeltraneVendorId = 0x7E1A;
inline constexpr std::uint16_t kVeltraneCaptureDeviceId = 0x0C20;

struct BoardConfig {
    PciIdentity pci{kVeltraneVendorId, kVeltraneCaptureDeviceId, 0x02, 0x04, 0x00, 0x00, kVeltraneVendorId, 0x0001};
    std::uint8_t interruptLine = 11;

    int chipCount = 1; // capture chips, each with its register window (1-4)
    int boardType = 0; // the board-type nibble; 5 is a board with several capture chips and inputs 4 and 5
    bool codecPortsInverted = false;

    // Video decoder: answers at every address listed (the drivers keep the last of D8, DA, DC, DE).
    std::vector<std::uint8_t> decoderAddresses{0xD8};
    int decoderVariant = 1;

    bool encoderFitted = true; // TV-output encoder at 0x54

    bool tunerFitted = true;
    std::uint8_t tunerAddress = 0xC2;
    std::int64_t tunerIntermediateHz = 45'750'000;

    bool audioProcessorFitted = true;
    std::uint8_t audioProcessorAddress = 0x84;
    std::uint8_t audioProcessorVersion = 30;
    std::uint8_t audioProcessorRevision = 1;
    bool audioSwitchFitted = true; // at 0x80

    int eepromCount = 1;                                   // at 0xA0, 0xA2, ... (0-4)
    std::int64_t eepromBusyNanoseconds = 5'000'000;        // after a page write
    std::array<std::uint8_t, Eeprom::kSize> description{}; // EEPROM 0; the others start erased (0xFF)

    // What the sockets carry (a local source; none when empty). Inputs 4 and 5 exist on board type 5.
    std::optional<Station> composite;
    std::optional<Station> svideo;
    std::optional<Station> input4;
    std::optional<Station> input5;

    bool operator==(const BoardConfig&) const = default;
};

// The board description EEPROM 0 holds (layout in the README).
std::array<std::uint8_t, Eeprom::kSize> BoardDescription(const BoardConfig& config, const std::string& serial);

// A local picture source for a socket (a camera or player), in a standard.
Station LocalSource(const std::string& name, VideoStandard standard);

// The board of the main configuration: decoder variant 1, TV encoder, US tuner at 0xC2, audio processor of
// version 30 at 0x84, audio switch, one EEPROM, an NTSC camera on the composite socket.
BoardConfig DefaultBoardConfig();

} // namespace telvio::sim
