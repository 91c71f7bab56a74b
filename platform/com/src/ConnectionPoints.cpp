// Connection points: sinks advised by cookie, and events fired to every sink through IDispatch.
#include "Enumerator.h"

#include "com/dispatch.h"
#include "com/ocidl.h"

namespace telvio::com {

namespace {

// Lets clients subscribe sinks to an event interface and calls those sinks when an event fires. A
// connection point turns a sink into a cookie and keeps one reference to it until Unadvise or
// destruction, while a list holds the points of one container and finds them by interface id.
// Firing works on a referenced snapshot of the connections, so the mutex is not held while sinks
// run. The traits here tell the shared enumerator template how to take and drop the reference
// inside a CONNECTDATA.
struct ConnectionTraits {
    static void AddRef(const CONNECTDATA& c) { c.pUnk->AddRef(); }
    static void Release(const CONNECTDATA& c) { c.pUnk->Release(); }
};

using ConnectionEnumerator = detail::Enumerator<IEnumConnections, CONNECTDATA, ConnectionTraits, IID_IEnumConnections>;
using PointEnumerator =
    detail::Enumerator<IEnumConnectionPoints, IConnectionPoint*, detail::InterfaceTraits, IID_IEnumConnectionPoints>;

} // namespace

ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, REFIID events)
    : container_(container), events_(events) {}

// Drops the references of sinks that never called Unadvise.
ConnectionPoint::~ConnectionPoint() {
    for (const auto& c : connections_)
        c.pUnk->Release();
}

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
        AddRef();
        *ppv = static_cast<IConnectionPoint*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// A point has no count of its own: a reference to it is a reference to the container, so the
// container stays alive while a client holds one of its points.
ULONG ConnectionPoint::AddRef() {
    return container_->AddRef();
}

ULONG ConnectionPoint::Release() {
    return container_->Release();
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* pIID) {
    if (!pIID)
        return E_POINTER;
    *pIID = events_;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
    if (!ppCPC)
        return E_POINTER;
    container_->AddRef();
    *ppCPC = container_;
    return S_OK;
}

// The cookie is zeroed before the sink is checked, so a caller sees 0 after any later failure.
HRESULT ConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
    if (!pdwCookie)
        return E_POINTER;
    *pdwCookie = 0;
    if (!pUnkSink)
        return E_POINTER;
    // The reference that QueryInterface adds becomes the connection's own and is dropped by
    // Unadvise or the destructor. The call is made before the lock is taken, so sink code never
    // runs under it.
    void* sink = nullptr;
    if (FAILED(pUnkSink->QueryInterface(events_, &sink)) || !sink)
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard<std::mutex> guard(lock_);
    DWORD cookie = nextCookie_++;
    // The pointer stored as IUnknown is really the events_ interface, which FireDispatch relies on
    // when it casts it to IDispatch.
    connections_.push_back({static_cast<IUnknown*>(sink), cookie});
    *pdwCookie = cookie;
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD dwCookie) {
    IUnknown* sink = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = connections_.begin(); it != connections_.end(); ++it)
            if (it->dwCookie == dwCookie) {
                // The connection's reference moves to the local variable, so erasing the entry
                // must not release it as well.
                sink = it->pUnk;
                connections_.erase(it);
                break;
            }
    }
    if (!sink)
        return CONNECT_E_NOCONNECTION;
    sink->Release(); // outside the lock: the sink's destructor may call back
    return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
    if (!ppEnum)
        return E_POINTER;
    // The lock keeps Advise and Unadvise from changing the vector while the enumerator is being
    // built from it.
    std::lock_guard<std::mutex> guard(lock_);
    return ConnectionEnumerator::Create(connections_, ppEnum);
}

// Each pointer returned carries a reference the caller must release. It is taken under the lock,
// so a concurrent Unadvise cannot destroy a sink between the copy and the AddRef.
std::vector<IUnknown*> ConnectionPoint::Sinks() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<IUnknown*> sinks;
    for (const auto& c : connections_) {
        c.pUnk->AddRef();
        sinks.push_back(c.pUnk);
    }
    return sinks;
}

// Every sink is called even when an earlier one fails. The result is the first failure in
// connection order: with S_OK, E_FAIL, E_POINTER it is E_FAIL.
HRESULT ConnectionPoint::FireDispatch(DISPID id, const VARIANT* args, UINT argCount) const {
    HRESULT first = S_OK;
    // A snapshot with references, so that sinks may unadvise while they are called.
    for (IUnknown* sink : Sinks()) {
        // The sink was obtained as the outgoing interface, which is a dispatch interface.
        auto* dispatch = static_cast<IDispatch*>(sink);
        HRESULT hr = InvokeDispatch(dispatch, id, DISPATCH_METHOD, nullptr, args, argCount);
        if (FAILED(hr) && SUCCEEDED(first))
            first = hr;
        sink->Release();
    }
    return first;
}

// The points are held by unique_ptr, so the returned reference stays valid when a later Add makes
// the vector grow.
ConnectionPoint& ConnectionPointList::Add(REFIID events) {
    points_.push_back(std::make_unique<ConnectionPoint>(container_, events));
    return *points_.back();
}

// Returns a borrowed pointer, without a reference, or null. If two points have the same interface
// id, the one added first is found.
ConnectionPoint* ConnectionPointList::Find(REFIID events) const {
    for (const auto& p : points_) {
        IID iid;
        p->GetConnectionInterface(&iid);
        if (IsEqualIID(iid, events))
            return p.get();
    }
    return nullptr;
}

HRESULT ConnectionPointList::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) const {
    if (!ppEnum)
        return E_POINTER;
    std::vector<IConnectionPoint*> points;
    for (const auto& p : points_)
        points.push_back(p.get());
    return PointEnumerator::Create(std::move(points), ppEnum);
}

// Unlike Find, this hands out a reference, which the point forwards to its container. When nothing
// matches, *ppCP has already been set to null by Find.
HRESULT ConnectionPointList::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) const {
    if (!ppCP)
        return E_POINTER;
    *ppCP = Find(riid);
    if (!*ppCP)
        return CONNECT_E_NOCONNECTION;
    (*ppCP)->AddRef();
    return S_OK;
}

} // namespace telvio::com
