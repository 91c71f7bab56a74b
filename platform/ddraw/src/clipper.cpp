/*
 * Creates a clipper and hands it out through its COM interface.
 */
#include "clipper.h"

namespace telvio::ddraw {

HRESULT CreateClipperObject(LPDIRECTDRAWCLIPPER* out) {
    return com::QueryNewObject(new ClipperImpl, IID_IDirectDrawClipper, reinterpret_cast<void**>(out));
}

} // namespace telvio::ddraw
