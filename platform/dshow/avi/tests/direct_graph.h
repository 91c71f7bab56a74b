// Filters joined pin to pin without a graph manager, for tests of one filter or a short chain.
#pragma once

#include "dshow/strmif.h"

#include <vector>

namespace telvio::dshowtest {

// The n-th pin of a direction.
inline IPin* FindPinOf(IBaseFilter* filter, PIN_DIRECTION dir, int n = 0) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)))
        return nullptr;
    IPin* pin = nullptr;
    IPin* found = nullptr;
    while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        if (d == dir && n-- == 0)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

// Filters connected pin to pin, their states changed downstream first as the graph manager does.
class DirectGraph {
public:
    ~DirectGraph() {
        Stop();
        // Connections hold the peers: break them (downstream first) before letting the filters go.
        for (auto* f : m_filters)
            for (int i = 0;; ++i) {
                IPin* in = FindPinOf(f, PINDIR_INPUT, i);
                if (!in)
                    break;
                IPin* peer = nullptr;
                if (in->ConnectedTo(&peer) == S_OK) {
                    peer->Disconnect();
                    in->Disconnect();
                    peer->Release();
                }
                in->Release();
            }
        for (auto* f : m_filters)
            f->Release();
    }
    // Filters are added upstream first.
    IBaseFilter* Add(IBaseFilter* f) {
        m_filters.insert(m_filters.begin(), f);
        return f;
    }
    HRESULT Connect(IBaseFilter* from, IBaseFilter* to, int outIndex = 0, int inIndex = 0) {
        IPin* out = FindPinOf(from, PINDIR_OUTPUT, outIndex);
        IPin* in = FindPinOf(to, PINDIR_INPUT, inIndex);
        HRESULT hr = out && in ? out->Connect(in, nullptr) : E_FAIL;
        if (out)
            out->Release();
        if (in)
            in->Release();
        return hr;
    }
    HRESULT Run() {
        for (auto* f : m_filters) {
            HRESULT hr = f->Pause();
            if (FAILED(hr))
                return hr;
        }
        for (auto* f : m_filters) {
            HRESULT hr = f->Run(0);
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    }
    void Stop() {
        for (auto* f : m_filters)
            f->Stop();
    }

private:
    std::vector<IBaseFilter*> m_filters;
};

} // namespace telvio::dshowtest
