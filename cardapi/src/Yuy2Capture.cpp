// YUY2 capture buffers: surfaces the caller allocates through the card API, hands back one at a time to be
// filled, and gets back by callback or event once the field thread has copied a frame into them.
#include "DisplaySet.h"
#include "WindowHandle.h"
#include "Yuy2BlitQueue.h"
#include "vt2ctrl/vt2ctrl.h"

#include <new>

namespace {

// Clears the low six bits, so addresses compare by 64-byte block: 0x12345678 becomes 0x12345640.
constexpr DWORD kKeyMask = ~0x3Fu;

// Holds the context's lock for a scope, so that each early return below releases it too.
class ContextLock {
public:
    explicit ContextLock(CVTWindowHandle* c) : c_(c) { EnterCriticalSection(&c_->Lock); }
    ~ContextLock() { LeaveCriticalSection(&c_->Lock); }
    ContextLock(const ContextLock&) = delete;
    ContextLock& operator=(const ContextLock&) = delete;

private:
    CVTWindowHandle* c_;
};

// Key and LockHandle go back in the words where the map call in VTAllocYUY2Surface answered them.
void Unlock(Yuy2Record* r) {
    DWORD request[4] = {r->Key, 0, 0, r->LockHandle};
    VTDriverCall(kSlotControl, IOCTL_VT2CTRL_UNMAP, request, sizeof request, nullptr, 0);
}

// The caller must first see to it that the pending queue no longer holds the record, and must drop
// it from Yuy2Buffers itself.
void Destroy(Yuy2Record* r) {
    if (r->Surface)
        r->Surface->Release();
    delete r;
}

} // namespace

// Gives back every capture buffer and the frame-buffer block of a context that is going away.
void VTReleaseCaptureBuffers(CVTWindowHandle* c) {
    if (CVTYUY2BlitQueue* queue = c->Display.GetYUY2Queue()) {
        // Disabling stops new fills, and ClearPending then waits on the queue's lock for one in
        // progress. After that the field thread holds no record, and the buffers can be destroyed.
        queue->SetEnabled(false);
        queue->ClearPending();
    }
    {
        ContextLock guard(c);
        for (Yuy2Record* r : c->Yuy2Buffers) {
            Unlock(r);
            Destroy(r);
        }
        c->Yuy2Buffers.clear();
    }
    if (auto* block = static_cast<LPDIRECTDRAWSURFACE>(c->FrameBufferBlock)) {
        // The block is taken out of the display's targets before its reference is released.
        c->Display.SetTargets(c->Display.GetTargets() & ~2u, nullptr);
        block->Release();
        c->FrameBufferBlock = nullptr;
    }
}

extern "C" {

// Creates the surface, locks it to learn its address and pitch, and has the control driver map it.
// The address answered here is the name the caller later uses to queue and free the buffer.
LONG WINAPI VTAllocYUY2Surface(VTHANDLE handle, DWORD width, DWORD height, LONG plainCopy, DWORD* address,
                               LONG* pitch) {
    CVTWindowHandle* c = VTResolveContext(handle);
    CVTYUY2BlitQueue* queue = c ? c->Display.GetYUY2Queue() : nullptr;
    if (!queue || !address || !pitch)
        return VTAPI_FAILED;
    // This setting belongs to the queue, not to the buffer: the latest allocation decides it for
    // all buffers of the context.
    InterlockedExchange(&queue->PlainCopy, plainCopy);
    LPDIRECTDRAWSURFACE surface = nullptr;
    if (c->Display.AllocSurface(&surface, VT_SURFACE_YUY2BUFFER, width, height) != 0 || !surface)
        return VTAPI_NO_MEMORY;
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof desc;
    if (FAILED(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) {
        surface->Release();
        return VTAPI_FAILED;
    }
    // The driver answers in the same words; when it does not, the buffer keeps its surface's address.
    DWORD request[4] = {static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(desc.lpSurface)), height, width, 0};
    VTDriverCall(kSlotControl, IOCTL_VT2CTRL_MAP, request, sizeof request, request, sizeof request);
    auto* record = new (std::nothrow) Yuy2Record{surface, request[0], 0, request[3]};
    *address = request[0];
    *pitch = desc.lPitch;
    surface->Unlock(nullptr);
    if (!record) {
        surface->Release();
        return VTAPI_NO_MEMORY;
    }
    {
        ContextLock guard(c);
        c->Yuy2Buffers.push_back(record);
    }
    queue->ClearLost();
    c->Display.ResetVsyncCounter();
    return VTAPI_OK;
}

LONG WINAPI VTFreeYUY2Surface(VTHANDLE handle, DWORD address) {
    CVTWindowHandle* c = VTResolveContext(handle);
    CVTYUY2BlitQueue* queue = c ? c->Display.GetYUY2Queue() : nullptr;
    if (!queue)
        return VTAPI_FAILED;
    ContextLock guard(c);
    // After a loss, one call frees every buffer whatever address was passed. MarkLost has already
    // emptied the pending queue.
    if (queue->IsLost()) {
        // The surfaces went with the display mode: nothing is left to unlock.
        for (Yuy2Record* r : c->Yuy2Buffers)
            Destroy(r);
        c->Yuy2Buffers.clear();
        return VTAPI_OK;
    }
    // Empties the whole queue, not just this buffer's entry, so no record is deleted while the
    // field thread can reach it. The other buffers must be queued again to be filled.
    queue->ClearPending();
    bool found = false;
    for (auto it = c->Yuy2Buffers.begin(); it != c->Yuy2Buffers.end(); ++it) {
        if ((*it)->Key == address) {
            Unlock(*it);
            Destroy(*it);
            c->Yuy2Buffers.erase(it);
            found = true;
            break;
        }
    }
    if (c->Yuy2Buffers.empty())
        c->Display.EnableOverlayLimits(FALSE);
    return found ? VTAPI_OK : VTAPI_FAILED;
}

// With enable 0 the remaining arguments are ignored and queued buffers stay where they are, since
// only the enabled flag stops Fill.
LONG WINAPI VTSetupYUY2Blit(VTHANDLE handle, LONG enable, DWORD frameTime, const RECT* rect, LONG mode, LONG) {
    CVTWindowHandle* c = VTResolveContext(handle);
    CVTYUY2BlitQueue* queue = c ? c->Display.GetYUY2Queue() : nullptr;
    if (!queue)
        return VTAPI_FAILED;
    CVTDDrawDeviceSet& set = c->Display;
    if (enable) {
        // No frame rate can be derived from a frame time of 0.
        if (frameTime == 0)
            return VTAPI_OUT_OF_RANGE;
        if (!rect || mode < 0 || mode > 2)
            return VTAPI_FAILED;
        // The card's frame rate: 525-line frames come 30000/1001 a second. Taken as 30, a client asking for the
        // card's own rate would lose a frame every 33 seconds.
        const double rate = c->Table()[13].Current != 0 ? 25.0 : 30000.0 / 1001.0;
        // x is the number of frames to lose each second, and the period is how many frames pass
        // per drop. At 25 frames a second, a frame time of 50000 microseconds asks for 20, so x is
        // 5 and every fifth frame goes. A client asking for more than the card's rate gets a
        // negative period, which Fill treats as no drops.
        const double x = rate - 1000000.0 / frameTime;
        const double period = x == 0 ? 0.0 : rate / x;
        set.EnableOverlayLimits(TRUE);
        const RECT* max = set.GetMaxSource();
        // A rectangle taller than the largest source is cut to half its height from the top, e.g.
        // 480 lines to 240.
        RECT r = *rect;
        if (max && r.bottom - r.top > max->bottom - max->top)
            r.bottom = r.top + (r.bottom - r.top) / 2;
        // Narrower rectangles are shifted right in proportion to their width, by an even number of
        // pixels: 352 of 720 gives 7, rounded up to 8.
        LONG offset = 0;
        if (max && max->right > 0 && r.right - r.left < 688)
            offset = ((r.right - r.left) * 16) / max->right;
        if (offset & 1)
            ++offset;
        OffsetRect(&r, offset, 0);
        // Set-up comes before SetEnabled below, so a queue that was off starts with the new run's
        // values.
        queue->Setup(period, r, mode, c->BoardRecord().ChipType >= 6);
        set.ResetVsyncCounter();
    }
    set.SetDisplayState(1);
    queue->SetEnabled(enable != 0);
    return VTAPI_OK;
}

LONG WINAPI VTQueueYUY2Surface(VTHANDLE handle, DWORD address, ULONG_PTR cookie, DWORD value) {
    CVTWindowHandle* c = VTResolveContext(handle);
    CVTYUY2BlitQueue* queue = c ? c->Display.GetYUY2Queue() : nullptr;
    if (!queue || queue->IsLost())
        return VTAPI_FAILED;
    ContextLock guard(c);
    for (Yuy2Record* r : c->Yuy2Buffers) {
        if ((r->Key & kKeyMask) != (address & kKeyMask))
            continue;
        if (r->Surface->IsLost() != DD_OK) {
            // One lost surface condemns the whole queue: pending buffers are dropped and later
            // calls fail until a new allocation clears the flag.
            queue->MarkLost();
            continue;
        }
        *reinterpret_cast<volatile DWORD*>(static_cast<ULONG_PTR>(r->Key & kKeyMask)) = value;
        // The cookie, like the caller's value, is written before Append, because the field thread
        // may fill and hand back the buffer as soon as it is queued.
        r->Cookie = cookie;
        // Append takes the queue's lock inside the context's lock. Fill calls the callback only
        // after leaving the queue's lock, so queuing from there keeps the same order.
        queue->Append(r);
        return VTAPI_OK;
    }
    return VTAPI_FAILED;
}

// A registered routine takes the place of the event for finished buffers; a null one brings the
// event back. Setup leaves the routine in place.
LONG WINAPI VTRegisterYUY2Callback(VTHANDLE handle, VTYUY2Callback routine) {
    CVTWindowHandle* c = VTResolveContext(handle);
    CVTYUY2BlitQueue* queue = c ? c->Display.GetYUY2Queue() : nullptr;
    if (!queue)
        return VTAPI_FAILED;
    queue->SetCallback(routine);
    return VTAPI_OK;
}

// Corrections add up until the next Setup clears them: 1 and then 2 shift the count by 3 frames,
// or 6 fields.
LONG WINAPI VTCorrectAVSync(VTHANDLE handle, LONG frames) {
    CVTWindowHandle* c = VTResolveContext(handle);
    CVTYUY2BlitQueue* queue = c ? c->Display.GetYUY2Queue() : nullptr;
    if (!queue)
        return VTAPI_FAILED;
    queue->CorrectAvSync(frames);
    return VTAPI_OK;
}

// VTAPI_OK does not mean that a frame was finished; the caller has to look at the count itself.
LONG WINAPI VTGetBufferCount(VTHANDLE handle, DWORD* out) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c || !out)
        return VTAPI_FAILED;
    *out = c->Display.PopCompletedFrame();
    return VTAPI_OK;
}

} // extern "C"
