/*
 * Hosts OLE controls in a window and keeps one container for each such window in a per-thread map.
 * A dialog item whose class names a control goes to CreateDialogItemControl, which finds or makes
 * the dialog's container, adds a site and has the site create the control. The container owns its
 * sites; DestroySite removes one and, when it was the last, also drops the container from the map
 * and so deletes it. GetAmbientProp answers a site's questions about the surroundings from the
 * window's own colours and font and from fixed values.
 */
#include "mfc/COleControlContainer.h"

#include "mfc/CWnd.h"

#include "com/objbase.h"
#include "com/olectl.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unordered_map>

namespace {

// This thread's containers by window. Never destroyed: controls still hosted at the thread's end are not
// closed after their modules may have gone.
std::unordered_map<HWND, std::unique_ptr<COleControlContainer>>& Containers() {
    thread_local auto* containers = new std::unordered_map<HWND, std::unique_ptr<COleControlContainer>>;
    return *containers;
}

VARIANT BoolVariant(bool value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// VT_I4 also carries the colours, since an OLE_COLOR is a 32-bit value.
VARIANT LongVariant(LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

// The window's font as an OLE font object, the GUI font when it has none.
HRESULT FontOf(HWND hWnd, IFontDisp** font) {
    auto hFont = reinterpret_cast<HFONT>(::SendMessageA(hWnd, WM_GETFONT, 0, 0));
    if (!hFont)
        hFont = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    LOGFONTA logFont = {};
    if (!hFont || ::GetObjectA(hFont, sizeof logFont, &logFont) == 0)
        return E_FAIL;
    // The screen's dots per inch turn the pixel height into points: lfHeight -13 at 96 dpi gives
    // 13 * 72 * 10000 / 96 = 97500, which is 9.75 points.
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    // FONTDESC only points at the face name, so this string has to live until
    // OleCreateFontIndirect has returned.
    std::u16string face = telvio::com::AnsiToWide(logFont.lfFaceName);
    FONTDESC desc = {};
    desc.cbSizeofstruct = sizeof desc;
    desc.lpstrName = face.data();
    // Points times 10000 from the height in pixels.
    desc.cySize.int64 = static_cast<LONGLONG>(std::abs(logFont.lfHeight)) * 72 * 10000 / (dpi > 0 ? dpi : 96);
    desc.sWeight = static_cast<SHORT>(logFont.lfWeight ? logFont.lfWeight : FW_NORMAL);
    desc.sCharset = logFont.lfCharSet;
    desc.fItalic = logFont.lfItalic != 0;
    desc.fUnderline = logFont.lfUnderline != 0;
    desc.fStrikethrough = logFont.lfStrikeOut != 0;
    return OleCreateFontIndirect(&desc, IID_IFontDisp, reinterpret_cast<void**>(font));
}

// Returns the control's window, or null when the class is an ordinal, names no registered control,
// or the control can't be created. The class text is tried as a CLSID string first and as a ProgID
// second.
HWND CreateDialogItemControl(HWND dialog, const telvio::resources::DialogItem& item, HINSTANCE) {
    if (item.windowClass.isOrdinal)
        return nullptr;
    std::u16string name = telvio::com::AnsiToWide(item.windowClass.text);
    CLSID clsid = IID_NULL;
    if (FAILED(CLSIDFromString(name.c_str(), &clsid)) && FAILED(CLSIDFromProgID(name.c_str(), &clsid)))
        return nullptr;
    // Item coordinates are in dialog units; as left, top, right and bottom edges they can be
    // mapped to pixels in one call.
    RECT rect = {item.x, item.y, item.x + item.cx, item.y + item.cy};
    ::MapDialogRect(dialog, &rect);
    COleControlContainer* container = COleControlContainer::FromWindow(dialog, TRUE);
    if (!container)
        return nullptr;
    COleControlSite* site = container->CreateSite();
    const std::string title = item.title.isOrdinal ? std::string() : item.title.text;
    if (FAILED(site->CreateControl(nullptr, clsid, title.c_str(), item.style | WS_CHILD, rect, item.id,
                                   item.creationData.empty() ? nullptr : &item.creationData))) {
        // If this was the container's only site, the container is deleted here too, so neither
        // pointer may be used afterwards.
        container->DestroySite(site);
        return nullptr;
    }
    return site->m_hWnd;
}

} // namespace

COleControlContainer::COleControlContainer(HWND hWnd) : m_hWnd(hWnd) {}

COleControlContainer::~COleControlContainer() {
    // Each site closes its control as it goes.
    auto sites = std::move(m_sites);
    // The list was moved to a local first, so a FindItem or DestroySite that comes back while a
    // control closes doesn't walk the list being cleared.
    sites.clear();
}

// The map belongs to the calling thread, so a container made on another thread is not found. The
// pointer returned stays owned by the map.
COleControlContainer* COleControlContainer::FromWindow(HWND hWnd, BOOL bCreate) {
    if (!hWnd || !::IsWindow(hWnd))
        return nullptr;
    auto& containers = Containers();
    auto it = containers.find(hWnd);
    if (it != containers.end())
        return it->second.get();
    if (!bCreate)
        return nullptr;
    return containers.emplace(hWnd, std::make_unique<COleControlContainer>(hWnd)).first->second.get();
}

COleControlSite* COleControlContainer::CreateSite() {
    m_sites.push_back(std::make_unique<COleControlSite>(this));
    return m_sites.back().get();
}

void COleControlContainer::DestroySite(COleControlSite* pSite) {
    auto it = std::find_if(m_sites.begin(), m_sites.end(), [&](const auto& site) { return site.get() == pSite; });
    if (it == m_sites.end())
        return;
    // The site leaves the list before it is destroyed: closing the control can call back in, and
    // FindItem must not return a half-destroyed site then.
    std::unique_ptr<COleControlSite> site = std::move(*it);
    m_sites.erase(it);
    site.reset();
    if (!m_sites.empty())
        return;
    auto& containers = Containers();
    auto self = containers.find(m_hWnd);
    if (self != containers.end() && self->second.get() == this)
        containers.erase(self); // deletes this
}

COleControlSite* COleControlContainer::FindItem(HWND hWndCtrl) const {
    if (!hWndCtrl)
        return nullptr;
    for (const auto& site : m_sites)
        if (site->m_hWnd == hWndCtrl)
            return site.get();
    return nullptr;
}

// A site without a window is skipped, and with duplicate ids the site created first wins.
COleControlSite* COleControlContainer::FindItem(UINT nID) const {
    for (const auto& site : m_sites)
        if (site->m_hWnd && site->m_nID == nID)
            return site.get();
    return nullptr;
}

CWnd* COleControlContainer::GetWnd() const {
    return CWnd::FromHandlePermanent(m_hWnd);
}

BOOL COleControlContainer::GetAmbientProp(COleControlSite* pSite, DISPID dispid, VARIANT* pvarResult) {
    // The old content of the variant is overwritten, not released. On TRUE the caller owns the
    // result and must clear it, as it may hold a font reference or a string.
    VariantInit(pvarResult);
    switch (dispid) {
    case DISPID_AMBIENT_BACKCOLOR:
    case DISPID_AMBIENT_FORECOLOR: {
        // The colours the window gives its static children.
        HDC dc = ::GetDC(m_hWnd);
        if (!dc)
            return FALSE;
        ::SendMessageA(m_hWnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                       reinterpret_cast<LPARAM>(pSite ? pSite->m_hWnd : nullptr));
        const COLORREF color = dispid == DISPID_AMBIENT_BACKCOLOR ? ::GetBkColor(dc) : ::GetTextColor(dc);
        ::ReleaseDC(m_hWnd, dc);
        *pvarResult = LongVariant(static_cast<LONG>(color));
        return TRUE;
    }
    case DISPID_AMBIENT_FONT: {
        // FontOf's reference passes to the variant, so there is no Release here; VariantClear
        // gives it back.
        IFontDisp* font = nullptr;
        if (FAILED(FontOf(m_hWnd, &font)) || !font)
            return FALSE;
        pvarResult->vt = VT_DISPATCH;
        pvarResult->pdispVal = font;
        return TRUE;
    }
    case DISPID_AMBIENT_DISPLAYNAME:
        pvarResult->vt = VT_BSTR;
        pvarResult->bstrVal = telvio::com::AnsiToBstr(pSite ? static_cast<LPCSTR>(pSite->m_strName) : "");
        return TRUE;
    case DISPID_AMBIENT_LOCALEID:
        // The one locale there is.
        *pvarResult =
            LongVariant(static_cast<LONG>(MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT)));
        return TRUE;
    // User mode is true: hosted controls run rather than being designed, which also fits the false
    // answers for grab handles and hatching below.
    case DISPID_AMBIENT_USERMODE:
        *pvarResult = BoolVariant(true);
        return TRUE;
    case DISPID_AMBIENT_UIDEAD:
    case DISPID_AMBIENT_SHOWGRABHANDLES:
    case DISPID_AMBIENT_SHOWHATCHING:
        *pvarResult = BoolVariant(false);
        return TRUE;
    // FALSE becomes DISP_E_MEMBERNOTFOUND in the site's Invoke, which tells the control to use its
    // own default.
    default:
        return FALSE;
    }
}

// Installs the factory for dialog items; the setting is a plain function pointer, so a repeated
// call changes nothing.
void AfxEnableControlContainer() {
    telvio::user::SetDialogControlFactory(&CreateDialogItemControl);
}
