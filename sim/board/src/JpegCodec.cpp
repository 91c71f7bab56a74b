/*
 * Models a register file behind three ports: ports 1 and 2 set a 10-bit address, port 3 reads or
 * writes the register there. The address stays put after an access.
 */
#include "sim/board/JpegCodec.h"

namespace telvio::sim {

namespace {
constexpr int kBusyReadsAfterLoad = 3;
}

JpegCodec::JpegCodec() {
    Reset();
}

void JpegCodec::Reset() {
    regs_.fill(0);
    regs_[kMode] = kModePowerOn;
    address_ = 0;
    busyReads_ = 0;
}

void JpegCodec::SetFieldResult(std::uint32_t volume1, std::uint32_t volume2, std::uint8_t status) {
    for (int i = 0; i < 4; ++i) {
        // Most significant byte first: a volume1 of 0x00012345 puts 00 01 23 45 at 0x016 to 0x019.
        regs_[static_cast<std::size_t>(0x016 + i)] = static_cast<std::uint8_t>(volume1 >> (24 - 8 * i));
        regs_[static_cast<std::size_t>(0x01E + i)] = static_cast<std::uint8_t>(volume2 >> (24 - 8 * i));
    }
    regs_[kStatus] = status;
}

void JpegCodec::WritePort(int port, std::uint8_t value) {
    switch (port) {
    case 1:
        address_ = static_cast<std::uint16_t>((value & 0x03) << 8 | (address_ & 0xFF));
        break;
    case 2:
        address_ = static_cast<std::uint16_t>((address_ & 0x300) | value);
        break;
    case 3:
        // With bit 7 set this is a command and is not stored; without it the value lands in the
        // register.
        if (address_ == kLoad && (value & 0x80)) {
            busyReads_ = kBusyReadsAfterLoad;
            ++loads_;
            break;
        }
        if (address_ == kBusy || address_ == kStatus)
            break;
        regs_[address_] = value;
        break;
    default:
        break;
    }
}

std::uint8_t JpegCodec::ReadPort(int port) {
    switch (port) {
    case 1:
        return static_cast<std::uint8_t>(address_ >> 8);
    case 2:
        return static_cast<std::uint8_t>(address_);
    case 3:
        if (address_ == kBusy) {
            // Busy time is counted in reads, not in time: after a load three reads show 0x80 and
            // the fourth shows it clear.
            std::uint8_t busy = busyReads_ > 0 ? 0x80 : 0;
            if (busyReads_ > 0)
                --busyReads_;
            return static_cast<std::uint8_t>(busy | (regs_[kBusy] & 0x7F));
        }
        return regs_[address_];
    default:
        return 0xFF;
    }
}

} // namespace telvio::sim
