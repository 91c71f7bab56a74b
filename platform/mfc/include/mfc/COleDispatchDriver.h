// COleDispatchDriver: calls an automation object through its IDispatch by DISPID.
//
// Parameters of InvokeHelper follow pbParamInfo, one VTS_ code each (mfc/DispatchMap.h), passed as: VTS_I2 short,
// VTS_I4 and VTS_COLOR LONG, VTS_R4 float, VTS_R8 and VTS_DATE double, VTS_CY CY, VTS_BSTR const char*, VTS_BOOL
// BOOL, VTS_SCODE SCODE, VTS_UI1 BYTE, VTS_DISPATCH LPDISPATCH, VTS_UNKNOWN LPUNKNOWN, VTS_VARIANT const VARIANT*,
// and the by-reference codes as pointers (VTS_PI2 short*, VTS_PI4 LONG*, VTS_PR4 float*, VTS_PR8 double*,
// VTS_PBSTR BSTR*, VTS_PBOOL VARIANT_BOOL*, VTS_PVARIANT VARIANT*). The result vtRet goes to pvRet: VT_I2 short*,
// VT_I4 and VT_COLOR LONG*, VT_BOOL BOOL*, VT_R4 float*, VT_R8 and VT_DATE double*, VT_BSTR CString*, VT_DISPATCH
// LPDISPATCH* and VT_UNKNOWN LPUNKNOWN* (the caller takes the reference), VT_VARIANT VARIANT* (the caller clears
// it), VT_EMPTY nothing. An exception of the object is thrown as a COleDispatchException, any other failure as a
// COleException with its HRESULT.
#pragma once

#include "mfc/CString.h"
#include "mfc/DispatchMap.h"

#include "com/oleauto.h"

#include <cstdarg>

class COleException;

class COleDispatchDriver {
public:
    COleDispatchDriver();
    // Takes over the caller's reference (released at the end when bAutoRelease).
    explicit COleDispatchDriver(LPDISPATCH lpDispatch, BOOL bAutoRelease = TRUE);
    // Shares the other's object with a reference of its own.
    COleDispatchDriver(const COleDispatchDriver& dispatchSrc);
    ~COleDispatchDriver();
    const COleDispatchDriver& operator=(const COleDispatchDriver& dispatchSrc);

    // A new object of the class from the registry; FALSE (and pError's code) when it cannot be made.
    BOOL CreateDispatch(REFCLSID clsid, COleException* pError = nullptr);
    BOOL CreateDispatch(LPCSTR lpszProgID, COleException* pError = nullptr);
    // Releases the object held (when auto-release) and takes lpDispatch's reference.
    void AttachDispatch(LPDISPATCH lpDispatch, BOOL bAutoRelease = TRUE);
    // Gives up the object without releasing it.
    LPDISPATCH DetachDispatch();
    void ReleaseDispatch();
    operator LPDISPATCH() { return m_lpDispatch; }

    void InvokeHelper(DISPID dwDispID, WORD wFlags, VARTYPE vtRet, void* pvRet, const BYTE* pbParamInfo, ...);
    void InvokeHelperV(DISPID dwDispID, WORD wFlags, VARTYPE vtRet, void* pvRet, const BYTE* pbParamInfo,
                       va_list argList);
    void GetProperty(DISPID dwDispID, VARTYPE vtProp, void* pvProp) const;
    // The value follows vtProp as one parameter of InvokeHelper. vtProp is a VARTYPE, taken as UINT: va_start
    // needs a last named parameter that promotion leaves alone.
    void SetProperty(DISPID dwDispID, UINT vtProp, ...);

    LPDISPATCH m_lpDispatch;
    BOOL m_bAutoRelease;
};
