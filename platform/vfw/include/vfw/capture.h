// The capture window: a window that owns one connection to a capture driver and runs it for a capture program
// through window messages (WM_CAP_*): previews the driver's frames into itself, keys the driver's overlay,
// captures sequences of frames, with the wave-in device's sound beside them, into an AVI file, grabs single
// frames to the clipboard or a DIB file, opens the driver's dialogs and reports through callbacks.
//
// Threads: the window's thread owns the window and its driver connection. A sequence captured with fYield runs
// on a capture thread of the window; its video-stream, wave-stream, status and error callbacks run on that
// thread, and it never waits for the window's thread. Destroying the window ends a running capture first (the
// file is finished and closed) and then the connection.
#pragma once

#include "mm/mmsystem.h"
#include "user/winuser.h"
#include "vfw/msvideo.h"

// ---- messages
#define WM_CAP_START WM_USER
#define WM_CAP_GET_CAPSTREAMPTR (WM_CAP_START + 1)
#define WM_CAP_SET_CALLBACK_ERROR (WM_CAP_START + 2)
#define WM_CAP_SET_CALLBACK_STATUS (WM_CAP_START + 3)
#define WM_CAP_SET_CALLBACK_YIELD (WM_CAP_START + 4)
#define WM_CAP_SET_CALLBACK_FRAME (WM_CAP_START + 5)
#define WM_CAP_SET_CALLBACK_VIDEOSTREAM (WM_CAP_START + 6)
#define WM_CAP_SET_CALLBACK_WAVESTREAM (WM_CAP_START + 7)
#define WM_CAP_GET_USER_DATA (WM_CAP_START + 8)
#define WM_CAP_SET_USER_DATA (WM_CAP_START + 9)
#define WM_CAP_DRIVER_CONNECT (WM_CAP_START + 10)
#define WM_CAP_DRIVER_DISCONNECT (WM_CAP_START + 11)
#define WM_CAP_DRIVER_GET_NAME (WM_CAP_START + 12)
#define WM_CAP_DRIVER_GET_VERSION (WM_CAP_START + 13)
#define WM_CAP_DRIVER_GET_CAPS (WM_CAP_START + 14)
#define WM_CAP_FILE_SET_CAPTURE_FILE (WM_CAP_START + 20)
#define WM_CAP_FILE_GET_CAPTURE_FILE (WM_CAP_START + 21)
#define WM_CAP_FILE_SAVEDIB (WM_CAP_START + 25)
#define WM_CAP_EDIT_COPY (WM_CAP_START + 30)
#define WM_CAP_SET_AUDIOFORMAT (WM_CAP_START + 35)
#define WM_CAP_GET_AUDIOFORMAT (WM_CAP_START + 36)
#define WM_CAP_DLG_VIDEOFORMAT (WM_CAP_START + 41)
#define WM_CAP_DLG_VIDEOSOURCE (WM_CAP_START + 42)
#define WM_CAP_DLG_VIDEODISPLAY (WM_CAP_START + 43)
#define WM_CAP_GET_VIDEOFORMAT (WM_CAP_START + 44)
#define WM_CAP_SET_VIDEOFORMAT (WM_CAP_START + 45)
#define WM_CAP_SET_PREVIEW (WM_CAP_START + 50)
#define WM_CAP_SET_OVERLAY (WM_CAP_START + 51)
#define WM_CAP_SET_PREVIEWRATE (WM_CAP_START + 52)
#define WM_CAP_SET_SCALE (WM_CAP_START + 53)
#define WM_CAP_GET_STATUS (WM_CAP_START + 54)
#define WM_CAP_GRAB_FRAME (WM_CAP_START + 60)
#define WM_CAP_GRAB_FRAME_NOSTOP (WM_CAP_START + 61)
#define WM_CAP_SEQUENCE (WM_CAP_START + 62)
#define WM_CAP_SEQUENCE_NOFILE (WM_CAP_START + 63)
#define WM_CAP_SET_SEQUENCE_SETUP (WM_CAP_START + 64)
#define WM_CAP_GET_SEQUENCE_SETUP (WM_CAP_START + 65)
#define WM_CAP_STOP (WM_CAP_START + 68)
#define WM_CAP_ABORT (WM_CAP_START + 69)
#define WM_CAP_END WM_CAP_ABORT

// ---- status and error numbers given to the callbacks (0 clears)
#define IDS_CAP_BEGIN 300
#define IDS_CAP_END 301
#define IDS_CAP_OUTOFMEM 402
#define IDS_CAP_CANTOPEN 409
#define IDS_CAP_READONLYFILE 413
#define IDS_CAP_WRITEERROR 414
#define IDS_CAP_NODISKSPACE 415
#define IDS_CAP_DRIVER_ERROR 418
#define IDS_CAP_WAVE_OPEN_ERROR 419
#define IDS_CAP_WAVE_ADD_ERROR 422
#define IDS_CAP_VIDEO_OPEN_ERROR 424
#define IDS_CAP_VIDEO_ALLOC_ERROR 425
#define IDS_CAP_VIDEO_ADD_ERROR 427
#define IDS_CAP_FILE_OPEN_ERROR 429
#define IDS_CAP_FILE_WRITE_ERROR 430
#define IDS_CAP_RECORDING_ERROR 431
#define IDS_CAP_NO_FRAME_CAP_ERROR 434
#define IDS_CAP_NO_AUDIO_CAP_ERROR 438
#define IDS_CAP_BAD_FORMAT 443
#define IDS_CAP_BUSY 444
#define IDS_CAP_STAT_LIVE_MODE 500
#define IDS_CAP_STAT_OVERLAY_MODE 501
#define IDS_CAP_STAT_CAP_INIT 502
#define IDS_CAP_STAT_CAP_FINI 503
#define IDS_CAP_STAT_CAP_AUDIO 509
#define IDS_CAP_STAT_VIDEOCURRENT 510
#define IDS_CAP_STAT_VIDEOAUDIO 511
#define IDS_CAP_STAT_VIDEOONLY 512

// ---- records
typedef struct tagCapDriverCaps {
    UINT wDeviceIndex;
    BOOL fHasOverlay;
    BOOL fHasDlgVideoSource;
    BOOL fHasDlgVideoFormat;
    BOOL fHasDlgVideoDisplay;
    BOOL fCaptureInitialized;
    BOOL fDriverSuppliesPalettes;
    HANDLE hVideoIn;
    HANDLE hVideoOut;
    HANDLE hVideoExtIn;
    HANDLE hVideoExtOut;
} CAPDRIVERCAPS, *LPCAPDRIVERCAPS;

typedef struct tagCapStatus {
    UINT uiImageWidth;
    UINT uiImageHeight;
    BOOL fLiveWindow;
    BOOL fOverlayWindow;
    BOOL fScale;
    POINT ptScroll;
    BOOL fUsingDefaultPalette;
    BOOL fAudioHardware;
    BOOL fCapFileExists;
    DWORD dwCurrentVideoFrame;
    DWORD dwCurrentVideoFramesDropped;
    DWORD dwCurrentWaveSamples;
    DWORD dwCurrentTimeElapsedMS;
    HPALETTE hPalCurrent;
    BOOL fCapturingNow;
    DWORD dwReturn; // the number of the last error, 0 when none
    UINT wNumVideoAllocated;
    UINT wNumAudioAllocated;
} CAPSTATUS, *LPCAPSTATUS;

#define AVSTREAMMASTER_AUDIO 0
#define AVSTREAMMASTER_NONE 1

typedef struct tagCaptureParms {
    DWORD dwRequestMicroSecPerFrame; // frame rate of the sequence
    BOOL fMakeUserHitOKToCapture;
    UINT wPercentDropForError; // more frames dropped than this share: an error at the end
    BOOL fYield;               // capture on the window's capture thread; the message returns at once
    DWORD dwIndexSize;
    UINT wChunkGranularity;
    BOOL fUsingDOSMemory;
    UINT wNumVideoRequested; // video buffers (0: a default)
    BOOL fCaptureAudio;
    UINT wNumAudioRequested; // wave-in buffers (0: a default)
    UINT vKeyAbort;          // virtual key that ends the capture (0: none)
    BOOL fAbortLeftMouse;
    BOOL fAbortRightMouse;
    BOOL fLimitEnabled;
    UINT wTimeLimit; // seconds, with fLimitEnabled
    BOOL fMCIControl;
    BOOL fStepMCIDevice;
    DWORD dwMCIStartTime;
    DWORD dwMCIStopTime;
    BOOL fStepCaptureAt2x;
    UINT wStepCaptureAverageFrames;
    DWORD dwAudioBufferSize; // bytes a wave-in buffer (0: a quarter of a second)
    BOOL fDisableWriteCache;
    UINT AVStreamMaster;
} CAPTUREPARMS, *LPCAPTUREPARMS;

// ---- callbacks
typedef LRESULT(CALLBACK* CAPYIELDCALLBACK)(HWND hWnd);
typedef LRESULT(CALLBACK* CAPSTATUSCALLBACKA)(HWND hWnd, int nID, LPCSTR lpsz);
typedef LRESULT(CALLBACK* CAPERRORCALLBACKA)(HWND hWnd, int nID, LPCSTR lpsz);
typedef LRESULT(CALLBACK* CAPVIDEOCALLBACK)(HWND hWnd, LPVIDEOHDR lpVHdr);
typedef LRESULT(CALLBACK* CAPWAVECALLBACK)(HWND hWnd, LPWAVEHDR lpWHdr);
typedef CAPSTATUSCALLBACKA CAPSTATUSCALLBACK;
typedef CAPERRORCALLBACKA CAPERRORCALLBACK;

// ---- functions
// The window's class name; the class is registered on the first call of capCreateCaptureWindowA.
#define CAPWINDOW_CLASSA "TelvioCaptureWindow"
HWND capCreateCaptureWindowA(LPCSTR lpszWindowName, DWORD dwStyle, int x, int y, int nWidth, int nHeight,
                             HWND hwndParent, int nID);
// Name and version of installed capture driver wDriverIndex (0-9); FALSE when there is none.
BOOL capGetDriverDescriptionA(UINT wDriverIndex, LPSTR lpszName, int cbName, LPSTR lpszVer, int cbVer);
#define capCreateCaptureWindow capCreateCaptureWindowA
#define capGetDriverDescription capGetDriverDescriptionA

// ---- message macros
inline LRESULT capSend(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    return IsWindow(hwnd) ? SendMessageA(hwnd, msg, w, l) : 0;
}
#define capSetCallbackOnError(hwnd, fpProc) capSend(hwnd, WM_CAP_SET_CALLBACK_ERROR, 0, (LPARAM)(fpProc))
#define capSetCallbackOnStatus(hwnd, fpProc) capSend(hwnd, WM_CAP_SET_CALLBACK_STATUS, 0, (LPARAM)(fpProc))
#define capSetCallbackOnYield(hwnd, fpProc) capSend(hwnd, WM_CAP_SET_CALLBACK_YIELD, 0, (LPARAM)(fpProc))
#define capSetCallbackOnFrame(hwnd, fpProc) capSend(hwnd, WM_CAP_SET_CALLBACK_FRAME, 0, (LPARAM)(fpProc))
#define capSetCallbackOnVideoStream(hwnd, fpProc) capSend(hwnd, WM_CAP_SET_CALLBACK_VIDEOSTREAM, 0, (LPARAM)(fpProc))
#define capSetCallbackOnWaveStream(hwnd, fpProc) capSend(hwnd, WM_CAP_SET_CALLBACK_WAVESTREAM, 0, (LPARAM)(fpProc))
#define capGetUserData(hwnd) capSend(hwnd, WM_CAP_GET_USER_DATA, 0, 0)
#define capSetUserData(hwnd, lUser) capSend(hwnd, WM_CAP_SET_USER_DATA, 0, (LPARAM)(lUser))
#define capDriverConnect(hwnd, i) capSend(hwnd, WM_CAP_DRIVER_CONNECT, (WPARAM)(i), 0)
#define capDriverDisconnect(hwnd) capSend(hwnd, WM_CAP_DRIVER_DISCONNECT, 0, 0)
#define capDriverGetName(hwnd, szName, wSize) capSend(hwnd, WM_CAP_DRIVER_GET_NAME, (WPARAM)(wSize), (LPARAM)(szName))
#define capDriverGetVersion(hwnd, szVer, wSize)                                                                        \
    capSend(hwnd, WM_CAP_DRIVER_GET_VERSION, (WPARAM)(wSize), (LPARAM)(szVer))
#define capDriverGetCaps(hwnd, s, wSize) capSend(hwnd, WM_CAP_DRIVER_GET_CAPS, (WPARAM)(wSize), (LPARAM)(s))
#define capFileSetCaptureFile(hwnd, szName) capSend(hwnd, WM_CAP_FILE_SET_CAPTURE_FILE, 0, (LPARAM)(szName))
#define capFileGetCaptureFile(hwnd, szName, wSize)                                                                     \
    capSend(hwnd, WM_CAP_FILE_GET_CAPTURE_FILE, (WPARAM)(wSize), (LPARAM)(szName))
#define capFileSaveDIB(hwnd, szName) capSend(hwnd, WM_CAP_FILE_SAVEDIB, 0, (LPARAM)(szName))
#define capEditCopy(hwnd) capSend(hwnd, WM_CAP_EDIT_COPY, 0, 0)
#define capSetAudioFormat(hwnd, s, wSize) capSend(hwnd, WM_CAP_SET_AUDIOFORMAT, (WPARAM)(wSize), (LPARAM)(s))
#define capGetAudioFormat(hwnd, s, wSize) capSend(hwnd, WM_CAP_GET_AUDIOFORMAT, (WPARAM)(wSize), (LPARAM)(s))
#define capGetAudioFormatSize(hwnd) capSend(hwnd, WM_CAP_GET_AUDIOFORMAT, 0, 0)
#define capDlgVideoFormat(hwnd) capSend(hwnd, WM_CAP_DLG_VIDEOFORMAT, 0, 0)
#define capDlgVideoSource(hwnd) capSend(hwnd, WM_CAP_DLG_VIDEOSOURCE, 0, 0)
#define capDlgVideoDisplay(hwnd) capSend(hwnd, WM_CAP_DLG_VIDEODISPLAY, 0, 0)
#define capGetVideoFormat(hwnd, s, wSize) capSend(hwnd, WM_CAP_GET_VIDEOFORMAT, (WPARAM)(wSize), (LPARAM)(s))
#define capGetVideoFormatSize(hwnd) capSend(hwnd, WM_CAP_GET_VIDEOFORMAT, 0, 0)
#define capSetVideoFormat(hwnd, s, wSize) capSend(hwnd, WM_CAP_SET_VIDEOFORMAT, (WPARAM)(wSize), (LPARAM)(s))
#define capPreview(hwnd, f) capSend(hwnd, WM_CAP_SET_PREVIEW, (WPARAM)(BOOL)(f), 0)
#define capPreviewRate(hwnd, wMS) capSend(hwnd, WM_CAP_SET_PREVIEWRATE, (WPARAM)(wMS), 0)
#define capOverlay(hwnd, f) capSend(hwnd, WM_CAP_SET_OVERLAY, (WPARAM)(BOOL)(f), 0)
#define capPreviewScale(hwnd, f) capSend(hwnd, WM_CAP_SET_SCALE, (WPARAM)(BOOL)(f), 0)
#define capGetStatus(hwnd, s, wSize) capSend(hwnd, WM_CAP_GET_STATUS, (WPARAM)(wSize), (LPARAM)(s))
#define capGrabFrame(hwnd) capSend(hwnd, WM_CAP_GRAB_FRAME, 0, 0)
#define capGrabFrameNoStop(hwnd) capSend(hwnd, WM_CAP_GRAB_FRAME_NOSTOP, 0, 0)
#define capCaptureSequence(hwnd) capSend(hwnd, WM_CAP_SEQUENCE, 0, 0)
#define capCaptureSequenceNoFile(hwnd) capSend(hwnd, WM_CAP_SEQUENCE_NOFILE, 0, 0)
#define capCaptureStop(hwnd) capSend(hwnd, WM_CAP_STOP, 0, 0)
#define capCaptureAbort(hwnd) capSend(hwnd, WM_CAP_ABORT, 0, 0)
#define capCaptureSetSetup(hwnd, s, wSize) capSend(hwnd, WM_CAP_SET_SEQUENCE_SETUP, (WPARAM)(wSize), (LPARAM)(s))
#define capCaptureGetSetup(hwnd, s, wSize) capSend(hwnd, WM_CAP_GET_SEQUENCE_SETUP, (WPARAM)(wSize), (LPARAM)(s))
