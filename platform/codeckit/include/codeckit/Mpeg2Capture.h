// The MPEG-2 capture filter: YUY2 and PCM in, an MPEG-2 program stream into a file; driven through the kit's
// IEncoderControl (parameters, start of each run) and IFileSinkFilter (the file).
#pragma once

#include "codeckit/codeckit.h"

TELVIO_DS_GUID(CLSID_Mpeg2CaptureFilter, 0xC08F64C2, 0x3E13, 0x11D3, 0xB2, 0x65, 0x00, 0xA0, 0xC9, 0xA3, 0xA5, 0x6F)

CUnknown* CreateMpeg2Capture(LPUNKNOWN pUnk, HRESULT* phr);
extern const AMOVIESETUP_FILTER g_Mpeg2CaptureSetup;
