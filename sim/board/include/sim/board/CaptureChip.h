// The register window of one capture chip (16 KiB). Accesses of 1, 2 or 4 bytes are split into bytes in
// rising address order, so a register assembled from single-byte writes behaves as one written whole, and a
// write-triggered action fires on the byte that holds its bit.
//
// Every byte reads back what was written, except:
//   0x1E20 (32, read)  field status, updated every field: bit 0 the parity of the last field (1 the second,
//                      even field), bit 1 the decoder's horizontal lock, bit 4 a 525-line source, bits 16-31
//                      the field count since power-on
//   0x1FDF             data of the index register 0x1FDE (indexes 0-6)
//   0x3C0A             data of the indirect index register 0x3C00 (a 256-byte file); on chip 1 of a
//                      multi-chip board indirect registers 42 and 43 bit 5 pick input 5 over input 4
//   0x3E1C             writing 0 then 1 re-arms interrupt source 0 (counted)
//   0x3E34             a write of 2 clears the codec engine's "cycle done" (chip 0)
//   0x3E38             interrupt enable: bit n lets source n through (chip 0; Board gates its interrupts)
//   0x3E30-0x3E51      the codec engine's registers (chip 0; CodecEngine.h)
// Offsets past the window read as 0xFF and ignore writes.
#pragma once

#include "sim/board/CodecEngine.h"

#include <array>
#include <cstdint>

namespace telvio::sim {

class CaptureChip {
public:
    static constexpr std::uint32_t kWindowSize = 0x4000;
    static constexpr std::uint32_t kFieldStatus = 0x1E20;
    static constexpr std::uint32_t kEngineIndex = 0x1FDE;
    static constexpr std::uint32_t kEngineData = 0x1FDF;
    static constexpr std::uint32_t kIndirectIndex = 0x3C00;
    static constexpr std::uint32_t kIndirectData = 0x3C0A;
    static constexpr std::uint32_t kRearm = 0x3E1C;
    static constexpr std::uint32_t kInterruptEnable = 0x3E38;
    static constexpr int kEngineIndexed = 7;

    // `engine` is chip 0's codec engine; null on the other chips.
    CaptureChip(int index, CodecEngine* engine);

    int Index() const { return index_; }
    std::uint32_t Read(std::uint32_t offset, int width);
    void Write(std::uint32_t offset, int width, std::uint32_t value);

    // The bytes at the offset as a little-endian word, as the window holds them (no side effects).
    std::uint32_t Latched(std::uint32_t offset, int width = 4) const;
    std::uint8_t Indirect(std::uint8_t index) const { return indirect_[index]; }
    std::uint8_t EngineIndexed(int index) const { return engineIndexed_[static_cast<std::size_t>(index)]; }
    int SourceZeroRearms() const { return rearms_; }
    std::uint32_t Writes() const { return writes_; }

    void SetFieldStatus(std::uint32_t status) { fieldStatus_ = status; }

private:
    std::uint8_t ReadByte(std::uint32_t offset) const;
    void WriteByte(std::uint32_t offset, std::uint8_t value);

    int index_;
    CodecEngine* engine_;
    std::array<std::uint8_t, kWindowSize> image_{};
    std::array<std::uint8_t, 256> indirect_{};
    std::array<std::uint8_t, kEngineIndexed> engineIndexed_{};
    std::uint32_t fieldStatus_ = 0;
    int rearms_ = 0;
    std::uint32_t writes_ = 0;
};

} // namespace telvio::sim
