// Connection points (the events of objects) and property bags.
#pragma once

#include "com/oleauto.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// {B196B284-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// {B196B285-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IEnumConnectionPoints = {
    0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// {B196B286-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IConnectionPoint = {
    0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// {B196B287-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IEnumConnections = {
    0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// {55272A00-42CB-11CE-8135-00AA004BB851}
inline constexpr IID IID_IPropertyBag = {0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
// {3127CA40-446E-11CE-8135-00AA004BB851}
inline constexpr IID IID_IErrorLog = {0x3127CA40, 0x446E, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};

struct IConnectionPoint;
struct IConnectionPointContainer;

typedef struct tagCONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
} CONNECTDATA, *LPCONNECTDATA;

struct IEnumConnections : public IUnknown {
    STDMETHOD(Next)(ULONG cConnections, LPCONNECTDATA rgcd, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cConnections) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumConnections** ppEnum) PURE;

protected:
    ~IEnumConnections() = default;
};

struct IEnumConnectionPoints : public IUnknown {
    STDMETHOD(Next)(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cConnections) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumConnectionPoints** ppEnum) PURE;

protected:
    ~IEnumConnectionPoints() = default;
};

struct IConnectionPoint : public IUnknown {
    STDMETHOD(GetConnectionInterface)(IID* pIID) PURE;
    STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** ppCPC) PURE;
    STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) PURE;
    STDMETHOD(Unadvise)(DWORD dwCookie) PURE;
    STDMETHOD(EnumConnections)(IEnumConnections** ppEnum) PURE;

protected:
    ~IConnectionPoint() = default;
};

struct IConnectionPointContainer : public IUnknown {
    STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) PURE;
    STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) PURE;

protected:
    ~IConnectionPointContainer() = default;
};

struct IErrorLog : public IUnknown {
    STDMETHOD(AddError)(LPCOLESTR pszPropName, EXCEPINFO* pExcepInfo) PURE;

protected:
    ~IErrorLog() = default;
};

struct IPropertyBag : public IUnknown {
    // A VT_EMPTY *pVar takes the value's own type; any other type asks for a conversion to it.
    // E_INVALIDARG when the property does not exist.
    STDMETHOD(Read)(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) PURE;
    STDMETHOD(Write)(LPCOLESTR pszPropName, VARIANT* pVar) PURE;

protected:
    ~IPropertyBag() = default;
};

namespace telvio::com {

// One outgoing interface of an object. Its reference count is the container's: it lives as long as the
// object that owns it.
class ConnectionPoint final : public IConnectionPoint {
public:
    // container: the owning object's IConnectionPointContainer (not referenced: it owns this point).
    ConnectionPoint(IConnectionPointContainer* container, REFIID events);
    ~ConnectionPoint();
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetConnectionInterface(IID* pIID) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    // CONNECT_E_CANNOTCONNECT when the sink lacks the outgoing interface. Cookies start at 1 and are never
    // reused by one point.
    STDMETHODIMP Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    // CONNECT_E_NOCONNECTION for a cookie that is not connected.
    STDMETHODIMP Unadvise(DWORD dwCookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** ppEnum) override;

    // The sinks now connected, each with a reference the caller releases (as the outgoing interface).
    std::vector<IUnknown*> Sinks() const;
    // Calls Invoke(id, DISPATCH_METHOD, args in natural order) on every sink, which the outgoing interface must
    // let be called as an IDispatch; returns the first failure, after calling every sink. A sink may unadvise
    // from inside its handler.
    HRESULT FireDispatch(DISPID id, const VARIANT* args = nullptr, UINT argCount = 0) const;

private:
    IConnectionPointContainer* container_;
    IID events_;
    mutable std::mutex lock_;
    std::vector<CONNECTDATA> connections_; // each holds a reference as the outgoing interface
    DWORD nextCookie_ = 1;
};

// The connection points of an object; the object's IConnectionPointContainer methods forward here.
class ConnectionPointList {
public:
    explicit ConnectionPointList(IConnectionPointContainer* container) : container_(container) {}
    ConnectionPoint& Add(REFIID events);
    ConnectionPoint* Find(REFIID events) const;

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) const;
    // CONNECT_E_NOCONNECTION when the object has no point for riid.
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) const;

private:
    IConnectionPointContainer* container_;
    std::vector<std::unique_ptr<ConnectionPoint>> points_;
};

// A property bag in memory: names without regard to case, values kept as copies.
HRESULT CreateMemoryPropertyBag(IPropertyBag** bag);
// A property bag over the values of a registry key (created on the first write): REG_SZ reads as VT_BSTR,
// REG_DWORD as VT_I4; writes store integers and booleans as REG_DWORD and everything else as REG_SZ.
// Other value types (binary data) read as E_FAIL: there are no safe arrays.
HRESULT CreateRegistryPropertyBag(HKEY root, const char* subKey, IPropertyBag** bag);

} // namespace telvio::com
