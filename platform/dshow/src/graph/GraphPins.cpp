/*
 * Answers questions about filters and their pins through the COM enumerators. PinsOf does the
 * walking for the filter queries and returns referenced pins, which ReleaseAll gives back. A
 * failed enumeration looks the same as a filter without pins.
 */
#include "GraphPins.h"

#include "dshow/amfilter.h"
#include "dshow/mtype.h"

namespace telvio::dshow {

// The filter's pins of one direction (with references).
std::vector<IPin*> PinsOf(IBaseFilter* filter, PIN_DIRECTION dir, bool unconnectedOnly) {
    std::vector<IPin*> pins;
    IEnumPins* e = nullptr;
    if (FAILED(filter->EnumPins(&e)) || !e)
        return pins;
    IPin* pin = nullptr;
    // Every pin arrives with a reference, which either moves into the result or is released in the
    // same round.
    while (e->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        bool keep = SUCCEEDED(pin->QueryDirection(&d)) && d == dir;
        if (keep && unconnectedOnly) {
            IPin* peer = nullptr;
            // The peer is fetched only to learn whether there is one, so its reference is dropped
            // at once.
            if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
                peer->Release();
                keep = false;
            }
        }
        if (keep)
            pins.push_back(pin);
        else
            pin->Release();
    }
    e->Release();
    return pins;
}

void ReleaseAll(std::vector<IPin*>& pins) {
    for (IPin* p : pins)
        p->Release();
    // Clearing the list leaves no released pointers behind, so a second call does nothing.
    pins.clear();
}

IBaseFilter* FilterOfPin(IPin* pin) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info)))
        return nullptr;
    return info.pFilter; // with a reference
}

std::vector<std::pair<GUID, GUID>> TypesOf(IPin* pin) {
    std::vector<std::pair<GUID, GUID>> types;
    IEnumMediaTypes* e = nullptr;
    if (SUCCEEDED(pin->EnumMediaTypes(&e)) && e) {
        AM_MEDIA_TYPE* mt = nullptr;
        while (e->Next(1, &mt, nullptr) == S_OK) {
            // The GUIDs must be copied out before DeleteMediaType frees the structure.
            types.emplace_back(mt->majortype, mt->subtype);
            DeleteMediaType(mt);
        }
        e->Release();
    }
    // GuidMatches lets a null GUID fit anything, so a pin that lists no types stays a candidate
    // for every filter.
    if (types.empty())
        types.emplace_back(GUID_NULL, GUID_NULL);
    return types;
}

bool IsRenderer(IBaseFilter* filter) {
    IAMFilterMiscFlags* flags = nullptr;
    if (SUCCEEDED(filter->QueryInterface(IID_IAMFilterMiscFlags, reinterpret_cast<void**>(&flags)))) {
        ULONG f = flags->GetMiscFlags();
        flags->Release();
        // Without this flag the answer is still open, and the pins decide.
        if (f & AM_FILTER_MISC_FLAGS_IS_RENDERER)
            return true;
    }
    // Connected pins are counted too; otherwise a transform whose outputs are all connected would
    // pass for a renderer.
    std::vector<IPin*> outputs = PinsOf(filter, PINDIR_OUTPUT, false);
    bool none = outputs.empty();
    ReleaseAll(outputs);
    return none;
}

bool HasConnectedInput(IBaseFilter* filter) {
    std::vector<IPin*> inputs = PinsOf(filter, PINDIR_INPUT, false);
    bool any = false;
    for (IPin* p : inputs) {
        IPin* peer = nullptr;
        if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
            peer->Release();
            any = true;
        }
    }
    ReleaseAll(inputs);
    return any;
}

} // namespace telvio::dshow
