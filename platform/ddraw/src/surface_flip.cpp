// Flipping chains and attached surfaces.
#include "surface.h"

#include "driver.h"
#include "stretch.h"

#include "com/hresult.h"
#include "com/refcounted.h"
#include "desktop/desktop.h"
#include "desktop/overlay.h"
#include "sim/display/DisplayCard.h"
#include "user/windowmanager.h"
#include "user/winuser.h"
#include "win32/virtualmem.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

namespace telvio::ddraw {

// The attached list is kept apart from the flipping chain, and a surface already in either one is
// refused. A primary can be on neither side, and both surfaces must belong to the same device.
STDMETHODIMP SurfaceImpl::AddAttachedSurface(LPDIRECTDRAWSURFACE other) {
    if (!other)
        return DDERR_INVALIDPARAMS;
    std::lock_guard<std::recursive_mutex> guard(DriverLock());
    SurfaceImpl* s = AsSurface(other);
    if (!s || s == this || s->primary || primary || s->device != device)
        return DDERR_CANNOTATTACHSURFACE;
    if (std::find(attached.begin(), attached.end(), s) != attached.end() ||
        std::find(chain.begin(), chain.end(), s) != chain.end())
        return DDERR_SURFACEALREADYATTACHED;
    // The list holds its own reference, so the pointer stays valid after the caller releases its
    // own.
    s->AddRef();
    attached.push_back(s);
    return DD_OK;
}

STDMETHODIMP SurfaceImpl::GetAttachedSurface(LPDDSCAPS wanted, LPDIRECTDRAWSURFACE* out) {
    if (!wanted || !out)
        return DDERR_INVALIDPARAMS;
    *out = nullptr;
    std::lock_guard<std::recursive_mutex> guard(DriverLock());
    // Chain surfaces come before attached ones, so a back buffer wins when both have the wanted
    // caps.
    std::vector<SurfaceImpl*> candidates = chain;
    candidates.insert(candidates.end(), attached.begin(), attached.end());
    // This replaces the whole candidate list, so a back buffer's own attached surfaces are not
    // searched. With a chain of A and B, A answers B and B answers the front. It relies on this
    // surface being in its front's chain.
    if (front) { // a back buffer's next surface in the chain
        auto& c = front->chain;
        auto it = std::find(c.begin(), c.end(), this);
        candidates = {(it + 1 != c.end()) ? *(it + 1) : front};
    }
    for (SurfaceImpl* s : candidates) {
        // Each wanted bit must be set, while extra bits in the surface do no harm; wanted caps of
        // zero match the first candidate.
        if ((s->caps & wanted->dwCaps) == wanted->dwCaps) {
            s->AddRef();
            *out = s;
            return DD_OK;
        }
    }
    return DDERR_NOTFOUND;
}

// Only the memory changes hands: the surface objects keep their identity and place in the chain,
// so a program's pointers to front and back buffers stay good.
STDMETHODIMP SurfaceImpl::Flip(LPDIRECTDRAWSURFACE override, DWORD flags) {
    if (flags & ~(DDFLIP_WAIT | DDFLIP_EVEN | DDFLIP_ODD))
        return DDERR_INVALIDPARAMS;
    std::lock_guard<std::recursive_mutex> guard(DriverLock());
    if (HRESULT hr = Usable(); FAILED(hr))
        return hr;
    if (front || chain.empty())
        return DDERR_NOTFLIPPABLE;
    std::size_t target = 0; // flip to the next surface in the chain
    if (override) {
        SurfaceImpl* o = AsSurface(override);
        auto it = std::find(chain.begin(), chain.end(), o);
        if (it == chain.end())
            return DDERR_INVALIDPARAMS;
        target = static_cast<std::size_t>(it - chain.begin());
    }
    // A lock or an open DC on a surface of the chain points into memory that would pass to another
    // surface.
    if (locked)
        return DDERR_SURFACEBUSY;
    for (SurfaceImpl* b : chain)
        if (b->locked)
            return DDERR_SURFACEBUSY;
    // The memory turns round the chain: the front takes the target's, the surfaces in between move on one.
    std::vector<SurfaceImpl*> ring{this};
    ring.insert(ring.end(), chain.begin(), chain.end());
    // Each pass turns the ring by one, so target + 1 passes bring the target's memory to the
    // front. With front, A and B holding memory 0, 1 and 2, target 0 gives 1, 2, 0 and target 1
    // gives 2, 0, 1.
    for (std::size_t n = 0; n <= target; ++n) {
        VideoBlock first = ring[0]->block;
        std::vector<std::uint8_t> firstSystem = std::move(ring[0]->system);
        for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
            ring[i]->block = ring[i + 1]->block;
            ring[i]->system = std::move(ring[i + 1]->system);
        }
        ring.back()->block = first;
        ring.back()->system = std::move(firstSystem);
    }
    // Told after the last pass, when each block has reached its final owner.
    PortTargetsChanged(this);
    PixelsChanged();
    return DD_OK;
}

// Flip has finished its exchange by the time it returns, so both questions get the same answer and
// no flip is ever pending.
STDMETHODIMP SurfaceImpl::GetFlipStatus(DWORD flags) {
    if (flags != DDGFS_CANFLIP && flags != DDGFS_ISFLIPDONE)
        return DDERR_INVALIDPARAMS;
    std::lock_guard<std::recursive_mutex> guard(DriverLock());
    if (HRESULT hr = Usable(); FAILED(hr))
        return hr;
    if (Front()->chain.empty())
        return DDERR_NOTFLIPPABLE;
    return DD_OK;
}

} // namespace telvio::ddraw
