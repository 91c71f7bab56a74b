// The board's I2C bus: devices at 7-bit addresses, driven by whole transfers the way the I/O module's master
// runs them (START, address, bytes, repeated START or STOP).
//
// Addresses are given in the 8-bit form the drivers use: the write address is even, the read address is the
// write address + 1. A device that is absent or refuses its address leaves the address byte unacknowledged
// and the transfer fails; a device may also refuse a data byte. The bus takes no lock of its own: the board
// serialises every access under its state lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <vector>

namespace telvio::sim {

class I2cDevice {
public:
    virtual ~I2cDevice() = default;

    // The master sent the device's address for a write (read false) or a read. False leaves it
    // unacknowledged (a busy EEPROM, a device told to fail).
    virtual bool Select(bool read) {
        (void)read;
        return true;
    }
    // A byte written after the address; false leaves it unacknowledged and ends the transfer.
    virtual bool WriteByte(std::uint8_t value) = 0;
    // A byte the master reads.
    virtual std::uint8_t ReadByte() = 0;
    // The transfer ended: with a STOP (stop true) or with a repeated START (stop false).
    virtual void EndTransfer(bool stop) { (void)stop; }
};

// One transfer as the bus saw it, for tests.
struct I2cTransfer {
    std::uint8_t address = 0;          // 8-bit form: even for a write, odd for a read
    std::vector<std::uint8_t> written; // bytes written after the address (acknowledged or not)
    std::size_t read = 0;              // bytes read
    bool acknowledged = false;         // the whole transfer went through
};

class I2cBus {
public:
    // Places a device at an 8-bit write address (the read address follows). A second device at the same
    // address replaces the first. The bus does not own the device.
    void Attach(std::uint8_t writeAddress, I2cDevice* device);
    void Detach(std::uint8_t writeAddress);
    I2cDevice* DeviceAt(std::uint8_t address) const; // either form of the address

    // START, the write address (bit 0 cleared), the first part, then the second, STOP. False when the
    // address or a byte was not acknowledged.
    bool Write(std::uint8_t address, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second = {});
    // The write part to the write address (left out when empty), a repeated START at the read address
    // (bit 0 set), `read.size()` bytes read, STOP.
    bool WriteRead(std::uint8_t readAddress, std::span<const std::uint8_t> write, std::span<std::uint8_t> read);
    // START at the read address, one byte read, STOP.
    bool ReadOne(std::uint8_t readAddress, std::uint8_t* value);

    // --- test hooks -------------------------------------------------------------------------------------------
    // The next `count` transfers addressed to this device (either address form) are not acknowledged.
    void RefuseTransfersForTesting(std::uint8_t address, int count);
    // The last transfers, oldest first (at most 512 are kept).
    std::vector<I2cTransfer> TransfersForTesting() const;
    void ClearTransfersForTesting();

private:
    bool TakeRefusal(std::uint8_t address);
    void Log(I2cTransfer transfer);

    std::map<std::uint8_t, I2cDevice*> devices_; // by 7-bit address
    std::map<std::uint8_t, int> refusals_;       // by 7-bit address
    std::deque<I2cTransfer> log_;
};

} // namespace telvio::sim
