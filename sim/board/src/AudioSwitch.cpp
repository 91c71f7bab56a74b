#include "sim/board/AudioSwitch.h"

namespace telvio::sim {

AudioSwitch::AudioSwitch(std::function<bool()> tunerSound) : tunerSound_(std::move(tunerSound)) {}

bool AudioSwitch::Select(bool read) {
    if (!read)
        expectRegister_ = true;
    return true;
}

bool AudioSwitch::WriteByte(std::uint8_t value) {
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

std::uint8_t AudioSwitch::ReadByte() {
    return Status();
}

void AudioSwitch::EndTransfer(bool stop) {
    (void)stop;
    expectRegister_ = true;
}

std::uint8_t AudioSwitch::Status() const {
    return static_cast<std::uint8_t>(0x80 | (tunerSound_ && tunerSound_() ? 0x01 : 0));
}

} // namespace telvio::sim
