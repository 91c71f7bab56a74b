// ICaptureGraphBuilder2: builds capture, preview and VBI branches by pin category, inserts the Smart Tee when a
// filter has no preview pin, finds interfaces and pins, and makes the AVI mux and file writer of a capture file.
#include "dshow/axextend.h"
#include "dshow/combase.h"
#include "dshow/sysfilters.h"
#include "dshow/uuids.h"

#include <deque>
#include <set>
#include <vector>

namespace {

// The pointer is taken by reference and nulled after the release, so a second call on the same
// variable does nothing. The failure paths below rely on this and on null being accepted, since
// they clean up pointers that may not have been set yet.
template <class T> void SafeRelease(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

// Reads the category through the pin's property set. A pin without IKsPropertySet has no category
// here, so it fits no category search. The size check rejects a driver that reports success but
// fills in less than a whole GUID, which would leave the caller comparing leftover bytes.
bool PinCategory(IPin* pin, GUID* category) {
    IKsPropertySet* ks = nullptr;
    if (FAILED(pin->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&ks))))
        return false;
    DWORD returned = 0;
    HRESULT hr = ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, category, sizeof(GUID), &returned);
    ks->Release();
    return SUCCEEDED(hr) && returned == sizeof(GUID);
}

// A connected pin is judged by the type of its connection alone; what else it could offer no
// longer counts. An unconnected pin is judged by its preferred types, and the first match ends the
// walk.
bool PinHasMajorType(IPin* pin, const GUID& major) {
    AM_MEDIA_TYPE mt{};
    if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
        bool m = IsEqualGUID(mt.majortype, major);
        FreeMediaType(mt);
        return m;
    }
    IEnumMediaTypes* e = nullptr;
    bool found = false;
    if (SUCCEEDED(pin->EnumMediaTypes(&e)) && e) {
        AM_MEDIA_TYPE* p = nullptr;
        while (!found && e->Next(1, &p, nullptr) == S_OK) {
            // Interleaved audio and video, as DV devices deliver it, also counts as video here.
            // The reverse does not hold: a search for MEDIATYPE_Interleaved does not accept a
            // plain video pin.
            found = IsEqualGUID(p->majortype, major) ||
                    (IsEqualGUID(major, MEDIATYPE_Video) && IsEqualGUID(p->majortype, MEDIATYPE_Interleaved));
            DeleteMediaType(p);
        }
        e->Release();
    }
    return found;
}

// ConnectedTo hands out a reference to the peer, which must be given back even though only its
// existence matters.
bool IsConnected(IPin* pin) {
    IPin* peer = nullptr;
    if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
        peer->Release();
        return true;
    }
    return false;
}

// QueryPinInfo returns the owning filter with a reference, and that reference passes to the
// caller, who must release it. Null means that the query failed or that the pin names no filter.
IBaseFilter* OwnerOf(IPin* pin) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info)))
        return nullptr;
    return info.pFilter;
}

// The num-th pin of the filter that fits (with a reference), or null.
IPin* FindMatchingPin(IBaseFilter* filter, PIN_DIRECTION dir, const GUID* category, const GUID* type, bool unconnected,
                      int num) {
    // The tests run from cheap to costly, and each is skipped once an earlier one has failed. A
    // null category or type means that the test is not applied.
    IEnumPins* e = nullptr;
    if (FAILED(filter->EnumPins(&e)) || !e)
        return nullptr;
    IPin* pin = nullptr;
    IPin* found = nullptr;
    while (!found && e->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        bool fits = SUCCEEDED(pin->QueryDirection(&d)) && d == dir;
        if (fits && category) {
            GUID c;
            fits = PinCategory(pin, &c) && IsEqualGUID(c, *category);
        }
        if (fits && type)
            fits = PinHasMajorType(pin, *type);
        if (fits && unconnected)
            fits = !IsConnected(pin);
        // The counter drops only for a pin that passed all the tests, because && does not reach it
        // otherwise. With num 1, the first fitting pin sees 1, lowers it to 0 and is released; the
        // second sees 0 and is returned. The reference from Next goes to the caller with the found
        // pin.
        if (fits && num-- == 0)
            found = pin;
        else
            pin->Release();
    }
    e->Release();
    return found;
}

// Returns the new filter with one reference owned by the caller, or null when the class cannot be
// created. The reason for the failure is dropped, so callers choose their own error code.
IBaseFilter* CreateFilter(REFCLSID clsid) {
    IBaseFilter* f = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f))))
        return nullptr;
    return f;
}

// Keeps one graph and works on it for its whole life: either the one given by SetFiltergraph or
// one it creates when a method first needs it. The find methods only look at filters and pins and
// do not need the graph. No lock guards m_pGraph, so calls that may create it must not overlap.
class CCaptureGraphBuilder2 : public CUnknown, public ICaptureGraphBuilder2 {
public:
    CCaptureGraphBuilder2(LPUNKNOWN pUnk, HRESULT*) : CUnknown("Capture graph builder", pUnk) {}
    ~CCaptureGraphBuilder2() override { SafeRelease(m_pGraph); }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_ICaptureGraphBuilder2))
            return GetInterface(static_cast<ICaptureGraphBuilder2*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    // The graph can be set once, and only before another method has made one through EnsureGraph.
    // After that the call fails with E_UNEXPECTED, because branches may already have been built in
    // the existing graph.
    STDMETHODIMP SetFiltergraph(IGraphBuilder* pfg) override {
        if (!pfg)
            return E_POINTER;
        if (m_pGraph)
            return E_UNEXPECTED;
        pfg->AddRef();
        m_pGraph = pfg;
        return S_OK;
    }

    STDMETHODIMP GetFiltergraph(IGraphBuilder** ppfg) override {
        if (!ppfg)
            return E_POINTER;
        HRESULT hr = EnsureGraph();
        if (FAILED(hr))
            return hr;
        *ppfg = m_pGraph;
        m_pGraph->AddRef();
        return S_OK;
    }

    // Only AVI is supported. On success the graph holds the mux connected to the file writer, the
    // caller gets a reference to the mux and, if asked for, one to the writer's sink interface.
    // Upstream branches are then rendered into the mux.
    STDMETHODIMP SetOutputFileName(const GUID* pType, LPCOLESTR lpstrFile, IBaseFilter** ppf,
                                   IFileSinkFilter** ppSink) override {
        if (!pType || !lpstrFile || !ppf)
            return E_POINTER;
        *ppf = nullptr;
        if (ppSink)
            *ppSink = nullptr;
        if (!IsEqualGUID(*pType, MEDIASUBTYPE_Avi))
            return E_NOTIMPL;
        HRESULT hr = EnsureGraph();
        if (FAILED(hr))
            return hr;
        IBaseFilter* mux = CreateFilter(CLSID_AviDest);
        IBaseFilter* writer = CreateFilter(CLSID_FileWriter);
        if (!mux || !writer) {
            SafeRelease(mux);
            SafeRelease(writer);
            return REGDB_E_CLASSNOTREG;
        }
        IFileSinkFilter* sink = nullptr;
        // The file name is set before either filter joins the graph, so a name the writer refuses
        // leaves the graph's connections untouched. Each later step runs only while hr is a
        // success, which includes the duplicate-name code of AddFilter.
        hr = writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink));
        if (SUCCEEDED(hr))
            hr = sink->SetFileName(lpstrFile, nullptr);
        if (SUCCEEDED(hr))
            hr = m_pGraph->AddFilter(mux, u"Mux");
        if (SUCCEEDED(hr))
            hr = m_pGraph->AddFilter(writer, u"File Writer");
        if (SUCCEEDED(hr)) {
            // Both filters are new, so the first unconnected pin in each direction is taken.
            // ConnectDirect is used so that no other filter is put between the mux and the writer.
            IPin* out = FindMatchingPin(mux, PINDIR_OUTPUT, nullptr, nullptr, true, 0);
            IPin* in = FindMatchingPin(writer, PINDIR_INPUT, nullptr, nullptr, true, 0);
            hr = out && in ? m_pGraph->ConnectDirect(out, in, nullptr) : E_FAIL;
            SafeRelease(out);
            SafeRelease(in);
        }
        // One cleanup serves every failure after creation. A filter that had not been added yet is
        // not found by RemoveFilter, and that result is ignored; the local references are released
        // afterwards, so the pointers stay valid during the removal.
        if (FAILED(hr)) {
            m_pGraph->RemoveFilter(mux);
            m_pGraph->RemoveFilter(writer);
            SafeRelease(sink);
            mux->Release();
            writer->Release();
            return hr;
        }
        // The graph holds its own reference to the writer from AddFilter, so the local one can go.
        // The local reference to the mux becomes the caller's.
        writer->Release();
        *ppf = mux;
        if (ppSink)
            *ppSink = sink;
        else
            sink->Release();
        return S_OK;
    }

    STDMETHODIMP FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pf, REFIID riid,
                               void** ppint) override {
        if (!pf || !ppint)
            return E_POINTER;
        *ppint = nullptr;
        // The two LOOK_ values limit the direction and are not pin categories: LOOK_UPSTREAM_ONLY
        // gives up true and down false. A null category allows both directions. Any other GUID
        // selects the pin branch below, which sets its own directions.
        bool up = !pCategory || !IsEqualGUID(*pCategory, LOOK_DOWNSTREAM_ONLY);
        bool down = !pCategory || !IsEqualGUID(*pCategory, LOOK_UPSTREAM_ONLY);
        bool pinCategory =
            pCategory && !IsEqualGUID(*pCategory, LOOK_UPSTREAM_ONLY) && !IsEqualGUID(*pCategory, LOOK_DOWNSTREAM_ONLY);
        if (pinCategory) {
            // The pin of that category, then what lies downstream of it, then the filter and upstream.
            IPin* pin = FindMatchingPin(pf, PINDIR_OUTPUT, pCategory, pType, false, 0);
            // Input pins are tried only when no output pin fits. Connected pins are accepted in
            // both cases, because the interface is often wanted after the branch has been built.
            if (!pin)
                pin = FindMatchingPin(pf, PINDIR_INPUT, pCategory, pType, false, 0);
            if (!pin)
                return E_NOINTERFACE;
            HRESULT hr = pin->QueryInterface(riid, ppint);
            if (SUCCEEDED(hr)) {
                pin->Release();
                return hr;
            }
            IPin* peer = nullptr;
            if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
                IBaseFilter* next = OwnerOf(peer);
                peer->Release();
                if (next) {
                    hr = Search(next, riid, ppint, false, true);
                    next->Release();
                }
            }
            // The pin is needed until its peer has been looked up. Here hr still holds the pin's
            // own failed query unless a downstream search replaced it, so a success means that
            // ppint is filled.
            pin->Release();
            if (SUCCEEDED(hr))
                return hr;
            // Then the filter and what lies upstream of it (a capture filter's tuner and crossbar).
            if (SUCCEEDED(pf->QueryInterface(riid, ppint)))
                return S_OK;
            hr = Search(pf, riid, ppint, true, false);
            return SUCCEEDED(hr) ? hr : E_NOINTERFACE;
        }
        // The filter itself is asked first, because Search does not query the filter it starts
        // from.
        if (SUCCEEDED(pf->QueryInterface(riid, ppint)))
            return S_OK;
        return Search(pf, riid, ppint, up, down);
    }

    // The source may be a pin or a filter. A pin is used as it is and the category and type are
    // ignored; for a filter, SourcePin picks the output and may add a Smart Tee. RenderFrom then
    // builds the rest through the optional compressor to the given renderer, or to whatever the
    // graph chooses.
    STDMETHODIMP RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSource, IBaseFilter* pfCompressor,
                              IBaseFilter* pfRenderer) override {
        if (!pSource)
            return E_POINTER;
        HRESULT hr = EnsureGraph();
        if (FAILED(hr))
            return hr;
        IPin* start = nullptr;
        bool noPreviewPin = false;
        if (SUCCEEDED(pSource->QueryInterface(IID_IPin, reinterpret_cast<void**>(&start)))) {
            // A pin is the start itself.
        } else {
            IBaseFilter* filter = nullptr;
            if (FAILED(pSource->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter))))
                return E_INVALIDARG;
            hr = SourcePin(filter, pCategory, pType, &start, &noPreviewPin);
            filter->Release();
            if (FAILED(hr))
                return hr;
        }
        // RenderFrom takes a reference of its own, so the one obtained above is released here
        // whatever the result.
        hr = RenderFrom(start, pfCompressor, pfRenderer);
        start->Release();
        if (FAILED(hr))
            return hr;
        // VFW_S_NOPREVIEWPIN is a success code telling the caller that the preview comes through a
        // Smart Tee. It replaces any other success code from the rendering, so callers must test
        // with SUCCEEDED and not compare with S_OK.
        return noPreviewPin ? VFW_S_NOPREVIEWPIN : hr;
    }

    // Sets start and stop times on the matching output pins of one filter, or of all filters in
    // the graph when pFilter is null. Pins without IAMStreamControl are passed over. The result is
    // S_OK as soon as one pin has accepted both times, and E_FAIL when none has.
    STDMETHODIMP ControlStream(const GUID* pCategory, const GUID* pType, IBaseFilter* pFilter, REFERENCE_TIME* pstart,
                               REFERENCE_TIME* pstop, WORD wStartCookie, WORD wStopCookie) override {
        HRESULT hr = EnsureGraph();
        if (FAILED(hr))
            return hr;
        std::vector<IBaseFilter*> filters;
        if (pFilter) {
            // The extra reference makes the given filter equal to those from the enumerator, which
            // arrive with one, so the loop below can release each entry alike.
            pFilter->AddRef();
            filters.push_back(pFilter);
        } else {
            IEnumFilters* e = nullptr;
            if (SUCCEEDED(m_pGraph->EnumFilters(&e)) && e) {
                IBaseFilter* f = nullptr;
                while (e->Next(1, &f, nullptr) == S_OK)
                    filters.push_back(f);
                e->Release();
            }
        }
        HRESULT result = E_FAIL;
        for (IBaseFilter* f : filters) {
            // Each pass asks for the n-th matching pin from the start of the enumeration, and the
            // first null ends the loop. With two matching pins, n runs through 0 and 1 and stops
            // at 2. Connected pins are included.
            for (int n = 0;; ++n) {
                IPin* pin = FindMatchingPin(f, PINDIR_OUTPUT, pCategory, pType, false, n);
                if (!pin)
                    break;
                IAMStreamControl* sc = nullptr;
                if (SUCCEEDED(pin->QueryInterface(IID_IAMStreamControl, reinterpret_cast<void**>(&sc)))) {
                    HRESULT a = sc->StartAt(pstart, wStartCookie);
                    HRESULT b = sc->StopAt(pstop, FALSE, wStopCookie);
                    sc->Release();
                    if (SUCCEEDED(a) && SUCCEEDED(b))
                        result = S_OK;
                }
                pin->Release();
            }
            f->Release();
        }
        return result;
    }

    STDMETHODIMP AllocCapFile(LPCOLESTR, DWORDLONG) override { return E_NOTIMPL; }
    STDMETHODIMP CopyCaptureFile(LPOLESTR, LPOLESTR, int, IAMCopyCaptureFileProgress*) override { return E_NOTIMPL; }

    // Given a pin, this only checks whether that pin meets the conditions; given a filter, it
    // searches the filter's pins. In both cases the pin is returned with a reference, and E_FAIL
    // means that nothing fitted.
    STDMETHODIMP FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory, const GUID* pType,
                         BOOL fUnconnected, int num, IPin** ppPin) override {
        if (!pSource || !ppPin)
            return E_POINTER;
        *ppPin = nullptr;
        IPin* pin = nullptr;
        if (SUCCEEDED(pSource->QueryInterface(IID_IPin, reinterpret_cast<void**>(&pin)))) {
            PIN_DIRECTION d;
            GUID c;
            // A single pin can only be the match with index 0, so any other num fails. PinCategory
            // must succeed before c is compared, because c is not initialised otherwise.
            bool fits = SUCCEEDED(pin->QueryDirection(&d)) && d == pindir && num == 0 &&
                        (!pCategory || (PinCategory(pin, &c) && IsEqualGUID(c, *pCategory))) &&
                        (!pType || PinHasMajorType(pin, *pType)) && (!fUnconnected || !IsConnected(pin));
            if (!fits) {
                pin->Release();
                return E_FAIL;
            }
            *ppPin = pin;
            return S_OK;
        }
        IBaseFilter* filter = nullptr;
        if (FAILED(pSource->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter))))
            return E_NOINTERFACE;
        *ppPin = FindMatchingPin(filter, pindir, pCategory, pType, fUnconnected != FALSE, num);
        filter->Release();
        return *ppPin ? S_OK : E_FAIL;
    }

private:
    // Creates the graph on first need. Methods that use m_pGraph call this first, and the private
    // helpers rely on their caller having done so.
    HRESULT EnsureGraph() {
        if (m_pGraph)
            return S_OK;
        return CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&m_pGraph));
    }

    // Breadth-first over the connected filters in the allowed directions.
    HRESULT Search(IBaseFilter* from, REFIID riid, void** ppint, bool up, bool down) {
        std::deque<IBaseFilter*> queue;
        // Holds the filters already queued, compared by pointer. Without it, a search in both
        // directions would go straight back through the pin it came from and never end.
        std::set<IBaseFilter*> seen{from};
        // Each queue entry owns one reference, which the loop releases when it takes the entry
        // out. The starting filter gets an extra one so that it follows the same rule and the
        // caller's reference is left alone.
        from->AddRef();
        queue.push_back(from);
        HRESULT result = E_NOINTERFACE;
        while (!queue.empty()) {
            IBaseFilter* f = queue.front();
            queue.pop_front();
            // After a hit the loop goes on only to release the filters still in the queue; leaving
            // it at once would leak their references.
            if (SUCCEEDED(result)) {
                f->Release();
                continue;
            }
            // The starting filter is not asked, only its pins and what they lead to. Because the
            // queue is first in, first out, a filter one connection away is asked before one two
            // connections away.
            if (f != from && SUCCEEDED(f->QueryInterface(riid, ppint))) {
                result = S_OK;
                f->Release();
                continue;
            }
            IEnumPins* e = nullptr;
            if (SUCCEEDED(f->EnumPins(&e)) && e) {
                IPin* pin = nullptr;
                while (SUCCEEDED(result) == false && e->Next(1, &pin, nullptr) == S_OK) {
                    PIN_DIRECTION d;
                    pin->QueryDirection(&d);
                    if ((d == PINDIR_INPUT && up) || (d == PINDIR_OUTPUT && down)) {
                        // The pin is asked before its peer is followed, so an interface exposed by
                        // a pin, such as a stream configuration, is found as well as one on a
                        // filter.
                        if (SUCCEEDED(pin->QueryInterface(riid, ppint))) {
                            result = S_OK;
                        } else {
                            IPin* peer = nullptr;
                            if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
                                IBaseFilter* next = OwnerOf(peer);
                                peer->Release();
                                // The reference from OwnerOf moves into the queue when the filter
                                // is new, and is released when the filter has been seen before.
                                if (next && seen.insert(next).second)
                                    queue.push_back(next);
                                else if (next)
                                    next->Release();
                            }
                        }
                    }
                    pin->Release();
                }
                e->Release();
            }
            f->Release();
        }
        return result;
    }

    // The output pin to render from for a category: a preview needs the Smart Tee when the filter has no
    // preview pin; a capture pin already feeding a Smart Tee continues from the tee's capture output.
    HRESULT SourcePin(IBaseFilter* filter, const GUID* pCategory, const GUID* pType, IPin** ppPin, bool* noPreview) {
        *ppPin = nullptr;
        *noPreview = false;
        bool preview = pCategory && IsEqualGUID(*pCategory, PIN_CATEGORY_PREVIEW);
        bool capture = pCategory && IsEqualGUID(*pCategory, PIN_CATEGORY_CAPTURE);
        // An unconnected pin of the wanted category is the simple case and needs no tee. The
        // lookups further down are reached only when there is none.
        IPin* pin = FindMatchingPin(filter, PINDIR_OUTPUT, pCategory, pType, true, 0);
        if (pin) {
            *ppPin = pin;
            return S_OK;
        }
        if (!preview && !capture) {
            // Without a category (or a VBI one): any unconnected output of the type.
            if (!pCategory)
                *ppPin = FindMatchingPin(filter, PINDIR_OUTPUT, nullptr, pType, true, 0);
            return *ppPin ? S_OK : E_FAIL;
        }
        // Through a Smart Tee on the capture pin.
        IPin* capturePin = FindMatchingPin(filter, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, pType, false, 0);
        if (!capturePin)
            return E_FAIL;
        IBaseFilter* tee = nullptr;
        IPin* peer = nullptr;
        if (SUCCEEDED(capturePin->ConnectedTo(&peer)) && peer) {
            IBaseFilter* owner = OwnerOf(peer);
            peer->Release();
            CLSID clsid = GUID_NULL;
            // The class identifier stays GUID_NULL when the peer has no owner, so that case falls
            // into the mismatch below. A capture pin that feeds anything other than a Smart Tee
            // cannot be shared, and the request fails.
            if (owner)
                owner->GetClassID(&clsid);
            if (!IsEqualCLSID(clsid, CLSID_SmartTee)) {
                SafeRelease(owner);
                capturePin->Release();
                return E_FAIL;
            }
            // The reference from OwnerOf passes to tee, so an existing tee and a newly made one
            // are both released at the same place below.
            tee = owner;
        } else if (preview) {
            // The capture pin is free and a preview is wanted, so a tee is put on it. A later
            // request for the capture category finds that pin connected and continues from the
            // tee. If adding or connecting fails, the tee is taken out again.
            tee = CreateFilter(CLSID_SmartTee);
            HRESULT hr = tee ? m_pGraph->AddFilter(tee, u"Smart Tee") : REGDB_E_CLASSNOTREG;
            IPin* in = SUCCEEDED(hr) ? FindMatchingPin(tee, PINDIR_INPUT, nullptr, nullptr, true, 0) : nullptr;
            hr = in ? m_pGraph->ConnectDirect(capturePin, in, nullptr) : E_FAIL;
            SafeRelease(in);
            if (FAILED(hr)) {
                if (tee) {
                    m_pGraph->RemoveFilter(tee);
                    tee->Release();
                }
                capturePin->Release();
                return hr;
            }
        } else {
            capturePin->Release();
            return E_FAIL;
        }
        capturePin->Release();
        *ppPin = FindMatchingPin(tee, PINDIR_OUTPUT, preview ? &PIN_CATEGORY_PREVIEW : &PIN_CATEGORY_CAPTURE, nullptr,
                                 true, 0);
        tee->Release();
        *noPreview = preview;
        return *ppPin ? S_OK : E_FAIL;
    }

    // Connects start to the compressor, if there is one, and then the last output to the renderer.
    // A failure in the second part leaves the compressor connected; nothing is undone here.
    HRESULT RenderFrom(IPin* start, IBaseFilter* compressor, IBaseFilter* renderer) {
        IPin* current = start;
        // current may be replaced by the compressor's output pin, so it holds its own reference
        // and start stays the caller's.
        current->AddRef();
        HRESULT hr = S_OK;
        if (compressor) {
            IPin* in = FindMatchingPin(compressor, PINDIR_INPUT, nullptr, nullptr, true, 0);
            // Connect, unlike ConnectDirect, may insert converting filters between the two pins
            // when they share no media type.
            hr = in ? m_pGraph->Connect(current, in) : E_FAIL;
            SafeRelease(in);
            current->Release();
            // The output is looked up only after the input is connected, since a transform filter
            // usually has no output types to offer before that. Null after a successful connection
            // means that there is no free output, which is reported as E_FAIL.
            current = SUCCEEDED(hr) ? FindMatchingPin(compressor, PINDIR_OUTPUT, nullptr, nullptr, true, 0) : nullptr;
            if (FAILED(hr))
                return hr;
            if (!current)
                return E_FAIL;
        }
        if (renderer) {
            IPin* in = FindMatchingPin(renderer, PINDIR_INPUT, nullptr, nullptr, true, 0);
            hr = in ? m_pGraph->Connect(current, in) : E_FAIL;
            SafeRelease(in);
        } else {
            hr = m_pGraph->Render(current);
        }
        current->Release();
        return hr;
    }

    // Owned reference; null until SetFiltergraph or EnsureGraph fills it, and released by the
    // destructor.
    IGraphBuilder* m_pGraph = nullptr;
};

} // namespace

CUnknown* CreateCaptureGraphBuilder2(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CCaptureGraphBuilder2(pUnk, phr);
}
