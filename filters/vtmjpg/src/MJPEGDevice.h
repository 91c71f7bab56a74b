// CMJPEGDevice: the board's MJPEG codec as the decoder drives it, through one card API MJPEG context.
#pragma once

#include "windows.h"

#include "cardapi/vtapi.h"
#include "vt2mjpeg/vt2mjpeg.h"

struct CMJPEGRequest;

class CMJPEGDevice {
public:
    // Opens board `board`'s MJPEG context, asking its holder to give it up when another program has it;
    // *result is S_OK or the failure (the device then has no context).
    CMJPEGDevice(LONG board, HRESULT* result);
    ~CMJPEGDevice();
    CMJPEGDevice(const CMJPEGDevice&) = delete;
    CMJPEGDevice& operator=(const CMJPEGDevice&) = delete;

    // Writes the playback parameters for a picture of width x height at `rate` frames per second (0: the
    // standard's) and initialises the codec.
    HRESULT Start(LONG width, LONG height, LONG rate);
    HRESULT QueueFrame(CMJPEGRequest* request);
    HRESULT Run();
    HRESULT Halt();
    HRESULT Pause();
    HRESULT Flush();
    HRESULT Stop();

    VTHANDLE Context() const { return m_context; }
    LONG FieldsPerFrame() const { return m_fieldsPerFrame; }
    bool Is625Lines() const { return m_625Lines != 0; }

private:
    HRESULT Command(DWORD code, void* data, DWORD length);
    // A dword of 0 as the data of a command, in low memory.
    HRESULT CommandWithZero(DWORD code);

    VTHANDLE m_context = 0;
    LONG m_625Lines = 0;
    LONG m_fieldsPerFrame = 2;
};
