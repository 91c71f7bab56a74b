// The video renderer's input pin also takes pictures from outside the stream: an upstream filter that has
// pictures of its own to show while the graph is paused or stopped (a live picture over a paused playback)
// hands them over here rather than through IMemInputPin, which a paused renderer holds.
#pragma once

#include "dshow/strmif.h"

// {4A1C7E30-6B3D-4F58-9E21-7C5D3B2A1F01}
TELVIO_DS_IID(IID_IVideoPictureSink, 0x4A1C7E30, 0x6B3D, 0x4F58, 0x9E, 0x21, 0x7C, 0x5D, 0x3B, 0x2A, 0x1F, 0x01)

struct IVideoPictureSink : public IUnknown {
    // A picture in the connection's format, drawn at once on the caller's thread and kept as the current image
    // (repaints and IBasicVideo::GetCurrentImage show it) until the next picture or sample. It never waits for
    // the stream: VFW_E_NOT_CONNECTED without a connection, VFW_E_NOT_SAMPLE_CONNECTION over an overlay one,
    // E_INVALIDARG for a picture shorter than the format's.
    STDMETHOD(ShowPicture)(const BYTE* picture, LONG bytes) PURE;

protected:
    ~IVideoPictureSink() = default;
};
