// The codec engine of capture chip 0: moves bus cycles between the host and the JPEG codec chip through a
// command area in the frame buffer, and keeps the code-ring positions.
//
// Registers (byte offsets in the chip's register window):
//   0x3E30 (16, read)  status: bit 12 command list idle (always: lists run at once), bit 1 bus cycle done
//   0x3E40 (16)        control: bit 0 enable (0 to 1 resets the positions), bit 2 trigger (0 to 1 runs the
//                      command area), bit 3 direction, bit 6 list running, bit 7 decompression, bits 8-11
//                      codec port, bits 12-13 bus timing
//   0x3E43 (8)         the eight codec control lines, written inverted except 0x20 and 0x40
//                      (lines = value XOR 0x9F); the reset line 0x04 going high again resets the codec
//   0x3E44 (24)        code-buffer base: the ring's offset in the frame buffer (bits 0-1 masked off);
//                      bit 0 set for a 256 KiB ring, else 128 KiB
//   0x3E48 (16)        host position in dwords (interrupt threshold)
//   0x3E4C (16, read)  the codec's current code position in dwords; 0x3E50 (16, read) the end of the last
//                      complete field. Both stay at the ring start while no code flows.
// A write of 2 to 0x3E34 clears "cycle done".
//
// The command area is the 512 bytes after the ring, in 8-byte slots of little-endian 16-bit words: a write
// group is a slot whose first word is a count n (flags in bits 8-9) followed by n cycles (port << 8 | data)
// four to a slot; a read is one slot 0x8000 | port << 10 | flags | 1 and puts the byte read into the result
// area (512 bytes after the command area) at 8 bytes per read; a zero slot, or an entry with flag 0x200,
// ends the list. On boards whose codec ports are wired inverted the engine maps port p to 7 - p.
#pragma once

#include "sim/board/JpegCodec.h"

#include <cstddef>
#include <cstdint>

namespace telvio::sim {

class CodecEngine {
public:
    static constexpr std::uint32_t kStatus = 0x3E30;
    static constexpr std::uint32_t kHandshake = 0x3E34;
    static constexpr std::uint32_t kControl = 0x3E40;
    static constexpr std::uint32_t kLines = 0x3E43;
    static constexpr std::uint32_t kBase = 0x3E44;
    static constexpr std::uint32_t kHost = 0x3E48;
    static constexpr std::uint32_t kCurrent = 0x3E4C;
    static constexpr std::uint32_t kEnd = 0x3E50;

    static constexpr std::uint16_t kStatusIdle = 0x1000;
    static constexpr std::uint16_t kStatusCycleDone = 0x0002;
    static constexpr std::size_t kCommandAreaSize = 512;
    static constexpr std::size_t kResultAreaSize = 512;

    explicit CodecEngine(JpegCodec& codec);

    void SetFrameBuffer(std::uint8_t* base, std::size_t size);
    void SetPortsInverted(bool inverted) { inverted_ = inverted; }

    // Whether the byte at this offset is one of the engine's own.
    static bool Owns(std::uint32_t offset);
    std::uint8_t ReadByte(std::uint32_t offset) const;
    void WriteByte(std::uint32_t offset, std::uint8_t value);
    void Handshake(std::uint8_t value); // a byte written to 0x3E34

    std::uint16_t Control() const { return control_; }
    std::uint8_t Lines() const { return static_cast<std::uint8_t>(linesRegister_ ^ 0x9F); }
    std::uint32_t Base() const { return base_; }
    std::size_t RingOffset() const { return base_ & ~std::uint32_t{3}; }
    std::size_t RingLength() const { return (base_ & 1) ? 0x40000 : 0x20000; }
    std::uint16_t Host() const { return host_; }
    std::uint16_t Status() const { return status_; }
    int ListsRun() const { return listsRun_; }

    // --- the code ring (the JPEG codec's data path) ---
    // Compression runs while the engine is enabled in compression direction with its list running.
    bool Compressing() const;
    // Decompression runs while the engine is enabled with bit 7 set.
    bool Decompressing() const;
    // Appends one coded field at the write position (wrapping at the ring end) and marks its end; false when
    // the ring is not inside the frame buffer.
    bool WriteCode(const std::uint8_t* data, std::size_t length);
    // Reads `length` bytes at `offset` bytes past the read position, wrapping; false outside the frame buffer.
    bool PeekCode(std::size_t offset, std::uint8_t* out, std::size_t length) const;
    // Moves the read position on, clearing what it passed; true when it reached or passed the host position.
    bool ConsumeCode(std::size_t length);
    // A codec waiting for data: whether the host position lies within the next `length` bytes, or behind.
    bool HostReached(std::size_t length) const;
    std::uint16_t Current() const { return current_; }
    std::uint16_t End() const { return end_; }
    int ListsRefused() const { return listsRefused_; }

private:
    void RunCommandArea();

    JpegCodec& codec_;
    std::uint8_t* frameBuffer_ = nullptr;
    std::size_t frameBufferSize_ = 0;
    bool inverted_ = false;
    std::uint16_t control_ = 0;
    std::uint8_t linesRegister_ = 0x9F; // all lines low
    std::uint32_t base_ = 0;
    std::uint16_t host_ = 0;
    std::uint16_t current_ = 0;
    std::uint16_t end_ = 0;
    std::uint16_t status_ = kStatusIdle;
    int listsRun_ = 0;
    int listsRefused_ = 0;
};

} // namespace telvio::sim
