// Capture: storing each compressed field into the head buffer, pacing and the rate control.
#include "MjpegPaths.h"

#include <cstring>

// --- capture --------------------------------------------------------------------------------------------

void RecomputeScale(MJPEG_AREA* a) {
    CONTROL_BLOCK& c = C(a);
    // The old scale is an input as well as the result, so each call corrects the last one.
    // CodeReadyCallback hands the new value to the field list at the next code interrupt.
    c.NextScale = NextScaleFactor(&c, c.Volume1 + c.Volume2, c.CodecTarget, c.NextScale);
}

// Looks for the JPEG end marker FF D9 inside the last four-byte word, or the one before if the
// last is all FF padding. Data ending in FF D9 FF FF, FF FF FF FF is accepted. The minimum of 8
// bytes keeps the step back inside the data.
bool HasEoi(const UCHAR* data, ULONG length) {
    if (length < 8 || (length & 3) != 0)
        return false;
    const UCHAR* last = data + length - 4;
    if (last[0] == 0xFF && last[1] == 0xFF && last[2] == 0xFF && last[3] == 0xFF)
        last -= 4;
    for (int i = 0; i < 3; ++i)
        if (last[i] == 0xFF && last[i + 1] == 0xD9)
            return true;
    return false;
}

// Stores a field in the head buffer; completes it when the frame is whole.
void StoreField(MJPEG_AREA* a, FIELD_SLOT& f) {
    CONTROL_BLOCK& c = C(a);
    RING_SLOT done{};
    bool complete = false;
    KIRQL irql;
    KeAcquireSpinLock(&c.QueueLock, &irql);
    RING_SLOT* head = PeekHead(a);
    if (head == nullptr) {
        KeReleaseSpinLock(&c.QueueLock, irql);
        ++c.Lost;
        return;
    }
    const bool first = f.Parity == c.FirstParity;
    // A field of the first parity starts the buffer afresh, and so does a repeated parity, which
    // means the field between was lost. Half a frame is thus overwritten, not joined to the wrong
    // partner.
    if (first || (c.FieldsInBuffer > 0 && f.Parity == c.LastStoredParity)) {
        head->DataLength = 0;
        c.FieldsInBuffer = 0;
    }
    const ULONG at = head->DataLength & ~3u;
    if (at + f.Length > head->BufferSize) {
        KeReleaseSpinLock(&c.QueueLock, irql);
        ++c.Skipped; // does not fit the caller's buffer
        return;
    }
    std::memcpy(head->Buffer + at, f.Copy, f.Length);
    PUCHAR field = head->Buffer + at;
    // DeliverField let through only data starting FF D8 FF E0, so these bytes lie in the APP0
    // segment. Byte 10 is 1 or 2 for the first or second field of a pair and 0 in single-field
    // buffers.
    field[10] = static_cast<UCHAR>(c.TwoFieldBuffers ? (first ? 1 : 2) : 0);
    field[11] = 0;
    PutBigEndian(field + 12, f.Length);
    PutBigEndian(field + 16, f.Length);
    head->DataLength = at + f.Length;
    head->Descriptor->DataLength = head->DataLength;
    head->Descriptor->TimeStamp = f.TimeStamp;
    // LastStamp moves only when a frame completes: after a frame stamped 10, a field stamped 12
    // gives 2.
    head->Descriptor->FieldDelta = f.TimeStamp - c.LastStamp;
    c.LastFieldLength = f.Length;
    c.LastStoredParity = f.Parity;
    ++c.FieldsInBuffer;
    // A second field that arrives alone counts as one and completes nothing; the next first field
    // discards it.
    complete = c.TwoFieldBuffers ? (!first && c.FieldsInBuffer >= 2) : true;
    if (complete)
        complete = TakeHead(a, &done);
    // The request has left the ring by now, so it can be completed outside the queue lock.
    KeReleaseSpinLock(&c.QueueLock, irql);
    if (!complete)
        return;
    c.LastStamp = f.TimeStamp;
    const ULONG length = done.DataLength;
    CompleteOne(a, done, STATUS_SUCCESS);
    ++c.FramesCompleted;
    c.FieldsInBuffer = 0;
    c.DueTime += c.CapturePeriod;
    // The caller reads its counters from its own threads without a lock: whole 32-bit steps.
    if (c.ByteCounter != nullptr)
        __atomic_fetch_add(c.ByteCounter, length, __ATOMIC_RELEASE);
}

void DeliverField(MJPEG_AREA* a, FIELD_SLOT& f) {
    CONTROL_BLOCK& c = C(a);
    const bool first = f.Parity == c.FirstParity;
    if (first) {
        // Clock and due time go back to zero together before the sum would overflow, which keeps
        // their comparison valid.
        if (c.PacingClock > 0xFFFFFFFFu - c.FramePeriod)
            c.PacingClock = c.DueTime = 0;
        else
            c.PacingClock += c.FramePeriod;
    }
    if (c.State != kStateRunning)
        return;
    if (c.Missed) {
        ++c.MissedCount;
        ++c.Skipped;
        c.Missed = 0;
    }
    KIRQL irql;
    KeAcquireSpinLock(&c.QueueLock, &irql);
    const bool haveRequest = PeekHead(a) != nullptr;
    KeReleaseSpinLock(&c.QueueLock, irql);
    if (!haveRequest) {
        RecomputeScale(a);
        ++c.Lost;
        c.SkipMark = 1;
    } else if (f.Status & 1) {
        // An overflowed field doubles the scale within twelve bits: 0x300 becomes 0x600, while
        // 0x800 becomes 0 and is replaced by the maximum.
        c.NextScale = (c.NextScale * 2) & 0x0FFF;
        if (c.NextScale == 0)
            c.NextScale = c.ScaleMaximum;
        ++c.Skipped;
        c.SkipMark = 1;
    } else {
        f.Length = CopyFieldOut(a, f.Copy, f.Capacity);
        const UCHAR* d = f.Copy;
        if (f.Length == 0 || !(d[0] == 0xFF && d[1] == 0xD8) || !HasEoi(d, f.Length) || d[2] != 0xFF || d[3] != 0xE0) {
            ++c.BadCount;
            ++c.Skipped;
            c.SkipMark = 1;
        } else if (f.Length > c.MaxFieldSize) {
            RecomputeScale(a);
            ++c.Skipped;
            c.SkipMark = 1;
        } else if (c.CodecTarget != c.ProgrammedTarget) {
            // The codec reported another target than the one programmed, so a rewrite is requested
            // and this field is not used.
            a->Engine.RewriteTarget = c.ProgrammedTarget;
            a->Engine.RewritePending = 1;
            ++c.RewriteCount;
            ++c.Skipped;
            c.SkipMark = 1;
        }
    }
    // With a frame period of 40 and a capture period of 80, frames at clock 40, 80 and 160 are
    // stored and the one at 120 is dropped. A field dropped for pacing is not counted as skipped.
    if (c.PacingClock < c.DueTime) {
        c.SkipMark = 0;
    } else if (!c.SkipMark) {
        RecomputeScale(a);
        if (c.FieldsPerFrame == 2 || first) {
            ++c.CodedFields;
            StoreField(a, f);
        }
    } else if (c.FieldsPerFrame == 2 || first) {
        // A skipped field uses up its turn, so the due time moves on as if a frame had been
        // stored.
        c.DueTime += c.CapturePeriod;
        c.SkipMark = 0;
    }
}

// Restarts the codec in the middle of a capture, leaving State, queue and callbacks untouched.
// Output stays off until the field list has been run and has had 10 ms to settle.
void ReinitialiseCompression(MJPEG_AREA* a) {
    CodecOutput(a, false);
    ListStop(a);
    EngineReset(a);
    CodecResetSequence(a);
    CodecCompressionSetUp(a);
    RunFieldList(a);
    WaitMilliseconds(10);
    CodecOutput(a, true);
    ListStart(a);
}
