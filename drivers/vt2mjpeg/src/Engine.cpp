// The codec engine of the graphics chip (registers, code ring, command and result areas, callback table) and
// the JPEG codec chip behind it (control lines, register access over the codec bus, set-ups, marker segments).
#include "internal.h"

#include "display/videoint.h"

#include <cstring>
#include <initializer_list>

using telvio::win32::Token32;

namespace {

// Drives a JPEG codec chip through the graphics chip's registers and a memory block that holds a
// code ring, a command area and a result area. EngineWrite keeps a shadow of each register, and
// read-modify-write steps work from that shadow. BusCycle places one bus cycle in the command
// area, triggers it and polls for completion. CodecWrite and CodecRead build a register access
// from three such cycles, and the set-up routines build scaler and marker data from those. BusLock
// guards cycles and callbacks. EngineSetUp must succeed first, because BusCycle returns -1 until
// SetUp is set.
struct ENGINE_REGISTER {
    ULONG Offset;
    // EngineWrite sends this many bytes to consecutive offsets, low byte first, so index 0 fills
    // 0x3E44 to 0x3E46.
    ULONG Bytes;
};
// Register index -> aperture offset and width; 13-19 are the indexed bytes behind 0x1FDE/0x1FDF.
constexpr ENGINE_REGISTER kRegisters[13] = {{0x3E44, 3}, {0x3E40, 2}, {0x3E43, 1}, {0x3E50, 2}, {0x3E4C, 2},
                                            {0x3E48, 2}, {0x3E18, 1}, {0x3E30, 2}, {0x1E40, 4}, {0x3E34, 1},
                                            {0x3E38, 1}, {0x3C00, 1}, {0x3C0A, 1}};
// An indexed access is a pair: the number goes to this port, then the value to the data port.
// Register index 19 selects byte 19 - 13 = 6.
constexpr ULONG kIndexPort = 0x1FDE;
constexpr ULONG kDataPort = 0x1FDF;

// These are indices into kRegisters and Shadow, not aperture offsets.
constexpr ULONG kControl = 1, kLines = 2, kEndPosition = 3, kCurrentPosition = 4, kHost = 5, kStatus = 7,
                kHandshake = 9, kInterruptMask = 10;
constexpr ULONG kEnable = 0x01, kSetUpBit = 0x02, kTrigger = 0x04, kDirection = 0x08, kBit4 = 0x10, kBit5 = 0x20,
                kListBit = 0x40, kDecompressBit = 0x80;
// The idle bit lies in the second status byte, so the status has to be read as two bytes.
constexpr ULONG kStatusIdle = 0x1000, kStatusDone = 0x0002;
// Size in bytes of the command area and also of the result area behind it. MapBlock demands room
// for two of these after the ring.
constexpr ULONG kCommandArea = 512;

// These are the plain bit values as kept in the shadow. All three fall inside the 0x9F mask, so
// EngineWrite sends them to the register inverted.
constexpr UCHAR kLineOutputOff = 0x10, kLineReset = 0x04, kLineStrobe = 0x08;

// Codec register table: index ranges and their first codec address.
struct CODEC_RANGE {
    // Both indices are inclusive. The index runs on without gaps from range to range while the
    // addresses jump, so index 38 is 0x031 but index 72 is 0x060.
    ULONG FirstIndex, LastIndex, FirstAddress;
};
// The ranges from index 159 on cover just the first five bytes of their segments. Table bytes
// written behind them, such as 0x0D1, have no index and so no shadow copy.
constexpr CODEC_RANGE kCodecRanges[] = {{0, 36, 0x000},    {37, 71, 0x030},   {72, 90, 0x060},   {91, 104, 0x07A},
                                        {105, 118, 0x08A}, {119, 132, 0x09A}, {133, 146, 0x0AA}, {147, 152, 0x0C0},
                                        {153, 158, 0x0C6}, {159, 163, 0x0CC}, {164, 168, 0x1D4}, {169, 173, 0x380},
                                        {174, 178, 0x3C0}};

// Annex K tables (natural order) and the codec's constant marker data.
constexpr UCHAR kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                  14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                  18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                  49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr UCHAR kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Entry k gives the natural-order position of the k-th coefficient in zigzag order. Entry 2 is 8,
// so the third luminance byte sent is kLuminance[8] = 12.
constexpr int kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// Entry i counts the codes of length i + 1. The sum must equal the number of values sent with the
// table, here 1 + 5 + 6 = 12.
constexpr UCHAR kDcLuminanceBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr UCHAR kDcChrominanceBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// Shared by the luminance and the chrominance DC table, as each has twelve codes.
constexpr UCHAR kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// These counts add up to 37 + 0x7D = 162, the size of the value table below. Changing one without
// the other breaks the segment length.
constexpr UCHAR kAcLuminanceBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
constexpr UCHAR kAcLuminanceValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3,
    0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,
    0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};
// The counts add up to 43 + 0x77 = 162, matching the chrominance values.
constexpr UCHAR kAcChrominanceBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr UCHAR kAcChrominanceValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1,
    0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A,
    0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA,
    0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA,
    0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};
// Copied without its terminating zero into a 64-byte segment after a 4-byte head, so the text may
// be at most 60 characters long.
constexpr char kComment[] = "Captured with VT-G";

// The default image by codec address (non-zero values; every other listed register is 0).
struct DEFAULT_VALUE {
    // Used directly as an index into the 0x400-byte image of CodecLoadDefaults, so it must stay
    // below 0x400.
    USHORT Address;
    UCHAR Value;
};
constexpr DEFAULT_VALUE kDefaults[] = {
    {0x003, 0xA4}, {0x005, 0xFF}, {0x006, 0x1C}, {0x012, 0x60}, {0x013, 0xFF}, {0x014, 0xFF}, {0x015, 0xFF},
    {0x022, 0x33}, {0x023, 0x01}, {0x030, 0xC4}, {0x031, 0x84}, {0x033, 0x16}, {0x034, 0x80}, {0x035, 0x80},
    {0x037, 0x77}, {0x039, 0xEF}, {0x03A, 0x05}, {0x03B, 0x56}, {0x03D, 0xBB}, {0x03E, 0x01}, {0x03F, 0x5B},
    {0x041, 0xEB}, {0x043, 0x10}, {0x044, 0x01}, {0x047, 0x80}, {0x048, 0x03}, {0x049, 0x50}, {0x04C, 0xC3},
    {0x04D, 0xC3}, {0x04E, 0x3B}, {0x04F, 0xE4}, {0x050, 0x32}, {0x051, 0xD4}};
// The length field 0x0011 counts itself but not the two marker bytes, hence 19 bytes. Lines and
// width are zero here, and the component numbers are 0 to 2, while the compression set-up writes 1
// to 3.
constexpr UCHAR kDefaultSof[19] = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x00, 0x00, 0x00, 0x03,
                                   0x00, 0x21, 0x00, 0x01, 0x11, 0x01, 0x02, 0x11, 0x01};
constexpr UCHAR kDefaultSos[14] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x00, 0x00, 0x01, 0x11, 0x02, 0x11, 0x00, 0x3F, 0x00};

ENGINE_STATE& E(MJPEG_AREA* a) {
    return a->Engine;
}

// With no aperture, as after EngineShutDown, the write is dropped, although EngineWrite has
// already updated the shadow.
void WriteAperture(MJPEG_AREA* a, ULONG offset, UCHAR value) {
    if (E(a).Aperture != 0)
        WRITE_REGISTER_UCHAR(reinterpret_cast<volatile UCHAR*>(static_cast<ULONG_PTR>(E(a).Aperture + offset)), value);
}

// Without an aperture every bit reads as set. The status then looks idle and done, so WaitStatus
// returns at once instead of using up its reads.
UCHAR ReadAperture(MJPEG_AREA* a, ULONG offset) {
    if (E(a).Aperture == 0)
        return 0xFF;
    return READ_REGISTER_UCHAR(reinterpret_cast<volatile UCHAR*>(static_cast<ULONG_PTR>(E(a).Aperture + offset)));
}

// Taken from the shadow, so callers can change single bits without reading the chip.
ULONG Control(MJPEG_AREA* a) {
    return E(a).Shadow[kControl];
}

// The register is two bytes wide. The mask keeps the shadow equal to what is written.
void SetControl(MJPEG_AREA* a, ULONG value) {
    EngineWrite(a, kControl, value & 0xFFFF);
}

// On the inverted routes the three port address bits are complemented: port 1 becomes 6, 2 becomes
// 5 and 3 becomes 4.
ULONG Port(MJPEG_AREA* a, ULONG port) {
    return E(a).Inverted ? (port ^ 7) : port;
}

// The areas start right behind the ring. With a ring of 0x20000 bytes the commands begin at
// 0x20000 and the results at 0x20200.
PUCHAR CommandArea(MJPEG_AREA* a) {
    return E(a).Block + E(a).RingLength;
}

PUCHAR ResultArea(MJPEG_AREA* a) {
    return E(a).Block + E(a).RingLength + kCommandArea;
}

// Stores the low byte first, one byte at a time, so p needs no alignment. Codec registers take the
// opposite order, see WriteWord16.
void PutWord(PUCHAR p, USHORT w) {
    p[0] = static_cast<UCHAR>(w);
    p[1] = static_cast<UCHAR>(w >> 8);
}

// The limit is a number of status reads, not a time, so the wait is bounded but its length depends
// on the speed of the bus.
bool WaitStatus(MJPEG_AREA* a, ULONG bit, ULONG reads) {
    for (ULONG i = 0; i < reads; ++i)
        if (EngineRead(a, kStatus) & bit)
            return true;
    return false;
}

// One cycle on the codec bus through the command area; a read returns its byte, -1 on a timeout.
LONG BusCycle(MJPEG_AREA* a, bool read, ULONG port, ULONG data) {
    ENGINE_STATE& e = E(a);
    // Before set-up there is no command area to write to. The return comes before the lock is
    // taken, so there is nothing to undo.
    if (!e.SetUp || e.Block == nullptr)
        return -1;
    KIRQL irql;
    // The command area, the result byte and the control bits serve one cycle at a time, so the
    // lock is held until the result has been read. Inside an engine callback this takes no second
    // lock.
    EngineLock(a, &irql);
    const ULONG route = e.Route;
    const ULONG savedMask = e.Shadow[kInterruptMask];
    // Bit 1 of the interrupt mask is cleared only while the cycle runs. The saved value is written
    // back before the unlock under the same route test.
    if (route >= 9)
        EngineWrite(a, kInterruptMask, savedMask & ~0x02u);
    PUCHAR cmd = CommandArea(a);
    // Clears three 8-byte slots, because RunFieldList builds its longer list in this same area.
    RtlZeroMemory(cmd, 24);
    const ULONG p = Port(a, port) & 7;
    if (read) {
        // A read is a single slot: bit 15 marks it, the port sits in bits 10 to 12, and 0x0200 is
        // the flag RunFieldList puts on its last read. Port 3 without inversion gives 0x8E01.
        PutWord(cmd, static_cast<USHORT>(0x8000 | (p << 10) | 0x0201));
    } else {
        // A write takes two slots: a head with the cycle count 1 in its low byte, then the cycle
        // itself with the port from bit 8 up and the data below. Port 2 with data 0x11 gives
        // 0x0211.
        PutWord(cmd, 0x0201);
        PutWord(cmd + 8, static_cast<USHORT>((p << 8) | (data & 0xFF)));
    }
    LONG result = 0;
    // The command list uses the same control register and command area, so a running list is
    // stopped for the cycle and started again below, also when the cycle fails.
    const bool listWasRunning = (Control(a) & kListBit) != 0;
    if (listWasRunning)
        ListStop(a);
    bool ok = true;
    // Skipped while kSetUpBit is set, which EngineSetUp does and EngineReset preserves. Otherwise
    // the engine must report idle before the trigger.
    if (!(Control(a) & (kSetUpBit | kBit4))) {
        ok = WaitStatus(a, kStatusIdle, 255);
        if (ok && route >= 0x100 && (EngineRead(a, kCurrentPosition) & 0x0F) != 0) {
            // Pulsing the list bit is repeated until the low four bits of the current position are
            // zero. The loop also ends when the idle bit drops, and after 0xFFFF rounds at the
            // latest.
            for (ULONG i = 0; i < 0xFFFF && (EngineRead(a, kStatus) & kStatusIdle); ++i) {
                SetControl(a, Control(a) | kListBit);
                SetControl(a, Control(a) & ~kListBit);
                if ((EngineRead(a, kCurrentPosition) & 0x0F) == 0)
                    break;
            }
            // The pulses may have made the engine busy, so idle is awaited again before the
            // trigger.
            ok = WaitStatus(a, kStatusIdle, 1000);
        }
    }
    if (ok) {
        // The handshake is written on both sides of the trigger, and the trigger bit is dropped
        // even after a timeout, so the next cycle starts from the same state.
        EngineWrite(a, kHandshake, 2);
        SetControl(a, Control(a) | kTrigger);
        ok = WaitStatus(a, kStatusDone, 255);
        EngineWrite(a, kHandshake, 2);
        SetControl(a, Control(a) & ~kTrigger);
        // The byte is 0 to 255, so it cannot be confused with the -1 of a failed cycle.
        if (ok && read)
            result = ResultArea(a)[0];
    }
    if (!ok)
        result = -1;
    if (listWasRunning)
        ListStart(a);
    if (route >= 9)
        EngineWrite(a, kInterruptMask, savedMask);
    EngineUnlock(a, irql);
    return result;
}

// An address outside kCodecRanges is silently left out. That is normal for the bulk of the table
// data.
void StoreShadow(MJPEG_AREA* a, ULONG address, UCHAR value) {
    ULONG index;
    if (ShadowIndex(address, &index))
        a->Codec.Registers[index] = value;
}

// Goes on after a failed byte and merges the results, so a single failure makes the sum non-zero.
// Each byte costs three bus cycles.
ULONG WriteBlock(MJPEG_AREA* a, ULONG address, const UCHAR* bytes, ULONG count) {
    ULONG r = 0;
    for (ULONG i = 0; i < count; ++i)
        r |= CodecWrite(a, address + i, bytes[i]);
    return r;
}

// Codec registers hold 16-bit values with the high byte at the lower address.
ULONG WriteWord16(MJPEG_AREA* a, ULONG address, ULONG value) {
    const UCHAR b[2] = {static_cast<UCHAR>(value >> 8), static_cast<UCHAR>(value)};
    return WriteBlock(a, address, b, 2);
}

ULONG DecoderType(MJPEG_AREA* a) {
    return a->Codec.DecoderType;
}

// The scaler window (raw side = source in compression, destination in decompression).
ULONG ScalerWindow(MJPEG_AREA* a, bool compress) {
    const CONTROL_BLOCK& c = a->Control;
    const ULONG route = E(a).Route;
    const bool type1 = DecoderType(a) == 1;
    const bool fifty = c.FiftyHertz != 0;
    // Only the raw side is rounded, limited and centred below. The JPEG side just determines the
    // scaling ratio.
    ULONG rawWidth = compress ? c.SourceWidth : c.DestinationWidth;
    ULONG rawLines = compress ? c.SourceLines : c.DestinationLines;
    const ULONG jpegWidth = compress ? c.DestinationWidth : c.SourceWidth;
    const ULONG jpegLines = compress ? c.DestinationLines : c.SourceLines;
    ULONG hstart, vstart;
    // Base positions of the first pixel and line. They depend on direction, decoder type, field
    // rate and route, and the centring offset is added to them later.
    if (compress)
        hstart = type1 ? 131 : 130;
    else
        hstart = (type1 && !fifty && route == 0x800) ? 71 : (type1 ? 67 : 66);
    if (!fifty) {
        if (compress)
            vstart = type1 ? ((c.DestinationWidth == 704 && route <= 128) ? 8 : 11) : (route > 15 ? 11 : 8);
        else
            vstart = (route > 128 ? 9 : (route > 15 ? 10 : 9)) + (type1 ? 1 : 0);
    } else {
        if (compress)
            vstart = type1 ? ((c.DestinationWidth == 704 && route <= 128) ? 8 : 13) : 11;
        else
            vstart = type1 ? 11 : 1;
    }
    // The low two bits select the horizontal ratio, 0 for none, 1 for 2:1 and 2 for 4:1, and 4 is
    // added for halved lines. The zero tests guard the divisions.
    ULONG code = 0;
    if (jpegWidth != 0 && rawWidth / jpegWidth == 2 && rawWidth % jpegWidth == 0) {
        code = 1;
        // Rounding to 32 keeps the halved width a multiple of 16; the 4:1 case needs 64 for the
        // same result. A raw width of 640 for a JPEG width of 320 stays 640 with code 1.
        rawWidth &= ~31u;
    } else if (jpegWidth != 0 && rawWidth / jpegWidth == 4 && rawWidth % jpegWidth == 0) {
        code = 2;
        rawWidth &= ~63u;
    } else {
        // Any other ratio gets horizontal code 0, so a width that is not an exact half or quarter
        // is not scaled.
        rawWidth &= ~15u;
    }
    if (jpegLines != 0 && rawLines == 2 * jpegLines) {
        code += 4;
        // Rounding to 16 keeps the halved line count a multiple of 8, as the unscaled case does
        // with 8.
        rawLines &= ~15u;
    } else {
        rawLines &= ~7u;
    }
    const ULONG maxLines = fifty ? 288 : 240;
    if (rawWidth > 720)
        rawWidth = 720;
    if (rawLines > maxLines)
        rawLines = maxLines;
    // Centres the window in the 720-pixel line, with the offset forced even. Compressing a width
    // of 640 on decoder type 1 gives 131 + 40 = 171 as start and 811 as end.
    hstart += ((720 - rawWidth) / 2) & ~1u;
    vstart += ((maxLines - rawLines) / 2) & ~1u;
    // Shadow index 37 is address 0x030. Only bit 0 is cleared; the other bits keep their last
    // written value.
    ULONG r = CodecWrite(a, 0x030, static_cast<UCHAR>(a->Codec.Registers[37] & ~1u));
    r |= CodecWrite(a, 0x032, static_cast<UCHAR>(code));
    r |= CodecWrite(a, 0x033, 22);
    r |= CodecWrite(a, 0x034, 128);
    r |= CodecWrite(a, 0x035, 128);
    // Order matters: vertical start and end, then horizontal start and end. Each edge goes to two
    // register sets, at 0x042 to 0x049 and at 0x04A to 0x051.
    const ULONG window[4] = {vstart, vstart + rawLines, hstart, hstart + rawWidth};
    for (ULONG i = 0; i < 4; ++i) {
        r |= WriteWord16(a, 0x042 + 2 * i, window[i]);
        r |= WriteWord16(a, 0x04A + 2 * i, window[i]);
    }
    return r;
}

// Fills 130 bytes: two tables of one number byte and 64 values. The tables above are in natural
// order, whereas the segment needs zigzag order, hence the double lookup.
void DqtData(UCHAR* out) {
    out[0] = 0x00;
    out[65] = 0x01;
    for (int k = 0; k < 64; ++k) {
        out[1 + k] = kLuminance[kZigZag[k]];
        out[66 + k] = kChrominance[kZigZag[k]];
    }
}

// Writes four tables back to back and returns their size: 2 * (1 + 16 + 12) + 2 * (1 + 16 + 162) =
// 416. The caller's buffer must hold that much.
ULONG DhtData(UCHAR* out) {
    ULONG at = 0;
    auto table = [&](UCHAR id, const UCHAR* bits, const UCHAR* values, ULONG count) {
        out[at++] = id;
        std::memcpy(out + at, bits, 16);
        at += 16;
        std::memcpy(out + at, values, count);
        at += count;
    };
    // The upper half of the number selects DC (0) or AC (1), the lower half the table, so 0x11 is
    // the chrominance AC table.
    table(0x00, kDcLuminanceBits, kDcValues, 12);
    table(0x01, kDcChrominanceBits, kDcValues, 12);
    table(0x10, kAcLuminanceBits, kAcLuminanceValues, 162);
    table(0x11, kAcChrominanceBits, kAcChrominanceValues, 162);
    return at;
}

ULONG WriteDht(MJPEG_AREA* a) {
    // Must match the total of DhtData. The length 0x01A2 in the head is 418, these 416 bytes plus
    // the length field itself.
    UCHAR dht[416];
    DhtData(dht);
    static const UCHAR head[4] = {0xFF, 0xC4, 0x01, 0xA2};
    return WriteBlock(a, 0x1D4, head, 4) | WriteBlock(a, 0x1D8, dht, sizeof dht);
}

} // namespace

// --- engine registers ----------------------------------------------------------------------------------------

void EngineWrite(MJPEG_AREA* a, ULONG index, ULONG value) {
    ENGINE_STATE& e = E(a);
    if (index >= 20)
        return;
    e.Shadow[index] = value;
    // The two port writes belong together; another indexed access between them would redirect the
    // value.
    if (index >= 13) {
        WriteAperture(a, kIndexPort, static_cast<UCHAR>(index - 13));
        WriteAperture(a, kDataPort, static_cast<UCHAR>(value));
        return;
    }
    ULONG stored = value;
    if (index == kLines)
        stored = value ^ 0x9F; // the lines are stored inverted except 0x20 and 0x40
    for (ULONG i = 0; i < kRegisters[index].Bytes; ++i)
        WriteAperture(a, kRegisters[index].Offset + i, static_cast<UCHAR>(stored >> (8 * i)));
}

// Only the end position, the current position and the status come from the chip, because the
// hardware changes them. Other indices return the value last written, and an index from 20 up
// returns 0.
ULONG EngineRead(MJPEG_AREA* a, ULONG index) {
    if (index == kEndPosition || index == kCurrentPosition || index == kStatus) {
        const ULONG offset = kRegisters[index].Offset;
        return static_cast<ULONG>(ReadAperture(a, offset)) | static_cast<ULONG>(ReadAperture(a, offset + 1)) << 8;
    }
    return index < 20 ? E(a).Shadow[index] : 0;
}

// Takes bytes but writes and returns dwords, rounded down to a multiple of 8: 100 bytes give 25,
// then 24. Fewer than 4 bytes count as 8 dwords. A request above HostLimit leaves the register
// alone and returns its shadow.
ULONG EngineHostPosition(MJPEG_AREA* a, ULONG bytes) {
    ENGINE_STATE& e = E(a);
    ULONG dwords = bytes < 4 ? 8 : bytes / 4;
    if (dwords > e.HostLimit)
        return e.Shadow[kHost];
    dwords &= ~7u;
    EngineWrite(a, kHost, dwords & 0xFFFF);
    return dwords;
}

// Drops the trigger in the same write that sets the list bit. BusCycle calls it to resume a list
// it had to stop.
void ListStart(MJPEG_AREA* a) {
    E(a).ListRunning = 1;
    SetControl(a, (Control(a) & ~kTrigger) | kListBit);
}

void ListStop(MJPEG_AREA* a) {
    E(a).ListRunning = 0;
    SetControl(a, Control(a) & ~(kTrigger | kListBit));
}

namespace {
// Marks that EngineLock took no lock, so that EngineUnlock does not release the one the DPC holds.
constexpr KIRQL kNotLocked = 0xFF;
} // namespace

// DpcThread is null except while EngineDispatch runs the callbacks, and null matches no running
// thread.
bool InEngineDpc(MJPEG_AREA* a) {
    // The DPC runs the engine callbacks with the bus lock held, and says so by its thread.
    return __atomic_load_n(&E(a).DpcThread, __ATOMIC_ACQUIRE) == KeGetCurrentThread();
}

// A spin lock cannot be taken twice by its holder. Callbacks run with it held, so for them this
// only reports kNotLocked, and they can use the codec register functions without a deadlock.
void EngineLock(MJPEG_AREA* a, KIRQL* irql) {
    if (InEngineDpc(a)) {
        *irql = kNotLocked;
        return;
    }
    KeAcquireSpinLock(&E(a).BusLock, irql);
}

void EngineUnlock(MJPEG_AREA* a, KIRQL irql) {
    if (irql != kNotLocked)
        KeReleaseSpinLock(&E(a).BusLock, irql);
}

// Switches bit 1 of the four source words, the bit EngineDispatch tests before it acts on a
// status.
void EngineEnableSources(MJPEG_AREA* a, bool enable) {
    KIRQL irql = DISPATCH_LEVEL;
    EngineLock(a, &irql);
    // The DPC reads the words without the bus lock: each is written in one atomic step.
    for (ULONG i = 0; i < 4; ++i)
        __atomic_store_n(&E(a).Sources[i], enable ? (E(a).Sources[i] | 2u) : (E(a).Sources[i] & ~2u), __ATOMIC_RELEASE);
    EngineUnlock(a, irql);
}

// Clears the positions and pulses the enable bit with the sources off, so no callback starts on
// half-reset state. It ends with the sources on, so a caller that wants them off must switch them
// off afterwards.
void EngineReset(MJPEG_AREA* a) {
    ENGINE_STATE& e = E(a);
    EngineEnableSources(a, false);
    e.ReadPosition = 0;
    e.ByteCount = 0;
    e.WritePosition = 0;
    // Keeps the upper byte and bits 0x10, 0x08 and 0x02. Enable, trigger, bit 5, the list bit and
    // the decompress bit are lost: 0xE3 becomes 0x02. Decompression therefore has to be selected
    // again with SetDirection.
    const ULONG keep = Control(a) & 0xFF1A;
    SetControl(a, keep & ~kEnable);
    Stall(10);
    SetControl(a, keep | kEnable);
    SetControl(a, keep | kEnable);
    EngineEnableSources(a, true);
}

// Clears both direction bits before setting one, so they cannot be set together. Bits 12 and 13
// take the timing only from route 0x100 up and are zero below that.
void SetDirection(MJPEG_AREA* a, bool compress, ULONG timing) {
    ULONG c = Control(a) & ~(kDecompressBit | kDirection | 0x3000u);
    c |= compress ? kDirection : kDecompressBit;
    if (E(a).Route >= 0x100)
        c |= (timing & 3) << 12;
    SetControl(a, c | kEnable);
}

namespace {

// Ring geometry from the request's size and the descriptor's block; 87 when it does not fit the block.
ULONG MapBlock(MJPEG_AREA* a, BOARD_RECORD* board, const MJPEG_CODE_BUFFER* d, ULONG sizeKiB) {
    ENGINE_STATE& e = E(a);
    if (sizeKiB > 257)
        sizeKiB = 257;
    if (sizeKiB <= 128 || d->SizeKiB <= 128 || d->SizeKiB > 4096 || board->MemoryWindow == 0)
        return kMjpegBadData;
    // The shift is 0 for 129 to 255 KiB and 1 for 256 or 257, so the ring is either 128 KiB or 256
    // KiB.
    const ULONG ring = 0x20000u << (sizeKiB >> 8);
    const ULONG block = d->SizeKiB * 1024;
    // The block must hold the ring and both 512-byte areas: a 256 KiB ring needs 0x40400 bytes,
    // exactly 257 KiB. The offset must be dword aligned and fit the three bytes of register 0.
    if (ring + 2 * kCommandArea > block || d->Offset > 0xFFFFFF || (d->Offset & 3) != 0)
        return kMjpegBadData;
    // The block must lie in the memory window: the mapping refuses anything else.
    PHYSICAL_ADDRESS physical;
    physical.QuadPart = static_cast<LONGLONG>(board->MemoryWindow) + d->Offset;
    // The new block is mapped before the old one is released, so a refusal leaves the engine with
    // its old block and geometry.
    auto* mapped = static_cast<PUCHAR>(MmMapIoSpace(physical, block, MmNonCached));
    if (mapped == nullptr)
        return kMjpegBadData;
    if (e.Block != nullptr)
        MmUnmapIoSpace(e.Block, e.BlockBytes);
    e.Block = mapped;
    e.BlockBytes = block;
    e.RingLength = ring;
    ULONG base = d->Offset & ~2u;
    // The checked offset has its two low bits clear, which leaves bit 0 free to mark a block of
    // 257 KiB or more.
    if (d->SizeKiB >= 257)
        base |= 1;
    else if (d->SizeKiB == 129)
        base &= ~1u;
    e.BaseRegister = base;
    // Counted in dwords: 0x8100 is 0x20400 bytes and 0x10100 is 0x40400 bytes, a ring plus its two
    // areas in each case.
    e.HostLimit = (base & 1) ? 0x10100 : 0x8100;
    EngineWrite(a, 0, base);
    e.ReadPosition = 0;
    e.ByteCount = 0;
    e.WritePosition = 0;
    return kMjpegDone;
}

// A missing service counts as a failure through the non-zero result, which makes EngineSetUp back
// out. The callback is passed as a token, not as an address.
ULONG CallInterruptService(BOARD_RECORD* board, ULONG operation, ULONG mask, ULONG callback) {
    auto* service = Routine<VIDEO_INTERRUPT_SERVICE>(board->InterruptService);
    if (service == nullptr)
        return 1;
    ULONG request[4] = {mask, callback, 0, 0};
    return service(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(board->InterruptContext)), operation, request);
}

} // namespace

// A second call without a shut-down in between returns kMjpegEngineSetUp and changes nothing.
// Tokens are written to the caller's descriptor only after the block has been accepted.
ULONG EngineSetUp(MJPEG_AREA* a, BOARD_RECORD* board, const MJPEG_CODE_BUFFER* d, ULONG sizeKiB, ULONG route,
                  MJPEG_CODE_BUFFER* writeBack) {
    ENGINE_STATE& e = E(a);
    if (e.SetUp)
        return kMjpegEngineSetUp;
    // Must come before EngineClearCallbacks, which already takes this lock.
    KeInitializeSpinLock(&e.BusLock);
    e.ListRunning = 0;
    EngineClearCallbacks(a);
    // Must be set before MapBlock, whose write of the base register would otherwise be dropped.
    e.Aperture = board->Aperture0;
    e.FrameBuffer = board->MemoryWindow;
    e.Route = route;
    e.Inverted = (route == 1 || route == 4 || route == 0x10 || route == 0x40 || route == 0x100 || route == 0x400);
    // Sets only the shadow. BusCycle derives its temporary mask from this value and writes it to
    // the chip when it restores the mask.
    e.Shadow[kInterruptMask] = 0x40 | 0x0F;
    const ULONG mapped = MapBlock(a, board, d, sizeKiB);
    if (mapped != kMjpegDone)
        return mapped;
    // Opaque tokens, not kernel addresses, go back into the caller's descriptor.
    e.NotifyToken = Token32::Register(reinterpret_cast<void*>(&ListStart));
    e.EngineToken = Token32::Register(&e);
    writeBack->NotifyToken = e.NotifyToken;
    writeBack->EngineToken = e.EngineToken;
    EngineHostPosition(a, 32);
    // Set before the interrupt interface is tried, because the failure paths below call
    // EngineShutDown, which skips the engine reset and the clearing of control when this is 0.
    e.SetUp = 1;
    // The display driver's interrupt interface: register, then enable.
    INTERRUPT_ROUTINE* routine = ServeBoard(board);
    if (routine == nullptr) {
        EngineShutDown(a);
        return kMjpegFailed;
    }
    e.InterruptCallback = Token32::Register(reinterpret_cast<void*>(routine));
    ULONG r = CallInterruptService(board, VIDEO_INTERRUPT_REGISTER, 0xF0000, e.InterruptCallback);
    if (r == 0)
        r = CallInterruptService(board, VIDEO_INTERRUPT_ENABLE, 0xF0000, e.InterruptCallback);
    if (r != 0) {
        EngineShutDown(a);
        return kMjpegFailed;
    }
    EngineEnableSources(a, true);
    // EngineReset keeps kSetUpBit, so setting it here lasts until the shut-down writes 0.
    SetControl(a, ((Control(a) | kSetUpBit | kEnable) & ~(kBit4 | kDecompressBit)));
    EngineReset(a);
    if (route < 16) {
        // The old value comes from the shadow and is written back by EngineShutDown under the same
        // route test.
        e.SavedIndex19 = e.Shadow[19];
        EngineWrite(a, 19, 3);
    }
    return kMjpegDone;
}

// Also cleans up after a set-up that failed halfway, and does nothing when the engine is neither
// set up nor mapped. Each step checks its own resource for that reason.
void EngineShutDown(MJPEG_AREA* a) {
    ENGINE_STATE& e = E(a);
    if (!e.SetUp && e.Block == nullptr)
        return;
    BOARD_RECORD* board = a->Control.Board;
    if (e.SetUp) {
        // The reset turns the sources back on; they are switched off for good further down, once
        // the queued DPCs have run.
        EngineReset(a);
        SetControl(a, 0);
    }
    if (e.InterruptCallback != 0 && board != nullptr &&
        CallInterruptService(board, VIDEO_INTERRUPT_DISABLE, 15, e.InterruptCallback) == 0)
        CallInterruptService(board, VIDEO_INTERRUPT_UNREGISTER, 15, e.InterruptCallback);
    // Once the callback is off this board's interrupts come no more; the DPC (shared by every board) is let
    // run what it holds of them before the sources and the engine state change below.
    if (g_extension != nullptr)
        KeFlushQueuedDpcs();
    EngineEnableSources(a, false);
    Token32::Release(e.InterruptCallback);
    e.InterruptCallback = 0;
    EngineClearCallbacks(a);
    // Needs SetUp and the aperture, so it has to come before both are cleared at the end.
    if (e.Route < 16 && e.SetUp)
        EngineWrite(a, 19, e.SavedIndex19);
    Token32::Release(e.NotifyToken);
    Token32::Release(e.EngineToken);
    e.NotifyToken = e.EngineToken = 0;
    // Unmapped only after the callbacks are gone, since they work on the ring and the result area.
    if (e.Block != nullptr)
        MmUnmapIoSpace(e.Block, e.BlockBytes);
    e.Block = nullptr;
    e.BlockBytes = 0;
    e.Aperture = 0;
    e.FrameBuffer = 0;
    e.SetUp = 0;
}

// Without a set-up engine there is nothing to move, and that counts as success. After a successful
// move the reset has cleared the decompress bit and any running list, so the caller has to start
// them again.
ULONG EngineMove(MJPEG_AREA* a, const MJPEG_CODE_BUFFER* d, ULONG sizeKiB) {
    ENGINE_STATE& e = E(a);
    if (!e.SetUp)
        return kMjpegDone;
    const ULONG r = MapBlock(a, a->Control.Board, d, sizeKiB);
    if (r == kMjpegDone)
        EngineReset(a);
    return r;
}

// --- callback table --------------------------------------------------------------------------------------------

ULONG EngineRegisterCallback(MJPEG_AREA* a, CallbackId routine, ULONG mask) {
    KIRQL irql = DISPATCH_LEVEL;
    EngineLock(a, &irql);
    ULONG result = kMjpegFailed;
    for (CALLBACK_ENTRY& c : E(a).Callbacks)
        if (c.Routine == kCallbackNone) {
            c.Routine = routine;
            c.Flags = (mask & 0x1F) << 1;
            result = kMjpegDone;
            break;
        }
    EngineUnlock(a, irql);
    return result;
}

// The caller must already hold BusLock. If a routine is registered more than once, each of its
// entries is switched.
void EngineEnableCallbackLocked(MJPEG_AREA* a, CallbackId routine, bool enable) {
    for (CALLBACK_ENTRY& c : E(a).Callbacks)
        if (c.Routine == routine)
            c.Flags = enable ? (c.Flags | 1u) : (c.Flags & ~1u);
}

void EngineEnableCallback(MJPEG_AREA* a, CallbackId routine, bool enable) {
    KIRQL irql = DISPATCH_LEVEL;
    EngineLock(a, &irql);
    EngineEnableCallbackLocked(a, routine, enable);
    EngineUnlock(a, irql);
}

void EngineClearCallbacks(MJPEG_AREA* a) {
    KIRQL irql = DISPATCH_LEVEL;
    EngineLock(a, &irql);
    for (CALLBACK_ENTRY& c : E(a).Callbacks)
        c = CALLBACK_ENTRY{};
    EngineUnlock(a, irql);
}

// Must run at dispatch level, because it takes the lock without raising the IRQL. It translates
// status bits 0 to 3 into callback masks, keeping just those whose source is enabled.
void EngineDispatch(MJPEG_AREA* a, ULONG status) {
    ENGINE_STATE& e = E(a);
    ULONG selected = 0;
    // Reads without the lock, which works because EngineEnableSources stores each word atomically.
    // A status nobody wants thus costs no lock.
    auto enabled = [&](int source) { return (__atomic_load_n(&e.Sources[source], __ATOMIC_ACQUIRE) & 2) != 0; };
    if ((status & 2) && enabled(1))
        selected |= kMaskCodeReady;
    if ((status & 1) && enabled(0))
        selected |= kMaskField;
    if ((status & 4) && enabled(2))
        selected |= kMaskThreshold;
    if ((status & 8) && enabled(3))
        selected |= kMaskUnused;
    if (selected == 0)
        return;
    KeAcquireSpinLockAtDpcLevel(&e.BusLock);
    // Checked again under the lock, so a status that arrives while the engine is not set up
    // reaches no callback.
    if (!e.SetUp) {
        KeReleaseSpinLockFromDpcLevel(&e.BusLock);
        return;
    }
    // Set after the lock is taken and cleared before it is released. Outside that span EngineLock
    // would wrongly skip the real lock.
    __atomic_store_n(&e.DpcThread, KeGetCurrentThread(), __ATOMIC_RELEASE);
    for (const CALLBACK_ENTRY& c : e.Callbacks) {
        // Flags 0x05 mean enabled with mask 0x02, so the entry runs only if that bit is among the
        // selected ones.
        if (!(c.Flags & 1) || ((c.Flags >> 1) & selected) == 0)
            continue;
        switch (c.Routine) {
        case kCallbackField:
            FieldCallback(a, status);
            break;
        case kCallbackCodeReady:
            CodeReadyCallback(a, status);
            break;
        case kCallbackThreshold:
            ThresholdCallback(a, status);
            break;
        default:
            break;
        }
    }
    __atomic_store_n(&e.DpcThread, static_cast<PKTHREAD>(nullptr), __ATOMIC_RELEASE);
    KeReleaseSpinLockFromDpcLevel(&e.BusLock);
}

// --- the per-field command list and the ring ------------------------------------------------------------------

void RunFieldList(MJPEG_AREA* a) {
    ENGINE_STATE& e = E(a);
    if (e.Block == nullptr)
        return;
    PUCHAR cmd = CommandArea(a);
    RtlZeroMemory(cmd, kCommandArea);
    ULONG slot = 0;
    // Writes a head slot with the cycle count, then the cycles packed four to a slot. Five cycles
    // take one slot plus two.
    auto group = [&](const USHORT* cycles, ULONG n) {
        PutWord(cmd + 8 * slot, static_cast<USHORT>(n));
        ++slot;
        for (ULONG i = 0; i < n; ++i)
            PutWord(cmd + 8 * (slot + i / 4) + 2 * (i % 4), cycles[i]);
        slot += (n + 3) / 4;
    };
    auto cycle = [&](ULONG port, ULONG data) { return static_cast<USHORT>((Port(a, port) << 8) | (data & 0xFF)); };
    // Must equal the number of readAt calls below, 2 + 4 + 4 + 4 + 2, because the last two reads
    // carry the flags 0x0100 and 0x0200.
    ULONG readsLeft = 16;
    auto readAt = [&](ULONG address) {
        // Selects only the low address byte. The upper bits are set to 0 once by the first cycle
        // of the list, which suffices because the addresses used here are below 0x100.
        const USHORT select[1] = {cycle(2, address)};
        group(select, 1);
        --readsLeft;
        const ULONG flags = readsLeft == 1 ? 0x0100 : readsLeft == 0 ? 0x0200 : 0;
        PutWord(cmd + 8 * slot, static_cast<USHORT>(0x8000 | (Port(a, 3) << 10) | flags | 0x01));
        ++slot;
    };
    const USHORT scale[5] = {cycle(1, 0), cycle(2, 0x11), cycle(3, e.ListScale >> 8), cycle(2, 0x12),
                             cycle(3, e.ListScale)};
    group(scale, 5);
    readAt(0x011);
    readAt(0x012);
    for (ULONG i = 0; i < 4; ++i)
        readAt(0x009 + i);
    // Placed after the reads of 0x009 to 0x00C, so this list still reports the old target and the
    // next one the new. The flag is cleared so the target is written once.
    if (e.RewritePending) {
        USHORT target[8];
        for (ULONG i = 0; i < 4; ++i) {
            target[2 * i] = cycle(2, 0x009 + i);
            target[2 * i + 1] = cycle(3, e.RewriteTarget >> (24 - 8 * i));
        }
        group(target, 8);
        e.RewritePending = 0;
    }
    for (ULONG i = 0; i < 4; ++i)
        readAt(0x016 + i);
    for (ULONG i = 0; i < 4; ++i)
        readAt(0x01E + i);
    readAt(0x008);
    readAt(0x008);
    // A touch of the ring, then the trigger with bit 5 toggled around it.
    (void)*static_cast<volatile UCHAR*>(e.Block);
    ListStart(a);
    SetControl(a, (Control(a) | kTrigger) & ~kBit5);
    SetControl(a, (Control(a) & ~kTrigger) | kBit5);
}

// Each read left its byte at the start of an 8-byte slot, in the order RunFieldList queued them.
// Multi-byte values come high byte first. Call it only once the list has finished and before
// another bus read, which would overwrite slot 0.
void ReadFieldResults(MJPEG_AREA* a, ULONG* scale, ULONG* target, ULONG* volume1, ULONG* volume2, ULONG* status) {
    PUCHAR r = ResultArea(a);
    auto byte = [&](ULONG i) { return static_cast<ULONG>(r[8 * i]); };
    *scale = (byte(0) << 8 | byte(1)) & 0x0FFF;
    *target = byte(2) << 24 | byte(3) << 16 | byte(4) << 8 | byte(5);
    *volume1 = byte(6) << 24 | byte(7) << 16 | byte(8) << 8 | byte(9);
    *volume2 = byte(10) << 24 | byte(11) << 16 | byte(12) << 8 | byte(13);
    *status = byte(14);
}

// Looks ahead from the read position across the ring end without consuming anything or checking
// that the byte has been filled.
UCHAR RingByte(MJPEG_AREA* a, ULONG offset) {
    ENGINE_STATE& e = E(a);
    return e.Block[(e.ReadPosition + offset) % e.RingLength];
}

// Copies the code between the read position and the engine's end position, but leaves ReadPosition
// alone; AdvanceRead does the consuming. It returns 0 when there is nothing, or when the data
// exceeds 130000 bytes or the capacity.
ULONG CopyFieldOut(MJPEG_AREA* a, PUCHAR to, ULONG capacity) {
    ENGINE_STATE& e = E(a);
    if (e.Block == nullptr)
        return 0;
    // The register counts dwords. Equal positions mean empty, so the ring must not be filled
    // completely.
    const ULONG end = (EngineRead(a, kEndPosition) * 4) % e.RingLength;
    const ULONG total = (end + e.RingLength - e.ReadPosition) % e.RingLength;
    if (total == 0 || total > 130000 || total > capacity)
        return total > 130000 ? 0 : (total > capacity ? 0 : total);
    // The data may wrap. In a ring of 0x20000 with the read position at 0x1FF00 and the end at
    // 0x100, the total is 0x200: 0x100 bytes from the tail, then 0x100 from the start.
    const ULONG first = total < e.RingLength - e.ReadPosition ? total : e.RingLength - e.ReadPosition;
    std::memcpy(to, e.Block + e.ReadPosition, first);
    std::memcpy(to + first, e.Block, total - first);
    return total;
}

void AdvanceRead(MJPEG_AREA* a, ULONG bytes) {
    ENGINE_STATE& e = E(a);
    // The length is 0 until a block has been mapped, and the modulo below would divide by zero.
    if (e.RingLength == 0)
        return;
    e.ReadPosition = (e.ReadPosition + bytes) % e.RingLength;
    e.ByteCount = (e.ByteCount + bytes) % e.RingLength;
}

// Keeps 4 bytes free, because a completely filled ring would look empty. With both positions at 0
// a ring of 0x20000 offers 0x1FFFC bytes.
ULONG FeedRoom(MJPEG_AREA* a) {
    ENGINE_STATE& e = E(a);
    if (e.Block == nullptr)
        return 0;
    const ULONG read = (EngineRead(a, kCurrentPosition) * 4) % e.RingLength;
    return (read + e.RingLength - e.WritePosition - 4) % e.RingLength;
}

// Takes no more than there is room for and returns the number of bytes taken, so the caller has to
// offer the rest again later.
ULONG WriteRing(MJPEG_AREA* a, const UCHAR* data, ULONG length) {
    ENGINE_STATE& e = E(a);
    const ULONG room = FeedRoom(a);
    if (length > room)
        length = room;
    const ULONG first = length < e.RingLength - e.WritePosition ? length : e.RingLength - e.WritePosition;
    std::memcpy(e.Block + e.WritePosition, data, first);
    std::memcpy(e.Block, data + first, length - first);
    e.WritePosition = (e.WritePosition + length) % e.RingLength;
    return length;
}

// --- the JPEG codec ----------------------------------------------------------------------------------------

void CodecLines(MJPEG_AREA* a, UCHAR lines) {
    const ULONG saved = Control(a);
    SetControl(a, (saved | kEnable) & ~kTrigger);
    SetControl(a, (saved | kEnable) & ~kTrigger);
    EngineWrite(a, kLines, lines);
    SetControl(a, saved & ~kTrigger);
}

// The bit means off, so switching on clears it. The other lines keep their shadow values.
void CodecOutput(MJPEG_AREA* a, bool on) {
    const UCHAR lines = static_cast<UCHAR>(E(a).Shadow[kLines]);
    CodecLines(a, on ? static_cast<UCHAR>(lines & ~kLineOutputOff) : static_cast<UCHAR>(lines | kLineOutputOff));
}

// Strobes the codec once, pulses the reset line low, then strobes four more times. The output is
// left off, so the caller has to switch it on again with CodecOutput.
void CodecResetSequence(MJPEG_AREA* a) {
    const UCHAR all = static_cast<UCHAR>(E(a).Shadow[kLines]);
    auto strobe = [&] {
        CodecOutput(a, false);
        Stall(100);
        // Read after CodecOutput, so it already contains the output-off bit and the strobe does
        // not switch the output back on.
        const UCHAR l = static_cast<UCHAR>(E(a).Shadow[kLines]);
        CodecLines(a, static_cast<UCHAR>(l & ~kLineStrobe));
        Stall(1);
        CodecLines(a, static_cast<UCHAR>(l | kLineStrobe));
        Stall(200);
    };
    strobe();
    Stall(10);
    const UCHAR l = static_cast<UCHAR>(E(a).Shadow[kLines]);
    CodecLines(a, static_cast<UCHAR>(l & ~kLineReset));
    Stall(1);
    CodecLines(a, static_cast<UCHAR>(l | kLineReset));
    CodecLines(a, static_cast<UCHAR>(all | kLineOutputOff));
    for (int i = 0; i < 4; ++i)
        strobe();
}

// Turns a shadow index into its codec address, for example 91 into 0x07A. An index beyond the
// table gives 0xFFFF.
ULONG CodecAddress(ULONG index) {
    for (const CODEC_RANGE& r : kCodecRanges)
        if (index >= r.FirstIndex && index <= r.LastIndex)
            return r.FirstAddress + (index - r.FirstIndex);
    return 0xFFFF;
}

// The inverse of CodecAddress: 0x031 gives 37 + 1 = 38. When it returns false, the index is left
// unset and must not be used.
bool ShadowIndex(ULONG address, ULONG* index) {
    for (const CODEC_RANGE& r : kCodecRanges)
        if (address >= r.FirstAddress && address <= r.FirstAddress + (r.LastIndex - r.FirstIndex)) {
            *index = r.FirstIndex + (address - r.FirstAddress);
            return true;
        }
    return false;
}

// Sends address bits 8 and 9 to port 1, the low byte to port 2 and the value to port 3, stopping
// at the first failure: 0x1D4 goes out as 0x01 and 0xD4. The shadow is updated first and keeps the
// value even if the bus fails.
ULONG CodecWrite(MJPEG_AREA* a, ULONG address, UCHAR value) {
    if (a->Control.State == kStateNone)
        return kMjpegFailed;
    StoreShadow(a, address, value);
    LONG r = BusCycle(a, false, 1, (address >> 8) & 0x03);
    if (r >= 0)
        r = BusCycle(a, false, 2, address & 0xFF);
    if (r >= 0)
        r = BusCycle(a, false, 3, value);
    return r < 0 ? kMjpegFailed : kMjpegDone;
}

// Ends with a read cycle on port 3 instead of a write. It returns the byte or -1 and does not
// touch the shadow.
LONG CodecRead(MJPEG_AREA* a, ULONG address) {
    if (a->Control.State == kStateNone)
        return -1;
    LONG r = BusCycle(a, false, 1, (address >> 8) & 0x03);
    if (r >= 0)
        r = BusCycle(a, false, 2, address & 0xFF);
    if (r >= 0)
        r = BusCycle(a, true, 3, 0);
    return r;
}

ULONG CodecLoad(MJPEG_AREA* a) {
    bool idle = false;
    // Bit 0x80 of address 0x001 means busy. A failed read returns -1, which has that bit set, so
    // it counts as busy too.
    for (int i = 0; i < 5 && !idle; ++i)
        idle = (CodecRead(a, 0x001) & 0x80) == 0;
    if (!idle)
        return kMjpegFailed;
    if (CodecWrite(a, 0x000, 0x80) != kMjpegDone)
        return kMjpegFailed;
    for (int i = 0; i < 255; ++i) {
        const LONG busy = CodecRead(a, 0x001);
        if (busy >= 0 && (busy & 0x80) == 0)
            return kMjpegDone;
    }
    return kMjpegFailed;
}

ULONG CodecLoadDefaults(MJPEG_AREA* a) {
    ULONG r = 0;
    // Every listed register, zero unless the default image says otherwise.
    UCHAR image[0x400] = {};
    for (const DEFAULT_VALUE& d : kDefaults)
        image[d.Address] = d.Value;
    // The marker heads are laid over the image after the single values. Bytes set by neither stay
    // zero.
    std::memcpy(image + 0x060, kDefaultSof, sizeof kDefaultSof);
    for (ULONG sos : {0x07Au, 0x08Au, 0x09Au, 0x0AAu})
        std::memcpy(image + sos, kDefaultSos, sizeof kDefaultSos);
    static const UCHAR dri[6] = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x04};
    static const UCHAR dnl[6] = {0xFF, 0xDC, 0x00, 0x04, 0x00, 0x00};
    std::memcpy(image + 0x0C0, dri, 6);
    std::memcpy(image + 0x0C6, dnl, 6);
    image[0x0CC] = 0xFF, image[0x0CD] = 0xDB;
    image[0x1D4] = 0xFF, image[0x1D5] = 0xC4;
    image[0x380] = 0xFF, image[0x381] = 0xE0, image[0x383] = 0x3E;
    image[0x3C0] = 0xFF, image[0x3C1] = 0xFE, image[0x3C3] = 0x3E;
    // Each index must lie in kCodecRanges, which covers 0 to 178, because the address is used to
    // index the image.
    for (ULONG index = 0; index < kCodecIndices; ++index) {
        const ULONG address = CodecAddress(index);
        if (address == 0x000 || address == 0x001 || address == 0x008)
            continue; // the load command, busy and status are not image registers
        r |= CodecWrite(a, address, image[address]);
    }
    return r == 0 ? kMjpegDone : kMjpegFailed;
}

// Writes the scaler window first, and with NoMarkerSetup stops there without a load. Otherwise
// mode registers, marker segments and the size target follow, and CodecLoad runs only if each
// write succeeded.
ULONG CodecCompressionSetUp(MJPEG_AREA* a) {
    CONTROL_BLOCK& c = a->Control;
    ULONG r = ScalerWindow(a, true);
    if (c.NoMarkerSetup)
        return r == 0 ? kMjpegDone : kMjpegFailed;
    BOARD_RECORD* board = c.Board;
    if (board->AreaA != 0 && DecoderType(a) == 1) {
        auto* words = reinterpret_cast<INTERRUPT_AREA*>(static_cast<ULONG_PTR>(board->AreaA))->BoardWords;
        if (words[5] == 6) {
            // Through the decoder service table, and only while vt2ctrl has one in the record.
            auto* table = reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(board->DecoderServices));
            if (table != nullptr) {
                auto* read = Routine<VT2CTRL_DECODER_READ_ROUTINE>(table[kDecoderRead]);
                auto* write = Routine<VT2CTRL_DECODER_WRITE_ROUTINE>(table[kDecoderWrite]);
                // Only bit 0x40 of decoder register 2 is to change, which is why both the read and
                // the write routine are required.
                if (read != nullptr && write != nullptr)
                    write(board, 2, read(board, 2) & ~0x40u);
            }
        }
    }
    r |= CodecWrite(a, 0x002, 0);
    // Shadow index 38 is address 0x031. Working from the shadow keeps its other bits; bit 0x80
    // gets the opposite setting in the decompression set-up.
    UCHAR r31 = a->Codec.Registers[38];
    r31 = DecoderType(a) == 1 ? static_cast<UCHAR>(r31 | 0x81) : static_cast<UCHAR>(r31 & ~0x80);
    r |= CodecWrite(a, 0x031, r31);
    r |= CodecWrite(a, 0x003, 0xA6);
    if (c.Mode == 2) {
        r |= CodecWrite(a, 0x007, 0);
    } else {
        // The value is discarded, so only the act of reading 0x008 matters, before and after the
        // write.
        CodecRead(a, 0x008);
        r |= CodecWrite(a, 0x007, 1);
        CodecRead(a, 0x008);
    }
    r |= CodecWrite(a, 0x004, 0);
    r |= WriteWord16(a, 0x011, c.ScaleInitial);
    for (ULONG i = 0x013; i <= 0x015; ++i)
        r |= CodecWrite(a, i, 0xFF);
    // Marker segments.
    UCHAR sof[19] = {0xFF,
                     0xC0,
                     0x00,
                     0x11,
                     0x08,
                     static_cast<UCHAR>(c.DestinationLines >> 8),
                     static_cast<UCHAR>(c.DestinationLines),
                     static_cast<UCHAR>(c.DestinationWidth >> 8),
                     static_cast<UCHAR>(c.DestinationWidth),
                     0x03,
                     0x01,
                     0x21,
                     0x00,
                     0x02,
                     0x11,
                     0x01,
                     0x03,
                     0x11,
                     0x01};
    r |= WriteBlock(a, 0x060, sof, sizeof sof);
    // The component numbers 1 to 3 must match those in the frame header above.
    static const UCHAR sos[14] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
    r |= WriteBlock(a, 0x07A, sos, sizeof sos);
    static const UCHAR dri[6] = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x00};
    r |= WriteBlock(a, 0x0C0, dri, sizeof dri);
    // The length 0x0084 is 132: the 130 bytes of DqtData plus the length field itself.
    UCHAR dqt[134] = {0xFF, 0xDB, 0x00, 0x84};
    DqtData(dqt + 4);
    r |= WriteBlock(a, 0x0CC, dqt, sizeof dqt);
    r |= WriteDht(a);
    static const UCHAR app[18] = {0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1'};
    r |= WriteBlock(a, 0x380, app, sizeof app);
    UCHAR com[64] = {0xFF, 0xFE, 0x00, 0x3E};
    std::memcpy(com + 4, kComment, sizeof kComment - 1);
    r |= WriteBlock(a, 0x3C0, com, sizeof com);
    const UCHAR dnl[6] = {
        0xFF, 0xDC, 0x00, 0x04, static_cast<UCHAR>(c.DestinationLines >> 8), static_cast<UCHAR>(c.DestinationLines)};
    r |= WriteBlock(a, 0x0C6, dnl, sizeof dnl);
    r |= CodecWrite(a, 0x006, static_cast<UCHAR>(0xB0 | (c.Huffman ? 0x08 : 0)));
    // The bytes spent on headers are taken off the target. The 420 is the segment from WriteDht, 4
    // + 416 bytes, counted only when Huffman is set.
    const ULONG header = 195 + (c.Huffman ? 420 : 0);
    // The target is in bits and stops at 0 instead of wrapping below it. With 20 KiB and Huffman
    // set it is (20480 - 615) * 8 = 158920.
    const ULONG target = (c.TargetKiB * 1024 > header ? c.TargetKiB * 1024 - header : 0) * 8;
    for (ULONG i = 0; i < 4; ++i)
        r |= CodecWrite(a, 0x009 + i, static_cast<UCHAR>(target >> (24 - 8 * i)));
    c.ProgrammedTarget = target;
    if (r != 0)
        return kMjpegFailed;
    return CodecLoad(a);
}

// Follows the same order as compression, but writes only the Huffman segment and no other marker.
// With NoMarkerSetup it likewise ends after the scaler window, without a load.
ULONG CodecDecompressionSetUp(MJPEG_AREA* a) {
    CONTROL_BLOCK& c = a->Control;
    ULONG r = ScalerWindow(a, false);
    if (c.NoMarkerSetup)
        return r == 0 ? kMjpegDone : kMjpegFailed;
    r |= CodecWrite(a, 0x002, 0);
    UCHAR r31 = a->Codec.Registers[38];
    // The mirror image of compression: decoder type 1 has bit 0x80 cleared here and other types
    // have it set.
    r31 = DecoderType(a) == 1 ? static_cast<UCHAR>((r31 | 0x01) & ~0x80) : static_cast<UCHAR>(r31 | 0x80);
    r |= CodecWrite(a, 0x031, r31);
    r |= CodecWrite(a, 0x003, 0);
    r |= CodecWrite(a, 0x004, 0);
    CodecRead(a, 0x008);
    r |= CodecWrite(a, 0x007, 1);
    CodecRead(a, 0x008);
    // The frames carry their own tables; the scale factor is left at the initial value.
    r |= WriteWord16(a, 0x011, c.ScaleInitial);
    for (ULONG i = 0x013; i <= 0x015; ++i)
        r |= CodecWrite(a, i, 0xFF);
    r |= WriteDht(a);
    r |= CodecWrite(a, 0x006, 0x08);
    if (r != 0)
        return kMjpegFailed;
    return CodecLoad(a);
}
