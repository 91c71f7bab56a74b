/*
 * Simulates a tuner programmed over a byte-wise bus. Written bytes gather in pending_ and take
 * effect only when EndTransfer sees a stop; from then on the divider gives the frequency that
 * Receive looks up in the world, and a read returns lock and tuning-offset status from that
 * reception.
 */
#include "sim/board/Tuner.h"

namespace telvio::sim {

namespace {
constexpr std::size_t kMaxTransfer = 8;
}

Tuner::Tuner(const World& world, std::int64_t intermediateHz) : world_(world), intermediateHz_(intermediateHz) {}

bool Tuner::Select(bool read) {
    if (!read)
        pending_.clear();
    return true;
}

bool Tuner::WriteByte(std::uint8_t value) {
    if (pending_.size() >= kMaxTransfer)
        return false;
    pending_.push_back(value);
    return true;
}

std::uint8_t Tuner::ReadByte() {
    return Status();
}

void Tuner::EndTransfer(bool stop) {
    // A clear top bit marks the first byte as the divider's high half; control and band bytes are
    // optional, and keep their earlier values when absent.
    if (stop && pending_.size() >= 2 && (pending_[0] & 0x80) == 0) {
        divider_ = static_cast<std::uint16_t>((pending_[0] & 0x7F) << 8 | pending_[1]);
        if (pending_.size() >= 3)
            control_ = pending_[2];
        if (pending_.size() >= 4)
            band_ = pending_[3];
        programmed_ = true;
    }
    pending_.clear();
}

std::int64_t Tuner::TunedHz() const {
    if (!programmed_)
        return 0;
    return static_cast<std::int64_t>(divider_) * kStepHz - intermediateHz_;
}

Reception Tuner::Receive() const {
    std::int64_t hz = TunedHz();
    if (hz <= 0)
        return {};
    return world_.Receive(hz);
}

std::uint8_t Tuner::Status() const {
    if (!programmed_)
        return 0;
    Reception r = Receive();
    return static_cast<std::uint8_t>(kLockBit | (r.HasCarrier() ? (r.afc & 0x07) : 0));
}

} // namespace telvio::sim
