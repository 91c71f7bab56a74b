/*
 * Presents the simulated display card: its desktop mode, its packed device record, its interrupt
 * interface and the I2C path to a capture board. FitBoard joins the parts: it stores the board,
 * its chip 0 address and its interrupt line for DeviceRecord and the I2C calls, and gives the hook
 * a way to switch the board's sources. The board is borrowed, so its owner calls FitBoard with
 * null before destroying it. The lock here covers the mode, the display flags and the change
 * count, not the board fields.
 */
#include "sim/display/DisplayCard.h"

#include <algorithm>

namespace telvio::sim {

namespace {

// Little-endian whatever the host's order: 0x12345678 at 4 puts 78 56 34 12 into bytes 4 to 7. The
// caller keeps `at` + 4 within the record.
void Put32(std::array<std::uint8_t, kDeviceRecordSize>& r, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i)
        r[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

// A nonzero configured chip wins over the generation, but changes only the ID: the codec route
// still follows the generation.
std::uint16_t DisplayDeviceId(const DisplayConfig& config) {
    if (config.chip != 0)
        return config.chip;
    switch (config.generation) {
    case 4:
        return kDisplayDeviceIdGeneration4;
    case 5:
        return kDisplayDeviceIdGeneration5;
    default:
        return kDisplayDeviceIdGeneration6;
    }
}

// The port and the mode read config_ because the parameter has been moved from, so config_ must be
// declared before both.
DisplayCard::DisplayCard(DisplayConfig config, std::uint8_t* frameBuffer, std::size_t frameBufferSize,
                         VideoPort::Resolver resolve)
    : config_(std::move(config)), frameBuffer_(frameBuffer), frameBufferSize_(frameBufferSize),
      port_(config_.generation, std::move(resolve)), mode_{config_.desktopWidth, config_.desktopHeight,
                                                           config_.bitsPerPixel} {}

DisplayCard::DesktopMode DisplayCard::Mode() const {
    std::lock_guard<std::mutex> guard(modeLock_);
    return mode_;
}

void DisplayCard::SetModeForTesting(int width, int height, int bitsPerPixel) {
    std::lock_guard<std::mutex> guard(modeLock_);
    mode_ = {width, height, bitsPerPixel};
    ++modeChanges_;
}

// Mode and flags change under one lock, but Mode() and DisplayFlags() each take it separately; a
// caller needing a matching pair can compare ModeChanges() before and after. Setting the same mode
// again counts too.
void DisplayCard::SetMode(int width, int height, int bitsPerPixel, std::uint32_t displayFlags) {
    std::lock_guard<std::mutex> guard(modeLock_);
    mode_ = {width, height, bitsPerPixel};
    displayFlags_ = displayFlags;
    ++modeChanges_;
}

std::uint32_t DisplayCard::DisplayFlags() const {
    std::lock_guard<std::mutex> guard(modeLock_);
    return displayFlags_;
}

std::uint32_t DisplayCard::ModeChanges() const {
    std::lock_guard<std::mutex> guard(modeLock_);
    return modeChanges_;
}

std::uint32_t DisplayCard::FrameBufferAddress() const {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(frameBuffer_));
}

void DisplayCard::FitBoard(Board* board, std::uint32_t aperture0, std::uint8_t interruptLine) {
    board_ = board;
    aperture0_ = board != nullptr ? aperture0 : 0;
    interruptLine_ = board != nullptr ? interruptLine : 0;
    if (board == nullptr) {
        hook_.SetSourceSwitch(nullptr);
        return;
    }
    // The driver switches the sources it serves in chip 0's interrupt-enable register, leaving the other bits.
    hook_.SetSourceSwitch([board](std::uint32_t on, std::uint32_t off) {
        // With 0x13 enabled, on = 0x4 and off = 0x1, the register gets 0x16.
        const std::uint32_t enable = board->ReadRegister(0, CaptureChip::kInterruptEnable, 1);
        board->WriteRegister(0, CaptureChip::kInterruptEnable, 1, (enable | on) & ~off);
    });
}

std::array<std::uint8_t, kDeviceRecordSize> DisplayCard::DeviceRecord() const {
    std::array<std::uint8_t, kDeviceRecordSize> r{};
    const bool capture = board_ != nullptr;
    const DesktopMode mode = Mode();
    Put32(r, 0, capture ? 1 : 0);
    // Vendor in the high half, device in the low: the reverse of the first dword of PCI
    // configuration space.
    Put32(r, 4, static_cast<std::uint32_t>(kDisplayVendorId) << 16 | DisplayDeviceId(config_));
    // Only the low three bits of the revision fit, in bits 5 to 7: revision 5 gives 0xA0.
    Put32(r, 12, static_cast<std::uint32_t>(config_.boardRevision & 7) << 5);
    Put32(r, 16, static_cast<std::uint32_t>(frameBufferSize_));
    Put32(r, 24, aperture0_);
    Put32(r, 28, FrameBufferAddress());
    Put32(r, 36, interruptLine_);
    Put32(r, 40, capture ? 0x40 : 0);
    Put32(r, 44, config_.displayInfo);
    Put32(r, 48, config_.memoryKind);
    Put32(r, 60, static_cast<std::uint32_t>(mode.width));
    Put32(r, 64, static_cast<std::uint32_t>(mode.width));
    Put32(r, 68, static_cast<std::uint32_t>(mode.width));
    Put32(r, 72, static_cast<std::uint32_t>(mode.height));
    Put32(r, 76, static_cast<std::uint32_t>(mode.bitsPerPixel));
    Put32(r, 80, config_.optionFlags);
    // A long name is cut one byte short of the end; the record starts zeroed, so the name stays
    // terminated.
    const std::size_t n = std::min<std::size_t>(config_.name.size(), kDeviceRecordSize - 84 - 1);
    std::copy_n(config_.name.begin(), n, r.begin() + 84);
    return r;
}

// The second head sits right of the first, tops aligned, and moves with the current mode: beside a
// 1024-wide desktop, an 800x600 head gives {1024, 0, 1824, 600}.
DisplayCard::HeadRect DisplayCard::SecondHeadRect() const {
    if (config_.heads != 2)
        return {0, 0, 0, 0};
    const DesktopMode mode = Mode();
    return {mode.width, 0, mode.width + config_.secondHeadWidth, config_.secondHeadHeight};
}

// Returns 0 for success and 1 for failure, the opposite sense of the board's bool. A null pointer
// is accepted only with length 0.
std::uint32_t DisplayCard::I2cWrite(std::uint8_t address, const std::uint8_t* first, std::uint32_t firstLength,
                                    const std::uint8_t* second, std::uint32_t secondLength) {
    if (board_ == nullptr || (firstLength != 0 && first == nullptr) || (secondLength != 0 && second == nullptr) ||
        firstLength > kMaxTransfer || secondLength > kMaxTransfer)
        return 1;
    return board_->I2cWrite(address, {first, firstLength}, {second, secondLength}) ? 0 : 1;
}

std::uint32_t DisplayCard::I2cWriteRead(std::uint8_t readAddress, const std::uint8_t* write, std::uint32_t writeLength,
                                        std::uint8_t* read, std::uint32_t readLength) {
    if (board_ == nullptr || (writeLength != 0 && write == nullptr) || (readLength != 0 && read == nullptr) ||
        writeLength > kMaxTransfer || readLength > kMaxTransfer)
        return 1;
    return board_->I2cWriteRead(readAddress, {write, writeLength}, {read, readLength}) ? 0 : 1;
}

// No status is returned: without a board the answer is 0xFF, which a device could also send.
std::uint8_t DisplayCard::I2cReadByte(std::uint8_t readAddress) {
    std::uint8_t value = 0xFF;
    if (board_ != nullptr)
        board_->I2cReadOne(readAddress, &value);
    return value;
}

} // namespace telvio::sim
