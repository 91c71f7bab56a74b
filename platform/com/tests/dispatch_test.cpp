/*
 * Exercises the test server's object through its dispatch interface: name lookup, property
 * conversion, method arguments, error codes and events. Each test gets a fresh object from
 * CoCreateInstance, and the fixture's teardown expects its own release to be the last. Calls go
 * mostly through InvokeDispatch, which takes arguments in call order; tests that need a malformed
 * or hand-ordered DISPPARAMS call Invoke directly. For events, Sink objects on the stack are
 * advised on the connection point and record what they receive.
 */
#include "ComTestSupport.h"

#include "com/dispatch.h"
#include "com/ocidl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using comtest::Var;

namespace {

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server must be installed before CoCreateInstance looks its class up.
        comtest::InstallTestServer();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&object_)),
                  S_OK);
    }
    void TearDown() override {
        // TearDown runs even when SetUp fails, so the object may be missing. A count of zero shows
        // that the test gave back every reference it took, and the release must come before
        // CoUninitialize.
        if (object_) {
            EXPECT_EQ(object_->Release(), 0u);
        }
        CoUninitialize();
    }

    // The DISPID, or the failure.
    HRESULT Id(const char16_t* name, DISPID* id) {
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        *id = 12345;
        return object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
    }

    IDispatch* object_ = nullptr;
};

// The sink of the object's events: a dispatch interface that records what it is told.
class Sink final : public IDispatch {
public:
    std::vector<std::pair<std::string, LONG>> calls;
    // Starts at one for the test's own hold. Sinks live on the stack, so Release only counts and
    // never deletes, and tests read the count to see who still holds one.
    ULONG refs = 1;
    IConnectionPoint* unadviseFrom = nullptr; // unadvises itself on the first event
    DWORD cookie = 0;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        // The event interface is a dispatch interface with IDispatch's own vtable, so the same
        // pointer serves all three ids. Advise depends on the sink answering for
        // DIID_ComTestEvents.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, DIID_ComTestEvents)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
        if (id != kEventChanged || flags != DISPATCH_METHOD || p->cArgs != 2)
            return DISP_E_MEMBERNOTFOUND;
        // Arguments arrive last first.
        calls.emplace_back(telvio::com::BstrToAnsi(p->rgvarg[1].bstrVal), p->rgvarg[0].lVal);
        if (unadviseFrom) {
            EXPECT_EQ(unadviseFrom->Unadvise(cookie), S_OK);
        }
        return S_OK;
    }
};

} // namespace

TEST_F(DispatchTest, PropertiesRoundTripAndMethodsTakeArguments) {
    DISPID id;
    // The lower and upper case spellings show that names are matched without regard to case.
    EXPECT_EQ(Id(u"value", &id), S_OK);
    EXPECT_EQ(id, DISPID_VALUE);
    EXPECT_EQ(Id(u"NAME", &id), S_OK);
    EXPECT_EQ(id, kDispName);
    EXPECT_EQ(Id(u"Nothing", &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
    UINT count = 9;
    EXPECT_EQ(object_->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);

    // Put converts to the property's type; get gives it back.
    Var name("Channel 5"), got;
    ASSERT_EQ(telvio::com::InvokeDispatch(object_, kDispName, DISPATCH_PROPERTYPUT, nullptr, &name, 1), S_OK);
    ASSERT_EQ(telvio::com::InvokeDispatch(object_, kDispName, DISPATCH_PROPERTYGET, &got), S_OK);
    EXPECT_EQ(got.vt, VT_BSTR);
    EXPECT_EQ(telvio::com::BstrToAnsi(got.bstrVal), "Channel 5");
    // The string "41" is put into a VT_I4 property and must come back as the number 41.
    Var number("41"), value;
    ASSERT_EQ(telvio::com::InvokeDispatch(object_, kDispValue, DISPATCH_PROPERTYPUT, nullptr, &number, 1), S_OK);
    // Automation callers that can't tell a method from a property read send both flags, so a get
    // must accept the pair.
    ASSERT_EQ(telvio::com::InvokeDispatch(object_, kDispValue, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &value), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 41);

    // A method with arguments, one of them by reference.
    SHORT two = 2;
    Var args[2];
    args[0].vt = VT_BSTR;
    args[0].bstrVal = telvio::com::AnsiToBstr("40");
    // The VARIANT only points at two, which must outlive the call. The method has to follow the
    // reference and widen the SHORT, and with "40" converted as well the sum is 42.
    args[1].vt = VT_I2 | VT_BYREF;
    args[1].piVal = &two;
    Var sum;
    ASSERT_EQ(telvio::com::InvokeDispatch(object_, kDispAdd, DISPATCH_METHOD, &sum, args, 2), S_OK);
    EXPECT_EQ(sum.vt, VT_I4);
    EXPECT_EQ(sum.lVal, 42);
}

TEST_F(DispatchTest, CallErrorsAreReportedAsAutomationDoes) {
    // The argument that does not convert is named by its DISPPARAMS index (arguments last first).
    Var args[2];
    args[0].vt = VT_I4;
    args[0].lVal = 1;
    args[1].vt = VT_BSTR;
    args[1].bstrVal = telvio::com::AnsiToBstr("one");
    // Bitwise copies that own nothing; the BSTR still belongs to args[1]. "one" is the second
    // argument in call order, so it sits at index 0, and argErr must change from 99 to 0.
    VARIANT reversed[2] = {args[1], args[0]};
    DISPPARAMS params = {reversed, nullptr, 2, 0};
    UINT argErr = 99;
    Var result;
    EXPECT_EQ(object_->Invoke(kDispAdd, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &argErr),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 0u);
    EXPECT_EQ(telvio::com::InvokeDispatch(object_, kDispAdd, DISPATCH_METHOD, &result, args, 1), DISP_E_BADPARAMCOUNT);
    // Invoke's interface id is reserved and must be IID_NULL.
    EXPECT_EQ(object_->Invoke(kDispAdd, IID_IDispatch, 0, DISPATCH_METHOD, &params, &result, nullptr, &argErr),
              DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(telvio::com::InvokeDispatch(object_, 77, DISPATCH_METHOD, &result), DISP_E_MEMBERNOTFOUND);
    // A method is no property, and a property put needs its named value.
    EXPECT_EQ(telvio::com::InvokeDispatch(object_, kDispAdd, DISPATCH_PROPERTYPUT, nullptr, args, 1),
              DISP_E_MEMBERNOTFOUND);
    // One argument but no named ones: a put has to label its value with DISPID_PROPERTYPUT.
    DISPPARAMS unnamed = {args, nullptr, 1, 0};
    EXPECT_EQ(object_->Invoke(kDispValue, IID_NULL, 0, DISPATCH_PROPERTYPUT, &unnamed, nullptr, nullptr, &argErr),
              DISP_E_PARAMNOTOPTIONAL);
    Var tooBig;
    tooBig.vt = VT_R8;
    // Far above the largest LONG, 2147483647, so the conversion must report overflow and not wrap.
    tooBig.dblVal = 1e12;
    EXPECT_EQ(telvio::com::InvokeDispatch(object_, kDispValue, DISPATCH_PROPERTYPUT, nullptr, &tooBig, 1),
              DISP_E_OVERFLOW);

    // A raised exception fills EXCEPINFO.
    EXCEPINFO info = {};
    EXPECT_EQ(telvio::com::InvokeDispatch(object_, kDispFail, DISPATCH_METHOD, &result, nullptr, 0, &info),
              DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, E_ACCESSDENIED);
    EXPECT_EQ(telvio::com::BstrToAnsi(info.bstrSource), "ComTest");
    EXPECT_EQ(telvio::com::BstrToAnsi(info.bstrDescription), "refused");
    // The strings in EXCEPINFO belong to the caller once the call returns.
    telvio::com::ClearExcepInfo(&info);
}

TEST_F(DispatchTest, EventsReachEveryAdvisedSink) {
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(object_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    IConnectionPoint* point = nullptr;
    EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &point), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(container->FindConnectionPoint(DIID_ComTestEvents, &point), S_OK);
    IEnumConnectionPoints* points = nullptr;
    ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* listed[2] = {};
    ULONG fetched = 0;
    // Two are requested and one exists, so the enumerator returns S_FALSE with a count of one. The
    // entry carries its own reference, released below.
    EXPECT_EQ(points->Next(2, listed, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(listed[0], point);
    listed[0]->Release();
    points->Release();

    Sink first, second;
    DWORD c1 = 0, c2 = 0;
    // Answers for IUnknown alone, so Advise must refuse it. It lives on the stack and its counts
    // are fixed numbers.
    struct NoEvents : IUnknown {
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
            *ppv = IsEqualIID(riid, IID_IUnknown) ? this : nullptr;
            return *ppv ? S_OK : E_NOINTERFACE;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return 2; }
        STDMETHODIMP_(ULONG) Release() override { return 1; }
    } stranger;
    DWORD none = 5;
    EXPECT_EQ(point->Advise(&stranger, &none), CONNECT_E_CANNOTCONNECT);
    // A refused Advise must also zero the cookie, which was preset to 5.
    EXPECT_EQ(none, 0u);
    ASSERT_EQ(point->Advise(&first, &c1), S_OK);
    ASSERT_EQ(point->Advise(&second, &c2), S_OK);
    EXPECT_NE(c1, c2);
    EXPECT_EQ(first.refs, 2u); // the point holds its sinks
    IEnumConnections* connections = nullptr;
    ASSERT_EQ(point->EnumConnections(&connections), S_OK);
    CONNECTDATA data[3];
    ASSERT_EQ(connections->Next(3, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(data[0].dwCookie, c1);
    EXPECT_EQ(data[1].dwCookie, c2);
    // Each CONNECTDATA carries a reference to its sink. Keeping them would spoil the sink counts
    // checked at the end.
    data[0].pUnk->Release();
    data[1].pUnk->Release();
    connections->Release();

    // The second sink leaves from inside its handler; the first still gets every event.
    second.unadviseFrom = point;
    second.cookie = c2;
    Var value(3), text("tuned");
    ASSERT_EQ(telvio::com::InvokeDispatch(object_, kDispValue, DISPATCH_PROPERTYPUT, nullptr, &value, 1), S_OK);
    // The first event reaches both sinks and the second only the first sink, giving two calls and
    // one.
    ASSERT_EQ(telvio::com::InvokeDispatch(object_, kDispFire, DISPATCH_METHOD, nullptr, &text, 1), S_OK);
    ASSERT_EQ(telvio::com::InvokeDispatch(object_, kDispFire, DISPATCH_METHOD, nullptr, &text, 1), S_OK);
    EXPECT_EQ(first.calls.size(), 2u);
    ASSERT_EQ(second.calls.size(), 1u);
    EXPECT_EQ(second.calls[0], (std::pair<std::string, LONG>("tuned", 3)));
    // Back to the test's own hold: unadvising from inside the handler released the point's
    // reference.
    EXPECT_EQ(second.refs, 1u);

    EXPECT_EQ(point->Unadvise(c2), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(c1), S_OK);
    EXPECT_EQ(first.refs, 1u);
    // Both pointers refer to parts of the object and must go before the teardown expects its count
    // to reach zero.
    point->Release();
    container->Release();
}
