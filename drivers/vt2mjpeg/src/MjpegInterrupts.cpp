// The interrupt path: the boards served, their interrupt queues, the DPC and the engine callbacks it runs.
#include "MjpegPaths.h"

#include "display/videoint.h"

#include <type_traits>

namespace {

// Interrupts that come before the DPC runs wait in their board's queue, each with its own field flags, so that
// every field is counted with its own parity. One interrupt routine puts (at Tail), the DPC takes (at Head).
constexpr ULONG kServedBoards = 4;
// Head and Tail count on without being reduced, so the size must be a power of two for the index
// to stay continuous when they wrap at 32 bits.
constexpr ULONG kInterruptQueue = 32;

// A null Board marks a free slot. While a board is served, Tail belongs to the interrupt routine
// and Head to the DPC, so the queue needs no lock.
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
    // With Head at 8, Tail 39 still fits and goes to entry 7; at Tail 40 the queue holds 32 and
    // the interrupt is only counted as dropped.
    if (tail - __atomic_load_n(&s.Head, __ATOMIC_ACQUIRE) < kInterruptQueue) {
        __atomic_store_n(&s.Events[tail % kInterruptQueue], flags, __ATOMIC_RELAXED);
        // The release store publishes the entry written just before it; the DPC's acquire load of
        // Tail pairs with it.
        __atomic_store_n(&s.Tail, tail + 1, __ATOMIC_RELEASE);
    } else {
        __atomic_fetch_add(&s.Dropped, 1u, __ATOMIC_RELAXED);
    }
    // Queued even after a drop, so that the DPC sees the count. Inserting a DPC already queued has
    // no effect, which is fine because one run drains every entry.
    KeInsertQueueDpc(&g_extension->Dpc, nullptr, nullptr);
}

// The slot number is compiled into each routine, as the arguments used here carry only the flags.
template <ULONG N> void InterruptOf(ULONG flags, ULONG, ULONG, ULONG) {
    TakeInterrupt(g_served[N], flags);
}
constexpr INTERRUPT_ROUTINE* kInterruptRoutines[kServedBoards] = {&InterruptOf<0>, &InterruptOf<1>, &InterruptOf<2>,
                                                                  &InterruptOf<3>};
static_assert(std::is_same_v<INTERRUPT_ROUTINE, VIDEO_INTERRUPT_CALLBACK>);

} // namespace

// Returns the routine of the board's slot, the same one if the board is already served, or null
// when all slots are taken.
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
    // Setting Head to Tail discards what the slot's former board left. Board is stored last, with
    // release, so that an interrupt sees a clean queue once it sees the board.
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
            // The flags are already copied, so the entry can be handed back before the callbacks
            // run.
            __atomic_store_n(&s.Head, head + 1, __ATOMIC_RELEASE);
            // Entries are taken off even when the engine is not set up, so old interrupts do not
            // pile up for a later start.
            if (a->Engine.SetUp)
                EngineDispatch(a, flags);
        }
    }
}

void FieldCallback(MJPEG_AREA* a, ULONG status) {
    CONTROL_BLOCK& c = C(a);
    ULONG parity = (status >> 8) & 1;
    // On route 0x100 a 50 Hz capture sees the parity bit the other way round.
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
        // Once fields flow again the counters no longer need protecting; the next wait for a first
        // field zeroes them unless Suspend sets the flag again.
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
            // The position must be the same at two field interrupts running: the first sight only
            // arms the check, the second restarts playback. A stop or pause also holds the
            // position still, so both are excluded.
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
            // Starting on the opposite parity makes the next field the first of a frame.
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
        // Tells CodeReadyCallback to stamp the first captured field 0 and count from there.
        c.Resync = 1;
    }
}

void CodeReadyCallback(MJPEG_AREA* a, ULONG) {
    CONTROL_BLOCK& c = C(a);
    ENGINE_STATE& e = a->Engine;
    if (c.State != kStateRunning || c.Mode != 0)
        return;
    // The register counts four-byte units, and the mask needs a power-of-two ring. In a ring of
    // 0x20000, 0x7F80 gives 0x1FE00, and 1024 more wraps to 0x200.
    EngineHostPosition(a, (EngineRead(a, 4) * 4 + 1024) & (e.RingLength - 1));
    ULONG scale, target, v1, v2, status;
    ReadFieldResults(a, &scale, &target, &v1, &v2, &status);
    c.CodecScale = scale;
    c.CodecTarget = target;
    c.Volume1 = v1;
    c.Volume2 = v2;
    // DeliverField works out its new scale after this, so a correction takes effect one code
    // interrupt later.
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
        // Without the JPEG start the ring is out of step with the codec, so everything is
        // restarted. The slot is freed but not switched, and the field is dropped.
        ReinitialiseCompression(a);
        f.Busy = 0;
        return;
    }
    // The field's data, then the ring moves past it.
    const bool overflow = (status & 1) != 0;
    f.Length = 0;
    if (!overflow) {
        // Adding the ring length keeps the difference positive across the wrap: an end of 0x100
        // and a read position of 0x1FF00 in a 0x20000 ring give 0x200 bytes.
        const ULONG end = (f.HardwarePosition * 4) % e.RingLength;
        f.Length = (end + e.RingLength - e.ReadPosition) % e.RingLength;
    }
    c.CodeSeen = 1;
    // More than one field interrupt since the last code interrupt means that a field brought no
    // code.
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
    // During a stop the field is not delivered, but the read position still moves past it.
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
    // Leftover is the extra distance the last threshold was moved, so this feed makes up for it.
    ULONG chunk = 0x6000 + c.Leftover;
    c.Leftover = 0;
    Feed(a, chunk);
    ULONG next = (c.Threshold + 0x6000) % e.RingLength;
    ListStop(a);
    const ULONG position = (EngineRead(a, 4) * 4) % e.RingLength;
    ULONG d = (position + e.RingLength - c.Threshold) % e.RingLength;
    // True while the codec is at most 0x3000 bytes past the threshold; with threshold 0x6000 and
    // position 0x7000 the next one is 0xC000.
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
