// Drives a board's I2C bus in the forms the board-control driver uses.
#pragma once

#include "sim/board/Board.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace telvio::sim::testing {

class DriverBus {
public:
    explicit DriverBus(Board& board) : board_(board) {}

    bool Write(std::uint8_t address, std::initializer_list<std::uint8_t> bytes) {
        std::vector<std::uint8_t> v(bytes);
        return board_.I2cWrite(address, v, {});
    }
    bool Write(std::uint8_t address, const std::vector<std::uint8_t>& first, const std::vector<std::uint8_t>& second) {
        return board_.I2cWrite(address, first, second);
    }
    // Write part to the write address, then `count` bytes read at the read address.
    bool WriteRead(std::uint8_t readAddress, std::initializer_list<std::uint8_t> write, std::vector<std::uint8_t>* read,
                   std::size_t count) {
        std::vector<std::uint8_t> w(write);
        read->assign(count, 0);
        return board_.I2cWriteRead(readAddress, w, *read);
    }

    // The decoder primitives: [register][value] and [register] then one byte.
    bool DecoderWrite(int reg, std::uint8_t value) { return Write(decoder_, {static_cast<std::uint8_t>(reg), value}); }
    std::uint8_t DecoderRead(int reg) {
        std::vector<std::uint8_t> b;
        if (!WriteRead(static_cast<std::uint8_t>(decoder_ + 1), {static_cast<std::uint8_t>(reg)}, &b, 1))
            return 0xFF;
        return b[0];
    }

    // Audio processor: [sub, reg high, reg low, value high, value low]; read [sub, reg high, reg low] + 2 bytes.
    bool AudioWrite(std::uint8_t sub, std::uint16_t reg, std::uint16_t value) {
        return Write(audio_, {sub, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg),
                              static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
    }
    int AudioRead(std::uint8_t sub, std::uint16_t reg) {
        std::vector<std::uint8_t> b;
        if (!WriteRead(static_cast<std::uint8_t>(audio_ + 1),
                       {sub, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg)}, &b, 2))
            return -1;
        return b[0] << 8 | b[1];
    }

    void SetDecoderAddress(std::uint8_t a) { decoder_ = a; }
    void SetAudioAddress(std::uint8_t a) { audio_ = a; }

private:
    Board& board_;
    std::uint8_t decoder_ = 0xD8;
    std::uint8_t audio_ = 0x84;
};

} // namespace telvio::sim::testing
