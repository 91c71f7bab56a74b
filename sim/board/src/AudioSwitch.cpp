/*
 * Answers reads with a status byte: 0x80, plus bit 0 while the tuner-sound callback, if set,
 * returns true.
 */
#include "sim/board/AudioSwitch.h"

namespace telvio::sim {

AudioSwitch::AudioSwitch(std::function<bool()> tunerSound) : tunerSound_(std::move(tunerSound)) {}

std::uint8_t AudioSwitch::ReadByte() {
    return Status();
}

std::uint8_t AudioSwitch::Status() const {
    return static_cast<std::uint8_t>(0x80 | (tunerSound_ && tunerSound_() ? 0x01 : 0));
}

} // namespace telvio::sim
