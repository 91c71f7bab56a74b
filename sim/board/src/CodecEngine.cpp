/*
 * Emulates the engine that moves data between the frame buffer and the JPEG codec. Register writes
 * arrive by byte through WriteByte, and a rising trigger bit runs the command list stored behind
 * the code ring, with codec replies going to the result area after it. For field data, WriteCode
 * appends at the current position, while PeekCode looks ahead without moving and ConsumeCode
 * clears and advances. Ring positions are kept in units of 4 bytes and wrap at the ring length.
 * This class takes no lock; Board calls the field methods under its own.
 */
#include "sim/board/CodecEngine.h"

#include <cstring>

namespace telvio::sim {

namespace {

constexpr std::uint16_t kEnable = 0x0001;
constexpr std::uint16_t kTrigger = 0x0004;
constexpr std::uint16_t kListRunning = 0x0040;
constexpr std::uint16_t kPlaying = 0x0080; // direction: decompression
constexpr std::uint16_t kReadSlot = 0x8000;
constexpr std::uint16_t kEndOfList = 0x0200;
constexpr std::uint8_t kResetLine = 0x04;
constexpr std::size_t kSlot = 8;

std::uint16_t Word(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

} // namespace

CodecEngine::CodecEngine(JpegCodec& codec) : codec_(codec) {}

// Keeps the pointer, not a copy, so the memory must outlive its use here. With a null base,
// command lists are refused and WriteCode and PeekCode return false.
void CodecEngine::SetFrameBuffer(std::uint8_t* base, std::size_t size) {
    frameBuffer_ = base;
    frameBufferSize_ = size;
}

bool CodecEngine::Owns(std::uint32_t offset) {
    switch (offset) {
    case kStatus:
    case kStatus + 1:
    case kControl:
    case kControl + 1:
    case kLines:
    case kBase:
    case kBase + 1:
    case kBase + 2:
    case kHost:
    case kHost + 1:
    case kCurrent:
    case kCurrent + 1:
    case kEnd:
    case kEnd + 1:
        return true;
    default:
        return false;
    }
}

std::uint8_t CodecEngine::ReadByte(std::uint32_t offset) const {
    switch (offset) {
    case kStatus:
        return static_cast<std::uint8_t>(status_);
    case kStatus + 1:
        return static_cast<std::uint8_t>(status_ >> 8);
    case kControl:
        return static_cast<std::uint8_t>(control_);
    case kControl + 1:
        return static_cast<std::uint8_t>(control_ >> 8);
    case kLines:
        return linesRegister_;
    case kBase:
    case kBase + 1:
    case kBase + 2:
        return static_cast<std::uint8_t>(base_ >> (8 * (offset - kBase)));
    case kHost:
        return static_cast<std::uint8_t>(host_);
    case kHost + 1:
        return static_cast<std::uint8_t>(host_ >> 8);
    case kCurrent:
        return static_cast<std::uint8_t>(current_);
    case kCurrent + 1:
        return static_cast<std::uint8_t>(current_ >> 8);
    case kEnd:
        return static_cast<std::uint8_t>(end_);
    case kEnd + 1:
        return static_cast<std::uint8_t>(end_ >> 8);
    default:
        return 0;
    }
}

void CodecEngine::WriteByte(std::uint32_t offset, std::uint8_t value) {
    switch (offset) {
    case kControl:
    case kControl + 1: {
        // Actions hang on bits that go from 0 to 1, so writing the same value again does not
        // restart or trigger anything.
        const std::uint16_t before = control_;
        const int shift = 8 * static_cast<int>(offset - kControl);
        control_ = static_cast<std::uint16_t>((control_ & ~(0xFF << shift)) | value << shift);
        const std::uint16_t rising = static_cast<std::uint16_t>(control_ & ~before);
        // Enabling rewinds to the ring start. This comes before the trigger check, so one write
        // can do both.
        if (rising & kEnable) {
            current_ = 0;
            end_ = 0;
        }
        // Stopping or starting the list settles the code position on a 64-byte burst, as the compressing
        // engine writes; a decompressing codec keeps its exact place in the code it reads (going back would
        // put it into code it has already taken and cleared).
        if (((before ^ control_) & kListRunning) && !(control_ & kPlaying))
            current_ = static_cast<std::uint16_t>(current_ & ~0x000F);
        // The whole list runs inside this register write, so cycle-done is already set when the
        // write returns.
        if (rising & kTrigger)
            RunCommandArea();
        break;
    }
    case kLines: {
        const std::uint8_t beforeLines = Lines();
        linesRegister_ = value;
        // The codec is reset once, on the rising edge as Lines() reports it; holding the line high
        // does not reset it again.
        if ((Lines() & kResetLine) && !(beforeLines & kResetLine))
            codec_.Reset();
        break;
    }
    case kBase:
    case kBase + 1:
    case kBase + 2: {
        const int shift = 8 * static_cast<int>(offset - kBase);
        base_ = (base_ & ~(0xFFu << shift)) | static_cast<std::uint32_t>(value) << shift;
        break;
    }
    case kHost:
    case kHost + 1: {
        const int shift = 8 * static_cast<int>(offset - kHost);
        host_ = static_cast<std::uint16_t>((host_ & ~(0xFF << shift)) | value << shift);
        break;
    }
    default:
        break; // status and positions are read-only
    }
}

void CodecEngine::Handshake(std::uint8_t value) {
    if (value == 2)
        status_ = static_cast<std::uint16_t>(status_ & ~kStatusCycleDone);
}

// Runs the list of 8-byte slots in the command area. A slot whose head has bit 15 set reads one
// codec port; another nonzero head gives a count of write cycles that follow, packed four to a
// slot. A zero head, the end-of-list bit or the end of the area stops it.
void CodecEngine::RunCommandArea() {
    status_ = static_cast<std::uint16_t>(status_ & ~kStatusCycleDone);
    const std::size_t command = RingOffset() + RingLength();
    const std::size_t result = command + kCommandAreaSize;
    if (frameBuffer_ == nullptr || result + kResultAreaSize > frameBufferSize_) {
        ++listsRefused_; // the areas lie outside the frame buffer: nothing to run
        // Done is raised for a refused list too, so a wait for it ends.
        status_ |= kStatusCycleDone;
        return;
    }
    std::uint8_t* area = frameBuffer_ + command;
    std::uint8_t* out = frameBuffer_ + result;
    // Inverted wiring mirrors the port number: port 2 becomes 5.
    auto port = [this](int p) { return inverted_ ? 7 - p : p; };
    const std::size_t slots = kCommandAreaSize / kSlot;
    std::size_t reads = 0;
    std::size_t s = 0;
    while (s < slots) {
        const std::uint16_t head = Word(area + s * kSlot);
        if (head == 0)
            break;
        if (head & kReadSlot) {
            const std::uint8_t byte = codec_.ReadPort(port((head >> 10) & 0x07));
            // One reply byte goes at the start of each 8-byte result slot. Reads beyond the result
            // area still reach the codec, but their bytes are dropped.
            if ((reads + 1) * kSlot <= kResultAreaSize)
                out[reads * kSlot] = byte;
            ++reads;
            ++s;
        } else {
            const std::size_t n = head & 0xFF;
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t slot = s + 1 + i / 4;
                // Keeps a count that runs past the command area from reading beyond it.
                if (slot >= slots)
                    break;
                const std::uint16_t cycle = Word(area + slot * kSlot + (i % 4) * 2);
                codec_.WritePort(port((cycle >> 8) & 0x07), static_cast<std::uint8_t>(cycle));
            }
            // Skips the head and its data slots, rounded up: 5 cycles take 1 + 2 slots.
            s += 1 + (n + 3) / 4;
        }
        // Tested after the slot has run, so the slot that carries the bit is still carried out.
        if (head & kEndOfList)
            break;
    }
    ++listsRun_;
    status_ |= kStatusCycleDone;
}

} // namespace telvio::sim

namespace telvio::sim {

namespace {
constexpr std::uint16_t kDirectionCompress = 0x0008;
constexpr std::uint16_t kDecompress = 0x0080;
} // namespace

// Compression needs the list running as well; stopping the list makes this false, and
// Board::Compress then discards the field it was coding.
bool CodecEngine::Compressing() const {
    return (control_ & kEnable) && (control_ & kDirectionCompress) && !(control_ & kDecompress) &&
           (control_ & kListRunning);
}

// Unlike compression, this does not depend on the list-running bit.
bool CodecEngine::Decompressing() const {
    return (control_ & kEnable) && (control_ & kDecompress);
}

// Copies in two parts when the data crosses the ring end. In a ring of 4096 bytes at byte 3840,
// 768 bytes split into 256 at the end and 512 at the start, leaving current_ at 128.
bool CodecEngine::WriteCode(const std::uint8_t* data, std::size_t length) {
    const std::size_t ring = RingLength();
    const std::size_t start = RingOffset();
    if (frameBuffer_ == nullptr || start + ring > frameBufferSize_ || length > ring)
        return false;
    std::size_t at = static_cast<std::size_t>(current_) * 4 % ring;
    const std::size_t first = length < ring - at ? length : ring - at;
    std::memcpy(frameBuffer_ + start + at, data, first);
    std::memcpy(frameBuffer_ + start, data + first, length - first);
    at = (at + length) % ring;
    current_ = static_cast<std::uint16_t>(at / 4);
    end_ = current_;
    return true;
}

// Changes no position, so the same code can be looked at again; offset counts bytes from the
// current position.
bool CodecEngine::PeekCode(std::size_t offset, std::uint8_t* out, std::size_t length) const {
    const std::size_t ring = RingLength();
    const std::size_t start = RingOffset();
    if (frameBuffer_ == nullptr || start + ring > frameBufferSize_ || length > ring)
        return false;
    const std::size_t at = (static_cast<std::size_t>(current_) * 4 + offset) % ring;
    const std::size_t first = length < ring - at ? length : ring - at;
    std::memcpy(out, frameBuffer_ + start + at, first);
    std::memcpy(out + first, frameBuffer_ + start, length - first);
    return true;
}

// Takes length bytes off the ring and tells whether that reached the host position. Landing
// exactly on it counts; starting on it does not. In a ring of 4096 with the read at 4000 and the
// host at 100, the distance is 196, so 200 bytes reach it and 150 do not.
bool CodecEngine::ConsumeCode(std::size_t length) {
    const std::size_t ring = RingLength();
    const std::size_t from = static_cast<std::size_t>(current_) * 4 % ring;
    const std::size_t host = static_cast<std::size_t>(host_) * 4 % ring;
    const std::size_t to = (from + length) % ring;
    // Did the read position cross the host position (ring order from `from`)?
    const std::size_t distance = (host + ring - from) % ring;
    const bool reached = distance != 0 && distance <= length;
    // What the codec took is cleared, so it never plays a field of an earlier lap of the ring.
    if (frameBuffer_ != nullptr && RingOffset() + ring <= frameBufferSize_ && length <= ring) {
        const std::size_t first = length < ring - from ? length : ring - from;
        std::memset(frameBuffer_ + RingOffset() + from, 0, first);
        std::memset(frameBuffer_ + RingOffset(), 0, length - first);
    }
    current_ = static_cast<std::uint16_t>(to / 4);
    end_ = current_;
    return reached;
}

// Tells whether the host position lies within the next length bytes, without moving. A distance
// over half the ring is taken as the host being behind: with a ring of 4096, read at 1000 and host
// at 900, it is 3996, so the result is true. Unlike ConsumeCode, equal positions count as reached.
bool CodecEngine::HostReached(std::size_t length) const {
    const std::size_t ring = RingLength();
    const std::size_t from = static_cast<std::size_t>(current_) * 4 % ring;
    const std::size_t host = static_cast<std::size_t>(host_) * 4 % ring;
    const std::size_t distance = (host + ring - from) % ring;
    return distance <= length || distance > ring / 2;
}

} // namespace telvio::sim
