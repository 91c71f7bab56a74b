// COleControl: an ActiveX control, an in-process COM object with a window while it is active in place.
//
//   class CClockCtrl : public COleControl {
//       DECLARE_DYNCREATE(CClockCtrl) DECLARE_OLECREATE_EX(CClockCtrl)
//       DECLARE_DISPATCH_MAP() DECLARE_EVENT_MAP() DECLARE_MESSAGE_MAP()
//       void FireAlarm(short n) { FireEvent(1, EVENT_PARAM(VTS_I2), n); }
//       ...
//   };
//   BEGIN_EVENT_MAP(CClockCtrl, COleControl)
//       EVENT_CUSTOM("Alarm", FireAlarm, VTS_I2)
//       EVENT_STOCK_CLICK()
//   END_EVENT_MAP()
//
// The object answers IUnknown (aggregatable), IDispatch (its dispatch map), IOleObject, IOleInPlaceObject,
// IOleControl, IViewObject2, IPersistStreamInit, IPersistPropertyBag, IConnectionPointContainer (its event
// interface and IPropertyNotifySink), IProvideClassInfo2 and ISpecifyPropertyPages. Activation in place
// creates the control's window as a child of the site's window, at the rectangle the site gives.
//
// The stock events Click, DblClick, KeyDown, KeyUp, KeyPress, MouseDown, MouseMove and MouseUp are fired from
// the window's messages only when the event map lists them; FireClick and the others always fire. No event is
// fired while the container froze the events.
#pragma once

#include "mfc/CFontHolder.h"
#include "mfc/CPropExchange.h"
#include "mfc/CWnd.h"

#include "com/olectl.h"
#include "com/oleidl.h"

#include <memory>

// ---- event maps ---------------------------------------------------------------------------------------------------

struct AFX_EVENTMAP_ENTRY {
    LPCSTR pszName;
    DISPID dispid;     // DISPID_UNKNOWN: the 1-based position in the map
    LPCSTR pvtsParams; // the VTS_ codes of the parameters
};

struct AFX_EVENTMAP {
    const AFX_EVENTMAP* (*pfnGetBaseMap)();
    const AFX_EVENTMAP_ENTRY* lpEntries;
};

#define DECLARE_EVENT_MAP()                                                                                            \
protected:                                                                                                             \
    static const AFX_EVENTMAP* GetThisEventMap();                                                                      \
    const AFX_EVENTMAP* GetEventMap() const override;

#define BEGIN_EVENT_MAP(theClass, baseClass)                                                                           \
    const AFX_EVENTMAP* theClass::GetEventMap() const {                                                                \
        return GetThisEventMap();                                                                                      \
    }                                                                                                                  \
    const AFX_EVENTMAP* theClass::GetThisEventMap() {                                                                  \
        typedef baseClass TheEventBaseClass;                                                                           \
        static const AFX_EVENTMAP_ENTRY _eventEntries[] = {

#define END_EVENT_MAP()                                                                                                \
    { nullptr, DISPID_UNKNOWN, nullptr }                                                                               \
    }                                                                                                                  \
    ;                                                                                                                  \
    static const AFX_EVENTMAP eventMap = {&TheEventBaseClass::GetThisEventMap, &_eventEntries[0]};                     \
    return &eventMap;                                                                                                  \
    }

#define EVENT_CUSTOM(pszName, pfnFire, vtsParams) {pszName, DISPID_UNKNOWN, vtsParams},
#define EVENT_CUSTOM_ID(pszName, dispid, pfnFire, vtsParams) {pszName, dispid, vtsParams},
#define EVENT_STOCK_CLICK() {"Click", DISPID_CLICK, VTS_NONE},
#define EVENT_STOCK_DBLCLICK() {"DblClick", DISPID_DBLCLICK, VTS_NONE},
#define EVENT_STOCK_KEYDOWN() {"KeyDown", DISPID_KEYDOWN, VTS_PI2 VTS_I2},
#define EVENT_STOCK_KEYUP() {"KeyUp", DISPID_KEYUP, VTS_PI2 VTS_I2},
#define EVENT_STOCK_KEYPRESS() {"KeyPress", DISPID_KEYPRESS, VTS_PI2},
#define EVENT_STOCK_MOUSEDOWN() {"MouseDown", DISPID_MOUSEDOWN, VTS_I2 VTS_I2 VTS_XPOS_PIXELS VTS_YPOS_PIXELS},
#define EVENT_STOCK_MOUSEMOVE() {"MouseMove", DISPID_MOUSEMOVE, VTS_I2 VTS_I2 VTS_XPOS_PIXELS VTS_YPOS_PIXELS},
#define EVENT_STOCK_MOUSEUP() {"MouseUp", DISPID_MOUSEUP, VTS_I2 VTS_I2 VTS_XPOS_PIXELS VTS_YPOS_PIXELS},
#define EVENT_STOCK_READYSTATECHANGE() {"ReadyStateChange", DISPID_READYSTATECHANGE, VTS_I4},

#define EVENT_PARAM(vtsParams) reinterpret_cast<const BYTE*>(vtsParams)

// Button and shift masks of the mouse and key events.
#define LEFT_BUTTON 0x01
#define RIGHT_BUTTON 0x02
#define MIDDLE_BUTTON 0x04
#define SHIFT_MASK 0x01
#define CTRL_MASK 0x02
#define ALT_MASK 0x04

// ---- property pages -----------------------------------------------------------------------------------------------

#define DECLARE_PROPPAGEIDS(theClass)                                                                                  \
protected:                                                                                                             \
    LPCLSID GetPropPageIDs(ULONG& cPropPages) override;

#define BEGIN_PROPPAGEIDS(theClass, count)                                                                             \
    LPCLSID theClass::GetPropPageIDs(ULONG& cPropPages) {                                                              \
        constexpr ULONG kPropPageCount_ = count;                                                                       \
        static CLSID _propPageIDs[] = {
#define PROPPAGEID(clsid) clsid,
#define END_PROPPAGEIDS(theClass)                                                                                      \
    }                                                                                                                  \
    ;                                                                                                                  \
    static_assert(sizeof _propPageIDs / sizeof _propPageIDs[0] == kPropPageCount_, "page count");                      \
    cPropPages = kPropPageCount_;                                                                                      \
    return _propPageIDs;                                                                                               \
    }

// ---- stock properties in a dispatch map -------------------------------------------------------------------------

#define DISP_STOCKPROP_BACKCOLOR()                                                                                     \
    DISP_PROPERTY_EX_ID(COleControl, "BackColor", DISPID_BACKCOLOR, GetBackColor, SetBackColor, VT_COLOR)
#define DISP_STOCKPROP_FORECOLOR()                                                                                     \
    DISP_PROPERTY_EX_ID(COleControl, "ForeColor", DISPID_FORECOLOR, GetForeColor, SetForeColor, VT_COLOR)
#define DISP_STOCKPROP_FONT() DISP_PROPERTY_EX_ID(COleControl, "Font", DISPID_FONT, GetFont, SetFont, VT_FONT)
#define DISP_STOCKPROP_CAPTION() DISP_PROPERTY_EX_ID(COleControl, "Caption", DISPID_CAPTION, GetText, SetText, VT_BSTR)
#define DISP_STOCKPROP_TEXT() DISP_PROPERTY_EX_ID(COleControl, "Text", DISPID_TEXT, GetText, SetText, VT_BSTR)
#define DISP_STOCKPROP_ENABLED()                                                                                       \
    DISP_PROPERTY_EX_ID(COleControl, "Enabled", DISPID_ENABLED, GetEnabled, SetEnabled, VT_BOOL)
#define DISP_STOCKPROP_HWND() DISP_PROPERTY_EX_ID(COleControl, "hWnd", DISPID_HWND, GetHwnd, SetNotSupported, VT_I4)
#define DISP_STOCKPROP_BORDERSTYLE()                                                                                   \
    DISP_PROPERTY_EX_ID(COleControl, "BorderStyle", DISPID_BORDERSTYLE, GetBorderStyle, SetBorderStyle, VT_I2)
#define DISP_STOCKPROP_APPEARANCE()                                                                                    \
    DISP_PROPERTY_EX_ID(COleControl, "Appearance", DISPID_APPEARANCE, GetAppearance, SetAppearance, VT_I2)
#define DISP_STOCKPROP_READYSTATE()                                                                                    \
    DISP_PROPERTY_EX_ID(COleControl, "ReadyState", DISPID_READYSTATE, GetReadyState, SetNotSupported, VT_I4)

// Stock property bits, in the order the persisted form exchanges them.
#define STOCKPROP_BACKCOLOR 0x00000001
#define STOCKPROP_CAPTION 0x00000002
#define STOCKPROP_FONT 0x00000004
#define STOCKPROP_FORECOLOR 0x00000008
#define STOCKPROP_TEXT 0x00000010
#define STOCKPROP_BORDERSTYLE 0x00000020
#define STOCKPROP_ENABLED 0x00000040
#define STOCKPROP_APPEARANCE 0x00000080

#define READYSTATE_UNINITIALIZED 0
#define READYSTATE_LOADING 1
#define READYSTATE_LOADED 2
#define READYSTATE_INTERACTIVE 3
#define READYSTATE_COMPLETE 4

class COleControl : public CWnd {
    DECLARE_DYNAMIC(COleControl)
public:
    COleControl();
    ~COleControl() override;

    // The control's dispatch interface and its event interface (the connection point's, and the default
    // source of IProvideClassInfo2). Call in the constructor.
    void InitializeIIDs(const IID* piidPrimary, const IID* piidEvents);

    // ---- events ----
    // Fires the event to every advised sink; args follow pbParams (EVENT_PARAM(VTS_...)), one per code.
    template <typename... Args> void FireEvent(DISPID dispid, [[maybe_unused]] const BYTE* pbParams, Args... args) {
        VARIANT variants[sizeof...(Args) + 1];
        UINT count = 0;
        ((telvio::mfc::dispatch::ToVariant(args, static_cast<VARTYPE>(EventArgType(pbParams, count)), &variants[count]),
          ++count),
         ...);
        FireEventArgs(dispid, variants, count);
        for (UINT i = 0; i < count; ++i)
            VariantClear(&variants[i]);
    }
    void FireClick();
    void FireDblClick();
    void FireKeyDown(USHORT* pnChar, short nShiftState);
    void FireKeyUp(USHORT* pnChar, short nShiftState);
    void FireKeyPress(USHORT* pnChar);
    void FireMouseDown(short nButton, short nShiftState, OLE_XPOS_PIXELS x, OLE_YPOS_PIXELS y);
    void FireMouseUp(short nButton, short nShiftState, OLE_XPOS_PIXELS x, OLE_YPOS_PIXELS y);
    void FireMouseMove(short nButton, short nShiftState, OLE_XPOS_PIXELS x, OLE_YPOS_PIXELS y);
    void FireReadyStateChange();
    BOOL AreEventsFrozen() const { return m_nFreezeEvents > 0; }

    // ---- stock properties ----
    OLE_COLOR GetBackColor();
    void SetBackColor(OLE_COLOR dwBackColor);
    OLE_COLOR GetForeColor();
    void SetForeColor(OLE_COLOR dwForeColor);
    BSTR GetText();
    void SetText(LPCSTR pszText);
    const CString& InternalGetText();
    LPFONTDISP GetFont();
    void SetFont(LPFONTDISP pFontDisp);
    CFontHolder& InternalGetFont();
    // Selects the stock font into the DC; returns the font selected before.
    CFont* SelectStockFont(CDC* pDC);
    CFont* SelectFontObject(CDC* pDC, CFontHolder& fontHolder);
    BOOL GetEnabled();
    void SetEnabled(BOOL bEnabled);
    OLE_HANDLE GetHwnd();
    short GetBorderStyle();
    void SetBorderStyle(short sBorderStyle);
    short GetAppearance();
    void SetAppearance(short sAppearance);
    long GetReadyState();
    void InternalSetReadyState(long lNewReadyState);
    // An OLE_COLOR as a COLORREF: 0x80000000 | n is system colour n.
    COLORREF TranslateColor(OLE_COLOR clrColor, HPALETTE hpal = nullptr);
    // Raise an automation exception (the member's caller gets DISP_E_EXCEPTION with the code and text).
    [[noreturn]] void ThrowError(SCODE sc, LPCSTR pszDescription = nullptr, UINT nHelpID = 0);
    [[noreturn]] void GetNotSupported();
    [[noreturn]] void SetNotSupported();

    // ---- ambient properties (from the site's IDispatch) ----
    BOOL GetAmbientProperty(DISPID dispid, VARTYPE vtProp, void* pvProp);
    OLE_COLOR AmbientBackColor();
    OLE_COLOR AmbientForeColor();
    CString AmbientDisplayName();
    // The site's font with a reference the caller releases, or null.
    LPFONTDISP AmbientFont();
    BOOL AmbientUserMode();
    BOOL AmbientUIDead();

    // ---- state ----
    LPOLECLIENTSITE GetClientSite() { return m_pClientSite; }
    void SetModifiedFlag(BOOL bModified = TRUE) { m_bModified = bModified; }
    BOOL IsModified() const { return m_bModified; }
    // Repaints the control: its window, or the site's view when it has none.
    void InvalidateControl(LPCRECT lpRect = nullptr, BOOL bErase = TRUE);
    // The size a new control has, in pixels.
    void SetInitialSize(int cx, int cy);
    BOOL GetControlSize(int* pcx, int* pcy);
    BOOL SetControlSize(int cx, int cy);
    BOOL GetRectInContainer(LPRECT lpRect);
    // The IPropertyNotifySink notifications of a bound property.
    void BoundPropertyChanged(DISPID dispid);
    BOOL BoundPropertyRequestEdit(DISPID dispid);
    BOOL IsInPlaceActive() const { return m_bInPlaceActive; }

    // ---- for the system: overridables ----
    virtual void OnDraw(CDC* pDC, const CRect& rcBounds, const CRect& rcInvalid);
    virtual void DoPropExchange(CPropExchange* pPX);
    // Sets every property to its default: DoPropExchange from an empty source.
    virtual void OnResetState();
    virtual DWORD GetControlFlags();
    virtual void OnSetClientSite();
    virtual void OnAmbientPropertyChange(DISPID dispid);
    virtual void OnFreezeEvents(BOOL bFreeze);
    virtual BOOL OnSetExtent(LPSIZEL lpSizeL);
    virtual BOOL OnSetObjectRects(LPCRECT lpRectPos, LPCRECT lpRectClip);
    // The Properties verb: the site's property frame. FALSE when there is none.
    virtual BOOL OnProperties(LPMSG lpMsg, HWND hWndParent, LPCRECT lpRect);
    virtual void OnBackColorChanged();
    virtual void OnForeColorChanged();
    virtual void OnTextChanged();
    virtual void OnFontChanged();
    virtual void OnEnabledChanged();
    virtual void OnBorderStyleChanged();
    virtual void OnAppearanceChanged();
    virtual LPCLSID GetPropPageIDs(ULONG& cPropPages);
    virtual HRESULT GetClassID(LPCLSID pclsid);
    // Window creation of the activation; the default window class has double clicks and the arrow cursor.
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    void OnFinalRelease() override;
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;

    // The persisted parts of the base control.
    BOOL ExchangeVersion(CPropExchange* pPX, DWORD dwVersionDefault, BOOL bConvert = TRUE);
    BOOL ExchangeExtent(CPropExchange* pPX);
    void ExchangeStockProps(CPropExchange* pPX);
    // The STOCKPROP_ bits of the stock properties the dispatch map has.
    DWORD GetStockPropMask();

    // Flags of GetControlFlags.
    enum ControlFlags {
        fastBeginPaint = 0x0001,
        clipPaintDC = 0x0002,
        pointerInactive = 0x0004,
        noFlickerActivate = 0x0008,
        windowlessActivate = 0x0010,
        canOptimizeDraw = 0x0020,
    };

protected:
    static const AFX_EVENTMAP* GetThisEventMap();
    virtual const AFX_EVENTMAP* GetEventMap() const;

    afx_msg void OnPaint() override;
    afx_msg BOOL OnEraseBkgnd(CDC* pDC) override;
    // A press on the control makes it the UI-active one with the keyboard focus before the control sees the press,
    // so that the control that had the focus is told it lost it (an edit's check runs).
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    afx_msg void OnLButtonDown(UINT nFlags, CPoint point) override;
    afx_msg void OnLButtonUp(UINT nFlags, CPoint point) override;
    afx_msg void OnLButtonDblClk(UINT nFlags, CPoint point) override;
    afx_msg void OnRButtonDown(UINT nFlags, CPoint point) override;
    afx_msg void OnRButtonUp(UINT nFlags, CPoint point) override;
    afx_msg void OnRButtonDblClk(UINT nFlags, CPoint point) override;
    afx_msg void OnMButtonDown(UINT nFlags, CPoint point) override;
    afx_msg void OnMButtonUp(UINT nFlags, CPoint point) override;
    afx_msg void OnMButtonDblClk(UINT nFlags, CPoint point) override;
    afx_msg void OnMouseMove(UINT nFlags, CPoint point) override;
    afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    afx_msg void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    afx_msg void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    afx_msg void OnSize(UINT nType, int cx, int cy) override;
    // The window's text is the stock caption or text, and its font the stock font, as for any window.
    afx_msg LRESULT OnSetTextMessage(WPARAM, LPARAM lParam);
    afx_msg LRESULT OnGetFontMessage(WPARAM, LPARAM);
    DECLARE_MESSAGE_MAP()

    OLE_COLOR m_clrBackColor;
    OLE_COLOR m_clrForeColor;
    CString m_strText;
    CFontHolder m_font;
    BOOL m_bEnabled = TRUE;
    short m_sBorderStyle = 0;
    short m_sAppearance = 0;
    long m_lReadyState = READYSTATE_LOADING;
    LONG m_cxExtent; // HIMETRIC
    LONG m_cyExtent;
    BOOL m_bModified = FALSE;
    BOOL m_bInitialized = FALSE;
    BOOL m_bInPlaceActive = FALSE;
    BOOL m_bUIActive = FALSE;
    int m_nFreezeEvents = 0;
    CRect m_rcPos;
    LPOLECLIENTSITE m_pClientSite = nullptr;

private:
    struct Impl;
    friend struct Impl;
    static int EventArgType(const BYTE* codes, UINT index) { return codes ? (codes[index] & ~VT_MFCBYREF) : 0; }
    void FireEventArgs(DISPID dispid, VARIANT* args, UINT count);
    BOOL EventMapHas(DISPID dispid);
    void FireStockMouse(DISPID dispid, short button, UINT nFlags, CPoint point);
    short ShiftState();
    HRESULT Activate(LONG verb);
    HRESULT Deactivate();
    HRESULT LoadFromBytes(std::vector<BYTE>& bytes);
    std::unique_ptr<Impl> m_pImpl;
    BOOL m_bLButtonDown = FALSE;
};
