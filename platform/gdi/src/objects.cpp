// The handle table, stock objects, and the object calls that do not draw.
#include "objects.h"
#include "print.h"

#include "dib.h"

#include <cstring>
#include <unordered_map>

namespace telvio::gdi {

namespace {

// Handles are the keys of this map, not pointers, so a stale or made-up handle simply is not
// found. The table holds a reference to each object until RemoveObject. It has no lock of its own;
// the callers hold the GDI lock.
struct Table {
    std::unordered_map<std::uintptr_t, std::shared_ptr<GdiObject>> objects;
    std::uintptr_t next = 0x10000; // far above the COLOR_ + 1 brush values
    std::array<HGDIOBJ, 20> stock{};
    HBITMAP stockBitmap = nullptr;
};

Table& T() {
    static Table* table = new Table; // lives for the process: objects may be used from static destructors
    return *table;
}

// The flag is set before the object gets its handle. It makes DeleteObject report success without
// deleting, and lets a stock bitmap be selected into several DCs.
HGDIOBJ AddStock(std::shared_ptr<GdiObject> obj) {
    obj->stock = true;
    return AddObject(std::move(obj));
}

// The dc flag marks the DC_PEN object, which is otherwise an ordinary black pen; StockBrush does
// the same for DC_BRUSH.
std::shared_ptr<GdiObject> StockPen(UINT style, COLORREF color, bool dc = false) {
    auto p = std::make_shared<PenObj>();
    p->style = style;
    p->color = color;
    p->dcPen = dc;
    return p;
}

std::shared_ptr<GdiObject> StockBrush(UINT style, COLORREF color, bool dc = false) {
    auto b = std::make_shared<BrushObj>();
    b->style = style;
    b->color = color;
    b->dcBrush = dc;
    return b;
}

std::shared_ptr<GdiObject> StockFont(LONG height, LONG weight, BYTE pitch, const char* face) {
    auto f = std::make_shared<FontObj>();
    f->lf.lfHeight = height;
    f->lf.lfWeight = weight;
    f->lf.lfCharSet = ANSI_CHARSET;
    f->lf.lfPitchAndFamily = pitch;
    // Copies at most LF_FACESIZE - 1 characters, leaving the last byte for the terminator.
    std::strncpy(f->lf.lfFaceName, face, LF_FACESIZE - 1);
    return f;
}

// Fills the stock slots on first use. WHITE_BRUSH, the first to be made, doubles as the mark that
// the work is done, so this relies on the GDI lock: a second thread could otherwise see a
// half-filled table.
void MakeStock() {
    Table& t = T();
    if (t.stock[WHITE_BRUSH])
        return;
    t.stock[WHITE_BRUSH] = AddStock(StockBrush(BS_SOLID, RGB(255, 255, 255)));
    t.stock[LTGRAY_BRUSH] = AddStock(StockBrush(BS_SOLID, RGB(192, 192, 192)));
    t.stock[GRAY_BRUSH] = AddStock(StockBrush(BS_SOLID, RGB(128, 128, 128)));
    t.stock[DKGRAY_BRUSH] = AddStock(StockBrush(BS_SOLID, RGB(64, 64, 64)));
    t.stock[BLACK_BRUSH] = AddStock(StockBrush(BS_SOLID, RGB(0, 0, 0)));
    t.stock[NULL_BRUSH] = AddStock(StockBrush(BS_NULL, 0));
    t.stock[WHITE_PEN] = AddStock(StockPen(PS_SOLID, RGB(255, 255, 255)));
    t.stock[BLACK_PEN] = AddStock(StockPen(PS_SOLID, RGB(0, 0, 0)));
    t.stock[NULL_PEN] = AddStock(StockPen(PS_NULL, 0));
    // Positive heights are cell heights, the negative one of DEFAULT_GUI_FONT an em height. The
    // names are Windows ones, which the font code maps to installed families.
    t.stock[OEM_FIXED_FONT] = AddStock(StockFont(12, FW_NORMAL, FIXED_PITCH | FF_MODERN, "Terminal"));
    t.stock[ANSI_FIXED_FONT] = AddStock(StockFont(12, FW_NORMAL, FIXED_PITCH | FF_MODERN, "Courier"));
    t.stock[ANSI_VAR_FONT] = AddStock(StockFont(12, FW_NORMAL, VARIABLE_PITCH | FF_SWISS, "MS Sans Serif"));
    t.stock[SYSTEM_FONT] = AddStock(StockFont(16, FW_BOLD, VARIABLE_PITCH | FF_SWISS, "System"));
    t.stock[DEVICE_DEFAULT_FONT] = AddStock(StockFont(16, FW_BOLD, VARIABLE_PITCH | FF_SWISS, "System"));
    t.stock[SYSTEM_FIXED_FONT] = AddStock(StockFont(16, FW_NORMAL, FIXED_PITCH | FF_MODERN, "Fixedsys"));
    t.stock[DEFAULT_GUI_FONT] = AddStock(StockFont(-11, FW_NORMAL, VARIABLE_PITCH | FF_SWISS, "MS Shell Dlg"));
    auto pal = std::make_shared<PaletteObj>();
    static const BYTE kSystem[20][3] = {{0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},
                                        {0, 0, 128},     {128, 0, 128},   {0, 128, 128},   {192, 192, 192},
                                        {192, 220, 192}, {166, 202, 240}, {255, 251, 240}, {160, 160, 164},
                                        {128, 128, 128}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
                                        {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    for (auto& c : kSystem)
        pal->entries.push_back(PALETTEENTRY{c[0], c[1], c[2], 0});
    t.stock[DEFAULT_PALETTE] = AddStock(pal);
    t.stock[DC_BRUSH] = AddStock(StockBrush(BS_SOLID, RGB(255, 255, 255), true));
    t.stock[DC_PEN] = AddStock(StockPen(PS_SOLID, RGB(0, 0, 0), true));
    // The one-pixel monochrome bitmap a new memory DC starts with. It has no stock index, so it is
    // kept beside the array and reached through StockBitmap.
    auto bmp = std::make_shared<BitmapObj>();
    bmp->surface = std::make_shared<Surface>(1, 1);
    bmp->mono = true;
    bmp->bitsPixel = 1;
    t.stockBitmap = static_cast<HBITMAP>(AddStock(bmp));
}

// Counts a whole DC state in or out at once. Empty slots, such as the bitmap of a DC that is not a
// memory DC, find no object and are skipped.
void AdjustSelections(const DCState& st, int delta) {
    for (HGDIOBJ h : {st.pen, st.brush, st.font, st.bitmap, st.palette})
        if (auto obj = FindObject(h))
            obj->selections += delta;
}

} // namespace

// Recursive, because a call that holds the lock may enter another API call, as SelectObject does
// with SelectClipRgn. It is kept for the life of the process, like the table.
std::recursive_mutex& GdiMutex() {
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}

// The lock lasts as long as the returned object, so the caller has to keep it in a variable to the
// end of its scope.
std::unique_lock<std::recursive_mutex> LockGdi() {
    return std::unique_lock<std::recursive_mutex>(GdiMutex());
}

// Handles go up in steps of 0x10 (0x10000, 0x10010, and so on) and are not reused after removal,
// so an old handle does not come to mean a new object.
HGDIOBJ AddObject(std::shared_ptr<GdiObject> obj) {
    Table& t = T();
    std::uintptr_t h = t.next;
    t.next += 0x10;
    t.objects.emplace(h, std::move(obj));
    return reinterpret_cast<HGDIOBJ>(h);
}

// The shared pointer keeps the object alive for the caller even if the handle is removed
// meanwhile.
std::shared_ptr<GdiObject> FindObject(HGDIOBJ h) {
    if (!h)
        return nullptr;
    Table& t = T();
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(h));
    return it == t.objects.end() ? nullptr : it->second;
}

// Sets the last error itself, so callers can just return. The raw pointer outlives the local
// reference only because the table still holds the object: use it under the GDI lock and not after
// the DC is removed.
DCObj* FindDC(HDC h) {
    auto obj = FindObject(h);
    if (!obj || obj->type != OBJ_DC) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<DCObj*>(obj.get());
}

// Drops the table's reference without looking at stock flags or selections; those checks belong to
// the caller. An unknown handle does nothing.
void RemoveObject(HGDIOBJ h) {
    T().objects.erase(reinterpret_cast<std::uintptr_t>(h));
}

HGDIOBJ Stock(int index) {
    MakeStock();
    // Indexes without a stock object, such as 9, lie inside the array but hold null, so callers
    // see the same result as for a bad index.
    if (index < 0 || index >= static_cast<int>(T().stock.size()))
        return nullptr;
    return T().stock[index];
}

HBITMAP StockBitmap() {
    MakeStock();
    return T().stockBitmap;
}

// Takes over the DC, gives it the default objects and enters it in the table. The stock objects
// must exist first, as their handles are copied into the state.
HDC NewDC(std::unique_ptr<DCObj> dc) {
    MakeStock();
    dc->st.pen = T().stock[BLACK_PEN];
    dc->st.brush = T().stock[WHITE_BRUSH];
    dc->st.font = T().stock[SYSTEM_FONT];
    dc->st.palette = T().stock[DEFAULT_PALETTE];
    // Only memory DCs draw into a selected bitmap. The surface has to be set along with the
    // handle, because drawing goes to the surface.
    if (dc->kind == DCKind::Memory) {
        dc->st.bitmap = T().stockBitmap;
        auto* bmp = FindBitmap(T().stockBitmap);
        dc->surface = bmp->surface;
    }
    // Every selected object is counted, defaults too, so that the decrement in SelectObject has a
    // matching increment.
    AdjustSelections(dc->st, +1);
    // The raw pointer is taken before ownership moves to the table, as the DC can learn its own
    // handle only afterwards.
    DCObj* raw = dc.get();
    HDC h = static_cast<HDC>(AddObject(std::shared_ptr<GdiObject>(std::move(dc))));
    raw->self = h;
    return h;
}

// Null for other kinds of DC, so callers need not check the kind.
BitmapObj* DCObj::Bitmap() const {
    return kind == DCKind::Memory ? FindBitmap(st.bitmap) : nullptr;
}

bool DCObj::Mono() const {
    BitmapObj* b = Bitmap();
    return b && b->mono;
}

DrawScope::DrawScope(DCObj* dc) {
    if (!dc)
        return;
    // Counted on a printer's page until the call's drawing is recorded.
    if (PageRecord* page = RecordingPage(dc))
        ++page->unrecorded;
    // A DIB section's bits can be written by the program directly. Unless the surface is marked as
    // aliased, they are brought into it before drawing, and the destructor writes the result back.
    BitmapObj* b = dc->Bitmap();
    if (b && b->dib && !b->aliased) {
        bmp_ = b;
        bmp_->SyncIn();
    }
}

// bmp_ is set only if the constructor synced in, so other bitmaps cost nothing here. The scope
// must end before the DC's bitmap can be removed.
DrawScope::~DrawScope() {
    if (bmp_)
        bmp_->SyncOut();
}

} // namespace telvio::gdi

using namespace telvio::gdi;

HGDIOBJ GetStockObject(int i) {
    GDI_LOCK;
    HGDIOBJ h = Stock(i);
    if (!h)
        SetLastError(ERROR_INVALID_PARAMETER);
    return h;
}

DWORD GetObjectType(HGDIOBJ h) {
    GDI_LOCK;
    auto obj = FindObject(h);
    // Icons share the table but are no GDI objects to the caller, so their handles are refused
    // like unknown ones.
    if (!obj || obj->type == kObjIcon)
        return Fail<DWORD>(ERROR_INVALID_HANDLE, 0);
    // Memory DCs are stored with the type OBJ_DC as well, and are told apart by their kind only
    // here.
    if (obj->type == OBJ_DC)
        return static_cast<DCObj*>(obj.get())->kind == DCKind::Memory ? OBJ_MEMDC : OBJ_DC;
    return obj->type;
}

// DCs and icons are refused, since they have calls of their own. Stock objects report success and
// stay.
BOOL DeleteObject(HGDIOBJ ho) {
    GDI_LOCK;
    auto obj = FindObject(ho);
    if (!obj || obj->type == OBJ_DC || obj->type == kObjIcon)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (obj->stock)
        return TRUE;
    // The count covers all DCs, so an object selected into two of them must be replaced in both
    // before it can go. No error code is set here.
    if (obj->selections > 0)
        return FALSE; // still selected into a DC: it stays
    RemoveObject(ho);
    return TRUE;
}

HPEN CreatePen(int iStyle, int cWidth, COLORREF color) {
    GDI_LOCK;
    // Only the style bits are looked at; any others are dropped before the range check.
    UINT style = static_cast<UINT>(iStyle) & PS_STYLE_MASK;
    if (style > PS_INSIDEFRAME)
        return Fail<HPEN>(ERROR_INVALID_PARAMETER, nullptr);
    auto p = std::make_shared<PenObj>();
    p->style = style;
    // A negative width becomes 1, while 0 is kept as it is.
    p->width = cWidth < 0 ? 1 : cWidth;
    // Styled lines exist only one pixel wide; wider ones come out solid.
    if (p->width > 1 && style >= PS_DASH && style <= PS_DASHDOTDOT)
        p->style = PS_SOLID;
    // The top byte of a COLORREF is not part of the colour; the other create calls clear it as
    // well.
    p->color = color & 0x00FFFFFF;
    return static_cast<HPEN>(AddObject(p));
}

HPEN CreatePenIndirect(const LOGPEN* plpen) {
    if (!plpen)
        return Fail<HPEN>(ERROR_INVALID_PARAMETER, nullptr);
    // Only the x of the width point is used, as a pen has a single width.
    return CreatePen(static_cast<int>(plpen->lopnStyle), plpen->lopnWidth.x, plpen->lopnColor);
}

HBRUSH CreateSolidBrush(COLORREF color) {
    GDI_LOCK;
    auto b = std::make_shared<BrushObj>();
    b->color = color & 0x00FFFFFF;
    return static_cast<HBRUSH>(AddObject(b));
}

HBRUSH CreateHatchBrush(int iHatch, COLORREF color) {
    GDI_LOCK;
    if (iHatch < HS_HORIZONTAL || iHatch > HS_DIAGCROSS)
        return Fail<HBRUSH>(ERROR_INVALID_PARAMETER, nullptr);
    auto b = std::make_shared<BrushObj>();
    b->style = BS_HATCHED;
    b->hatch = iHatch;
    b->color = color & 0x00FFFFFF;
    return static_cast<HBRUSH>(AddObject(b));
}

// The brush gets its own copy of the pixels, so the bitmap can be changed or deleted afterwards
// without affecting it.
HBRUSH CreatePatternBrush(HBITMAP hbm) {
    GDI_LOCK;
    BitmapObj* bmp = FindBitmap(hbm);
    if (!bmp)
        return Fail<HBRUSH>(ERROR_INVALID_HANDLE, nullptr);
    // Brings in what the program may have written to a DIB section's bits, which the copy from the
    // surface would otherwise miss.
    bmp->SyncIn();
    auto b = std::make_shared<BrushObj>();
    b->style = BS_PATTERN;
    b->monoPattern = bmp->mono;
    b->pattern = std::make_shared<Surface>(bmp->Width(), bmp->Height());
    for (int y = 0; y < bmp->Height(); ++y)
        std::memcpy(b->pattern->Row(y), bmp->surface->Row(y), bmp->Width() * 4u);
    return static_cast<HBRUSH>(AddObject(b));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* plbrush) {
    if (!plbrush)
        return Fail<HBRUSH>(ERROR_INVALID_PARAMETER, nullptr);
    // lbHatch means different things: a hatch style for BS_HATCHED, a bitmap handle for
    // BS_PATTERN, and nothing for the other two.
    switch (plbrush->lbStyle) {
    case BS_SOLID:
        return CreateSolidBrush(plbrush->lbColor);
    case BS_NULL:
        // This is the shared stock brush and not a new one; deleting it does no harm, as
        // DeleteObject leaves stock objects in place.
        return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    case BS_HATCHED:
        return CreateHatchBrush(static_cast<int>(plbrush->lbHatch), plbrush->lbColor);
    case BS_PATTERN:
        return CreatePatternBrush(reinterpret_cast<HBITMAP>(plbrush->lbHatch));
    default:
        return Fail<HBRUSH>(ERROR_INVALID_PARAMETER, nullptr);
    }
}

HPALETTE CreatePalette(const LOGPALETTE* plpal) {
    GDI_LOCK;
    if (!plpal || plpal->palVersion != 0x300)
        return Fail<HPALETTE>(ERROR_INVALID_PARAMETER, nullptr);
    auto p = std::make_shared<PaletteObj>();
    // palNumEntries is trusted as the length of the array, so the caller's memory must hold that
    // many entries.
    p->entries.assign(plpal->palPalEntry, plpal->palPalEntry + plpal->palNumEntries);
    return static_cast<HPALETTE>(AddObject(p));
}

// Without a buffer the result is the palette's size. Otherwise it is the number copied, cut at the
// palette's end: from 256 entries, asking for 10 from 250 on gives 6, and a start past the end
// gives 0.
UINT GetPaletteEntries(HPALETTE hpal, UINT iStart, UINT cEntries, LPPALETTEENTRY pPalEntries) {
    GDI_LOCK;
    PaletteObj* p = FindPalette(hpal);
    if (!p)
        return Fail<UINT>(ERROR_INVALID_HANDLE, 0);
    if (!pPalEntries)
        return static_cast<UINT>(p->entries.size());
    UINT n = 0;
    for (UINT i = iStart; i < p->entries.size() && n < cEntries; ++i, ++n)
        pPalEntries[n] = p->entries[i];
    return n;
}

// The last parameter is ignored. Palettes are selected here, as SelectObject refuses them.
HPALETTE SelectPalette(HDC hdc, HPALETTE hPal, BOOL) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    PaletteObj* p = FindPalette(hPal);
    if (!dc || !p)
        return Fail<HPALETTE>(ERROR_INVALID_HANDLE, nullptr);
    // Selecting the palette that is already there lowers and raises the same count, which leaves
    // it unchanged.
    HGDIOBJ old = dc->st.palette;
    if (auto o = FindObject(old))
        o->selections--;
    p->selections++;
    dc->st.palette = hPal;
    return static_cast<HPALETTE>(old);
}

UINT RealizePalette(HDC hdc) {
    GDI_LOCK;
    if (!FindDC(hdc))
        return GDI_ERROR;
    return 0; // a true-colour device maps no palette entries
}

// Puts the object in the slot for its type and returns the handle that was there, which the caller
// needs to restore it. Counts of the old and new object are kept in step so that DeleteObject
// knows what is in use.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return nullptr;
    auto obj = FindObject(h);
    if (!obj)
        return Fail<HGDIOBJ>(ERROR_INVALID_HANDLE, nullptr);
    HGDIOBJ* slot = nullptr;
    switch (obj->type) {
    case OBJ_PEN:
        slot = &dc->st.pen;
        break;
    case OBJ_BRUSH:
        slot = &dc->st.brush;
        break;
    case OBJ_FONT:
        slot = &dc->st.font;
        break;
    case OBJ_REGION: {
        // A region is not kept by handle: it becomes the clip region, and the result is the
        // region's kind in place of an old object.
        int r = SelectClipRgn(hdc, static_cast<HRGN>(h));
        return r == ERROR ? HGDI_ERROR : reinterpret_cast<HGDIOBJ>(static_cast<std::intptr_t>(r));
    }
    case OBJ_BITMAP: {
        auto* bmp = static_cast<BitmapObj*>(obj.get());
        if (dc->kind != DCKind::Memory)
            return Fail<HGDIOBJ>(ERROR_INVALID_PARAMETER, nullptr);
        // Selecting a bitmap again into the DC that already holds it is allowed, and so is the
        // stock bitmap in any number of memory DCs.
        if (bmp->selectedInto && bmp->selectedInto != hdc && !bmp->stock)
            return Fail<HGDIOBJ>(ERROR_INVALID_PARAMETER, nullptr); // one DC at a time
        // The old bitmap is released before the new one is marked. In the other order, selecting
        // the same bitmap again would clear its own mark.
        if (BitmapObj* old = dc->Bitmap(); old && !old->stock)
            old->selectedInto = nullptr;
        if (!bmp->stock)
            bmp->selectedInto = hdc;
        // Drawing goes through this surface, so it must change together with the handle in the
        // slot.
        dc->surface = bmp->surface;
        slot = &dc->st.bitmap;
        break;
    }
    default:
        return Fail<HGDIOBJ>(ERROR_INVALID_PARAMETER, nullptr);
    }
    HGDIOBJ old = *slot;
    // Nothing to count when the object is selected already.
    if (old == h)
        return old;
    if (auto o = FindObject(old))
        o->selections--;
    obj->selections++;
    *slot = h;
    return old;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return nullptr;
    switch (type) {
    case OBJ_PEN:
        return dc->st.pen;
    case OBJ_BRUSH:
        return dc->st.brush;
    case OBJ_FONT:
        return dc->st.font;
    case OBJ_PAL:
        return dc->st.palette;
    case OBJ_BITMAP:
        // Other DCs have no selected bitmap, which gives null without an error.
        return dc->kind == DCKind::Memory ? dc->st.bitmap : nullptr;
    default:
        return Fail<HGDIOBJ>(ERROR_INVALID_PARAMETER, nullptr);
    }
}

int GetObjectA(HANDLE h, int c, LPVOID pv) {
    GDI_LOCK;
    auto obj = FindObject(h);
    if (!obj)
        return Fail<int>(ERROR_INVALID_HANDLE, 0);
    // Without a buffer this returns the size needed; with one it copies as much as fits and
    // returns that number. A buffer of zero or negative size gets nothing and returns 0.
    auto put = [&](const void* data, int size) {
        if (!pv)
            return size;
        int n = c < size ? c : size;
        if (n <= 0)
            return 0;
        std::memcpy(pv, data, static_cast<size_t>(n));
        return n;
    };
    switch (obj->type) {
    case OBJ_PEN: {
        auto* p = static_cast<PenObj*>(obj.get());
        LOGPEN lp{p->style, POINT{p->width, 0}, p->color};
        return put(&lp, sizeof lp);
    }
    case OBJ_BRUSH: {
        auto* b = static_cast<BrushObj*>(obj.get());
        LOGBRUSH lb{b->style, b->color, static_cast<ULONG_PTR>(b->hatch)};
        return put(&lb, sizeof lb);
    }
    case OBJ_FONT:
        return put(&static_cast<FontObj*>(obj.get())->lf, sizeof(LOGFONTA));
    case OBJ_PAL: {
        // For a palette just the number of entries is given; the colours come from
        // GetPaletteEntries.
        WORD n = static_cast<WORD>(static_cast<PaletteObj*>(obj.get())->entries.size());
        return put(&n, sizeof n);
    }
    case OBJ_BITMAP: {
        auto* b = static_cast<BitmapObj*>(obj.get());
        DIBSECTION ds{};
        ds.dsBm.bmWidth = b->Width();
        ds.dsBm.bmHeight = b->Height();
        ds.dsBm.bmPlanes = 1;
        ds.dsBm.bmBitsPixel = static_cast<WORD>(b->bitsPixel);
        if (b->dib) {
            ds.dsBm.bmWidthBytes = static_cast<LONG>(b->stride);
            ds.dsBm.bmBits = b->bits.get();
            ds.dsBmih = b->header;
            ds.dsBmih.biSizeImage = static_cast<DWORD>(b->stride * b->Height());
            std::memcpy(ds.dsBitfields, b->masks, sizeof ds.dsBitfields);
            // The full DIBSECTION is given only to a buffer with room for it. A smaller one gets
            // the BITMAP at its start, and a size query also answers with the BITMAP's size, even
            // for a DIB section.
            if (pv && c >= static_cast<int>(sizeof(DIBSECTION)))
                return put(&ds, sizeof ds);
        } else {
            // Rows of a plain bitmap are padded to two bytes: 17 pixels at 1 bit give 32 / 16 = 2
            // words, so 4 bytes. Its bits pointer stays null.
            ds.dsBm.bmWidthBytes = ((b->Width() * b->bitsPixel + 15) / 16) * 2;
        }
        return put(&ds.dsBm, sizeof(BITMAP));
    }
    default:
        return Fail<int>(ERROR_INVALID_HANDLE, 0);
    }
}
