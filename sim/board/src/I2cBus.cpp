/*
 * Routes simulated I2C transfers to the devices attached by address and keeps a bounded log of
 * them. Write and WriteRead look up the device, use up a pending refusal, select the device, pass
 * the bytes and end the transfer; a failed attempt is logged too, without acknowledgement. Attach
 * stores the caller's pointer and Detach only drops it, so a device must outlive its attachment.
 */
#include "sim/board/I2cBus.h"

namespace telvio::sim {

namespace {

constexpr std::size_t kLogLength = 512;

// Drops the read/write bit, so 0x40 and 0x41 both give key 0x20 and reach the same device.
std::uint8_t SevenBit(std::uint8_t address) {
    return static_cast<std::uint8_t>(address >> 1);
}

} // namespace

void I2cBus::Attach(std::uint8_t writeAddress, I2cDevice* device) {
    if (device == nullptr) {
        Detach(writeAddress);
        return;
    }
    devices_[SevenBit(writeAddress)] = device;
}

void I2cBus::Detach(std::uint8_t writeAddress) {
    devices_.erase(SevenBit(writeAddress));
}

I2cDevice* I2cBus::DeviceAt(std::uint8_t address) const {
    auto it = devices_.find(SevenBit(address));
    return it == devices_.end() ? nullptr : it->second;
}

bool I2cBus::TakeRefusal(std::uint8_t address) {
    auto it = refusals_.find(SevenBit(address));
    if (it == refusals_.end())
        return false;
    // The entry goes when its count runs out: a count of 2 refuses two transfers and the third
    // goes through.
    if (--it->second <= 0)
        refusals_.erase(it);
    return true;
}

void I2cBus::Log(I2cTransfer transfer) {
    log_.push_back(std::move(transfer));
    while (log_.size() > kLogLength)
        log_.pop_front();
}

bool I2cBus::Write(std::uint8_t address, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    I2cTransfer t;
    t.address = static_cast<std::uint8_t>(address & 0xFE);
    t.written.assign(first.begin(), first.end());
    t.written.insert(t.written.end(), second.begin(), second.end());
    I2cDevice* device = DeviceAt(address);
    // Taken before the test below, so a refusal is used up even with no device attached.
    bool refused = TakeRefusal(address);
    if (device == nullptr || refused || !device->Select(false)) {
        Log(std::move(t));
        return false;
    }
    bool ok = true;
    for (std::uint8_t b : t.written) {
        if (!device->WriteByte(b)) {
            ok = false;
            break;
        }
    }
    // Also reached after a refused byte, to release the selected device; the log then still shows
    // the bytes that were not sent.
    device->EndTransfer(true);
    t.acknowledged = ok;
    Log(std::move(t));
    return ok;
}

bool I2cBus::WriteRead(std::uint8_t readAddress, std::span<const std::uint8_t> write, std::span<std::uint8_t> read) {
    I2cDevice* device = DeviceAt(readAddress);
    if (!write.empty()) {
        I2cTransfer t;
        t.address = static_cast<std::uint8_t>(readAddress & 0xFE);
        t.written.assign(write.begin(), write.end());
        bool refused = TakeRefusal(readAddress);
        if (device == nullptr || refused || !device->Select(false)) {
            Log(std::move(t));
            return false;
        }
        for (std::uint8_t b : write) {
            if (!device->WriteByte(b)) {
                device->EndTransfer(true);
                Log(std::move(t));
                return false;
            }
        }
        device->EndTransfer(false); // repeated START
        t.acknowledged = true;
        Log(std::move(t));
    }
    I2cTransfer r;
    r.address = static_cast<std::uint8_t>(readAddress | 1);
    // With a write phase the refusal was already taken there, so one call uses up one at most.
    bool refused = write.empty() && TakeRefusal(readAddress);
    if (device == nullptr || refused || !device->Select(true)) {
        // The write phase ended without a stop, so a failed read must close the transfer here.
        if (device != nullptr && !write.empty())
            device->EndTransfer(true);
        Log(std::move(r));
        return false;
    }
    for (auto& b : read)
        b = device->ReadByte();
    device->EndTransfer(true);
    r.read = read.size();
    r.acknowledged = true;
    Log(std::move(r));
    return true;
}

bool I2cBus::ReadOne(std::uint8_t readAddress, std::uint8_t* value) {
    std::uint8_t byte = 0xFF;
    bool ok = WriteRead(readAddress, {}, std::span<std::uint8_t>(&byte, 1));
    if (value != nullptr)
        *value = ok ? byte : 0xFF;
    return ok;
}

void I2cBus::RefuseTransfersForTesting(std::uint8_t address, int count) {
    if (count <= 0)
        refusals_.erase(SevenBit(address));
    else
        refusals_[SevenBit(address)] = count;
}

std::vector<I2cTransfer> I2cBus::TransfersForTesting() const {
    return {log_.begin(), log_.end()};
}

void I2cBus::ClearTransfersForTesting() {
    log_.clear();
}

} // namespace telvio::sim
