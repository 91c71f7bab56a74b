// The display card the capture board is fitted to: its frame buffer, the device record and feature words its
// driver reports, the video port that receives the board's fields, the interrupt interface, and the I2C
// master of its I/O module, which runs the board's bus.
#pragma once

#include "sim/board/Board.h"
#include "sim/display/InterruptHook.h"
#include "sim/display/VideoPort.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace telvio::sim {

inline constexpr std::uint16_t kDisplayVendorId = 0x7E1A;
// The display chip families; the card API tells the generation from the device identifier.
inline constexpr std::uint16_t kDisplayDeviceIdGeneration4 = 0x0D04;
inline constexpr std::uint16_t kDisplayDeviceIdGeneration5 = 0x0D05;
inline constexpr std::uint16_t kDisplayDeviceIdGeneration6 = 0x0D06;
inline constexpr std::size_t kDeviceRecordSize = 116;

struct DisplayConfig {
    int generation = 6; // display chip generation, 4 to 6
    // The chip's PCI device identifier, which the device record reports too; 0: the generation's own.
    std::uint16_t chip = 0;
    // Feature words w0 and w1; the board-control driver's flag words B and A.
    std::uint32_t featureWord0 = 0x08;
    std::uint32_t featureWord1 = 0x90;
    int boardRevision = 0; // the board-type nibble the card API takes from the device record
    int desktopWidth = 1024;
    int desktopHeight = 768;
    int bitsPerPixel = 32;
    std::size_t frameBufferSize = 16u << 20;
    std::uint32_t displayInfo = 0;
    std::uint32_t memoryKind = 0x01;  // bits 0-4: the card API's memory kind 1-5
    std::uint32_t optionFlags = 0x10; // bit 4 colour-key overlay, bit 3 a board option
    std::string name = "Veltrane TV";

    // The display driver's escape interface (platform/display answers it from these).
    bool escapes = true;    // the private escape interface answers at all
    bool oldDriver = false; // an older driver: no query escape, only the control sub-functions
    std::uint32_t revision = 0x00010203;
    std::uint32_t boardInformation = 0x5A;
    std::uint32_t deviceWord = 0x0001;
    bool colorKeySupported = true;
    // The clock record's word 5 in kHz: the codec bus clock, from the PCI clock or (clock option bits 0-1 = 3)
    // the AGP clock.
    std::uint32_t pciClockKHz = 133'000;
    std::uint32_t agpClockKHz = 266'000;
    bool secondOutput = false; // a second head (CRTC2) the desktop can go to the TV through
    // The longest line (pitch in pixels) the second output fetches; a configuration asks for its pitch and is
    // answered with what the output takes.
    std::uint32_t secondLinePixels = 1024;
    int plainAdapters = 0;               // display devices without capture hardware after this one
    std::uint32_t plainFeatureWord0 = 0; // the feature words each plain adapter reports
    std::uint32_t plainFeatureWord1 = 0;
    // The chip's heads: with 2 the second head (CRTC2) drives a monitor of its own beside the desktop's, so
    // the display has a second output and the driver reports that head active with its desktop rectangle.
    int heads = 1;
    int secondHeadWidth = 1024;
    int secondHeadHeight = 768;

    bool operator==(const DisplayConfig&) const = default;
};

// What the display driver keeps of the TV encoder and the second output; tests read it.
struct EncoderState {
    std::uint32_t enabled = 0;        // 0x60000006
    std::uint32_t properties[9] = {}; // by property number 1, 2, 4, 8
    std::uint32_t outputWord = 0;     // 0x6000000B / 0x6000000C
    std::uint32_t clockOption = 0;    // 0x80000001
    std::uint32_t registers[64] = {}; // 0x60000004 / 0x60000005
    int propertyWrites = 0;
    int refusedWrites = 0; // writes the driver turned down (refuseEncoderWrites)
    bool refuseEncoderWrites = false;
    // The second output (CRTC2): properties[0] is its activity (0x70000007 switches it).
    std::uint32_t secondHandle = 0;      // allocated by 0x1000000B, 0 once freed
    std::uint32_t secondConfig[8] = {};  // the last configuration 0x10000000
    std::uint32_t secondWindow[10] = {}; // the last window 0x10000001
    int secondWindows = 0;
    // The second output's state word (0x1000000C): 3 is a mode that must be switched back first; while the
    // output is active in it, a configuration is refused.
    std::uint32_t secondMode = 0;
    // A TV on the second output's connector: the presence word (0x70000008) reports it.
    bool secondConnected = true;
};

// The display chip's device identifier: the configured one, or the generation's.
std::uint16_t DisplayDeviceId(const DisplayConfig& config);

class DisplayCard {
public:
    // The frame buffer is memory the machine registered as device memory; `resolve` is the bus's DMA
    // resolver for the video port.
    DisplayCard(DisplayConfig config, std::uint8_t* frameBuffer, std::size_t frameBufferSize,
                VideoPort::Resolver resolve);

    const DisplayConfig& Config() const { return config_; }
    std::uint8_t* FrameBuffer() const { return frameBuffer_; }
    std::size_t FrameBufferSize() const { return frameBufferSize_; }
    std::uint32_t FrameBufferAddress() const;

    // The capture board this card carries (null: none fitted), and where its chip 0 registers are.
    void FitBoard(Board* board, std::uint32_t aperture0, std::uint8_t interruptLine);
    Board* FittedBoard() const { return board_; }

    // The 116-byte device record: word 0 bit 0 capture hardware, 4 the chip's device identifier, 12 bits 5-7
    // the board revision, 16 the frame buffer size, 24 the capture registers, 28 the frame buffer, 36 the
    // IRQ line, 40 flags (bit 6 a capture board), 44 display information, 48 memory kind, 60 and 64 the
    // pitches in pixels, 68 and 72 the desktop size, 76 bits per pixel, 80 option flags, 84 the name.
    std::array<std::uint8_t, kDeviceRecordSize> DeviceRecord() const;
    std::uint32_t FeatureWord(int index) const { return index == 0 ? config_.featureWord0 : config_.featureWord1; }

    // The desktop mode now; tests change it at run time (a mode change the driver then reports).
    struct DesktopMode {
        int width, height, bitsPerPixel;
    };
    DesktopMode Mode() const;
    void SetModeForTesting(int width, int height, int bitsPerPixel);
    // Counts SetModeForTesting calls: a change and back is still a change.
    std::uint32_t ModeChanges() const;
    // The display driver's mode set (ChangeDisplaySettings): a reset to the same mode is a change too, so
    // the surfaces made in the old one are lost. The display flags (bit 1 interlaced) go with the mode.
    void SetMode(int width, int height, int bitsPerPixel, std::uint32_t displayFlags);
    std::uint32_t DisplayFlags() const;
    // The second head: present with two heads or a second output; its rectangle lies right of the desktop
    // (empty with one head), so a mode change moves it.
    bool HasSecondOutput() const { return config_.secondOutput || config_.heads == 2; }
    struct HeadRect {
        int left, top, right, bottom;
    };
    HeadRect SecondHeadRect() const;
    EncoderState& Encoder() { return encoder_; } // guarded by EncoderLock()
    std::mutex& EncoderLock() { return encoderLock_; }

    InterruptHook& Hook() { return hook_; }
    VideoPort& Port() { return port_; }

    // The I/O module's three I2C operations on the board's bus: 0 done, 1 failed (no board, a byte or the
    // address not acknowledged, a bad buffer).
    std::uint32_t I2cWrite(std::uint8_t address, const std::uint8_t* first, std::uint32_t firstLength,
                           const std::uint8_t* second, std::uint32_t secondLength);
    std::uint32_t I2cWriteRead(std::uint8_t readAddress, const std::uint8_t* write, std::uint32_t writeLength,
                               std::uint8_t* read, std::uint32_t readLength);
    std::uint8_t I2cReadByte(std::uint8_t readAddress);

    static constexpr std::uint32_t kMaxTransfer = 256;

private:
    DisplayConfig config_;
    std::uint8_t* frameBuffer_;
    std::size_t frameBufferSize_;
    InterruptHook hook_;
    VideoPort port_;
    Board* board_ = nullptr;
    std::uint32_t aperture0_ = 0;
    std::uint8_t interruptLine_ = 0;
    mutable std::mutex modeLock_;
    DesktopMode mode_{};
    std::uint32_t modeChanges_ = 0;
    std::uint32_t displayFlags_ = 0;
    std::mutex encoderLock_;
    EncoderState encoder_;
};

} // namespace telvio::sim
