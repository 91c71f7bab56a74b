// A 128-byte serial EEPROM on the I2C bus.
//
// [offset] sets the address pointer; reads then run from there, wrapping at the end. [offset, data...] is a
// page write: the bytes land from the offset on within its 8-byte page (the address wraps inside the page,
// as in the part) and are programmed at the STOP. For `busyNanoseconds` after that the part is busy and
// leaves its address unacknowledged.
#pragma once

#include "sim/board/I2cBus.h"

#include <array>
#include <cstdint>
#include <vector>

namespace telvio::sim {

class Eeprom : public I2cDevice {
public:
    static constexpr int kSize = 128;
    static constexpr int kPageSize = 8;

    Eeprom(const std::array<std::uint8_t, kSize>& contents, std::int64_t busyNanoseconds);

    bool Select(bool read) override;
    bool WriteByte(std::uint8_t value) override;
    std::uint8_t ReadByte() override;
    void EndTransfer(bool stop) override;

    const std::array<std::uint8_t, kSize>& Contents() const { return memory_; }
    bool Busy() const;
    int PageWrites() const { return pageWrites_; }

private:
    std::array<std::uint8_t, kSize> memory_;
    std::int64_t busyNanoseconds_;
    std::int64_t busyUntil_ = 0;
    std::uint8_t pointer_ = 0;
    bool expectOffset_ = true;
    std::vector<std::uint8_t> page_;
    int pageWrites_ = 0;
};

} // namespace telvio::sim
