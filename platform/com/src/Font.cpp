// Font objects: properties, the GDI font made from them, text metrics, and change notification.
#include "ScreenMetrics.h"

#include "com/dispatch.h"
#include "com/olectl.h"
#include "com/refcounted.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

using telvio::com::Answers;
using telvio::com::RefCounted;
using telvio::com::detail::ScaleRounded;

// GDI fonts handed out by font objects, with the holds taken by AddRefHfont. A font retired by its object
// (a property changed, or the object went) is deleted when its last hold goes.
class FontTable {
public:
    static FontTable& Instance() {
        static FontTable* table = new FontTable; // outlives the objects released at exit
        return *table;
    }
    void Add(HFONT font) {
        std::lock_guard<std::mutex> guard(lock_);
        entries_[font] = Entry{};
    }
    // Called when a font object gives up its font. With holds left, the font is marked and the
    // last Unhold deletes it; a handle not in the table is left alone.
    void Retire(HFONT font) {
        std::unique_lock<std::mutex> guard(lock_);
        auto it = entries_.find(font);
        if (it == entries_.end())
            return;
        if (it->second.holds > 0) {
            it->second.retired = true;
            return;
        }
        // The entry goes before DeleteObject. Once the font is deleted GDI may give the same
        // handle value to a new font, and an entry erased later could be that new font's.
        entries_.erase(it);
        guard.unlock();
        DeleteObject(font);
    }
    HRESULT Hold(HFONT font) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = entries_.find(font);
        if (it == entries_.end())
            return E_INVALIDARG;
        ++it->second.holds;
        return S_OK;
    }
    HRESULT Unhold(HFONT font) {
        std::unique_lock<std::mutex> guard(lock_);
        auto it = entries_.find(font);
        if (it == entries_.end() || it->second.holds == 0)
            return E_INVALIDARG;
        // Two holds, then Retire: the first Unhold leaves 1, the second reaches 0 and deletes the
        // font. At 0 without retired the font stays, since its object still uses it.
        if (--it->second.holds == 0 && it->second.retired) {
            entries_.erase(it);
            guard.unlock();
            DeleteObject(font);
        }
        return S_OK;
    }

private:
    struct Entry {
        int holds = 0;
        bool retired = false;
    };
    std::mutex lock_;
    std::map<HFONT, Entry> entries_;
};

// Folds A to Z and nothing else, so "ARIAL" equals "arial" while accented letters must match
// exactly.
bool SameNameNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size())
        return false;
    auto fold = [](char16_t c) { return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

// The properties a font is made from and compared by. Bold has no field of its own: it is read
// from and written to weight. A size of 8.25 points is stored as 82500.
struct FontState {
    std::u16string name;
    LONGLONG size = 0; // CY: points times 10000
    SHORT weight = FW_NORMAL;
    SHORT charset = DEFAULT_CHARSET;
    bool italic = false;
    bool underline = false;
    bool strikethrough = false;
};

// state_ holds the properties and hfont_ a GDI font built from them on first request. A change to
// a property or the ratio hands that font to FontTable::Retire and clears hfont_, so the next
// get_hFont builds a new one. lock_ is released before sinks are called.
class Font final : public RefCounted<Answers<IFont, IID_IFont>, Answers<IFontDisp, IID_IDispatch, IID_IFontDisp>,
                                     Answers<IConnectionPointContainer, IID_IConnectionPointContainer>> {
public:
    explicit Font(const FontState& state) : state_(state), points_(this) {
        auto dpi = telvio::com::detail::ScreenResolution();
        // The starting ratio maps one inch to the screen's vertical resolution; SetRatio replaces
        // it.
        cyLogical_ = dpi.y;
        cyHimetric_ = telvio::com::detail::kHimetricPerInch;
        notify_ = &points_.Add(IID_IPropertyNotifySink);
        BuildTable();
    }

    // ---- IFont
    STDMETHODIMP get_Name(BSTR* pName) override {
        if (!pName)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(lock_);
        *pName = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(state_.name.data()),
                                   static_cast<UINT>(state_.name.size()));
        return *pName ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP put_Name(BSTR name) override {
        if (!name || !*name)
            return CTL_E_INVALIDPROPERTYVALUE;
        std::u16string value(reinterpret_cast<const char16_t*>(name), SysStringLen(name));
        return Change(DISPID_FONT_NAME, [&](FontState& s) {
            if (s.name == value)
                return false;
            s.name = value;
            return true;
        });
    }
    STDMETHODIMP get_Size(CY* pSize) override {
        if (!pSize)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(lock_);
        pSize->int64 = state_.size;
        return S_OK;
    }
    STDMETHODIMP put_Size(CY size) override {
        if (size.int64 < 0)
            return CTL_E_INVALIDPROPERTYVALUE;
        return Change(DISPID_FONT_SIZE, [&](FontState& s) { return Set(s.size, size.int64); });
    }
    // Bold is a reading of the weight: above FW_MEDIUM (500), so 600 gives TRUE and 500 gives
    // FALSE.
    STDMETHODIMP get_Bold(BOOL* pBold) override {
        if (!pBold)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(lock_);
        *pBold = state_.weight > FW_MEDIUM;
        return S_OK;
    }
    // Replaces the weight outright: a weight of 600 becomes 700 on TRUE, and 300 becomes 400 on
    // FALSE. Sinks hear DISPID_FONT_BOLD, not DISPID_FONT_WEIGHT.
    STDMETHODIMP put_Bold(BOOL bold) override {
        SHORT weight = bold ? FW_BOLD : FW_NORMAL;
        return Change(DISPID_FONT_BOLD, [&](FontState& s) { return Set(s.weight, weight); });
    }
    STDMETHODIMP get_Italic(BOOL* pItalic) override { return GetFlag(pItalic, &FontState::italic); }
    STDMETHODIMP put_Italic(BOOL italic) override { return PutFlag(DISPID_FONT_ITALIC, &FontState::italic, italic); }
    STDMETHODIMP get_Underline(BOOL* pUnderline) override { return GetFlag(pUnderline, &FontState::underline); }
    STDMETHODIMP put_Underline(BOOL underline) override {
        return PutFlag(DISPID_FONT_UNDER, &FontState::underline, underline);
    }
    STDMETHODIMP get_Strikethrough(BOOL* pStrikethrough) override {
        return GetFlag(pStrikethrough, &FontState::strikethrough);
    }
    STDMETHODIMP put_Strikethrough(BOOL strikethrough) override {
        return PutFlag(DISPID_FONT_STRIKE, &FontState::strikethrough, strikethrough);
    }
    STDMETHODIMP get_Weight(SHORT* pWeight) override {
        if (!pWeight)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(lock_);
        *pWeight = state_.weight;
        return S_OK;
    }
    STDMETHODIMP put_Weight(SHORT weight) override {
        // 0 to 1000 is the range of LOGFONT weights; 0 lets GDI choose.
        if (weight < 0 || weight > 1000)
            return CTL_E_INVALIDPROPERTYVALUE;
        return Change(DISPID_FONT_WEIGHT, [&](FontState& s) { return Set(s.weight, weight); });
    }
    STDMETHODIMP get_Charset(SHORT* pCharset) override {
        if (!pCharset)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(lock_);
        *pCharset = state_.charset;
        return S_OK;
    }
    STDMETHODIMP put_Charset(SHORT charset) override {
        // get_hFont narrows the charset to a byte, so 256 would turn into 0, another charset.
        if (charset < 0 || charset > 255)
            return CTL_E_INVALIDPROPERTYVALUE;
        return Change(DISPID_FONT_CHARSET, [&](FontState& s) { return Set(s.charset, charset); });
    }

    // The font object keeps ownership: callers must not delete the font, and need AddRefHfont to
    // keep it past a change or the object's end. lock_ is held through creation, so two threads
    // cannot build two fonts.
    STDMETHODIMP get_hFont(HFONT* phFont) override {
        if (!phFont)
            return E_POINTER;
        *phFont = nullptr;
        std::lock_guard<std::mutex> guard(lock_);
        if (!hfont_) {
            // 720000 is 72 points per inch times the 10000 of CY. With cyHimetric_ at
            // kHimetricPerInch and cyLogical_ at 96, 12 points give 120000 * 96 / 720000 = 16. The
            // minus sign makes GDI read the height as em height, not cell height.
            LOGFONTA lf{};
            // The em height in logical units: points to HIMETRIC, then the ratio.
            lf.lfHeight =
                -ScaleRounded(state_.size * telvio::com::detail::kHimetricPerInch, cyLogical_, 720000LL * cyHimetric_);
            lf.lfWeight = state_.weight;
            lf.lfItalic = state_.italic;
            lf.lfUnderline = state_.underline;
            lf.lfStrikeOut = state_.strikethrough;
            lf.lfCharSet = static_cast<BYTE>(state_.charset);
            lf.lfQuality = DEFAULT_QUALITY;
            std::string face = telvio::com::WideToAnsi(state_.name);
            // lf was zeroed, so copying at most LF_FACESIZE - 1 bytes leaves a terminator; a
            // longer name is cut to 31 bytes.
            std::strncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
            hfont_ = CreateFontIndirectA(&lf);
            if (!hfont_)
                return E_OUTOFMEMORY;
            FontTable::Instance().Add(hfont_);
        }
        *phFont = hfont_;
        return S_OK;
    }

    STDMETHODIMP Clone(IFont** ppFont) override {
        if (!ppFont)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(lock_);
        // The clone shares neither the GDI font nor the sinks: it builds its own font on request
        // and starts with no connections. Its fields are set without its lock, as no other thread
        // can see it yet.
        auto* clone = new Font(state_);
        clone->cyLogical_ = cyLogical_;
        clone->cyHimetric_ = cyHimetric_;
        clone->hdc_ = hdc_;
        *ppFont = clone;
        clone->AddRef();
        return S_OK;
    }

    // S_OK for equal, S_FALSE for different, so SUCCEEDED does not tell them apart. The ratio and
    // the device context play no part.
    STDMETHODIMP IsEqual(IFont* pFontOther) override {
        if (!pFontOther)
            return E_POINTER;
        BSTR otherName = nullptr;
        CY otherSize{};
        SHORT otherWeight = 0, otherCharset = 0;
        BOOL italic = FALSE, underline = FALSE, strike = FALSE;
        // The other font is read before lock_ is taken. It may be this same object, whose getters
        // lock the same non-recursive mutex, or a font that another thread is comparing with this
        // one.
        if (FAILED(pFontOther->get_Name(&otherName)) || FAILED(pFontOther->get_Size(&otherSize)) ||
            FAILED(pFontOther->get_Weight(&otherWeight)) || FAILED(pFontOther->get_Charset(&otherCharset)) ||
            FAILED(pFontOther->get_Italic(&italic)) || FAILED(pFontOther->get_Underline(&underline)) ||
            FAILED(pFontOther->get_Strikethrough(&strike))) {
            SysFreeString(otherName);
            return E_FAIL;
        }
        std::u16string name(reinterpret_cast<const char16_t*>(otherName ? otherName : u""), SysStringLen(otherName));
        SysFreeString(otherName);
        std::lock_guard<std::mutex> guard(lock_);
        bool same = SameNameNoCase(name, state_.name) && otherSize.int64 == state_.size &&
                    otherWeight == state_.weight && otherCharset == state_.charset && !!italic == state_.italic &&
                    !!underline == state_.underline && !!strike == state_.strikethrough;
        return same ? S_OK : S_FALSE;
    }

    STDMETHODIMP SetRatio(LONG cyLogical, LONG cyHimetric) override {
        // cyHimetric_ is part of the divisor in get_hFont, so zero must not get in.
        if (cyLogical == 0 || cyHimetric == 0)
            return E_FAIL;
        HFONT retired = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The two numbers are compared, not their quotient: going from 96:2540 to 192:5080
            // retires the font although the height stays the same.
            if (cyLogical == cyLogical_ && cyHimetric == cyHimetric_)
                return S_OK;
            cyLogical_ = cyLogical;
            cyHimetric_ = cyHimetric;
            retired = hfont_;
            hfont_ = nullptr;
        }
        if (retired)
            FontTable::Instance().Retire(retired);
        return S_OK;
    }

    STDMETHODIMP QueryTextMetrics(TEXTMETRICOLE* pTM) override {
        if (!pTM)
            return E_POINTER;
        HFONT font = nullptr;
        // get_hFont takes lock_ itself, so this call has to come before the lock below.
        HRESULT hr = get_hFont(&font);
        if (FAILED(hr))
            return hr;
        HDC dc;
        {
            std::lock_guard<std::mutex> guard(lock_);
            dc = hdc_;
        }
        // Without a context from SetHdc the measuring uses a memory context of its own, deleted
        // below; one set by the caller is left open.
        HDC own = nullptr;
        if (!dc)
            dc = own = CreateCompatibleDC(nullptr);
        if (!dc)
            return E_FAIL;
        HGDIOBJ previous = SelectObject(dc, font);
        TEXTMETRICA tm{};
        BOOL measured = previous && GetTextMetricsA(dc, &tm);
        // The old font goes back in before the context is deleted or left, since GDI does not
        // delete a font that is still selected and Retire may need to.
        if (previous)
            SelectObject(dc, previous);
        if (own)
            DeleteDC(own);
        if (!measured)
            return E_FAIL;
        // The metrics were read with the ANSI call, so the characters in them are single bytes;
        // this converts one to UTF-16, or gives 0 when the conversion yields nothing.
        auto wide = [](char c) {
            std::u16string w = telvio::com::AnsiToWide(std::string_view(&c, 1));
            return w.empty() ? WCHAR(0) : static_cast<WCHAR>(w[0]);
        };
        pTM->tmHeight = tm.tmHeight;
        pTM->tmAscent = tm.tmAscent;
        pTM->tmDescent = tm.tmDescent;
        pTM->tmInternalLeading = tm.tmInternalLeading;
        pTM->tmExternalLeading = tm.tmExternalLeading;
        pTM->tmAveCharWidth = tm.tmAveCharWidth;
        pTM->tmMaxCharWidth = tm.tmMaxCharWidth;
        pTM->tmWeight = tm.tmWeight;
        pTM->tmOverhang = tm.tmOverhang;
        pTM->tmDigitizedAspectX = tm.tmDigitizedAspectX;
        pTM->tmDigitizedAspectY = tm.tmDigitizedAspectY;
        pTM->tmFirstChar = wide(static_cast<char>(tm.tmFirstChar));
        pTM->tmLastChar = wide(static_cast<char>(tm.tmLastChar));
        pTM->tmDefaultChar = wide(static_cast<char>(tm.tmDefaultChar));
        pTM->tmBreakChar = wide(static_cast<char>(tm.tmBreakChar));
        pTM->tmItalic = tm.tmItalic;
        pTM->tmUnderlined = tm.tmUnderlined;
        pTM->tmStruckOut = tm.tmStruckOut;
        pTM->tmPitchAndFamily = tm.tmPitchAndFamily;
        pTM->tmCharSet = tm.tmCharSet;
        return S_OK;
    }

    // FontTable is shared by the font objects, so one object can take or drop a hold on another's
    // font.
    STDMETHODIMP AddRefHfont(HFONT hFont) override {
        if (!hFont)
            return E_INVALIDARG;
        return FontTable::Instance().Hold(hFont);
    }
    STDMETHODIMP ReleaseHfont(HFONT hFont) override {
        if (!hFont)
            return E_INVALIDARG;
        return FontTable::Instance().Unhold(hFont);
    }
    // The handle is stored without ownership and must stay valid while QueryTextMetrics may use
    // it. Clone copies it along.
    STDMETHODIMP SetHdc(HDC hDC) override {
        std::lock_guard<std::mutex> guard(lock_);
        hdc_ = hDC;
        return S_OK;
    }

    // ---- IDispatch
    TELVIO_IDISPATCH_FROM_TABLE(table_)

    // ---- IConnectionPointContainer
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** e) override { return points_.EnumConnectionPoints(e); }
    STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** cp) override {
        return points_.FindConnectionPoint(riid, cp);
    }

private:
    ~Font() override {
        if (hfont_)
            FontTable::Instance().Retire(hfont_);
    }

    template <class T> static bool Set(T& field, T value) {
        if (field == value)
            return false;
        field = value;
        return true;
    }

    // Applies a change; when it changed something the GDI font is retired and the sinks hear of it.
    template <class Edit> HRESULT Change(DISPID id, Edit edit) {
        HFONT retired = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Setting a property to its present value keeps the GDI font and tells no one, which
            // also stops a sink that writes the same value back from looping.
            if (!edit(state_))
                return S_OK;
            retired = hfont_;
            hfont_ = nullptr;
        }
        if (retired)
            FontTable::Instance().Retire(retired);
        // lock_ is free here, so a sink may read or set properties from OnChanged. Sinks hands out
        // a reference with each pointer, released after the call.
        for (IUnknown* sink : notify_->Sinks()) {
            static_cast<IPropertyNotifySink*>(sink)->OnChanged(id);
            sink->Release();
        }
        return S_OK;
    }

    HRESULT GetFlag(BOOL* out, bool FontState::*field) {
        if (!out)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(lock_);
        *out = state_.*field;
        return S_OK;
    }
    HRESULT PutFlag(DISPID id, bool FontState::*field, BOOL value) {
        // Reduced to bool first, so TRUE followed by another nonzero value counts as no change.
        bool flag = value != FALSE;
        return Change(id, [&](FontState& s) { return Set(s.*field, flag); });
    }

    // Scripted access runs through the same getters and setters as IFont, so range checks and
    // notifications apply there too. The lambdas capture this, and table_, being a member, does
    // not outlive it.
    void BuildTable() {
        table_.AddProperty(
            DISPID_FONT_NAME, "Name", VT_BSTR,
            [this](VARIANT* v) {
                v->vt = VT_BSTR;
                return get_Name(&v->bstrVal);
            },
            [this](const VARIANT& v) { return put_Name(v.bstrVal); });
        table_.AddProperty(
            DISPID_FONT_SIZE, "Size", VT_CY,
            [this](VARIANT* v) {
                v->vt = VT_CY;
                return get_Size(&v->cyVal);
            },
            [this](const VARIANT& v) { return put_Size(v.cyVal); });
        auto flag = [this](DISPID id, const char* name, HRESULT (Font::*get)(BOOL*), HRESULT (Font::*put)(BOOL)) {
            table_.AddProperty(
                id, name, VT_BOOL,
                [this, get](VARIANT* v) {
                    // BOOL and VARIANT_BOOL differ in size and in their true value (1 against -1),
                    // so the value is converted both ways.
                    BOOL value = FALSE;
                    HRESULT hr = (this->*get)(&value);
                    v->vt = VT_BOOL;
                    v->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
                    return hr;
                },
                [this, put](const VARIANT& v) { return (this->*put)(v.boolVal != VARIANT_FALSE); });
        };
        flag(DISPID_FONT_BOLD, "Bold", &Font::get_Bold, &Font::put_Bold);
        flag(DISPID_FONT_ITALIC, "Italic", &Font::get_Italic, &Font::put_Italic);
        flag(DISPID_FONT_UNDER, "Underline", &Font::get_Underline, &Font::put_Underline);
        flag(DISPID_FONT_STRIKE, "Strikethrough", &Font::get_Strikethrough, &Font::put_Strikethrough);
        auto shortProperty = [this](DISPID id, const char* name, HRESULT (Font::*get)(SHORT*),
                                    HRESULT (Font::*put)(SHORT)) {
            table_.AddProperty(
                id, name, VT_I2,
                [this, get](VARIANT* v) {
                    v->vt = VT_I2;
                    return (this->*get)(&v->iVal);
                },
                [this, put](const VARIANT& v) { return (this->*put)(v.iVal); });
        };
        shortProperty(DISPID_FONT_WEIGHT, "Weight", &Font::get_Weight, &Font::put_Weight);
        shortProperty(DISPID_FONT_CHARSET, "Charset", &Font::get_Charset, &Font::put_Charset);
    }

    // Guards state_, the ratio, hdc_ and hfont_. It is not recursive: code holding it must not
    // call a public getter.
    mutable std::mutex lock_;
    FontState state_;
    // Logical units per HIMETRIC kept as a pair: the height scales by cyLogical_ / cyHimetric_.
    LONG cyLogical_;
    LONG cyHimetric_;
    HDC hdc_ = nullptr;
    HFONT hfont_ = nullptr; // made from state_ on demand
    telvio::com::DispatchTable table_;
    telvio::com::ConnectionPointList points_;
    telvio::com::ConnectionPoint* notify_ = nullptr;
};

} // namespace

HRESULT OleCreateFontIndirect(LPFONTDESC lpFontDesc, REFIID riid, LPVOID* lplpvObj) {
    if (!lplpvObj)
        return E_POINTER;
    *lplpvObj = nullptr;
    if (!lpFontDesc)
        return E_POINTER;
    // The size field identifies the structure layout. An empty name or negative size is refused
    // here as in put_Name and put_Size.
    if (lpFontDesc->cbSizeofstruct != sizeof(FONTDESC) || !lpFontDesc->lpstrName || !*lpFontDesc->lpstrName ||
        lpFontDesc->cySize.int64 < 0)
        return E_INVALIDARG;
    FontState state;
    state.name = reinterpret_cast<const char16_t*>(lpFontDesc->lpstrName);
    state.size = lpFontDesc->cySize.int64;
    state.weight = lpFontDesc->sWeight;
    state.charset = lpFontDesc->sCharset;
    state.italic = lpFontDesc->fItalic != FALSE;
    state.underline = lpFontDesc->fUnderline != FALSE;
    state.strikethrough = lpFontDesc->fStrikethrough != FALSE;
    return telvio::com::QueryNewObject(new Font(state), riid, lplpvObj);
}
