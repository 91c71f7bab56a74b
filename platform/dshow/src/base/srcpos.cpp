/*
 * Keeps a source's duration, start, stop and rate and exposes them through IMediaPosition. Times
 * are stored as whole 100 ns units and cross the interface as seconds in a double, so each getter
 * divides by 1e7 and each time setter multiplies by it. A setter stores its value under the lock
 * the owner supplied, releases the lock and then calls a change hook, whose result becomes the
 * caller's. The IDispatch part reports no type information and carries out no calls by name.
 */
#include "dshow/srcpos.h"

#include "dshow/vfwmsgs.h"

CMediaPosition::CMediaPosition(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(pName, pUnk, phr) {}

STDMETHODIMP CMediaPosition::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    // IDispatch is answered with the same pointer, because IMediaPosition derives from it.
    if (riid == IID_IMediaPosition || riid == IID_IDispatch)
        return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CMediaPosition::GetTypeInfoCount(UINT* pctinfo) {
    // A count of zero tells automation clients not to ask for type information, which fits the
    // E_NOTIMPL from the three methods below.
    if (!pctinfo)
        return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}
STDMETHODIMP CMediaPosition::GetTypeInfo(UINT, LCID, ITypeInfo**) {
    return E_NOTIMPL;
}
STDMETHODIMP CMediaPosition::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}
STDMETHODIMP CMediaPosition::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
}

CSourcePosition::CSourcePosition(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, CCritSec* pLock)
    : CMediaPosition(pName, pUnk, phr), m_pLock(pLock) {}

STDMETHODIMP CSourcePosition::get_Duration(REFTIME* plength) {
    if (!plength)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *plength = static_cast<double>(m_Duration) / 1e7;
    return S_OK;
}

STDMETHODIMP CSourcePosition::put_CurrentPosition(REFTIME llTime) {
    {
        CAutoLock lock(m_pLock);
        // The cast cuts off anything below one unit: 2.5 seconds becomes 25,000,000. The value is
        // stored without being checked against the duration or the stop time.
        m_Start = static_cast<LONGLONG>(llTime * 1e7);
    }
    // Called after the lock is released, so the hook may take other locks. By then another thread
    // may have set a newer start, and the hook would read that one.
    return ChangeStart();
}

STDMETHODIMP CSourcePosition::get_StopTime(REFTIME* pllTime) {
    if (!pllTime)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *pllTime = static_cast<double>(m_Stop) / 1e7;
    return S_OK;
}

STDMETHODIMP CSourcePosition::put_StopTime(REFTIME llTime) {
    {
        CAutoLock lock(m_pLock);
        m_Stop = static_cast<LONGLONG>(llTime * 1e7);
    }
    return ChangeStop();
}

STDMETHODIMP CSourcePosition::get_PrerollTime(REFTIME* pllTime) {
    return pllTime ? E_NOTIMPL : E_POINTER;
}

STDMETHODIMP CSourcePosition::put_PrerollTime(REFTIME) {
    return E_NOTIMPL;
}

STDMETHODIMP CSourcePosition::get_Rate(double* pdRate) {
    if (!pdRate)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *pdRate = m_Rate;
    return S_OK;
}

STDMETHODIMP CSourcePosition::put_Rate(double dRate) {
    {
        CAutoLock lock(m_pLock);
        m_Rate = dRate;
    }
    // The rate is already stored when the hook runs, and a failure from the hook does not bring
    // the old one back.
    return ChangeRate();
}

STDMETHODIMP CSourcePosition::CanSeekForward(LONG* pCanSeekForward) {
    if (!pCanSeekForward)
        return E_POINTER;
    *pCanSeekForward = OATRUE;
    return S_OK;
}

STDMETHODIMP CSourcePosition::CanSeekBackward(LONG* pCanSeekBackward) {
    if (!pCanSeekBackward)
        return E_POINTER;
    *pCanSeekBackward = OATRUE;
    return S_OK;
}
