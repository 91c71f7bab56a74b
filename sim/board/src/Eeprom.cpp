/*
 * Models a serial EEPROM with page writes and a busy time after programming. A write transfer is
 * Select, an offset byte, then data gathered in page_, which EndTransfer commits at a STOP. To
 * read from a chosen offset, send only the offset, then select for reading: pointer_ survives the
 * end of a transfer.
 */
#include "sim/board/Eeprom.h"

#include "sim/clock/Scheduler.h"

namespace telvio::sim {

Eeprom::Eeprom(const std::array<std::uint8_t, kSize>& contents, std::int64_t busyNanoseconds)
    : memory_(contents), busyNanoseconds_(busyNanoseconds) {}

bool Eeprom::Busy() const {
    return busyUntil_ != 0 && Scheduler::Now() < busyUntil_;
}

bool Eeprom::Select(bool read) {
    // While programming lasts, selection is refused for reads and writes alike.
    if (Busy())
        return false;
    if (!read) {
        expectOffset_ = true;
        page_.clear();
    }
    return true;
}

bool Eeprom::WriteByte(std::uint8_t value) {
    if (expectOffset_) {
        pointer_ = static_cast<std::uint8_t>(value & (kSize - 1));
        expectOffset_ = false;
        return true;
    }
    page_.push_back(value);
    return true;
}

std::uint8_t Eeprom::ReadByte() {
    std::uint8_t value = memory_[pointer_];
    // Sequential reads wrap from the last byte to the first.
    pointer_ = static_cast<std::uint8_t>((pointer_ + 1) & (kSize - 1));
    return value;
}

void Eeprom::EndTransfer(bool stop) {
    // Data bytes are programmed only at a STOP; a repeated START after them aborts the write.
    if (stop && !page_.empty()) {
        const int base = pointer_ & ~(kPageSize - 1);
        int column = pointer_ & (kPageSize - 1);
        // The column wraps inside the page: with 8-byte pages, four bytes from column 6 land in 6,
        // 7, 0 and 1. Longer data overwrites the earlier bytes.
        for (std::uint8_t b : page_) {
            memory_[static_cast<std::size_t>(base + column)] = b;
            column = (column + 1) & (kPageSize - 1);
        }
        pointer_ = static_cast<std::uint8_t>(base + column);
        ++pageWrites_;
        if (busyNanoseconds_ > 0)
            busyUntil_ = Scheduler::Now() + busyNanoseconds_;
    }
    page_.clear();
    expectOffset_ = true;
}

} // namespace telvio::sim
