// The YUY2 capture queue each display embeds: the caller's buffers wait in turn to be filled by the field
// thread from the video surface, at the frame rate the caller asked for, and go back by callback or event.
#pragma once

#include "cardapi/vtapi.h"
#include "ddraw/ddraw.h"
#include "windows.h"

#include <deque>
#include <list>

// One YUY2 capture buffer of a device context: a "VKL4" surface and the address the control driver names it by.
struct Yuy2Record {
    IDirectDrawSurface* Surface = nullptr; // owned
    DWORD Key = 0;                         // the buffer's address, as the control driver answered it
    ULONG_PTR Cookie = 0;                  // event handle, or the callback's value, of the current fill
    DWORD LockHandle = 0;                  // the driver's handle for the unlock
};

class CVTYUY2BlitQueue {
public:
    CVTYUY2BlitQueue();
    ~CVTYUY2BlitQueue();
    CVTYUY2BlitQueue(const CVTYUY2BlitQueue&) = delete;
    CVTYUY2BlitQueue& operator=(const CVTYUY2BlitQueue&) = delete;

    // Set-up of a capture run (the frame rate conversion is fixed here).
    // Under the pending lock, as the field thread reads these.
    void Setup(double frameDropPeriod, const RECT& source, LONG mode, bool fieldSwap);
    void SetEnabled(bool on) { InterlockedExchange(&Enabled, on ? 1 : 0); }
    bool IsEnabled() const { return InterlockedCompareExchange(const_cast<LONG*>(&Enabled), 0, 0) != 0; }

    // The surfaces were lost: queued buffers are dropped and queuing is refused until the next allocation.
    void MarkLost();
    void ClearLost() { InterlockedExchange(&Lost, 0); }
    bool IsLost() const { return InterlockedCompareExchange(const_cast<LONG*>(&Lost), 0, 0) != 0; }

    void Append(Yuy2Record* record);
    void ClearPending();
    bool HasPending();

    // Field thread: fills the head buffer from the video surface of this field. Answers true when the board's
    // field counter is to be set back to 0 (the first due field of a run only does that).
    bool Fill(IDirectDrawSurface* video, int field, DWORD counter);

    DWORD PopCompletedFrame(); // oldest completed field count, 0 when none

    void CorrectAvSync(LONG frames) { InterlockedExchangeAdd(&AvCorrection, frames); }
    void SetCallback(VTYUY2Callback routine);

    double FrameDropPeriod = 0;
    double NextDrop = 0;
    LONG Enabled = 0;
    LONG Lost = 0;
    bool FieldSwap = false;
    bool WaitForBlit = false;
    LONG PlainCopy = 0;
    DWORD LastFieldCount = 0;
    DWORD TargetFieldCount = 0;
    DWORD DroppedFields = 0;
    LONG AvCorrection = 0;
    RECT SourceRect{};
    LONG BlitMode = 0;
    bool FirstFieldDone = false;
    bool FirstFill = false;
    VTYUY2Callback Callback = nullptr;

private:
    bool Copy(IDirectDrawSurface* video, int field);
    void AwaitBlit(IDirectDrawSurface* buffer);

    CRITICAL_SECTION PendingLock;
    CRITICAL_SECTION CompletedLock;
    std::list<Yuy2Record*> Pending;
    std::deque<DWORD> Completed;
};

class CVTWindowHandle;
// Gives back every YUY2 buffer and the frame-buffer block of a context that is being released (before its
// display set goes).
void VTReleaseCaptureBuffers(CVTWindowHandle* context);
