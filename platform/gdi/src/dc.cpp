// Device contexts: creation, state, coordinates, capabilities and clipping.
#include "objects.h"
#include "print.h"
#include "raster.h"

#include <cstring>
#include <strings.h>

namespace telvio::gdi {

namespace {

// Process-wide state of the display. The size is kept apart from the surface, so ScreenSize has an
// answer (1024 by 768 at first) even while no surface has been set.
struct Screen {
    std::shared_ptr<Surface> surface;
    int width = 1024;
    int height = 768;
};

// Allocated once on first use and never freed, so it stays usable while static destructors run at
// exit. Callers hold GDI_LOCK, which also guards the fields.
Screen& TheScreen() {
    static Screen* s = new Screen;
    return *s;
}

// Everything the DC can reach, in device coordinates.
Region DeviceBounds(const DCObj* dc) {
    // The visible rectangles are already in device coordinates. Once set they replace the surface
    // bounds entirely; Clip crops them to the surface later.
    if (dc->visible)
        return *dc->visible;
    if (!dc->surface)
        return Region();
    // Device point (0, 0) lies at `origin` on the surface, so the bounds are shifted back by it. A
    // 100 by 50 surface with origin (10, 20) gives (-10, -20, 90, 30).
    return Region(
        RECT{-dc->origin.x, -dc->origin.y, dc->surface->Width() - dc->origin.x, dc->surface->Height() - dc->origin.y});
}

// The mapping is a pure translation by viewport origin minus window origin. Swapped corners are
// put in order first: with an offset of 5, x values 30 and 10 become left 15 and right 35.
RECT LogicalToDevice(const DCObj* dc, int l, int t, int r, int b) {
    LONG dx = dc->st.viewportOrg.x - dc->st.windowOrg.x, dy = dc->st.viewportOrg.y - dc->st.windowOrg.y;
    RECT rc{std::min(l, r) + dx, std::min(t, b) + dy, std::max(l, r) + dx, std::max(t, b) + dy};
    return rc;
}

// Each DCState, live or saved, accounts for one selection of every object it names. SaveDC,
// RestoreDC and DeleteDC have to keep these counts balanced; handles that no longer resolve are
// skipped.
void Select(DCState& st, int delta) {
    for (HGDIOBJ h : {st.pen, st.brush, st.font, st.bitmap, st.palette})
        if (auto obj = FindObject(h))
            obj->selections += delta;
}

// Moves the back reference `selectedInto` from the old bitmap to the new one and points the DC at
// the new pixels. Stock bitmaps carry no back reference, since several DCs may hold one at a time.
// It leaves dc->st and the selection counts to the caller.
void RebindBitmap(DCObj* dc, HGDIOBJ newBitmap) {
    if (BitmapObj* cur = dc->Bitmap(); cur && !cur->stock)
        cur->selectedInto = nullptr;
    BitmapObj* b = FindBitmap(newBitmap);
    if (!b)
        return;
    if (!b->stock)
        b->selectedInto = dc->self;
    dc->surface = b->surface;
}

} // namespace

DCObj::DCObj() : GdiObject(OBJ_DC) {}
DCObj::~DCObj() = default;

// The drawable area in surface coordinates: the device bounds, cut by the application's clip
// region if there is one, then moved by the origin. A DC without a surface has an empty clip.
Region DCObj::Clip() const {
    if (!surface)
        return Region();
    Region r = DeviceBounds(this);
    if (st.clip)
        r = Region::Combine(r, *st.clip, RGN_AND);
    r.Offset(origin.x, origin.y);
    // Visible rectangles come from outside and may reach past the surface, so the result is
    // cropped to rows and columns that exist.
    return Region::Combine(r, Region(RECT{0, 0, surface->Width(), surface->Height()}), RGN_AND);
}

// A memory DC made compatible with a printer DC has printerCaps too, and so reports the page's
// resolution and not the screen's 96.
int DCObj::LogPixelsX() const {
    return printerCaps ? page.dpiX : 96;
}
int DCObj::LogPixelsY() const {
    return printerCaps ? page.dpiY : 96;
}

void ScreenSize(int& width, int& height) {
    GDI_LOCK;
    width = TheScreen().width;
    height = TheScreen().height;
}

std::shared_ptr<Surface> ScreenSurface() {
    GDI_LOCK;
    return TheScreen().surface;
}

// A new surface also sets the screen size. Passing null drops the surface but keeps the last size.
// The size is read before the pointer is moved from.
void SetScreenSurface(std::shared_ptr<Surface> screen) {
    GDI_LOCK;
    if (screen) {
        TheScreen().width = screen->Width();
        TheScreen().height = screen->Height();
    }
    TheScreen().surface = std::move(screen);
}

void SetScreenSize(int width, int height) {
    GDI_LOCK;
    TheScreen().width = width;
    TheScreen().height = height;
}

HDC CreateSurfaceDC(std::shared_ptr<Surface> surface, POINT origin, const std::vector<RECT>& visible,
                    const char* deviceName) {
    GDI_LOCK;
    auto dc = std::make_unique<DCObj>();
    dc->kind = DCKind::Surface;
    dc->surface = std::move(surface);
    dc->origin = origin;
    // An empty list still sets `visible`, so DeviceBounds does not fall back to the whole surface.
    dc->visible = Region::FromRects(visible);
    if (deviceName)
        dc->deviceName = deviceName;
    return NewDC(std::move(dc));
}

// Swaps the target under a live DC, for instance after its window moved. The DCState, with its
// clip region and origins, is kept. Only DCs made by CreateSurfaceDC qualify.
BOOL UpdateSurfaceDC(HDC hdc, std::shared_ptr<Surface> surface, POINT origin, const std::vector<RECT>& visible) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc || dc->kind != DCKind::Surface)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    dc->surface = std::move(surface);
    dc->origin = origin;
    dc->visible = Region::FromRects(visible);
    return TRUE;
}

std::shared_ptr<Surface> GetDCSurface(HDC hdc) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return nullptr;
    // Pixels written straight into a DIB section's memory reach the surface only through SyncIn,
    // so it has to run before the surface is handed out.
    if (BitmapObj* b = dc->Bitmap())
        b->SyncIn();
    return dc->surface;
}

std::vector<RECT> GetRegionRects(HRGN hrgn) {
    GDI_LOCK;
    RegionObj* r = FindRegion(hrgn);
    return r ? r->rgn.Rects() : std::vector<RECT>{};
}

HRGN CreateRegionFromRects(const std::vector<RECT>& rects) {
    GDI_LOCK;
    auto r = std::make_shared<RegionObj>();
    r->rgn = Region::FromRects(rects);
    return static_cast<HRGN>(AddObject(r));
}

} // namespace telvio::gdi

using namespace telvio::gdi;

#define ERROR_INVALID_PRINTER_NAME_ 1801L

HDC CreateCompatibleDC(HDC hdc) {
    GDI_LOCK;
    auto dc = std::make_unique<DCObj>();
    dc->kind = DCKind::Memory;
    if (hdc) {
        // A null handle means the plain screen defaults; a handle that does not resolve fails the
        // call. From the reference only the name, the printer flag and the page are taken over,
        // not its surface or selected objects.
        DCObj* ref = FindDC(hdc);
        if (!ref)
            return nullptr;
        dc->deviceName = ref->deviceName;
        dc->printerCaps = ref->printerCaps;
        dc->page = ref->page;
    }
    return NewDC(std::move(dc));
}

HDC CreateDCA(LPCSTR pszDriver, LPCSTR pszDevice, LPCSTR, const DEVMODEA*) {
    GDI_LOCK;
    auto dc = std::make_unique<DCObj>();
    // Either argument can ask for the display. The device test compares the 11 characters of
    // \\.\DISPLAY, so numbered names such as \\.\DISPLAY1 match too.
    bool display = (pszDriver && strcasecmp(pszDriver, "DISPLAY") == 0) ||
                   (pszDevice && strncasecmp(pszDevice, "\\\\.\\DISPLAY", 11) == 0);
    if (display) {
        dc->kind = DCKind::Display;
        // The name is kept only if it denotes a display device. Otherwise it stays empty and
        // GetDeviceCaps asks for the mode without a device name.
        if (pszDevice && strncasecmp(pszDevice, "\\\\.\\DISPLAY", 11) == 0)
            dc->deviceName = pszDevice;
        // ScreenSurface takes GDI_LOCK again while it is held here, so the lock has to be
        // reentrant. The result is null until a screen surface is set, and such a DC has an empty
        // clip.
        dc->surface = ScreenSurface();
        return NewDC(std::move(dc));
    }
    // A missing driver counts as the spooler, so naming the default printer alone is enough.
    bool spool = !pszDriver || strcasecmp(pszDriver, "WINSPOOL") == 0;
    if (spool && pszDevice && strcasecmp(pszDevice, DefaultPrinterName()) == 0) {
        dc->kind = DCKind::Printer;
        dc->deviceName = DefaultPrinterName();
        dc->printerCaps = true;
        dc->page = GetPrinterPageSetupForTesting();
        return NewDC(std::move(dc));
    }
    return Fail<HDC>(spool ? ERROR_INVALID_PRINTER_NAME_ : ERROR_INVALID_PARAMETER, nullptr);
}

BOOL DeleteDC(HDC hdc) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return FALSE;
    // A job still open is aborted first, while the handle still resolves and the DC's state is
    // whole.
    if (dc->print)
        AbortDoc(hdc);
    if (BitmapObj* b = dc->Bitmap(); b && !b->stock)
        b->selectedInto = nullptr;
    // The live state and each saved state hold their own selection counts. They are given back
    // before the DC leaves the table, or the objects would look selected for good.
    Select(dc->st, -1);
    for (DCState& s : dc->saved)
        Select(s, -1);
    RemoveObject(hdc);
    return TRUE;
}

int SaveDC(HDC hdc) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return 0;
    dc->saved.push_back(dc->st);
    // The saved copy names the same objects a second time, so they are counted again. The new
    // depth is returned, which is the number RestoreDC accepts for this state.
    Select(dc->saved.back(), +1);
    return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int nSavedDC) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return FALSE;
    int n = static_cast<int>(dc->saved.size());
    // Positive numbers are absolute, negative ones count back from the top. With 3 saved states,
    // -1 gives 3 and -3 gives 1; 0 and -4 are refused.
    int index = nSavedDC > 0 ? nSavedDC : n + nSavedDC + 1; // 1-based
    if (nSavedDC == 0 || index < 1 || index > n)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    // Copied out before the resize below destroys the entry. The chosen state and those saved
    // after it are all dropped, each giving up its selection counts.
    DCState restored = dc->saved[static_cast<size_t>(index - 1)];
    for (int i = n - 1; i >= index - 1; --i)
        Select(dc->saved[static_cast<size_t>(i)], -1);
    dc->saved.resize(static_cast<size_t>(index - 1));
    // In a memory DC the bitmap decides the surface, so a change has to be rebound. This happens
    // while dc->st still names the outgoing bitmap.
    if (dc->kind == DCKind::Memory && restored.bitmap != dc->st.bitmap) {
        BitmapObj* b = FindBitmap(restored.bitmap);
        if (b && b->selectedInto && b->selectedInto != hdc && !b->stock)
            restored.bitmap = dc->st.bitmap; // taken by another DC meanwhile: keep the present one
        else
            RebindBitmap(dc, restored.bitmap);
    }
    // The incoming state is counted before the outgoing one is released. An object named by both
    // ends with the count it had before these two calls.
    Select(restored, +1);
    Select(dc->st, -1);
    dc->st = std::move(restored);
    return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return 0;
    int sw, sh;
    ScreenSize(sw, sh);
    const PrinterPageSetup& pg = dc->page;
    // The printable width: the physical page less the offset on both sides. Without printerCaps it
    // is the screen's width, whatever the size of the DC's own surface.
    int horz = dc->printerCaps ? pg.physicalWidth - 2 * pg.offsetX : sw;
    int vert = dc->printerCaps ? pg.physicalHeight - 2 * pg.offsetY : sh;
    switch (index) {
    case DRIVERVERSION:
        return 0x4000;
    case TECHNOLOGY:
        return dc->printerCaps ? DT_RASPRINTER : DT_RASDISPLAY;
    case HORZSIZE:
        // Pixels to millimetres at 25.4 per inch, in integers and rounded down: 1024 pixels at 96
        // dpi give 1024 * 254 / 960 = 270.
        return horz * 254 / (dc->LogPixelsX() * 10);
    case VERTSIZE:
        return vert * 254 / (dc->LogPixelsY() * 10);
    case HORZRES:
    case DESKTOPHORZRES:
        return horz;
    case VERTRES:
    case DESKTOPVERTRES:
        return vert;
    case BITSPIXEL: {
        if (dc->printerCaps)
            return 24;
        // The depth of the display this DC is on (the primary's for window DCs) follows that display's mode.
        DisplayModeSetting mode;
        // An empty name is passed as null. If the mode cannot be found, 32 bits are reported.
        const char* device = dc->deviceName.empty() ? nullptr : dc->deviceName.c_str();
        return DisplayModeOf(device, -1, &mode) ? mode.bitsPerPixel : 32;
    }
    case PLANES:
        return 1;
    case NUMBRUSHES:
    case NUMPENS:
    case NUMCOLORS:
        return -1;
    case NUMFONTS:
        return 0;
    case CURVECAPS:
        return 0x01FF;
    case LINECAPS:
        return 0x00FE;
    case POLYGONALCAPS:
        return 0x00FF;
    case TEXTCAPS:
        return 0x7804;
    case CLIPCAPS:
        return 1;
    case RASTERCAPS:
        return RC_BITBLT | RC_BITMAP64 | RC_GDI20_OUTPUT | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB |
               (dc->printerCaps ? RC_BANDING | RC_SCALING : 0);
    case ASPECTX:
    case ASPECTY:
        return 36;
    case ASPECTXY:
        return 51;
    case LOGPIXELSX:
        return dc->LogPixelsX();
    case LOGPIXELSY:
        return dc->LogPixelsY();
    case SIZEPALETTE:
    case NUMRESERVED:
        return 0;
    case COLORRES:
        return 24;
    case PHYSICALWIDTH:
        return dc->printerCaps ? pg.physicalWidth : 0;
    case PHYSICALHEIGHT:
        return dc->printerCaps ? pg.physicalHeight : 0;
    case PHYSICALOFFSETX:
        return dc->printerCaps ? pg.offsetX : 0;
    case PHYSICALOFFSETY:
        return dc->printerCaps ? pg.offsetY : 0;
    case SCALINGFACTORX:
    case SCALINGFACTORY:
        return 0;
    case VREFRESH:
        return dc->printerCaps ? 0 : 60;
    case BLTALIGNMENT:
        return 0;
    default:
        return 0;
    }
}

// Defines a setter and getter pair for one DCState field. `check` is an expression over the
// setter's `value`; when it is false the field stays as it was. The setter returns the previous
// value, and both functions return 0 for a bad handle.
#define DC_ATTR(type, getter, setter, field, check)                                                                    \
    type setter(HDC hdc, type value) {                                                                                 \
        GDI_LOCK;                                                                                                      \
        DCObj* dc = FindDC(hdc);                                                                                       \
        if (!dc)                                                                                                       \
            return 0;                                                                                                  \
        if (!(check))                                                                                                  \
            return Fail<type>(ERROR_INVALID_PARAMETER, 0);                                                             \
        type old = static_cast<type>(dc->st.field);                                                                    \
        dc->st.field = value;                                                                                          \
        return old;                                                                                                    \
    }                                                                                                                  \
    type getter(HDC hdc) {                                                                                             \
        GDI_LOCK;                                                                                                      \
        DCObj* dc = FindDC(hdc);                                                                                       \
        return dc ? static_cast<type>(dc->st.field) : 0;                                                               \
    }

// For the first four attributes 0 lies outside the accepted range, so a returned 0 can be told
// from a value set here. For text alignment 0 is itself a valid value.
DC_ATTR(int, GetBkMode, SetBkMode, bkMode, value == TRANSPARENT || value == OPAQUE)
DC_ATTR(int, GetROP2, SetROP2, rop2, value >= R2_BLACK && value <= R2_WHITE)
DC_ATTR(int, GetStretchBltMode, SetStretchBltMode, stretchMode, value >= BLACKONWHITE && value <= HALFTONE)
DC_ATTR(int, GetPolyFillMode, SetPolyFillMode, polyFillMode, value == ALTERNATE || value == WINDING)
DC_ATTR(UINT, GetTextAlign, SetTextAlign, textAlign, true)

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return CLR_INVALID;
    COLORREF old = dc->st.textColor;
    // The top byte is dropped, so 0x02112233 is stored as 0x00112233. A stored colour can then
    // never equal CLR_INVALID, the failure value.
    dc->st.textColor = color & 0x00FFFFFF;
    return old;
}

COLORREF GetTextColor(HDC hdc) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    return dc ? dc->st.textColor : CLR_INVALID;
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return CLR_INVALID;
    COLORREF old = dc->st.bkColor;
    dc->st.bkColor = color & 0x00FFFFFF;
    return old;
}

COLORREF GetBkColor(HDC hdc) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    return dc ? dc->st.bkColor : CLR_INVALID;
}

int GetMapMode(HDC hdc) {
    GDI_LOCK;
    // MM_TEXT is the one mode there is: one logical unit is one pixel, and coordinates are only
    // shifted, never scaled.
    return FindDC(hdc) ? MM_TEXT : 0;
}

// Shared body of the origin setters; `which` picks the field of DCState. The old point is written
// out before the change, and `old` may be null.
static BOOL SetOrg(HDC hdc, POINT DCState::*which, int x, int y, bool relative, LPPOINT old) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return FALSE;
    POINT& p = dc->st.*which;
    if (old)
        *old = p;
    if (relative) {
        p.x += x;
        p.y += y;
    } else {
        p = POINT{x, y};
    }
    return TRUE;
}

BOOL SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
    return SetOrg(hdc, &DCState::windowOrg, x, y, false, lppt);
}
BOOL OffsetWindowOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
    return SetOrg(hdc, &DCState::windowOrg, x, y, true, lppt);
}
BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
    return SetOrg(hdc, &DCState::viewportOrg, x, y, false, lppt);
}
BOOL OffsetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
    return SetOrg(hdc, &DCState::viewportOrg, x, y, true, lppt);
}
BOOL SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
    return SetOrg(hdc, &DCState::brushOrg, x, y, false, lppt);
}

static BOOL GetPoint(HDC hdc, POINT DCState::*which, LPPOINT out) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return FALSE;
    if (!out)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    *out = dc->st.*which;
    return TRUE;
}

BOOL GetWindowOrgEx(HDC hdc, LPPOINT lppt) {
    return GetPoint(hdc, &DCState::windowOrg, lppt);
}
BOOL GetViewportOrgEx(HDC hdc, LPPOINT lppt) {
    return GetPoint(hdc, &DCState::viewportOrg, lppt);
}
BOOL GetCurrentPositionEx(HDC hdc, LPPOINT lppt) {
    return GetPoint(hdc, &DCState::current, lppt);
}

// `sign` +1 maps logical to device points, -1 goes back. With viewport origin 10 and window origin
// 3, x = 5 becomes 12, and 12 becomes 5 again. A count of zero or less changes nothing and
// succeeds.
static BOOL Transform(HDC hdc, LPPOINT pts, int c, int sign) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return FALSE;
    if (!pts && c > 0)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    LONG dx = dc->st.viewportOrg.x - dc->st.windowOrg.x, dy = dc->st.viewportOrg.y - dc->st.windowOrg.y;
    for (int i = 0; i < c; ++i) {
        pts[i].x += sign * dx;
        pts[i].y += sign * dy;
    }
    return TRUE;
}

BOOL LPtoDP(HDC hdc, LPPOINT lppt, int c) {
    return Transform(hdc, lppt, c, +1);
}
BOOL DPtoLP(HDC hdc, LPPOINT lppt, int c) {
    return Transform(hdc, lppt, c, -1);
}

BOOL GdiFlush() {
    GDI_LOCK;
    return TRUE; // every call has finished its drawing when it returns
}

// ---- clipping

static int ClipResult(DCObj* dc) {
    return dc->Clip().Complexity();
}

int ExtSelectClipRgn(HDC hdc, HRGN hrgn, int mode) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return ERROR;
    // A null region removes the application's clip, which makes sense only for RGN_COPY; the other
    // modes need an operand.
    if (!hrgn) {
        if (mode != RGN_COPY)
            return Fail<int>(ERROR_INVALID_PARAMETER, ERROR);
        dc->st.clip.reset();
        return ClipResult(dc);
    }
    RegionObj* r = FindRegion(hrgn);
    if (!r)
        return Fail<int>(ERROR_INVALID_HANDLE, ERROR);
    if (mode < RGN_AND || mode > RGN_COPY)
        return Fail<int>(ERROR_INVALID_PARAMETER, ERROR);
    if (mode == RGN_COPY) {
        dc->st.clip = r->rgn;
    } else {
        // Without a clip region the operation starts from the whole reachable area, so RGN_DIFF
        // has something to subtract from. The result is stored in device coordinates.
        Region current = dc->st.clip ? *dc->st.clip : DeviceBounds(dc);
        dc->st.clip = Region::Combine(current, r->rgn, mode);
    }
    return ClipResult(dc);
}

int SelectClipRgn(HDC hdc, HRGN hrgn) {
    return ExtSelectClipRgn(hdc, hrgn, RGN_COPY);
}

static int ClipRect(HDC hdc, int l, int t, int r, int b, int mode) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return ERROR;
    Region rect(LogicalToDevice(dc, l, t, r, b));
    // The same start as in ExtSelectClipRgn: the first exclusion from an unclipped DC leaves its
    // bounds less the rectangle.
    Region current = dc->st.clip ? *dc->st.clip : DeviceBounds(dc);
    dc->st.clip = Region::Combine(current, rect, mode);
    return ClipResult(dc);
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
    return ClipRect(hdc, left, top, right, bottom, RGN_AND);
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
    return ClipRect(hdc, left, top, right, bottom, RGN_DIFF);
}

int OffsetClipRgn(HDC hdc, int x, int y) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return ERROR;
    // Only the application's clip moves. Without one nothing changes, and the complexity of the
    // present clip is still returned.
    if (dc->st.clip)
        dc->st.clip->Offset(x, y);
    return ClipResult(dc);
}

int GetClipBox(HDC hdc, LPRECT lprect) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return ERROR;
    if (!lprect)
        return Fail<int>(ERROR_INVALID_PARAMETER, ERROR);
    Region clip = dc->Clip();
    RECT box = clip.Box();
    // Clip works in surface coordinates, callers expect logical ones, so the offsets are taken off
    // again. An empty box is passed on unshifted.
    if (!clip.Empty()) {
        box.left -= dc->OffX();
        box.right -= dc->OffX();
        box.top -= dc->OffY();
        box.bottom -= dc->OffY();
    }
    *lprect = box;
    return clip.Complexity();
}

int GetClipRgn(HDC hdc, HRGN hrgn) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    RegionObj* r = FindRegion(hrgn);
    if (!dc || !r)
        return Fail<int>(ERROR_INVALID_HANDLE, -1);
    // Reports the application's clip alone, without the visible area: 0 when none is set, with
    // hrgn left untouched, 1 when it was stored, -1 for a bad handle.
    if (!dc->st.clip)
        return 0;
    r->rgn = *dc->st.clip;
    return 1;
}

BOOL PtVisible(HDC hdc, int x, int y) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return -1;
    // The point is logical; adding the offsets brings it into the surface coordinates that Clip
    // uses.
    return dc->Clip().Contains(x + dc->OffX(), y + dc->OffY());
}

BOOL RectVisible(HDC hdc, const RECT* lprect) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc || !lprect)
        return FALSE;
    RECT r{lprect->left + dc->OffX(), lprect->top + dc->OffY(), lprect->right + dc->OffX(),
           lprect->bottom + dc->OffY()};
    return dc->Clip().Intersects(r);
}
