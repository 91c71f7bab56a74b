/*
 * Calls methods and properties of an automation object through IDispatch, with C++ varargs in and
 * a typed C++ variable out. InvokeHelper, GetProperty and SetProperty all end in InvokeHelperV,
 * which packs the varargs into an Arguments object, calls Invoke and passes the answer to
 * StoreResult. Failures leave as thrown COleException or COleDispatchException pointers, while
 * CreateDispatch reports its own by returning FALSE. The driver holds one interface pointer, and
 * m_bAutoRelease says whether letting go of it also calls Release.
 */
#include "mfc/COleDispatchDriver.h"

#include "mfc/COleDispatchException.h"
#include "mfc/COleException.h"

#include "com/objbase.h"

#include <string>
#include <vector>

namespace {

// The arguments of one call, last parameter first as DISPPARAMS wants them; frees the strings it made.
class Arguments {
public:
    // Each byte of pbParamInfo names the type of one vararg, and a zero byte ends the list. The
    // caller must pass varargs of exactly these types, since va_arg cannot check them.
    Arguments(const BYTE* pbParamInfo, va_list argList) {
        const std::size_t count =
            pbParamInfo ? std::char_traits<char>::length(reinterpret_cast<const char*>(pbParamInfo)) : 0;
        args_.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Filled from the back: with three parameters, i = 0 goes to args_[2] and i = 2 to
            // args_[0].
            VARIANT& arg = args_[count - 1 - i];
            VariantInit(&arg);
            const BYTE code = pbParamInfo[i];
            const VARTYPE vt = static_cast<VARTYPE>(code & ~VT_MFCBYREF);
            // A by-reference argument is just the caller's pointer. Its vt keeps VT_BYREF, so the
            // destructor does not take a by-reference BSTR for one of its own.
            if (code & VT_MFCBYREF) {
                arg.vt = static_cast<VARTYPE>(vt | VT_BYREF);
                arg.byref = va_arg(argList, void*);
                continue;
            }
            arg.vt = vt;
            switch (vt) {
            case VT_UI1:
                // Small integers arrive as int and float arrives as double, because varargs are
                // promoted; reading them as their own type would be undefined.
                arg.bVal = static_cast<BYTE>(va_arg(argList, int));
                break;
            case VT_I2:
                arg.iVal = static_cast<SHORT>(va_arg(argList, int));
                break;
            case VT_I4:
                arg.lVal = static_cast<LONG>(va_arg(argList, int));
                break;
            case VT_ERROR:
                arg.scode = static_cast<SCODE>(va_arg(argList, int));
                break;
            case VT_R4:
                arg.fltVal = static_cast<FLOAT>(va_arg(argList, double));
                break;
            case VT_R8:
                arg.dblVal = va_arg(argList, double);
                break;
            case VT_DATE:
                arg.date = va_arg(argList, double);
                break;
            case VT_CY:
                arg.cyVal = va_arg(argList, CY);
                break;
            case VT_BOOL:
                // Any nonzero int becomes VARIANT_TRUE, which is -1 and not 1.
                arg.boolVal = va_arg(argList, int) ? VARIANT_TRUE : VARIANT_FALSE;
                break;
            case VT_BSTR: {
                const char* text = va_arg(argList, const char*);
                // This BSTR is made here and belongs to this object; a null pointer is sent as an
                // empty string.
                arg.bstrVal = telvio::com::AnsiToBstr(text ? text : "");
                break;
            }
            case VT_DISPATCH:
                arg.pdispVal = va_arg(argList, IDispatch*);
                break;
            case VT_UNKNOWN:
                arg.punkVal = va_arg(argList, IUnknown*);
                break;
            case VT_VARIANT: {
                // The caller's value as it is, not a copy: it keeps its own reference.
                const VARIANT* value = va_arg(argList, const VARIANT*);
                if (value)
                    arg = *value;
                else
                    arg.vt = VT_EMPTY;
                // Remembered because the copied value may itself be a VT_BSTR, and freeing that
                // would destroy the caller's string.
                borrowed_.push_back(count - 1 - i);
                break;
            }
            default:
                AfxThrowOleException(E_INVALIDARG);
            }
        }
    }
    ~Arguments() {
        for (std::size_t i = 0; i < args_.size(); ++i) {
            if (args_[i].vt == VT_BSTR && !IsBorrowed(i))
                SysFreeString(args_[i].bstrVal);
        }
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;

    VARIANT* data() { return args_.empty() ? nullptr : args_.data(); }
    UINT size() const { return static_cast<UINT>(args_.size()); }

private:
    bool IsBorrowed(std::size_t index) const {
        for (std::size_t b : borrowed_)
            if (b == index)
                return true;
        return false;
    }
    std::vector<VARIANT> args_;
    std::vector<std::size_t> borrowed_;
};

// Turns the server's error record into an exception. The strings are copied into the exception
// before ClearExcepInfo runs on the record.
[[noreturn]] void ThrowDispatchException(EXCEPINFO& info) {
    // A server may postpone filling in the record; this callback has to run before any field is
    // read.
    if (info.pfnDeferredFillIn)
        info.pfnDeferredFillIn(&info);
    auto* exception = new COleDispatchException(nullptr, 0, info.wCode);
    exception->m_scError = info.scode;
    exception->m_strSource = telvio::com::BstrToAnsi(info.bstrSource).c_str();
    exception->m_strDescription = telvio::com::BstrToAnsi(info.bstrDescription).c_str();
    exception->m_dwHelpContext = info.dwHelpContext;
    telvio::com::ClearExcepInfo(&info);
    throw exception;
}

// The result as the caller's variable of type vtRet.
void StoreResult(VARIANT& result, VARTYPE vtRet, void* pvRet) {
    // A VARIANT result is handed over whole, with whatever string or reference it holds, so the
    // caller must clear it. The old content of *pvRet is overwritten without being cleared.
    if (vtRet == VT_VARIANT) {
        if (pvRet)
            *static_cast<VARIANT*>(pvRet) = result;
        else
            VariantClear(&result);
        return;
    }
    // Converted in place when the server answered with another type: a VT_I2 of 5 asked for as
    // VT_I4 ends up as 5 in lVal.
    if (result.vt != vtRet) {
        HRESULT hr = VariantChangeType(&result, &result, 0, vtRet);
        if (FAILED(hr)) {
            VariantClear(&result);
            AfxThrowOleException(hr);
        }
    }
    // The caller does not want the value, but a string or reference in it must still be freed.
    if (!pvRet) {
        VariantClear(&result);
        return;
    }
    switch (vtRet) {
    case VT_UI1:
        *static_cast<BYTE*>(pvRet) = result.bVal;
        break;
    case VT_I2:
        *static_cast<SHORT*>(pvRet) = result.iVal;
        break;
    case VT_I4:
        *static_cast<LONG*>(pvRet) = result.lVal;
        break;
    case VT_ERROR:
        *static_cast<SCODE*>(pvRet) = result.scode;
        break;
    case VT_R4:
        *static_cast<FLOAT*>(pvRet) = result.fltVal;
        break;
    case VT_R8:
        *static_cast<double*>(pvRet) = result.dblVal;
        break;
    case VT_DATE:
        *static_cast<DATE*>(pvRet) = result.date;
        break;
    case VT_CY:
        *static_cast<CY*>(pvRet) = result.cyVal;
        break;
    // The -1 of VARIANT_TRUE becomes a BOOL of 1.
    case VT_BOOL:
        *static_cast<BOOL*>(pvRet) = result.boolVal != VARIANT_FALSE;
        break;
    case VT_BSTR:
        *static_cast<CString*>(pvRet) = telvio::com::BstrToAnsi(result.bstrVal).c_str();
        // The text now lives in the CString, so the BSTR can go. The numeric cases above own
        // nothing and need no clearing.
        VariantClear(&result);
        break;
    case VT_DISPATCH:
        // The caller takes the reference the result holds.
        *static_cast<LPDISPATCH*>(pvRet) = result.pdispVal;
        break;
    // Not cleared either: that would release the pointer just given to the caller.
    case VT_UNKNOWN:
        *static_cast<LPUNKNOWN*>(pvRet) = result.punkVal;
        break;
    default:
        VariantClear(&result);
        AfxThrowOleException(E_INVALIDARG);
    }
}

} // namespace

COleDispatchDriver::COleDispatchDriver() : m_lpDispatch(nullptr), m_bAutoRelease(TRUE) {}

COleDispatchDriver::COleDispatchDriver(LPDISPATCH lpDispatch, BOOL bAutoRelease)
    : m_lpDispatch(lpDispatch), m_bAutoRelease(bAutoRelease) {}

// The copy adds a reference of its own, so it must release it even when the source was attached
// without auto-release.
COleDispatchDriver::COleDispatchDriver(const COleDispatchDriver& dispatchSrc)
    : m_lpDispatch(dispatchSrc.m_lpDispatch), m_bAutoRelease(TRUE) {
    if (m_lpDispatch)
        m_lpDispatch->AddRef();
}

COleDispatchDriver::~COleDispatchDriver() {
    ReleaseDispatch();
}

const COleDispatchDriver& COleDispatchDriver::operator=(const COleDispatchDriver& dispatchSrc) {
    if (this != &dispatchSrc) {
        // Take the new reference first: the source may hold the last one to the object held now.
        LPDISPATCH lpDispatch = dispatchSrc.m_lpDispatch;
        if (lpDispatch)
            lpDispatch->AddRef();
        // Runs while m_bAutoRelease still describes the old pointer; setting the flag first could
        // leak that pointer or release one that is not owned.
        ReleaseDispatch();
        m_lpDispatch = lpDispatch;
        m_bAutoRelease = TRUE;
    }
    return *this;
}

BOOL COleDispatchDriver::CreateDispatch(REFCLSID clsid, COleException* pError) {
    LPDISPATCH lpDispatch = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&lpDispatch));
    // Success with a null pointer also counts as failure and is reported as E_NOINTERFACE.
    // Whatever the driver held before stays attached.
    if (FAILED(hr) || !lpDispatch) {
        if (pError)
            pError->m_sc = FAILED(hr) ? hr : E_NOINTERFACE;
        return FALSE;
    }
    AttachDispatch(lpDispatch, TRUE);
    return TRUE;
}

BOOL COleDispatchDriver::CreateDispatch(LPCSTR lpszProgID, COleException* pError) {
    std::u16string progId = telvio::com::AnsiToWide(lpszProgID ? lpszProgID : "");
    CLSID clsid = IID_NULL;
    HRESULT hr = CLSIDFromProgID(progId.c_str(), &clsid);
    if (FAILED(hr)) {
        if (pError)
            pError->m_sc = hr;
        return FALSE;
    }
    return CreateDispatch(clsid, pError);
}

// Takes the pointer without AddRef: with bAutoRelease set, the caller's reference passes to the
// driver. The previous pointer is let go first, under its own flag.
void COleDispatchDriver::AttachDispatch(LPDISPATCH lpDispatch, BOOL bAutoRelease) {
    ReleaseDispatch();
    m_lpDispatch = lpDispatch;
    m_bAutoRelease = bAutoRelease;
}

// Gives the pointer up without Release, so a reference the driver owned becomes the caller's to
// release.
LPDISPATCH COleDispatchDriver::DetachDispatch() {
    LPDISPATCH lpDispatch = m_lpDispatch;
    m_lpDispatch = nullptr;
    return lpDispatch;
}

void COleDispatchDriver::ReleaseDispatch() {
    LPDISPATCH lpDispatch = m_lpDispatch;
    // Cleared before Release, so that code run by the object's teardown no longer finds the
    // pointer here. A second call does nothing.
    m_lpDispatch = nullptr;
    if (lpDispatch && m_bAutoRelease)
        lpDispatch->Release();
}

void COleDispatchDriver::InvokeHelper(DISPID dwDispID, WORD wFlags, VARTYPE vtRet, void* pvRet, const BYTE* pbParamInfo,
                                      ...) {
    va_list argList;
    va_start(argList, pbParamInfo);
    try {
        InvokeHelperV(dwDispID, wFlags, vtRet, pvRet, pbParamInfo, argList);
    } catch (...) {
        // InvokeHelperV reports errors by throwing, and va_end has to run on that path too.
        va_end(argList);
        throw;
    }
    va_end(argList);
}

void COleDispatchDriver::InvokeHelperV(DISPID dwDispID, WORD wFlags, VARTYPE vtRet, void* pvRet,
                                       const BYTE* pbParamInfo, va_list argList) {
    if (!m_lpDispatch)
        AfxThrowOleException(E_UNEXPECTED);
    Arguments args(pbParamInfo, argList);
    // Unnamed arguments only, for now; without parameters the array pointer is null and the count
    // 0.
    DISPPARAMS params = {args.data(), nullptr, args.size(), 0};
    DISPID namedPut = DISPID_PROPERTYPUT;
    // The arguments are stored in reverse, so the last parameter, the new value, sits at index 0,
    // where Invoke expects the named ones. For an indexed property, the indexes go before the
    // value in the parameter list.
    if (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        // The value of a put is the one named argument.
        if (params.cArgs == 0)
            AfxThrowOleException(DISP_E_PARAMNOTOPTIONAL);
        params.cNamedArgs = 1;
        params.rgdispidNamedArgs = &namedPut;
    }
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO info = {};
    UINT argError = 0;
    // VT_EMPTY means that no result is wanted, and the server then gets a null result pointer.
    HRESULT hr = m_lpDispatch->Invoke(dwDispID, IID_NULL, 0, wFlags, &params, vtRet == VT_EMPTY ? nullptr : &result,
                                      &info, &argError);
    // Tested before the general failure check, which would also match this code but would lose the
    // details in info.
    if (hr == DISP_E_EXCEPTION) {
        VariantClear(&result);
        ThrowDispatchException(info);
    }
    if (FAILED(hr)) {
        VariantClear(&result);
        AfxThrowOleException(hr);
    }
    if (vtRet != VT_EMPTY)
        StoreResult(result, vtRet, pvRet);
}

// InvokeHelper is not const, hence the cast; the call itself leaves the driver's members alone.
void COleDispatchDriver::GetProperty(DISPID dwDispID, VARTYPE vtProp, void* pvProp) const {
    const_cast<COleDispatchDriver*>(this)->InvokeHelper(dwDispID, DISPATCH_PROPERTYGET, vtProp, pvProp, nullptr);
}

void COleDispatchDriver::SetProperty(DISPID dwDispID, UINT vtProp, ...) {
    va_list argList;
    va_start(argList, vtProp);
    // Builds a one-parameter type list with its closing zero. VT_BYREF is 0x4000 and would be lost
    // in a byte, so VT_MFCBYREF stands in for it until Arguments turns it back.
    BYTE params[2] = {static_cast<BYTE>((vtProp & VT_BYREF) ? ((vtProp & ~VT_BYREF) | VT_MFCBYREF) : vtProp), 0};
    try {
        InvokeHelperV(dwDispID, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, params, argList);
    } catch (...) {
        va_end(argList);
        throw;
    }
    va_end(argList);
}
