// The table-driven IDispatch and the caller's helper.
#include "com/dispatch.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace telvio::com {

namespace {

// Implements IDispatch from a table of named members with handlers, plus a helper for calling any
// IDispatch. Invoke validates the parameters, picks the one kind of call that both caller and
// member allow, and passes a DispatchCall to the handler, which reads converted arguments and sets
// a result or raises an exception through it. Arguments are stored last first, and both the reader
// and the calling helper account for that. Member names are compared here without regard to case,
// but only for A to Z; the cast to unsigned char keeps bytes above 127 from being sign-extended.
bool SameName(const std::string& a, const std::u16string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char16_t c) { return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c - 'A' + 'a') : c; };
        if (fold(static_cast<unsigned char>(a[i])) != fold(b[i]))
            return false;
    }
    return true;
}

bool IsPut(WORD kind) {
    return kind == DISPATCH_PROPERTYPUT || kind == DISPATCH_PROPERTYPUTREF;
}

} // namespace

// The subtraction is unsigned, so cNamedArgs must not exceed cArgs; Invoke checks this first. A
// property put with one index has cArgs 2 and cNamedArgs 1, which leaves one positional argument.
DispatchCall::DispatchCall(WORD kind, DISPPARAMS* params, VARIANT* result, UINT* argError)
    : kind_(kind), params_(params), result_(result), argError_(argError),
      positional_(params->cArgs - params->cNamedArgs) {}

// slot is the raw index into rgvarg, and the same number is reported through argError_. out is
// initialized without being cleared, so it may be uninitialized on entry but must not own
// anything. Failures other than overflow are all reported as a type mismatch.
HRESULT DispatchCall::Convert(UINT slot, VARTYPE vt, VARIANT* out) {
    VariantInit(out);
    HRESULT hr = VariantChangeType(out, &params_->rgvarg[slot], 0, vt);
    if (FAILED(hr)) {
        if (argError_)
            *argError_ = slot;
        return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
    }
    return S_OK;
}

// index counts from the left as the handler's author sees it. With three positional arguments,
// index 0 reads slot 2 and index 2 reads slot 0; in a put with one index, index 0 reads slot 1,
// because slot 0 holds the new value.
HRESULT DispatchCall::Arg(UINT index, VARTYPE vt, VARIANT* out) {
    if (index >= positional_)
        return DISP_E_BADPARAMCOUNT;
    // Positional arguments follow the named ones, last first.
    return Convert(params_->cArgs - 1 - index, vt, out);
}

// The new value of a property put is the named argument, and named arguments come first in rgvarg,
// hence slot 0.
HRESULT DispatchCall::Value(VARTYPE vt, VARIANT* out) {
    if (!IsPut(kind_) || params_->cNamedArgs < 1)
        return DISP_E_PARAMNOTOPTIONAL;
    return Convert(0, vt, out);
}

// On failure *out is left untouched, so a handler can preset a default. The same holds for the
// other typed readers. The numeric ones need no VariantClear, since their variants own no memory.
HRESULT DispatchCall::ArgLong(UINT index, LONG* out) {
    VARIANT v;
    HRESULT hr = Arg(index, VT_I4, &v);
    if (SUCCEEDED(hr))
        *out = v.lVal;
    return hr;
}

HRESULT DispatchCall::ArgShort(UINT index, SHORT* out) {
    VARIANT v;
    HRESULT hr = Arg(index, VT_I2, &v);
    if (SUCCEEDED(hr))
        *out = v.iVal;
    return hr;
}

HRESULT DispatchCall::ArgBool(UINT index, BOOL* out) {
    VARIANT v;
    HRESULT hr = Arg(index, VT_BOOL, &v);
    // VARIANT_TRUE is -1, so the value is normalized to TRUE, which is 1.
    if (SUCCEEDED(hr))
        *out = v.boolVal ? TRUE : FALSE;
    return hr;
}

HRESULT DispatchCall::ArgDouble(UINT index, double* out) {
    VARIANT v;
    HRESULT hr = Arg(index, VT_R8, &v);
    if (SUCCEEDED(hr))
        *out = v.dblVal;
    return hr;
}

HRESULT DispatchCall::ArgString(UINT index, std::string* out) {
    VARIANT v;
    HRESULT hr = Arg(index, VT_BSTR, &v);
    if (SUCCEEDED(hr)) {
        *out = BstrToAnsi(v.bstrVal);
        // The conversion allocated a BSTR for v, which must be freed once it has been copied into
        // the string.
        VariantClear(&v);
    }
    return hr;
}

// Without a result variant the value is silently dropped, as in the other setters. Clearing first
// frees what an earlier setter stored, which requires an initialized variant; Invoke sees to that.
void DispatchCall::SetLong(LONG value) {
    if (result_) {
        VariantClear(result_);
        result_->vt = VT_I4;
        result_->lVal = value;
    }
}

void DispatchCall::SetShort(SHORT value) {
    if (result_) {
        VariantClear(result_);
        result_->vt = VT_I2;
        result_->iVal = value;
    }
}

void DispatchCall::SetBool(BOOL value) {
    if (result_) {
        VariantClear(result_);
        result_->vt = VT_BOOL;
        result_->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    }
}

void DispatchCall::SetDouble(double value) {
    if (result_) {
        VariantClear(result_);
        result_->vt = VT_R8;
        result_->dblVal = value;
    }
}

void DispatchCall::SetString(const std::string& value) {
    if (result_) {
        VariantClear(result_);
        result_->vt = VT_BSTR;
        // The new BSTR belongs to the result, so the caller of Invoke frees it by clearing the
        // variant.
        result_->bstrVal = AnsiToBstr(value.c_str());
    }
}

HRESULT DispatchCall::SetVariant(const VARIANT& value) {
    return result_ ? VariantCopy(result_, &value) : S_OK;
}

// Only records the error; Invoke copies it into EXCEPINFO after the handler returns. The return
// value lets a handler end with "return call.Raise(...)".
HRESULT DispatchCall::Raise(SCODE scode, const std::string& source, const std::string& description) {
    raised_ = true;
    raisedCode_ = scode;
    raisedSource_ = source;
    raisedDescription_ = description;
    return DISP_E_EXCEPTION;
}

void DispatchTable::Add(DISPID id, const std::string& name, WORD kinds, Handler handler) {
    members_.push_back({id, name, kinds, std::move(handler)});
}

// Both directions go through vt: what get delivers is converted to vt for the caller, and what the
// caller puts is converted to vt before put sees it. An empty put makes the property read-only,
// since Invoke then refuses the call before the handler runs.
void DispatchTable::AddProperty(DISPID id, const std::string& name, VARTYPE vt,
                                std::function<HRESULT(VARIANT* value)> get,
                                std::function<HRESULT(const VARIANT& value)> put) {
    // Must be computed before the lambda's capture moves put away.
    WORD kinds = DISPATCH_PROPERTYGET | (put ? DISPATCH_PROPERTYPUT : 0);
    Add(id, name, kinds, [vt, get = std::move(get), put = std::move(put)](DispatchCall& call) -> HRESULT {
        if (call.ArgCount() != 0)
            return DISP_E_BADPARAMCOUNT;
        VARIANT value;
        VariantInit(&value);
        HRESULT hr;
        if (call.Kind() == DISPATCH_PROPERTYGET) {
            // The getter runs even if the caller wants no result, so its failure is still
            // reported.
            hr = get(&value);
            if (SUCCEEDED(hr) && call.Result())
                hr = VariantChangeType(call.Result(), &value, 0, vt);
        } else {
            hr = call.Value(vt, &value);
            if (SUCCEEDED(hr))
                hr = put(value);
        }
        // Reached on every path after VariantInit, so a string from get or from the conversion is
        // freed on failure too.
        VariantClear(&value);
        return hr;
    });
}

HRESULT DispatchTable::GetTypeInfoCount(UINT* pctinfo) const {
    if (!pctinfo)
        return E_INVALIDARG;
    *pctinfo = 0;
    return S_OK;
}

// Consistent with a type info count of 0: no index is valid.
HRESULT DispatchTable::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) const {
    if (ppTInfo)
        *ppTInfo = nullptr;
    return DISP_E_BADINDEX;
}

HRESULT DispatchTable::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) const {
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (!rgszNames || !rgDispId || cNames == 0)
        return E_INVALIDARG;
    // Set up front, so every id is defined on each later return, including the failing ones.
    for (UINT i = 0; i < cNames; ++i)
        rgDispId[i] = DISPID_UNKNOWN;
    if (!rgszNames[0])
        return DISP_E_UNKNOWNNAME;
    std::u16string name(rgszNames[0]);
    for (const auto& m : members_)
        if (SameName(m.name, name)) {
            rgDispId[0] = m.id;
            // Arguments are positional only: names of arguments are unknown.
            return cNames > 1 ? DISP_E_UNKNOWNNAME : S_OK;
        }
    return DISP_E_UNKNOWNNAME;
}

HRESULT DispatchTable::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                              VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) const {
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    // DispatchCall and the handlers index rgvarg without further checks and depend on these
    // conditions. For example, cArgs 1 with cNamedArgs 2 would make the positional count wrap
    // around to a huge number.
    if (!pDispParams || (pDispParams->cArgs && !pDispParams->rgvarg) || pDispParams->cNamedArgs > pDispParams->cArgs ||
        (pDispParams->cNamedArgs && !pDispParams->rgdispidNamedArgs))
        return E_INVALIDARG;
    const Member* member = nullptr;
    // The loop does not stop at a match, so among entries with the same id the last one added is
    // used.
    for (const auto& m : members_)
        if (m.id == dispIdMember)
            member = &m;
    if (!member)
        return DISP_E_MEMBERNOTFOUND;
    // Callers may ask for "method or property get" at once; the member's own kind decides.
    WORD kind;
    // Exactly one kind is chosen, with methods tried first. Flags of DISPATCH_METHOD |
    // DISPATCH_PROPERTYGET on a member that is only a readable property give DISPATCH_PROPERTYGET.
    if ((wFlags & DISPATCH_METHOD) && (member->kinds & DISPATCH_METHOD))
        kind = DISPATCH_METHOD;
    else if ((wFlags & DISPATCH_PROPERTYGET) && (member->kinds & DISPATCH_PROPERTYGET))
        kind = DISPATCH_PROPERTYGET;
    else if ((wFlags & DISPATCH_PROPERTYPUT) && (member->kinds & DISPATCH_PROPERTYPUT))
        kind = DISPATCH_PROPERTYPUT;
    else if ((wFlags & DISPATCH_PROPERTYPUTREF) && (member->kinds & DISPATCH_PROPERTYPUTREF))
        kind = DISPATCH_PROPERTYPUTREF;
    else
        return DISP_E_MEMBERNOTFOUND;
    // A put, by value or by reference, must carry exactly one named argument, the new value;
    // DispatchCall::Value relies on it being in slot 0.
    if (IsPut(kind)) {
        if (pDispParams->cNamedArgs != 1 || pDispParams->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_PARAMNOTOPTIONAL;
    } else if (pDispParams->cNamedArgs != 0) {
        return DISP_E_NONAMEDARGS;
    }
    // Initialized, not cleared, because the caller may pass an uninitialized variant. The setters
    // can then call VariantClear on it.
    if (pVarResult && !IsPut(kind))
        VariantInit(pVarResult);
    // A put has no result, so its handler gets null and any setter it calls does nothing.
    DispatchCall call(kind, pDispParams, IsPut(kind) ? nullptr : pVarResult, puArgErr);
    HRESULT hr = member->handler(call);
    // A raised exception takes precedence over whatever the handler returned.
    if (call.Raised()) {
        if (pExcepInfo) {
            // Zeroing leaves the help and deferred fill-in fields null. The two strings set below
            // become the caller's to free.
            std::memset(pExcepInfo, 0, sizeof *pExcepInfo);
            pExcepInfo->scode = call.RaisedCode();
            pExcepInfo->bstrSource = AnsiToBstr(call.RaisedSource().c_str());
            pExcepInfo->bstrDescription = AnsiToBstr(call.RaisedDescription().c_str());
        }
        return DISP_E_EXCEPTION;
    }
    return hr;
}

// args are given in natural order, first argument first. For a put the new value must come last:
// {index, value} is reversed to {value, index}, which places the value in slot 0 where the named
// argument belongs.
HRESULT InvokeDispatch(IDispatch* dispatch, DISPID id, WORD kind, VARIANT* pResult, const VARIANT* args, UINT argCount,
                       EXCEPINFO* excepInfo) {
    if (!dispatch)
        return E_POINTER;
    if (argCount && !args)
        return E_INVALIDARG;
    // DISPPARAMS holds the arguments last first; they are borrowed, not copied.
    std::vector<VARIANT> reversed(args, args + argCount);
    std::reverse(reversed.begin(), reversed.end());
    // params points at this local, so it has to outlive the Invoke call.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {argCount ? reversed.data() : nullptr, nullptr, argCount, 0};
    if (IsPut(kind)) {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    // Gives the callee a valid place for the argument index; the index itself is not passed on to
    // the caller.
    UINT argError = 0;
    return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params, pResult, excepInfo, &argError);
}

} // namespace telvio::com
