// COleControlSite: the place of one ActiveX control in the window that hosts it.
//
// The site is the control's client site (IOleClientSite, IOleInPlaceSite with the hosting window and the
// control's rectangle, IOleControlSite, IDispatch with the ambient properties, IPropertyNotifySink) and the sink
// of its events: an IDispatch advised on the control's default source interface (IProvideClassInfo2), whose
// calls go to the event sink maps (the control's wrapper's reflected entries first, then the hosting window's
// map with the control's id). It holds the control's IOleObject, IOleInPlaceObject and IDispatch.
//
// The control lives as long as its window: when the window goes (the hosting window closed, the wrapper's
// DestroyWindow) or DestroyControl runs (the wrapper deleted), the control is closed and released and the site
// leaves its container.
#pragma once

#include "mfc/COleDispatchDriver.h"
#include "mfc/CRect.h"
#include "mfc/CString.h"

#include "com/oleidl.h"

#include <cstdarg>
#include <vector>

class CFile;
class CWnd;
class COleControlContainer;
struct AFX_EVENT;

class COleControlSite {
public:
    explicit COleControlSite(COleControlContainer* pCtrlCont);
    virtual ~COleControlSite();
    COleControlSite(const COleControlSite&) = delete;
    COleControlSite& operator=(const COleControlSite&) = delete;

    // Creates the control of class clsid from the registry, loads its properties (pPersist: a stream of them;
    // none: new), activates it in place at rect (in the hosting window's client coordinates) with id nID and
    // the WS_VISIBLE, WS_DISABLED, WS_TABSTOP and WS_GROUP bits of dwStyle, and attaches pWndCtrl (may be null)
    // to its window. A failure leaves nothing behind.
    virtual HRESULT CreateControl(CWnd* pWndCtrl, REFCLSID clsid, LPCSTR lpszWindowName, DWORD dwStyle,
                                  const RECT& rect, UINT nID, CFile* pPersist = nullptr, BOOL bStorage = FALSE,
                                  BSTR bstrLicKey = nullptr);
    // The same with the persisted properties as bytes (null: none), as dialog-template items carry them.
    HRESULT CreateControl(CWnd* pWndCtrl, REFCLSID clsid, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                          UINT nID, const std::vector<BYTE>* pPersisted);
    // Closes and releases the control and destroys its window; the container deletes the site.
    virtual void DestroyControl();

    // Makes pWndCtrl the wrapper of the control's window (null: none).
    void AttachWindow(CWnd* pWndCtrl);
    void DetachWindow();

    void InvokeHelperV(DISPID dwDispID, WORD wFlags, VARTYPE vtRet, void* pvRet, const BYTE* pbParamInfo,
                       va_list argList);
    void GetProperty(DISPID dwDispID, VARTYPE vtProp, void* pvProp) const;
    void SetPropertyV(DISPID dwDispID, VARTYPE vtProp, va_list argList);

    // The control's IUnknown (no reference added).
    LPUNKNOWN GetControlUnknown();
    UINT GetID() const { return m_nID; }
    // Moves the control within the hosting window.
    void MoveWindow(const RECT& rect);

    // An event of the control, offered to the sink maps; TRUE when a handler took it.
    virtual BOOL OnEvent(AFX_EVENT* pEvent);
    // An ambient property for the control; FALSE when the container has none of that DISPID.
    virtual BOOL GetAmbientProp(DISPID dispid, VARIANT* pvarResult);

    COleControlContainer* m_pCtrlCont;
    CWnd* m_pWndCtrl = nullptr; // the wrapper of the control's window
    HWND m_hWnd = nullptr;      // the control's window
    UINT m_nID = 0;
    CRect m_rect;
    DWORD m_dwStyle = 0;
    CString m_strName;
    CLSID m_clsid = {};
    IID m_iidEvents = {};
    LPOLEOBJECT m_pObject = nullptr;
    IOleInPlaceObject* m_pInPlaceObject = nullptr;
    COleDispatchDriver m_dispDriver;
    DWORD m_dwEventSink = 0;
    DWORD m_dwPropNotifySink = 0;
    DWORD m_dwMiscStatus = 0;
    BOOL m_bInPlaceActive = FALSE;

private:
    class Impl;
    friend class Impl;
    HRESULT Create(CWnd* pWndCtrl, REFCLSID clsid, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, UINT nID,
                   const std::vector<BYTE>* pPersisted);
    void ReleaseControl();
    void Advise();
    void Unadvise();
    static LRESULT CALLBACK ControlWindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    void OnControlWindowGone();

    Impl* m_pImpl; // the site's COM object; the control may hold references to it beyond the site's life
    WNDPROC m_pfnControlProc = nullptr;
    bool m_bDestroying = false;
};
