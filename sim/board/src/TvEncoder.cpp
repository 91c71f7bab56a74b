#include "sim/board/TvEncoder.h"

namespace telvio::sim {

bool TvEncoder::Select(bool read) {
    if (!read)
        expectRegister_ = true;
    return true;
}

bool TvEncoder::WriteByte(std::uint8_t value) {
    if (expectRegister_) {
        if (value >= kRegisters)
            return false;
        pointer_ = value;
        expectRegister_ = false;
        return true;
    }
    if (pointer_ >= kRegisters)
        return false;
    regs_[pointer_++] = value;
    return true;
}

std::uint8_t TvEncoder::ReadByte() {
    std::uint8_t value = regs_[pointer_ % kRegisters];
    pointer_ = static_cast<std::uint8_t>((pointer_ + 1) % kRegisters);
    return value;
}

void TvEncoder::EndTransfer(bool stop) {
    (void)stop;
    expectRegister_ = true;
}

} // namespace telvio::sim
