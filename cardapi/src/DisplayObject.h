// What the card API's per-monitor displays share: the TV encoder's descriptor, the YUY2 queue each embeds, the
// process-wide display state and the kinds of surface a display allocates. The display classes are CVTDDraw
// (VTDDraw.h) and its device form CVTDDrawDevice (VTDDrawDevice.h).
#pragma once

#include "SharedData.h"

#include "ddraw/ddraw.h"

class CVTWindowHandle;
class CVTDDraw;
class CVTYUY2BlitQueue;

// What the TV encoder's output is told about the video surfaces (the display driver reads it as it is).
struct VideoOutputDescriptor {
    DWORD Reserved;        // 0
    DWORD LineStandard;    // 4: 2 for 525-line video, 0 for 625-line
    DWORD Width;           // 8
    DWORD FrameHeight;     // 12
    DWORD Pitch;           // 16
    DWORD FieldAddress0;   // 20
    DWORD FieldAddress1;   // 24
    DWORD PrimaryAddress;  // 28
    DWORD EncoderState;    // 32
    DWORD DriverValues[3]; // 36, 40, 44
};
static_assert(sizeof(VideoOutputDescriptor) == 48, "descriptor layout");

// The YUY2 capture queue every display embeds (made, lost and freed through these three).
CVTYUY2BlitQueue* VTCreateYUY2Queue(CVTDDraw* owner);
void VTDestroyYUY2Queue(CVTYUY2BlitQueue* queue);
void VTYUY2QueueLost(CVTYUY2BlitQueue* queue); // mark lost and empty the pending list

// Process-wide display state.
extern LONG g_displayInstances;                // displays constructed and not destroyed in this process
extern LPDIRECTDRAWSURFACE g_firstHeadSurface; // the first head's video surface (the second head mirrors it)
extern BOOL g_videoOnSecondHead;               // the watched window is on the second head: the first hides its overlay

// Kinds of AllocSurface.
enum VTSurfaceKind : int {
    VT_SURFACE_CAPTURE = 5,     // "VKL1", video memory
    VT_SURFACE_DESKTOP = 6,     // desktop format, video memory
    VT_SURFACE_FRAMEBUFFER = 7, // RgbOutputFormat, video memory; sets the frame-buffer rectangle
    VT_SURFACE_YUY2BUFFER = 8,  // "VKL4", video memory
};

// The MJPEG capture surface of an MJPEG context (kept in the context, made in its display's memory).
LONG VTCreateMjpegCaptureSurface(CVTWindowHandle* context);
LONG VTReleaseMjpegCaptureSurface(CVTWindowHandle* context);

// The card API's display-mode record as the escapes report it now (also kept in g_process.DisplayMode).
bool VTReadDisplayMode(VTDisplayMode* out);
