// A device context: one board bound, in this process, to its users, surfaces, threads and message window.
#pragma once

#include "AudioProcessor.h"
#include "DisplaySet.h"
#include "SharedData.h"
#include "WorkerThread.h"

#include <list>

class CVTWindowHandle {
public:
    CVTWindowHandle(int board, int type);
    ~CVTWindowHandle();
    CVTWindowHandle(const CVTWindowHandle&) = delete;
    CVTWindowHandle& operator=(const CVTWindowHandle&) = delete;

    VTAPI_BOARD& BoardRecord() const { return g_shared->Boards[Board]; }
    VTAPI_ATTRIBUTE* Table() const; // the attribute table of the context's type (MJPEG uses table 0)

    LONG Board;
    LONG Id = 0;
    DWORD Flags = 1;
    LONG Reserved = 0;
    LONG Type;
    void* MjpegCaptureSurface = nullptr;
    void* MjpegMemorySurface = nullptr;
    void* FrameBufferBlock = nullptr;
    CRITICAL_SECTION Lock;
    std::list<struct Yuy2Record*> Yuy2Buffers; // the YUY2 capture buffers, in allocation order
    CVTDDrawDeviceSet Display;
    CVTAudioWatcher AudioWatcher;
    CVTWorkerThread SearchThread;
    HWND MessageWindow = nullptr;
    VTHANDLE Token = 0;
};

// Releases every use this process still has of its contexts (at detach).
void VTReleaseProcessContexts();
