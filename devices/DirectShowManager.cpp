/*
 * Wraps a DirectShow filter graph: fills it with filters, connects pins, runs it, seeks, and
 * places its video windows. The constructor creates a graph or SetGraphBuilder swaps one in, and
 * QueryGraphInterfaces then fetches the interfaces that the running and position methods use. The
 * time-shift builder can supply a second video window, and m_bDecodedView and m_nPIPMode decide
 * which window a call reaches. Failed graph calls are generally logged and thrown as
 * CDirectShowManagerException, while several lookups and connections answer with null, false or a
 * code. Interface pointers returned to callers carry a reference that the caller must release.
 */
#include "DirectShowManager.h"

#include "StillImage.h"
#include "core/LogError.h"

#include <com/objbase.h>
#include <com/ocidl.h>
#include <com/oleauto.h>
#include <dshow/uuids.h>
#include <dshow/vfwmsgs.h>

#include <string>
#include <vector>

namespace {

// The visible bit is not part of this value; showing and hiding goes through put_Visible.
constexpr LONG kChildStyles = 0x46000000; // WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN
constexpr size_t kMaxName = 260;

// Does no logging, so callers trace the failure first. Being noreturn, it lets them go on without
// a return after the call.
[[noreturn]] void Throw(HRESULT hr) {
    throw CDirectShowManagerException(hr);
}

// Code page 1252 into UTF-16. A name longer than the 260 characters the graph takes is refused rather than
// cut, so that a cut name can never stand for another file or device.
bool ToWide(LPCSTR text, std::u16string* out) {
    // Covers only bytes 0x80 to 0x9F, where code page 1252 differs from Latin-1. The five bytes
    // the code page leaves undefined, such as 0x81, map to their own value.
    static const char16_t k80[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                     0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    out->clear();
    for (const char* p = text; *p; ++p) {
        // Tested before the push, so exactly 260 characters pass and a 261st fails. On failure the
        // output still holds the first 260, so callers must look at the result before using it.
        if (out->size() == kMaxName)
            return false;
        // Plain char may be signed. Without the cast a byte such as 0x99 would be negative and
        // miss the range test below.
        auto c = static_cast<unsigned char>(*p);
        // Byte 0x99 gives index 0x99 - 0x80 = 25 and so 0x2122, while 0x41 or 0xE9 lies outside
        // the range and passes through unchanged.
        out->push_back(c >= 0x80 && c < 0xA0 ? k80[c - 0x80] : static_cast<char16_t>(c));
    }
    return true;
}

// Compares at most n characters and folds only ASCII a to z, so accented letters must match
// exactly. With n = 0 it answers true without reading either pointer, which FindPin relies on for
// a null name.
bool SameNoCase(const char16_t* a, const char16_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z')
            x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z')
            y = static_cast<char16_t>(y - 32);
        if (x != y)
            return false;
        // Both strings ended together before n, so they are equal and nothing past the terminator
        // is read.
        if (!x)
            return true;
    }
    return true;
}

// A null string counts as length 0.
size_t WideLength(LPCWSTR s) {
    size_t n = 0;
    while (s && s[n])
        ++n;
    return n;
}

} // namespace

// COM must already be initialised on the calling thread, because CoCreateInstance is called here
// without any setup. A failure to create the graph or to get its interfaces leaves the constructor
// as an exception.
CDirectShowManager::CDirectShowManager() {
    TRACE_CALL("CDirectShowManager::CDirectShowManager\n");
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&m_pGraphBuilder));
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::CDirectShowManager -> couldn't create the filter graph HRESULT = %X",
                    static_cast<unsigned>(hr));
        Throw(hr);
    }
    QueryGraphInterfaces();
}

// The video window is detached from its owner first, because finding that window needs the graph
// or the time-shift builder that is released below. Exceptions of the CBaseException family are
// swallowed, since one escaping a destructor would end the program.
CDirectShowManager::~CDirectShowManager() {
    try {
        if (GetVideoParent())
            SetVideoParent(nullptr);
    } catch (const CBaseException&) {
    }
    m_pMediaPosition.Release();
    m_pMediaSeeking.Release();
    m_pMediaControl.Release();
    m_pGraphBuilder.Release();
    m_pTSBuilder.Release();
}

// Expects m_pGraphBuilder to be set and the three interface pointers to be empty, which is why
// SetGraphBuilder releases them first. The first missing interface throws.
void CDirectShowManager::QueryGraphInterfaces() {
    HRESULT hr = m_pGraphBuilder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pMediaControl));
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::CDirectShowManager -> couldn't get IMediaControl");
        Throw(hr);
    }
    hr = m_pGraphBuilder->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&m_pMediaSeeking));
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::CDirectShowManager -> couldn't get IMediaSeeking");
        Throw(hr);
    }
    hr = m_pGraphBuilder->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&m_pMediaPosition));
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::CDirectShowManager -> couldn't get IMediaPosition");
        Throw(hr);
    }
}

// ---- graph ----

IGraphBuilder* CDirectShowManager::GetGraphBuilder() {
    // The added reference belongs to the caller, who must release it. With no graph set the result
    // is null.
    if (m_pGraphBuilder)
        m_pGraphBuilder->AddRef();
    return m_pGraphBuilder;
}

// The old interfaces belong to the old graph, so they go before the new one is queried. Passing
// null leaves the manager without a graph, and methods that use the graph or its interfaces must
// then wait until another is set.
void CDirectShowManager::SetGraphBuilder(IGraphBuilder* pGraph) {
    m_pMediaPosition.Release();
    m_pMediaSeeking.Release();
    m_pMediaControl.Release();
    m_pGraphBuilder.Release();
    // The pointer goes to Attach without an AddRef here, so the caller should not count on still
    // owning that reference.
    m_pGraphBuilder.Attach(pGraph);
    if (pGraph)
        QueryGraphInterfaces();
}

// Null is accepted: DecodeWindow checks for a missing builder and answers null.
void CDirectShowManager::SetTSGraphBuilder(IZedevTSBuilder* pBuilder) {
    m_pTSBuilder.Release();
    m_pTSBuilder.Attach(pBuilder);
}

// From here on DecodeWindow answers null, so window methods that need the decoded picture log the
// problem and then return or throw.
void CDirectShowManager::ReleaseTSGraphBuilder() {
    m_pTSBuilder.Release();
}

// ---- filters ----

void CDirectShowManager::AddFilter(IBaseFilter* pFilter) {
    // No name is passed. Use the overload below for a filter that FindFilter must find again by a
    // known name.
    HRESULT hr = m_pGraphBuilder->AddFilter(pFilter, nullptr);
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::AddFilter -> HRESULT = %X", static_cast<unsigned>(hr));
        Throw(hr);
    }
}

void CDirectShowManager::AddFilter(IBaseFilter* pFilter, LPCSTR pName) {
    if (!pName || !*pName) {
        TRACE_ERROR("CDirectShowManager::AddFilter -> empty filter name");
        Throw(E_INVALIDARG);
    }
    std::u16string name;
    if (!ToWide(pName, &name)) {
        TRACE_ERROR("CDirectShowManager::AddFilter -> filter name too long");
        Throw(E_INVALIDARG);
    }
    HRESULT hr = m_pGraphBuilder->AddFilter(pFilter, reinterpret_cast<LPCWSTR>(name.c_str()));
    // Only failure codes throw. When the name is already taken, the graph can add the filter under
    // a changed name and report a success code, so a later FindFilter with this name may return
    // the earlier filter.
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::AddFilter -> HRESULT = %X", static_cast<unsigned>(hr));
        Throw(hr);
    }
}

// Throws only for a null or empty name; a filter that is not there gives null. The filter returned
// carries a reference for the caller to release.
IBaseFilter* CDirectShowManager::FindFilter(LPCSTR pName) {
    if (!pName || !*pName) {
        TRACE_ERROR("CDirectShowManager::FindFilter -> empty filter name");
        Throw(E_INVALIDARG);
    }
    std::u16string name;
    // An over-long name counts as not found here, whereas AddFilter and RenderFile throw for it.
    if (!ToWide(pName, &name))
        return nullptr;
    IBaseFilter* filter = nullptr;
    if (FAILED(m_pGraphBuilder->FindFilterByName(reinterpret_cast<LPCWSTR>(name.c_str()), &filter)))
        return nullptr;
    return filter;
}

// Drops only the graph's hold on the filter; references the caller has remain the caller's to
// release.
void CDirectShowManager::RemoveFilter(IBaseFilter* pFilter) {
    HRESULT hr = m_pGraphBuilder->RemoveFilter(pFilter);
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::RemoveFilter -> HRESULT = %X", static_cast<unsigned>(hr));
        Throw(hr);
    }
}

void CDirectShowManager::RemoveAllFilters() {
    // Batches from the start until one comes back empty. A pass that removes nothing (a filter the graph will
    // not let go) ends it too, rather than fetching that filter for ever.
    for (;;) {
        // Removing filters puts an enumerator out of step with the graph, so each pass asks for a
        // new one. With 45 removable filters the passes take 20, 20 and 5, and a fourth finds none
        // and returns.
        CComInterfacePointer<IEnumFilters> filters;
        if (FAILED(m_pGraphBuilder->EnumFilters(&filters)) || !filters)
            return;
        IBaseFilter* batch[20] = {};
        ULONG got = 0;
        filters->Next(20, batch, &got);
        if (got == 0)
            return;
        ULONG removed = 0;
        for (ULONG i = 0; i < got; ++i) {
            if (SUCCEEDED(m_pGraphBuilder->RemoveFilter(batch[i])))
                ++removed;
            // Next added a reference to each filter it returned, and that must go whether or not
            // the removal succeeded.
            batch[i]->Release();
        }
        if (removed == 0)
            return;
    }
}

// Breaks the connections but keeps the filters that have pins; filters on which no pin was found
// are removed. It gathers everything first and changes the graph afterwards, so the enumeration is
// not disturbed halfway.
void CDirectShowManager::DisconnectAllPins() {
    CComInterfacePointer<IEnumFilters> filters;
    HRESULT hr = m_pGraphBuilder->EnumFilters(&filters);
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::DisconnectAllPins -> couldn't get IEnumFilters");
        Throw(hr);
    }
    std::vector<IPin*> pins;
    std::vector<IBaseFilter*> bare;
    IBaseFilter* filter = nullptr;
    while (filters->Next(1, &filter, nullptr) == S_OK) {
        bool anyPin = false;
        CComInterfacePointer<IEnumPins> e;
        if (SUCCEEDED(filter->EnumPins(&e)) && e) {
            IPin* pin = nullptr;
            while (e->Next(1, &pin, nullptr) == S_OK) {
                anyPin = true;
                IPin* peer = nullptr;
                // The peer is fetched only to learn whether the pin is connected, so its reference
                // is dropped at once. A connected pin keeps its own reference in the list until
                // the loop below releases it.
                if (pin->ConnectedTo(&peer) == S_OK && peer) {
                    peer->Release();
                    pins.push_back(pin);
                } else {
                    pin->Release();
                }
            }
        }
        // A filter with pins is finished with here; one without keeps its reference until it has
        // been removed.
        if (anyPin)
            filter->Release();
        else
            bare.push_back(filter);
    }
    // Disconnect acts on one end only. Both ends of a connection between two filters of this graph
    // are in the list, so each gets its own call.
    for (IPin* pin : pins) {
        m_pGraphBuilder->Disconnect(pin);
        pin->Release();
    }
    for (IBaseFilter* f : bare) {
        m_pGraphBuilder->RemoveFilter(f);
        f->Release();
    }
}

// Removes filters that have pins but no connection. Filters without pins stay, the reverse of
// DisconnectAllPins, so calling that first and then this one clears out both kinds.
void CDirectShowManager::RemoveUnconnectedFilters() {
    CComInterfacePointer<IEnumFilters> filters;
    HRESULT hr = m_pGraphBuilder->EnumFilters(&filters);
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::RemoveUnconnectedFilters -> couldn't get IEnumFilters");
        Throw(hr);
    }
    std::vector<IBaseFilter*> unconnected;
    IBaseFilter* filter = nullptr;
    while (filters->Next(1, &filter, nullptr) == S_OK) {
        bool anyPin = false, connected = false;
        CComInterfacePointer<IEnumPins> e;
        if (SUCCEEDED(filter->EnumPins(&e)) && e) {
            IPin* pin = nullptr;
            // One connected pin is enough to keep the filter, so the walk stops there.
            while (!connected && e->Next(1, &pin, nullptr) == S_OK) {
                anyPin = true;
                IPin* peer = nullptr;
                if (pin->ConnectedTo(&peer) == S_OK && peer) {
                    peer->Release();
                    connected = true;
                }
                pin->Release();
            }
        }
        // References of the filters to be removed are held until the enumeration is over, because
        // removing one during it would upset the enumerator.
        if (anyPin && !connected)
            unconnected.push_back(filter);
        else
            filter->Release();
    }
    for (IBaseFilter* f : unconnected) {
        m_pGraphBuilder->RemoveFilter(f);
        f->Release();
    }
}

// Walks the devices of a category and creates the first whose friendly name equals pName, ignoring
// ASCII case. A null or empty name takes the first device. The new filter is not added to the
// graph, and the caller owns its reference; null means no device matched.
IBaseFilter* CDirectShowManager::CreateFilterFromFriendlyName(LPCSTR pName, REFCLSID category) {
    std::u16string wanted;
    if (pName && !ToWide(pName, &wanted))
        return nullptr;
    CComInterfacePointer<ICreateDevEnum> devices;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  reinterpret_cast<void**>(&devices));
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::CreateFilterFromFriendlyName -> couldn't create ICreateDevEnum");
        Throw(hr);
    }
    CComInterfacePointer<IEnumMoniker> monikers;
    hr = devices->CreateClassEnumerator(category, &monikers, 0);
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::CreateFilterFromFriendlyName -> couldn't get IEnumMoniker");
        Throw(hr);
    }
    // An empty category is reported with S_FALSE and no enumerator. That is a success code, so it
    // passes the test above and has to be caught here.
    if (hr != S_OK || !monikers)
        return nullptr;
    IMoniker* m = nullptr;
    while (monikers->Next(1, &m, nullptr) == S_OK) {
        // Nothing below releases m directly; the wrapper holds it through each continue, throw and
        // return.
        CComInterfacePointer<IMoniker> moniker(m);
        CComInterfacePointer<IPropertyBag> bag;
        hr = moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag));
        if (FAILED(hr)) {
            TRACE_ERROR("CDirectShowManager::CreateFilterFromFriendlyName -> couldn't get IPropertyBag");
            Throw(hr);
        }
        // With no name wanted, the property bag is not read for a name and the first device is
        // taken.
        bool match = wanted.empty();
        if (!match) {
            VARIANT v;
            VariantInit(&v);
            // Setting the type beforehand asks the bag for the value as a string.
            v.vt = VT_BSTR;
            hr = bag->Read(u"FriendlyName", &v, nullptr);
            if (FAILED(hr)) {
                TRACE_ERROR("CDirectShowManager::CreateFilterFromFriendlyName -> couldn't read friendly name");
                Throw(hr);
            }
            const auto* name = reinterpret_cast<const char16_t*>(v.bstrVal);
            // Lengths are compared first because SameNoCase looks at only wanted.size()
            // characters: "Cam" would otherwise match "Camera", where 6 differs from 3.
            match = v.vt == VT_BSTR && name && WideLength(reinterpret_cast<LPCWSTR>(name)) == wanted.size() &&
                    SameNoCase(name, wanted.c_str(), wanted.size());
            // Must come after the comparison, since name points into the string that this frees.
            VariantClear(&v);
        }
        if (!match)
            continue;
        IBaseFilter* filter = nullptr;
        // Only now is the device's filter created; the devices passed over were merely asked for
        // their properties.
        hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
        if (FAILED(hr)) {
            TRACE_ERROR("CDirectShowManager::CreateFilterFromFriendlyName -> couldn't get IBaseFilter");
            Throw(hr);
        }
        return filter;
    }
    return nullptr;
}

// ---- pins ----

IPin* CDirectShowManager::FindPin(IBaseFilter* pFilter, LPCWSTR pName, bool bUnconnectedOnly) {
    // Finds the first pin whose name begins with pName, ignoring ASCII case: "Out" has length 3
    // and matches "Output". A null or empty pName matches any pin. Failure to list the pins
    // throws, while no match gives null.
    CComInterfacePointer<IEnumPins> e;
    HRESULT hr = pFilter->EnumPins(&e);
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::FindPin -> HRESULT = %X", static_cast<unsigned>(hr));
        Throw(hr);
    }
    IPin* pins[10] = {};
    ULONG got = 0;
    // Looks at the first ten pins at most. A filter with fewer gives S_FALSE, which is not a
    // failure, and got holds the real count.
    hr = e->Next(10, pins, &got);
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::FindPin -> HRESULT = %X", static_cast<unsigned>(hr));
        Throw(hr);
    }
    const size_t length = WideLength(pName);
    IPin* found = nullptr;
    for (ULONG i = 0; i < got; ++i) {
        if (found)
            break;
        PIN_INFO info{};
        if (FAILED(pins[i]->QueryPinInfo(&info)))
            continue;
        // QueryPinInfo returns the owning filter with a reference added; without this release each
        // lookup would leak one.
        if (info.pFilter)
            info.pFilter->Release();
        const auto* pinName = reinterpret_cast<const char16_t*>(info.achName);
        // The length test rejects names shorter than the wanted prefix before any characters are
        // compared.
        if (WideLength(info.achName) < length || !SameNoCase(pinName, reinterpret_cast<const char16_t*>(pName), length))
            continue;
        // Connected pins are passed over, so repeated calls can move on to the next free pin with
        // the same prefix.
        if (bUnconnectedOnly) {
            IPin* peer = nullptr;
            if (pins[i]->ConnectedTo(&peer) == S_OK && peer) {
                peer->Release();
                continue;
            }
        }
        found = pins[i];
    }
    // Releases every fetched pin except the match, including those after it that were not
    // examined. The match keeps its reference for the caller.
    for (ULONG i = 0; i < got; ++i)
        if (pins[i] != found)
            pins[i]->Release();
    return found;
}

// Looks among connected pins too, hence the false passed to FindPin. A missing pin, a missing peer
// or a refused disconnect gives false, but a failure to list the pins still throws.
bool CDirectShowManager::DisconnectPin(IBaseFilter* pFilter, LPCWSTR pPinName) {
    CComInterfacePointer<IPin> pin(FindPin(pFilter, pPinName, false));
    if (!pin) {
        TRACE_ERROR("CDirectShowManager::DisconnectPin -> Failed to disconnect pin - Pin not found");
        return false;
    }
    CComInterfacePointer<IPin> peer;
    if (pin->ConnectedTo(&peer) != S_OK || !peer) {
        TRACE_ERROR("CDirectShowManager::DisconnectPin -> Cannot find pin connected to %lx",
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(static_cast<IPin*>(pin))));
        return false;
    }
    // Both ends must be disconnected separately. If the first call fails, the second is not made.
    if (FAILED(m_pGraphBuilder->Disconnect(pin)) || FAILED(m_pGraphBuilder->Disconnect(peer))) {
        TRACE_ERROR("CDirectShowManager::DisconnectPin -> Cannot disconnect pin");
        return false;
    }
    return true;
}

// Returns 1 when connected and 0 when both pins were found but not joined. Negative codes tell
// what was missing: -5 a filter, -2 or -4 the output pin, -1 or -3 the input pin, the first of
// each pair for a failed lookup and the second for an empty result.
int CDirectShowManager::ConnectFilterAToFilterB(FilterConnection c) {
    if (!c.pOutputFilter || !c.pInputFilter)
        return -5;
    IPin* out = nullptr;
    // By name, the search is by prefix and among free pins only. Otherwise the filter's own
    // FindPin looks up the pin by its identifier, which does not exclude connected pins.
    if (c.bPinsByName) {
        // FindPin throws when the pins cannot be listed; here that becomes a return code like the
        // other failures.
        try {
            out = FindPin(c.pOutputFilter, c.pOutputPin, true);
        } catch (const CDirectShowManagerException&) {
            return -2;
        }
    } else if (FAILED(c.pOutputFilter->FindPin(c.pOutputPin, &out))) {
        return -2;
    }
    if (!out)
        return -4;
    CComInterfacePointer<IPin> outPin(out);
    IPin* in = nullptr;
    if (c.bPinsByName) {
        try {
            in = FindPin(c.pInputFilter, c.pInputPin, true);
        } catch (const CDirectShowManagerException&) {
            return -1;
        }
    } else if (FAILED(c.pInputFilter->FindPin(c.pInputPin, &in))) {
        return -1;
    }
    if (!in)
        return -3;
    CComInterfacePointer<IPin> inPin(in);
    HRESULT hr = E_FAIL;
    // With neither type given, the two pins agree on a media type between themselves.
    if (IsEqualGUID(c.majorType, GUID_NULL) && IsEqualGUID(c.subType, GUID_NULL)) {
        hr = m_pGraphBuilder->ConnectDirect(outPin, inPin, nullptr);
    } else {
        CComInterfacePointer<IEnumMediaTypes> types;
        hr = outPin->EnumMediaTypes(&types);
        if (SUCCEEDED(hr) && types) {
            AM_MEDIA_TYPE* mt = nullptr;
            for (;;) {
                hr = types->Next(1, &mt, nullptr);
                // When the list runs out, hr is left at S_FALSE, which the final test turns into
                // 0.
                if (hr != S_OK)
                    break;
                // An empty subtype accepts any subtype of the wanted major type.
                const bool match = IsEqualGUID(mt->majortype, c.majorType) &&
                                   (IsEqualGUID(c.subType, GUID_NULL) || IsEqualGUID(mt->subtype, c.subType));
                // Only the first matching type is tried. Its result stays in hr and decides the
                // return value, even if later types would match as well.
                if (match)
                    hr = m_pGraphBuilder->ConnectDirect(outPin, inPin, mt);
                // Each type from Next is allocated for the caller, so it is freed whether it
                // matched or not, and before the loop can end.
                DeleteMediaType(mt);
                if (match)
                    break;
            }
        }
    }
    // Plain success is not enough: S_FALSE from an exhausted type list also counts as SUCCEEDED,
    // yet nothing was connected.
    return SUCCEEDED(hr) && hr == S_OK ? 1 : 0;
}

// Joins two free pins, found by name prefix, using exactly the media type given; a null pType
// leaves the choice to the pins. Problems found here are logged and give false, though FindPin can
// still throw.
bool CDirectShowManager::ConnectFilterMedia(IBaseFilter* pOutput, LPCWSTR pOutputPin, IBaseFilter* pInput,
                                            LPCWSTR pInputPin, const AM_MEDIA_TYPE* pType) {
    if (!pOutput || !pInput) {
        TRACE_ERROR("CDirectShowManager::ConnectFilterMedia -> Failed to connect filter media - No input and output "
                    "filter defined");
        return false;
    }
    CComInterfacePointer<IPin> out(FindPin(pOutput, pOutputPin, true));
    if (!out) {
        TRACE_ERROR("CDirectShowManager::ConnectFilterMedia ->  Cannot find output pin");
        return false;
    }
    CComInterfacePointer<IPin> in(FindPin(pInput, pInputPin, true));
    if (!in) {
        TRACE_ERROR("CDirectShowManager::ConnectFilterMedia -> Cannot find input pin");
        return false;
    }
    if (FAILED(m_pGraphBuilder->ConnectDirect(out, in, pType))) {
        TRACE_ERROR("CDirectShowManager::ConnectFilterMedia -> Cannot connect pins!");
        return false;
    }
    return true;
}

// ---- running ----

void CDirectShowManager::Start() {
    // Does not wait for the graph to reach the running state, unlike Pause and Stop. Run may
    // report S_FALSE while filters are still changing over, and that is accepted.
    HRESULT hr = m_pMediaControl->Run();
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::Start -> HRESULT = %X", static_cast<unsigned>(hr));
        Throw(hr);
    }
}

void CDirectShowManager::Pause() {
    HRESULT hr = m_pMediaControl->Pause();
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::Pause -> HRESULT = %X", static_cast<unsigned>(hr));
        Throw(hr);
    }
    OAFilterState state = State_Stopped;
    // Pausing can finish after the call returns, so this waits without a time limit for the state
    // to settle. A live source may answer with a success code saying it cannot cue; that passes as
    // long as the state is paused.
    hr = m_pMediaControl->GetState(INFINITE, &state);
    if (FAILED(hr) || state != State_Paused) {
        TRACE_ERROR("CDirectShowManager::Pause -> GetState HRESULT = %X", static_cast<unsigned>(hr));
        // If the call succeeded but the state is wrong, hr holds a success code, so E_FAIL is
        // thrown in its place.
        Throw(FAILED(hr) ? hr : E_FAIL);
    }
}

void CDirectShowManager::Stop() {
    // Waits for any change still under way, then returns early if the graph has already stopped.
    OAFilterState state = State_Stopped;
    HRESULT hr = m_pMediaControl->GetState(INFINITE, &state);
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::Stop -> GetState HRESULT = %X", static_cast<unsigned>(hr));
        Throw(hr);
    }
    if (state == State_Stopped)
        return;
    hr = m_pMediaControl->Stop();
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::Stop -> HRESULT = %X", static_cast<unsigned>(hr));
        Throw(hr);
    }
    // Waits again, so that on a normal return the graph really has stopped.
    hr = m_pMediaControl->GetState(INFINITE, &state);
    if (FAILED(hr) || state != State_Stopped) {
        TRACE_ERROR("CDirectShowManager::Stop -> GetState HRESULT = %X", static_cast<unsigned>(hr));
        Throw(FAILED(hr) ? hr : E_FAIL);
    }
}

void CDirectShowManager::RenderFile(LPCSTR pFileName) {
    if (!pFileName || !*pFileName) {
        TRACE_ERROR("CDirectShowManager::RenderFile -> empty file name");
        Throw(E_INVALIDARG);
    }
    std::u16string name;
    if (!ToWide(pFileName, &name)) {
        TRACE_ERROR("CDirectShowManager::RenderFile -> file name too long");
        Throw(E_INVALIDARG);
    }
    HRESULT hr = m_pGraphBuilder->RenderFile(reinterpret_cast<LPCWSTR>(name.c_str()), nullptr);
    // Stricter than the FAILED tests elsewhere: a success code other than S_OK, such as one for a
    // file rendered only in part, also throws and is carried by the exception.
    if (hr != S_OK) {
        TRACE_ERROR("CDirectShowManager::RenderFile -> HRESULT = %X couldn't render file %s", static_cast<unsigned>(hr),
                    pFileName);
        Throw(hr);
    }
}

// ---- position ----

bool CDirectShowManager::CanSeek() {
    // A graph with nothing that seeks answers a failure: it cannot seek.
    DWORD caps = 0;
    if (FAILED(m_pMediaSeeking->GetCapabilities(&caps)))
        return false;
    // Either direction is enough to count as seekable.
    return (caps & (AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards)) != 0;
}

// The position is in seconds, the unit that Seek takes.
double CDirectShowManager::GetPosition() {
    REFTIME position = 0;
    HRESULT hr = m_pMediaPosition->get_CurrentPosition(&position);
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::GetPosition -> HRESULT = %X\n", static_cast<unsigned>(hr));
        Throw(hr);
    }
    return position;
}

double CDirectShowManager::GetDuration() {
    REFTIME duration = 0;
    HRESULT hr = m_pMediaPosition->get_Duration(&duration);
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::GetDuration -> HRESULT = %X", static_cast<unsigned>(hr));
        Throw(hr);
    }
    return duration;
}

// Does nothing when the graph cannot seek. Otherwise it can throw, also from GetPosition.
void CDirectShowManager::Seek(double seconds) {
    if (!CanSeek())
        return;
    REFTIME now = GetPosition();
    // The current position is written back first, and the target follows only if that was
    // accepted. Going from 12.0 to 30.0 writes 12.0 and then 30.0.
    HRESULT hr = m_pMediaPosition->put_CurrentPosition(now);
    if (SUCCEEDED(hr))
        hr = m_pMediaPosition->put_CurrentPosition(seconds);
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::Seek -> HRESULT = %X", static_cast<unsigned>(hr));
        Throw(hr);
    }
}

double CDirectShowManager::GetFrameRate() {
    CComInterfacePointer<IBasicVideo> video(GraphBasicVideo());
    REFTIME perFrame = 0;
    HRESULT hr = video->get_AvgTimePerFrame(&perFrame);
    // A zero or negative frame time is refused even if the call succeeded, which keeps the
    // division below valid. A frame time of 0.04 seconds gives 25 frames per second.
    if (FAILED(hr) || perFrame <= 0) {
        TRACE_ERROR("CDirectShowManager::GetFrameRate -> HRESULT = %X", static_cast<unsigned>(hr));
        Throw(FAILED(hr) ? hr : E_FAIL);
    }
    return 1.0 / perFrame;
}

// ---- windows ----

IVideoWindow* CDirectShowManager::GraphWindow() {
    // Throws rather than returning null, so callers may use the result unchecked. They own the
    // reference.
    IVideoWindow* window = nullptr;
    HRESULT hr = m_pGraphBuilder->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&window));
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager -> couldn't get IVideoWindow HRESULT = %X", static_cast<unsigned>(hr));
        Throw(hr);
    }
    return window;
}

// Answers null when there is no time-shift builder or it has no window, so each caller has to
// check and choose whether to return or throw.
IVideoWindow* CDirectShowManager::DecodeWindow() {
    IVideoWindow* window = nullptr;
    if (!m_pTSBuilder || m_pTSBuilder->GetVideoWindow(&window) < 0 || !window)
        return nullptr;
    return window;
}

// Used for the owner and for reading the position. It looks only at m_bDecodedView and ignores the
// picture-in-picture mode.
IVideoWindow* CDirectShowManager::WindowA() {
    return m_bDecodedView ? DecodeWindow() : GraphWindow();
}

// Used for placing and showing the main picture. Mode 0 also selects the decoded window, because
// SetTimeshiftPIPParents makes that one the main picture when swapped.
IVideoWindow* CDirectShowManager::WindowB() {
    return m_bDecodedView || m_nPIPMode == 0 ? DecodeWindow() : GraphWindow();
}

// Goes to the graph even when the decoded view is on, so frame rate, size and source rectangle
// describe the graph's own video.
IBasicVideo* CDirectShowManager::GraphBasicVideo() {
    IBasicVideo* video = nullptr;
    HRESULT hr = m_pGraphBuilder->QueryInterface(IID_IBasicVideo, reinterpret_cast<void**>(&video));
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager -> couldn't get IBasicVideo HRESULT = %X", static_cast<unsigned>(hr));
        Throw(hr);
    }
    return video;
}

// Null can mean no owner, no window or a failed query; the destructor treats them alike and then
// has nothing to detach.
HWND CDirectShowManager::GetVideoParent() {
    CComInterfacePointer<IVideoWindow> window(WindowA());
    if (!window) {
        TRACE_ERROR("CDirectShowManager::GetVideoParent -> couldn't get TimeShift IVideoWindow");
        return nullptr;
    }
    OAHWND owner = 0;
    if (FAILED(window->get_Owner(&owner)))
        return nullptr;
    return reinterpret_cast<HWND>(owner);
}

void CDirectShowManager::SetVideoParent(HWND hWnd) {
    CComInterfacePointer<IVideoWindow> window(WindowA());
    if (!window) {
        TRACE_ERROR("CDirectShowManager::SetVideoParent -> couldn't get TimeShift IVideoWindow");
        return;
    }
    HRESULT hr;
    if (hWnd) {
        // The window gets its owner, then the child style, then the message drain that passes its
        // mouse and keyboard messages to the owner. The first failure skips the remaining steps
        // and is thrown below.
        hr = window->put_Owner(reinterpret_cast<OAHWND>(hWnd));
        if (SUCCEEDED(hr))
            hr = window->put_WindowStyle(kChildStyles);
        if (SUCCEEDED(hr))
            hr = window->put_MessageDrain(reinterpret_cast<OAHWND>(hWnd));
    } else {
        // Hidden before the owner is cleared, since a visible window without an owner would appear
        // on the desktop by itself.
        hr = window->put_Visible(0);
        if (SUCCEEDED(hr))
            hr = window->put_MessageDrain(0);
        if (SUCCEEDED(hr))
            hr = window->put_Owner(0);
    }
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::SetVideoParent -> HRESULT = %X", static_cast<unsigned>(hr));
        Throw(hr);
    }
}

RECT CDirectShowManager::GetVideoDestination() {
    CComInterfacePointer<IVideoWindow> window(WindowA());
    if (!window) {
        TRACE_ERROR("CDirectShowManager::GetVideoDestination -> couldn't get TimeShift IVideoWindow");
        Throw(E_FAIL);
    }
    LONG left = 0, top = 0, width = 0, height = 0;
    HRESULT hr = window->GetWindowPosition(&left, &top, &width, &height);
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::GetVideoDestination -> HRESULT = %X", static_cast<unsigned>(hr));
        Throw(hr);
    }
    // The window reports a size, while RECT holds edges: left 10 and width 320 give right 330.
    return RECT{left, top, left + width, top + height};
}

void CDirectShowManager::SetVideoDestination(const RECT& rect) {
    CComInterfacePointer<IVideoWindow> window(WindowB());
    if (!window) {
        TRACE_ERROR("CDirectShowManager::SetVideoDestination -> couldn't get TimeShift IVideoWindow");
        Throw(E_FAIL);
    }
    // The reverse conversion, edges to size: left 10 and right 330 give width 320.
    HRESULT hr = window->SetWindowPosition(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::SetVideoDestination -> HRESULT = %X", static_cast<unsigned>(hr));
        Throw(hr);
    }
}

bool CDirectShowManager::IsVisible() {
    CComInterfacePointer<IVideoWindow> window(WindowB());
    if (!window) {
        TRACE_ERROR("CDirectShowManager::IsVisible -> couldn't get TimeShift IVideoWindow");
        Throw(E_FAIL);
    }
    LONG visible = 0;
    HRESULT hr = window->get_Visible(&visible);
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::IsVisible -> HRESULT = %X", static_cast<unsigned>(hr));
        Throw(hr);
    }
    // OATRUE is -1, not 1, so the value is compared with the constant.
    return visible == OATRUE;
}

void CDirectShowManager::SetVisible(bool visible) {
    CComInterfacePointer<IVideoWindow> window(WindowB());
    if (!window) {
        TRACE_ERROR("CDirectShowManager::SetVisible -> couldn't get TimeShift IVideoWindow");
        Throw(E_FAIL);
    }
    HRESULT hr = window->put_Visible(visible ? OATRUE : 0);
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::SetVisible -> HRESULT = %X", static_cast<unsigned>(hr));
        Throw(hr);
    }
}

void CDirectShowManager::GetOriginalVideoSize(LONG* pWidth, LONG* pHeight) {
    CComInterfacePointer<IBasicVideo> video(GraphBasicVideo());
    // The sizes are written straight through the caller's pointers. They are the video's native
    // dimensions, whatever the window size.
    HRESULT hr = video->GetVideoSize(pWidth, pHeight);
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::GetOriginalVideoSize -> HRESULT = %X", static_cast<unsigned>(hr));
        Throw(hr);
    }
}

RECT CDirectShowManager::GetVideoSource() {
    CComInterfacePointer<IBasicVideo> video(GraphBasicVideo());
    LONG left = 0, top = 0, width = 0, height = 0;
    HRESULT hr = video->GetSourcePosition(&left, &top, &width, &height);
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::GetVideoSource -> HRESULT = %X", static_cast<unsigned>(hr));
        Throw(hr);
    }
    return RECT{left, top, left + width, top + height};
}

// Chooses which part of the picture is shown. It asks the filter named "Video Renderer" rather
// than the graph, so it throws if no filter in the graph has that name.
void CDirectShowManager::SetVideoSource(const RECT& rect) {
    CComInterfacePointer<IBaseFilter> renderer(FindFilter("Video Renderer"));
    if (!renderer) {
        TRACE_ERROR("CDirectShowManager::SetVideoSource -> Unable to retrieve video renderer filter");
        Throw(VFW_E_NOT_FOUND);
    }
    CComInterfacePointer<IBasicVideo> video;
    HRESULT hr = renderer->QueryInterface(IID_IBasicVideo, reinterpret_cast<void**>(&video));
    if (SUCCEEDED(hr)) {
        // An empty or inverted rectangle means the whole picture: with all edges 0, right <= left
        // holds and the default is restored.
        if (rect.right <= rect.left || rect.bottom <= rect.top)
            hr = video->SetDefaultSourcePosition();
        else
            hr = video->SetSourcePosition(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    }
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::SetVideoSource -> HRESULT = %X", static_cast<unsigned>(hr));
        Throw(hr);
    }
}

void CDirectShowManager::SetTimeshiftPIPParents(bool bSwap, HWND hMain, HWND hPIP) {
    // Mode 2 means one picture because a parent is missing, 0 means swapped and 1 not swapped. It
    // is stored before the checks below, since WindowB and SetPIPVideoDestination read it even if
    // nothing is re-parented now.
    m_nPIPMode = !hMain || !hPIP ? 2 : bSwap ? 0 : 1;
    if (!m_bTimeShiftActive)
        return;
    CComInterfacePointer<IVideoWindow> decode(DecodeWindow());
    if (!decode) {
        TRACE_ERROR("CDirectShowManager::SetTimeshiftPIPParents -> couldn't get TimeShift IVideoWindow");
        return;
    }
    // Unlike the decoded window this one needs no null check, because GraphWindow throws on
    // failure.
    CComInterfacePointer<IVideoWindow> graph(GraphWindow());
    auto check = [](HRESULT hr) {
        if (FAILED(hr)) {
            TRACE_ERROR("CDirectShowManager::SetTimeshiftPIPParents -> HRESULT = %X", static_cast<unsigned>(hr));
            Throw(hr);
        }
    };
    // Both windows are hidden before either loses its owner, so neither shows up as a loose window
    // on the desktop.
    if (m_nPIPMode == 2) {
        check(graph->put_Visible(0));
        check(decode->put_Visible(0));
        check(graph->put_MessageDrain(0));
        check(decode->put_MessageDrain(0));
        check(graph->put_Owner(0));
        check(decode->put_Owner(0));
        return;
    }
    // In mode 1 the graph's window goes to hMain and the decoded one to hPIP; mode 0 exchanges
    // them.
    IVideoWindow* main = m_nPIPMode == 1 ? static_cast<IVideoWindow*>(graph) : static_cast<IVideoWindow*>(decode);
    IVideoWindow* other = m_nPIPMode == 1 ? static_cast<IVideoWindow*>(decode) : static_cast<IVideoWindow*>(graph);
    check(main->put_Owner(reinterpret_cast<OAHWND>(hMain)));
    check(other->put_Owner(reinterpret_cast<OAHWND>(hPIP)));
    check(main->put_WindowStyle(kChildStyles));
    other->put_WindowStyle(kChildStyles);
    // Only the small window is shown here. The main one is left to SetVisible.
    check(other->put_Visible(OATRUE));
    check(main->put_MessageDrain(reinterpret_cast<OAHWND>(hMain)));
    check(other->put_MessageDrain(reinterpret_cast<OAHWND>(hPIP)));
}

void CDirectShowManager::SetPIPVideoDestination(const RECT& rect) {
    // One picture: there is no picture-in-picture window to place.
    if (m_nPIPMode == 2)
        return;
    // Takes the small picture's window, the graph's when swapped and the decoded one otherwise,
    // matching the assignment in SetTimeshiftPIPParents.
    CComInterfacePointer<IVideoWindow> window(m_nPIPMode == 0 ? GraphWindow() : DecodeWindow());
    if (!window) {
        TRACE_ERROR("CDirectShowManager::SetPIPVideoDestination -> couldn't get TimeShift IVideoWindow");
        return;
    }
    HRESULT hr = window->SetWindowPosition(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::SetPIPVideoDestination -> HRESULT = %X", static_cast<unsigned>(hr));
        Throw(hr);
    }
}

COLORREF CDirectShowManager::GetOverlayColorKey() {
    CComInterfacePointer<IBaseFilter> renderer(FindFilter("Video Renderer"));
    if (!renderer) {
        TRACE_ERROR("CDirectShowManager::GetOverlayColorKey -> Unable to retrieve video renderer filter");
        Throw(VFW_E_NOT_FOUND);
    }
    CComInterfacePointer<IEnumPins> pins;
    HRESULT hr = renderer->EnumPins(&pins);
    CComInterfacePointer<IOverlay> overlay;
    IPin* pin = nullptr;
    while (SUCCEEDED(hr) && pins && pins->Next(1, &pin, nullptr) == S_OK) {
        // Holds the pin for this pass, so that skipping an output pin or leaving the loop needs no
        // explicit release.
        CComInterfacePointer<IPin> held(pin);
        PIN_DIRECTION dir = PINDIR_OUTPUT;
        if (FAILED(held->QueryDirection(&dir)) || dir != PINDIR_INPUT)
            continue;
        // The overlay interface belongs to the renderer's input pin, not to the filter. Only the
        // first input pin is asked, and its result in hr is used for the error below.
        hr = held->QueryInterface(IID_IOverlay, reinterpret_cast<void**>(&overlay));
        break;
    }
    if (!overlay) {
        TRACE_ERROR("CDirectShowManager::GetOverlayColorKey -> couldn't get IOverlay");
        // If no input pin was found, hr may still hold success from EnumPins, so E_NOINTERFACE is
        // thrown instead.
        Throw(FAILED(hr) ? hr : E_NOINTERFACE);
    }
    COLORKEY key{};
    hr = overlay->GetColorKey(&key);
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::GetOverlayColorKey -> couldn't get the color key");
        Throw(hr);
    }
    // The key is a range of colours; only its low end is returned.
    return key.LowColorValue;
}

// Meant to be called twice: with a null pBuffer it stores the needed byte count in *pSize, then
// with a buffer of that size it fills in the image. A scaler filter in the graph is preferred, and
// the graph's basic video interface serves when there is none.
void CDirectShowManager::GetStillImage(LONG* pSize, BYTE* pBuffer) {
    CComInterfacePointer<IBaseFilter> scaler(FindFilter("Veltrane Scaler"));
    HRESULT hr;
    if (scaler) {
        CComInterfacePointer<IStillImage> still;
        hr = scaler->QueryInterface(IID_IStillImage, reinterpret_cast<void**>(&still));
        if (SUCCEEDED(hr)) {
            // *pSize goes in as the buffer's size and comes back as the size reported by the
            // scaler, so it must be set before a call with a buffer.
            ULONG size = static_cast<ULONG>(*pSize);
            BYTE* buffer = pBuffer;
            hr = pBuffer ? still->GetStillImage(&size, &buffer, 1) : still->GetStillImage(&size, nullptr, 0);
            *pSize = static_cast<LONG>(size);
        }
        // Once a scaler is found, its failure throws; the basic video path is not tried as a
        // second choice.
        if (FAILED(hr)) {
            TRACE_ERROR("CDirectShowManager::GetStillImage-> GetCurrentImage failed");
            Throw(hr);
        }
        return;
    }
    CComInterfacePointer<IBasicVideo> video;
    hr = m_pGraphBuilder->QueryInterface(IID_IBasicVideo, reinterpret_cast<void**>(&video));
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::GetStillImage-> couldn't get IBasicVideo");
        Throw(hr);
    }
    // Follows the same convention: a null buffer only asks for the size.
    hr = video->GetCurrentImage(pSize, reinterpret_cast<LONG*>(pBuffer));
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::GetStillImage-> GetCurrentImage failed");
        Throw(hr);
    }
}
