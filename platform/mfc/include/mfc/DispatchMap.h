// Dispatch maps: the automation members of a CCmdTarget, answered through its IDispatch.
//
//   class CClock : public CCmdTarget { ... DECLARE_DISPATCH_MAP() };
//   BEGIN_DISPATCH_MAP(CClock, CCmdTarget)
//       DISP_PROPERTY(CClock, "Hours", m_nHours, VT_I2)
//       DISP_PROPERTY_EX(CClock, "Name", GetName, SetName, VT_BSTR)
//       DISP_FUNCTION(CClock, "Reset", Reset, VT_BOOL, VTS_I2 VTS_BSTR)
//   END_DISPATCH_MAP()
//
// An entry without its own DISPID takes its 1-based position in its map (entries of a base class's map add the
// level of that map, 1 for the direct base, in the high word). The C++ types of members and handlers are
// deduced; the VT_ and VTS_ codes say which automation type each is offered and converted as. A handler may
// throw a COleDispatchException (or another CException): the caller gets DISP_E_EXCEPTION with its texts.
//
// Handler types: short, long/LONG, int/BOOL, unsigned/DWORD/OLE_COLOR, BYTE, float, double, bool, LPCTSTR (in)
// and CString, BSTR (returned: the caller takes it), IDispatch*/IUnknown* and interfaces derived from them
// (returned: the caller takes the reference; passed in: borrowed), const VARIANT& / VARIANT*, and pointers to
// the number types for by-reference arguments (VTS_PI2, VTS_PI4 ...).
#pragma once

#include "com/dispatch.h"
#include "mfc/CString.h"

#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

class CCmdTarget;

#ifndef VT_COLOR
#define VT_COLOR VT_I4
#endif
#ifndef VT_FONT
#define VT_FONT VT_DISPATCH
#endif
#ifndef VT_PICTURE
#define VT_PICTURE VT_DISPATCH
#endif
#define VT_MFCBYREF 0x40

// Parameter codes: one byte per parameter, VT_MFCBYREF added for a by-reference parameter.
#define VTS_NONE ""
#define VTS_I2 "\x02"
#define VTS_I4 "\x03"
#define VTS_R4 "\x04"
#define VTS_R8 "\x05"
#define VTS_CY "\x06"
#define VTS_DATE "\x07"
#define VTS_BSTR "\x08"
#define VTS_DISPATCH "\x09"
#define VTS_SCODE "\x0A"
#define VTS_BOOL "\x0B"
#define VTS_VARIANT "\x0C"
#define VTS_UNKNOWN "\x0D"
#define VTS_UI1 "\x11"
#define VTS_PI2 "\x42"
#define VTS_PI4 "\x43"
#define VTS_PR4 "\x44"
#define VTS_PR8 "\x45"
#define VTS_PBSTR "\x48"
#define VTS_PBOOL "\x4B"
#define VTS_PVARIANT "\x4C"
#define VTS_COLOR VTS_I4
#define VTS_FONT VTS_DISPATCH
#define VTS_PICTURE VTS_DISPATCH
#define VTS_HANDLE VTS_I4
#define VTS_XPOS_PIXELS VTS_I4
#define VTS_YPOS_PIXELS VTS_I4
#define VTS_XSIZE_PIXELS VTS_I4
#define VTS_YSIZE_PIXELS VTS_I4
#define VTS_XPOS_HIMETRIC VTS_I4
#define VTS_YPOS_HIMETRIC VTS_I4
#define VTS_XSIZE_HIMETRIC VTS_I4
#define VTS_YSIZE_HIMETRIC VTS_I4
#define VTS_OPTEXCLUSIVE VTS_BOOL

namespace telvio::mfc {

// One call as a dispatch-map entry sees it: the table's call and the caller's raw arguments.
struct DispatchInvocation {
    telvio::com::DispatchCall& call;
    DISPPARAMS* params;
};

} // namespace telvio::mfc

struct AFX_DISPMAP_ENTRY {
    LPCSTR lpszName;
    DISPID lDispID; // DISPID_UNKNOWN: by position
    WORD wFlags;    // the DISPATCH_ kinds the member answers; 0 for the DISP_DEFVALUE alias of lpszName
    VARTYPE vt;     // property type or method result (VT_EMPTY: none)
    HRESULT (*pfn)(CCmdTarget* target, telvio::mfc::DispatchInvocation& invocation);
};

struct AFX_DISPMAP {
    const AFX_DISPMAP* (*pfnGetBaseMap)();
    const AFX_DISPMAP_ENTRY* lpEntries;
};

namespace telvio::mfc::dispatch {

// Number types an argument or result may hold by value.
template <typename T> inline constexpr bool kNumber = std::is_arithmetic_v<T> || std::is_enum_v<T>;
// Pointers to numbers are by-reference arguments; a pointer to characters is a string.
template <typename T>
inline constexpr bool kByRef = std::is_pointer_v<T>&& kNumber<std::remove_cv_t<std::remove_pointer_t<T>>> &&
                               !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>;
template <typename T>
inline constexpr bool kInterface = std::is_pointer_v<T>&& std::is_base_of_v<IUnknown, std::remove_pointer_t<T>>;

// v as a VARIANT of type vt (VT_VARIANT: its natural type). A returned BSTR or interface is taken over when
// owned is set, else copied.
template <typename T> HRESULT ToVariant(const T& value, VARTYPE vt, VARIANT* out, bool owned = false) {
    VARIANT natural;
    VariantInit(&natural);
    using U = std::decay_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
        natural.vt = VT_BOOL;
        natural.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    } else if constexpr (std::is_same_v<U, SHORT>) {
        natural.vt = VT_I2;
        natural.iVal = value;
    } else if constexpr (std::is_same_v<U, BYTE>) {
        natural.vt = VT_UI1;
        natural.bVal = value;
    } else if constexpr (std::is_floating_point_v<U>) {
        natural.vt = VT_R8;
        natural.dblVal = static_cast<double>(value);
    } else if constexpr (kNumber<U>) {
        if (vt == VT_BOOL) {
            natural.vt = VT_BOOL;
            natural.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        } else {
            // 32-bit unsigned values (colours with the system bit) keep their bits as a long.
            natural.vt = VT_I4;
            natural.lVal = static_cast<LONG>(static_cast<std::int64_t>(value));
        }
    } else if constexpr (std::is_same_v<U, BSTR>) {
        natural.vt = VT_BSTR;
        natural.bstrVal = owned ? value : SysAllocString(value);
    } else if constexpr (std::is_same_v<U, CString> || std::is_same_v<U, LPCSTR> || std::is_same_v<U, LPSTR>) {
        natural.vt = VT_BSTR;
        natural.bstrVal = telvio::com::AnsiToBstr(static_cast<LPCSTR>(value) ? static_cast<LPCSTR>(value) : "");
    } else if constexpr (kInterface<U>) {
        IDispatch* dispatch = nullptr;
        if (value && SUCCEEDED(value->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
            natural.vt = VT_DISPATCH;
            natural.pdispVal = dispatch;
        } else {
            natural.vt = value ? VT_UNKNOWN : VT_DISPATCH;
            natural.punkVal = value;
            if (value)
                value->AddRef();
        }
        if (owned && value)
            value->Release();
    } else if constexpr (std::is_same_v<U, VARIANT>) {
        HRESULT hr = VariantCopyInd(&natural, &value);
        if (FAILED(hr))
            return hr;
    } else {
        static_assert(sizeof(U) == 0, "no automation type for this C++ type");
    }
    HRESULT hr = S_OK;
    if (vt == VT_VARIANT || vt == natural.vt || vt == VT_EMPTY)
        *out = natural;
    else {
        hr = VariantChangeType(out, &natural, 0, vt);
        VariantClear(&natural);
    }
    return hr;
}

// The value of a VARIANT (already of the declared type vt) as T.
template <typename T> HRESULT FromVariant(const VARIANT& in, VARTYPE vt, T& out) {
    VARIANT v;
    VariantInit(&v);
    auto change = [&](VARTYPE to) { return VariantChangeType(&v, &in, 0, to); };
    HRESULT hr = S_OK;
    if constexpr (std::is_same_v<T, bool>) {
        if (SUCCEEDED(hr = change(VT_BOOL)))
            out = v.boolVal != 0;
    } else if constexpr (std::is_same_v<T, SHORT>) {
        if (SUCCEEDED(hr = change(VT_I2)))
            out = v.iVal;
    } else if constexpr (std::is_same_v<T, BYTE>) {
        if (SUCCEEDED(hr = change(VT_UI1)))
            out = v.bVal;
    } else if constexpr (std::is_same_v<T, float>) {
        if (SUCCEEDED(hr = change(VT_R4)))
            out = v.fltVal;
    } else if constexpr (std::is_same_v<T, double>) {
        if (SUCCEEDED(hr = change(VT_R8)))
            out = v.dblVal;
    } else if constexpr (kNumber<T>) {
        if (vt == VT_BOOL) {
            if (SUCCEEDED(hr = change(VT_BOOL)))
                out = static_cast<T>(v.boolVal ? 1 : 0);
        } else if (in.vt == VT_UI4) {
            out = static_cast<T>(in.ulVal);
        } else if (SUCCEEDED(hr = change(VT_I4))) {
            out = static_cast<T>(v.lVal);
        }
    } else if constexpr (std::is_same_v<T, CString>) {
        if (SUCCEEDED(hr = change(VT_BSTR)))
            out = telvio::com::BstrToAnsi(v.bstrVal).c_str();
    } else {
        static_assert(sizeof(T) == 0, "no automation type for this C++ type");
    }
    VariantClear(&v);
    return hr;
}

// The raw argument index (0 first) of a call, null when missing.
inline VARIANT* RawArg(DispatchInvocation& inv, UINT index) {
    UINT positional = inv.params->cArgs - inv.params->cNamedArgs;
    if (index >= positional)
        return nullptr;
    return &inv.params->rgvarg[inv.params->cArgs - 1 - index];
}

// The size of the variable a by-reference argument of type vt points at.
constexpr std::size_t ByRefSize(VARTYPE vt) {
    switch (vt) {
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_R8:
    case VT_CY:
    case VT_DATE:
        return 8;
    default:
        return 0;
    }
}

// Holds one argument of a handler while it runs.
template <typename P> class ArgSlot {
public:
    using T = std::remove_cv_t<std::remove_reference_t<P>>;

    ArgSlot() { VariantInit(&var_); }
    ~ArgSlot() { VariantClear(&var_); }
    ArgSlot(const ArgSlot&) = delete;
    ArgSlot& operator=(const ArgSlot&) = delete;

    HRESULT Load(DispatchInvocation& inv, UINT index, BYTE code) {
        VARTYPE vt = code & ~VT_MFCBYREF;
        if constexpr (kByRef<T>) {
            // By reference: the caller's own variable.
            VARIANT* raw = RawArg(inv, index);
            if (!raw)
                return DISP_E_BADPARAMCOUNT;
            // The caller's variable must be as wide as the parameter, or the member would write past it. A null
            // reference reaches the member as null (a member that takes "no variable" tells it apart).
            if (raw->vt != (VT_BYREF | vt) || sizeof(*value_) != ByRefSize(vt))
                return DISP_E_TYPEMISMATCH;
            value_ = static_cast<T>(raw->byref);
            return S_OK;
        } else if constexpr (std::is_same_v<T, VARIANT> || std::is_same_v<T, VARIANT*>) {
            VARIANT* raw = RawArg(inv, index);
            if (!raw)
                return DISP_E_BADPARAMCOUNT;
            if constexpr (std::is_same_v<T, VARIANT*>)
                value_ = raw;
            else
                return VariantCopyInd(&var_, raw);
            return S_OK;
        } else {
            HRESULT hr = inv.call.Arg(index, kInterface<T> ? static_cast<VARTYPE>(VT_UNKNOWN) : vt, &var_);
            if (FAILED(hr))
                return hr;
            if constexpr (kInterface<T>) {
                if (!var_.punkVal) {
                    value_ = nullptr;
                    return S_OK;
                }
                using I = std::remove_pointer_t<T>;
                if constexpr (std::is_same_v<I, IUnknown>) {
                    value_ = var_.punkVal;
                    return S_OK;
                } else {
                    // Borrowed for the call: the reference of the query is dropped, the argument keeps one.
                    IDispatch* dispatch = nullptr;
                    hr = var_.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
                    if (FAILED(hr) || !dispatch)
                        return DISP_E_TYPEMISMATCH;
                    dispatch->Release();
                    value_ = static_cast<T>(dispatch);
                    return S_OK;
                }
            } else if constexpr (std::is_same_v<T, LPCSTR> || std::is_same_v<T, CString>) {
                text_ = telvio::com::BstrToAnsi(var_.bstrVal).c_str();
                return S_OK;
            } else {
                return FromVariant(var_, vt, value_);
            }
        }
    }

    decltype(auto) Get() {
        if constexpr (std::is_same_v<T, LPCSTR>)
            return static_cast<LPCSTR>(text_);
        else if constexpr (std::is_same_v<T, CString>)
            return static_cast<const CString&>(text_);
        else if constexpr (std::is_same_v<T, VARIANT>)
            return static_cast<const VARIANT&>(var_);
        else
            return static_cast<T>(value_);
    }

private:
    using Stored =
        std::conditional_t<std::is_same_v<T, LPCSTR> || std::is_same_v<T, CString> || std::is_same_v<T, VARIANT>, int,
                           T>;
    VARIANT var_;
    CString text_;
    Stored value_{};
};

template <typename R> HRESULT StoreResult(DispatchInvocation& inv, R&& result, VARTYPE vt) {
    using U = std::decay_t<R>;
    VARIANT* out = inv.call.Result();
    constexpr bool kOwned = std::is_same_v<U, BSTR> || kInterface<U>;
    if (!out) {
        if constexpr (std::is_same_v<U, BSTR>)
            SysFreeString(result);
        else if constexpr (kInterface<U>) {
            if (result)
                result->Release();
        }
        return S_OK;
    }
    return ToVariant(result, vt, out, kOwned);
}

// Loads the call's arguments into the slots of the parameters, each by its VTS code; the first failure ends it.
template <typename... A> HRESULT LoadArgs(DispatchInvocation& inv, const char* vts, std::tuple<ArgSlot<A>...>& slots) {
    if (inv.call.ArgCount() != sizeof...(A))
        return DISP_E_BADPARAMCOUNT;
    HRESULT hr = S_OK;
    std::apply(
        [&](auto&... slot) {
            UINT index = 0;
            ((SUCCEEDED(hr) ? (hr = slot.Load(inv, index, static_cast<BYTE>(vts[index])), ++index) : index), ...);
        },
        slots);
    return hr;
}

template <typename Obj, typename Fn, typename R, typename... A>
HRESULT CallMember(Obj* obj, Fn pfn, const char* vts, VARTYPE vtResult, DispatchInvocation& inv) {
    std::tuple<ArgSlot<A>...> slots;
    const HRESULT hr = LoadArgs(inv, vts, slots);
    if (FAILED(hr))
        return hr;
    if constexpr (std::is_void_v<R>) {
        std::apply([&](auto&... slot) { (obj->*pfn)(slot.Get()...); }, slots);
        return S_OK;
    } else {
        return StoreResult(inv, std::apply([&](auto&... slot) -> R { return (obj->*pfn)(slot.Get()...); }, slots),
                           vtResult);
    }
}

template <typename Obj, typename C, typename R, typename... A>
HRESULT Invoke(Obj* obj, R (C::*pfn)(A...), const char* vts, VARTYPE vtResult, DispatchInvocation& inv) {
    return CallMember<Obj, decltype(pfn), R, A...>(obj, pfn, vts, vtResult, inv);
}
template <typename Obj, typename C, typename R, typename... A>
HRESULT Invoke(Obj* obj, R (C::*pfn)(A...) const, const char* vts, VARTYPE vtResult, DispatchInvocation& inv) {
    return CallMember<Obj, decltype(pfn), R, A...>(obj, pfn, vts, vtResult, inv);
}

template <typename C, typename R, typename... A> constexpr std::size_t Arity(R (C::*)(A...)) {
    return sizeof...(A);
}
template <typename C, typename R, typename... A> constexpr std::size_t Arity(R (C::*)(A...) const) {
    return sizeof...(A);
}

// A property over a getter and a setter (a setter without a parameter refuses every put).
template <typename Obj, typename G, typename S>
HRESULT InvokeProperty(Obj* obj, G get, S set, VARTYPE vt, DispatchInvocation& inv) {
    if (inv.call.ArgCount() != 0)
        return DISP_E_BADPARAMCOUNT;
    if (inv.call.Kind() == DISPATCH_PROPERTYGET)
        return Invoke(obj, get, VTS_NONE, vt, inv);
    if constexpr (Arity(S{}) == 0) {
        (obj->*set)();
        return DISP_E_MEMBERNOTFOUND;
    } else {
        // The put's value is the one named argument; present it to the setter as its first argument.
        DISPPARAMS shifted = *inv.params;
        shifted.cNamedArgs = 0;
        shifted.rgdispidNamedArgs = nullptr;
        UINT argError = 0;
        telvio::com::DispatchCall call(DISPATCH_METHOD, &shifted, nullptr, &argError);
        DispatchInvocation putInv{call, &shifted};
        char code[2] = {static_cast<char>(vt), 0};
        return Invoke(obj, set, code, VT_EMPTY, putInv);
    }
}

// A property over a member variable; notify (may be null) runs after a put.
template <typename Obj, typename M, typename N>
HRESULT InvokeMemberProperty(Obj* obj, M& member, N notify, VARTYPE vt, DispatchInvocation& inv) {
    if (inv.call.ArgCount() != 0)
        return DISP_E_BADPARAMCOUNT;
    if (inv.call.Kind() == DISPATCH_PROPERTYGET) {
        if (!inv.call.Result())
            return S_OK;
        return ToVariant(member, vt, inv.call.Result());
    }
    VARIANT value;
    HRESULT hr = inv.call.Value(vt, &value);
    if (FAILED(hr))
        return hr;
    M converted{};
    hr = FromVariant(value, vt, converted);
    VariantClear(&value);
    if (FAILED(hr))
        return hr;
    member = converted;
    if constexpr (!std::is_same_v<N, std::nullptr_t>)
        (obj->*notify)();
    return S_OK;
}

} // namespace telvio::mfc::dispatch

#define DECLARE_DISPATCH_MAP()                                                                                         \
protected:                                                                                                             \
    static const AFX_DISPMAP* GetThisDispatchMap();                                                                    \
    const AFX_DISPMAP* GetDispatchMap() const override;

#define BEGIN_DISPATCH_MAP(theClass, baseClass)                                                                        \
    const AFX_DISPMAP* theClass::GetDispatchMap() const {                                                              \
        return GetThisDispatchMap();                                                                                   \
    }                                                                                                                  \
    const AFX_DISPMAP* theClass::GetThisDispatchMap() {                                                                \
        typedef baseClass TheDispatchBaseClass;                                                                        \
        static const AFX_DISPMAP_ENTRY _dispatchEntries[] = {

#define END_DISPATCH_MAP()                                                                                             \
    { nullptr, 0, 0, 0, nullptr }                                                                                      \
    }                                                                                                                  \
    ;                                                                                                                  \
    static const AFX_DISPMAP dispatchMap = {&TheDispatchBaseClass::GetThisDispatchMap, &_dispatchEntries[0]};          \
    return &dispatchMap;                                                                                               \
    }

#define TELVIO_DISP_HANDLER(theClass, ...)                                                                             \
    [](CCmdTarget* pTarget_, telvio::mfc::DispatchInvocation& inv_) -> HRESULT {                                       \
        [[maybe_unused]] theClass* pThis = static_cast<theClass*>(pTarget_);                                           \
        __VA_ARGS__                                                                                                    \
    }

// A method: pfnMember(parameters as vtsParams) returning vtRetVal (VT_EMPTY: nothing).
#define DISP_FUNCTION_ID(theClass, szExternalName, dispid, pfnMember, vtRetVal, vtsParams)                             \
    {                                                                                                                  \
        szExternalName, dispid, DISPATCH_METHOD, static_cast<VARTYPE>(vtRetVal),                                       \
            TELVIO_DISP_HANDLER(                                                                                       \
                theClass, static_assert(sizeof(vtsParams) - 1 == telvio::mfc::dispatch::Arity(&theClass::pfnMember),   \
                                        "parameter codes and parameters differ");                                      \
                return telvio::mfc::dispatch::Invoke(pThis, &theClass::pfnMember, vtsParams,                           \
                                                     static_cast<VARTYPE>(vtRetVal), inv_);)                           \
    }                                                                                                                  \
    ,
#define DISP_FUNCTION(theClass, szExternalName, pfnMember, vtRetVal, vtsParams)                                        \
    DISP_FUNCTION_ID(theClass, szExternalName, DISPID_UNKNOWN, pfnMember, vtRetVal, vtsParams)

// A property over a getter and a setter.
#define DISP_PROPERTY_EX_ID(theClass, szExternalName, dispid, pfnGet, pfnSet, vtPropType)                              \
    {                                                                                                                  \
        szExternalName, dispid, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, static_cast<VARTYPE>(vtPropType),         \
            TELVIO_DISP_HANDLER(                                                                                       \
                theClass, return telvio::mfc::dispatch::InvokeProperty(pThis, &theClass::pfnGet, &theClass::pfnSet,    \
                                                                       static_cast<VARTYPE>(vtPropType), inv_);)       \
    }                                                                                                                  \
    ,
#define DISP_PROPERTY_EX(theClass, szExternalName, pfnGet, pfnSet, vtPropType)                                         \
    DISP_PROPERTY_EX_ID(theClass, szExternalName, DISPID_UNKNOWN, pfnGet, pfnSet, vtPropType)

// A property over a member variable, with a function called after each put.
#define DISP_PROPERTY_NOTIFY_ID(theClass, szExternalName, dispid, memberName, pfnAfterSet, vtPropType)                 \
    {                                                                                                                  \
        szExternalName, dispid, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, static_cast<VARTYPE>(vtPropType),         \
            TELVIO_DISP_HANDLER(theClass, return telvio::mfc::dispatch::InvokeMemberProperty(                          \
                                              pThis, pThis->memberName, &theClass::pfnAfterSet,                        \
                                              static_cast<VARTYPE>(vtPropType), inv_);)                                \
    }                                                                                                                  \
    ,
#define DISP_PROPERTY_NOTIFY(theClass, szExternalName, memberName, pfnAfterSet, vtPropType)                            \
    DISP_PROPERTY_NOTIFY_ID(theClass, szExternalName, DISPID_UNKNOWN, memberName, pfnAfterSet, vtPropType)

// A property over a member variable.
#define DISP_PROPERTY_ID(theClass, szExternalName, dispid, memberName, vtPropType)                                     \
    {                                                                                                                  \
        szExternalName, dispid, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, static_cast<VARTYPE>(vtPropType),         \
            TELVIO_DISP_HANDLER(                                                                                       \
                theClass, return telvio::mfc::dispatch::InvokeMemberProperty(pThis, pThis->memberName, nullptr,        \
                                                                             static_cast<VARTYPE>(vtPropType), inv_);) \
    }                                                                                                                  \
    ,
#define DISP_PROPERTY(theClass, szExternalName, memberName, vtPropType)                                                \
    DISP_PROPERTY_ID(theClass, szExternalName, DISPID_UNKNOWN, memberName, vtPropType)

// Makes the member of that name also the object's value (DISPID_VALUE).
#define DISP_DEFVALUE(theClass, szExternalName) {szExternalName, DISPID_VALUE, 0, VT_EMPTY, nullptr},
