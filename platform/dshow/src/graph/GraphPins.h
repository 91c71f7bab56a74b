// Pin and filter queries the graph manager's connect, render and state code share.
#pragma once

#include "dshow/strmif.h"

#include <utility>
#include <vector>

namespace telvio::dshow {

template <class T> void SafeRelease(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

// The filter's pins of one direction (with references).
std::vector<IPin*> PinsOf(IBaseFilter* filter, PIN_DIRECTION dir, bool unconnectedOnly);
void ReleaseAll(std::vector<IPin*>& pins);
// The pin's owner, with a reference.
IBaseFilter* FilterOfPin(IPin* pin);
// The (major, subtype) pairs the pin offers; one null pair when it offers none.
std::vector<std::pair<GUID, GUID>> TypesOf(IPin* pin);
// A filter that says it renders, or one without output pins.
bool IsRenderer(IBaseFilter* filter);
bool HasConnectedInput(IBaseFilter* filter);

} // namespace telvio::dshow
