/*
 * Builds the board's starting configuration and the EEPROM image that describes it.
 * DefaultBoardConfig fills the composite input through LocalSource, then has BoardDescription
 * encode the configuration into a fixed byte layout closed by a checksum. The description is a
 * snapshot: a field it encodes that changes later needs BoardDescription run again.
 */
#include "sim/board/BoardConfig.h"

#include <algorithm>
#include <cstring>

namespace telvio::sim {

namespace {

// Fills exactly length bytes: longer text is cut, shorter text is padded with zeros, and text that
// fills the field has no terminator.
void PutText(std::array<std::uint8_t, Eeprom::kSize>& d, std::size_t at, std::size_t length, const std::string& s) {
    for (std::size_t i = 0; i < length; ++i)
        d[at + i] = i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0;
}

} // namespace

std::array<std::uint8_t, Eeprom::kSize> BoardDescription(const BoardConfig& c, const std::string& serial) {
    std::array<std::uint8_t, Eeprom::kSize> d;
    // Bytes that no field below sets, such as 14 and 15, stay 0xFF and count in the checksum.
    d.fill(0xFF);
    PutText(d, 0, 4, "VLT2");
    d[4] = 1; // layout version
    d[5] = static_cast<std::uint8_t>(c.boardType & 0x0F);
    d[6] = static_cast<std::uint8_t>(c.chipCount);
    d[7] = static_cast<std::uint8_t>(c.decoderVariant);
    d[8] = c.tunerFitted ? c.tunerAddress : 0;
    d[9] = c.audioProcessorFitted ? c.audioProcessorVersion : 0;
    d[10] = static_cast<std::uint8_t>(c.pci.deviceId);
    d[11] = static_cast<std::uint8_t>(c.pci.deviceId >> 8);
    d[12] = c.pci.revision;
    d[13] = c.encoderFitted ? 1 : 0;
    PutText(d, 16, 16, serial);
    PutText(d, 32, 32, "Veltrane TV capture card");
    std::uint8_t sum = 0;
    // Must follow the last field written, since it covers all bytes but the last. A sum of 0x30
    // stores 0xD0; a sum of 0 stores 0.
    for (std::size_t i = 0; i + 1 < d.size(); ++i)
        sum = static_cast<std::uint8_t>(sum + d[i]);
    d[Eeprom::kSize - 1] = static_cast<std::uint8_t>(0x100 - sum); // bytes 0-127 sum to 0
    return d;
}

Station LocalSource(const std::string& name, VideoStandard standard) {
    Station s;
    s.name = name;
    s.standard = standard;
    s.frequencyHz = 0;
    s.strength = 100;
    s.sound.system = DefaultSoundSystem(standard, SoundMode::Mono);
    return s;
}

BoardConfig DefaultBoardConfig() {
    BoardConfig c;
    c.composite = LocalSource("CAMERA 1", VideoStandard::NtscM);
    c.description = BoardDescription(c, "VT2-0000001");
    return c;
}

} // namespace telvio::sim
