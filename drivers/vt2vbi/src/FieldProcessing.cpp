// The field callback and the field DPC: at every field the wanted lines of the caller's field buffers fill the
// current read of queue 1, as raw lines, teletext packets or caption bytes.
#include "internal.h"

namespace {

// Both bytes are tested with parity already stripped. The first test accepts a leading byte of
// 0x14-0x17 or 0x1C-0x1F with a second byte of 0x20-0x3F, the other any 0x10-0x1F followed by
// 0x40-0x7F. So 0x142C and 0x1141 match, while 0x2C14 does not.
bool IsControlPair(ULONG pair) {
    return (pair & 0x7460) == 0x1420 || (pair & 0x7040) == 0x1040;
}

VBI_FIELD FieldOf(VBI_EXTENSION* e, BOARD_RECORD* board, int field) {
    VBI_AREA* area = AreaE(board);
    VBI_FIELD f{};
    for (int i = 0; i < 2; ++i) {
        f.FieldBuffer[i] = VBI_BUFFER{e->FieldBuffers[i].System, e->FieldBuffers[i].Size};
        f.LineBuffer[i] = VBI_BUFFER{e->LineBuffers[i].System, e->LineBuffers[i].Size};
    }
    f.Generation = AreaA(board)->BoardWords[5];
    f.Variant = (AreaB(board)->Configuration >> 22) & 3;
    f.LineStandard = area->LineStandard;
    f.LevelOffset = area->LevelOffset;
    f.Field = field;
    return f;
}

// The slicer works on a line in WorkLine, and only its non-zero bytes go to the read. CaptionCount
// lives in the board's area, so one read collects bytes over many fields.
void Captions(VBI_EXTENSION* e, VBI_AREA* area, const VBI_FIELD& f, DONE_LIST* done) {
    if (CurrentRead(e) == nullptr)
        return;
    if (!VbiSetUp(&e->Cursor, f, kCaptionLineMask, e->WorkLine, kLineSamples, false))
        return;
    const UCHAR* line = VbiNextLine(&e->Cursor);
    UCHAR bytes[2];
    if (line == nullptr || !SliceCaptionLine(line, &bytes[0], &bytes[1]))
        return;
    for (UCHAR raw : bytes) {
        const UCHAR b = raw & 0x7F;
        // A zero byte is dropped before PreviousCaption changes, so a pair may be formed across
        // the gap.
        if (b == 0)
            continue;
        // Fetched again for each byte, because the first byte may have completed the read and the
        // second then belongs to the next one.
        READ_NODE* read = CurrentRead(e);
        if (read == nullptr)
            return;
        if (area->CaptionCount < read->DataSize)
            read->Data[area->CaptionCount++] = b;
        const ULONG pair = (e->PreviousCaption << 8) | b;
        e->PreviousCaption = b;
        // The first sight of a control pair stores it, which completes the read below at once; a
        // repeat clears it and completes nothing early. For 14 2C 14 2C the first 0x142C ends the
        // read and the second is merely stored as data.
        if (IsControlPair(pair))
            e->RememberedPair = e->RememberedPair == pair ? 0 : pair;
        if (area->CaptionCount >= read->DataSize || pair == e->RememberedPair) {
            if (!CompleteCurrent(e, area->CaptionCount, done))
                return;
            area->CaptionCount = 0;
        }
    }
}

void Teletext(VBI_EXTENSION* e, VBI_AREA* area, const VBI_FIELD& f, DONE_LIST* done) {
    READ_NODE* read = CurrentRead(e);
    if (read == nullptr)
        return;
    if (!VbiSetUp(&e->Cursor, f, read->LineMask, e->WorkLine, kLineSamples, false))
        return;
    UCHAR packet[kTeletextPacketSize];
    while (const UCHAR* line = VbiNextLine(&e->Cursor)) {
        if (!SliceTeletextLine(line, packet))
            continue;
        // Packets are stored whole or not at all. With a DataSize of 84 the offset goes 0, 42, 84,
        // and the read completes right after the second packet.
        if (area->TeletextOffset + kTeletextPacketSize <= read->DataSize) {
            RtlCopyMemory(read->Data + area->TeletextOffset, packet, kTeletextPacketSize);
            area->TeletextOffset += kTeletextPacketSize;
        }
        if (area->TeletextOffset + kTeletextPacketSize > read->DataSize) {
            if (!CompleteCurrent(e, read->DataSize, done))
                return;
            area->TeletextOffset = 0;
            read = CurrentRead(e);
            if (read == nullptr)
                return;
            // The cursor keeps its line position; only the mask changes, so the new read's mask
            // applies from the next line of this same field.
            VbiRetarget(&e->Cursor, read->LineMask, e->WorkLine, kLineSamples, false);
        }
    }
}

void RawLines(VBI_EXTENSION* e, const VBI_FIELD& f, DONE_LIST* done) {
    READ_NODE* read = CurrentRead(e);
    if (read == nullptr)
        return;
    if (!VbiSetUp(&e->Cursor, f, read->LineMask, read->Data, read->DataSize, true))
        return;
    // The body is empty because the cursor writes straight into the read's buffer and advances
    // through it. A buffer of 4000 bytes takes two lines; the 1120 bytes left are too few for a
    // third.
    while (VbiNextLine(&e->Cursor) != nullptr) {
    }
    CompleteCurrent(e, read->DataSize >= kLineSamples ? kLineSamples : 0, done);
}

} // namespace

// Takes no lock: it publishes the flags and status, then leaves the work to the DPC. Inserting a
// DPC that is still queued has no effect, so one run then sees only the latest values.
void FieldCallback(ULONG flags, ULONG status, ULONG, ULONG) {
    VBI_EXTENSION* e = g_vbi;
    if (e == nullptr)
        return;
    BOARD_RECORD* board = __atomic_load_n(&e->Board, __ATOMIC_ACQUIRE);
    if (board == nullptr)
        return;
    VBI_AREA* area = AreaE(board);
    __atomic_store_n(&area->FieldFlags, flags, __ATOMIC_RELEASE);
    __atomic_store_n(&area->SourceStatus, status, __ATOMIC_RELEASE);
    KeInsertQueueDpc(&e->FieldDpc, nullptr, nullptr);
}

void FieldDpc(PKDPC, PVOID, PVOID, PVOID) {
    VBI_EXTENSION* e = g_vbi;
    if (e == nullptr)
        return;
    // Finished requests are collected here under the lock and completed after its release, since
    // completing a request can lead back into code that takes the same lock.
    DONE_LIST done{};
    KeAcquireSpinLockAtDpcLevel(&e->Lock);
    BOARD_RECORD* board = e->Board;
    if (board != nullptr) {
        VBI_AREA* area = AreaE(board);
        const int field = (__atomic_load_n(&area->FieldFlags, __ATOMIC_ACQUIRE) & 0x100) != 0 ? 1 : 2;
        if (area->FieldMask != 0) {
            area->Field = static_cast<ULONG>(field);
            // A field whose bit is not in the capture mask is not wanted.
            if ((area->FieldMask & (1u << (field - 1))) != 0) {
                const VBI_FIELD f = FieldOf(e, board, field);
                switch (area->Mode) {
                case kVbiModeCaptions:
                    Captions(e, area, f, &done);
                    break;
                case kVbiModeTeletext:
                    Teletext(e, area, f, &done);
                    break;
                case kVbiModeRaw:
                    RawLines(e, f, &done);
                    break;
                default:
                    break;
                }
            }
        }
    }
    KeReleaseSpinLockFromDpcLevel(&e->Lock);
    FinishDone(&done);
}

// Clearing Valid makes the next VbiSetUp compute the layout afresh.
void ResetFieldState(VBI_EXTENSION* e) {
    e->Cursor = VBI_CURSOR{};
}
