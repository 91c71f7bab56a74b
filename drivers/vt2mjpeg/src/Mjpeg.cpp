// The MJPEG engine's per-board work: the state machine behind the I/O controls, the queue of caller buffers,
// the interrupt path, capture (collecting, pacing and storing fields, rate control) and the playback feed.
#include "internal.h"

#include "display/videoint.h"

#include <cstring>
#include <type_traits>

using telvio::win32::Token32;

LONG g_initialisations = 0;

namespace {

void Quiesce(MJPEG_AREA* a, ULONG state);
void CodecInit(MJPEG_AREA* a);
ULONG Start(MJPEG_AREA* a, ULONG value);

CONTROL_BLOCK& C(MJPEG_AREA* a) {
    return a->Control;
}

ULONG BigEndian(const UCHAR* p) {
    return static_cast<ULONG>(p[0]) << 24 | static_cast<ULONG>(p[1]) << 16 | static_cast<ULONG>(p[2]) << 8 | p[3];
}

void PutBigEndian(PUCHAR p, ULONG v) {
    p[0] = static_cast<UCHAR>(v >> 24);
    p[1] = static_cast<UCHAR>(v >> 16);
    p[2] = static_cast<UCHAR>(v >> 8);
    p[3] = static_cast<UCHAR>(v);
}

ULONG RouteCode(ULONG generation, ULONG a, ULONG b) {
    const ULONG scale = generation == 4 ? 1 : generation == 5 ? 0x10 : generation == 6 ? 0x100 : 0;
    if ((a & 0x08) && (a & 0x20))
        return 4 * scale;
    if (a & 0x08)
        return scale;
    if (b & 0x08)
        return 8 * scale;
    if (a & 0x20)
        return 2 * scale;
    return 0;
}

INTERRUPT_AREA* AreaA(BOARD_RECORD* b) {
    return reinterpret_cast<INTERRUPT_AREA*>(static_cast<ULONG_PTR>(b->AreaA));
}

// --- parameters --------------------------------------------------------------------------------------------

void DefaultParams(MJPEG_PARAMS* p) {
    std::memset(p, 0, sizeof *p);
    p->Size = 220;
    p->Width = 704;
    p->Height = 480;
    p->Planes = 1;
    p->BitsPerPixel = 24;
    p->Ignored16[7] = 24; // offset 44
    p->Ignored72 = 1;
    p->Ignored80 = 1;
    p->FramesPerSecond = 30;
    p->FieldsPerFrame = 2;
    p->SourceLines = 240;
    p->SourceWidth = 704;
    p->DestinationLines = 240;
    p->DestinationWidth = 704;
    p->WindowCopy[0] = 240;
    p->WindowCopy[1] = 704;
    p->WindowCopy[2] = 240;
    p->WindowCopy[3] = 704;
    p->TwoFieldBuffers = 1;
    p->Ignored168[0] = 1;
    p->Ignored168[1] = 0x40000;
    p->HuffmanEveryField = 1;
    p->Ignored192[1] = 100;
    p->TargetKiB = 25;
    p->SingleFieldHandling = 1;
    p->Ignored212[0] = 1;
}

void TakeParams(MJPEG_AREA* a, const MJPEG_PARAMS* p) {
    CONTROL_BLOCK& c = C(a);
    if (p->Size != 220)
        return;
    c.Params = *p;
    c.Mode = p->Mode;
    c.SourceWidth = p->SourceWidth;
    c.SourceLines = p->SourceLines;
    c.DestinationWidth = p->DestinationWidth;
    c.DestinationLines = p->DestinationLines;
    c.FieldsPerFrame = p->FieldsPerFrame == 1 ? 1 : 2;
    c.FiftyHertz = p->FiftyHertz != 0;
    c.TwoFieldBuffers = p->TwoFieldBuffers != 0;
    c.NoMarkerSetup = p->NoMarkerSetup != 0;
    c.Huffman = p->HuffmanEveryField != 0;
    ULONG parity = p->FirstFieldParity & 1;
    if (a->Codec.DecoderType == 1) {
        const ULONG generation = c.Board != nullptr && c.Board->AreaA != 0 ? AreaA(c.Board)->BoardWords[5] : 6;
        if (c.Mode == 0 && generation != 6)
            parity ^= 1;
        else if (c.Mode == 1 && !c.FiftyHertz)
            parity ^= 1;
    }
    c.FirstParity = parity;
    c.ExpectedPolarity = 1;
    c.MaxFieldSize = c.FiftyHertz ? 81600 : 68000;
    c.FramePeriod = c.FiftyHertz ? 4000 : 3333;
    ULONG rate = p->FramesPerSecond;
    if (rate == 0) {
        c.CapturePeriod = c.FramePeriod;
    } else {
        const ULONG cap = c.FiftyHertz ? 25 : 30;
        if (rate > cap)
            rate = cap;
        c.CapturePeriod = c.FiftyHertz ? (2500 / rate) * 4000 / 100 : (3000 / rate) * 3333 / 100;
    }
    c.ScaleInitial = 256;
    c.ScaleMinimum = 40;
    c.ScaleMaximum = 4095;
    c.ScaleShift = 3;
    c.TargetKiB = p->TargetKiB;
    if (c.DestinationWidth > 144) {
        if (c.DestinationWidth <= 352) {
            c.ScaleInitial = 64;
            c.ScaleMinimum = 10;
            c.ScaleShift = 2;
            c.TargetKiB += 2;
        } else {
            c.TargetKiB += 4;
        }
    } else {
        c.ScaleInitial = 64;
        c.ScaleMinimum = 1;
        c.ScaleShift = 0;
    }
    c.NextScale = c.ScaleInitial;
    c.SingleField = (p->SingleFieldHandling == 1 || p->SingleFieldHandling == 2) ? p->SingleFieldHandling : 1;
}

ULONG IntegerSquareRoot(ULONGLONG v) {
    ULONGLONG root = 0;
    for (ULONGLONG bit = 1ull << 30; bit != 0; bit >>= 1) {
        const ULONGLONG trial = root | bit;
        if (trial * trial <= v)
            root = trial;
    }
    return static_cast<ULONG>(root);
}

// --- the request ring ----------------------------------------------------------------------------------------

void CancelQueued(PDEVICE_OBJECT, PIRP irp);

// Takes the oldest live request out of the ring (under the queue lock), or null. A request whose cancel routine
// already runs is left to it.
bool TakeHead(MJPEG_AREA* a, RING_SLOT* out) {
    CONTROL_BLOCK& c = C(a);
    REQUEST_RING* ring = c.Ring;
    if (ring == nullptr)
        return false;
    while (ring->Head != ring->Tail) {
        RING_SLOT& s = ring->Slots[ring->Head];
        if (s.Irp != nullptr && IoSetCancelRoutine(s.Irp, nullptr) != nullptr) {
            *out = s;
            s = RING_SLOT{};
            ring->Head = (ring->Head + 1) % kRingSlots;
            return true;
        }
        if (s.Irp != nullptr)
            return false; // being cancelled: its routine takes it out
        ring->Head = (ring->Head + 1) % kRingSlots;
    }
    return false;
}

RING_SLOT* PeekHead(MJPEG_AREA* a) {
    REQUEST_RING* ring = C(a).Ring;
    if (ring == nullptr)
        return nullptr;
    while (ring->Head != ring->Tail && ring->Slots[ring->Head].Irp == nullptr)
        ring->Head = (ring->Head + 1) % kRingSlots;
    return ring->Head != ring->Tail ? &ring->Slots[ring->Head] : nullptr;
}

ULONG QueuedCount(MJPEG_AREA* a) {
    REQUEST_RING* ring = C(a).Ring;
    if (ring == nullptr)
        return 0;
    ULONG n = 0;
    for (ULONG i = ring->Head; i != ring->Tail; i = (i + 1) % kRingSlots)
        n += ring->Slots[i].Irp != nullptr;
    return n;
}

void FinishSlot(RING_SLOT& s, NTSTATUS status) {
    if (s.Descriptor != nullptr)
        s.Descriptor->BufferAgain = 0;
    if (s.DescriptorMdl != nullptr) {
        MmUnlockPages(s.DescriptorMdl);
        IoFreeMdl(s.DescriptorMdl);
    }
    s.Irp->IoStatus.Status = status;
    s.Irp->IoStatus.Information = 0;
    IoCompleteRequest(s.Irp, IO_NO_INCREMENT);
}

void CancelQueued(PDEVICE_OBJECT, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* a = static_cast<MJPEG_AREA*>(irp->Tail.Overlay.DriverContext[0]);
    RING_SLOT taken{};
    KIRQL irql;
    KeAcquireSpinLock(&C(a).QueueLock, &irql);
    if (REQUEST_RING* ring = C(a).Ring)
        for (ULONG i = ring->Head; i != ring->Tail; i = (i + 1) % kRingSlots)
            if (ring->Slots[i].Irp == irp) {
                taken = ring->Slots[i];
                ring->Slots[i] = RING_SLOT{};
                break;
            }
    KeReleaseSpinLock(&C(a).QueueLock, irql);
    if (taken.Irp != nullptr)
        FinishSlot(taken, STATUS_CANCELLED);
}

void CopyToHold(MJPEG_AREA* a, const RING_SLOT& s) {
    CONTROL_BLOCK& c = C(a);
    HOLD_BUFFER& h = c.Hold[c.HoldIndex];
    if (h.Buffer == nullptr || s.Buffer == nullptr)
        return;
    const ULONG n = s.DataLength < h.Capacity ? s.DataLength : h.Capacity;
    std::memcpy(h.Buffer, s.Buffer, n);
    h.Length = n;
}

void CompleteOne(MJPEG_AREA* a, RING_SLOT& s, NTSTATUS status) {
    CONTROL_BLOCK& c = C(a);
    KIRQL irql;
    KeAcquireSpinLock(&c.QueueLock, &irql);
    const ULONG queued = QueuedCount(a);
    KeReleaseSpinLock(&c.QueueLock, irql);
    if (c.Mode == 1 && !c.CompletingAll && !c.Holding && queued == 0) {
        CopyToHold(a, s);
        c.Holding = 1;
    }
    FinishSlot(s, status);
}

// Completes every queued request (status 0 as the engine's own completions; cancelled when stopped by close).
void CompleteAll(MJPEG_AREA* a, NTSTATUS status) {
    CONTROL_BLOCK& c = C(a);
    if (c.Mode == 1 && !c.Holding) {
        KIRQL irql;
        KeAcquireSpinLock(&c.QueueLock, &irql);
        if (RING_SLOT* head = PeekHead(a)) {
            CopyToHold(a, *head);
            c.Holding = 1;
        }
        KeReleaseSpinLock(&c.QueueLock, irql);
    }
    c.CompletingAll = 1;
    for (;;) {
        RING_SLOT s{};
        KIRQL irql;
        KeAcquireSpinLock(&c.QueueLock, &irql);
        const bool got = TakeHead(a, &s);
        KeReleaseSpinLock(&c.QueueLock, irql);
        if (!got)
            break;
        FinishSlot(s, status);
    }
    c.CompletingAll = 0;
}

void UnlockCounter(PULONG* word, PMDL* mdl) {
    if (*mdl != nullptr) {
        MmUnlockPages(*mdl);
        IoFreeMdl(*mdl);
    }
    *mdl = nullptr;
    *word = nullptr;
}

PULONG LockCounter(ULONG address, KPROCESSOR_MODE mode, PMDL* mdl) {
    if (address == 0 || (address & 3) != 0)
        return nullptr;
    PMDL m = IoAllocateMdl(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(address)), 4, FALSE, FALSE, nullptr);
    if (m == nullptr)
        return nullptr;
    __try {
        MmProbeAndLockPages(m, mode, IoWriteAccess);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        IoFreeMdl(m);
        return nullptr;
    }
    auto* p = static_cast<PULONG>(MmGetSystemAddressForMdlSafe(m, NormalPagePriority));
    if (p == nullptr) {
        MmUnlockPages(m);
        IoFreeMdl(m);
        return nullptr;
    }
    *mdl = m;
    return p;
}

// --- capture --------------------------------------------------------------------------------------------

void RecomputeScale(MJPEG_AREA* a) {
    CONTROL_BLOCK& c = C(a);
    c.NextScale = NextScaleFactor(&c, c.Volume1 + c.Volume2, c.CodecTarget, c.NextScale);
}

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
    field[10] = static_cast<UCHAR>(c.TwoFieldBuffers ? (first ? 1 : 2) : 0);
    field[11] = 0;
    PutBigEndian(field + 12, f.Length);
    PutBigEndian(field + 16, f.Length);
    head->DataLength = at + f.Length;
    head->Descriptor->DataLength = head->DataLength;
    head->Descriptor->TimeStamp = f.TimeStamp;
    head->Descriptor->FieldDelta = f.TimeStamp - c.LastStamp;
    c.LastFieldLength = f.Length;
    c.LastStoredParity = f.Parity;
    ++c.FieldsInBuffer;
    complete = c.TwoFieldBuffers ? (!first && c.FieldsInBuffer >= 2) : true;
    if (complete)
        complete = TakeHead(a, &done);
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
            a->Engine.RewriteTarget = c.ProgrammedTarget;
            a->Engine.RewritePending = 1;
            ++c.RewriteCount;
            ++c.Skipped;
            c.SkipMark = 1;
        }
    }
    if (c.PacingClock < c.DueTime) {
        c.SkipMark = 0;
    } else if (!c.SkipMark) {
        RecomputeScale(a);
        if (c.FieldsPerFrame == 2 || first) {
            ++c.CodedFields;
            StoreField(a, f);
        }
    } else if (c.FieldsPerFrame == 2 || first) {
        c.DueTime += c.CapturePeriod;
        c.SkipMark = 0;
    }
}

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

// --- playback feed ----------------------------------------------------------------------------------------

ULONG FrameLength(const UCHAR* data, ULONG size, bool twoFields) {
    if (size < 20)
        return 0;
    ULONG soi = (data[0] == 0xFF && data[1] == 0xD8) ? 0 : (data[2] == 0xFF && data[3] == 0xD8) ? 2 : 0xFFFF;
    if (soi == 0xFFFF)
        return 0;
    auto fieldEnds = [&](ULONG start, ULONG length) {
        if (length < 10 || start + length > size)
            return false;
        for (ULONG i = start + length - 10; i + 1 < start + length; ++i)
            if (data[i] == 0xFF && data[i + 1] == 0xD9)
                return true;
        return false;
    };
    const ULONG first = BigEndian(data + soi + 12);
    if (first > size || soi + first > size || !fieldEnds(soi, first))
        return 0;
    ULONG length = soi + first;
    if (twoFields && length + 16 <= size) {
        const ULONG second = BigEndian(data + length + 12);
        if (second <= size - length && fieldEnds(length, second))
            length += second;
    }
    return length;
}

// Writes up to n bytes of frames into the ring.
ULONG Feed(MJPEG_AREA* a, ULONG n) {
    CONTROL_BLOCK& c = C(a);
    if (c.FlushRequested) {
        c.FlushRequested = 0;
        CompleteAll(a, STATUS_SUCCESS);
    }
    ULONG written = 0;
    int frames = 0;
    while (written < n && frames++ < 8) {
        const PUCHAR frame = nullptr;
        (void)frame;
        PUCHAR data = nullptr;
        ULONG length = 0;
        KIRQL irql;
        KeAcquireSpinLock(&c.QueueLock, &irql);
        const bool boundary = !c.InFrame;
        bool moved = false; // the boundary moved on to the next queued frame
        if (!c.InFrame) {
            // A frame boundary: the next frame becomes current when it is due. A frame the ring had no room
            // for yet is still the current one at the next feed, not a boundary (it would be completed unplayed).
            c.InFrame = 1;
            if (c.PacingClock == 0 || c.PacingClock >= c.DueTime) {
                c.DueTime += c.CapturePeriod;
                RING_SLOT* head = PeekHead(a);
                if (head == nullptr || c.Holding) {
                    if (head != nullptr) {
                        c.Holding = 0;
                        moved = true;
                    } else if (++c.Starved > 5) {
                        c.PausePending = c.Paused = 1;
                    }
                } else if (!c.Paused) {
                    // The head has been shown for its frame period (the first boundary starts it): it is
                    // completed, and the next one plays; when it is the only one queued, its completion copies
                    // it into the hold buffer, which goes on showing it until a new frame comes.
                    RING_SLOT done{};
                    moved = true;
                    if (c.FramesCompleted++ > 0 && TakeHead(a, &done)) {
                        KeReleaseSpinLock(&c.QueueLock, irql);
                        CompleteOne(a, done, STATUS_SUCCESS);
                        KeAcquireSpinLock(&c.QueueLock, &irql);
                    }
                }
            }
            c.PacingClock += c.FramePeriod;
        }
        RING_SLOT* head = c.Holding ? nullptr : PeekHead(a);
        if (head != nullptr) {
            data = head->Buffer;
            length = head->DataLength;
        } else if (c.Hold[c.HoldIndex].Length != 0) {
            data = c.Hold[c.HoldIndex].Buffer;
            length = c.Hold[c.HoldIndex].Length;
            c.Holding = 1;
        }
        if (boundary && data != nullptr) {
            if (moved && head != nullptr)
                ++c.FramesFed;
            else
                ++c.FramesRepeated;
        }
        if (data == nullptr) {
            KeReleaseSpinLock(&c.QueueLock, irql);
            c.InFrame = 0;
            c.LastFeedError = 260;
            break;
        }
        if (length == 0) {
            KeReleaseSpinLock(&c.QueueLock, irql);
            c.InFrame = 0;
            c.LastFeedError = 261;
            break;
        }
        const ULONG chunk = (n - written) < (length - c.FrameOffset) ? (n - written) : (length - c.FrameOffset);
        const ULONG put = WriteRing(a, data + c.FrameOffset, chunk);
        KeReleaseSpinLock(&c.QueueLock, irql);
        written += put;
        c.FrameOffset += put;
        if (c.FrameOffset >= length) {
            c.FrameOffset = 0;
            c.InFrame = 0;
        }
        if (put < chunk)
            break; // the ring is full up to the codec
    }
    return written;
}

ULONG StartDecompression(MJPEG_AREA* a, ULONG value) {
    CONTROL_BLOCK& c = C(a);
    ULONG firstLength = 0;
    KIRQL irql;
    KeAcquireSpinLock(&c.QueueLock, &irql);
    if (RING_SLOT* head = PeekHead(a)) {
        CopyToHold(a, *head);
        firstLength = head->DataLength;
    }
    KeReleaseSpinLock(&c.QueueLock, irql);
    ULONG amount = 320000;
    if (value == 0x0F0F0F0F) {
        ULONG l = (firstLength ? firstLength : c.Hold[c.HoldIndex].Length) & ~1023u;
        if (l > 319999)
            amount = l;
    }
    SetDirection(a, false, c.BusTiming);
    const ULONG written = Feed(a, amount);
    if (written == 0) {
        c.State = kStateCodecReady;
        c.LastFeedError = 260;
        return kMjpegFailed;
    }
    c.Threshold = value == 0x0F0F0F0F && written > 160000 ? written - 160000 : written / 2;
    EngineHostPosition(a, c.Threshold);
    EngineEnableCallback(a, kCallbackThreshold, true);
    CodecOutput(a, true);
    ListStart(a);
    return kMjpegDone;
}

ULONG PrepareDescriptorFrame(MJPEG_AREA* a, RING_SLOT& s) {
    return FrameLength(s.Buffer, s.BufferSize, C(a).TwoFieldBuffers != 0);
}

} // namespace

ULONG NextScaleFactor(const CONTROL_BLOCK* c, ULONG actual, ULONG target, ULONG scale) {
    if (actual > 0xFFFFFF) {
        actual >>= 8;
        target >>= 8;
        if (target > 0xFFFFFF) {
            actual >>= 8;
            target >>= 8;
        }
    }
    if (actual == 0 || target == 0)
        return c->ScaleInitial;
    const ULONGLONG e = static_cast<ULONGLONG>(target) * 100 / actual;
    if (e == 0)
        return c->ScaleInitial;
    const ULONG f = IntegerSquareRoot(e * e * e);
    if (f == 0)
        return c->ScaleInitial;
    ULONGLONG r = static_cast<ULONGLONG>(scale) * 1000 / f;
    if (r > c->ScaleMaximum)
        r = c->ScaleMaximum;
    if (r < scale && scale - r > (1u << c->ScaleShift))
        r = scale - ((scale - r) >> c->ScaleShift);
    if (r < c->ScaleMinimum)
        return c->ScaleMinimum;
    return static_cast<ULONG>(r);
}

// --- interrupt path ------------------------------------------------------------------------------------------

namespace {

// Interrupts that come before the DPC runs wait in their board's queue, each with its own field flags, so that
// every field is counted with its own parity. One interrupt routine puts (at Tail), the DPC takes (at Head).
constexpr ULONG kServedBoards = 4;
constexpr ULONG kInterruptQueue = 32;

struct SERVED_BOARD {
    BOARD_RECORD* Board;
    ULONG Events[kInterruptQueue];
    ULONG Head, Tail;
    ULONG Dropped; // interrupts that found the queue full
};
SERVED_BOARD g_served[kServedBoards];

void TakeInterrupt(SERVED_BOARD& s, ULONG flags) {
    if (__atomic_load_n(&s.Board, __ATOMIC_ACQUIRE) == nullptr || g_extension == nullptr)
        return;
    const ULONG tail = __atomic_load_n(&s.Tail, __ATOMIC_RELAXED);
    if (tail - __atomic_load_n(&s.Head, __ATOMIC_ACQUIRE) < kInterruptQueue) {
        __atomic_store_n(&s.Events[tail % kInterruptQueue], flags, __ATOMIC_RELAXED);
        __atomic_store_n(&s.Tail, tail + 1, __ATOMIC_RELEASE);
    } else {
        __atomic_fetch_add(&s.Dropped, 1u, __ATOMIC_RELAXED);
    }
    KeInsertQueueDpc(&g_extension->Dpc, nullptr, nullptr);
}

template <ULONG N> void InterruptOf(ULONG flags, ULONG, ULONG, ULONG) {
    TakeInterrupt(g_served[N], flags);
}
constexpr INTERRUPT_ROUTINE* kInterruptRoutines[kServedBoards] = {&InterruptOf<0>, &InterruptOf<1>, &InterruptOf<2>,
                                                                  &InterruptOf<3>};
static_assert(std::is_same_v<INTERRUPT_ROUTINE, VIDEO_INTERRUPT_CALLBACK>);

} // namespace

INTERRUPT_ROUTINE* ServeBoard(BOARD_RECORD* board) {
    ULONG free = kServedBoards;
    for (ULONG i = 0; i < kServedBoards; ++i) {
        BOARD_RECORD* served = __atomic_load_n(&g_served[i].Board, __ATOMIC_ACQUIRE);
        if (served == board)
            return kInterruptRoutines[i];
        if (served == nullptr && free == kServedBoards)
            free = i;
    }
    if (free == kServedBoards)
        return nullptr;
    SERVED_BOARD& s = g_served[free];
    __atomic_store_n(&s.Head, __atomic_load_n(&s.Tail, __ATOMIC_RELAXED), __ATOMIC_RELAXED);
    __atomic_store_n(&s.Dropped, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&s.Board, board, __ATOMIC_RELEASE);
    return kInterruptRoutines[free];
}

// Called once the board's interrupt routine is off and the DPC has run what it held for the board.
void StopServing(BOARD_RECORD* board) {
    for (SERVED_BOARD& s : g_served)
        if (__atomic_load_n(&s.Board, __ATOMIC_ACQUIRE) == board)
            __atomic_store_n(&s.Board, static_cast<BOARD_RECORD*>(nullptr), __ATOMIC_RELEASE);
}

void ForEachServedBoard(void (*routine)(BOARD_RECORD* board)) {
    for (SERVED_BOARD& s : g_served)
        if (BOARD_RECORD* board = __atomic_load_n(&s.Board, __ATOMIC_ACQUIRE))
            routine(board);
}

// Serves every board's interrupts in the order they came.
void MjpegDpc(PKDPC, PVOID, PVOID, PVOID) {
    for (SERVED_BOARD& s : g_served) {
        BOARD_RECORD* board = __atomic_load_n(&s.Board, __ATOMIC_ACQUIRE);
        if (board == nullptr || board->AreaD == 0)
            continue;
        MJPEG_AREA* a = AreaOf(board);
        // Fields whose interrupts were lost count as missed at the next code interrupt.
        if (__atomic_exchange_n(&s.Dropped, 0u, __ATOMIC_RELAXED) != 0)
            a->Control.Missed = 1;
        for (ULONG head = __atomic_load_n(&s.Head, __ATOMIC_RELAXED);
             head != __atomic_load_n(&s.Tail, __ATOMIC_ACQUIRE); ++head) {
            const ULONG flags = __atomic_load_n(&s.Events[head % kInterruptQueue], __ATOMIC_RELAXED);
            __atomic_store_n(&s.Head, head + 1, __ATOMIC_RELEASE);
            if (a->Engine.SetUp)
                EngineDispatch(a, flags);
        }
    }
}

void FieldCallback(MJPEG_AREA* a, ULONG status) {
    CONTROL_BLOCK& c = C(a);
    ULONG parity = (status >> 8) & 1;
    if (a->Engine.Route == 0x100 && c.Mode == 0 && c.FiftyHertz)
        parity ^= 1;
    c.Parity = parity;
    ++c.FieldCounter;
    if (c.State != kStateRunning)
        return;
    if (!c.WaitingFirst) {
        // The caller's counters are read by its own threads while the DPC writes them.
        if (c.FrameCounter != nullptr)
            __atomic_fetch_add(c.FrameCounter, 1u, __ATOMIC_RELEASE);
        c.KeepCounters = 0;
    } else if (!c.KeepCounters) {
        if (c.FrameCounter != nullptr)
            __atomic_store_n(c.FrameCounter, 0u, __ATOMIC_RELEASE);
        if (c.ByteCounter != nullptr)
            __atomic_store_n(c.ByteCounter, 0u, __ATOMIC_RELEASE);
    }
    if (c.Mode == 1) {
        if (!c.WaitingFirst) {
            const ULONG position = EngineRead(a, 4);
            if (c.StallArmed && position == c.StallWatch && !c.Stopping && !c.Paused) {
                // A stalled codec: start playback again from the queue.
                Stall(50);
                EngineReset(a);
                c.FrameOffset = c.InFrame = 0;
                StartDecompression(a, 0x0F0F0F0F);
                Stall(50);
                c.StallArmed = 0;
            } else {
                c.StallWatch = position;
                c.StallArmed = 1;
            }
        } else if (parity != c.FirstParity) {
            CodecOutput(a, true);
            ListStart(a);
            c.FieldCounter = 0;
            c.WaitingFirst = 0;
        }
        return;
    }
    if (!c.WaitingFirst) {
        ++c.FieldsSinceCode;
    } else if (parity != c.FirstParity) {
        c.FieldsInBuffer = 0;
        CodecOutput(a, true);
        ListStart(a);
        c.FieldCounter = 0;
        c.FieldsSinceCode = 0;
        c.WaitingFirst = 0;
        c.Resync = 1;
    }
}

void CodeReadyCallback(MJPEG_AREA* a, ULONG) {
    CONTROL_BLOCK& c = C(a);
    ENGINE_STATE& e = a->Engine;
    if (c.State != kStateRunning || c.Mode != 0)
        return;
    EngineHostPosition(a, (EngineRead(a, 4) * 4 + 1024) & (e.RingLength - 1));
    ULONG scale, target, v1, v2, status;
    ReadFieldResults(a, &scale, &target, &v1, &v2, &status);
    c.CodecScale = scale;
    c.CodecTarget = target;
    c.Volume1 = v1;
    c.Volume2 = v2;
    e.ListScale = c.NextScale;
    RunFieldList(a);
    FIELD_SLOT& f = c.Slots[c.CurrentSlot];
    if (f.Busy)
        return;
    f.Busy = 1;
    f.HardwarePosition = EngineRead(a, 3);
    f.ReadPosition = e.ReadPosition;
    f.ByteCount = e.ByteCount;
    f.Ready = 1;
    f.Status = status;
    if (!(RingByte(a, 0) == 0xFF && RingByte(a, 1) == 0xD8 && RingByte(a, 2) == 0xFF && RingByte(a, 3) == 0xE0) &&
        !(status & 1)) {
        ReinitialiseCompression(a);
        f.Busy = 0;
        return;
    }
    // The field's data, then the ring moves past it.
    const bool overflow = (status & 1) != 0;
    f.Length = 0;
    if (!overflow) {
        const ULONG end = (f.HardwarePosition * 4) % e.RingLength;
        f.Length = (end + e.RingLength - e.ReadPosition) % e.RingLength;
    }
    c.CodeSeen = 1;
    if (c.FieldsSinceCode > 1)
        c.Missed = 1;
    c.FieldsSinceCode = 0;
    f.TimeStamp = c.FieldCounter;
    f.Parity = c.Parity;
    if (c.Resync) {
        f.TimeStamp = 0;
        c.FieldCounter = 0;
        c.Resync = 0;
    }
    if (!c.StopRequest)
        DeliverField(a, f);
    AdvanceRead(a, f.Length);
    f.Busy = 0;
    c.CurrentSlot ^= 1;
}

void ThresholdCallback(MJPEG_AREA* a, ULONG) {
    CONTROL_BLOCK& c = C(a);
    ENGINE_STATE& e = a->Engine;
    if (c.State != kStateRunning || c.Mode != 1)
        return;
    ULONG chunk = 0x6000 + c.Leftover;
    c.Leftover = 0;
    Feed(a, chunk);
    ULONG next = (c.Threshold + 0x6000) % e.RingLength;
    ListStop(a);
    const ULONG position = (EngineRead(a, 4) * 4) % e.RingLength;
    ULONG d = (position + e.RingLength - c.Threshold) % e.RingLength;
    if (d < 24577 && 0x6000 - (d < 0x6000 ? d : 0x6000) > 0x2FFF) {
        c.Threshold = next;
    } else {
        if (d < 24577)
            d = 0x3000;
        c.Threshold = (next + d) % e.RingLength;
        c.Leftover = d;
    }
    EngineHostPosition(a, c.Threshold);
    ListStart(a);
}

// --- operations ---------------------------------------------------------------------------------------------

ULONG Initialize(BOARD_RECORD* board, const MJPEG_INIT_RECORD* record, KPROCESSOR_MODE mode, bool resume) {
    MJPEG_AREA* a = AreaOf(board);
    CONTROL_BLOCK& c = a->Control;
    if (!resume) {
        INTERRUPT_AREA* ia = AreaA(board);
        const ULONG generation = ia->BoardWords[5], flagA = ia->BoardWords[6], flagB = ia->BoardWords[7];
        if (generation < 4 || generation > 6 || (((flagA ^ flagB) & 0x10) == 0))
            return kMjpegNoHardware;
    }
    // The code-buffer descriptor in the caller's memory, locked while it is read and written.
    PMDL mdl = IoAllocateMdl(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(record->Descriptor)),
                             sizeof(MJPEG_CODE_BUFFER), FALSE, FALSE, nullptr);
    if (record->Descriptor == 0 || mdl == nullptr) {
        if (mdl != nullptr)
            IoFreeMdl(mdl);
        return kMjpegBadData;
    }
    __try {
        MmProbeAndLockPages(mdl, mode, IoWriteAccess);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        IoFreeMdl(mdl);
        return kMjpegBadData;
    }
    auto* descriptor = static_cast<MJPEG_CODE_BUFFER*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    MJPEG_CODE_BUFFER copy = *descriptor;

    bool tookReference = false;
    if (!c.Referenced) {
        auto* services = reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(board->BoardServices));
        auto* reference = services != nullptr ? Routine<VT2CTRL_BOARD_USE>(services[kServiceReference]) : nullptr;
        if (reference == nullptr || reference(board) != 0) {
            MmUnlockPages(mdl);
            IoFreeMdl(mdl);
            return kMjpegFailed;
        }
        c.Referenced = 1;
        tookReference = true;
    }
    c.Board = board;
    c.StopRequest = 0;
    INTERRUPT_AREA* ia = AreaA(board);
    const ULONG route = RouteCode(ia->BoardWords[5], ia->BoardWords[6], ia->BoardWords[7]);
    auto* state = reinterpret_cast<BOARD_STATE*>(static_cast<ULONG_PTR>(board->AreaB));
    a->Codec.DecoderType = state != nullptr ? (state->Configuration >> 22) & 3 : 0;
    ULONG r = EngineSetUp(a, board, &copy, record->SizeKiB, route, &copy);
    if (r == kMjpegDone || r == kMjpegEngineSetUp) {
        descriptor->NotifyToken = copy.NotifyToken;
        descriptor->EngineToken = copy.EngineToken;
    }
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    if (r != kMjpegDone && r != kMjpegEngineSetUp) {
        // A failed set-up leaves the board as it was.
        if (tookReference) {
            c.Referenced = 0;
            auto* services = reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(board->BoardServices));
            if (auto* release = services != nullptr ? Routine<VT2CTRL_BOARD_USE>(services[kServiceRelease]) : nullptr)
                release(board);
        }
        if (c.OpenCount == 0)
            StopServing(board);
        return r;
    }
    c.Route = route;
    if (!resume) {
        InterlockedIncrement(&g_initialisations);
        ++c.OpenCount;
    }
    if (c.State == kStateNone || c.State == kStateMoved)
        c.State = kStateOpen;
    CodecLines(a, 0x98);
    CodecResetSequence(a);
    if (!c.CallbacksRegistered) {
        if (EngineRegisterCallback(a, kCallbackField, kMaskField) ||
            EngineRegisterCallback(a, kCallbackCodeReady, kMaskCodeReady) ||
            EngineRegisterCallback(a, kCallbackThreshold, kMaskThreshold) ||
            EngineRegisterCallback(a, kCallbackEmpty, kMaskEmpty))
            return kMjpegFailed;
        c.CallbacksRegistered = 1;
    }
    if (!resume) {
        c.State = kStateOpen;
        EngineReset(a);
        if (CodecLoadDefaults(a) != kMjpegDone || CodecLoad(a) != kMjpegDone)
            return kMjpegFailed;
        MJPEG_PARAMS p;
        DefaultParams(&p);
        TakeParams(a, &p);
    }
    if (c.CopyPool == nullptr)
        c.CopyPool = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kCopyPoolSize, kPoolTag));
    if (c.Ring == nullptr) {
        // The queue lock lives as long as the area (a queue request may hold it now); the ring is published
        // under it, whole.
        auto* ring = static_cast<REQUEST_RING*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(REQUEST_RING), kPoolTag));
        if (ring != nullptr)
            RtlZeroMemory(ring, sizeof(REQUEST_RING));
        KIRQL irql;
        KeAcquireSpinLock(&c.QueueLock, &irql);
        c.Ring = ring;
        KeReleaseSpinLock(&c.QueueLock, irql);
    }
    for (ULONG i = 0; i < 2; ++i) {
        c.Slots[i] = FIELD_SLOT{};
        c.Slots[i].Copy = c.CopyPool != nullptr ? c.CopyPool + i * kHalfPool : nullptr;
        c.Slots[i].Capacity = c.CopyPool != nullptr ? kSlotCapacity : 0;
        c.Hold[i] = HOLD_BUFFER{c.Slots[i].Copy, 0, c.Slots[i].Capacity};
    }
    if (!resume) {
        c.Stopping = 0;
        return kMjpegDone;
    }
    // Back to the state the suspend remembered.
    const ULONG remembered = c.SavedState;
    if (remembered >= kStateCodecReady && remembered <= kStateRunning) {
        c.State = kStateConfigured;
        CodecInit(a);
        c.Stopping = 0;
        if (remembered >= kStatePrepared)
            c.State = kStatePrepared;
        if (remembered == kStateRunning)
            Start(a, 0);
    } else {
        if (remembered != kStateNone)
            c.State = remembered;
        c.Stopping = 0;
    }
    c.StopRequest = 0;
    return kMjpegDone;
}

ULONG Uninitialize(BOARD_RECORD* board) {
    MJPEG_AREA* a = AreaOf(board);
    CONTROL_BLOCK& c = a->Control;
    if (c.OpenCount == 0)
        return kMjpegDone;
    --c.OpenCount;
    InterlockedDecrement(&g_initialisations);
    if (c.OpenCount != 0)
        return kMjpegDone;
    Quiesce(a, c.State);
    c.CallbacksRegistered = 0;
    CodecLines(a, 0x94);
    EngineShutDown(a);
    CompleteAll(a, STATUS_CANCELLED);
    UnlockCounter(&c.FrameCounter, &c.FrameCounterMdl);
    UnlockCounter(&c.ByteCounter, &c.ByteCounterMdl);
    // The ring is the area's from initialisation to here. It is taken out under the queue lock, so a queue
    // request or a cancel routine on another thread either finds it whole or finds none; whatever such a
    // request put in after the completions above is completed here, before the ring goes.
    KIRQL irql;
    KeAcquireSpinLock(&c.QueueLock, &irql);
    REQUEST_RING* ring = c.Ring;
    c.Ring = nullptr;
    KeReleaseSpinLock(&c.QueueLock, irql);
    if (ring != nullptr) {
        for (ULONG i = ring->Head; i != ring->Tail; i = (i + 1) % kRingSlots)
            if (ring->Slots[i].Irp != nullptr) {
                // A cancel routine that runs now no longer finds the slot: the request is completed here.
                IoSetCancelRoutine(ring->Slots[i].Irp, nullptr);
                FinishSlot(ring->Slots[i], STATUS_CANCELLED);
            }
        ExFreePoolWithTag(ring, kPoolTag);
    }
    if (c.CopyPool != nullptr)
        ExFreePoolWithTag(c.CopyPool, kPoolTag);
    c.CopyPool = nullptr;
    for (ULONG i = 0; i < 2; ++i) {
        c.Slots[i] = FIELD_SLOT{};
        c.Hold[i] = HOLD_BUFFER{};
    }
    c.State = kStateNone;
    StopServing(board);
    if (c.Referenced) {
        c.Referenced = 0;
        auto* services = reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(board->BoardServices));
        if (auto* release = services != nullptr ? Routine<VT2CTRL_BOARD_USE>(services[kServiceRelease]) : nullptr)
            release(board);
    }
    return kMjpegDone;
}

namespace {

// Takes the board out of the DPC's hands: no engine callback runs once this returns, so what follows (the
// completions above all) is the request's alone.
void Quiesce(MJPEG_AREA* a, ULONG state) {
    KIRQL irql = DISPATCH_LEVEL;
    EngineLock(a, &irql);
    EngineEnableCallbackLocked(a, kCallbackField, false);
    EngineEnableCallbackLocked(a, kCallbackCodeReady, false);
    EngineEnableCallbackLocked(a, kCallbackThreshold, false);
    C(a).State = state;
    EngineUnlock(a, irql);
}

void StopSequence(MJPEG_AREA* a) {
    CONTROL_BLOCK& c = C(a);
    Quiesce(a, kStateStopping);
    if (c.Mode == 0) {
        BOARD_RECORD* board = c.Board;
        if (a->Codec.DecoderType == 1 && board->AreaA != 0 && AreaA(board)->BoardWords[5] == 6) {
            auto* table = reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(board->DecoderServices));
            if (table != nullptr) {
                auto* read = Routine<VT2CTRL_DECODER_READ_ROUTINE>(table[kDecoderRead]);
                auto* write = Routine<VT2CTRL_DECODER_WRITE_ROUTINE>(table[kDecoderWrite]);
                if (read != nullptr && write != nullptr)
                    write(board, 2, read(board, 2) | 0x40u);
            }
        }
    } else {
        c.Paused = 1;
    }
    CodecOutput(a, false);
    WaitMilliseconds(30);
    ListStop(a);
    if (!c.StopRequest || c.Mode == 1)
        CompleteAll(a, STATUS_SUCCESS);
    EngineReset(a);
    CodecResetSequence(a);
    c.WaitingFirst = 1;
}

void CodecInit(MJPEG_AREA* a) {
    CONTROL_BLOCK& c = C(a);
    CodecResetSequence(a);
    ULONG control = EngineRead(a, 1);
    if (a->Engine.Route >= 0x100)
        EngineWrite(a, 1, c.Mode == 1 ? (control | 0x80) : (control & ~0x80u));
    if (c.Mode == 1)
        CodecDecompressionSetUp(a);
    else
        CodecCompressionSetUp(a);
    c.Skipped = c.Lost = c.FramesCompleted = c.LastStamp = c.CodedFields = 0;
    c.MissedCount = c.BadCount = c.RewriteCount = 0;
    c.WaitingFirst = 1;
    c.FieldCounter = 0;
    c.State = kStateCodecReady;
}

ULONG Start(MJPEG_AREA* a, ULONG value) {
    CONTROL_BLOCK& c = C(a);
    c.Paused = 0;
    if (c.State != kStatePrepared)
        return kMjpegDone;
    {
        // The feed's counts are read by the statistics on other threads under the queue lock.
        KIRQL queue;
        KeAcquireSpinLock(&c.QueueLock, &queue);
        c.Starved = c.FramesFed = c.FramesRepeated = c.FramesCompleted = 0;
        KeReleaseSpinLock(&c.QueueLock, queue);
    }
    c.FrameOffset = c.InFrame = c.Leftover = c.Holding = c.LastFeedError = 0;
    c.Skipped = 0;
    c.PacingClock = c.DueTime = 0;
    __atomic_store_n(&c.QueueRequests, 0u, __ATOMIC_RELAXED); // counted by queue requests on other threads
    c.CodeRingSize = (a->Engine.BaseRegister & 1) ? 0x40000 : 0x20000;
    c.WaitingFirst = 1;
    c.Lost = c.LastStamp = 0;
    c.LastFieldLength = c.TargetKiB * 1024;
    c.FieldsInBuffer = 0;
    KIRQL irql = DISPATCH_LEVEL;
    if (c.Mode == 0) {
        c.NextScale = c.ScaleInitial;
        a->Engine.ListScale = c.NextScale;
        c.Slots[0].Busy = c.Slots[1].Busy = 0;
        SetDirection(a, true, c.BusTiming);
        CodecRead(a, 0x008);
        RunFieldList(a);
        // The codec stays quiet until the first field of a frame: output and list come on then.
        CodecOutput(a, false);
        ListStop(a);
        EngineLock(a, &irql);
        c.State = kStateRunning;
        EngineEnableCallbackLocked(a, kCallbackField, true);
        EngineEnableCallbackLocked(a, kCallbackCodeReady, true);
        EngineEnableCallbackLocked(a, kCallbackThreshold, true);
        EngineUnlock(a, irql);
        return kMjpegDone;
    }
    if (StartDecompression(a, value) != kMjpegDone) {
        c.State = kStateCodecReady;
        return kMjpegFailed;
    }
    EngineLock(a, &irql);
    c.State = kStateRunning;
    EngineEnableCallbackLocked(a, kCallbackField, true);
    EngineUnlock(a, irql);
    return kMjpegDone;
}

} // namespace

ULONG Suspend(BOARD_RECORD* board) {
    MJPEG_AREA* a = AreaOf(board);
    CONTROL_BLOCK& c = a->Control;
    const ULONG paused = c.Paused;
    c.Stopping = c.StopRequest = c.KeepCounters = 1;
    if (c.OpenCount != 0) {
        c.SavedState = c.State;
        c.State = kStateOpen;
        c.WaitingFirst = 1;
        if (c.SavedState != kStateOpen && c.SavedState != kStateConfigured) {
            WaitMilliseconds(1000);
            StopSequence(a);
            c.State = kStateOpen;
        }
    }
    EngineShutDown(a);
    c.CallbacksRegistered = 0;
    c.Paused = paused;
    return kMjpegDone;
}

ULONG MoveCodeBuffer(BOARD_RECORD* board, const MJPEG_INIT_RECORD* record, KPROCESSOR_MODE mode) {
    MJPEG_AREA* a = AreaOf(board);
    PMDL mdl = IoAllocateMdl(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(record->Descriptor)),
                             sizeof(MJPEG_CODE_BUFFER), FALSE, FALSE, nullptr);
    if (record->Descriptor == 0 || mdl == nullptr) {
        if (mdl != nullptr)
            IoFreeMdl(mdl);
        return kMjpegBadData;
    }
    __try {
        MmProbeAndLockPages(mdl, mode, IoReadAccess);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        IoFreeMdl(mdl);
        return kMjpegBadData;
    }
    MJPEG_CODE_BUFFER copy = *static_cast<MJPEG_CODE_BUFFER*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    if (a->Control.State == kStateNone) {
        a->Control.State = kStateMoved;
        return kMjpegDone;
    }
    return EngineMove(a, &copy, record->SizeKiB);
}

void CleanupQueues(BOARD_RECORD* board) {
    MJPEG_AREA* a = AreaOf(board);
    CONTROL_BLOCK& c = a->Control;
    // No callback touches the queue or the caller's counters once they are off.
    Quiesce(a, c.State == kStateRunning ? kStateCodecReady : c.State);
    CompleteAll(a, STATUS_CANCELLED);
    UnlockCounter(&c.FrameCounter, &c.FrameCounterMdl);
    UnlockCounter(&c.ByteCounter, &c.ByteCounterMdl);
}

ULONG Operate(DEVICE_EXTENSION*, PIRP irp, ULONG code, BOARD_RECORD* board, PVOID data, ULONG length, bool* pending) {
    MJPEG_AREA* a = AreaOf(board);
    CONTROL_BLOCK& c = a->Control;
    const KPROCESSOR_MODE mode = irp->RequestorMode;
    auto dword = [&]() -> ULONG* { return (data != nullptr && length == 4) ? static_cast<ULONG*>(data) : nullptr; };
    switch (code) {
    case MJPEG_RESET_CODEC:
        if (c.State == kStateNone)
            return kMjpegFailed;
        EngineReset(a);
        CodecResetSequence(a);
        return CodecLoadDefaults(a) == kMjpegDone ? CodecLoad(a) : kMjpegFailed;
    case MJPEG_SET_BUS_TIMING: {
        ULONG* v = dword();
        if (v == nullptr)
            return kMjpegFailed;
        c.BusTiming = *v <= 3 ? *v : 0;
        return kMjpegDone;
    }
    case MJPEG_PREPARE:
        if (c.State == kStateCodecReady)
            c.State = kStatePrepared;
        return kMjpegDone;
    case MJPEG_STOP:
        if (c.State >= kStateCodecReady && c.State <= kStateRunning) {
            StopSequence(a);
            c.State = kStateOpen;
        }
        return kMjpegDone;
    case MJPEG_FLUSH:
        if (dword() == nullptr)
            return kMjpegBadData;
        {
            // The queue is emptied while the DPC is held off, so nothing is completed twice; the completions
            // follow outside the lock.
            RING_SLOT taken[kRingSlots];
            ULONG count = 0;
            KIRQL irql;
            EngineLock(a, &irql);
            const bool feed = c.State == kStateRunning && c.Mode == 1;
            if (feed) {
                c.FlushRequested = 1;
            } else if (c.State == kStateCodecReady || c.State == kStatePrepared || c.State == kStateRunning) {
                KIRQL queue;
                KeAcquireSpinLock(&c.QueueLock, &queue);
                if (c.Mode == 1 && !c.Holding)
                    if (RING_SLOT* head = PeekHead(a)) {
                        CopyToHold(a, *head);
                        c.Holding = 1;
                    }
                while (count < kRingSlots && TakeHead(a, &taken[count]))
                    ++count;
                KeReleaseSpinLock(&c.QueueLock, queue);
            }
            EngineUnlock(a, irql);
            for (ULONG i = 0; i < count; ++i)
                FinishSlot(taken[i], STATUS_SUCCESS);
            if (feed)
                WaitMilliseconds(30);
        }
        return kMjpegDone;
    case MJPEG_INIT_CODEC:
        if (c.State == kStateOpen || c.State == kStateConfigured || c.State == kStateMoved)
            CodecInit(a);
        return kMjpegDone;
    case MJPEG_PAUSE:
        if (dword() == nullptr)
            return kMjpegBadData;
        if (c.State >= kStateCodecReady && c.State <= kStateRunning) {
            KIRQL irql = DISPATCH_LEVEL;
            EngineLock(a, &irql);
            c.Paused = 1;
            EngineUnlock(a, irql);
            KeAcquireSpinLock(&c.QueueLock, &irql);
            const ULONG queued = QueuedCount(a);
            KeReleaseSpinLock(&c.QueueLock, irql);
            if (c.State == kStatePrepared && c.Mode == 1 && queued > 0) {
                Start(a, 0);
                c.Paused = 1;
            }
        }
        return kMjpegDone;
    case MJPEG_RESET_PARAMS:
        if (c.State == kStateOpen || c.State == kStateConfigured) {
            MJPEG_PARAMS p;
            DefaultParams(&p);
            TakeParams(a, &p);
            c.State = kStateOpen;
        }
        return kMjpegDone;
    case MJPEG_START: {
        ULONG* v = dword();
        if (v == nullptr)
            return kMjpegFailed;
        return Start(a, *v);
    }
    case MJPEG_HALT:
        if (c.State >= kStateCodecReady && c.State <= kStateRunning) {
            Quiesce(a, kStateCodecReady);
            if (c.Mode == 0) {
                WaitMilliseconds(30);
                CodecOutput(a, false);
                ListStop(a);
                CompleteAll(a, STATUS_SUCCESS);
            } else {
                c.Paused = 1;
                CodecOutput(a, false);
                WaitMilliseconds(200);
                ListStop(a);
                CompleteAll(a, STATUS_SUCCESS);
                EngineReset(a);
            }
            c.WaitingFirst = 1;
        }
        return kMjpegDone;
    case MJPEG_GET_PARAMS:
        if (data == nullptr || length != sizeof(MJPEG_PARAMS))
            return kMjpegBadLength;
        std::memcpy(data, &c.Params, sizeof(MJPEG_PARAMS));
        return kMjpegDone;
    case MJPEG_SET_PARAMS:
        if (data == nullptr || length != sizeof(MJPEG_PARAMS))
            return kMjpegBadLength;
        if (c.State == kStateOpen || c.State == kStateConfigured) {
            const auto* p = static_cast<const MJPEG_PARAMS*>(data);
            if (p->Size == 220) {
                TakeParams(a, p);
                c.State = kStateConfigured;
            }
        }
        return kMjpegDone;
    case MJPEG_GET_FIELD_COUNT: {
        ULONG* v = dword();
        if (v == nullptr)
            return kMjpegFailed;
        KIRQL irql = DISPATCH_LEVEL;
        EngineLock(a, &irql);
        *v = c.Skipped + c.Lost;
        EngineUnlock(a, irql);
        return kMjpegDone;
    }
    case MJPEG_SET_COUNTERS: {
        if (data == nullptr || (length != 4 && length != 8))
            return kMjpegBadLength;
        const ULONG* words = static_cast<const ULONG*>(data);
        if (words[0] == 0) {
            KIRQL irql = DISPATCH_LEVEL;
            EngineLock(a, &irql);
            PULONG frame = c.FrameCounter, bytes = c.ByteCounter;
            PMDL frameMdl = c.FrameCounterMdl, byteMdl = c.ByteCounterMdl;
            c.FrameCounter = c.ByteCounter = nullptr;
            c.FrameCounterMdl = c.ByteCounterMdl = nullptr;
            EngineUnlock(a, irql);
            UnlockCounter(&frame, &frameMdl);
            UnlockCounter(&bytes, &byteMdl);
            return kMjpegDone;
        }
        if (c.FrameCounter != nullptr)
            return kMjpegDone;
        PMDL frameMdl = nullptr, byteMdl = nullptr;
        PULONG frame = LockCounter(words[0], mode, &frameMdl);
        PULONG bytes = length == 8 && words[1] != 0 ? LockCounter(words[1], mode, &byteMdl) : nullptr;
        if (frame == nullptr || (length == 8 && words[1] != 0 && bytes == nullptr)) {
            UnlockCounter(&frame, &frameMdl);
            UnlockCounter(&bytes, &byteMdl);
            return kMjpegBadData;
        }
        KIRQL irql = DISPATCH_LEVEL;
        EngineLock(a, &irql);
        c.FrameCounterMdl = frameMdl;
        c.ByteCounterMdl = byteMdl;
        c.ByteCounter = bytes;
        c.FrameCounter = frame;
        EngineUnlock(a, irql);
        return kMjpegDone;
    }
    case MJPEG_SET_TIME_BASE: {
        ULONG* v = dword();
        if (v == nullptr)
            return kMjpegFailed;
        KIRQL irql = DISPATCH_LEVEL;
        EngineLock(a, &irql);
        c.FieldCounter = *v;
        EngineUnlock(a, irql);
        return kMjpegDone;
    }
    case MJPEG_GET_STATISTICS: {
        if (data == nullptr || length != sizeof(MJPEG_STATISTICS))
            return kMjpegBadLength;
        MJPEG_STATISTICS s{};
        KIRQL irql = DISPATCH_LEVEL;
        EngineLock(a, &irql);
        s.LastFieldLength = c.LastFieldLength;
        s.LastTimeStamp = c.LastStamp;
        s.SkippedFields = c.Skipped;
        s.LostFields = c.Lost;
        s.QueueRequests = __atomic_load_n(&c.QueueRequests, __ATOMIC_RELAXED);
        s.FieldCounter = c.FieldCounter;
        s.ScaleFactor = c.CodecScale;
        s.TargetVolume = c.CodecTarget;
        s.Volume1 = c.Volume1;
        s.Volume2 = c.Volume2;
        s.LastFeedError = c.LastFeedError;
        s.CodedFields = c.CodedFields;
        s.MissedFields = c.MissedCount;
        s.BadFields = c.BadCount;
        s.Rewrites = c.RewriteCount;
        EngineUnlock(a, irql);
        // What the feed and the queue count, under their lock (not inside the engine's).
        KIRQL queue;
        KeAcquireSpinLock(&c.QueueLock, &queue);
        s.FramesCompleted = c.FramesCompleted;
        s.StarvedFrames = c.Starved;
        s.FramesFed = c.FramesFed;
        s.FramesRepeated = c.FramesRepeated;
        if (c.Ring != nullptr)
            s.RequestsQueued = (c.Ring->Tail + kRingSlots - c.Ring->Head) % kRingSlots;
        KeReleaseSpinLock(&c.QueueLock, queue);
        std::memcpy(data, &s, sizeof s);
        return kMjpegDone;
    }
    case MJPEG_READ_CODEC_REG:
    case MJPEG_WRITE_CODEC_REG: {
        if (data == nullptr || length != sizeof(MJPEG_CODEC_REGISTER))
            return kMjpegBadData;
        auto* r = static_cast<MJPEG_CODEC_REGISTER*>(data);
        const ULONG address = CodecAddress(r->Index);
        if (address == 0xFFFF)
            return kMjpegBadData;
        if (code == MJPEG_READ_CODEC_REG) {
            const LONG v = CodecRead(a, address);
            r->Value = static_cast<LONG>(static_cast<SHORT>(static_cast<USHORT>(v < 0 ? 0xFFFF : v)));
            return v < 0 ? kMjpegFailed : kMjpegDone;
        }
        if (CodecWrite(a, address, static_cast<UCHAR>(r->Value)) != kMjpegDone)
            return kMjpegFailed;
        return CodecLoad(a);
    }
    case MJPEG_DUMP_CODEC: {
        // The data is the 1024-byte buffer itself, locked by the dispatch.
        if (data == nullptr || length != 1024)
            return kMjpegBadData;
        auto* out = static_cast<PUCHAR>(data);
        for (ULONG i = 0; i < 1024; ++i) {
            const LONG v = CodecRead(a, i);
            out[i] = static_cast<UCHAR>(v < 0 ? 0xFF : v);
        }
        return kMjpegDone;
    }
    case MJPEG_QUEUE_BUFFER: {
        if (data == nullptr || length != sizeof(MJPEG_BUFFER_DESCRIPTOR))
            return kMjpegBadData;
        // `data` is the descriptor, locked for write by the dispatch; the slot keeps that lock.
        auto* d = static_cast<MJPEG_BUFFER_DESCRIPTOR*>(data);
        PMDL descriptorMdl = static_cast<PMDL>(irp->Tail.Overlay.DriverContext[1]);
        if (c.Mode == 1 && c.Stopping) {
            *pending = false;
            return kMjpegDone;
        }
        if (!(c.State == kStateOpen || c.State == kStateCodecReady || c.State == kStatePrepared ||
              c.State == kStateRunning))
            return kMjpegBadData;
        if (d->Kind != 0)
            return kMjpegBadData;
        if (d->BufferSize == 0)
            return kMjpegDone;
        PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
        const ULONG outLength = s->Parameters.DeviceIoControl.OutputBufferLength;
        if (irp->MdlAddress == nullptr || d->BufferSize > outLength)
            return kMjpegBadData;
        auto* buffer = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
        if (buffer == nullptr)
            return kMjpegBadData;
        RING_SLOT slot{irp, d, descriptorMdl, buffer, d->BufferSize, d->DataLength};
        if (c.Mode == 1) {
            slot.DataLength = PrepareDescriptorFrame(a, slot);
            d->DataLength = slot.DataLength;
            if (slot.DataLength == 0 || slot.DataLength > 0x40000)
                return kMjpegDone;
        }
        irp->Tail.Overlay.DriverContext[0] = a;
        KIRQL irql;
        KeAcquireSpinLock(&c.QueueLock, &irql);
        // Read under the queue lock: an uninitialisation on another thread takes the ring away under it.
        if (c.Ring == nullptr) {
            KeReleaseSpinLock(&c.QueueLock, irql);
            return kMjpegFailed;
        }
        const ULONG next = (c.Ring->Tail + 1) % kRingSlots;
        if (next == c.Ring->Head) {
            KeReleaseSpinLock(&c.QueueLock, irql);
            return kMjpegQueueFull;
        }
        IoMarkIrpPending(irp);
        c.Ring->Slots[c.Ring->Tail] = slot;
        c.Ring->Tail = next;
        // Published first, then cancellable: a cancel routine that runs now finds the slot.
        IoSetCancelRoutine(irp, CancelQueued);
        if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
            for (ULONG i = c.Ring->Head; i != c.Ring->Tail; i = (i + 1) % kRingSlots)
                if (c.Ring->Slots[i].Irp == irp)
                    c.Ring->Slots[i] = RING_SLOT{};
            KeReleaseSpinLock(&c.QueueLock, irql);
            irp->Tail.Overlay.DriverContext[2] = reinterpret_cast<PVOID>(1); // cancelled
            return kMjpegDone;
        }
        __atomic_add_fetch(&c.QueueRequests, 1u, __ATOMIC_RELAXED);
        if (c.PausePending) {
            c.PausePending = 0;
            c.Paused = 0;
        }
        KeReleaseSpinLock(&c.QueueLock, irql);
        *pending = true;
        return kMjpegDone;
    }
    default:
        return kMjpegBadData;
    }
}
