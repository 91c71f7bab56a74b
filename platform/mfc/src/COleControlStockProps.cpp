// COleControl stock and ambient properties.
#include "COleControlImpl.h"

#include "mfc/COleDispatchException.h"
#include "mfc/COleObjectFactory.h"
#include "mfc/CPaintDC.h"

#include "com/dispatch.h"
#include "win32/registry.h"

#include <cstdlib>
#include <cstring>
#include <string>

// ---- stock properties ----

OLE_COLOR COleControl::GetBackColor() {
    return m_clrBackColor;
}

// The stock setters share this order: ask the property sinks, store the value, mark the control
// modified, run the overridable hook, then tell the sinks. A veto reaches SetNotSupported, which
// throws, so the old value stays. The sinks hear last, so one that reads the property back gets
// the new value.
void COleControl::SetBackColor(OLE_COLOR dwBackColor) {
    if (!BoundPropertyRequestEdit(DISPID_BACKCOLOR))
        SetNotSupported();
    m_clrBackColor = dwBackColor;
    SetModifiedFlag();
    OnBackColorChanged();
    BoundPropertyChanged(DISPID_BACKCOLOR);
}

OLE_COLOR COleControl::GetForeColor() {
    return m_clrForeColor;
}

void COleControl::SetForeColor(OLE_COLOR dwForeColor) {
    if (!BoundPropertyRequestEdit(DISPID_FORECOLOR))
        SetNotSupported();
    m_clrForeColor = dwForeColor;
    SetModifiedFlag();
    OnForeColorChanged();
    BoundPropertyChanged(DISPID_FORECOLOR);
}

BSTR COleControl::GetText() {
    return telvio::com::AnsiToBstr(m_strText);
}

void COleControl::SetText(LPCSTR pszText) {
    // Equal text returns before any sink is asked, so setting the same string twice neither marks
    // the control modified nor repaints it.
    CString text(pszText);
    if (text == m_strText)
        return;
    // The same text is exposed as either Caption or Text, depending on the stock property mask.
    // The id picked here has to serve both the request and the later change notice.
    DISPID dispid = GetStockPropMask() & STOCKPROP_CAPTION ? DISPID_CAPTION : DISPID_TEXT;
    if (!BoundPropertyRequestEdit(dispid))
        SetNotSupported();
    // The member is stored before the window is updated. The set-text message that SetWindowText
    // sends then finds equal text in OnSetTextMessage and does not run OnTextChanged a second
    // time.
    m_strText = text;
    if (m_hWnd)
        SetWindowText(m_strText);
    SetModifiedFlag();
    OnTextChanged();
    BoundPropertyChanged(dispid);
}

// Catches text set directly on the window and copies it into m_strText. A null lParam counts as
// empty text, and Default() still runs so that the window keeps its own copy.
LRESULT COleControl::OnSetTextMessage(WPARAM, LPARAM lParam) {
    const CString text(lParam ? reinterpret_cast<LPCSTR>(lParam) : "");
    if (text != m_strText) {
        m_strText = text;
        SetModifiedFlag();
        OnTextChanged();
    }
    return Default();
}

LRESULT COleControl::OnGetFontMessage(WPARAM, LPARAM) {
    return reinterpret_cast<LRESULT>(InternalGetFont().GetFontHandle());
}

const CString& COleControl::InternalGetText() {
    return m_strText;
}

// Fills the font holder on first use, so callers should come through here rather than read m_font
// directly. The ambient font, if the container offers one, is passed in as the font to start from.
CFontHolder& COleControl::InternalGetFont() {
    if (!m_font.m_pFont) {
        LPFONTDISP ambient = AmbientFont();
        m_font.InitializeFont(nullptr, ambient);
        // AmbientFont hands over a reference, which has to be given back once the holder has been
        // initialised.
        if (ambient)
            ambient->Release();
    }
    return m_font;
}

LPFONTDISP COleControl::GetFont() {
    return InternalGetFont().GetFontDispatch();
}

void COleControl::SetFont(LPFONTDISP pFontDisp) {
    if (!BoundPropertyRequestEdit(DISPID_FONT))
        SetNotSupported();
    LPFONT font = nullptr;
    if (pFontDisp) {
        LPFONT given = nullptr;
        // An object without IFont is refused by a throw before m_font is touched, so the current
        // font survives.
        if (FAILED(pFontDisp->QueryInterface(IID_IFont, reinterpret_cast<void**>(&given))))
            ThrowError(CTL_E_INVALIDPROPERTYVALUE);
        // The control keeps a font of its own, so the caller's later changes do not reach it.
        given->Clone(&font);
        given->Release();
    }
    // The clone's reference goes on to the holder and is not released here. A null pFontDisp
    // leaves font null and takes the other branch, which resets the holder with InitializeFont's
    // default arguments.
    if (font)
        m_font.SetFont(font);
    else
        m_font.InitializeFont();
    SetModifiedFlag();
    OnFontChanged();
    BoundPropertyChanged(DISPID_FONT);
}

CFont* COleControl::SelectStockFont(CDC* pDC) {
    return SelectFontObject(pDC, InternalGetFont());
}

CFont* COleControl::SelectFontObject(CDC* pDC, CFontHolder& fontHolder) {
    return fontHolder.Select(pDC, 0, 0);
}

BOOL COleControl::GetEnabled() {
    return m_bEnabled;
}

void COleControl::SetEnabled(BOOL bEnabled) {
    if (!BoundPropertyRequestEdit(DISPID_ENABLED))
        SetNotSupported();
    // Any nonzero input is stored as exactly TRUE, so 5 becomes 1 and later comparisons with TRUE
    // hold.
    m_bEnabled = bEnabled ? TRUE : FALSE;
    if (m_hWnd)
        EnableWindow(m_bEnabled);
    SetModifiedFlag();
    OnEnabledChanged();
    BoundPropertyChanged(DISPID_ENABLED);
}

// Yields 0 while the control has no window. The pointer passes through UINT_PTR because OLE_HANDLE
// is an integer type.
OLE_HANDLE COleControl::GetHwnd() {
    return static_cast<OLE_HANDLE>(reinterpret_cast<UINT_PTR>(m_hWnd));
}

short COleControl::GetBorderStyle() {
    return m_sBorderStyle;
}

void COleControl::SetBorderStyle(short sBorderStyle) {
    // The range check comes before the sinks are asked, so they are not consulted about a value
    // that would be refused anyway.
    if (sBorderStyle != 0 && sBorderStyle != 1)
        ThrowError(CTL_E_INVALIDPROPERTYVALUE);
    if (!BoundPropertyRequestEdit(DISPID_BORDERSTYLE))
        SetNotSupported();
    m_sBorderStyle = sBorderStyle;
    // ModifyStyle takes the bits to remove, then the bits to add: 1 gives (0, WS_BORDER) and 0
    // gives (WS_BORDER, 0). SWP_FRAMECHANGED makes the window recompute its frame; without it the
    // border change might not show.
    if (m_hWnd)
        ModifyStyle(sBorderStyle ? 0 : WS_BORDER, sBorderStyle ? WS_BORDER : 0, SWP_FRAMECHANGED);
    SetModifiedFlag();
    OnBorderStyleChanged();
    BoundPropertyChanged(DISPID_BORDERSTYLE);
}

short COleControl::GetAppearance() {
    return m_sAppearance;
}

void COleControl::SetAppearance(short sAppearance) {
    if (sAppearance != 0 && sAppearance != 1)
        ThrowError(CTL_E_INVALIDPROPERTYVALUE);
    if (!BoundPropertyRequestEdit(DISPID_APPEARANCE))
        SetNotSupported();
    m_sAppearance = sAppearance;
    SetModifiedFlag();
    OnAppearanceChanged();
    BoundPropertyChanged(DISPID_APPEARANCE);
}

long COleControl::GetReadyState() {
    return m_lReadyState;
}

// Fires the event only on a real change, after the member is stored, so a handler calling
// GetReadyState sees the new state.
void COleControl::InternalSetReadyState(long lNewReadyState) {
    if (m_lReadyState == lNewReadyState)
        return;
    m_lReadyState = lNewReadyState;
    FireReadyStateChange();
}

// The default for this hook and those below is a repaint. An override that does not call the base
// has to invalidate the control itself if the change is visible.
void COleControl::OnBackColorChanged() {
    InvalidateControl();
}
void COleControl::OnForeColorChanged() {
    InvalidateControl();
}
void COleControl::OnTextChanged() {
    InvalidateControl();
}
void COleControl::OnFontChanged() {
    InvalidateControl();
}
void COleControl::OnEnabledChanged() {
    InvalidateControl();
}
void COleControl::OnBorderStyleChanged() {
    InvalidateControl();
}
void COleControl::OnAppearanceChanged() {
    InvalidateControl();
}

// The top byte selects the kind of colour. 0x80000005 has 0x80 there, so its low byte 5 goes to
// GetSysColor; 0x00FF8000 falls to the default and comes back unchanged.
COLORREF COleControl::TranslateColor(OLE_COLOR clrColor, HPALETTE) {
    switch (clrColor >> 24) {
    case 0x80:
        return GetSysColor(static_cast<int>(clrColor & 0xFF));
    case 0x01: // palette index: no palettes, the index is not a colour
        return 0;
    default:
        return clrColor & 0x00FFFFFF;
    }
}

// Does not return: it throws a heap-allocated exception by pointer, in the MFC manner. Callers
// rely on this and put no return after it.
void COleControl::ThrowError(SCODE sc, LPCSTR pszDescription, UINT nHelpID) {
    auto* e = new COleDispatchException(pszDescription ? pszDescription : "", nHelpID, 0);
    e->m_scError = sc;
    throw e;
}

void COleControl::GetNotSupported() {
    ThrowError(CTL_E_GETNOTSUPPORTED);
}

void COleControl::SetNotSupported() {
    ThrowError(CTL_E_SETNOTSUPPORTED);
}

// Sinks() hands out referenced pointers, so each one is released after its call.
void COleControl::BoundPropertyChanged(DISPID dispid) {
    for (IUnknown* sink : m_pImpl->notifyPoint->Sinks()) {
        static_cast<IPropertyNotifySink*>(sink)->OnChanged(dispid);
        sink->Release();
    }
}

// One S_FALSE is enough to refuse the edit; other results, error codes included, count as consent.
// The loop does not stop at a refusal, because the remaining sinks still have to be released.
BOOL COleControl::BoundPropertyRequestEdit(DISPID dispid) {
    BOOL allowed = TRUE;
    for (IUnknown* sink : m_pImpl->notifyPoint->Sinks()) {
        if (static_cast<IPropertyNotifySink*>(sink)->OnRequestEdit(dispid) == S_FALSE)
            allowed = FALSE;
        sink->Release();
    }
    return allowed;
}

// ---- ambient properties ----

BOOL COleControl::GetAmbientProperty(DISPID dispid, VARTYPE vtProp, void* pvProp) {
    // pvProp must point to the type that matches vtProp: BOOL for VT_BOOL, CString for VT_BSTR,
    // IDispatch* for VT_DISPATCH. On a FALSE return it has not been written, so a caller's preset
    // value survives.
    if (!m_pClientSite || !pvProp)
        return FALSE;
    IDispatch* ambient = nullptr;
    if (FAILED(m_pClientSite->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&ambient))))
        return FALSE;
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = telvio::com::InvokeDispatch(ambient, dispid, DISPATCH_PROPERTYGET, &result);
    ambient->Release();
    // Containers may answer in another type, such as VT_I2 where VT_I4 was asked for. The value is
    // converted in place, and a failed conversion counts as no answer.
    if (SUCCEEDED(hr) && result.vt != vtProp)
        hr = VariantChangeType(&result, &result, 0, vtProp);
    if (FAILED(hr)) {
        VariantClear(&result);
        return FALSE;
    }
    switch (vtProp) {
    case VT_I2:
        *static_cast<SHORT*>(pvProp) = result.iVal;
        break;
    case VT_I4:
        *static_cast<LONG*>(pvProp) = result.lVal;
        break;
    case VT_BOOL:
        *static_cast<BOOL*>(pvProp) = result.boolVal ? TRUE : FALSE;
        break;
    case VT_BSTR:
        *static_cast<CString*>(pvProp) = telvio::com::BstrToAnsi(result.bstrVal).c_str();
        break;
    case VT_DISPATCH:
        // The caller takes the reference.
        *static_cast<IDispatch**>(pvProp) = result.pdispVal;
        // Marking the variant empty stops VariantClear below from releasing the pointer the caller
        // now owns.
        result.vt = VT_EMPTY;
        break;
    default:
        VariantClear(&result);
        return FALSE;
    }
    VariantClear(&result);
    return TRUE;
}

// Without an ambient value the result is the system window colour in OLE form, 0x80000005, which
// TranslateColor can resolve.
OLE_COLOR COleControl::AmbientBackColor() {
    LONG color = 0;
    return GetAmbientProperty(DISPID_AMBIENT_BACKCOLOR, VT_I4, &color) ? static_cast<OLE_COLOR>(color)
                                                                       : 0x80000000u | COLOR_WINDOW;
}

OLE_COLOR COleControl::AmbientForeColor() {
    LONG color = 0;
    return GetAmbientProperty(DISPID_AMBIENT_FORECOLOR, VT_I4, &color) ? static_cast<OLE_COLOR>(color)
                                                                       : 0x80000000u | COLOR_WINDOWTEXT;
}

CString COleControl::AmbientDisplayName() {
    CString name;
    GetAmbientProperty(DISPID_AMBIENT_DISPLAYNAME, VT_BSTR, &name);
    return name;
}

// Returns a reference the caller must release, or null. The property can be read successfully and
// still hold a null pointer, hence the second test.
LPFONTDISP COleControl::AmbientFont() {
    IDispatch* font = nullptr;
    if (!GetAmbientProperty(DISPID_AMBIENT_FONT, VT_DISPATCH, &font) || !font)
        return nullptr;
    LPFONTDISP fontDisp = nullptr;
    if (FAILED(font->QueryInterface(IID_IFontDisp, reinterpret_cast<void**>(&fontDisp))))
        fontDisp = nullptr;
    font->Release();
    return fontDisp;
}

// A container that does not supply the property is taken to be in user mode.
BOOL COleControl::AmbientUserMode() {
    BOOL userMode = TRUE;
    return GetAmbientProperty(DISPID_AMBIENT_USERMODE, VT_BOOL, &userMode) ? userMode : TRUE;
}

BOOL COleControl::AmbientUIDead() {
    BOOL dead = FALSE;
    return GetAmbientProperty(DISPID_AMBIENT_UIDEAD, VT_BOOL, &dead) ? dead : FALSE;
}
