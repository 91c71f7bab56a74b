// Screen facts and the prefix-wide parts of the window system: monitors, work area and task bar, system
// metrics and parameters, display devices, the window directory (FindWindow) and registered messages.
//
// The screen layout (monitors, task bar) and the system parameters are kept per prefix, in shared memory, so
// every process of the prefix sees the same screen. winuser.h includes this header; it also stands alone.
#pragma once

#include "gdi/geometry.h"
#include "gdi/wingdi.h"
#include "win32/types.h"

#include <cstdint>

// ---- monitors
#define MONITOR_DEFAULTTONULL 0x00000000
#define MONITOR_DEFAULTTOPRIMARY 0x00000001
#define MONITOR_DEFAULTTONEAREST 0x00000002
#define MONITORINFOF_PRIMARY 0x00000001
#ifndef CCHDEVICENAME
#define CCHDEVICENAME 32
#endif

typedef struct tagMONITORINFO {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
} MONITORINFO, *LPMONITORINFO;

typedef struct tagMONITORINFOEXA {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
    CHAR szDevice[CCHDEVICENAME];
} MONITORINFOEXA, *LPMONITORINFOEXA;
typedef MONITORINFOEXA MONITORINFOEX;
typedef LPMONITORINFOEXA LPMONITORINFOEX;

static_assert(sizeof(MONITORINFO) == 40 && sizeof(MONITORINFOEXA) == 72, "monitor info layouts");

typedef BOOL(CALLBACK* MONITORENUMPROC)(HMONITOR hMonitor, HDC hdcMonitor, LPRECT lprcMonitor, LPARAM dwData);

// A point belongs to a monitor when left <= x < right and top <= y < bottom. A rectangle belongs to the monitor
// it shares the largest area with (the first in EnumDisplayMonitors order on a tie); an empty rectangle is
// placed by its top-left corner. MONITOR_DEFAULTTONEAREST picks the monitor at the smallest distance.
HMONITOR MonitorFromPoint(POINT pt, DWORD dwFlags);
HMONITOR MonitorFromRect(LPCRECT lprc, DWORD dwFlags);
// By the window's rectangle; a window that is not a live window of this process fails with
// ERROR_INVALID_WINDOW_HANDLE and returns null.
HMONITOR MonitorFromWindow(HWND hwnd, DWORD dwFlags);
// cbSize must be sizeof(MONITORINFO) or sizeof(MONITORINFOEXA); a monitor that was removed fails.
BOOL GetMonitorInfoA(HMONITOR hMonitor, LPMONITORINFO lpmi);
inline BOOL GetMonitorInfo(HMONITOR hMonitor, LPMONITORINFO lpmi) {
    return GetMonitorInfoA(hMonitor, lpmi);
}
// With hdc null, every monitor that meets lprcClip (all of them without it), with the monitor rectangle
// clipped to lprcClip, primary first. With a DC, its clip box is taken in screen coordinates (right for screen
// DCs; window DCs are not translated).
BOOL EnumDisplayMonitors(HDC hdc, LPCRECT lprcClip, MONITORENUMPROC lpfnEnum, LPARAM dwData);

// ---- display devices: one adapter per monitor, "\\.\DISPLAY<n>", the primary first
#define DISPLAY_DEVICE_ATTACHED_TO_DESKTOP 0x00000001
#define DISPLAY_DEVICE_MULTI_DRIVER 0x00000002
#define DISPLAY_DEVICE_PRIMARY_DEVICE 0x00000004
#define DISPLAY_DEVICE_MIRRORING_DRIVER 0x00000008
#define DISPLAY_DEVICE_VGA_COMPATIBLE 0x00000010
#define DISPLAY_DEVICE_ACTIVE 0x00000001

typedef struct _DISPLAY_DEVICEA {
    DWORD cb;
    CHAR DeviceName[32];
    CHAR DeviceString[128];
    DWORD StateFlags;
    CHAR DeviceID[128];
    CHAR DeviceKey[128];
} DISPLAY_DEVICEA, *PDISPLAY_DEVICEA, *LPDISPLAY_DEVICEA;
typedef DISPLAY_DEVICEA DISPLAY_DEVICE;
typedef PDISPLAY_DEVICEA PDISPLAY_DEVICE;
static_assert(sizeof(DISPLAY_DEVICEA) == 424, "display device layout");

// cb may also be 168 (the record without DeviceID and DeviceKey): only the fields that fit are written.
// lpDevice null enumerates the adapters; an adapter's name enumerates its one monitor. C linkage, so that
// GetProcAddress finds it by name.
extern "C" BOOL EnumDisplayDevicesA(LPCSTR lpDevice, DWORD iDevNum, PDISPLAY_DEVICEA lpDisplayDevice, DWORD dwFlags);
inline BOOL EnumDisplayDevices(LPCSTR lpDevice, DWORD iDevNum, PDISPLAY_DEVICEA lpDisplayDevice, DWORD dwFlags) {
    return EnumDisplayDevicesA(lpDevice, iDevNum, lpDisplayDevice, dwFlags);
}

// ---- display modes (the display driver's; a monitor follows its device's mode size)
#define ENUM_CURRENT_SETTINGS ((DWORD)-1)
#define ENUM_REGISTRY_SETTINGS ((DWORD)-2)
#define CDS_UPDATEREGISTRY 0x00000001
#define CDS_TEST 0x00000002
#define CDS_FULLSCREEN 0x00000004
#define CDS_GLOBAL 0x00000008
#define CDS_NORESET 0x10000000
#define CDS_RESET 0x40000000
#define DISP_CHANGE_SUCCESSFUL 0
#define DISP_CHANGE_RESTART 1
#define DISP_CHANGE_FAILED (-1)
#define DISP_CHANGE_BADMODE (-2)
#define DISP_CHANGE_NOTUPDATED (-3)
#define DISP_CHANGE_BADFLAGS (-4)
#define DISP_CHANGE_BADPARAM (-5)
// dmSize must cover the record through dmDisplayFrequency. A mode the driver does not list is refused with
// DISP_CHANGE_BADMODE and nothing changes; CDS_TEST only checks; the same mode again changes nothing unless
// CDS_RESET asks for it. A change sends WM_DISPLAYCHANGE (wParam the depth, lParam the primary's size) to every
// top-level window. Nothing is written to the registry: CDS_UPDATEREGISTRY answers DISP_CHANGE_NOTUPDATED.
extern "C" BOOL EnumDisplaySettingsA(LPCSTR lpszDeviceName, DWORD iModeNum, DEVMODEA* lpDevMode);
extern "C" LONG ChangeDisplaySettingsA(DEVMODEA* lpDevMode, DWORD dwFlags);
extern "C" LONG ChangeDisplaySettingsExA(LPCSTR lpszDeviceName, DEVMODEA* lpDevMode, HWND hwnd, DWORD dwflags,
                                         LPVOID lParam);
inline BOOL EnumDisplaySettings(LPCSTR lpszDeviceName, DWORD iModeNum, DEVMODEA* lpDevMode) {
    return EnumDisplaySettingsA(lpszDeviceName, iModeNum, lpDevMode);
}
inline LONG ChangeDisplaySettings(DEVMODEA* lpDevMode, DWORD dwFlags) {
    return ChangeDisplaySettingsA(lpDevMode, dwFlags);
}

// ---- system metrics
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CXFIXEDFRAME SM_CXDLGFRAME
#define SM_CYFIXEDFRAME SM_CYDLGFRAME
#define SM_CYVTHUMB 9
#define SM_CXHTHUMB 10
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXCURSOR 13
#define SM_CYCURSOR 14
#define SM_CYMENU 15
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17
#define SM_CYKANJIWINDOW 18
#define SM_MOUSEPRESENT 19
#define SM_CYVSCROLL 20
#define SM_CXHSCROLL 21
#define SM_DEBUG 22
#define SM_SWAPBUTTON 23
#define SM_CXMIN 28
#define SM_CYMIN 29
#define SM_CXSIZE 30
#define SM_CYSIZE 31
#define SM_CXFRAME 32
#define SM_CYFRAME 33
#define SM_CXSIZEFRAME SM_CXFRAME
#define SM_CYSIZEFRAME SM_CYFRAME
#define SM_CXMINTRACK 34
#define SM_CYMINTRACK 35
#define SM_CXDOUBLECLK 36
#define SM_CYDOUBLECLK 37
#define SM_CXICONSPACING 38
#define SM_CYICONSPACING 39
#define SM_MENUDROPALIGNMENT 40
#define SM_CMOUSEBUTTONS 43
#define SM_CXEDGE 45
#define SM_CYEDGE 46
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SM_CYSMCAPTION 51
#define SM_CXSMSIZE 52
#define SM_CYSMSIZE 53
#define SM_CXMENUSIZE 54
#define SM_CYMENUSIZE 55
#define SM_CXMINIMIZED 57
#define SM_CYMINIMIZED 58
#define SM_CXMAXTRACK 59
#define SM_CYMAXTRACK 60
#define SM_CXMAXIMIZED 61
#define SM_CYMAXIMIZED 62
#define SM_NETWORK 63
#define SM_CLEANBOOT 67
#define SM_CXDRAG 68
#define SM_CYDRAG 69
#define SM_SHOWSOUNDS 70
#define SM_CXMENUCHECK 71
#define SM_CYMENUCHECK 72
#define SM_MOUSEWHEELPRESENT 75
#define SM_XVIRTUALSCREEN 76
#define SM_YVIRTUALSCREEN 77
#define SM_CXVIRTUALSCREEN 78
#define SM_CYVIRTUALSCREEN 79
#define SM_CMONITORS 80
#define SM_SAMEDISPLAYFORMAT 81
#define SM_CXFOCUSBORDER 83
#define SM_CYFOCUSBORDER 84
#define SM_REMOTESESSION 0x1000

// An index it does not know answers 0 (and sets no error), as on Windows.
int GetSystemMetrics(int nIndex);

// ---- system parameters
#define SPI_GETBORDER 0x0005
#define SPI_GETSCREENSAVETIMEOUT 0x000E
#define SPI_SETSCREENSAVETIMEOUT 0x000F
#define SPI_GETSCREENSAVEACTIVE 0x0010
#define SPI_SETSCREENSAVEACTIVE 0x0011
#define SPI_SETDRAGFULLWINDOWS 0x0025
#define SPI_GETDRAGFULLWINDOWS 0x0026
#define SPI_GETNONCLIENTMETRICS 0x0029
#define SPI_GETWORKAREA 0x0030
#define SPI_GETLOWPOWERTIMEOUT 0x004F
#define SPI_GETPOWEROFFTIMEOUT 0x0050
#define SPI_SETLOWPOWERTIMEOUT 0x0051
#define SPI_SETPOWEROFFTIMEOUT 0x0052
#define SPI_GETLOWPOWERACTIVE 0x0053
#define SPI_GETPOWEROFFACTIVE 0x0054
#define SPI_SETLOWPOWERACTIVE 0x0055
#define SPI_SETPOWEROFFACTIVE 0x0056

#define SPIF_UPDATEINIFILE 0x0001
#define SPIF_SENDWININICHANGE 0x0002
#define SPIF_SENDCHANGE SPIF_SENDWININICHANGE

typedef struct tagNONCLIENTMETRICSA {
    UINT cbSize;
    int iBorderWidth;
    int iScrollWidth;
    int iScrollHeight;
    int iCaptionWidth;
    int iCaptionHeight;
    LOGFONTA lfCaptionFont;
    int iSmCaptionWidth;
    int iSmCaptionHeight;
    LOGFONTA lfSmCaptionFont;
    int iMenuWidth;
    int iMenuHeight;
    LOGFONTA lfMenuFont;
    LOGFONTA lfStatusFont;
    LOGFONTA lfMessageFont;
    int iPaddedBorderWidth;
} NONCLIENTMETRICSA, *LPNONCLIENTMETRICSA;
typedef NONCLIENTMETRICSA NONCLIENTMETRICS;
typedef LPNONCLIENTMETRICSA LPNONCLIENTMETRICS;
static_assert(sizeof(NONCLIENTMETRICSA) == 344, "non-client metrics layout");

// The settings live for the session of the prefix (every process sees a change at once) and start from
// HKEY_CURRENT_USER\Control Panel\Desktop; SPIF_UPDATEINIFILE writes a change there too, SPIF_SENDWININICHANGE
// posts WM_SETTINGCHANGE (wParam = uiAction, lParam 0) to every top-level window of the prefix.
// SPI_GETNONCLIENTMETRICS takes a cbSize of 340 (without iPaddedBorderWidth) or 344. An action it does not
// know fails with ERROR_INVALID_PARAMETER.
BOOL SystemParametersInfoA(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);
inline BOOL SystemParametersInfo(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni) {
    return SystemParametersInfoA(uiAction, uiParam, pvParam, fWinIni);
}

// ---- the task bar (the shell's app-bar messages that read it)
#define ABM_NEW 0x00000000
#define ABM_REMOVE 0x00000001
#define ABM_QUERYPOS 0x00000002
#define ABM_SETPOS 0x00000003
#define ABM_GETSTATE 0x00000004
#define ABM_GETTASKBARPOS 0x00000005
#define ABM_ACTIVATE 0x00000006
#define ABM_GETAUTOHIDEBAR 0x00000007
#define ABM_SETAUTOHIDEBAR 0x00000008
#define ABM_WINDOWPOSCHANGED 0x00000009
#define ABM_SETSTATE 0x0000000A

#define ABS_AUTOHIDE 0x0000001
#define ABS_ALWAYSONTOP 0x0000002

#define ABE_LEFT 0
#define ABE_TOP 1
#define ABE_RIGHT 2
#define ABE_BOTTOM 3

typedef struct _AppBarData {
    DWORD cbSize;
    HWND hWnd;
    UINT uCallbackMessage;
    UINT uEdge;
    RECT rc;
    LPARAM lParam;
} APPBARDATA, *PAPPBARDATA;

// ABM_GETSTATE answers ABS_AUTOHIDE / ABS_ALWAYSONTOP; ABM_GETTASKBARPOS fills rc and uEdge and answers TRUE
// (FALSE when there is no task bar). cbSize may be sizeof(APPBARDATA) or 36, the size of the record in a 32-bit
// program. The other messages register desktop bars, which this system has none of: they answer 0.
UINT_PTR SHAppBarMessage(DWORD dwMessage, PAPPBARDATA pData);

// ---- the window directory of the prefix
// The windows of every process of the prefix, the most recently created first; class names and titles are
// compared without regard to case (titles on their first 259 characters). hwndParent null searches top-level windows,
// HWND_MESSAGE message-only windows, any other window its direct children. A class given as an atom (MAKEINTATOM)
// matches windows whose class was registered under that atom in their process.
HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName);
HWND FindWindowExA(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass, LPCSTR lpszWindow);
inline HWND FindWindow(LPCSTR lpClassName, LPCSTR lpWindowName) {
    return FindWindowA(lpClassName, lpWindowName);
}
inline HWND FindWindowEx(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass, LPCSTR lpszWindow) {
    return FindWindowExA(hWndParent, hWndChildAfter, lpszClass, lpszWindow);
}

// ---- registered messages: 0xC000..0xFFFF, the same number for the same name (any case) in every process of
// the prefix; 0 with ERROR_INVALID_PARAMETER for a null or empty name.
UINT RegisterWindowMessageA(LPCSTR lpString);
inline UINT RegisterWindowMessage(LPCSTR lpString) {
    return RegisterWindowMessageA(lpString);
}

// ---- WM_COPYDATA: the one message whose data is carried to another process (while it is handled).
typedef struct tagCOPYDATASTRUCT {
    ULONG_PTR dwData;
    DWORD cbData;
    PVOID lpData;
} COPYDATASTRUCT, *PCOPYDATASTRUCT;

namespace telvio::user {

// Changes each time the screen layout of the prefix changes (monitors or task bar), so that a compositor knows
// when to resize its screen; another prefix's layout has another.
std::uint64_t ScreenLayoutGeneration();
// The virtual screen: the bounding rectangle of every monitor.
RECT VirtualScreenRect();

} // namespace telvio::user
