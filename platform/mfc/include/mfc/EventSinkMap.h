// Event sink maps: the handlers of a window for the events of the ActiveX controls it hosts.
//
//   class CPanel : public CDialog { ... afx_msg void OnClickClose(); afx_msg void OnRang(LPCSTR, short);
//                                   DECLARE_EVENTSINK_MAP() };
//   BEGIN_EVENTSINK_MAP(CPanel, CDialog)
//       ON_EVENT(CPanel, 1005, DISPID_CLICK, OnClickClose, VTS_NONE)
//       ON_EVENT(CPanel, 1006, 1, OnRang, VTS_BSTR VTS_I2)
//   END_EVENTSINK_MAP()
//
// The site of a control receives the control's events on its default source interface and offers each first to
// the ON_EVENT_REFLECT entries of the control's own wrapper, then to the map of the window hosting the control,
// with the control's id. Lookup runs from the most derived map to CCmdTarget's; the first entry whose DISPID and
// id range match handles the event. A handler returns void (handled) or BOOL (FALSE: go on with the next
// entry). Its parameters follow the VTS_ codes (their C++ types are deduced, as in dispatch maps); ON_EVENT_RANGE
// handlers take the control id first.
#pragma once

#include "mfc/DispatchMap.h"

class CCmdTarget;

// One event, property request or property change of a control, as a sink map sees it.
struct AFX_EVENT {
    enum { event, propRequest, propChanged };

    AFX_EVENT(int eventKind, DISPID dispid, DISPPARAMS* pDispParams = nullptr, EXCEPINFO* pExcepInfo = nullptr,
              UINT* puArgError = nullptr)
        : m_eventKind(eventKind), m_dispid(dispid), m_pDispParams(pDispParams), m_pExcepInfo(pExcepInfo),
          m_puArgError(puArgError) {}

    int m_eventKind;
    DISPID m_dispid;
    DISPPARAMS* m_pDispParams;
    EXCEPINFO* m_pExcepInfo;
    UINT* m_puArgError;
    BOOL m_bPropChanged = TRUE; // propRequest: cleared by a handler that refuses the change
    HRESULT m_hResult = S_OK;   // what the handler's call answered
};

// nCtrlIDFirst of a reflected entry: the event is for the wrapper of the control itself.
#define AFX_EVENTSINK_REFLECT (static_cast<UINT>(-1))

struct AFX_EVENTSINKMAP_ENTRY {
    int nEventKind; // AFX_EVENT::event, propRequest or propChanged
    DISPID dispid;
    UINT nCtrlIDFirst;
    UINT nCtrlIDLast;
    // Calls the handler; *pbHandled FALSE when it asked to pass the event on.
    HRESULT (*pfn)(CCmdTarget* target, UINT nCtrlID, AFX_EVENT* pEvent, BOOL* pbHandled);
};

struct AFX_EVENTSINKMAP {
    const AFX_EVENTSINKMAP* (*pfnGetBaseMap)();
    const AFX_EVENTSINKMAP_ENTRY* lpEntries;
};

namespace telvio::mfc::eventsink {

template <typename R> void TakeResult(R&& result, BOOL* pbHandled) {
    if constexpr (!std::is_void_v<std::decay_t<R>>)
        *pbHandled = result ? TRUE : FALSE;
}

// Calls obj->*pfn(lead..., event arguments converted by vts).
template <typename Obj, typename Fn, typename R, typename... A, typename... Lead>
HRESULT CallHandler(Obj* obj, Fn pfn, const char* vts, AFX_EVENT* pEvent, BOOL* pbHandled, Lead... lead) {
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    DISPPARAMS* params = pEvent->m_pDispParams ? pEvent->m_pDispParams : &none;
    UINT argError = 0;
    telvio::com::DispatchCall call(DISPATCH_METHOD, params, nullptr,
                                   pEvent->m_puArgError ? pEvent->m_puArgError : &argError);
    DispatchInvocation inv{call, params};
    std::tuple<telvio::mfc::dispatch::ArgSlot<A>...> slots;
    const HRESULT hr = telvio::mfc::dispatch::LoadArgs(inv, vts, slots);
    if (FAILED(hr))
        return hr;
    *pbHandled = TRUE;
    if constexpr (std::is_void_v<R>)
        std::apply([&](auto&... slot) { (obj->*pfn)(lead..., slot.Get()...); }, slots);
    else
        TakeResult(std::apply([&](auto&... slot) -> R { return (obj->*pfn)(lead..., slot.Get()...); }, slots),
                   pbHandled);
    return S_OK;
}

template <typename Obj, typename C, typename R, typename... A>
HRESULT Handle(Obj* obj, R (C::*pfn)(A...), const char* vts, AFX_EVENT* pEvent, BOOL* pbHandled) {
    return CallHandler<Obj, decltype(pfn), R, A...>(obj, pfn, vts, pEvent, pbHandled);
}

// A range handler: the control id, then the event's parameters.
template <typename Obj, typename C, typename R, typename... A>
HRESULT HandleRange(Obj* obj, R (C::*pfn)(UINT, A...), const char* vts, UINT nID, AFX_EVENT* pEvent, BOOL* pbHandled) {
    return CallHandler<Obj, decltype(pfn), R, A...>(obj, pfn, vts, pEvent, pbHandled, nID);
}

// A property notification handler: BOOL pfn() (a request: FALSE refuses the change; a change: FALSE passes it on).
template <typename Obj, typename C>
HRESULT HandleNotify(Obj* obj, BOOL (C::*pfn)(), AFX_EVENT* pEvent, BOOL* pbHandled) {
    const BOOL result = (obj->*pfn)();
    if (pEvent->m_eventKind == AFX_EVENT::propRequest) {
        pEvent->m_bPropChanged = result;
        *pbHandled = TRUE;
    } else {
        *pbHandled = result;
    }
    return S_OK;
}

using telvio::mfc::dispatch::Arity;

} // namespace telvio::mfc::eventsink

#define DECLARE_EVENTSINK_MAP()                                                                                        \
protected:                                                                                                             \
    static const AFX_EVENTSINKMAP* GetThisEventSinkMap();                                                              \
    const AFX_EVENTSINKMAP* GetEventSinkMap() const override;

#define BEGIN_EVENTSINK_MAP(theClass, baseClass)                                                                       \
    const AFX_EVENTSINKMAP* theClass::GetEventSinkMap() const {                                                        \
        return GetThisEventSinkMap();                                                                                  \
    }                                                                                                                  \
    const AFX_EVENTSINKMAP* theClass::GetThisEventSinkMap() {                                                          \
        typedef baseClass TheEventSinkBaseClass;                                                                       \
        static const AFX_EVENTSINKMAP_ENTRY _eventsinkEntries[] = {

#define END_EVENTSINK_MAP()                                                                                            \
    { 0, 0, 0, 0, nullptr }                                                                                            \
    }                                                                                                                  \
    ;                                                                                                                  \
    static const AFX_EVENTSINKMAP eventsinkMap = {&TheEventSinkBaseClass::GetThisEventSinkMap, &_eventsinkEntries[0]}; \
    return &eventsinkMap;                                                                                              \
    }

#define TELVIO_EVENT_HANDLER(theClass, ...)                                                                            \
    [](CCmdTarget* pTarget_, [[maybe_unused]] UINT nID_, AFX_EVENT* pEvent_, BOOL* pbHandled_) -> HRESULT {            \
        [[maybe_unused]] theClass* pThis = static_cast<theClass*>(pTarget_);                                           \
        __VA_ARGS__                                                                                                    \
    }

// The event dispid of control id: pfnHandler(parameters as vtsParams).
#define ON_EVENT(theClass, id, dispid, pfnHandler, vtsParams)                                                          \
    {                                                                                                                  \
        AFX_EVENT::event, static_cast<DISPID>(dispid), static_cast<UINT>(id), static_cast<UINT>(id),                   \
            TELVIO_EVENT_HANDLER(                                                                                      \
                theClass, static_assert(sizeof(vtsParams) - 1 == telvio::mfc::eventsink::Arity(&theClass::pfnHandler), \
                                        "parameter codes and parameters differ");                                      \
                return telvio::mfc::eventsink::Handle(pThis, &theClass::pfnHandler, vtsParams, pEvent_, pbHandled_);)  \
    }                                                                                                                  \
    ,

// The event dispid of the controls id to idLast: pfnHandler(UINT id, parameters as vtsParams).
#define ON_EVENT_RANGE(theClass, id, idLast, dispid, pfnHandler, vtsParams)                                            \
    {                                                                                                                  \
        AFX_EVENT::event, static_cast<DISPID>(dispid), static_cast<UINT>(id), static_cast<UINT>(idLast),               \
            TELVIO_EVENT_HANDLER(                                                                                      \
                theClass, static_assert(sizeof(vtsParams) == telvio::mfc::eventsink::Arity(&theClass::pfnHandler),     \
                                        "parameter codes and parameters differ");                                      \
                return telvio::mfc::eventsink::HandleRange(pThis, &theClass::pfnHandler, vtsParams, nID_, pEvent_,     \
                                                           pbHandled_);)                                               \
    }                                                                                                                  \
    ,

// The event dispid of the control this class wraps, before the hosting window sees it.
#define ON_EVENT_REFLECT(theClass, dispid, pfnHandler, vtsParams)                                                      \
    {                                                                                                                  \
        AFX_EVENT::event, static_cast<DISPID>(dispid), AFX_EVENTSINK_REFLECT, AFX_EVENTSINK_REFLECT,                   \
            TELVIO_EVENT_HANDLER(                                                                                      \
                theClass, static_assert(sizeof(vtsParams) - 1 == telvio::mfc::eventsink::Arity(&theClass::pfnHandler), \
                                        "parameter codes and parameters differ");                                      \
                return telvio::mfc::eventsink::Handle(pThis, &theClass::pfnHandler, vtsParams, pEvent_, pbHandled_);)  \
    }                                                                                                                  \
    ,

// The bound property dispid of control id: BOOL pfnRequest() may refuse a change, BOOL pfnChanged() hears it.
#define ON_PROPNOTIFY(theClass, id, dispid, pfnRequest, pfnChanged)                                                    \
    {                                                                                                                  \
        AFX_EVENT::propRequest, static_cast<DISPID>(dispid), static_cast<UINT>(id), static_cast<UINT>(id),             \
            TELVIO_EVENT_HANDLER(theClass, return telvio::mfc::eventsink::HandleNotify(pThis, &theClass::pfnRequest,   \
                                                                                       pEvent_, pbHandled_);)          \
    }                                                                                                                  \
    , {                                                                                                                \
        AFX_EVENT::propChanged, static_cast<DISPID>(dispid), static_cast<UINT>(id), static_cast<UINT>(id),             \
            TELVIO_EVENT_HANDLER(theClass, return telvio::mfc::eventsink::HandleNotify(pThis, &theClass::pfnChanged,   \
                                                                                       pEvent_, pbHandled_);)          \
    }                                                                                                                  \
    ,
