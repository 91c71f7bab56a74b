// COleControl persistence: IPersistStreamInit and IPersistPropertyBag over the control's property exchange.
#include "COleControlImpl.h"

#include "mfc/COleDispatchException.h"
#include "mfc/COleObjectFactory.h"
#include "mfc/CPaintDC.h"

#include "com/dispatch.h"
#include "win32/registry.h"

#include <cstdlib>
#include <cstring>
#include <string>

// ---- IPersistStreamInit, IPersistPropertyBag ----

STDMETHODIMP COleControl::Impl::GetClassID(CLSID* pClassID) {
    if (!pClassID)
        return E_POINTER;
    return owner->GetClassID(pClassID);
}

STDMETHODIMP COleControl::Impl::IsDirty() {
    // S_FALSE is a success code too, so a caller has to compare with S_OK; SUCCEEDED can't tell
    // the two answers apart.
    return owner->m_bModified ? S_OK : S_FALSE;
}

STDMETHODIMP COleControl::Impl::Load(LPSTREAM pStm) {
    if (!pStm)
        return E_POINTER;
    std::vector<BYTE> bytes;
    BYTE chunk[4096];
    // A read shorter than the buffer marks the end. A stream of 10000 bytes arrives as 4096, 4096
    // and 1808; one of 8192 bytes needs a third read that returns 0. Everything after the current
    // position is taken as this control's data.
    for (;;) {
        ULONG read = 0;
        HRESULT hr = pStm->Read(chunk, sizeof chunk, &read);
        if (FAILED(hr))
            return hr;
        bytes.insert(bytes.end(), chunk, chunk + read);
        if (read < sizeof chunk)
            break;
    }
    // Reached only when the whole stream was read, so a read error leaves the control's properties
    // as they were.
    return owner->LoadFromBytes(bytes);
}

STDMETHODIMP COleControl::Impl::Save(LPSTREAM pStm, BOOL fClearDirty) {
    if (!pStm)
        return E_POINTER;
    // The data is built in memory first, so a failed exchange writes nothing to the stream.
    std::vector<BYTE> bytes;
    HRESULT hr = SaveToBytes(bytes);
    if (FAILED(hr))
        return hr;
    ULONG written = 0;
    hr = pStm->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    // Write can succeed with fewer bytes than asked. That counts as a full medium, and the control
    // stays marked as modified.
    if (SUCCEEDED(hr) && written != bytes.size())
        hr = STG_E_MEDIUMFULL;
    if (SUCCEEDED(hr) && fClearDirty)
        owner->m_bModified = FALSE;
    return hr;
}

STDMETHODIMP COleControl::Impl::GetSizeMax(ULARGE_INTEGER* pCbSize) {
    if (!pCbSize)
        return E_POINTER;
    // The size comes from a trial save, so it costs as much as a save without the writing.
    std::vector<BYTE> bytes;
    HRESULT hr = SaveToBytes(bytes);
    pCbSize->QuadPart = bytes.size();
    return hr;
}

STDMETHODIMP COleControl::Impl::InitNew() {
    owner->OnResetState();
    owner->m_bInitialized = TRUE;
    owner->m_bModified = FALSE;
    return S_OK;
}

STDMETHODIMP COleControl::Impl::Load(IPropertyBag* pPropBag, IErrorLog*) {
    if (!pPropBag)
        return E_POINTER;
    auto px = telvio::mfc::CreateBagPropExchange(TRUE, pPropBag, FALSE);
    HRESULT hr = Exchange(*px);
    // The flags are set after the exchange: a change handler that marks the control as modified
    // while loading doesn't leave it dirty.
    owner->m_bInitialized = TRUE;
    owner->m_bModified = FALSE;
    owner->InvalidateControl();
    return hr;
}

STDMETHODIMP COleControl::Impl::Save(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL fSaveAllProperties) {
    if (!pPropBag)
        return E_POINTER;
    auto px = telvio::mfc::CreateBagPropExchange(FALSE, pPropBag, fSaveAllProperties);
    HRESULT hr = Exchange(*px);
    if (SUCCEEDED(hr) && fClearDirty)
        owner->m_bModified = FALSE;
    return hr;
}

// ---- persistence ----

void COleControl::DoPropExchange(CPropExchange* pPX) {
    ExchangeExtent(pPX);
    ExchangeStockProps(pPX);
}

void COleControl::OnResetState() {
    // Loading from an archive without bytes is meant to give each property the default passed to
    // its PX_ call, so defaults are written only in the exchange code. ExchangeExtent passes the
    // current size as its default, so a reset keeps the size.
    std::vector<BYTE> none;
    auto px = telvio::mfc::CreateArchivePropExchange(TRUE, &none);
    try {
        DoPropExchange(px.get());
    } catch (CException* e) {
        e->Delete();
    }
    InvalidateControl();
}

// When the data can't be exchanged the control goes back to its defaults instead of keeping a
// partly loaded state, and the caller still gets the error.
HRESULT COleControl::LoadFromBytes(std::vector<BYTE>& bytes) {
    auto px = telvio::mfc::CreateArchivePropExchange(TRUE, &bytes);
    HRESULT hr = m_pImpl->Exchange(*px);
    if (FAILED(hr))
        OnResetState();
    m_bInitialized = TRUE;
    m_bModified = FALSE;
    InvalidateControl();
    return hr;
}

BOOL COleControl::ExchangeVersion(CPropExchange* pPX, DWORD dwVersionDefault, BOOL bConvert) {
    DWORD version = dwVersionDefault;
    return pPX->ExchangeVersion(version, dwVersionDefault, bConvert);
}

BOOL COleControl::ExchangeExtent(CPropExchange* pPX) {
    LONG cx = m_cxExtent, cy = m_cyExtent;
    LONG defaultCx = m_cxExtent, defaultCy = m_cyExtent;
    // The single & is deliberate in effect: both values are exchanged even if the first call
    // fails, where && would skip the second.
    BOOL ok = PX_Long(pPX, "_ExtentX", cx, defaultCx) & PX_Long(pPX, "_ExtentY", cy, defaultCy);
    // The extent is taken as a pair. A loaded width of 5080 with a height of -1 changes neither.
    if (pPX->IsLoading() && cx >= 0 && cy >= 0) {
        m_cxExtent = cx;
        m_cyExtent = cy;
    }
    return ok;
}

// Finds the stock properties that the control exposes by searching its dispatch maps, base maps
// included. Entries for BackColor and Enabled give STOCKPROP_BACKCOLOR | STOCKPROP_ENABLED; an id
// that occurs in two maps sets the same bit again.
DWORD COleControl::GetStockPropMask() {
    static const struct {
        DISPID dispid;
        DWORD bit;
    } kStock[] = {{DISPID_BACKCOLOR, STOCKPROP_BACKCOLOR}, {DISPID_CAPTION, STOCKPROP_CAPTION},
                  {DISPID_FONT, STOCKPROP_FONT},           {DISPID_FORECOLOR, STOCKPROP_FORECOLOR},
                  {DISPID_TEXT, STOCKPROP_TEXT},           {DISPID_BORDERSTYLE, STOCKPROP_BORDERSTYLE},
                  {DISPID_ENABLED, STOCKPROP_ENABLED},     {DISPID_APPEARANCE, STOCKPROP_APPEARANCE}};
    DWORD mask = 0;
    for (const AFX_DISPMAP* map = GetDispatchMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr)
        for (const AFX_DISPMAP_ENTRY* e = map->lpEntries; e->lpszName || e->pfn; ++e)
            for (const auto& s : kStock)
                if (e->lDispID == s.dispid)
                    mask |= s.bit;
    return mask;
}

void COleControl::ExchangeStockProps(CPropExchange* pPX) {
    DWORD mask = GetStockPropMask();
    DWORD stored = mask;
    PX_ULong(pPX, "_StockProps", stored, mask);
    // Only properties that were stored and that the control still exposes are loaded: with Caption
    // and Font stored and Caption and ForeColor exposed, Caption alone remains.
    if (pPX->IsLoading())
        stored &= mask;
    // Caption and Text share m_strText, so it is exchanged once, under "Caption" when both are
    // present. OnTextChanged runs only for a real change, whereas the properties below notify on
    // each load.
    if (stored & (STOCKPROP_CAPTION | STOCKPROP_TEXT)) {
        CString text = m_strText;
        PX_String(pPX, (stored & STOCKPROP_CAPTION) ? "Caption" : "Text", text, "");
        if (pPX->IsLoading() && text != m_strText) {
            m_strText = text;
            OnTextChanged();
        }
    }
    if (stored & STOCKPROP_FORECOLOR) {
        // The default is the ambient colour, so a control without a stored colour takes on that of
        // its container.
        PX_Color(pPX, "ForeColor", m_clrForeColor, AmbientForeColor());
        if (pPX->IsLoading())
            OnForeColorChanged();
    }
    if (stored & STOCKPROP_BACKCOLOR) {
        PX_Color(pPX, "BackColor", m_clrBackColor, AmbientBackColor());
        if (pPX->IsLoading())
            OnBackColorChanged();
    }
    if (stored & STOCKPROP_FONT) {
        // The ambient font is needed only as a default for loading. AmbientFont returns a counted
        // reference, released once PX_Font is done with it.
        LPFONTDISP ambient = pPX->IsLoading() ? AmbientFont() : nullptr;
        PX_Font(pPX, "Font", m_font, nullptr, ambient);
        if (ambient)
            ambient->Release();
        if (pPX->IsLoading())
            OnFontChanged();
    }
    if (stored & STOCKPROP_BORDERSTYLE) {
        PX_Short(pPX, "BorderStyle", m_sBorderStyle, 0);
        if (pPX->IsLoading())
            OnBorderStyleChanged();
    }
    if (stored & STOCKPROP_ENABLED) {
        PX_Bool(pPX, "Enabled", m_bEnabled, TRUE);
        if (pPX->IsLoading())
            OnEnabledChanged();
    }
    if (stored & STOCKPROP_APPEARANCE) {
        PX_Short(pPX, "Appearance", m_sAppearance, 0);
        if (pPX->IsLoading())
            OnAppearanceChanged();
    }
}
