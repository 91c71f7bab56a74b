// A table-driven IDispatch: an object lists its members (DISPID, name, the kinds of call they take, a
// handler) and forwards its IDispatch methods to the table, which does the name lookup, the argument
// checks, the conversions and the exception reporting.
#pragma once

#include "com/oleauto.h"

#include <functional>
#include <string>
#include <vector>

namespace telvio::com {

// One call of a member, as its handler sees it.
class DispatchCall {
public:
    DispatchCall(WORD kind, DISPPARAMS* params, VARIANT* result, UINT* argError);

    // DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT or DISPATCH_PROPERTYPUTREF.
    WORD Kind() const { return kind_; }
    // Positional arguments (for a put: without the value).
    UINT ArgCount() const { return positional_; }
    // Argument index (0 is the first) converted to vt into *out (which the caller clears);
    // DISP_E_BADPARAMCOUNT when it is missing, DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW with the argument error
    // index set when it does not convert.
    HRESULT Arg(UINT index, VARTYPE vt, VARIANT* out);
    HRESULT ArgLong(UINT index, LONG* out);
    HRESULT ArgShort(UINT index, SHORT* out);
    HRESULT ArgBool(UINT index, BOOL* out);
    HRESULT ArgDouble(UINT index, double* out);
    HRESULT ArgString(UINT index, std::string* out);
    // The value of a property put, converted.
    HRESULT Value(VARTYPE vt, VARIANT* out);
    // The result, or null when the caller wants none.
    VARIANT* Result() { return result_; }
    void SetLong(LONG value);
    void SetShort(SHORT value);
    void SetBool(BOOL value);
    void SetDouble(double value);
    void SetString(const std::string& value);
    // Takes a copy of value.
    HRESULT SetVariant(const VARIANT& value);
    // Raises an exception: Invoke answers DISP_E_EXCEPTION with scode and the texts in its EXCEPINFO.
    HRESULT Raise(SCODE scode, const std::string& source, const std::string& description);

    // For the table.
    bool Raised() const { return raised_; }
    SCODE RaisedCode() const { return raisedCode_; }
    const std::string& RaisedSource() const { return raisedSource_; }
    const std::string& RaisedDescription() const { return raisedDescription_; }

private:
    HRESULT Convert(UINT slot, VARTYPE vt, VARIANT* out);

    WORD kind_;
    DISPPARAMS* params_;
    VARIANT* result_;
    UINT* argError_;
    UINT positional_;
    bool raised_ = false;
    SCODE raisedCode_ = 0;
    std::string raisedSource_, raisedDescription_;
};

class DispatchTable {
public:
    using Handler = std::function<HRESULT(DispatchCall&)>;

    // kinds: the DISPATCH_ flags the member answers. Names are matched without regard to case.
    void Add(DISPID id, const std::string& name, WORD kinds, Handler handler);
    // A property of one type: get returns it, put receives it converted to vt (null put: read-only).
    void AddProperty(DISPID id, const std::string& name, VARTYPE vt, std::function<HRESULT(VARIANT* value)> get,
                     std::function<HRESULT(const VARIANT& value)> put);

    // The IDispatch methods, to which the object forwards.
    HRESULT GetTypeInfoCount(UINT* pctinfo) const;
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) const;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) const;
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) const;

private:
    struct Member {
        DISPID id;
        std::string name;
        WORD kinds;
        Handler handler;
    };
    std::vector<Member> members_;
};

// Calls a member: args in their natural order (first argument first); a put passes the value as the one
// argument. pResult may be null.
HRESULT InvokeDispatch(IDispatch* dispatch, DISPID id, WORD kind, VARIANT* pResult, const VARIANT* args = nullptr,
                       UINT argCount = 0, EXCEPINFO* excepInfo = nullptr);

} // namespace telvio::com

// The IDispatch methods of a class whose members are in the DispatchTable member table.
#define TELVIO_IDISPATCH_FROM_TABLE(table)                                                                             \
    STDMETHODIMP GetTypeInfoCount(UINT* n) override {                                                                  \
        return table.GetTypeInfoCount(n);                                                                              \
    }                                                                                                                  \
    STDMETHODIMP GetTypeInfo(UINT i, LCID lcid, ITypeInfo** info) override {                                           \
        return table.GetTypeInfo(i, lcid, info);                                                                       \
    }                                                                                                                  \
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {            \
        return table.GetIDsOfNames(riid, names, count, lcid, ids);                                                     \
    }                                                                                                                  \
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,            \
                        EXCEPINFO* excep, UINT* argErr) override {                                                     \
        return table.Invoke(id, riid, lcid, flags, params, result, excep, argErr);                                     \
    }
