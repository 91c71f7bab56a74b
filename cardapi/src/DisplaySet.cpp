// The displays of a device context, one per monitor, and their rebuild when the monitors change.
#include "DisplaySet.h"

#include "Escape.h"
#include "WindowHandle.h"
#include "tuner/Tuner.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Stands for "no driver GUID": entries for the default device and for the heads of a two-head card
// carry it, and the rebuild tests for it.
constexpr GUID kNoGuid{};

bool SameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

RECT DesktopRect() {
    RECT r{0, 0, 0, 0};
    GetWindowRect(GetDesktopWindow(), &r);
    return r;
}

RECT Moved(const RECT& r, LONG dx, LONG dy) {
    return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// Looks for a case-sensitive substring, head 0 first, so a name holding both marks counts as head
// 0. A null name, or one with neither mark such as \\.\DISPLAY1, gives a single unit.
LONG UnitTypeOf(const char* name) {
    if (!name)
        return VT_UNIT_SINGLE;
    if (std::strstr(name, "U0") || std::strstr(name, "Unit0"))
        return VT_UNIT_HEAD0;
    if (std::strstr(name, "U1") || std::strstr(name, "Unit1"))
        return VT_UNIT_HEAD1;
    return VT_UNIT_SINGLE;
}

} // namespace

// The rebuild's temporary list: entries with their DirectDraw objects and no display.
class CVTDDrawEnumList : public CVTDDrawDeviceSet {
public:
    // The base is built with false and the listing runs here, because a virtual call made while
    // the base is under construction would reach the base's Add and make real displays. Objects is
    // initialised by now too, so what Add stores is not wiped.
    explicit CVTDDrawEnumList(int board) : CVTDDrawDeviceSet(board, false) { Enumerate(); }
    ~CVTDDrawEnumList() override {
        for (LPDIRECTDRAW& dd : Objects)
            if (dd) {
                dd->Release();
                dd = nullptr;
            }
    }
    // Takes over the caller's reference to dd whether it succeeds or fails. Objects and entries_
    // share one index, so Objects[i] belongs to Entry(i); Rebuild relies on that.
    LONG Add(LPDIRECTDRAW dd, const RECT& monitor, LONG unitType, const GUID* guid) override {
        if (count_ >= kMaxDisplays) {
            if (dd)
                dd->Release();
            return VTAPI_FAILED;
        }
        VTDisplayEntry& e = entries_[count_];
        e.Display = nullptr;
        e.UnitType = unitType;
        e.MonitorRect = monitor;
        e.DriverGuid = guid ? *guid : kNoGuid;
        Objects[count_] = dd;
        ++count_;
        return VTAPI_OK;
    }
    LPDIRECTDRAW Objects[kMaxDisplays] = {};
};

// DirectDraw calls this for the devices it lists, with the set as context. Add is virtual, so the
// same callback fills a set of real displays or the rebuild's list. FALSE ends the listing and
// keeps the entries gathered so far.
BOOL CALLBACK VTDisplayEnumCallback(GUID* guid, LPSTR, LPSTR name, LPVOID context, HMONITOR monitor) {
    auto* set = static_cast<CVTDDrawDeviceSet*>(context);
    if (!guid)
        return TRUE; // the default device
    if (!set->ShowsDevice(name))
        return TRUE; // another card's monitor: another board's picture goes there
    if (set->count_ >= kMaxDisplays)
        return FALSE; // room for 16: the rest of the desktop goes without video
    LPDIRECTDRAW dd = nullptr;
    if (FAILED(DirectDrawCreate(guid, &dd, nullptr)))
        return FALSE;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    RECT rect = DesktopRect();
    if (GetMonitorInfoA(monitor, &info))
        rect = info.rcMonitor;
    // The result can be ignored, since Add releases dd itself when it refuses the entry.
    set->Add(dd, rect, UnitTypeOf(name), guid);
    return TRUE;
}

CVTDDrawDeviceSet::CVTDDrawDeviceSet(int board) : CVTDDrawDeviceSet(board, true) {}

CVTDDrawDeviceSet::CVTDDrawDeviceSet(int board, bool enumerateNow) : board_(board) {
    if (enumerateNow)
        Enumerate();
}

// Compares whole names without regard to case. An empty boardDisplay_ means no restriction and
// accepts even a null name.
bool CVTDDrawDeviceSet::ShowsDevice(const char* name) const {
    if (boardDisplay_[0] == 0)
        return true;
    if (name == nullptr)
        return false;
    std::size_t i = 0;
    for (; boardDisplay_[i] != 0 && name[i] != 0; ++i)
        if (std::toupper(static_cast<unsigned char>(boardDisplay_[i])) !=
            std::toupper(static_cast<unsigned char>(name[i])))
            return false;
    // Both names must end together. DISPLAY1 against DISPLAY10 leaves the loop at i = 8 with one
    // character still to come in the second, so they do not match.
    return boardDisplay_[i] == 0 && name[i] == 0;
}

CVTDDrawDeviceSet::~CVTDDrawDeviceSet() {
    for (int i = 0; i < count_; ++i) {
        delete entries_[i].Display;
        entries_[i].Display = nullptr;
    }
    count_ = 0;
}

void CVTDDrawDeviceSet::Enumerate() {
    boardDisplay_[0] = 0;
    if (g_shared != nullptr && g_shared->BoardCount > 1) {
        // Each board's video reaches only the display card it sits on.
        CVTEscape escape;
        // If no device is found for the board, DeviceOfBoard gives -1 and DeviceName an empty
        // string, which leaves the filter off and accepts every monitor. The name lies inside
        // escape, so it is copied before escape goes out of scope.
        const char* name = escape.DeviceName(escape.DeviceOfBoard(board_));
        std::snprintf(boardDisplay_, sizeof boardDisplay_, "%s", name);
    }
    // The callback runs inside this call, so count_ is final on return. With one monitor just the
    // default device is listed, and the callback passes over its null GUID.
    DirectDrawEnumerateExA(&VTDisplayEnumCallback, this, DDENUM_ATTACHEDSECONDARYDEVICES);
    if (count_ > 0)
        return;
    // One monitor: a two-head card may still drive a second one beside it.
    CVTEscape escape;
    DWORD record[9];
    // A second head needs both an answer and a nonzero word 0. Words 5 to 8 are its left, top,
    // right and bottom; the casts to LONG keep a position left of the first monitor negative, as
    // 0xFFFFFC00 becomes -1024.
    if (escape.MultiHeadRecord(record) && record[0] != 0) {
        Add(nullptr, DesktopRect(), VT_UNIT_HEAD0, nullptr);
        const RECT second{static_cast<LONG>(record[5]), static_cast<LONG>(record[6]), static_cast<LONG>(record[7]),
                          static_cast<LONG>(record[8])};
        Add(nullptr, second, VT_UNIT_HEAD1, nullptr);
    } else {
        Add(nullptr, DesktopRect(), VT_UNIT_SINGLE, nullptr);
    }
}

// Takes over dd in every case: the new display receives it, or the failing path releases it. A
// caller must not release it afterwards, whatever the result.
LONG CVTDDrawDeviceSet::Add(LPDIRECTDRAW dd, const RECT& monitor, LONG unitType, const GUID* guid) {
    if (count_ >= kMaxDisplays) {
        if (dd)
            dd->Release();
        return VTAPI_FAILED;
    }
    auto* display = new (std::nothrow) CVTDDrawDevice(dd, monitor, unitType);
    if (!display) {
        if (dd)
            dd->Release();
        return VTAPI_FAILED;
    }
    VTDisplayEntry& e = entries_[count_];
    e.Display = display;
    e.UnitType = unitType;
    e.MonitorRect = monitor;
    e.DriverGuid = guid ? *guid : kNoGuid;
    ++count_;
    return VTAPI_OK;
}

// Does not call Uninit; Rebuild does so just before. Later entries move down one, so indexes
// shift: removing 1 from 0, 1, 2 leaves the old 2 at 1. Removing 0 changes which display First()
// returns.
LONG CVTDDrawDeviceSet::Remove(int index) {
    if (index < 0 || index >= count_)
        return VTAPI_OUT_OF_RANGE;
    delete entries_[index].Display;
    for (int i = index; i + 1 < count_; ++i)
        entries_[i] = entries_[i + 1];
    --count_;
    // After the shift the last slot still holds a second copy of a pointer, or the deleted one if
    // the last entry was removed. Clearing it leaves one owner for each display.
    entries_[count_] = VTDisplayEntry{};
    return VTAPI_OK;
}

LONG CVTDDrawDeviceSet::RestoreLost() {
    for (int i = 0; i < count_; ++i)
        if (const LONG status = entries_[i].Display->RestoreSurfaces(); status != VTAPI_OK)
            return status;
    return VTAPI_OK;
}

// Matches the set against a fresh list of monitors by driver GUID, so that a known monitor keeps
// its display and just takes the new rectangle. A longer list adds displays, a shorter one removes
// them.
LONG CVTDDrawDeviceSet::Rebuild() {
    CVTDDrawEnumList list(board_);
    const int n = list.Count();
    // The rectangle is held in the entry and again in the display, and both must change together.
    // {1024, 0, 2048, 768} gives the origin 1024,0.
    auto takeRect = [this](int j, const RECT& rect) {
        if (SameRect(entries_[j].MonitorRect, rect))
            return;
        entries_[j].MonitorRect = rect;
        if (CVTDDrawDevice* d = entries_[j].Display) {
            d->MonitorRect = rect;
            d->MonitorOrigin = POINT{rect.left, rect.top};
        }
    };
    auto findInList = [&list, n](const GUID& guid) {
        for (int i = 0; i < n; ++i)
            if (SameGuid(list.Entry(i).DriverGuid, guid))
                return i;
        return -1;
    };
    if (n == 0) {
        // Down to one monitor: the first display covers the desktop; displays of monitors that went are taken
        // down (those of a two-head card carry no GUID and stay).
        for (int j = 1; j < count_;) {
            if (!SameGuid(entries_[j].DriverGuid, kNoGuid)) {
                entries_[j].Display->Uninit();
                Remove(j);
            } else {
                ++j;
            }
        }
        if (count_ > 0)
            takeRect(0, DesktopRect());
        return VTAPI_OK;
    }
    // A set that began on the default device (one monitor) takes that monitor's GUID once monitors are listed,
    // so that the default display is not doubled by one of its own monitor.
    if (count_ == 1 && entries_[0].UnitType == VT_UNIT_SINGLE && SameGuid(entries_[0].DriverGuid, kNoGuid)) {
        // The primary monitor has its top left at 0,0. With one display and two monitors listed,
        // taking that GUID makes one of them known, so one display is added and the set has two;
        // without it both would look new and it would have three.
        for (int i = 0; i < n; ++i) {
            const RECT& r = list.Entry(i).MonitorRect;
            if (r.left == 0 && r.top == 0) {
                entries_[0].DriverGuid = list.Entry(i).DriverGuid;
                break;
            }
        }
    }
    if (n > count_) {
        bool marked[kMaxDisplays] = {};
        // Fixed before anything is added, so the loops below compare with the old displays and not
        // with those added in this pass.
        const int before = count_;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < before; ++j)
                if (SameGuid(list.Entry(i).DriverGuid, entries_[j].DriverGuid))
                    marked[i] = true;
        for (int i = 0; i < n; ++i) {
            const VTDisplayEntry& e = list.Entry(i);
            if (!marked[i]) {
                // The list must let go before Add runs: Add releases the object when it fails, and
                // the list's destructor would then release it a second time.
                LPDIRECTDRAW dd = list.Objects[i];
                list.Objects[i] = nullptr; // adopted by the new display
                // With count_ at 1 the new display is itself the first, and there is nothing to
                // copy from.
                if (Add(dd, e.MonitorRect, e.UnitType, &e.DriverGuid) == VTAPI_OK && count_ > 1)
                    entries_[count_ - 1].Display->CopyFrom(entries_[0].Display);
            } else {
                for (int j = 0; j < before; ++j)
                    if (SameGuid(entries_[j].DriverGuid, e.DriverGuid))
                        takeRect(j, e.MonitorRect);
            }
        }
    } else {
        // After a removal j stays put, because the next entry has moved into its place. With
        // displays A and B and only B listed, A goes at j = 0, then B is found at 0 and takes its
        // rectangle.
        for (int j = 0; j < count_;) {
            const int i = findInList(entries_[j].DriverGuid);
            // count_ falls with each removal, so displays are taken down only while the set is
            // larger than the list.
            if (i < 0 && n < count_) {
                entries_[j].Display->Uninit();
                Remove(j);
                continue;
            }
            if (i >= 0)
                takeRect(j, list.Entry(i).MonitorRect);
            ++j;
        }
    }
    return VTAPI_OK; // the list releases every object no display adopted
}

// Bringing back goes in order: context, surfaces, VBI surface, video port, window, start, overlay.
// A checked step that fails ends it at once, and what earlier steps made stays in place. An empty
// set reports success.
LONG CVTDDrawDeviceSet::Resume(BOOL on) {
    if (!on)
        return Uninit();
    CVTDDrawDevice* first = First();
    if (!first)
        return VTAPI_OK;
    // Copied out before Init, so the steps below use what the first display held on entry, and use
    // it for all displays.
    CVTWindowHandle* context = first->Context;
    const DWORD vbiLines = first->VbiLines;
    const HWND window = first->WatchWindow;
    const RECT dest = first->DestRect;
    if (const LONG s = Init(context))
        return s;
    if (const LONG s = CreateSurfaces(3, 2))
        return s;
    if (const LONG s = CreateVbiSurface(0, vbiLines, 2))
        return s;
    if (const LONG s = CreateVideoPort())
        return s;
    SetWatchWindow(window);
    if (const LONG s = StartVideo(TRUE, FALSE))
        return s;
    return UpdateOverlay(&dest, TRUE);
}

// ---- broadcasts

#define VT_ALL(call)                                                                                                   \
    for (int i = 0; i < count_; ++i)                                                                                   \
        if (const LONG status = entries_[i].Display->call; status != 0)                                                \
            return status;                                                                                             \
    return 0

// VT_ALL calls the display's method of that name, not the set's, so this does not recurse. The
// macro returns from the function at the first nonzero status: displays before the failing one
// stay changed, those after it are untouched. An empty set gives 0.
LONG CVTDDrawDeviceSet::Init(CVTWindowHandle* context) {
    VT_ALL(Init(context));
}
LONG CVTDDrawDeviceSet::Uninit() {
    VT_ALL(Uninit());
}
LONG CVTDDrawDeviceSet::CreateSurfaces(DWORD flags, DWORD count) {
    VT_ALL(CreateScalerSurfaces(flags, count));
}
LONG CVTDDrawDeviceSet::DestroySurfaces() {
    VT_ALL(DestroySurfaces());
}
LONG CVTDDrawDeviceSet::CreateVideoPort() {
    VT_ALL(CreateVideoPort());
}
LONG CVTDDrawDeviceSet::DestroyVideoPort() {
    VT_ALL(DestroyVideoPort());
}
LONG CVTDDrawDeviceSet::CreateVbiSurface(DWORD flags, DWORD lines, DWORD type) {
    VT_ALL(CreateVbiSurface(flags, lines, type));
}
LONG CVTDDrawDeviceSet::ReleaseVbiSurface() {
    VT_ALL(ReleaseVbiSurface());
}
LONG CVTDDrawDeviceSet::CreateGraphicSurfaces() {
    VT_ALL(CreateGraphicSurfaces());
}
// The tuner is asked at most once per call, through the first display's context, however many
// displays start. A stop, an empty set, a missing context, or a start without update while
// SelectedConfig is 0 goes straight to the broadcast.
LONG CVTDDrawDeviceSet::StartVideo(BOOL start, BOOL update) {
    // The port's first start since the opening delivers the first field: the opening's channel goes on the
    // tuner now unless another was tuned first.
    if (start && First())
        if (CVTWindowHandle* context = First()->Context;
            context && (update || context->BoardRecord().SelectedConfig != 0))
            VTStartWantedChannel(context->Board);
    VT_ALL(StartVideo(start, update));
}
LONG CVTDDrawDeviceSet::StopVideoForSetUp() {
    for (int i = 0; i < count_; ++i) {
        CVTDDrawDevice* d = entries_[i].Display;
        // Raised around this single stop, which is made on the display itself. The status is kept
        // aside so the flag is lowered before an early return; left up, it would still be set at a
        // later ordinary stop.
        d->KeepPictureOnStop = TRUE;
        const LONG status = d->StartVideo(FALSE, FALSE);
        d->KeepPictureOnStop = FALSE;
        if (status != 0)
            return status;
    }
    return 0;
}
LONG CVTDDrawDeviceSet::SetSourceRect(LONG l, LONG t, LONG r, LONG b, int which) {
    VT_ALL(SetSourceRect(l, t, r, b, which));
}
LONG CVTDDrawDeviceSet::SetTargets(DWORD flags, LPDIRECTDRAWSURFACE frameBuffer) {
    VT_ALL(SetTargets(flags, frameBuffer));
}
LONG CVTDDrawDeviceSet::ReleasePrimary() {
    VT_ALL(ReleasePrimary());
}
LONG CVTDDrawDeviceSet::SetWatchWindow(HWND hwnd) {
    VT_ALL(SetWatchWindow(hwnd));
}
LONG CVTDDrawDeviceSet::SetClipperState(LONG mode) {
    VT_ALL(SetClipperState(mode));
}
LONG CVTDDrawDeviceSet::SetColorKey(DWORD rgb) {
    VT_ALL(SetColorKey(rgb));
}
LONG CVTDDrawDeviceSet::BlitColorKey() {
    VT_ALL(BlitColorKey());
}
LONG CVTDDrawDeviceSet::SetVbiLinesByStandard() {
    VT_ALL(SetVbiLinesByStandard(0));
}
LONG CVTDDrawDeviceSet::EnableOverlayLimits(BOOL on) {
    VT_ALL(EnableOverlayLimits(on));
}
LONG CVTDDrawDeviceSet::CopyGraphicRect(const RECT* rect) {
    VT_ALL(CopyGraphicRect(rect));
}

#undef VT_ALL

LONG CVTDDrawDeviceSet::UpdateOverlay(const RECT* rect, BOOL show) {
    if (!rect)
        return 0;
    for (int i = 0; i < count_; ++i) {
        const RECT& m = entries_[i].MonitorRect;
        RECT meet;
        // Serves only as a test; meet is not used. It fails for an empty rect and for edges that
        // merely touch, so a window ending at 1024 does not reach a monitor that starts there. A
        // display not met gets no call, even with show FALSE.
        if (!IntersectRect(&meet, rect, &m))
            continue;
        // The whole rectangle is moved, not the common part. {900, 100, 1200, 300} on a monitor
        // starting at 1024,0 becomes {-124, 100, 176, 300}, so edges may lie outside the monitor.
        const RECT local = Moved(*rect, -m.left, -m.top);
        if (const LONG status = entries_[i].Display->UpdateOverlay(&local, show); status != 0)
            return status;
    }
    return 0;
}

// ---- to each

void CVTDDrawDeviceSet::SetDestination(const RECT* rect) {
    if (!rect)
        return;
    // The field threads follow the window into the same rectangles: each is changed under its display's lock.
    for (int i = 0; i < count_; ++i) {
        CVTDDrawDevice* d = entries_[i].Display;
        const RECT& m = entries_[i].MonitorRect;
        EnterCriticalSection(&d->Lock);
        // Unlike UpdateOverlay, this also reaches displays the window does not meet, so the stored
        // rectangle may lie wholly outside their monitor.
        d->DestRect = Moved(*rect, -m.left, -m.top);
        LeaveCriticalSection(&d->Lock);
    }
}

void CVTDDrawDeviceSet::SetCropRect(const RECT* rect) {
    if (!rect)
        return;
    for (int i = 0; i < count_; ++i) {
        CVTDDrawDevice* d = entries_[i].Display;
        EnterCriticalSection(&d->Lock);
        d->CropRect = *rect;
        LeaveCriticalSection(&d->Lock);
    }
}

// The field thread reads this state without the lock and turns 2 into 0 itself when it takes its
// one field, so the write is interlocked.
void CVTDDrawDeviceSet::SetDisplayState(LONG state) {
    for (int i = 0; i < count_; ++i)
        InterlockedExchange(&entries_[i].Display->DisplayState, state);
}

void CVTDDrawDeviceSet::SetVideoPortState(LONG state) {
    for (int i = 0; i < count_; ++i)
        entries_[i].Display->SetVideoPortState(state);
}

void CVTDDrawDeviceSet::SetFieldSwap(BOOL on) {
    for (int i = 0; i < count_; ++i)
        entries_[i].Display->SetFieldSwap(on);
}

void CVTDDrawDeviceSet::SetPrescaleSize(DWORD width, DWORD height) {
    for (int i = 0; i < count_; ++i)
        entries_[i].Display->SetPrescaleSize(width, height);
}

void CVTDDrawDeviceSet::SetGraphicOverlayState(BOOL on) {
    for (int i = 0; i < count_; ++i)
        entries_[i].Display->SetGraphicOverlayState(on);
}

void CVTDDrawDeviceSet::ResetVsyncCounter() {
    for (int i = 0; i < count_; ++i)
        entries_[i].Display->ResetVsyncCounter();
}

// ---- the first display

DWORD CVTDDrawDeviceSet::GetVbiSurfaceAddress(int field) {
    return First() ? First()->GetVbiSurfaceAddress(field) : 0;
}
DWORD CVTDDrawDeviceSet::GetFieldSurfaceAddress(int field) {
    return First() ? First()->GetFieldSurfaceAddress(field) : 0;
}
LONG CVTDDrawDeviceSet::SetVbiLineCount(DWORD lines) {
    return First() ? First()->SetVbiLineCount(lines) : VTAPI_FAILED;
}
LONG CVTDDrawDeviceSet::GetStillImage(BYTE* buffer, DWORD value) {
    return First() ? First()->GetStillImage(buffer, value) : VTAPI_FAILED;
}
LONG CVTDDrawDeviceSet::GetColorKey(DWORD* out) {
    return First() ? First()->GetColorKey(out) : VTAPI_FAILED;
}
DWORD CVTDDrawDeviceSet::GetTargets() {
    return First() ? First()->GetTargets() : 0;
}
LONG CVTDDrawDeviceSet::GetSurfaceCount() {
    return First() ? First()->GetSurfaceCount() : 0;
}
BOOL CVTDDrawDeviceSet::IsOverlayAvailable() {
    return First() ? First()->IsOverlayAvailable() : FALSE;
}
BOOL CVTDDrawDeviceSet::IsOverlayInUse() {
    return First() ? First()->IsOverlayInUse() : FALSE;
}
LONG CVTDDrawDeviceSet::RegisterFBSurfaceEvents(HANDLE done, HANDLE go) {
    return First() ? First()->RegisterFBSurfaceEvents(done, go) : VTAPI_FAILED;
}
DWORD CVTDDrawDeviceSet::PopCompletedFrame() {
    return First() ? First()->PopCompletedFrame() : 0;
}
LONG CVTDDrawDeviceSet::GetScalingLimits(DWORD* min, DWORD* max) {
    return First() ? First()->GetScalingLimits(min, max) : VTAPI_FAILED;
}
HDC CVTDDrawDeviceSet::GetGraphicDC(BOOL get) {
    return First() ? First()->GetGraphicDC(get) : nullptr;
}
LONG CVTDDrawDeviceSet::AllocSurface(LPDIRECTDRAWSURFACE* out, int kind, DWORD width, DWORD height) {
    // Here the output is cleared when there is no display, so the caller finds null and not a
    // stale pointer. The other queries leave their output unwritten in that case.
    if (!First()) {
        if (out)
            *out = nullptr;
        return VTAPI_FAILED;
    }
    return First()->AllocSurface(out, kind, width, height);
}
LONG CVTDDrawDeviceSet::GetFreeVideoMemory(DWORD* out) {
    return First() ? First()->GetFreeVideoMemory(out) : VTAPI_FAILED;
}
BOOL CVTDDrawDeviceSet::GetFieldSwap() {
    return First() ? First()->GetFieldSwap() : FALSE;
}
BOOL CVTDDrawDeviceSet::IsInitialised() {
    return First() ? First()->Initialised : FALSE;
}
LONG CVTDDrawDeviceSet::GetFieldMode() {
    return First() ? First()->FieldMode : 0;
}
LONG CVTDDrawDeviceSet::GetDisplayState() {
    return First() ? First()->DisplayState : 0;
}
DWORD CVTDDrawDeviceSet::GetVbiLineCount() {
    return First() ? First()->VbiLines : 0;
}
HWND CVTDDrawDeviceSet::GetWatchWindow() {
    return First() ? First()->WatchWindow : nullptr;
}
CVTWindowHandle* CVTDDrawDeviceSet::GetContext() {
    return First() ? First()->Context : nullptr;
}
LONG CVTDDrawDeviceSet::GetChipKind() {
    return First() ? First()->ChipKind : 0;
}
// Gives an address inside the first display, not a copy. Writing through it changes that display
// alone, and the pointer is dead once Remove, Rebuild or the set's destructor deletes the display.
// The three getters below do the same.
RECT* CVTDDrawDeviceSet::GetMaxSource() {
    return First() ? &First()->MaxSourceRect : nullptr;
}
RECT* CVTDDrawDeviceSet::GetDestination() {
    return First() ? &First()->DestRect : nullptr;
}
RECT* CVTDDrawDeviceSet::GetCropRect() {
    return First() ? &First()->CropRect : nullptr;
}
VideoOutputDescriptor* CVTDDrawDeviceSet::GetOutputDescriptor() {
    return First() ? &First()->OutputDescriptor : nullptr;
}
CVTYUY2BlitQueue* CVTDDrawDeviceSet::GetYUY2Queue() {
    return First() ? First()->Yuy2Queue : nullptr;
}
