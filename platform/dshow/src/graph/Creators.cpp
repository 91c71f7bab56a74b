// Creation functions of the graph objects for the system filter module's factory templates.
#include "FilterGraph.h"
#include "FilterMapper.h"
#include "SystemClock.h"
#include "dshow/sysfilters.h"

CUnknown* CreateFilterGraph(LPUNKNOWN pUnk, HRESULT* phr) {
    return CFilterGraph::CreateInstance(pUnk, phr);
}

CUnknown* CreateSystemClock(LPUNKNOWN pUnk, HRESULT* phr) {
    return CSystemClock::CreateInstance(pUnk, phr);
}

CUnknown* CreateFilterMapper2(LPUNKNOWN pUnk, HRESULT* phr) {
    return CFilterMapper2::CreateInstance(pUnk, phr);
}

CUnknown* CreateSystemDeviceEnum(LPUNKNOWN pUnk, HRESULT* phr) {
    return CSystemDeviceEnum::CreateInstance(pUnk, phr);
}
