/*
 * Models the chip's register window as single bytes. Read and Write split an access into bytes,
 * lowest address first, and ReadByte and WriteByte route them to the field status, the two indexed
 * tables, the codec engine or the plain image. Latched bypasses that routing and looks only at the
 * image.
 */
#include "sim/board/CaptureChip.h"

namespace telvio::sim {

CaptureChip::CaptureChip(int index, CodecEngine* engine) : index_(index), engine_(engine) {}

// Little-endian: bytes 0x34 and 0x12 at rising offsets read as 0x1234. Widths above 4 are cut to
// 4.
std::uint32_t CaptureChip::Read(std::uint32_t offset, int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width && i < 4; ++i)
        value |= static_cast<std::uint32_t>(ReadByte(offset + static_cast<std::uint32_t>(i))) << (8 * i);
    return value;
}

void CaptureChip::Write(std::uint32_t offset, int width, std::uint32_t value) {
    // Counts accesses, not bytes.
    ++writes_;
    for (int i = 0; i < width && i < 4; ++i)
        WriteByte(offset + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(value >> (8 * i)));
}

// Bytes that WriteByte sends to the engine or the indexed tables are not stored in the image, so
// they do not show here. Offsets outside the window give 0, where Read gives 0xFF.
std::uint32_t CaptureChip::Latched(std::uint32_t offset, int width) const {
    std::uint32_t value = 0;
    for (int i = 0; i < width && i < 4; ++i) {
        std::uint32_t at = offset + static_cast<std::uint32_t>(i);
        if (at < kWindowSize)
            value |= static_cast<std::uint32_t>(image_[at]) << (8 * i);
    }
    return value;
}

std::uint8_t CaptureChip::ReadByte(std::uint32_t offset) const {
    if (offset >= kWindowSize)
        return 0xFF;
    if (offset >= kFieldStatus && offset < kFieldStatus + 4)
        return static_cast<std::uint8_t>(fieldStatus_ >> (8 * (offset - kFieldStatus)));
    // The index register written earlier picks the entry; an index past the table reads 0, and a
    // write through it is dropped.
    if (offset == kEngineData)
        return image_[kEngineIndex] < kEngineIndexed ? engineIndexed_[image_[kEngineIndex]] : 0;
    if (offset == kIndirectData)
        return indirect_[image_[kIndirectIndex]];
    if (engine_ != nullptr && CodecEngine::Owns(offset))
        return engine_->ReadByte(offset);
    return image_[offset];
}

void CaptureChip::WriteByte(std::uint32_t offset, std::uint8_t value) {
    if (offset >= kWindowSize)
        return;
    if (offset >= kFieldStatus && offset < kFieldStatus + 4)
        return; // read-only
    if (offset == kEngineData) {
        if (image_[kEngineIndex] < kEngineIndexed)
            engineIndexed_[image_[kEngineIndex]] = value;
        return;
    }
    if (offset == kIndirectData) {
        indirect_[image_[kIndirectIndex]] = value;
        return;
    }
    if (engine_ != nullptr && CodecEngine::Owns(offset)) {
        engine_->WriteByte(offset, value);
        return;
    }
    // Counts only a change from 0 to 1, so it must compare before the image takes the new value.
    if (offset == kRearm && image_[kRearm] == 0 && value == 1)
        ++rearms_;
    // The engine sees the handshake, and the byte is still latched below.
    if (offset == CodecEngine::kHandshake && engine_ != nullptr)
        engine_->Handshake(value);
    image_[offset] = value;
}

} // namespace telvio::sim
