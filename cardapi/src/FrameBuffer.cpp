// The frame-buffer block: one off-screen surface in the display's RGB output format that the field thread
// copies each frame into, handed to the caller as an address and a pitch.
#include "DisplaySet.h"
#include "WindowHandle.h"

namespace {

constexpr DWORD kContextHeld = 0x200;
// Second bit of the display's target mask: targets of 1 become 3 when it is set and 1 again when
// it is cleared, so the other bits survive.
constexpr DWORD kFrameBufferTarget = 2;

LPDIRECTDRAWSURFACE BlockOf(const CVTWindowHandle* c) {
    return static_cast<LPDIRECTDRAWSURFACE>(c->FrameBufferBlock);
}

DWORD Address(const void* p) {
    return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(p));
}

} // namespace

extern "C" {

// A context without a block counts as already freed, so a repeated call answers VTAPI_OK.
LONG WINAPI VTFreeFBMemBlock(VTHANDLE handle) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    LPDIRECTDRAWSURFACE block = BlockOf(c);
    if (!block)
        return VTAPI_OK;
    // The surface leaves the display's targets before its reference is dropped, so the set isn't
    // left naming a released surface.
    c->Display.SetTargets(c->Display.GetTargets() & ~kFrameBufferTarget, nullptr);
    block->Release();
    c->FrameBufferBlock = nullptr;
    return VTAPI_OK;
}

LONG WINAPI VTAllocFBMemBlock(VTHANDLE handle, DWORD width, DWORD height, DWORD* address, LONG* pitch) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c || !address || !pitch)
        return VTAPI_FAILED;
    // The old block goes before the new one is requested, so a failure further down leaves the
    // context with none. Freeing also clears the target bit, so VTSetDestWndAddress has to be
    // called again after a reallocation.
    if (BlockOf(c))
        VTFreeFBMemBlock(handle);
    LPDIRECTDRAWSURFACE surface = nullptr;
    if (c->Display.AllocSurface(&surface, VT_SURFACE_FRAMEBUFFER, width, height) != 0 || !surface)
        return VTAPI_NO_MEMORY;
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof desc;
    // Locked only to learn the address and pitch; the block is stored in the context once this has
    // worked.
    if (FAILED(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) {
        surface->Release();
        return VTAPI_FAILED;
    }
    *address = Address(desc.lpSurface);
    *pitch = desc.lPitch;
    surface->Unlock(nullptr);
    c->FrameBufferBlock = surface;
    return VTAPI_OK;
}

LONG WINAPI VTSetDestWndAddress(VTHANDLE handle, LONG on, DWORD, DWORD, DWORD) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    CVTDDrawDeviceSet& set = c->Display;
    if (on) {
        if (c->BoardRecord().DeviceHandle == 0)
            return VTAPI_NO_BOARD;
        // VTNotifyResSwitch sets this flag while it rebuilds the display; a request to switch on
        // then answers VTAPI_OK and leaves the targets unchanged.
        if (c->Flags & kContextHeld)
            return VTAPI_OK;
        if (!BlockOf(c))
            return VTAPI_FAILED;
        set.SetTargets(set.GetTargets() | kFrameBufferTarget, BlockOf(c));
    } else {
        set.SetTargets(set.GetTargets() & ~kFrameBufferTarget, nullptr);
    }
    return VTAPI_OK;
}

LONG WINAPI VTCheckSurface(VTHANDLE handle, LONG flag, DWORD* address) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c || !BlockOf(c))
        return 0;
    LPDIRECTDRAWSURFACE block = BlockOf(c);
    // Flag 1 returns with the surface still locked, even if address is null; a call with another
    // flag unlocks it. The answer is 1 or 0, not a status.
    if (flag == 1) {
        DDSURFACEDESC desc{};
        desc.dwSize = sizeof desc;
        if (FAILED(block->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr)))
            return 0;
        if (address)
            *address = Address(desc.lpSurface);
        return 1;
    }
    return SUCCEEDED(block->Unlock(nullptr)) ? 1 : 0;
}

LONG WINAPI VTRegisterFBSurfaceEvents(VTHANDLE handle, HANDLE done, HANDLE go) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    c->Display.RegisterFBSurfaceEvents(done, go);
    return VTAPI_OK;
}

} // extern "C"
