// The video-capture driver interface: installable drivers opened by name (OpenDriver, SendDriverMessage,
// CloseDriver), the driver-callback service, and the records and message numbers of capture drivers.
#pragma once

#include "vfw/vfw.h"
#include "win32/types.h"

#ifndef DRV_INSTALL
#define DRV_INSTALL 0x0009
#define DRV_REMOVE 0x000A
#endif
#define DRV_CANCEL 0x0000
#define DRV_OK 0x0001
#define DRV_RESTART 0x0002

// Where OpenDriver finds a driver named without a path: a value of this key names its module.
#define DRIVERS32_KEY "Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32"

HDRVR OpenDriver(LPCWSTR szDriverName, LPCWSTR szSectionName, LPARAM lParam2);
// The same, for callers with an ANSI name.
HDRVR OpenDriverA(LPCSTR szDriverName, LPCSTR szSectionName, LPARAM lParam2);
LRESULT CloseDriver(HDRVR hDriver, LPARAM lParam1, LPARAM lParam2);
LRESULT SendDriverMessage(HDRVR hDriver, UINT message, LPARAM lParam1, LPARAM lParam2);
HMODULE GetDriverModuleHandle(HDRVR hDriver);
LRESULT DefDriverProc(DWORD_PTR dwDriverIdentifier, HDRVR hdrvr, UINT uMsg, LPARAM lParam1, LPARAM lParam2);

// DriverCallback's kinds (the low bits of its flags).
#define DCB_NULL 0x0000
#define DCB_WINDOW 0x0001
#define DCB_TASK 0x0002
#define DCB_FUNCTION 0x0003
#define DCB_EVENT 0x0005
#define DCB_TYPEMASK 0x0007
#define CALLBACK_TYPEMASK 0x00070000
#define CALLBACK_NULL 0x00000000
#define CALLBACK_WINDOW 0x00010000
#define CALLBACK_TASK 0x00020000
#define CALLBACK_FUNCTION 0x00030000
#define CALLBACK_EVENT 0x00050000

// A DCB_FUNCTION callback: (device handle, message, instance, parameter 1, parameter 2).
typedef void(CALLBACK* DRVCALLBACK)(HDRVR hdrvr, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1, DWORD_PTR dw2);
// Calls, posts to or signals the client as dwFlags says; FALSE when there is nobody to tell.
BOOL DriverCallback(DWORD_PTR dwCallback, DWORD dwFlags, HDRVR hDevice, DWORD dwMsg, DWORD_PTR dwUser,
                    DWORD_PTR dwParam1, DWORD_PTR dwParam2);

#define MM_DRVM_OPEN 0x3D0
#define MM_DRVM_CLOSE 0x3D1
#define MM_DRVM_DATA 0x3D2
#define MM_DRVM_ERROR 0x3D3

// ---- capture drivers
#define DV_ERR_OK 0
#define DV_ERR_BASE 1
#define DV_ERR_NONSPECIFIC 1
#define DV_ERR_BADFORMAT 2
#define DV_ERR_STILLPLAYING 3
#define DV_ERR_UNPREPARED 4
#define DV_ERR_SYNC 5
#define DV_ERR_TOOMANYCHANNELS 6
#define DV_ERR_NOTDETECTED 7
#define DV_ERR_BADINSTALL 8
#define DV_ERR_CREATEPALETTE 9
#define DV_ERR_SIZEFIELD 10
#define DV_ERR_PARAM1 11
#define DV_ERR_PARAM2 12
#define DV_ERR_CONFIG1 13
#define DV_ERR_CONFIG2 14
#define DV_ERR_FLAGS 15
#define DV_ERR_13 16
#define DV_ERR_NOTSUPPORTED 17
#define DV_ERR_NOMEM 18
#define DV_ERR_ALLOCATED 19
#define DV_ERR_BADDEVICEID 20
#define DV_ERR_INVALHANDLE 21
#define DV_ERR_BADERRNUM 22
#define DV_ERR_NO_BUFFERS 23

#define DVM_PALETTE 0x1001
#define DVM_FORMAT 0x1002
#define DVM_PALETTERGB555 0x1003
#define DVM_SRC_RECT 0x1004
#define DVM_DST_RECT 0x1005
#define DVM_GETERRORTEXT 0x4000
#define DVM_GETVIDEOAPIVER 0x4001
#define DVM_DIALOG 0x4064
#define DVM_CONFIGURESTORAGE 0x4065
#define DVM_GET_CHANNEL_CAPS 0x4066
#define DVM_UPDATE 0x4067
#define DVM_FRAME 0x40C8
#define DVM_STREAM_MSG_START 0x412C
#define DVM_STREAM_MSG_END 0x418F
#define DVM_STREAM_ADDBUFFER 0x412C
#define DVM_STREAM_FINI 0x412D
#define DVM_STREAM_GETERROR 0x412E
#define DVM_STREAM_GETPOSITION 0x412F
#define DVM_STREAM_INIT 0x4130
#define DVM_STREAM_PREPAREHEADER 0x4131
#define DVM_STREAM_RESET 0x4132
#define DVM_STREAM_START 0x4133
#define DVM_STREAM_STOP 0x4134
#define DVM_STREAM_UNPREPAREHEADER 0x4135
#define DVM_STREAM_ALLOCBUFFER 0x4138
#define DVM_STREAM_FREEBUFFER 0x4139

// Channel types, the low bits of VIDEO_OPEN_PARMS.dwFlags.
#define VIDEO_EXTERNALIN 0x0001
#define VIDEO_EXTERNALOUT 0x0002
#define VIDEO_IN 0x0004
#define VIDEO_OUT 0x0008

#define VIDEO_DLG_QUERY 0x0010

#define VIDEO_CONFIGURE_QUERYSIZE 0x0001
#define VIDEO_CONFIGURE_CURRENT 0x0010
#define VIDEO_CONFIGURE_NOMINAL 0x0020
#define VIDEO_CONFIGURE_MIN 0x0040
#define VIDEO_CONFIGURE_MAX 0x0080
#define VIDEO_CONFIGURE_SET 0x1000
#define VIDEO_CONFIGURE_GET 0x2000
#define VIDEO_CONFIGURE_QUERY 0x8000

#define VCAPS_OVERLAY 0x0001
#define VCAPS_SRC_CAN_CLIP 0x0002
#define VCAPS_DST_CAN_CLIP 0x0004
#define VCAPS_CAN_SCALE 0x0008

#define VHDR_DONE 0x00000001
#define VHDR_PREPARED 0x00000002
#define VHDR_INQUEUE 0x00000004
#define VHDR_KEYFRAME 0x00000008

typedef struct videohdr_tag {
    LPBYTE lpData;
    DWORD dwBufferLength;
    DWORD dwBytesUsed;
    DWORD dwTimeCaptured;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD_PTR dwReserved[4];
} VIDEOHDR, *LPVIDEOHDR;

// DRV_OPEN's lParam2 for a capture channel.
typedef struct tag_video_open_parms {
    DWORD dwSize;
    FOURCC fccType; // "vcap"
    FOURCC fccComp;
    DWORD dwVersion;
    DWORD dwFlags; // channel type
    DWORD dwError;
    LPVOID pV1Reserved;
    LPVOID pV2Reserved;
    DWORD dnDevNode;
} VIDEO_OPEN_PARMS, *LPVIDEO_OPEN_PARMS;

// lParam2 of DVM_FORMAT, DVM_PALETTE and DVM_PALETTERGB555 (lParam1 holds the configure flags).
typedef struct tag_video_configure_parms {
    LPDWORD lpdwReturn;
    LPVOID lpData1;
    DWORD dwSize1;
    LPVOID lpData2;
    DWORD dwSize2;
} VIDEOCONFIGPARMS, *LPVIDEOCONFIGPARMS;

// lParam1 of DVM_STREAM_INIT. The callback follows the high word of dwFlags (CALLBACK_*).
typedef struct tag_video_stream_init_parms {
    DWORD dwMicroSecPerFrame;
    DWORD_PTR dwCallback;
    DWORD_PTR dwCallbackInst;
    DWORD dwFlags;
    DWORD_PTR hVideo;
} VIDEO_STREAM_INIT_PARMS, *LPVIDEO_STREAM_INIT_PARMS;

// lParam1 of DVM_GETERRORTEXT.
typedef struct tag_video_geterrortext_parms {
    DWORD dwErrorNumber;
    LPSTR lpText;
    DWORD dwLength;
} VIDEO_GETERRORTEXT_PARMS, *LPVIDEO_GETERRORTEXT_PARMS;

typedef struct channel_caps_tag {
    DWORD dwFlags;
    DWORD dwSrcRectXMod;
    DWORD dwSrcRectYMod;
    DWORD dwSrcRectWidthMod;
    DWORD dwSrcRectHeightMod;
    DWORD dwDstRectXMod;
    DWORD dwDstRectYMod;
    DWORD dwDstRectWidthMod;
    DWORD dwDstRectHeightMod;
} CHANNEL_CAPS, *LPCHANNEL_CAPS;
static_assert(sizeof(CHANNEL_CAPS) == 36, "CHANNEL_CAPS layout");
