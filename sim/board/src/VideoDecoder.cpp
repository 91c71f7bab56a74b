/*
 * Answers a video decoder's register reads, mostly from the stored registers. Register 0, the
 * SECAM bit of register 20 and the identification in register 61 are worked out at each read, so
 * they follow the selected input and ignore what was written. ReadByte steps the pointer on,
 * wrapping from 127 to 0.
 */
#include "sim/board/VideoDecoder.h"

namespace telvio::sim {

VideoDecoder::VideoDecoder(const DecoderInputs& inputs, int variant) : inputs_(inputs), variant_(variant) {
    regs_[20] = 0x80; // power-on: set up for a 525-line standard
}

std::uint8_t VideoDecoder::ReadByte() {
    std::uint8_t value = Read(pointer_);
    pointer_ = static_cast<std::uint8_t>((pointer_ + 1) & 0x7F);
    return value;
}

std::uint8_t VideoDecoder::Read(int reg) const {
    reg &= 0x7F;
    switch (reg) {
    case 0:
        return Status();
    case 20: {
        InputSignal s = Signal();
        bool secam = s.HasPicture() && Describe(s.standard).colour == ColourSystem::Secam;
        return static_cast<std::uint8_t>((regs_[20] & ~0x40) | (secam ? 0x40 : 0));
    }
    case 61:
        return variant_ == 1 ? kIdentificationVariant1 : kIdentificationVariant0;
    default:
        return regs_[static_cast<std::size_t>(reg)];
    }
}

std::uint8_t VideoDecoder::Status() const {
    InputSignal s = Signal();
    if (!s.HasPicture())
        return 0xA0;
    const StandardInfo& info = Describe(s.standard);
    // Bits are added to a base: NTSC on 525 lines gives 0x83 + 0x10 + 0x04 = 0x97, and 0x9F when
    // register 21 is non-zero. SECAM stays at 0x83.
    std::uint8_t r = 0x83;
    if (info.lines == 525)
        r |= 0x10;
    switch (info.colour) {
    case ColourSystem::Ntsc:
        r |= 0x04;
        if (regs_[21] != 0)
            r |= 0x08;
        break;
    case ColourSystem::Pal:
        if (info.lines == 625)
            r |= 0x0C;
        break;
    case ColourSystem::Secam:
        break;
    }
    return r;
}

} // namespace telvio::sim
