#include "FilterGraph.h"

#include "FilterRegistry.h"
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

using telvio::dshow::ReadRegisteredFilters;
using telvio::dshow::WideCompare;

namespace {

template <class T> void SafeRelease(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

// The filter's pins of one direction (with references).
std::vector<IPin*> PinsOf(IBaseFilter* filter, PIN_DIRECTION dir, bool unconnectedOnly) {
    std::vector<IPin*> pins;
    IEnumPins* e = nullptr;
    if (FAILED(filter->EnumPins(&e)) || !e)
        return pins;
    IPin* pin = nullptr;
    while (e->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        bool keep = SUCCEEDED(pin->QueryDirection(&d)) && d == dir;
        if (keep && unconnectedOnly) {
            IPin* peer = nullptr;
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
            types.emplace_back(mt->majortype, mt->subtype);
            DeleteMediaType(mt);
        }
        e->Release();
    }
    if (types.empty())
        types.emplace_back(GUID_NULL, GUID_NULL);
    return types;
}

bool IsRenderer(IBaseFilter* filter) {
    IAMFilterMiscFlags* flags = nullptr;
    if (SUCCEEDED(filter->QueryInterface(IID_IAMFilterMiscFlags, reinterpret_cast<void**>(&flags)))) {
        ULONG f = flags->GetMiscFlags();
        flags->Release();
        if (f & AM_FILTER_MISC_FLAGS_IS_RENDERER)
            return true;
    }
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

class CEnumFiltersSnapshot final : public IEnumFilters {
public:
    explicit CEnumFiltersSnapshot(std::vector<IBaseFilter*> filters, size_t pos = 0)
        : m_filters(std::move(filters)), m_pos(pos) {
        for (IBaseFilter* f : m_filters)
            f->AddRef();
    }
    ~CEnumFiltersSnapshot() {
        for (IBaseFilter* f : m_filters)
            f->Release();
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumFilters)) {
            *ppv = static_cast<IEnumFilters*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_ref); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG left = --m_ref;
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }
    STDMETHODIMP Next(ULONG c, IBaseFilter** pp, ULONG* fetched) override {
        if (!pp)
            return E_POINTER;
        if (c > 1 && !fetched)
            return E_INVALIDARG;
        ULONG n = 0;
        while (n < c && m_pos < m_filters.size()) {
            pp[n] = m_filters[m_pos++];
            pp[n]->AddRef();
            ++n;
        }
        if (fetched)
            *fetched = n;
        return n == c ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG c) override {
        if (m_pos + c > m_filters.size()) {
            m_pos = m_filters.size();
            return S_FALSE;
        }
        m_pos += c;
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        m_pos = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumFilters** pp) override {
        if (!pp)
            return E_POINTER;
        *pp = new CEnumFiltersSnapshot(m_filters, m_pos);
        return S_OK;
    }

private:
    std::vector<IBaseFilter*> m_filters;
    size_t m_pos;
    std::atomic<LONG> m_ref{1};
};

std::string Narrow(LPCWSTR s) {
    return s ? telvio::com::WideToAnsi(std::u16string_view(s)) : std::string();
}

std::string RegString(HKEY root, const std::string& path, const char* value) {
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    char buf[1024];
    DWORD type = 0, size = sizeof buf - 1;
    std::string out;
    if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
        buf[size < sizeof buf ? size : sizeof buf - 1] = 0;
        out = buf;
    }
    RegCloseKey(key);
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool ParseHex(const std::string& text, std::vector<BYTE>* out) {
    out->clear();
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits += c;
    if (digits.size() % 2)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        int hi = HexValue(digits[i]), lo = HexValue(digits[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out->push_back(static_cast<BYTE>(hi * 16 + lo));
    }
    return true;
}

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        parts.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos)
            break;
        start = p + 1;
    }
    return parts;
}

// One check-byte value: groups of offset, count, mask, bytes; all groups must match.
bool CheckBytesMatch(const std::string& value, const std::vector<BYTE>& head, LONGLONG fileSize) {
    std::vector<std::string> f = Split(value, ',');
    if (f.size() < 4 || f.size() % 4)
        return false;
    for (size_t i = 0; i < f.size(); i += 4) {
        long long offset = std::strtoll(f[i].c_str(), nullptr, 10);
        LONG count = std::strtol(f[i + 1].c_str(), nullptr, 10);
        if (count <= 0 || count > 4096)
            return false;
        if (offset < 0)
            offset += fileSize;
        std::vector<BYTE> mask, bytes;
        if (!ParseHex(f[i + 3], &bytes) || static_cast<LONG>(bytes.size()) != count)
            return false;
        if (!f[i + 2].empty() && (!ParseHex(f[i + 2], &mask) || static_cast<LONG>(mask.size()) != count))
            return false;
        if (offset < 0 || offset + count > static_cast<long long>(head.size()))
            return false;
        for (LONG k = 0; k < count; ++k) {
            BYTE m = mask.empty() ? 0xFF : mask[static_cast<size_t>(k)];
            if ((head[static_cast<size_t>(offset + k)] & m) != (bytes[static_cast<size_t>(k)] & m))
                return false;
        }
    }
    return true;
}

} // namespace

// The running-object table keeps a strong reference to what it holds; it holds this stand-in, which answers
// for the graph while the graph lives, so that the registration does not keep the graph alive.
struct CFilterGraph::RotEntry final : IUnknown {
    explicit RotEntry(CFilterGraph* g) : graph(g) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex);
        if (!graph) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return graph->GetOwner()->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG left = --refs;
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }
    void Detach() {
        std::lock_guard<std::mutex> lock(mutex);
        graph = nullptr;
    }
    std::mutex mutex;
    CFilterGraph* graph;
    std::atomic<LONG> refs{1};
};

void CFilterGraph::RegisterInRot() {
    IRunningObjectTable* rot = nullptr;
    if (FAILED(GetRunningObjectTable(0, &rot)))
        return;
    char item[64];
    std::snprintf(item, sizeof item, "FilterGraph %08llx pid %08x",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)),
                  static_cast<unsigned>(GetCurrentProcessId()));
    std::u16string wide(item, item + std::strlen(item));
    IMoniker* moniker = nullptr;
    if (SUCCEEDED(CreateItemMoniker(u"!", wide.c_str(), &moniker))) {
        m_rotEntry = new RotEntry(this);
        if (FAILED(rot->Register(0, m_rotEntry, moniker, &m_rotCookie))) {
            m_rotEntry->Release();
            m_rotEntry = nullptr;
            m_rotCookie = 0;
        }
        moniker->Release();
    }
    rot->Release();
}

void CFilterGraph::RevokeFromRot() {
    if (!m_rotEntry)
        return;
    m_rotEntry->Detach();
    IRunningObjectTable* rot = nullptr;
    if (SUCCEEDED(GetRunningObjectTable(0, &rot))) {
        rot->Revoke(m_rotCookie);
        rot->Release();
    }
    m_rotEntry->Release();
    m_rotEntry = nullptr;
}

CFilterGraph::CFilterGraph(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown("Filter graph", pUnk) {
    m_timeFormat = TIME_FORMAT_MEDIA_TIME;
    m_hEventReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_hComplete = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if ((!m_hEventReady || !m_hComplete) && phr)
        *phr = E_OUTOFMEMORY;
    RegisterInRot();
}

CFilterGraph::~CFilterGraph() {
    RevokeFromRot();
    Stop();
    CAutoLock lock(&m_lock);
    // Break every connection first, so that no filter is released while another still points at it.
    for (Node& n : m_filters) {
        for (PIN_DIRECTION dir : {PINDIR_OUTPUT, PINDIR_INPUT}) {
            std::vector<IPin*> pins = PinsOf(n.filter, dir, false);
            for (IPin* p : pins) {
                IPin* peer = nullptr;
                if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
                    peer->Disconnect();
                    peer->Release();
                }
                p->Disconnect();
            }
            ReleaseAll(pins);
        }
    }
    for (Node& n : m_filters) {
        n.filter->SetSyncSource(nullptr);
        n.filter->JoinFilterGraph(nullptr, nullptr);
        n.filter->Release();
    }
    m_filters.clear();
    SafeRelease(m_pClock);
    if (m_hEventReady)
        CloseHandle(m_hEventReady);
    if (m_hComplete)
        CloseHandle(m_hComplete);
}

CUnknown* CFilterGraph::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CFilterGraph(pUnk, phr);
}

STDMETHODIMP CFilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IFilterGraph) || IsEqualIID(riid, IID_IGraphBuilder))
        return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaControl) || IsEqualIID(riid, IID_IDispatch))
        return GetInterface(static_cast<IMediaControl*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaEvent) || IsEqualIID(riid, IID_IMediaEventEx))
        return GetInterface(static_cast<IMediaEventEx*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaEventSink))
        return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaSeeking))
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaPosition))
        return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    if (IsEqualIID(riid, IID_IVideoWindow))
        return GetInterface(static_cast<IVideoWindow*>(this), ppv);
    if (IsEqualIID(riid, IID_IBasicVideo))
        return GetInterface(static_cast<IBasicVideo*>(this), ppv);
    if (IsEqualIID(riid, IID_IBasicAudio))
        return GetInterface(static_cast<IBasicAudio*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaFilter) || IsEqualIID(riid, IID_IPersist))
        return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---- structure ----

bool CFilterGraph::InGraph(IBaseFilter* f) {
    for (const Node& n : m_filters)
        if (n.filter == f)
            return true;
    return false;
}

bool CFilterGraph::InGraph(IPin* pin) {
    IBaseFilter* f = FilterOfPin(pin);
    if (!f)
        return false;
    bool in = InGraph(f);
    f->Release();
    return in;
}

std::u16string CFilterGraph::UniqueName(LPCWSTR pName, bool* duplicate) {
    *duplicate = false;
    auto taken = [this](const std::u16string& n) {
        for (const Node& node : m_filters)
            if (node.name == n)
                return true;
        return false;
    };
    std::u16string base = pName && *pName ? std::u16string(pName) : std::u16string();
    if (!base.empty() && !taken(base))
        return base;
    if (!base.empty())
        *duplicate = true;
    for (int i = 1;; ++i) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04d", i % 10000);
        std::u16string suffix(digits, digits + 4);
        std::u16string candidate = base.empty() ? suffix : base + u" " + suffix;
        if (!taken(candidate))
            return candidate;
    }
}

STDMETHODIMP CFilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
    if (!pFilter)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    if (InGraph(pFilter))
        return E_INVALIDARG;
    bool duplicate;
    std::u16string name = UniqueName(pName, &duplicate);
    HRESULT hr = pFilter->JoinFilterGraph(static_cast<IFilterGraph*>(static_cast<IGraphBuilder*>(this)), name.c_str());
    if (FAILED(hr))
        return hr;
    pFilter->AddRef();
    m_filters.push_back({pFilter, name});
    ++m_version;
    if (m_pClock)
        pFilter->SetSyncSource(m_pClock);
    return duplicate ? VFW_S_DUPLICATE_NAME : S_OK;
}

STDMETHODIMP CFilterGraph::RemoveFilter(IBaseFilter* pFilter) {
    if (!pFilter)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    auto it = std::find_if(m_filters.begin(), m_filters.end(), [&](const Node& n) { return n.filter == pFilter; });
    if (it == m_filters.end())
        return VFW_E_NOT_FOUND;
    if (m_state != State_Stopped)
        pFilter->Stop();
    for (PIN_DIRECTION dir : {PINDIR_OUTPUT, PINDIR_INPUT}) {
        std::vector<IPin*> pins = PinsOf(pFilter, dir, false);
        for (IPin* p : pins) {
            IPin* peer = nullptr;
            if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
                peer->Disconnect();
                peer->Release();
                p->Disconnect();
            }
        }
        ReleaseAll(pins);
    }
    IBaseFilter* f = it->filter;
    m_filters.erase(it);
    ++m_version;
    f->SetSyncSource(nullptr);
    f->JoinFilterGraph(nullptr, nullptr);
    f->Release();
    return S_OK;
}

STDMETHODIMP CFilterGraph::EnumFilters(IEnumFilters** ppEnum) {
    if (!ppEnum)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    std::vector<IBaseFilter*> filters;
    for (const Node& n : m_filters)
        filters.push_back(n.filter);
    *ppEnum = new CEnumFiltersSnapshot(std::move(filters));
    return S_OK;
}

STDMETHODIMP CFilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
    if (!ppFilter || !pName)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    for (const Node& n : m_filters) {
        if (n.name == pName) {
            *ppFilter = n.filter;
            n.filter->AddRef();
            return S_OK;
        }
    }
    *ppFilter = nullptr;
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CFilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
    if (!ppinOut || !ppinIn)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    if (!InGraph(ppinOut) || !InGraph(ppinIn))
        return VFW_E_NOT_IN_GRAPH;
    PIN_DIRECTION dOut, dIn;
    if (FAILED(ppinOut->QueryDirection(&dOut)) || FAILED(ppinIn->QueryDirection(&dIn)))
        return E_FAIL;
    if (dOut != PINDIR_OUTPUT || dIn != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    return ppinOut->Connect(ppinIn, pmt);
}

STDMETHODIMP CFilterGraph::Disconnect(IPin* ppin) {
    if (!ppin)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    return ppin->Disconnect();
}

STDMETHODIMP CFilterGraph::Reconnect(IPin* ppin) {
    if (!ppin)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    IPin* peer = nullptr;
    if (FAILED(ppin->ConnectedTo(&peer)) || !peer)
        return VFW_E_NOT_CONNECTED;
    PIN_DIRECTION dir;
    ppin->QueryDirection(&dir);
    IPin* out = dir == PINDIR_OUTPUT ? ppin : peer;
    IPin* in = dir == PINDIR_OUTPUT ? peer : ppin;
    out->AddRef();
    in->AddRef();
    peer->Release();
    out->Disconnect();
    in->Disconnect();
    HRESULT hr = out->Connect(in, nullptr);
    out->Release();
    in->Release();
    return hr;
}

HRESULT CFilterGraph::TryConnectFilter(IPin* ppinOut, IBaseFilter* filter, IPin* ppinIn, int depth, bool render) {
    std::vector<IPin*> inputs = PinsOf(filter, PINDIR_INPUT, true);
    HRESULT result = VFW_E_CANNOT_CONNECT;
    for (IPin* ip : inputs) {
        if (FAILED(ppinOut->Connect(ip, nullptr)))
            continue;
        std::vector<IPin*> outputs = PinsOf(filter, PINDIR_OUTPUT, true);
        bool done = false;
        if (render) {
            if (outputs.empty()) {
                done = true;
                result = S_OK;
            } else {
                int rendered = 0;
                for (IPin* op : outputs)
                    if (SUCCEEDED(RenderInternal(op, depth + 1)))
                        ++rendered;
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
        ip->Disconnect();
    }
    ReleaseAll(inputs);
    return result;
}

HRESULT CFilterGraph::ConnectVia(IPin* ppinOut, IPin* ppinIn, int depth) {
    HRESULT hr = ppinOut->Connect(ppinIn, nullptr);
    if (SUCCEEDED(hr))
        return hr;
    HRESULT direct = hr;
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
    for (const Node& n : m_filters)
        if (n.filter != own) {
            n.filter->AddRef();
            existing.push_back(n.filter);
        }
    HRESULT result = VFW_E_CANNOT_RENDER;
    for (IBaseFilter* f : existing) {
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

HRESULT CFilterGraph::ChooseSourceFilter(LPCWSTR file, CLSID* clsid, GUID* major, GUID* sub) {
    *clsid = CLSID_AsyncReader;
    *major = MEDIATYPE_Stream;
    *sub = GUID_NULL;
    std::string path = Narrow(file);
    // By extension.
    size_t dot = path.rfind('.');
    size_t slash = path.find_last_of("\\/");
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        std::string key = "Media Type\\Extensions\\" + path.substr(dot);
        std::string source = RegString(HKEY_CLASSES_ROOT, key, "Source Filter");
        GUID g;
        if (!source.empty() && telvio::com::GuidFromString(source, &g)) {
            *clsid = g;
            std::string mt = RegString(HKEY_CLASSES_ROOT, key, "Media Type");
            std::string st = RegString(HKEY_CLASSES_ROOT, key, "Subtype");
            if (!mt.empty())
                telvio::com::GuidFromString(mt, major);
            if (!st.empty())
                telvio::com::GuidFromString(st, sub);
            return S_OK;
        }
    }
    // By the check bytes of the registered types.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    std::vector<BYTE> head(65536);
    DWORD got = 0;
    ReadFile(h, head.data(), static_cast<DWORD>(head.size()), &got, nullptr);
    head.resize(got);
    DWORD high = 0;
    DWORD low = GetFileSize(h, &high);
    LONGLONG size = (static_cast<LONGLONG>(high) << 32) | low;
    CloseHandle(h);
    HKEY types;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "Media Type", 0, KEY_READ, &types) != ERROR_SUCCESS)
        return S_OK;
    for (DWORD i = 0;; ++i) {
        char majorName[260];
        DWORD len = sizeof majorName;
        if (RegEnumKeyExA(types, i, majorName, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        GUID majorGuid;
        if (!telvio::com::GuidFromString(majorName, &majorGuid))
            continue;
        HKEY mk;
        if (RegOpenKeyExA(types, majorName, 0, KEY_READ, &mk) != ERROR_SUCCESS)
            continue;
        for (DWORD j = 0;; ++j) {
            char subName[260];
            DWORD slen = sizeof subName;
            if (RegEnumKeyExA(mk, j, subName, &slen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            GUID subGuid;
            if (!telvio::com::GuidFromString(subName, &subGuid))
                continue;
            HKEY sk;
            if (RegOpenKeyExA(mk, subName, 0, KEY_READ, &sk) != ERROR_SUCCESS)
                continue;
            bool matched = false;
            std::string source;
            for (DWORD v = 0;; ++v) {
                char valueName[64];
                DWORD vlen = sizeof valueName;
                char data[1024];
                DWORD dlen = sizeof data - 1, type = 0;
                if (RegEnumValueA(sk, v, valueName, &vlen, nullptr, &type, reinterpret_cast<BYTE*>(data), &dlen) !=
                    ERROR_SUCCESS)
                    break;
                if (type != REG_SZ)
                    continue;
                data[dlen < sizeof data ? dlen : sizeof data - 1] = 0;
                std::string name(valueName, vlen);
                if (name == "Source Filter")
                    source = data;
                else if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0])) &&
                         CheckBytesMatch(data, head, size))
                    matched = true;
            }
            RegCloseKey(sk);
            GUID sourceGuid;
            if (matched && telvio::com::GuidFromString(source, &sourceGuid)) {
                *clsid = sourceGuid;
                *major = majorGuid;
                *sub = subGuid;
                RegCloseKey(mk);
                RegCloseKey(types);
                return S_OK;
            }
        }
        RegCloseKey(mk);
    }
    RegCloseKey(types);
    return S_OK;
}

STDMETHODIMP CFilterGraph::AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) {
    if (!lpcwstrFileName || !ppFilter)
        return E_POINTER;
    *ppFilter = nullptr;
    CAutoLock lock(&m_lock);
    CLSID clsid;
    GUID major, sub;
    HRESULT hr = ChooseSourceFilter(lpcwstrFileName, &clsid, &major, &sub);
    if (FAILED(hr))
        return hr;
    IBaseFilter* filter = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    if (FAILED(hr))
        return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
    IFileSourceFilter* source = nullptr;
    hr = filter->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&source));
    if (FAILED(hr)) {
        filter->Release();
        return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
    }
    hr = AddFilter(filter, lpcwstrFilterName ? lpcwstrFilterName : lpcwstrFileName);
    if (FAILED(hr)) {
        source->Release();
        filter->Release();
        return hr;
    }
    AM_MEDIA_TYPE mt{};
    mt.majortype = major;
    mt.subtype = sub;
    hr = source->Load(lpcwstrFileName, IsEqualGUID(major, GUID_NULL) ? nullptr : &mt);
    source->Release();
    if (FAILED(hr)) {
        RemoveFilter(filter);
        filter->Release();
        return hr;
    }
    *ppFilter = filter;
    return S_OK;
}

STDMETHODIMP CFilterGraph::RenderFile(LPCWSTR lpcwstrFile, LPCWSTR) {
    if (!lpcwstrFile)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    IBaseFilter* source = nullptr;
    HRESULT hr = AddSourceFilter(lpcwstrFile, lpcwstrFile, &source);
    if (FAILED(hr))
        return hr;
    std::vector<IPin*> outputs = PinsOf(source, PINDIR_OUTPUT, true);
    int rendered = 0, partial = 0;
    HRESULT firstError = VFW_E_CANNOT_RENDER;
    for (IPin* op : outputs) {
        HRESULT r = RenderInternal(op, 0);
        if (SUCCEEDED(r)) {
            ++rendered;
            if (r != S_OK)
                ++partial;
        } else if (firstError == VFW_E_CANNOT_RENDER) {
            firstError = r;
        }
    }
    size_t total = outputs.size();
    ReleaseAll(outputs);
    if (rendered == 0) {
        RemoveFilter(source);
        source->Release();
        return firstError == VFW_E_ALREADY_CONNECTED ? VFW_E_CANNOT_RENDER : firstError;
    }
    source->Release();
    return rendered == static_cast<int>(total) && partial == 0 ? S_OK : VFW_S_PARTIAL_RENDER;
}

STDMETHODIMP CFilterGraph::SetLogFile(DWORD_PTR) {
    return S_OK;
}

STDMETHODIMP CFilterGraph::Abort() {
    return S_OK;
}

STDMETHODIMP CFilterGraph::ShouldOperationContinue() {
    return S_OK;
}

// ---- IDispatch ----

STDMETHODIMP CFilterGraph::GetTypeInfoCount(UINT* pctinfo) {
    return telvio::dshow::NoTypeInfo(pctinfo);
}
STDMETHODIMP CFilterGraph::GetTypeInfo(UINT, LCID, ITypeInfo**) {
    return E_NOTIMPL;
}
STDMETHODIMP CFilterGraph::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}
STDMETHODIMP CFilterGraph::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
}

// ---- state ----

std::vector<IBaseFilter*> CFilterGraph::SortedFilters() {
    std::vector<IBaseFilter*> all;
    for (const Node& n : m_filters)
        all.push_back(n.filter);
    std::map<IBaseFilter*, std::vector<IBaseFilter*>> downstream;
    for (IBaseFilter* f : all) {
        std::vector<IPin*> outs = PinsOf(f, PINDIR_OUTPUT, false);
        for (IPin* p : outs) {
            IPin* peer = nullptr;
            if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
                IBaseFilter* d = FilterOfPin(peer);
                if (d) {
                    downstream[f].push_back(d);
                    d->Release();
                }
                peer->Release();
            }
        }
        ReleaseAll(outs);
    }
    std::vector<IBaseFilter*> order;
    std::set<IBaseFilter*> placed;
    while (order.size() < all.size()) {
        bool progress = false;
        for (IBaseFilter* f : all) {
            if (placed.count(f))
                continue;
            bool ready = true;
            for (IBaseFilter* d : downstream[f])
                if (!placed.count(d) && InGraph(d))
                    ready = false;
            if (ready) {
                order.push_back(f);
                placed.insert(f);
                progress = true;
            }
        }
        if (!progress) {
            // A cycle: the rest in any order.
            for (IBaseFilter* f : all)
                if (!placed.count(f)) {
                    order.push_back(f);
                    placed.insert(f);
                }
        }
    }
    return order;
}

int CFilterGraph::CountRenderers() {
    int count = 0;
    for (const Node& n : m_filters)
        if (IsRenderer(n.filter) && HasConnectedInput(n.filter))
            ++count;
    return count;
}

STDMETHODIMP CFilterGraph::SetDefaultSyncSource() {
    CAutoLock lock(&m_lock);
    HRESULT hr = S_OK;
    CSystemClock* clock = new CSystemClock(nullptr, &hr);
    IReferenceClock* rc = nullptr;
    clock->NonDelegatingAddRef();
    clock->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&rc));
    clock->NonDelegatingRelease();
    if (FAILED(hr)) {
        rc->Release();
        return hr;
    }
    SafeRelease(m_pClock);
    m_pClock = rc;
    m_clockSetByUser = false;
    for (const Node& n : m_filters)
        n.filter->SetSyncSource(m_pClock);
    return S_OK;
}

STDMETHODIMP CFilterGraph::SetSyncSource(IReferenceClock* pClock) {
    CAutoLock lock(&m_lock);
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (pClock)
        pClock->AddRef();
    SafeRelease(m_pClock);
    m_pClock = pClock;
    m_clockSetByUser = true;
    for (const Node& n : m_filters)
        n.filter->SetSyncSource(m_pClock);
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetSyncSource(IReferenceClock** pClock) {
    if (!pClock)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    *pClock = m_pClock;
    if (m_pClock)
        m_pClock->AddRef();
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetClassID(CLSID* pClassID) {
    if (!pClassID)
        return E_POINTER;
    *pClassID = CLSID_FilterGraph;
    return S_OK;
}

HRESULT CFilterGraph::PauseInternal() {
    if (m_state == State_Stopped) {
        if (!m_pClock && !m_clockSetByUser)
            SetDefaultSyncSource();
        std::lock_guard<std::mutex> guard(m_eventMutex);
        m_completed.clear();
        m_renderers = CountRenderers();
        m_completeSeen = false;
        ResetEvent(m_hComplete);
    } else if (m_state == State_Running && m_pClock) {
        REFERENCE_TIME now = 0;
        m_pClock->GetTime(&now);
        m_tPausedStream = now - m_tStart;
    }
    HRESULT result = S_OK;
    for (IBaseFilter* f : SortedFilters()) {
        HRESULT hr = f->Pause();
        if (FAILED(hr)) {
            for (IBaseFilter* g : SortedFilters())
                g->Stop();
            m_state = State_Stopped;
            return hr;
        }
        if (hr == S_FALSE)
            result = S_FALSE;
    }
    m_state = State_Paused;
    return result;
}

STDMETHODIMP CFilterGraph::Pause() {
    CAutoLock lock(&m_lock);
    if (m_state == State_Paused)
        return S_OK;
    return PauseInternal();
}

STDMETHODIMP CFilterGraph::Run() {
    CAutoLock lock(&m_lock);
    if (m_state == State_Running)
        return S_OK;
    if (m_state == State_Stopped) {
        HRESULT hr = PauseInternal();
        if (FAILED(hr))
            return hr;
        m_tPausedStream = 0;
    }
    REFERENCE_TIME now = 0;
    if (m_pClock)
        m_pClock->GetTime(&now);
    return Run(now - m_tPausedStream);
}

STDMETHODIMP CFilterGraph::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(&m_lock);
    if (m_state == State_Stopped) {
        HRESULT hr = PauseInternal();
        if (FAILED(hr))
            return hr;
    }
    m_tStart = tStart;
    for (IBaseFilter* f : SortedFilters()) {
        HRESULT hr = f->Run(m_tStart);
        if (FAILED(hr)) {
            for (IBaseFilter* g : SortedFilters())
                g->Stop();
            m_state = State_Stopped;
            return hr;
        }
    }
    m_state = State_Running;
    return S_OK;
}

STDMETHODIMP CFilterGraph::Stop() {
    CAutoLock lock(&m_lock);
    if (m_state == State_Stopped)
        return S_OK;
    HRESULT result = S_OK;
    // From run, the sources pause first, so that a live one hands on what it has recorded while the filters
    // after it still take data; then every filter stops, downstream first as always.
    if (m_state == State_Running)
        for (IBaseFilter* f : SortedFilters())
            if (!HasConnectedInput(f))
                f->Pause();
    for (IBaseFilter* f : SortedFilters()) {
        HRESULT hr = f->Stop();
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    m_state = State_Stopped;
    m_tPausedStream = 0;
    return result;
}

STDMETHODIMP CFilterGraph::GetState(LONG msTimeout, OAFilterState* pfs) {
    if (!pfs)
        return E_POINTER;
    FILTER_STATE s;
    HRESULT hr = GetState(static_cast<DWORD>(msTimeout), &s);
    *pfs = s;
    return hr;
}

STDMETHODIMP CFilterGraph::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) {
    if (!State)
        return E_POINTER;
    std::vector<IBaseFilter*> filters;
    {
        CAutoLock lock(&m_lock);
        *State = m_state;
        if (m_state == State_Stopped)
            return S_OK;
        for (const Node& n : m_filters) {
            n.filter->AddRef();
            filters.push_back(n.filter);
        }
    }
    // A live source that cannot cue makes the renderers' wait pointless: the answer is then at once.
    for (IBaseFilter* f : filters) {
        FILTER_STATE fs;
        if (f->GetState(0, &fs) == VFW_S_CANT_CUE) {
            for (IBaseFilter* g : filters)
                g->Release();
            return VFW_S_CANT_CUE;
        }
    }
    // Each filter gets what is left of the time-out.
    DWORD begin = GetTickCount();
    HRESULT result = S_OK;
    for (IBaseFilter* f : filters) {
        DWORD left = dwMilliSecsTimeout;
        if (dwMilliSecsTimeout != INFINITE) {
            DWORD spent = GetTickCount() - begin;
            left = spent >= dwMilliSecsTimeout ? 0 : dwMilliSecsTimeout - spent;
        }
        FILTER_STATE fs;
        HRESULT hr = f->GetState(left, &fs);
        if (hr == VFW_S_STATE_INTERMEDIATE)
            result = VFW_S_STATE_INTERMEDIATE;
        else if (hr == VFW_S_CANT_CUE && result == S_OK)
            result = VFW_S_CANT_CUE;
        else if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    for (IBaseFilter* f : filters)
        f->Release();
    return result;
}

STDMETHODIMP CFilterGraph::RenderFile(BSTR strFilename) {
    return RenderFile(static_cast<LPCWSTR>(strFilename), nullptr);
}

STDMETHODIMP CFilterGraph::AddSourceFilter(BSTR strFilename, IDispatch** ppUnk) {
    if (!ppUnk)
        return E_POINTER;
    *ppUnk = nullptr;
    IBaseFilter* f = nullptr;
    HRESULT hr = AddSourceFilter(static_cast<LPCWSTR>(strFilename), nullptr, &f);
    if (FAILED(hr))
        return hr;
    hr = f->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(ppUnk));
    f->Release();
    return FAILED(hr) ? S_OK : hr;
}

STDMETHODIMP CFilterGraph::get_FilterCollection(IDispatch**) {
    return E_NOTIMPL;
}

STDMETHODIMP CFilterGraph::get_RegFilterCollection(IDispatch**) {
    return E_NOTIMPL;
}

STDMETHODIMP CFilterGraph::StopWhenReady() {
    HRESULT hr = Pause();
    if (FAILED(hr))
        return hr;
    FILTER_STATE s;
    GetState(static_cast<DWORD>(5000), &s);
    return Stop();
}

// ---- events ----

void CFilterGraph::QueueEvent(LONG code, LONG_PTR p1, LONG_PTR p2) {
    m_events.push_back({code, p1, p2});
    SetEvent(m_hEventReady);
    if (m_notifyWindow && !(m_notifyFlags & AM_MEDIAEVENT_NONOTIFY))
        PostMessageA(m_notifyWindow, static_cast<UINT>(m_notifyMessage), 0, m_notifyData);
}

STDMETHODIMP CFilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    std::lock_guard<std::mutex> guard(m_eventMutex);
    if (EventCode == EC_COMPLETE && m_defaultComplete) {
        // One EC_COMPLETE for the application once every renderer has ended.
        if (EventParam2)
            m_completed.insert(EventParam2);
        else
            m_completed.insert(-static_cast<LONG_PTR>(m_completed.size()) - 1);
        if (!m_completeSeen && static_cast<int>(m_completed.size()) >= m_renderers) {
            m_completeSeen = true;
            m_completionCode = EC_COMPLETE;
            SetEvent(m_hComplete);
            QueueEvent(EC_COMPLETE, S_OK, 0);
        }
        return S_OK;
    }
    if (EventCode == EC_ERRORABORT || EventCode == EC_USERABORT || EventCode == EC_COMPLETE) {
        if (!m_completeSeen) {
            m_completeSeen = true;
            m_completionCode = EventCode;
            SetEvent(m_hComplete);
        }
    }
    QueueEvent(EventCode, EventParam1, EventParam2);
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetEventHandle(OAEVENT* hEvent) {
    if (!hEvent)
        return E_POINTER;
    *hEvent = reinterpret_cast<OAEVENT>(m_hEventReady);
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) {
    if (!lEventCode || !lParam1 || !lParam2)
        return E_POINTER;
    DWORD begin = GetTickCount();
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(m_eventMutex);
            if (!m_events.empty()) {
                Event e = m_events.front();
                m_events.pop_front();
                if (m_events.empty())
                    ResetEvent(m_hEventReady);
                *lEventCode = e.code;
                *lParam1 = e.p1;
                *lParam2 = e.p2;
                return S_OK;
            }
        }
        DWORD left = static_cast<DWORD>(msTimeout);
        if (msTimeout != static_cast<LONG>(INFINITE)) {
            DWORD spent = GetTickCount() - begin;
            if (spent >= static_cast<DWORD>(msTimeout)) {
                *lEventCode = 0;
                *lParam1 = *lParam2 = 0;
                return E_ABORT;
            }
            left = static_cast<DWORD>(msTimeout) - spent;
        }
        WaitForSingleObject(m_hEventReady, left);
    }
}

STDMETHODIMP CFilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
    if (!pEvCode)
        return E_POINTER;
    *pEvCode = 0;
    {
        CAutoLock lock(&m_lock);
        if (m_state != State_Running)
            return VFW_E_WRONG_STATE;
    }
    if (WaitForSingleObject(m_hComplete, static_cast<DWORD>(msTimeout)) != WAIT_OBJECT_0)
        return E_ABORT;
    std::lock_guard<std::mutex> guard(m_eventMutex);
    *pEvCode = m_completionCode;
    return S_OK;
}

STDMETHODIMP CFilterGraph::CancelDefaultHandling(LONG lEvCode) {
    std::lock_guard<std::mutex> guard(m_eventMutex);
    if (lEvCode != EC_COMPLETE)
        return S_FALSE;
    m_defaultComplete = false;
    return S_OK;
}

STDMETHODIMP CFilterGraph::RestoreDefaultHandling(LONG lEvCode) {
    std::lock_guard<std::mutex> guard(m_eventMutex);
    if (lEvCode != EC_COMPLETE)
        return S_FALSE;
    m_defaultComplete = true;
    return S_OK;
}

STDMETHODIMP CFilterGraph::FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) {
    // Only the text events carry memory of their own.
    if (lEvCode == EC_OLE_EVENT) {
        SysFreeString(reinterpret_cast<BSTR>(lParam1));
        SysFreeString(reinterpret_cast<BSTR>(lParam2));
    }
    return S_OK;
}

STDMETHODIMP CFilterGraph::SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) {
    std::lock_guard<std::mutex> guard(m_eventMutex);
    HWND window = reinterpret_cast<HWND>(hwnd);
    if (window && !IsWindow(window))
        return E_INVALIDARG;
    m_notifyWindow = window;
    m_notifyMessage = lMsg;
    m_notifyData = lInstanceData;
    // Events already waiting get their messages now.
    if (m_notifyWindow && !(m_notifyFlags & AM_MEDIAEVENT_NONOTIFY))
        for (size_t i = 0; i < m_events.size(); ++i)
            PostMessageA(m_notifyWindow, static_cast<UINT>(m_notifyMessage), 0, m_notifyData);
    return S_OK;
}

STDMETHODIMP CFilterGraph::SetNotifyFlags(LONG lNoNotifyFlags) {
    if (lNoNotifyFlags & ~AM_MEDIAEVENT_NONOTIFY)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_eventMutex);
    m_notifyFlags = lNoNotifyFlags;
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetNotifyFlags(LONG* lplNoNotifyFlags) {
    if (!lplNoNotifyFlags)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(m_eventMutex);
    *lplNoNotifyFlags = m_notifyFlags;
    return S_OK;
}

// ---- seeking ----

std::vector<IMediaSeeking*> CFilterGraph::SeekingRenderers() {
    std::vector<IMediaSeeking*> result;
    for (const Node& n : m_filters) {
        if (!IsRenderer(n.filter) || !HasConnectedInput(n.filter))
            continue;
        IMediaSeeking* ms = nullptr;
        if (SUCCEEDED(n.filter->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&ms))))
            result.push_back(ms);
    }
    return result;
}

namespace {
void ReleaseSeeking(std::vector<IMediaSeeking*>& v) {
    for (IMediaSeeking* s : v)
        s->Release();
    v.clear();
}
} // namespace

STDMETHODIMP CFilterGraph::GetCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    auto renderers = SeekingRenderers();
    if (renderers.empty())
        return E_NOTIMPL;
    DWORD caps = 0xFFFFFFFF;
    bool any = false;
    for (IMediaSeeking* s : renderers) {
        DWORD c = 0;
        if (SUCCEEDED(s->GetCapabilities(&c))) {
            caps &= c;
            any = true;
        }
    }
    ReleaseSeeking(renderers);
    *pCapabilities = any ? caps : 0;
    return any ? S_OK : E_NOTIMPL;
}

STDMETHODIMP CFilterGraph::CheckCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities)
        return E_POINTER;
    DWORD have = 0;
    HRESULT hr = GetCapabilities(&have);
    if (FAILED(hr))
        return hr;
    DWORD asked = *pCapabilities;
    *pCapabilities = asked & have;
    if (*pCapabilities == asked)
        return S_OK;
    return *pCapabilities ? S_FALSE : E_FAIL;
}

STDMETHODIMP CFilterGraph::IsFormatSupported(const GUID* pFormat) {
    if (!pFormat)
        return E_POINTER;
    if (IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME))
        return S_OK;
    CAutoLock lock(&m_lock);
    auto renderers = SeekingRenderers();
    HRESULT result = S_FALSE;
    for (IMediaSeeking* s : renderers)
        if (s->IsFormatSupported(pFormat) == S_OK)
            result = S_OK;
    ReleaseSeeking(renderers);
    return result;
}

STDMETHODIMP CFilterGraph::QueryPreferredFormat(GUID* pFormat) {
    if (!pFormat)
        return E_POINTER;
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetTimeFormat(GUID* pFormat) {
    if (!pFormat)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    *pFormat = m_timeFormat;
    return S_OK;
}

STDMETHODIMP CFilterGraph::IsUsingTimeFormat(const GUID* pFormat) {
    if (!pFormat)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    return IsEqualGUID(*pFormat, m_timeFormat) ? S_OK : S_FALSE;
}

STDMETHODIMP CFilterGraph::SetTimeFormat(const GUID* pFormat) {
    if (!pFormat)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    auto renderers = SeekingRenderers();
    HRESULT result = S_OK;
    for (IMediaSeeking* s : renderers) {
        HRESULT hr = s->SetTimeFormat(pFormat);
        if (FAILED(hr))
            result = hr;
    }
    if (FAILED(result))
        for (IMediaSeeking* s : renderers)
            s->SetTimeFormat(&m_timeFormat);
    else
        m_timeFormat = *pFormat;
    ReleaseSeeking(renderers);
    return result;
}

#define GRAPH_FIRST_RENDERER(call)                                                                                     \
    CAutoLock lock(&m_lock);                                                                                           \
    auto renderers = SeekingRenderers();                                                                               \
    HRESULT hr = E_NOTIMPL;                                                                                            \
    for (IMediaSeeking * s : renderers) {                                                                              \
        hr = s->call;                                                                                                  \
        if (SUCCEEDED(hr))                                                                                             \
            break;                                                                                                     \
    }                                                                                                                  \
    ReleaseSeeking(renderers);                                                                                         \
    return hr;

STDMETHODIMP CFilterGraph::GetDuration(LONGLONG* pDuration) {
    if (!pDuration)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    auto renderers = SeekingRenderers();
    HRESULT result = E_NOTIMPL;
    LONGLONG longest = 0;
    for (IMediaSeeking* s : renderers) {
        LONGLONG d;
        if (SUCCEEDED(s->GetDuration(&d))) {
            longest = std::max(longest, d);
            result = S_OK;
        }
    }
    ReleaseSeeking(renderers);
    *pDuration = longest;
    return result;
}

STDMETHODIMP CFilterGraph::GetStopPosition(LONGLONG* pStop) {
    if (!pStop)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    auto renderers = SeekingRenderers();
    HRESULT result = E_NOTIMPL;
    LONGLONG latest = 0;
    for (IMediaSeeking* s : renderers) {
        LONGLONG d;
        if (SUCCEEDED(s->GetStopPosition(&d))) {
            latest = std::max(latest, d);
            result = S_OK;
        }
    }
    ReleaseSeeking(renderers);
    *pStop = latest;
    return result;
}

STDMETHODIMP CFilterGraph::GetCurrentPosition(LONGLONG* pCurrent) {
    if (!pCurrent)
        return E_POINTER;
    GRAPH_FIRST_RENDERER(GetCurrentPosition(pCurrent))
}

STDMETHODIMP CFilterGraph::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                             const GUID* pSourceFormat) {
    if (!pTarget)
        return E_POINTER;
    const GUID& target = pTargetFormat ? *pTargetFormat : m_timeFormat;
    const GUID& source = pSourceFormat ? *pSourceFormat : m_timeFormat;
    if (IsEqualGUID(target, source)) {
        *pTarget = Source;
        return S_OK;
    }
    GRAPH_FIRST_RENDERER(ConvertTimeFormat(pTarget, &target, Source, &source))
}

STDMETHODIMP CFilterGraph::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
    if (pCurrent && (dwCurrentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning && *pCurrent < 0)
        return E_INVALIDARG;
    CAutoLock lock(&m_lock);
    auto renderers = SeekingRenderers();
    if (renderers.empty())
        return E_NOTIMPL;
    FILTER_STATE old = m_state;
    // A running graph pauses for the seek and runs again from the new position.
    if (old == State_Running)
        PauseInternal();
    HRESULT result = S_OK;
    for (IMediaSeeking* s : renderers) {
        LONGLONG cur = pCurrent ? *pCurrent : 0, stop = pStop ? *pStop : 0;
        HRESULT hr = s->SetPositions(pCurrent ? &cur : nullptr, dwCurrentFlags, pStop ? &stop : nullptr, dwStopFlags);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
        if (SUCCEEDED(hr) && pCurrent && (dwCurrentFlags & AM_SEEKING_ReturnTime))
            *pCurrent = cur;
        if (SUCCEEDED(hr) && pStop && (dwStopFlags & AM_SEEKING_ReturnTime))
            *pStop = stop;
    }
    ReleaseSeeking(renderers);
    if ((dwCurrentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning) {
        m_tPausedStream = 0;
        std::lock_guard<std::mutex> guard(m_eventMutex);
        m_completed.clear();
        m_completeSeen = false;
        ResetEvent(m_hComplete);
    }
    if (old == State_Running) {
        REFERENCE_TIME now = 0;
        if (m_pClock)
            m_pClock->GetTime(&now);
        Run(now - m_tPausedStream);
    }
    return result;
}

STDMETHODIMP CFilterGraph::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    if (!pCurrent || !pStop)
        return E_POINTER;
    HRESULT hr = GetCurrentPosition(pCurrent);
    if (FAILED(hr))
        return hr;
    return GetStopPosition(pStop);
}

STDMETHODIMP CFilterGraph::GetAvailable(LONGLONG* pEarliest,
                                        LONGLONG* pLatest){GRAPH_FIRST_RENDERER(GetAvailable(pEarliest, pLatest))}

STDMETHODIMP CFilterGraph::SetRate(double dRate) {
    if (dRate <= 0)
        return E_INVALIDARG;
    CAutoLock lock(&m_lock);
    auto renderers = SeekingRenderers();
    HRESULT result = renderers.empty() ? E_NOTIMPL : S_OK;
    for (IMediaSeeking* s : renderers) {
        HRESULT hr = s->SetRate(dRate);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    ReleaseSeeking(renderers);
    if (SUCCEEDED(result))
        m_rate = dRate;
    return result;
}

STDMETHODIMP CFilterGraph::GetRate(double* pdRate) {
    if (!pdRate)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    *pdRate = m_rate;
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetPreroll(LONGLONG* pllPreroll) {
    if (!pllPreroll)
        return E_POINTER;
    *pllPreroll = 0;
    return S_OK;
}

// ---- IMediaPosition ----

namespace {
REFTIME Seconds(LONGLONG t) {
    return static_cast<double>(t) / static_cast<double>(UNITS);
}
LONGLONG Units(REFTIME s) {
    return static_cast<LONGLONG>(s * static_cast<double>(UNITS) + (s >= 0 ? 0.5 : -0.5));
}
} // namespace

STDMETHODIMP CFilterGraph::get_Duration(REFTIME* plength) {
    if (!plength)
        return E_POINTER;
    LONGLONG d;
    HRESULT hr = GetDuration(&d);
    if (FAILED(hr))
        return hr;
    if (!IsEqualGUID(m_timeFormat, TIME_FORMAT_MEDIA_TIME))
        ConvertTimeFormat(&d, &TIME_FORMAT_MEDIA_TIME, d, &m_timeFormat);
    *plength = Seconds(d);
    return S_OK;
}

STDMETHODIMP CFilterGraph::put_CurrentPosition(REFTIME llTime) {
    // Not a number, endless or before the start: no position (and no conversion of it to a count).
    if (!std::isfinite(llTime) || llTime < 0)
        return E_INVALIDARG;
    LONGLONG t = Units(llTime);
    if (!IsEqualGUID(m_timeFormat, TIME_FORMAT_MEDIA_TIME))
        ConvertTimeFormat(&t, &m_timeFormat, t, &TIME_FORMAT_MEDIA_TIME);
    return SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

STDMETHODIMP CFilterGraph::get_CurrentPosition(REFTIME* pllTime) {
    if (!pllTime)
        return E_POINTER;
    LONGLONG t;
    HRESULT hr = GetCurrentPosition(&t);
    if (FAILED(hr))
        return hr;
    if (!IsEqualGUID(m_timeFormat, TIME_FORMAT_MEDIA_TIME))
        ConvertTimeFormat(&t, &TIME_FORMAT_MEDIA_TIME, t, &m_timeFormat);
    *pllTime = Seconds(t);
    return S_OK;
}

STDMETHODIMP CFilterGraph::get_StopTime(REFTIME* pllTime) {
    if (!pllTime)
        return E_POINTER;
    LONGLONG t;
    HRESULT hr = GetStopPosition(&t);
    if (FAILED(hr))
        return hr;
    if (!IsEqualGUID(m_timeFormat, TIME_FORMAT_MEDIA_TIME))
        ConvertTimeFormat(&t, &TIME_FORMAT_MEDIA_TIME, t, &m_timeFormat);
    *pllTime = Seconds(t);
    return S_OK;
}

STDMETHODIMP CFilterGraph::put_StopTime(REFTIME llTime) {
    if (!std::isfinite(llTime) || llTime < 0)
        return E_INVALIDARG;
    LONGLONG t = Units(llTime);
    if (!IsEqualGUID(m_timeFormat, TIME_FORMAT_MEDIA_TIME))
        ConvertTimeFormat(&t, &m_timeFormat, t, &TIME_FORMAT_MEDIA_TIME);
    return SetPositions(nullptr, AM_SEEKING_NoPositioning, &t, AM_SEEKING_AbsolutePositioning);
}

STDMETHODIMP CFilterGraph::get_PrerollTime(REFTIME* pllTime) {
    if (!pllTime)
        return E_POINTER;
    *pllTime = 0;
    return S_OK;
}

STDMETHODIMP CFilterGraph::put_PrerollTime(REFTIME) {
    return E_NOTIMPL;
}

STDMETHODIMP CFilterGraph::put_Rate(double dRate) {
    return SetRate(dRate);
}

STDMETHODIMP CFilterGraph::get_Rate(double* pdRate) {
    return GetRate(pdRate);
}

STDMETHODIMP CFilterGraph::CanSeekForward(LONG* pCanSeekForward) {
    if (!pCanSeekForward)
        return E_POINTER;
    DWORD caps = 0;
    *pCanSeekForward = SUCCEEDED(GetCapabilities(&caps)) && (caps & AM_SEEKING_CanSeekForwards) ? OATRUE : OAFALSE;
    return S_OK;
}

STDMETHODIMP CFilterGraph::CanSeekBackward(LONG* pCanSeekBackward) {
    if (!pCanSeekBackward)
        return E_POINTER;
    DWORD caps = 0;
    *pCanSeekBackward = SUCCEEDED(GetCapabilities(&caps)) && (caps & AM_SEEKING_CanSeekBackwards) ? OATRUE : OAFALSE;
    return S_OK;
}

// ---- audio ----

STDMETHODIMP CFilterGraph::put_Volume(LONG lVolume) {
    if (lVolume < -10000 || lVolume > 0)
        return E_INVALIDARG;
    HRESULT hr = CallRenderer<IBasicAudio>(IID_IBasicAudio, E_NOTIMPL,
                                           [&](IBasicAudio* audio) { return audio->put_Volume(lVolume); });
    if (SUCCEEDED(hr))
        m_volume = lVolume;
    return hr;
}

STDMETHODIMP CFilterGraph::get_Volume(LONG* plVolume) {
    if (!plVolume)
        return E_POINTER;
    return CallRenderer<IBasicAudio>(IID_IBasicAudio, E_NOTIMPL,
                                     [&](IBasicAudio* audio) { return audio->get_Volume(plVolume); });
}

STDMETHODIMP CFilterGraph::put_Balance(LONG lBalance) {
    if (lBalance < -10000 || lBalance > 10000)
        return E_INVALIDARG;
    HRESULT hr = CallRenderer<IBasicAudio>(IID_IBasicAudio, E_NOTIMPL,
                                           [&](IBasicAudio* audio) { return audio->put_Balance(lBalance); });
    if (SUCCEEDED(hr))
        m_balance = lBalance;
    return hr;
}

STDMETHODIMP CFilterGraph::get_Balance(LONG* plBalance) {
    if (!plBalance)
        return E_POINTER;
    return CallRenderer<IBasicAudio>(IID_IBasicAudio, E_NOTIMPL,
                                     [&](IBasicAudio* audio) { return audio->get_Balance(plBalance); });
}

// ---- video window and picture ----

template <class I> HRESULT CFilterGraph::FindRendererInterface(REFIID riid, I** pp) {
    CAutoLock lock(&m_lock);
    *pp = nullptr;
    for (const Node& n : m_filters) {
        if (SUCCEEDED(n.filter->QueryInterface(riid, reinterpret_cast<void**>(pp))))
            return S_OK;
    }
    return E_NOINTERFACE;
}

template <class I, class F> HRESULT CFilterGraph::CallRenderer(REFIID riid, HRESULT missing, F call) {
    I* target = nullptr;
    if (FAILED(FindRendererInterface(riid, &target)))
        return missing;
    HRESULT hr = call(target);
    target->Release();
    return hr;
}

#define TELVIO_GRAPH_VW(name, params, args)                                                                            \
    STDMETHODIMP CFilterGraph::name params {                                                                           \
        return CallRenderer<IVideoWindow>(IID_IVideoWindow, E_NOINTERFACE,                                             \
                                          [&](IVideoWindow* target) { return target->name args; });                    \
    }
#define TELVIO_GRAPH_BV(name, params, args)                                                                            \
    STDMETHODIMP CFilterGraph::name params {                                                                           \
        return CallRenderer<IBasicVideo>(IID_IBasicVideo, E_NOINTERFACE,                                               \
                                         [&](IBasicVideo* target) { return target->name args; });                      \
    }
#include "GraphForwards.inc"
#undef TELVIO_GRAPH_VW
#undef TELVIO_GRAPH_BV
