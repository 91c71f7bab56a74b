// The builder's pin utilities: finding pins by category, name and interface, connecting and disconnecting a
// filter's pins, and routing the crossbar; and the helpers they and the graphs share.
#include "lagline/TSBuilderEngine.h"

#include "TSPinUtilities.h"
#include "timeshift/Trace.h"

#include <strings.h>

using timeshift::Trace;
using namespace timeshift;

namespace {

constexpr LONG kPinBatch = 64;

} // namespace

namespace timeshift {

// Widens byte by byte with no code page. The unsigned char step stops sign extension, so byte 0xE9
// becomes 0x00E9 and not 0xFFE9. A null pointer gives an empty string.
std::u16string Wide(const char* s) {
    std::u16string out;
    for (; s && *s; ++s)
        out += static_cast<char16_t>(static_cast<unsigned char>(*s));
    return out;
}

// `max` counts room for a terminator, as a C buffer size would: 128 yields at most 127 characters.
// Units of 256 and above become '?', the rest keep their low byte.
std::string Narrow(const WCHAR* s, std::size_t max) {
    std::string out;
    for (; s && *s && out.size() + 1 < max; ++s)
        out += *s < 256 ? static_cast<char>(*s) : '?';
    return out;
}

bool SameName(const char* a, const char* b, std::size_t n) {
    return strncasecmp(a, b, n) == 0;
}

// Packs the first character into the lowest byte: "ABCD" gives 0x44434241. The BYTE casts keep
// characters above 0x7F from sign-extending over the other bytes. `s` must have four readable
// bytes.
DWORD Fourcc(const char* s) {
    return DWORD(BYTE(s[0])) | DWORD(BYTE(s[1])) << 8 | DWORD(BYTE(s[2])) << 16 | DWORD(BYTE(s[3])) << 24;
}

// The caller owns a reference on every pin returned and gives them back through ReleaseAll. A null
// filter or a failed enumeration gives an empty list.
std::vector<IPin*> PinsOf(IBaseFilter* filter) {
    std::vector<IPin*> all;
    IEnumPins* e = nullptr;
    if (!filter || FAILED(filter->EnumPins(&e)) || !e)
        return all;
    IPin* batch[kPinBatch];
    ULONG got = 0;
    // A short last batch returns S_FALSE with `got` above zero, so the count is tested as well as
    // the result.
    while (e->Next(kPinBatch, batch, &got) == S_OK || got > 0) {
        // Each batch is appended backwards, but the batches stay in sequence: pins 0, 1, 2 come
        // out as 2, 1, 0, while 70 pins come out as 63 to 0, then 69 to 64. The searches below
        // take the first match in this order.
        for (ULONG i = got; i-- > 0;)
            all.push_back(batch[i]);
        if (got < ULONG(kPinBatch))
            break;
        // Cleared so that a failing Next that leaves the count alone ends the loop instead of
        // appending the old batch again.
        got = 0;
    }
    e->Release();
    return all;
}

// Same ownership as PinsOf, but in the filter's own enumeration order, which the pin index in
// ConnectPins relies on.
std::vector<IPin*> PinsInOrder(IBaseFilter* filter) {
    std::vector<IPin*> all;
    IEnumPins* e = nullptr;
    if (!filter || FAILED(filter->EnumPins(&e)) || !e)
        return all;
    IPin* pin = nullptr;
    while (e->Next(1, &pin, nullptr) == S_OK)
        all.push_back(pin);
    e->Release();
    return all;
}

// Null entries are expected: a finder that hands a pin to its caller nulls the slot, so that
// reference survives the cleanup here.
void ReleaseAll(std::vector<IPin*>& pins) {
    for (IPin* p : pins)
        if (p)
            p->Release();
    pins.clear();
}

// Works depth first: everything downstream of the output pins is removed before the filter itself,
// because the connections are what lead to the next filters. The depth limit bounds the recursion;
// filters beyond it stay in the graph.
void RemoveBranch(IGraphBuilder* graph, IBaseFilter* filter, int depth) {
    if (!graph || !filter || depth > 16)
        return;
    std::vector<IPin*> pins = PinsInOrder(filter);
    for (IPin* p : pins) {
        PIN_DIRECTION direction = PINDIR_INPUT;
        IPin* peer = nullptr;
        if (SUCCEEDED(p->QueryDirection(&direction)) && direction == PINDIR_OUTPUT && p->ConnectedTo(&peer) == S_OK) {
            PIN_INFO info{};
            if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
                RemoveBranch(graph, info.pFilter, depth + 1);
                // QueryPinInfo adds a reference to the filter it reports.
                info.pFilter->Release();
            }
            peer->Release();
        }
    }
    ReleaseAll(pins);
    graph->RemoveFilter(filter);
}

} // namespace timeshift

// On success the caller owns the returned pin; otherwise `*pin` is null and the result is -1. Pins
// without IKsPropertySet are passed over.
LONG CZedevTSBuilder::FindPinByCategory(IBaseFilter* filter, GUID category, IPin** pin) {
    if (!pin)
        return -1;
    *pin = nullptr;
    auto pins = PinsOf(filter);
    for (IPin*& p : pins) {
        // Tested here rather than leaving at the match, so the property set of the matching pin is
        // still released below.
        if (*pin)
            break;
        IKsPropertySet* props = nullptr;
        if (FAILED(p->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&props))))
            continue;
        DWORD support = 0;
        if (props->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support) != E_NOTIMPL &&
            support == KSPROPERTY_SUPPORT_GET) {
            GUID got{};
            DWORD returned = 0;
            if (SUCCEEDED(
                    props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &got, sizeof got, &returned)) &&
                got == category) {
                *pin = p;
                p = nullptr;
            }
        }
        props->Release();
    }
    ReleaseAll(pins);
    return *pin ? 0 : -1;
}

// Asks the filter first and falls back to its pin of the given category. When no such pin exists,
// the filter's own error is returned.
LONG CZedevTSBuilder::FindPinInterface(GUID category, IBaseFilter* filter, REFIID iid, void** out) {
    if (!filter)
        return E_FAIL;
    HRESULT hr = filter->QueryInterface(iid, out);
    if (SUCCEEDED(hr))
        return 0;
    IPin* pin = nullptr;
    if (FindPinByCategory(filter, category, &pin) != 0)
        return hr;
    hr = pin->QueryInterface(iid, out);
    pin->Release();
    return SUCCEEDED(hr) ? 0 : hr;
}

// Returns 0 whether or not a pin was found, so callers must test `*pin`, which they then own.
LONG CZedevTSBuilder::FindPin(IBaseFilter* filter, LPCSTR name, IPin** pin) {
    if (!pin)
        return 0;
    *pin = nullptr;
    if (!name)
        return 0;
    auto pins = PinsOf(filter);
    for (IPin*& p : pins) {
        PIN_INFO info{};
        if (FAILED(p->QueryPinInfo(&info)))
            continue;
        if (info.pFilter)
            info.pFilter->Release();
        std::string pinName = Narrow(info.achName, 128);
        // Case is ignored and only the pin name's length is compared: a pin called "Video" matches
        // a request for "video out", but not the reverse.
        if (SameName(pinName.c_str(), name, pinName.size())) {
            *pin = p;
            p = nullptr;
            break;
        }
    }
    ReleaseAll(pins);
    return 0;
}

// `n` is a zero-based index over all pins, inputs and outputs alike; -1 tries each in turn until
// one connects. An index past the end gives E_FAIL.
LONG CZedevTSBuilder::ConnectPins(IGraphBuilder* graph, IBaseFilter* filter, IPin* out, int n) {
    if (!graph || !filter || !out)
        return E_FAIL;
    auto pins = PinsInOrder(filter);
    HRESULT hr = E_FAIL;
    for (std::size_t i = 0; i < pins.size(); ++i) {
        if (n == -1 || static_cast<int>(i) == n) {
            hr = graph->Connect(out, pins[i]);
            if (SUCCEEDED(hr))
                break;
        }
    }
    ReleaseAll(pins);
    return hr;
}

LONG CZedevTSBuilder::DisconnectFilter(IGraphBuilder* graph, IBaseFilter* filter) {
    auto pins = PinsInOrder(filter);
    HRESULT hr = E_FAIL;
    for (IPin* p : pins) {
        IPin* peer = nullptr;
        if (p->ConnectedTo(&peer) == S_OK && peer) {
            // The graph's Disconnect breaks one side only, so the peer and the filter's own pin
            // each need a call.
            graph->Disconnect(peer);
            peer->Release();
        }
        // The last pin's result is what the caller gets; a filter without pins yields E_FAIL.
        hr = graph->Disconnect(p);
    }
    ReleaseAll(pins);
    return hr;
}

// Errors come back only from the interface query and the pin counts. An unlisted `kind`, an absent
// input or a refused route still returns 0.
LONG CZedevTSBuilder::RouteCrossbar(LONG kind, IBaseFilter* filter) {
    Trace("CZedevTSBuilder::RouteCrossbar %d\n", static_cast<int>(kind));
    if (!filter)
        return -1;
    IAMCrossbar* crossbar = nullptr;
    HRESULT hr = filter->QueryInterface(IID_IAMCrossbar, reinterpret_cast<void**>(&crossbar));
    if (FAILED(hr))
        return hr;
    LONG outputs = 0, inputs = 0;
    hr = crossbar->get_PinCounts(&outputs, &inputs);
    if (FAILED(hr)) {
        crossbar->Release();
        return hr;
    }
    LONG videoType = -1, audioType = -1;
    if (kind == 1) {
        videoType = 1;
        audioType = 0x1000;
    } else if (kind == 2) {
        videoType = 3;
        audioType = 0x1001;
    } else if (kind == 3) {
        videoType = 2;
        audioType = 0x1001;
    }
    LONG videoIn = -1, audioIn = -1;
    for (LONG i = 0; i < inputs && videoType >= 0; ++i) {
        LONG related = -1, type = 0;
        crossbar->get_CrossbarPinInfo(TRUE, i, &related, &type);
        if (type == videoType) {
            videoIn = i;
            // The audio input is the one the crossbar reports as related to the chosen video
            // input, not one searched for by type.
            audioIn = related;
            break;
        }
    }
    bool videoRouted = false, audioRouted = false;
    if (videoIn >= 0) {
        for (LONG j = 0; j < outputs; ++j) {
            LONG related = -1, type = 0;
            crossbar->get_CrossbarPinInfo(FALSE, j, &related, &type);
            if (type == videoType) {
                // Route stands first in the expression so it runs for every matching output, even
                // after an earlier success.
                videoRouted = SUCCEEDED(crossbar->Route(j, videoIn)) || videoRouted;
                Trace("CZedevTSBuilder::RouteCrossbar -> output %d to video input %d\n", int(j), int(videoIn));
            } else if (type == audioType) {
                audioRouted = SUCCEEDED(crossbar->Route(j, audioIn)) || audioRouted;
                Trace("CZedevTSBuilder::RouteCrossbar -> output %d to audio input %d\n", int(j), int(audioIn));
            }
        }
        // If either half found no output of its own type, both are tried again on the decoder
        // outputs, using the first of each type.
        if (!videoRouted || !audioRouted) {
            bool videoDone = false, audioDone = false;
            for (LONG j = 0; j < outputs; ++j) {
                LONG related = -1, type = 0;
                crossbar->get_CrossbarPinInfo(FALSE, j, &related, &type);
                if (type == 12 && !videoDone) {
                    crossbar->Route(j, videoIn);
                    videoDone = true;
                    Trace("CZedevTSBuilder::RouteCrossbar -> decoder output %d to video input %d\n", int(j),
                          int(videoIn));
                } else if (type == 0x1009 && !audioDone) {
                    LONG routed = -1;
                    crossbar->get_IsRoutedTo(j, &routed);
                    crossbar->Route(j, audioIn);
                    crossbar->get_IsRoutedTo(j, &routed);
                    audioDone = true;
                    Trace("CZedevTSBuilder::RouteCrossbar -> decoder output %d to audio input %d (now %d)\n", int(j),
                          int(audioIn), int(routed));
                }
            }
        }
    }
    crossbar->Release();
    return 0;
}
