// Pacing and copying of the YUY2 capture buffers on the field thread.
#include "Yuy2BlitQueue.h"

#include "VTDDraw.h"

#include <new>

#include <cmath>

namespace {

// The display driver's field-merge copies, given as the source colour key of a copy into a capture buffer.
constexpr DWORD kFirstOfTwoFields = 0x8800C6;
constexpr DWORD kSecondOfTwoFields = 0x990066;
constexpr DWORD kWholeField = 0x660046;
constexpr DWORD kPlainCopy = 0xAA0029;

// The copy code travels in the source colour key, which DDBLT_KEYSRCOVERRIDE makes Blt take from
// fx. DDBLT_WAIT waits only until the blit is accepted, not until it has finished; AwaitBlit
// covers the rest.
bool CopyInto(IDirectDrawSurface* buffer, IDirectDrawSurface* video, RECT source, DWORD code) {
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.ddckSrcColorkey.dwColorSpaceLowValue = code;
    fx.ddckSrcColorkey.dwColorSpaceHighValue = 0;
    return SUCCEEDED(buffer->Blt(nullptr, video, &source, DDBLT_KEYSRCOVERRIDE | DDBLT_WAIT, &fx));
}

} // namespace

CVTYUY2BlitQueue::CVTYUY2BlitQueue() {
    InitializeCriticalSection(&PendingLock);
    InitializeCriticalSection(&CompletedLock);
}

CVTYUY2BlitQueue::~CVTYUY2BlitQueue() {
    DeleteCriticalSection(&PendingLock);
    DeleteCriticalSection(&CompletedLock);
}

// Starts the counts of a run afresh but keeps buffers already queued. The first drop falls one
// full period in. The two locks are taken one after the other, never nested.
void CVTYUY2BlitQueue::Setup(double frameDropPeriod, const RECT& source, LONG mode, bool fieldSwap) {
    EnterCriticalSection(&PendingLock);
    FrameDropPeriod = frameDropPeriod;
    NextDrop = frameDropPeriod;
    FieldSwap = fieldSwap;
    SourceRect = source;
    BlitMode = mode;
    FirstFill = true;
    FirstFieldDone = false;
    LastFieldCount = TargetFieldCount = DroppedFields = 0;
    AvCorrection = 0;
    WaitForBlit = true;
    LeaveCriticalSection(&PendingLock);
    EnterCriticalSection(&CompletedLock);
    Completed.clear();
    LeaveCriticalSection(&CompletedLock);
}

void CVTYUY2BlitQueue::SetCallback(VTYUY2Callback routine) {
    EnterCriticalSection(&PendingLock);
    Callback = routine;
    LeaveCriticalSection(&PendingLock);
}

void CVTYUY2BlitQueue::MarkLost() {
    // The flag goes up before ClearPending asks for the lock: the field thread may hold that lock
    // inside AwaitBlit, whose loop gives up once it sees the flag.
    InterlockedExchange(&Lost, 1);
    ClearPending();
}

void CVTYUY2BlitQueue::Append(Yuy2Record* record) {
    EnterCriticalSection(&PendingLock);
    Pending.push_back(record);
    LeaveCriticalSection(&PendingLock);
}

void CVTYUY2BlitQueue::ClearPending() {
    EnterCriticalSection(&PendingLock);
    Pending.clear();
    LeaveCriticalSection(&PendingLock);
}

bool CVTYUY2BlitQueue::HasPending() {
    EnterCriticalSection(&PendingLock);
    const bool any = !Pending.empty();
    LeaveCriticalSection(&PendingLock);
    return any;
}

DWORD CVTYUY2BlitQueue::PopCompletedFrame() {
    EnterCriticalSection(&CompletedLock);
    DWORD count = 0;
    if (!Completed.empty()) {
        count = Completed.front();
        Completed.pop_front();
    }
    LeaveCriticalSection(&CompletedLock);
    return count;
}

void CVTYUY2BlitQueue::AwaitBlit(IDirectDrawSurface* buffer) {
    if (!WaitForBlit)
        return;
    while (buffer->GetBltStatus(DDGBS_ISBLTDONE) == DDERR_WASSTILLDRAWING && !IsLost())
        Sleep(1);
}

// Called with PendingLock held. Mode 0 merges two fields into the head buffer, mode 1 copies each
// field as a whole, and mode 2 takes field 1 only, since it leaves FirstFieldDone unset. True
// means a copy was made, not that the buffer is complete.
bool CVTYUY2BlitQueue::Copy(IDirectDrawSurface* video, int field) {
    if (!IsEnabled() || Pending.empty() || !video)
        return false;
    IDirectDrawSurface* buffer = Pending.front()->Surface;
    if (!buffer)
        return false;
    if (!FirstFieldDone && field == 1) {
        const DWORD code = InterlockedCompareExchange(&PlainCopy, 0, 0) ? kPlainCopy
                           : BlitMode == 0                              ? kFirstOfTwoFields
                                                                        : kWholeField;
        if (!CopyInto(buffer, video, SourceRect, code))
            return false;
        // Mode 0 does not wait here, as the buffer is still due its second field; the wait follows
        // that copy.
        if (BlitMode == 0) {
            FirstFieldDone = true;
        } else {
            AwaitBlit(buffer);
            if (BlitMode == 1)
                FirstFieldDone = true;
        }
        return true;
    }
    if (FirstFieldDone && field == 2) {
        const DWORD code = InterlockedCompareExchange(&PlainCopy, 0, 0) ? kPlainCopy
                           : BlitMode == 0                              ? kSecondOfTwoFields
                                                                        : kWholeField;
        if (!CopyInto(buffer, video, SourceRect, code))
            return false;
        AwaitBlit(buffer);
        FirstFieldDone = false;
        return true;
    }
    return false;
}

bool CVTYUY2BlitQueue::Fill(IDirectDrawSurface* video, int field, DWORD counter) {
    if (!IsEnabled())
        return false;
    EnterCriticalSection(&PendingLock);
    // Read under the lock: a new run's set-up changes it from the caller's thread.
    if (FieldSwap)
        field = field == 1 ? 2 : 1;
    bool resetCounter = false;
    bool done = false;
    DWORD doneKey = 0, doneCount = 0;
    ULONG_PTR doneCookie = 0;
    VTYUY2Callback routine = nullptr;
    if (field == 1) {
        // counter / 2 turns fields into frames. With a period of 6.03 the first drop comes at
        // counter 12 (frame 6), and NextDrop moves on to 12.06. A period of 0 or less drops
        // nothing.
        if (FrameDropPeriod > 0 && static_cast<DWORD>(std::trunc(NextDrop)) <= counter / 2) {
            NextDrop += FrameDropPeriod;
            DroppedFields += 2;
            LeaveCriticalSection(&PendingLock);
            return false; // this frame is dropped
        }
        // The correction is in frames, so it is doubled into fields, and the result is made even:
        // counter 9 with a correction of 1 gives 11, then 10.
        const LONG corrected = static_cast<LONG>(counter) + 2 * InterlockedCompareExchange(&AvCorrection, 0, 0);
        TargetFieldCount = static_cast<DWORD>(corrected) & ~1u;
    }
    if (!Pending.empty()) {
        // One buffer per field: the second field is due only after the first of its frame, and counts one more
        // (its frame's count alone would never pass the first field's).
        const bool due = (BlitMode == 2 && field == 1) || (BlitMode == 0 && FirstFieldDone && field == 2) ||
                         (BlitMode == 1 && (field == 1 || FirstFieldDone));
        const DWORD fieldCount = BlitMode == 1 && field == 2 ? TargetFieldCount + 1 : TargetFieldCount;
        bool go = true;
        if (due) {
            // The first due field only asks for the counter reset. In mode 0 the first field was
            // already copied by then, so FirstFieldDone is cleared and the same buffer starts over
            // with a new frame.
            if (FirstFill) {
                FirstFieldDone = false;
                FirstFill = false;
                resetCounter = true;
                // A count that has not passed the last one is skipped and the buffer keeps
                // waiting. After 10, a correction of -1 turns counter 12 into 10, which is
                // refused; counter 14 gives 12 and passes.
                go = false;
            } else if (fieldCount <= LastFieldCount) {
                go = false;
            } else {
                LastFieldCount = fieldCount;
            }
        }
        // Copy also runs when the field is not due: that is how mode 0 stores its first field
        // while the buffer stays at the head. If a copy fails, the buffer stays queued for a later
        // frame.
        if (go && Copy(video, field) && due) {
            // Key and cookie are taken out under the lock, because the record may be freed as soon
            // as the lock is left.
            doneKey = Pending.front()->Key;
            doneCookie = Pending.front()->Cookie;
            Pending.pop_front();
            routine = Callback;
            // Callback clients get a count without the dropped fields, so it runs on across a
            // drop; event clients get the count with them included.
            doneCount = fieldCount - (routine ? DroppedFields : 0);
            done = true;
        }
    }
    LeaveCriticalSection(&PendingLock);
    // The buffer goes back outside the lock, so that the callback may queue it again at once.
    if (done) {
        if (routine) {
            routine(doneKey, doneCount);
        } else if (doneCookie != 0) {
            // The count is stored before the event is set, so a client woken by it finds the count
            // waiting.
            EnterCriticalSection(&CompletedLock);
            Completed.push_back(doneCount);
            LeaveCriticalSection(&CompletedLock);
            SetEvent(reinterpret_cast<HANDLE>(doneCookie));
        }
    }
    return resetCounter;
}

CVTYUY2BlitQueue* VTCreateYUY2Queue(CVTDDraw*) {
    return new (std::nothrow) CVTYUY2BlitQueue();
}

void VTDestroyYUY2Queue(CVTYUY2BlitQueue* queue) {
    delete queue;
}

void VTYUY2QueueLost(CVTYUY2BlitQueue* queue) {
    if (queue)
        queue->MarkLost();
}
