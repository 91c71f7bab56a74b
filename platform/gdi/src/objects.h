// GDI objects and the process-wide handle table.
#pragma once

#include "gdi/surface.h"
#include "gdi/testhooks_gdi.h"
#include "gdi/wingdi.h"
#include "region.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvio::gdi {

class FontInstance;
struct PrintJob;

struct GdiObject {
    explicit GdiObject(DWORD t) : type(t) {}
    virtual ~GdiObject() = default;
    DWORD type;         // OBJ_PEN, OBJ_BRUSH ...
    bool stock = false; // never deleted
    int selections = 0; // DC states (current and saved) that hold it
};

struct PenObj : GdiObject {
    PenObj() : GdiObject(OBJ_PEN) {}
    UINT style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
    bool dcPen = false; // DC_PEN: the colour comes from the DC
};

struct BitmapObj;

struct BrushObj : GdiObject {
    BrushObj() : GdiObject(OBJ_BRUSH) {}
    UINT style = BS_SOLID;
    COLORREF color = 0;
    int hatch = 0;
    bool dcBrush = false;
    // BS_PATTERN: a copy of the bitmap's pixels taken at creation, and whether it was monochrome.
    std::shared_ptr<Surface> pattern;
    bool monoPattern = false;
};

struct PaletteObj : GdiObject {
    PaletteObj() : GdiObject(OBJ_PAL) {}
    std::vector<PALETTEENTRY> entries;
};

struct FontObj : GdiObject {
    FontObj() : GdiObject(OBJ_FONT) {}
    LOGFONTA lf{};
    std::shared_ptr<FontInstance> realized; // cached realisation
    unsigned generation = 0;                // font registry generation of `realized`
};

struct BitmapObj : GdiObject {
    BitmapObj() : GdiObject(OBJ_BITMAP) {}
    std::shared_ptr<Surface> surface;
    bool mono = false;
    int bitsPixel = 32;
    HDC selectedInto = nullptr;

    // DIB section: the application's bits in their own format. A 32-bit section is the surface itself; any
    // other format keeps the surface as a 32-bit copy, refreshed before GDI reads and written back after it draws.
    bool dib = false;
    BITMAPINFOHEADER header{};
    std::vector<RGBQUAD> table;
    DWORD masks[3] = {0, 0, 0};
    std::unique_ptr<std::uint8_t[]> bits;
    size_t bitsSize = 0;
    size_t stride = 0;
    bool aliased = false;
    // The bits the surface was last made from: a read finds them unchanged and skips the decode. Cleared when
    // GDI draws (the surface may then hold more than the bits' format keeps) or the colour table changes.
    std::unique_ptr<std::uint8_t[]> decodedBits;
    bool surfaceFromBits = false;

    int Width() const { return surface->Width(); }
    int Height() const { return surface->Height(); }
    // Copy between a DIB's own bits and its surface; nothing to do for device bitmaps and aliased DIBs.
    void SyncIn();  // bits -> surface
    void SyncOut(); // surface -> bits
};

// Icons share the handle table but have no OBJ_ type: the GDI object calls refuse them.
constexpr DWORD kObjIcon = 0x10001;

struct IconObj : GdiObject {
    IconObj() : GdiObject(kObjIcon) {}
    int width = 0, height = 0;      // drawn at by default
    std::shared_ptr<Surface> image; // the colours, black where the mask is set
    std::shared_ptr<Surface> mask;  // white where the background shows, black elsewhere
    bool shared = false;
    bool isIcon = true; // else a cursor, with its hot spot
    POINT hotSpot{0, 0};
};

struct RegionObj : GdiObject {
    RegionObj() : GdiObject(OBJ_REGION) {}
    Region rgn;
};

enum class DCKind { Memory, Surface, Display, Printer };

struct DCState {
    HGDIOBJ pen = nullptr;
    HGDIOBJ brush = nullptr;
    HGDIOBJ font = nullptr;
    HGDIOBJ bitmap = nullptr;
    HGDIOBJ palette = nullptr;
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF bkColor = RGB(255, 255, 255);
    COLORREF dcBrushColor = RGB(255, 255, 255);
    COLORREF dcPenColor = RGB(0, 0, 0);
    int bkMode = OPAQUE;
    int rop2 = R2_COPYPEN;
    int stretchMode = BLACKONWHITE;
    int polyFillMode = ALTERNATE;
    UINT textAlign = TA_LEFT | TA_TOP;
    POINT current{0, 0};
    POINT windowOrg{0, 0};
    POINT viewportOrg{0, 0};
    POINT brushOrg{0, 0};
    std::optional<Region> clip; // device coordinates
};

struct DCObj : GdiObject {
    DCKind kind = DCKind::Memory;
    std::string deviceName = "\\\\.\\DISPLAY1";
    std::shared_ptr<Surface> surface; // memory DCs: the selected bitmap's
    POINT origin{0, 0};               // device (0,0) in the surface
    std::optional<Region> visible;    // device coordinates; none: the whole surface
    DCState st;
    std::vector<DCState> saved;
    std::unique_ptr<PrintJob> print;
    HDC self = nullptr;
    // Device capabilities: a printer's (and those of memory DCs made compatible with one), else the screen's.
    bool printerCaps = false;
    PrinterPageSetup page;

    DCObj();
    ~DCObj() override;

    // Logical -> surface offset (MM_TEXT: translations only).
    LONG OffX() const { return st.viewportOrg.x - st.windowOrg.x + origin.x; }
    LONG OffY() const { return st.viewportOrg.y - st.windowOrg.y + origin.y; }
    // The part of the surface painting may touch, in surface coordinates.
    Region Clip() const;
    BitmapObj* Bitmap() const; // memory DCs
    bool Mono() const;
    int LogPixelsX() const;
    int LogPixelsY() const;
};

// ---- handle table (all calls hold the GDI lock)
HGDIOBJ AddObject(std::shared_ptr<GdiObject> obj);
std::shared_ptr<GdiObject> FindObject(HGDIOBJ h);
template <typename T> T* Find(HGDIOBJ h, DWORD type) {
    auto obj = FindObject(h);
    if (!obj || obj->type != type)
        return nullptr;
    return static_cast<T*>(obj.get());
}
inline PenObj* FindPen(HGDIOBJ h) {
    return Find<PenObj>(h, OBJ_PEN);
}
inline BrushObj* FindBrush(HGDIOBJ h) {
    return Find<BrushObj>(h, OBJ_BRUSH);
}
inline FontObj* FindFont(HGDIOBJ h) {
    return Find<FontObj>(h, OBJ_FONT);
}
inline BitmapObj* FindBitmap(HGDIOBJ h) {
    return Find<BitmapObj>(h, OBJ_BITMAP);
}
inline RegionObj* FindRegion(HGDIOBJ h) {
    return Find<RegionObj>(h, OBJ_REGION);
}
inline PaletteObj* FindPalette(HGDIOBJ h) {
    return Find<PaletteObj>(h, OBJ_PAL);
}
DCObj* FindDC(HDC h); // sets ERROR_INVALID_HANDLE when it is not a DC
void RemoveObject(HGDIOBJ h);

HGDIOBJ Stock(int index);
HBITMAP StockBitmap(); // the 1 x 1 monochrome bitmap of a fresh memory DC

std::recursive_mutex& GdiMutex();
#define GDI_LOCK std::lock_guard<std::recursive_mutex> gdiLock_(::telvio::gdi::GdiMutex())

HDC NewDC(std::unique_ptr<DCObj> dc);
void ScreenSize(int& width, int& height);
std::shared_ptr<Surface> ScreenSurface();

// Keeps DIB sections of a DC coherent around one drawing call.
class DrawScope {
public:
    explicit DrawScope(DCObj* dc);
    ~DrawScope();

private:
    BitmapObj* bmp_ = nullptr;
};

// A Win32 error and a failure value in one statement.
template <typename T> T Fail(DWORD error, T value) {
    SetLastError(error);
    return value;
}

} // namespace telvio::gdi
