// The displays of a device context, one per monitor: the only way the rest of the card API reaches them. Each
// operation is broadcast to every display (stopping at the first failure) or asked of the first one.
#pragma once

#include "VTDDrawDevice.h"

inline constexpr int kMaxDisplays = 16;

// Unit types of a set entry.
enum VTUnitType : LONG { VT_UNIT_SINGLE = 1, VT_UNIT_HEAD0 = 2, VT_UNIT_HEAD1 = 3 };

struct VTDisplayEntry {
    CVTDDrawDevice* Display = nullptr; // owned
    LONG UnitType = VT_UNIT_SINGLE;
    RECT MonitorRect{};
    GUID DriverGuid{}; // zero when none
};

class CVTDDrawDeviceSet {
public:
    // Enumerates the monitors at once: with more than one capture board, those of the board's own display card.
    explicit CVTDDrawDeviceSet(int board = 0);
    virtual ~CVTDDrawDeviceSet();
    CVTDDrawDeviceSet(const CVTDDrawDeviceSet&) = delete;
    CVTDDrawDeviceSet& operator=(const CVTDDrawDeviceSet&) = delete;

    virtual LONG Add(LPDIRECTDRAW dd, const RECT& monitor, LONG unitType, const GUID* guid);
    LONG Remove(int index);
    LONG Rebuild();       // after a display-mode or monitor change
    LONG RestoreLost();   // surfaces a mode change took are made again and the video shown on them
    LONG Resume(BOOL on); // 0: uninitialise every display; 1: bring every display back

    int Count() const { return count_; }
    CVTDDrawDevice* Display(int index) const {
        return index >= 0 && index < count_ ? entries_[index].Display : nullptr;
    }
    const VTDisplayEntry& Entry(int index) const { return entries_[index]; }
    CVTDDrawDevice* First() const { return count_ > 0 ? entries_[0].Display : nullptr; }

    // Broadcast to all (first failure returned).
    LONG Init(CVTWindowHandle* context);
    LONG Uninit();
    LONG CreateSurfaces(DWORD flags, DWORD count); // each display's CreateScalerSurfaces
    LONG DestroySurfaces();
    LONG CreateVideoPort();
    LONG DestroyVideoPort();
    LONG CreateVbiSurface(DWORD flags, DWORD lines, DWORD type);
    LONG ReleaseVbiSurface();
    LONG CreateGraphicSurfaces();
    LONG StartVideo(BOOL start, BOOL update);
    // Stops the port to set it up again (its VBI lines): the surfaces keep the last picture, which the screen
    // shows until the port runs again, rather than black.
    LONG StopVideoForSetUp();
    LONG UpdateOverlay(const RECT* rect, BOOL show); // desktop rect; only displays whose monitor it meets
    LONG SetSourceRect(LONG l, LONG t, LONG r, LONG b, int which);
    LONG SetTargets(DWORD flags, LPDIRECTDRAWSURFACE frameBuffer);
    LONG ReleasePrimary();
    LONG SetWatchWindow(HWND hwnd);
    LONG SetClipperState(LONG mode);
    LONG SetColorKey(DWORD rgb);
    LONG BlitColorKey();
    LONG SetVbiLinesByStandard();
    LONG EnableOverlayLimits(BOOL on);
    LONG CopyGraphicRect(const RECT* rect);

    // To each, no result.
    void SetDestination(const RECT* rect); // desktop rect, stored relative to each monitor
    void SetCropRect(const RECT* rect);
    void SetDisplayState(LONG state);
    void SetVideoPortState(LONG state);
    void SetFieldSwap(BOOL on);
    void SetPrescaleSize(DWORD width, DWORD height);
    void SetGraphicOverlayState(BOOL on);
    void ResetVsyncCounter();

    // Asked of the first display (0 or null without one).
    DWORD GetVbiSurfaceAddress(int field);
    DWORD GetFieldSurfaceAddress(int field);
    LONG SetVbiLineCount(DWORD lines);
    LONG GetStillImage(BYTE* buffer, DWORD value);
    LONG GetColorKey(DWORD* out);
    DWORD GetTargets();
    LONG GetSurfaceCount();
    BOOL IsOverlayAvailable();
    BOOL IsOverlayInUse();
    LONG RegisterFBSurfaceEvents(HANDLE done, HANDLE go);
    DWORD PopCompletedFrame();
    LONG GetScalingLimits(DWORD* min, DWORD* max);
    HDC GetGraphicDC(BOOL get);
    LONG AllocSurface(LPDIRECTDRAWSURFACE* out, int kind, DWORD width, DWORD height);
    LONG GetFreeVideoMemory(DWORD* out);
    BOOL GetFieldSwap();
    BOOL IsInitialised();
    LONG GetFieldMode();
    LONG GetDisplayState();
    DWORD GetVbiLineCount();
    HWND GetWatchWindow();
    CVTWindowHandle* GetContext();
    LONG GetChipKind();
    RECT* GetMaxSource();
    RECT* GetDestination();
    RECT* GetCropRect();
    VideoOutputDescriptor* GetOutputDescriptor();
    CVTYUY2BlitQueue* GetYUY2Queue();

protected:
    CVTDDrawDeviceSet(int board, bool enumerateNow); // false: the rebuild's temporary list enumerates itself
    bool ShowsDevice(const char* name) const;        // a monitor of this display device belongs to the set
    void Enumerate();
    VTDisplayEntry entries_[kMaxDisplays];
    int count_ = 0;
    int board_ = 0;
    char boardDisplay_[32] = {}; // the board's display device when the machine has several boards

    friend BOOL CALLBACK VTDisplayEnumCallback(GUID*, LPSTR, LPSTR, LPVOID, HMONITOR);
};
