// The system's stock property pages, for the objects in a property frame: the font page edits the stock Font
// property (face, size, bold, italic, underline, strikethrough), the colour page the stock colour properties
// (BackColor, ForeColor) that the objects answer. Changes reach the objects on Apply, as property puts.
#include "com/dispatch.h"
#include "com/objbase.h"
#include "com/oleauto.h"
#include "com/olectl.h"
#include "com/oleidl.h"
#include "com/refcounted.h"
#include "com/server.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#pragma push_macro("TranslateAccelerator")
#undef TranslateAccelerator

namespace {

// DllGetClassObject compares against these ids and kRegistrations writes them to the registry, so
// the two uses have to stay in step.
constexpr CLSID CLSID_StockFontPage = {0x0BE35200, 0x8F91, 0x11CE, {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
constexpr CLSID CLSID_StockColorPage = {0x0BE35201, 0x8F91, 0x11CE, {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};

// Raised by each page's constructor and lowered by its destructor, and also handed to the class
// factories; DllCanUnloadNow reports S_OK only while it reads zero.
std::atomic<LONG> g_serverCount{0};

// Both DllRegisterServer and DllUnregisterServer walk this table, so a page added here also needs
// its branch in DllGetClassObject.
const telvio::com::ClassRegistration kRegistrations[] = {
    {CLSID_StockFontPage, "Standard Font Property Page", nullptr, nullptr, "Apartment"},
    {CLSID_StockColorPage, "Standard Color Property Page", nullptr, nullptr, "Apartment"},
};

// The page's controls.
constexpr int kFaceList = 201, kSizeEdit = 202, kBold = 203, kItalic = 204, kUnderline = 205, kStrike = 206;
// The ids differ from the font page's because each OnCommand tells its controls apart by id alone.
constexpr int kPropertyList = 301, kColorList = 302, kRed = 303, kGreen = 304, kBlue = 305;
// Reported to the frame by GetPageInfo. Both Build methods place their controls by fixed
// coordinates inside this area; the colour list, for example, ends at x = 130 + 110 = 240.
constexpr SIZE kPageSize = {250, 150};
constexpr char kPageClass[] = "StockPropertyPage";

const char* const kFaces[] = {"Arial", "Courier New", "MS Sans Serif", "Tahoma", "Times New Roman", "Verdana"};

struct NamedColor {
    const char* name;
    COLORREF color;
};
// The list box shows these in this order, and OnCommand uses the selected index directly as an
// index into this array.
const NamedColor kColors[] = {
    {"Black", RGB(0, 0, 0)},
    {"White", RGB(255, 255, 255)},
    {"Red", RGB(255, 0, 0)},
    {"Green", RGB(0, 255, 0)},
    {"Blue", RGB(0, 0, 255)},
    {"Yellow", RGB(255, 255, 0)},
    {"Magenta", RGB(255, 0, 255)},
    {"Cyan", RGB(0, 255, 255)},
    {"Gray", RGB(128, 128, 128)},
    {"Dark Red", RGB(128, 0, 0)},
    {"Dark Green", RGB(0, 128, 0)},
    {"Dark Blue", RGB(0, 0, 128)},
    {"Light Gray", RGB(192, 192, 192)},
};

// What both pages share: the site, the objects, the page window, the dirty state.
class StockPage : public telvio::com::RefCounted<telvio::com::Answers<IPropertyPage, IID_IPropertyPage>> {
public:
    StockPage(const char16_t* title) : title_(title) { ++g_serverCount; }

    // A page holds one site at a time: a second non-null site is refused until a null one has
    // released the first. The reference taken here is dropped by that null call or by the
    // destructor.
    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override {
        if (site && site_)
            return E_UNEXPECTED;
        if (site_)
            site_->Release();
        site_ = site;
        if (site_)
            site_->AddRef();
        return S_OK;
    }
    // Creates the page window as a hidden child of the frame's window, then fills it. Show makes
    // it visible, and Deactivate has to come before another Activate.
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL) override {
        if (!rect)
            return E_POINTER;
        if (window_)
            return E_UNEXPECTED;
        HINSTANCE instance = GetModuleHandleA(nullptr);
        WNDCLASSA wc{};
        wc.lpfnWndProc = &StockPage::WindowProc;
        wc.hInstance = instance;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
        wc.lpszClassName = kPageClass;
        RegisterClassA(&wc); // already there while another stock page has a window
        // The last argument reaches WindowProc in WM_NCCREATE, which is how messages find their
        // way back to this object. It is passed as a StockPage pointer, the same type WindowProc
        // casts it back to.
        window_ = CreateWindowExA(WS_EX_CONTROLPARENT, kPageClass, "", WS_CHILD, rect->left, rect->top,
                                  rect->right - rect->left, rect->bottom - rect->top, parent, nullptr, instance, this);
        if (!window_)
            return E_FAIL;
        // The controls must exist before Load, which addresses them by id through window_.
        Build();
        Load();
        return S_OK;
    }
    STDMETHODIMP Deactivate() override {
        if (!window_)
            return E_UNEXPECTED;
        // The child controls are destroyed with their parent; clearing window_ afterwards lets
        // Activate build them anew and keeps SetObjects from loading into a window that is gone.
        DestroyWindow(window_);
        window_ = nullptr;
        return S_OK;
    }
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override {
        if (!info)
            return E_POINTER;
        // The title is returned in task memory that the caller frees. The length excludes the
        // terminator, so "Font" gives n = 4 and five characters are allocated and copied.
        const size_t n = std::char_traits<char16_t>::length(title_);
        auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc((n + 1) * sizeof(OLECHAR)));
        if (!text)
            return E_OUTOFMEMORY;
        std::char_traits<char16_t>::copy(text, title_, n + 1);
        info->cb = sizeof *info;
        info->pszTitle = text;
        info->size = kPageSize;
        info->pszDocString = nullptr;
        info->pszHelpFile = nullptr;
        info->dwHelpContext = 0;
        return S_OK;
    }
    // Replaces the whole set: the references to the former objects go first, so a count of zero
    // simply empties the page's list.
    STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override {
        for (IDispatch* d : objects_)
            d->Release();
        objects_.clear();
        if (count > 0 && !objects)
            return E_POINTER;
        for (ULONG i = 0; i < count; ++i) {
            IDispatch* d = nullptr;
            // Objects without IDispatch are left out, since properties are read and written only
            // through it. The reference from QueryInterface stays with objects_ until the next
            // SetObjects or the destructor.
            if (objects[i] && SUCCEEDED(objects[i]->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))))
                objects_.push_back(d);
        }
        // Without a window there is nothing to fill yet; Activate calls Load itself.
        if (window_)
            Load();
        return S_OK;
    }
    STDMETHODIMP Show(UINT command) override {
        if (!window_)
            return E_UNEXPECTED;
        ShowWindow(window_, static_cast<int>(command));
        return S_OK;
    }
    STDMETHODIMP Move(LPCRECT rect) override {
        if (!window_ || !rect)
            return E_UNEXPECTED;
        MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
        return S_OK;
    }
    STDMETHODIMP IsPageDirty() override { return dirty_ ? S_OK : S_FALSE; }
    // A clean page succeeds without touching the objects. If Save fails, the page stays dirty and
    // the frame gets the error.
    STDMETHODIMP Apply() override {
        if (!dirty_)
            return S_OK;
        const HRESULT hr = Save();
        if (SUCCEEDED(hr))
            SetDirty(false);
        return hr;
    }
    STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
    // S_FALSE tells the frame that the page did not handle the key message.
    STDMETHODIMP TranslateAccelerator(LPMSG) override { return S_FALSE; }

protected:
    // Protected, so a page ends through its reference count and not through a direct delete.
    ~StockPage() override {
        for (IDispatch* d : objects_)
            d->Release();
        if (site_)
            site_->Release();
        --g_serverCount;
    }

    // The derived page's part: Build creates the controls, Load fills them from the objects,
    // OnCommand marks edits, and Save writes to the objects. WindowProc does not call OnCommand
    // while loading_ is set.
    virtual void Build() = 0;
    virtual void Load() = 0;
    virtual HRESULT Save() = 0;
    virtual void OnCommand(int id, int code) = 0;

    // For a child window the menu parameter carries the control id, which Item later looks up.
    // Labels pass -1, as nothing looks them up. The font is set explicitly because a new control
    // otherwise draws with the system font.
    HWND Control(const char* cls, const char* text, DWORD style, int x, int y, int w, int h, int id) {
        HWND c = CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, window_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
        SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        return c;
    }
    HWND Item(int id) const { return GetDlgItem(window_, id); }
    // The site is told on each call, even when the state is unchanged; without a site only the
    // flag is kept.
    void SetDirty(bool dirty) {
        dirty_ = dirty;
        if (site_)
            site_->OnStatusChange(dirty ? PROPPAGESTATUS_DIRTY : PROPPAGESTATUS_CLEAN);
    }
    // An empty or non-numeric text reads as 0, so callers check the range themselves.
    int ItemInt(int id) const {
        char text[32] = {};
        GetWindowTextA(Item(id), text, sizeof text);
        return std::atoi(text);
    }
    void SetItemInt(int id, long value) {
        char text[32];
        std::snprintf(text, sizeof text, "%ld", value);
        SetWindowTextA(Item(id), text);
    }

    // Each entry holds one reference. Load reads from the first object only, while Save writes to
    // all of them.
    std::vector<IDispatch*> objects_;
    HWND window_ = nullptr;
    bool loading_ = false; // control changes while the page fills itself are no edits

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == WM_NCCREATE) {
            // Stored at the window's first creation stage so that later commands find the page.
            // The message still goes on to DefWindowProcA, whose result lets the creation
            // continue.
            auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
            SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        } else if (msg == WM_COMMAND) {
            auto* page = reinterpret_cast<StockPage*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
            // Setting an edit's text sends EN_CHANGE just as typing does; this check keeps the
            // page's own filling from marking it dirty.
            if (page && !page->loading_)
                page->OnCommand(LOWORD(wParam), HIWORD(wParam));
            return 0;
        }
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }

    const char16_t* title_;
    IPropertyPageSite* site_ = nullptr;
    bool dirty_ = false;
};

// The font of the first object, as an IFont with a reference; null when it has none.
IFont* FontOf(IDispatch* object) {
    VARIANT v;
    VariantInit(&v);
    if (FAILED(telvio::com::InvokeDispatch(object, DISPID_FONT, DISPATCH_PROPERTYGET, &v)))
        return nullptr;
    IFont* font = nullptr;
    // Both variant types keep their pointer in the same union slot, so punkVal serves for either.
    // QueryInterface gives the font a reference of its own, which outlasts the VariantClear below.
    if ((v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) && v.punkVal)
        v.punkVal->QueryInterface(IID_IFont, reinterpret_cast<void**>(&font));
    VariantClear(&v);
    return font;
}

// Shows the first object's font and, on Apply, puts the chosen face, size and styles on every
// object that has a font. The pending edits live in the controls alone, so Save reads them back
// from there.
class FontPage final : public StockPage {
public:
    FontPage() : StockPage(u"Font") {}
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // The reference held during QueryInterface keeps the page alive. On success the caller's
        // reference remains after Release; on failure Release drops the last one and the page
        // goes.
        auto* page = new FontPage;
        page->AddRef();
        const HRESULT hr = page->QueryInterface(riid, ppv);
        page->Release();
        return hr;
    }

private:
    void Build() override {
        Control("STATIC", "Font:", 0, 8, 8, 60, 14, -1);
        // For a drop-down combo box the height of 120 includes the opened list, not just the
        // closed field.
        HWND faces = Control("COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 8, 24, 150, 120, kFaceList);
        for (const char* f : kFaces)
            SendMessageA(faces, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f));
        Control("STATIC", "Size:", 0, 170, 8, 60, 14, -1);
        Control("EDIT", "", WS_BORDER | WS_TABSTOP | ES_NUMBER, 170, 24, 50, 20, kSizeEdit);
        Control("BUTTON", "Bold", BS_AUTOCHECKBOX | WS_TABSTOP, 8, 56, 100, 18, kBold);
        Control("BUTTON", "Italic", BS_AUTOCHECKBOX | WS_TABSTOP, 8, 78, 100, 18, kItalic);
        Control("BUTTON", "Underline", BS_AUTOCHECKBOX | WS_TABSTOP, 120, 56, 110, 18, kUnderline);
        Control("BUTTON", "Strikethrough", BS_AUTOCHECKBOX | WS_TABSTOP, 120, 78, 110, 18, kStrike);
    }
    void Load() override {
        if (objects_.empty())
            return;
        // The font comes with a reference that is released at the end of Load; when there is none,
        // the controls stay as they are.
        IFont* font = FontOf(objects_[0]);
        if (!font)
            return;
        loading_ = true;
        BSTR name = nullptr;
        if (SUCCEEDED(font->get_Name(&name)) && name) {
            const std::string face = telvio::com::BstrToAnsi(name);
            // A start index of -1 searches the whole list, and the match covers the full name
            // regardless of case.
            LRESULT at = SendMessageA(Item(kFaceList), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                      reinterpret_cast<LPARAM>(face.c_str()));
            // A face outside kFaces is added to the list, so the object's present font can be
            // selected and Save puts back the same name.
            if (at == CB_ERR)
                at = SendMessageA(Item(kFaceList), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(face.c_str()));
            SendMessageA(Item(kFaceList), CB_SETCURSEL, static_cast<WPARAM>(at), 0);
            SysFreeString(name);
        }
        CY size{};
        // CY counts ten-thousandths, and adding 5000 rounds to whole points: 8.25 points is 82500,
        // plus 5000 is 87500, which divides to 8; 8.5 points gives 90000 and shows as 9.
        if (SUCCEEDED(font->get_Size(&size)))
            SetItemInt(kSizeEdit, static_cast<long>((size.int64 + 5000) / 10000));
        // Takes the getter as a member pointer so that the four styles share one path. A getter
        // that fails without setting its value leaves the box unchecked.
        auto check = [&](int id, HRESULT (IFont::*get)(BOOL*)) {
            BOOL on = FALSE;
            (font->*get)(&on);
            SendMessageA(Item(id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
        };
        check(kBold, &IFont::get_Bold);
        check(kItalic, &IFont::get_Italic);
        check(kUnderline, &IFont::get_Underline);
        check(kStrike, &IFont::get_Strikethrough);
        font->Release();
        loading_ = false;
    }
    void OnCommand(int id, int code) override {
        // Only these notifications are edits; others, such as focus changes or the list dropping
        // down, must not make the page dirty.
        if ((id == kFaceList && code == CBN_SELCHANGE) || (id == kSizeEdit && code == EN_CHANGE) ||
            ((id == kBold || id == kItalic || id == kUnderline || id == kStrike) && code == BN_CLICKED))
            SetDirty(true);
    }
    HRESULT Save() override {
        char face[LF_FACESIZE] = {};
        const LRESULT at = SendMessageA(Item(kFaceList), CB_GETCURSEL, 0, 0);
        // With no face selected the buffer stays empty, and each object then keeps its own face
        // name.
        if (at != CB_ERR)
            SendMessageA(Item(kFaceList), CB_GETLBTEXT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(face));
        // An empty size field reads as 0 and is refused here, before any object has been changed.
        const int points = ItemInt(kSizeEdit);
        if (points <= 0 || points > 1638)
            return E_INVALIDARG;
        auto checked = [&](int id) { return SendMessageA(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED ? TRUE : FALSE; };
        HRESULT result = S_OK;
        for (IDispatch* object : objects_) {
            IFont* font = FontOf(object);
            // An object without a font is passed over and does not count as a failure.
            if (!font)
                continue;
            // A clone carries the change, put back as the object's font so it takes a copy of its own.
            IFont* changed = nullptr;
            if (SUCCEEDED(font->Clone(&changed)) && changed) {
                if (face[0]) {
                    BSTR name = telvio::com::AnsiToBstr(face);
                    changed->put_Name(name);
                    SysFreeString(name);
                }
                CY size{};
                // The reverse of the scaling in Load: 12 points becomes 120000.
                size.int64 = static_cast<LONGLONG>(points) * 10000;
                changed->put_Size(size);
                changed->put_Bold(checked(kBold));
                changed->put_Italic(checked(kItalic));
                changed->put_Underline(checked(kUnderline));
                changed->put_Strikethrough(checked(kStrike));
                IDispatch* disp = nullptr;
                // IFontDisp derives from IDispatch, so the result can be carried in a VT_DISPATCH
                // variant.
                changed->QueryInterface(IID_IFontDisp, reinterpret_cast<void**>(&disp));
                if (disp) {
                    VARIANT arg;
                    VariantInit(&arg);
                    arg.vt = VT_DISPATCH;
                    arg.pdispVal = disp;
                    const HRESULT hr =
                        telvio::com::InvokeDispatch(object, DISPID_FONT, DISPATCH_PROPERTYPUT, nullptr, &arg, 1);
                    // A failure does not stop the loop: the remaining objects still get the font,
                    // and the last error is returned.
                    if (FAILED(hr))
                        result = hr;
                    // Releases the reference that arg merely borrows. Clearing arg as well would
                    // release it twice.
                    disp->Release();
                }
                changed->Release();
            }
            font->Release();
        }
        return result;
    }
};

struct ColorProperty {
    DISPID id;
    const char* name;
};
// The properties the page offers, in the order they appear in its combo box; Load drops those that
// the first object does not answer.
const ColorProperty kColorProperties[] = {{DISPID_BACKCOLOR, "BackColor"}, {DISPID_FORECOLOR, "ForeColor"}};

// Keeps one pending colour per property, so the user can switch between properties before Apply.
// The combo box picks the property, and the list or the three number fields set its colour. Save
// writes only the properties marked as changed, to all objects.
class ColorPage final : public StockPage {
public:
    ColorPage() : StockPage(u"Color") {}
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* page = new ColorPage;
        page->AddRef();
        const HRESULT hr = page->QueryInterface(riid, ppv);
        page->Release();
        return hr;
    }

private:
    void Build() override {
        Control("STATIC", "Property Name:", 0, 8, 8, 110, 14, -1);
        Control("COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 8, 24, 110, 100, kPropertyList);
        Control("STATIC", "System Color:", 0, 130, 8, 110, 14, -1);
        HWND colors =
            Control("LISTBOX", "", WS_BORDER | WS_VSCROLL | LBS_NOTIFY | WS_TABSTOP, 130, 24, 110, 90, kColorList);
        // The list box has no sorting style, so its indexes stay equal to those of kColors.
        for (const NamedColor& c : kColors)
            SendMessageA(colors, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(c.name));
        Control("STATIC", "Red, green, blue:", 0, 8, 56, 110, 14, -1);
        Control("EDIT", "", WS_BORDER | WS_TABSTOP | ES_NUMBER, 8, 72, 34, 20, kRed);
        Control("EDIT", "", WS_BORDER | WS_TABSTOP | ES_NUMBER, 46, 72, 34, 20, kGreen);
        Control("EDIT", "", WS_BORDER | WS_TABSTOP | ES_NUMBER, 84, 72, 34, 20, kBlue);
    }
    void Load() override {
        loading_ = true;
        // Load runs again when the objects change, so the combo box and the two containers are
        // emptied together before being refilled.
        SendMessageA(Item(kPropertyList), CB_RESETCONTENT, 0, 0);
        shown_.clear();
        values_.clear();
        if (!objects_.empty()) {
            for (const ColorProperty& p : kColorProperties) {
                VARIANT v;
                VariantInit(&v);
                // The colour may arrive in another numeric type; the conversion in place makes
                // lVal valid. A property that cannot be read or converted is not listed.
                if (SUCCEEDED(telvio::com::InvokeDispatch(objects_[0], p.id, DISPATCH_PROPERTYGET, &v)) &&
                    SUCCEEDED(VariantChangeType(&v, &v, 0, VT_I4))) {
                    SendMessageA(Item(kPropertyList), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p.name));
                    // Pushed right after the combo box entry, so that position n in the box is
                    // shown_[n].
                    shown_.push_back(p.id);
                    values_[p.id] = static_cast<COLORREF>(v.lVal);
                }
                VariantClear(&v);
            }
        }
        if (!shown_.empty())
            SendMessageA(Item(kPropertyList), CB_SETCURSEL, 0, 0);
        // Selecting by message sends no CBN_SELCHANGE, so the number fields have to be filled
        // explicitly.
        ShowSelected();
        loading_ = false;
    }
    // Maps the combo box position to a property id. No selection gives a negative index and so
    // DISPID_UNKNOWN, which callers must check before storing a colour.
    DISPID Selected() const {
        const LRESULT at = SendMessageA(Item(kPropertyList), CB_GETCURSEL, 0, 0);
        return at >= 0 && static_cast<size_t>(at) < shown_.size() ? shown_[static_cast<size_t>(at)] : DISPID_UNKNOWN;
    }
    void ShowSelected() {
        const DISPID id = Selected();
        // With no property selected the fields show 0, 0, 0; testing first also keeps the map
        // lookup from adding an entry for DISPID_UNKNOWN.
        const COLORREF c = id == DISPID_UNKNOWN ? 0 : values_[id];
        // Load calls this with the flag already set, so the former value is restored rather than
        // simply cleared; otherwise the rest of Load would count as user input.
        const bool was = loading_;
        loading_ = true;
        // Dark Red, for example, splits into 128, 0 and 0.
        SetItemInt(kRed, GetRValue(c));
        SetItemInt(kGreen, GetGValue(c));
        SetItemInt(kBlue, GetBValue(c));
        loading_ = was;
    }
    void OnCommand(int id, int code) override {
        if (id == kPropertyList && code == CBN_SELCHANGE) {
            ShowSelected();
        } else if (id == kColorList && code == LBN_SELCHANGE) {
            const LRESULT at = SendMessageA(Item(kColorList), LB_GETCURSEL, 0, 0);
            // LB_GETCURSEL returns a negative value when nothing is selected, so both ends are
            // checked before indexing.
            if (at >= 0 && static_cast<size_t>(at) < std::size(kColors))
                Set(kColors[at].color);
        } else if ((id == kRed || id == kGreen || id == kBlue) && code == EN_CHANGE) {
            const int r = ItemInt(kRed), g = ItemInt(kGreen), b = ItemInt(kBlue);
            // The three fields are taken together: if one is outside 0 to 255, the stored colour
            // is left untouched. An emptied field counts as 0.
            if (r >= 0 && r <= 255 && g >= 0 && g <= 255 && b >= 0 && b <= 255) {
                const DISPID p = Selected();
                if (p != DISPID_UNKNOWN) {
                    values_[p] = RGB(r, g, b);
                    changed_[p] = true;
                    SetDirty(true);
                }
            }
        }
    }
    // Takes a colour picked from the list. The new value is stored before ShowSelected, which
    // reads it back from values_ to refresh the number fields.
    void Set(COLORREF c) {
        const DISPID p = Selected();
        if (p == DISPID_UNKNOWN)
            return;
        values_[p] = c;
        changed_[p] = true;
        ShowSelected();
        SetDirty(true);
    }
    HRESULT Save() override {
        HRESULT result = S_OK;
        for (const auto& [id, changed] : changed_) {
            if (!changed)
                continue;
            // One variant serves all objects for this property; a VT_I4 owns no memory, so it
            // needs no clearing.
            VARIANT arg;
            VariantInit(&arg);
            arg.vt = VT_I4;
            arg.lVal = static_cast<LONG>(values_[id]);
            for (IDispatch* object : objects_) {
                const HRESULT hr = telvio::com::InvokeDispatch(object, id, DISPATCH_PROPERTYPUT, nullptr, &arg, 1);
                // The other objects and properties are still written after a failure; the last
                // error is what Apply returns.
                if (FAILED(hr))
                    result = hr;
            }
        }
        changed_.clear();
        return result;
    }

    // Property ids in combo box order, rebuilt by Load.
    std::vector<DISPID> shown_;
    // The colour shown for each listed property: the first object's value from Load, then whatever
    // the user picks.
    std::map<DISPID, COLORREF> values_;
    // Marks the properties edited by the user; without it, Apply would also put the first object's
    // unedited colours on all the others.
    std::map<DISPID, bool> changed_;
};

} // namespace

#pragma pop_macro("TranslateAccelerator")

// The page class names this module's window procedure: a module unloaded and loaded again (at another address)
// must not leave it behind, or the next page's window would call into the module that went. At the process's
// end (reserved not null) the window manager may be gone already, and the class goes with the process.
extern "C" __attribute__((visibility("default"))) BOOL DllMain(HMODULE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && !reserved)
        UnregisterClassA(kPageClass, GetModuleHandleA(nullptr));
    return TRUE;
}

// The out pointer is cleared before the class is looked up, so an unknown class id leaves the
// caller with null and CLASS_E_CLASSNOTAVAILABLE.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (IsEqualCLSID(rclsid, CLSID_StockFontPage))
        return telvio::com::ClassFactory::Create(&FontPage::Create, &g_serverCount, riid, ppv);
    if (IsEqualCLSID(rclsid, CLSID_StockColorPage))
        return telvio::com::ClassFactory::Create(&ColorPage::Create, &g_serverCount, riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return g_serverCount.load() == 0 ? S_OK : S_FALSE;
}

// After the first failure the remaining entries are skipped and that error is returned; entries
// already written are not taken back.
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    HRESULT hr = S_OK;
    for (const auto& r : kRegistrations)
        if (SUCCEEDED(hr))
            hr = telvio::com::RegisterInprocServer(reinterpret_cast<const void*>(&DllRegisterServer), r);
    return hr;
}

// Unlike registration, this goes on after a failure so that as much as possible is removed, and
// returns the first error met.
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    HRESULT hr = S_OK;
    for (const auto& r : kRegistrations)
        if (HRESULT one = telvio::com::UnregisterInprocServer(r); FAILED(one) && SUCCEEDED(hr))
            hr = one;
    return hr;
}
