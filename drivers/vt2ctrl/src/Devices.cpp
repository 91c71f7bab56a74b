// The I2C devices besides the video decoder: TV-output encoder, tuner, audio processor, audio switch, EEPROMs.
#include "internal.h"

#include <initializer_list>

namespace {

constexpr UCHAR kEncoderInit[20] = {0x04, 0x00, 0x16, 0x7C, 0xF0, 0x21, 0x00, 0x0C, 0x00, 0x00,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
constexpr UCHAR kSwitchTable[11] = {0x04, 0x22, 0x29, 0x00, 0x3F, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr ULONG kSwitchAddress = 0x80;
constexpr ULONG kEncoderAddress = 0x54;

// Audio processor register table: subaddress << 16 | register, by index (0: the control register).
constexpr ULONG kAudioRegisters[68] = {
    0x000000, 0x100020, 0x1000BB, 0x100083, 0x100001, 0x100005, 0x100093, 0x10009B, 0x1000A3, 0x1000AB,
    0x100021, 0x10001F, 0x11021F, 0x11021E, 0x110023, 0x110025, 0x110038, 0x11003E, 0x110058, 0x110057,
    0x11007E, 0x120000, 0x120001, 0x120002, 0x120003, 0x120004, 0x120005, 0x120006, 0x120007, 0x120008,
    0x120009, 0x12000A, 0x12000B, 0x12000C, 0x12000D, 0x12000E, 0x12000F, 0x120010, 0x120012, 0x120013,
    0x120014, 0x120015, 0x120016, 0x120017, 0x130018, 0x130019, 0x13001A, 0x13001B, 0x13001C, 0x13001E,
    0x13001F, 0x120020, 0x120021, 0x120022, 0x120023, 0x120024, 0x120025, 0x120029, 0x12002C, 0x12002D,
    0x120030, 0x120031, 0x120032, 0x120033, 0x120040, 0x120041, 0x100030, 0x110200};

// Three 3-bit device types are packed in Configuration: encoder in bits 13-15, tuner in 16-18,
// audio in 19-21. With 0xB6000, for example, the encoder type is 3, the tuner type 3 and the audio
// type 1.
ULONG Config(BOARD_RECORD* board) {
    return AreaB(board)->Configuration;
}
ULONG EncoderType(BOARD_RECORD* board) {
    return (Config(board) >> 13) & 7;
}
ULONG TunerType(BOARD_RECORD* board) {
    return (Config(board) >> 16) & 7;
}
ULONG AudioType(BOARD_RECORD* board) {
    return (Config(board) >> 19) & 7;
}

// Maps the tuner type to its I2C write address; 0 means there is no tuner, and callers must test
// for it before using the bus. The 3-bit type cannot run past the eight entries.
ULONG TunerAddress(BOARD_RECORD* board) {
    constexpr ULONG kAddresses[8] = {0, 0xC2, 0xC4, 0xC6, 0xC6, 0xC0, 0xC2, 0xC0};
    return kAddresses[TunerType(board)];
}

// Keeps EncoderShadow in step with the chip, so that later requests can change single bits without
// reading the register back. The shadow is updated before the transfer and holds the new value
// even if the transfer fails. Returns 0 on success.
ULONG EncoderWrite(BOARD_RECORD* board, ULONG reg, ULONG value) {
    if (reg >= 20)
        return 1;
    const UCHAR r = static_cast<UCHAR>(reg), v = static_cast<UCHAR>(value);
    AreaB(board)->EncoderShadow[reg] = v;
    return I2cWrite(board, kEncoderAddress, &r, 1, &v, 1);
}

// Shadow first, then bus, as in EncoderWrite, but reg is not checked here: callers must pass 0 to
// 10, the registers kSwitchTable covers.
ULONG SwitchWrite(BOARD_RECORD* board, ULONG reg, ULONG value) {
    const UCHAR r = static_cast<UCHAR>(reg), v = static_cast<UCHAR>(value);
    AreaB(board)->SwitchShadow[reg] = v;
    return I2cWrite(board, kSwitchAddress, &r, 1, &v, 1);
}

// Splits a 24-bit register entry into the three bytes sent on the bus, subaddress first, then the
// register number high byte first: 0x110200 becomes 0x11, 0x02, 0x00.
void Selector(ULONG entry, UCHAR* bytes) {
    bytes[0] = static_cast<UCHAR>(entry >> 16);
    bytes[1] = static_cast<UCHAR>(entry >> 8);
    bytes[2] = static_cast<UCHAR>(entry);
}

// The index is a position in kAudioRegisters, not a register number, and must be below 68. The
// value goes to AudioShadow before the transfer, which is what AudioWriteBack later replays. Data
// travels high byte first.
ULONG AudioWrite(BOARD_RECORD* board, ULONG index, ULONG value) {
    BOARD_STATE* b = AreaB(board);
    const UCHAR data[2] = {static_cast<UCHAR>(value >> 8), static_cast<UCHAR>(value)};
    b->AudioShadow[index] = static_cast<USHORT>(value);
    // The control register is addressed by the single subaddress byte 0, without the two register
    // bytes that the other entries need.
    if (index == 0) {
        const UCHAR control = 0;
        return I2cWrite(board, b->AudioWrite, &control, 1, data, 2);
    }
    UCHAR selector[3];
    Selector(kAudioRegisters[index], selector);
    return I2cWrite(board, b->AudioWrite, selector, 3, data, 2);
}

// Reads from the chip and leaves AudioShadow untouched. The buffer starts as zeros and the value
// is stored whatever the transfer returns, so callers must test the result before they trust the
// value.
ULONG AudioRead(BOARD_RECORD* board, ULONG index, ULONG* value) {
    UCHAR selector[3], data[2] = {};
    Selector(kAudioRegisters[index], selector);
    ULONG r = I2cWriteRead(board, AreaB(board)->AudioRead, selector, 3, data, 2);
    *value = static_cast<ULONG>(data[0]) << 8 | data[1];
    return r;
}

// The volume and tone formulas, in 64 bits so that no product overflows.
ULONG Scaled(ULONG value, ULONG range) {
    // Maps 0..65535 linearly onto 0..range, rounding down: with range 2032, 65535 gives 2032 and
    // 32767 gives 1015. A value above 65535 is not clamped and gives more than range.
    return static_cast<ULONG>(static_cast<ULONGLONG>(value) * range / 65535);
}

ULONG Tune(BOARD_RECORD* board, const VT2CTRL_TUNER* t) {
    const ULONG address = TunerAddress(board);
    // Without a tuner this counts as success, unlike TunerInitialize, which returns 1.
    if (address == 0)
        return 0;
    // The divider is the sum of both frequencies in steps of 625 units (10000 / 16). A sum of
    // 6250000 gives 10000, or 0x2710, sent as 0x27, 0x10. The 64-bit cast keeps the sum and
    // product from wrapping; just the low 16 bits are sent, so the sum must stay below 40960000.
    const ULONGLONG d = (static_cast<ULONGLONG>(t->Frequency) + t->IntermediateFrequency) * 16 / 10000;
    const UCHAR word[4] = {static_cast<UCHAR>(d >> 8), static_cast<UCHAR>(d), 0x8E, t->Band};
    return I2cWrite(board, address, word, 4, nullptr, 0);
}

// Requests are sorted by encoder type before the switch: type 0 is answered with 1, and types
// other than 3 succeed without touching the bus. The register work below is therefore reached for
// type 3 alone.
NTSTATUS Encoder(BOARD_RECORD* board, ULONG function, PULONG w) {
    const ULONG type = EncoderType(board), v = w[1];
    // These functions send nothing to the encoder; the answer depends on the type alone.
    if (function >= 0xA62 && function <= 0xA67)
        return Answer(type == 0 ? 1 : 0);
    if (function == 0xA6B)
        return Answer(type == 0 ? 1 : 0);
    // Comes before the type checks because EncoderInitialize makes its own.
    if (function == 0xA5C)
        return Answer(EncoderInitialize(board, true));
    if (type == 0)
        return Answer(1);
    if (type != 3)
        return STATUS_SUCCESS;
    BOARD_STATE* b = AreaB(board);
    const UCHAR* s = b->EncoderShadow;
    // Changes bits of one register from its shadow: setValue ORs the mask in, clearValue ANDs the
    // mask, and any other argument is refused without a write. The argument order matters, since
    // some functions set the bits on 0 and others on 1.
    auto setBits = [&](ULONG reg, ULONG setValue, ULONG orMask, ULONG clearValue, ULONG andMask) -> NTSTATUS {
        if (v == setValue)
            return Answer(EncoderWrite(board, reg, s[reg] | orMask));
        if (v == clearValue)
            return Answer(EncoderWrite(board, reg, s[reg] & andMask));
        return STATUS_INVALID_PARAMETER;
    };
    switch (function) {
    case 0xA5D: {
        // Each row holds the AND mask and the OR bits for register 0, then the values of registers
        // 2, 3 and 4; kLast gives register 5. Row 0 matches what kEncoderInit loads. With register
        // 0 at 0x44, v = 2 gives (0x44 & 0xF8) | 1 = 0x41.
        static constexpr UCHAR kRows[5][5] = {{0xFC, 4, 0x16, 0x7C, 0xF0},
                                              {0xFC, 4, 0x16, 0x7C, 0xF0},
                                              {0xF8, 1, 0xCB, 0x8A, 0x09},
                                              {0xFC, 6, 0xA3, 0xEF, 0xE6},
                                              {0xFC, 5, 0xCB, 0x8A, 0x09}};
        static constexpr UCHAR kLast[5] = {0x21, 0x21, 0x2A, 0x21, 0x2A};
        if (v > 4)
            return STATUS_INVALID_PARAMETER;
        // Results are ORed, so a failed write does not stop the following ones but still shows in
        // the answer.
        ULONG r = EncoderWrite(board, 0, (s[0] & kRows[v][0]) | kRows[v][1]);
        r |= EncoderWrite(board, 2, kRows[v][2]);
        r |= EncoderWrite(board, 3, kRows[v][3]);
        r |= EncoderWrite(board, 4, kRows[v][4]);
        r |= EncoderWrite(board, 5, kLast[v]);
        return Answer(r);
    }
    case 0xA5E: {
        NTSTATUS status = setBits(1, 0, 0x78, 1, 0x87);
        // The flag follows the requested value even when the register write failed; a refused
        // value leaves it as it was.
        if (v <= 1)
            b->EncoderFlag = v;
        return status;
    }
    case 0xA5F:
        return setBits(1, 1, 0x01, 0, 0xFE);
    case 0xA60:
        return setBits(13, 0, 0x10, 1, 0xEF);
    case 0xA61:
        return setBits(1, 1, 0x80, 0, 0x7F);
    case 0xA68:
        // The argument selects bits 1 and 2 of register 13: 0 clears both, 1 sets both, and 2 sets
        // bit 1 with bit 2 cleared. The other bits come from the shadow.
        if (v == 0)
            return Answer(EncoderWrite(board, 13, s[13] & 0xF9));
        if (v == 1)
            return Answer(EncoderWrite(board, 13, s[13] | 6));
        if (v == 2)
            return Answer(EncoderWrite(board, 13, (s[13] & 0xF9) | 2));
        return STATUS_INVALID_PARAMETER;
    case 0xA69:
        return setBits(7, 3, 0x01, 4, 0xFE);
    case 0xA6A: {
        if (v > 2)
            return STATUS_INVALID_PARAMETER;
        // Bit 6 of register 0 is clear for output 0 and set for 1 and 2; bit 6 of register 13 is
        // set for 2 alone, which tells the last two apart. Bit 7 of register 18 is cleared in each
        // case.
        ULONG r = EncoderWrite(board, 0, v == 0 ? (s[0] & 0xBF) : (s[0] | 0x40));
        r |= EncoderWrite(board, 13, v == 2 ? (s[13] | 0x40) : (s[13] & 0xBF));
        r |= EncoderWrite(board, 18, s[18] & 0x7F);
        b->EncoderOutput = v;
        return Answer(r);
    }
    case 0xA6C: {
        auto* f = reinterpret_cast<VT2CTRL_ENCODER_FLAGS_RECORD*>(w);
        // Bits 1 and 2 are masked out first, so adding 4 cannot carry into other bits.
        ULONG value = (s[1] & 0xF9) + (f->Flag1 != 0 ? 4 : 0);
        if (f->Flag2 != 0)
            value |= 2;
        ULONG r = EncoderWrite(board, 1, value);
        // The bytes of each pair are swapped on the way: Registers[1] and [0] go to 8 and 9,
        // Registers[3] and [2] to 10 and 11.
        r |= EncoderWrite(board, 8, f->Registers[1]);
        r |= EncoderWrite(board, 9, f->Registers[0]);
        r |= EncoderWrite(board, 10, f->Registers[3]);
        r |= EncoderWrite(board, 11, f->Registers[2]);
        return Answer(r);
    }
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS Tuner(BOARD_RECORD* board, ULONG function, PULONG w) {
    auto* t = reinterpret_cast<VT2CTRL_TUNER*>(w);
    const ULONG address = TunerAddress(board);
    switch (function) {
    case 0xAC0:
        return Answer(TunerInitialize(board));
    case 0xAC1:
    case 0xAC5: {
        ULONG r = Tune(board, t);
        // The read address is the write address plus one. The byte read here is dropped; the
        // answer tells just how the tuning write went.
        if (r == 0 && address != 0)
            I2cReadByte(board, address + 1);
        return Answer(r);
    }
    case 0xAC2: {
        if (address == 0)
            return Answer(1);
        t->Status = I2cReadByte(board, address + 1);
        return STATUS_SUCCESS;
    }
    case 0xAC3:
        return Answer(Tune(board, t));
    case 0xAC4: {
        const bool clear = t->Mute == 1;
        // Which chip does the muting depends on the board: with an audio processor it is bit 0 of
        // switch register 5, the same bit that 0xB25 changes, and otherwise bit 0 of decoder
        // register 4. Mute equal to 1 clears the bit; any other value sets it.
        if (AudioType(board) != 0) {
            const UCHAR r5 = AreaB(board)->SwitchShadow[5];
            return Answer(SwitchWrite(board, 5, clear ? (r5 & 0xFE) : (r5 | 1)));
        }
        const UCHAR r4 = DecoderShadow(board, 4);
        return Answer(DecoderWrite(board, 4, clear ? (r4 & 0xFE) : (r4 | 1)));
    }
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS Switch(BOARD_RECORD* board, ULONG function, PULONG w) {
    const UCHAR* s = AreaB(board)->SwitchShadow;
    const ULONG v = w[1];
    switch (function) {
    case 0xB24:
        if (AudioType(board) == 0)
            return Answer(1);
        // Stops at the first failed write, so the remaining registers and their shadows keep their
        // earlier contents.
        for (ULONG reg = 0; reg < 11; ++reg)
            if (SwitchWrite(board, reg, kSwitchTable[reg]) != 0)
                return Answer(1);
        return STATUS_SUCCESS;
    case 0xB25:
        return Answer(SwitchWrite(board, 5, v != 0 ? (s[5] & 0xFE) : (s[5] | 1)));
    case 0xB26:
        return Answer(SwitchWrite(board, 5, v != 0 ? (s[5] | 8) : (s[5] & 0xF7)));
    case 0xB27:
        return Answer(SwitchWrite(board, 5, v != 0 ? (s[5] | 4) : (s[5] & 0xFB)));
    case 0xB28:
        if (v > 2)
            return STATUS_INVALID_PARAMETER;
        // The choice 0 to 2 lands in bits 1 and 2; v = 2 gives 0x04 there, with the other bits
        // kept from the shadow.
        return Answer(SwitchWrite(board, 6, (s[6] & 0xF9) | (v << 1)));
    case 0xB29: {
        const UCHAR zero = 0;
        UCHAR status = 0;
        ULONG r = I2cWriteRead(board, kSwitchAddress + 1, &zero, 1, &status, 1);
        // A failed read stores 0xFFFFFFFF, which a one-byte status cannot equal.
        w[1] = r == 0 ? status : 0xFFFFFFFFu;
        return Answer(r);
    }
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS Audio(BOARD_RECORD* board, ULONG function, PULONG w) {
    const ULONG type = AudioType(board), d1 = w[1], d2 = w[2];
    const USHORT* sh = AreaB(board)->AudioShadow;
    // 0xB56 is let through because AudioReset tests for a missing audio processor itself.
    if (function != 0xB56 && type == 0)
        return Answer(1);
    switch (function) {
    case 0xB56:
        return Answer(AudioReset(board));
    case 0xB57: {
        ULONG code;
        // Accepted choices are 1 to 5 and 8 to 14; 6 and 7 are refused. Choices up to 11 are
        // written unchanged, and 14 depends on the audio type.
        if ((d1 >= 1 && d1 <= 5) || (d1 >= 8 && d1 <= 11))
            code = d1;
        else if (d1 == 12)
            code = 0x20;
        else if (d1 == 13)
            code = 0x21;
        else if (d1 == 14)
            code = type == 3 ? 0x30 : 0x20;
        else
            return STATUS_INVALID_PARAMETER;
        return Answer(AudioWrite(board, 1, code));
    }
    case 0xB58: {
        ULONG r = 0;
        if (AudioRead(board, 20, &r) != 0)
            return Answer(1);
        // Reports the register as a choice number, turning 0x20 back into 12. An unlisted value
        // becomes 0xFFFFFFFF while the request still succeeds.
        w[1] = (r == 0 || r == 2 || r == 3 || r == 8 || r == 9 || r == 10) ? r : r == 0x20 ? 12 : 0xFFFFFFFFu;
        return STATUS_SUCCESS;
    }
    case 0xB59: {
        // Both new values are built from the shadows of registers 3 and 10, so unrelated bits
        // survive. With both shadows at 0, d1 = 0 writes 0x8100 and 0x0801, d1 = 1 writes 0x8000
        // and 0x0801, and d1 = 2 writes 0x8040 and 0.
        const ULONG H = sh[3] >> 8, L = sh[3] & 0xFF, b = sh[10], bh = b >> 8;
        const ULONG def = (((H & 0xFE) | 0x80) << 8) | (L | 0x40);
        ULONG a2, b2;
        if (d1 == 0 || d1 == 1) {
            a2 = d1 == 0 ? (((H | 0x81) << 8) | (L & 0xBF)) : ((((H & 0xFE) | 0x80) << 8) | (L & 0xBF));
            b2 = (((bh & 0xF8) | 0x08) << 8) | 0x01;
        } else if (d1 == 2) {
            a2 = def;
            b2 = b & 0xF000;
        } else if (d1 == 3) {
            // For audio types other than 1, this choice changes bit 0 of entry 66 from d2 and
            // leaves entries 3 and 10 alone.
            if (type != 1)
                return Answer(AudioWrite(board, 66, (sh[66] & 0xFFFE) | (d2 & 1)));
            a2 = def;
            b2 = (b & 0xF000) | 1;
        } else {
            return STATUS_INVALID_PARAMETER;
        }
        ULONG result = AudioWrite(board, 3, a2);
        result |= AudioWrite(board, 10, b2);
        return Answer(result);
    }
    case 0xB5A: {
        ULONG r = 0;
        if (AudioRead(board, 14, &r) != 0)
            return Answer(1);
        // Bit 0 clear means there is no mode to report, which is a successful answer of 0.
        if ((r & 1) == 0) {
            w[1] = 0;
            return STATUS_SUCCESS;
        }
        static constexpr LONG kModes[16] = {1, 2, 3, 4, -1, -1, -1, -1, 5, 6, 7, 4, -1, -1, -1, -1};
        // Bits 1 to 4 index the table: a reading of 0x11 gives index 8 and mode 5. The entries of
        // -1 make the request fail and leave w[1] unchanged.
        const LONG mode = kModes[(r >> 1) & 0xF];
        if (mode < 0)
            return Answer(1);
        w[1] = static_cast<ULONG>(mode);
        return STATUS_SUCCESS;
    }
    case 0xB5B: {
        ULONG r = 0;
        if (type == 1) {
            if (AudioRead(board, 44, &r) != 0)
                return Answer(1);
            // The reading is signed 16-bit, so the cast is needed for the lower limit: 0xFFF0 is
            // -16 and gives 2. Readings from -14 to 20 give 0.
            const SHORT pilot = static_cast<SHORT>(r);
            w[1] = pilot > 20 ? 1 : pilot < -14 ? 2 : 0;
        } else {
            if (AudioRead(board, 67, &r) != 0)
                return Answer(1);
            // Bit 8 wins over bit 6: 0x140 gives 2, 0x040 gives 1.
            w[1] = (r & 0x100) != 0 ? 2 : (r >> 6) & 1;
        }
        return STATUS_SUCCESS;
    }
    case 0xB5C:
    case 0xB73:
        // The scaled level fills the bits above the low four, which carry d1. At d2 = 65535 it is
        // 2032 * 16 = 0x7F00.
        return Answer(AudioWrite(board, function == 0xB5C ? 21 : 28, (Scaled(d2, 2032) * 16) | (d1 & 0xF)));
    case 0xB5D:
        return Answer(AudioWrite(board, 22, (Scaled(d2, 255) * 256 - 0x7F00) & 0xFFFF));
    case 0xB5E:
        // The level sits in the high byte with an offset, and the mask keeps the wrapped
        // difference to 16 bits: d2 = 0 gives 0xA000 and 65535 gives 0x7F00. The next case works
        // alike but ends at 0x7C00.
        return Answer(AudioWrite(board, 23, (Scaled(d2, 223) * 256 - 0x6000) & 0xFFFF));
    case 0xB5F:
        return Answer(AudioWrite(board, 24, (Scaled(d2, 220) * 256 - 0x6000) & 0xFFFF));
    case 0xB60:
        return Answer(AudioWrite(board, 25, (Scaled(d2, 68) * 256) & 0xFFFF));
    case 0xB62: {
        ULONG r = AudioWrite(board, 29, ((d1 << 8) | (d2 & 0xFF)) & 0xFFFF);
        if (d1 == 2)
            r |= AudioWrite(board, 34, 6400);
        return Answer(r);
    }
    case 0xB63:
        return Answer(AudioWrite(board, 37, (d1 << 8) & 0xFFFF));
    case 0xB64:
        return Answer(AudioWrite(board, 35, ((d1 << 8) | (d2 & 0xFF)) & 0xFFFF));
    case 0xB71: {
        ULONG r = 0;
        if (AudioRead(board, 39, &r) != 0)
            return Answer(1);
        return Answer(AudioWrite(board, 39, (r & 0xC000) | (d2 & 0x3FFF)));
    }
    case 0xB72: {
        ULONG r = AudioWrite(board, 31, ((d1 << 8) | (d2 & 0xFF)) & 0xFFFF);
        r |= AudioWrite(board, 34, 6400);
        r |= AudioWrite(board, 28, 1024);
        return Answer(r);
    }
    }
    return STATUS_INVALID_PARAMETER;
}

// Handles reads (0xB88) and writes (0xB89) within the first 128 bytes of a device. It runs without
// the device lock, so it must not touch the shadows.
NTSTATUS Eeprom(BOARD_RECORD* board, ULONG function, VT2CTRL_EEPROM* r) {
    // Device numbers 0 to 3 give addresses 0xA0 to 0xA6; 4 gives 0xA8 and is refused below.
    const ULONG address = ((r->Device * 2) & 0xFF) | 0xA0;
    const ULONG n = r->Count, s = r->Start;
    // Start and Count are each limited before their sum is tested, so the sum cannot wrap around
    // and pass.
    if (address >= 0xA8 || n < 1 || n > 128 || s > 128 || s + n > 128)
        return STATUS_INVALID_PARAMETER;
    if (function == 0xB88) {
        const UCHAR start = static_cast<UCHAR>(s);
        return Answer(I2cWriteRead(board, address + 1, &start, 1, r->Data, n));
    }
    // Page writes never cross an 8-byte boundary of the EEPROM.
    ULONG done = 0;
    while (done < n) {
        const ULONG at = s + done;
        // The first chunk runs just to the next boundary. Start 5 with count 12 is written as 3
        // bytes at 5, 8 at 8 and 1 at 16.
        ULONG chunk = 8 - (at & 7);
        if (chunk > n - done)
            chunk = n - done;
        const UCHAR start = static_cast<UCHAR>(at);
        // A failure ends the request at once, and the chunks already written stay in the EEPROM.
        if (I2cWrite(board, address, &start, 1, r->Data + done, chunk) != 0)
            return Answer(1);
        // The EEPROM needs time to store a page before it accepts the next transfer. A full 128
        // bytes takes 16 pages, so about 160 ms of waiting.
        StallMicroseconds(10000);
        done += chunk;
    }
    return STATUS_SUCCESS;
}

} // namespace

// Loads the whole register set in one transfer, then pulses bit 7 of register 7. With request
// false, EncoderOutput and EncoderFlag keep their values.
ULONG EncoderInitialize(BOARD_RECORD* board, bool request) {
    const ULONG type = EncoderType(board);
    if ((type & 4) != 0)
        return 0; // left alone
    if (type == 0)
        return 1;
    if (type != 3)
        return 0;
    BOARD_STATE* b = AreaB(board);
    const UCHAR start = 0;
    ULONG r = I2cWrite(board, kEncoderAddress, &start, 1, kEncoderInit, sizeof kEncoderInit);
    // The shadow must be filled before the next step, which takes register 7 from it: 0x0C becomes
    // 0x8C, then 0x0C again after the wait.
    RtlCopyMemory(b->EncoderShadow, kEncoderInit, sizeof kEncoderInit);
    r |= EncoderWrite(board, 7, b->EncoderShadow[7] | 0x80);
    StallMicroseconds(10);
    r |= EncoderWrite(board, 7, b->EncoderShadow[7] & 0x7F);
    if (request) {
        b->EncoderOutput = 0;
        b->EncoderFlag = 1;
    }
    return r != 0 ? 1 : 0;
}

ULONG TunerInitialize(BOARD_RECORD* board) {
    const ULONG address = TunerAddress(board);
    if (address == 0)
        return 1;
    const UCHAR word[4] = {0x06, 0xB0, 0x8E, 0xA0};
    return I2cWrite(board, address, word, 4, nullptr, 0);
}

// Raises and drops bit 15 of the control register, then writes 1 to entry 1. The other shadows are
// not changed, so they may differ from the chip after the reset.
ULONG AudioReset(BOARD_RECORD* board) {
    if (AudioType(board) == 0)
        return 1;
    if (AudioWrite(board, 0, 0x8000) != 0 || AudioWrite(board, 0, 0) != 0 || AudioWrite(board, 1, 1) != 0)
        return 1;
    return 0;
}

// Resets the processor and replays the shadows into it. Entry 0 is left out of the loop because
// the reset pulse has just written it, and its shadow is 0 afterwards. AudioWrite stores the same
// values back, so the shadows survive the replay.
ULONG AudioWriteBack(BOARD_RECORD* board) {
    // The audio type stays: after a standby the processor keeps working as before.
    if (AudioType(board) == 0)
        return 0;
    const USHORT* sh = AreaB(board)->AudioShadow;
    if (AudioWrite(board, 0, 0x8000) != 0 || AudioWrite(board, 0, 0) != 0)
        return 1;
    for (ULONG index = 1; index <= 67; ++index)
        if (AudioWrite(board, index, sh[index]) != 0)
            return 1;
    // These entries are written a second time, in this order, once the full table is in place.
    for (ULONG index : {66u, 1u, 35u, 36u, 29u, 21u})
        if (AudioWrite(board, index, sh[index]) != 0)
            return 1;
    return 0;
}

namespace {

NTSTATUS DevicesRequest(BOARD_RECORD* board, ULONG function, PVOID buffer) {
    auto* w = static_cast<PULONG>(buffer);
    if (function == 0x94B || function == 0x973) {
        auto* r = static_cast<VT2CTRL_REGISTER*>(buffer);
        // The selector must fit the three bytes that Selector produces; higher bits would be lost
        // without notice.
        if (r->Selector > 0xFFFFFF)
            return STATUS_INVALID_PARAMETER;
        BOARD_STATE* b = AreaB(board);
        UCHAR selector[3];
        Selector(r->Selector, selector);
        if (function == 0x94B) {
            // This direct write bypasses AudioShadow, so a later AudioWriteBack restores the value
            // last set through AudioWrite.
            const UCHAR data[2] = {static_cast<UCHAR>(r->Value >> 8), static_cast<UCHAR>(r->Value)};
            if (r->Selector == 0)
                return Answer(I2cWrite(board, b->AudioWrite, selector, 1, data, 2));
            return Answer(I2cWrite(board, b->AudioWrite, selector, 3, data, 2));
        }
        // Reads of subaddress 0x12 go out as 0x13, so a caller can use one selector for both
        // directions: 0x120000 is read as 0x130000.
        if (selector[0] == 0x12)
            selector[0] = 0x13;
        UCHAR data[2] = {};
        ULONG result = I2cWriteRead(board, b->AudioRead, selector, 3, data, 2);
        r->Value = static_cast<ULONG>(data[0]) << 8 | data[1];
        return Answer(result);
    }
    if (function >= 0xA5C && function <= 0xA6C)
        return Encoder(board, function, w);
    if (function >= 0xAC0 && function <= 0xAC5)
        return Tuner(board, function, w);
    if (function >= 0xB24 && function <= 0xB29)
        return Switch(board, function, w);
    if (function >= 0xB56 && function <= 0xB73)
        return Audio(board, function, w);
    return STATUS_INVALID_PARAMETER;
}

} // namespace

NTSTATUS DeviceControl(BOARD_RECORD* board, ULONG function, PVOID buffer, ULONG* returned) {
    UNREFERENCED_PARAMETER(returned);
    // The EEPROMs keep no shadow, and their page writes wait long; they go without the lock.
    if (function == 0xB88 || function == 0xB89)
        return Eeprom(board, function, static_cast<VT2CTRL_EEPROM*>(buffer));
    // The lock spans the whole request because register changes are read-modify-write on the
    // shadows; two requests at once could undo each other's bits. DevicesRequest returns here on
    // each path, so the unlock is reached.
    LockDevices(board);
    NTSTATUS status = DevicesRequest(board, function, buffer);
    UnlockDevices(board);
    return status;
}
