// An in-process server for the runtime's tests: one aggregatable class with a dispatch table and events.
#include "TestServer.h"

#include "com/dispatch.h"
#include "com/ocidl.h"
#include "com/server.h"

#include <atomic>

namespace {

std::atomic<LONG> g_serverCount{0};

const telvio::com::ClassRegistration kRegistration = {CLSID_ComTestObject, "Telvio COM test object", "Telvio.ComTest.1",
                                                      "Telvio.ComTest", "Both"};

class TestObject final : public telvio::com::UnknownBase, public IDispatch, public IConnectionPointContainer {
public:
    explicit TestObject(IUnknown* outer) : UnknownBase(outer), points_(this) {
        ++g_serverCount;
        events_ = &points_.Add(DIID_ComTestEvents);
        table_.AddProperty(
            kDispValue, "Value", VT_I4,
            [this](VARIANT* v) {
                v->vt = VT_I4;
                v->lVal = value_;
                return S_OK;
            },
            [this](const VARIANT& v) {
                value_ = v.lVal;
                return S_OK;
            });
        table_.AddProperty(
            kDispName, "Name", VT_BSTR,
            [this](VARIANT* v) {
                v->vt = VT_BSTR;
                v->bstrVal = telvio::com::AnsiToBstr(name_.c_str());
                return S_OK;
            },
            [this](const VARIANT& v) {
                name_ = telvio::com::BstrToAnsi(v.bstrVal);
                return S_OK;
            });
        table_.Add(kDispAdd, "Add", DISPATCH_METHOD, [](telvio::com::DispatchCall& call) {
            if (call.ArgCount() != 2)
                return DISP_E_BADPARAMCOUNT;
            LONG a, b;
            HRESULT hr = call.ArgLong(0, &a);
            if (SUCCEEDED(hr))
                hr = call.ArgLong(1, &b);
            if (SUCCEEDED(hr))
                call.SetLong(a + b);
            return hr;
        });
        table_.Add(kDispFail, "Fail", DISPATCH_METHOD,
                   [](telvio::com::DispatchCall& call) { return call.Raise(E_ACCESSDENIED, "ComTest", "refused"); });
        table_.Add(kDispFire, "Fire", DISPATCH_METHOD, [this](telvio::com::DispatchCall& call) {
            std::string text;
            HRESULT hr = call.ArgString(0, &text);
            if (FAILED(hr))
                return hr;
            VARIANT args[2];
            args[0].vt = VT_BSTR;
            args[0].bstrVal = telvio::com::AnsiToBstr(text.c_str());
            args[1].vt = VT_I4;
            args[1].lVal = value_;
            hr = events_->FireDispatch(kEventChanged, args, 2);
            VariantClear(&args[0]);
            return hr;
        });
    }
    ~TestObject() override { --g_serverCount; }

    TELVIO_DELEGATING_IUNKNOWN

    STDMETHODIMP GetTypeInfoCount(UINT* n) override { return table_.GetTypeInfoCount(n); }
    STDMETHODIMP GetTypeInfo(UINT i, LCID lcid, ITypeInfo** info) override { return table_.GetTypeInfo(i, lcid, info); }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
        return table_.GetIDsOfNames(riid, names, count, lcid, ids);
    }
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, UINT* argErr) override {
        return table_.Invoke(id, riid, lcid, flags, params, result, excep, argErr);
    }
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** e) override { return points_.EnumConnectionPoints(e); }
    STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** cp) override {
        return points_.FindConnectionPoint(riid, cp);
    }

    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
        auto* object = new TestObject(outer);
        IUnknown* inner = object->Inner();
        inner->AddRef();
        HRESULT hr = inner->QueryInterface(riid, ppv);
        inner->Release();
        return hr;
    }

protected:
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IDispatch))
            return Found(static_cast<IDispatch*>(this), ppv);
        if (IsEqualIID(riid, IID_IConnectionPointContainer))
            return Found(static_cast<IConnectionPointContainer*>(this), ppv);
        return E_NOINTERFACE;
    }

private:
    telvio::com::DispatchTable table_;
    telvio::com::ConnectionPointList points_;
    telvio::com::ConnectionPoint* events_ = nullptr;
    LONG value_ = 0;
    std::string name_;
};

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, CLSID_ComTestObject))
        return CLASS_E_CLASSNOTAVAILABLE;
    return telvio::com::ClassFactory::Create(&TestObject::Create, &g_serverCount, riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return g_serverCount.load() == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return telvio::com::RegisterInprocServer(reinterpret_cast<const void*>(&DllRegisterServer), kRegistration);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return telvio::com::UnregisterInprocServer(kRegistration);
}
