/*
 * Returns registers in sequence, the pointer advancing on each read and wrapping after the last.
 */
#include "sim/board/TvEncoder.h"

namespace telvio::sim {

std::uint8_t TvEncoder::ReadByte() {
    std::uint8_t value = regs_[pointer_ % kRegisters];
    pointer_ = static_cast<std::uint8_t>((pointer_ + 1) % kRegisters);
    return value;
}

} // namespace telvio::sim
