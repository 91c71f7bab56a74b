// Intelligent connect and render: a direct connection first, then registered filters by merit in between.
#include "FilterGraph.h"

#include "FilterRegistry.h"
#include "GraphPins.h"
#include "SystemClock.h"
#include "com/oleauto.h"
#include "dshow/amfilter.h"
#include "dshow/ctlutil.h"
#include "dshow/evcode.h"
#include "dshow/uuids.h"
#include "user/winuser.h"
#include "win32/file.h"
#include "win32/handles.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/timeapi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

using namespace telvio::dshow;

// Searches for a chain of filters from an output pin, either to a given input pin (ConnectVia) or
// to wherever the stream can end (RenderInternal). Both walk the registered filters, add a
// candidate to the graph and let TryConnectFilter join it to the output pin; that method then
// calls back into whichever of the two it serves for the candidate's own outputs, one level
// deeper. The recursion is depth first and takes the first chain that works, not the shortest. A
// failed candidate is disconnected and removed before the next is tried, and the depth limits keep
// the search finite. The public Connect and Render hold m_lock throughout.
HRESULT CFilterGraph::TryConnectFilter(IPin* ppinOut, IBaseFilter* filter, IPin* ppinIn, int depth, bool render) {
    std::vector<IPin*> inputs = PinsOf(filter, PINDIR_INPUT, true);
    HRESULT result = VFW_E_CANNOT_CONNECT;
    for (IPin* ip : inputs) {
        // A null media type leaves the choice of format to the two pins.
        if (FAILED(ppinOut->Connect(ip, nullptr)))
            continue;
        // Read only after the input is connected, because many filters, splitters for example,
        // create their output pins or settle their types at that moment.
        std::vector<IPin*> outputs = PinsOf(filter, PINDIR_OUTPUT, true);
        bool done = false;
        if (render) {
            // A filter without outputs ends the stream, so connecting its input was all there was
            // to do.
            if (outputs.empty()) {
                done = true;
                result = S_OK;
            } else {
                int rendered = 0;
                for (IPin* op : outputs)
                    if (SUCCEEDED(RenderInternal(op, depth + 1)))
                        ++rendered;
                // One rendered output is enough to keep the filter. With two outputs of which one
                // renders, the result is VFW_S_PARTIAL_RENDER, which still counts as success and
                // stops the search.
                if (rendered > 0) {
                    done = true;
                    result = rendered == static_cast<int>(outputs.size()) ? S_OK : VFW_S_PARTIAL_RENDER;
                }
            }
        } else {
            for (IPin* op : outputs) {
                if (SUCCEEDED(ConnectVia(op, ppinIn, depth + 1))) {
                    done = true;
                    result = S_OK;
                    break;
                }
            }
        }
        ReleaseAll(outputs);
        if (done)
            break;
        // Undo: what this filter's outputs connected to was removed by the deeper calls.
        ppinOut->Disconnect();
        // Each pin holds its own end of the connection, so both must be told; otherwise the next
        // input would meet an output pin that still counts as connected.
        ip->Disconnect();
    }
    ReleaseAll(inputs);
    return result;
}

HRESULT CFilterGraph::ConnectVia(IPin* ppinOut, IPin* ppinIn, int depth) {
    HRESULT hr = ppinOut->Connect(ppinIn, nullptr);
    if (SUCCEEDED(hr))
        return hr;
    // Kept because hr is reused in the loop, while the caller should learn why the direct
    // connection failed.
    HRESULT direct = hr;
    // Depths 0 to 4 may each insert one filter, so at most five end up between the original pins;
    // the call at depth 5 can only connect directly.
    if (depth >= 5)
        return direct;
    auto types = TypesOf(ppinOut);
    IBaseFilter* upstream = FilterOfPin(ppinOut);
    CLSID upstreamClass = GUID_NULL;
    if (upstream) {
        upstream->GetClassID(&upstreamClass);
        upstream->Release();
    }
    for (const auto& rf : ReadRegisteredFilters(nullptr)) {
        // Filters at or below MERIT_DO_NOT_USE are never picked automatically. Skipping the
        // upstream filter's class keeps a converter from being chained directly to another of its
        // kind.
        if (rf.merit <= MERIT_DO_NOT_USE || IsEqualCLSID(rf.clsid, upstreamClass))
            continue;
        bool takes = false, hasOutput = false;
        for (const auto& pin : rf.pins) {
            if (pin.output)
                hasOutput = true;
            else
                for (const auto& t : types)
                    takes = takes || telvio::dshow::PinTakes(pin, t.first, t.second);
        }
        // Decided from the registered pin data alone, which avoids creating objects that could not
        // fit. An output is required because the filter has to lead on to ppinIn.
        if (!takes || !hasOutput)
            continue;
        IBaseFilter* filter = nullptr;
        if (FAILED(CoCreateInstance(rf.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    reinterpret_cast<void**>(&filter))))
            continue;
        if (FAILED(AddFilter(filter, rf.name.c_str()))) {
            filter->Release();
            continue;
        }
        hr = TryConnectFilter(ppinOut, filter, ppinIn, depth, false);
        if (SUCCEEDED(hr)) {
            filter->Release();
            return S_OK;
        }
        RemoveFilter(filter);
        filter->Release();
    }
    // The two generic codes say nothing about pins and are replaced; a more specific reason from
    // the direct attempt is passed on.
    return direct == E_FAIL || direct == E_INVALIDARG ? VFW_E_CANNOT_CONNECT : direct;
}

STDMETHODIMP CFilterGraph::Connect(IPin* ppinOut, IPin* ppinIn) {
    if (!ppinOut || !ppinIn)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    if (!InGraph(ppinOut) || !InGraph(ppinIn))
        return VFW_E_NOT_IN_GRAPH;
    PIN_DIRECTION dOut, dIn;
    if (FAILED(ppinOut->QueryDirection(&dOut)) || FAILED(ppinIn->QueryDirection(&dIn)))
        return E_FAIL;
    // Pins given in the wrong order are refused, not swapped.
    if (dOut != PINDIR_OUTPUT || dIn != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    return ConnectVia(ppinOut, ppinIn, 0);
}

HRESULT CFilterGraph::RenderInternal(IPin* ppinOut, int depth) {
    IPin* peer = nullptr;
    if (SUCCEEDED(ppinOut->ConnectedTo(&peer)) && peer) {
        peer->Release();
        return VFW_E_ALREADY_CONNECTED;
    }
    if (depth >= 6)
        return VFW_E_CANNOT_RENDER;
    IBaseFilter* own = FilterOfPin(ppinOut);
    // Renderers already in the graph with a free input first (one the application added); other filters in the
    // graph (a mux waiting for its capture stream) are left alone.
    std::vector<IBaseFilter*> existing;
    // Copied with references because the attempts below add and remove filters, which would
    // invalidate a loop over m_filters. The pin's own filter is left out so that it is not
    // connected to itself.
    for (const Node& n : m_filters)
        if (n.filter != own) {
            n.filter->AddRef();
            existing.push_back(n.filter);
        }
    HRESULT result = VFW_E_CANNOT_RENDER;
    for (IBaseFilter* f : existing) {
        // Once one renderer has accepted the stream, the remaining ones are passed over. A
        // renderer whose input is already connected belongs to another stream.
        if (FAILED(result) && IsRenderer(f) && !HasConnectedInput(f)) {
            HRESULT hr = TryConnectFilter(ppinOut, f, nullptr, depth, true);
            if (SUCCEEDED(hr))
                result = hr;
        }
    }
    for (IBaseFilter* f : existing)
        f->Release();
    CLSID ownClass = GUID_NULL;
    if (own) {
        own->GetClassID(&ownClass);
        own->Release();
    }
    if (SUCCEEDED(result))
        return result;
    auto types = TypesOf(ppinOut);
    for (const auto& rf : ReadRegisteredFilters(nullptr)) {
        if (rf.merit <= MERIT_DO_NOT_USE || IsEqualCLSID(rf.clsid, ownClass))
            continue;
        bool takes = false;
        for (const auto& pin : rf.pins)
            if (!pin.output)
                for (const auto& t : types)
                    takes = takes || telvio::dshow::PinTakes(pin, t.first, t.second);
        // Unlike in ConnectVia, no output is asked for: a renderer has none and is just what may
        // be needed here.
        if (!takes)
            continue;
        IBaseFilter* filter = nullptr;
        if (FAILED(CoCreateInstance(rf.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    reinterpret_cast<void**>(&filter))))
            continue;
        if (FAILED(AddFilter(filter, rf.name.c_str()))) {
            filter->Release();
            continue;
        }
        HRESULT hr = TryConnectFilter(ppinOut, filter, nullptr, depth, true);
        filter->Release();
        if (SUCCEEDED(hr))
            return hr;
        RemoveFilter(filter);
    }
    // Still VFW_E_CANNOT_RENDER at this point, since any success has returned earlier.
    return result;
}

STDMETHODIMP CFilterGraph::Render(IPin* ppinOut) {
    if (!ppinOut)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    if (!InGraph(ppinOut))
        return VFW_E_NOT_IN_GRAPH;
    PIN_DIRECTION dir;
    if (FAILED(ppinOut->QueryDirection(&dir)) || dir != PINDIR_OUTPUT)
        return VFW_E_INVALID_DIRECTION;
    return RenderInternal(ppinOut, 0);
}
