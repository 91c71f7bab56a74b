// Automation in command targets: reference counting, aggregation and the IDispatch over the dispatch map.
#include "mfc/CCmdTarget.h"
#include "mfc/COleDispatchException.h"
#include "mfc/COleException.h"

#include <map>
#include <mutex>

namespace telvio::mfc {

// The COM face of one CCmdTarget, created on demand by AutomationState. Both interface objects are
// plain members without a count of their own: they forward to the owner, whose count decides how
// long everything lives.
class Automation {
public:
    explicit Automation(CCmdTarget* owner) : owner_(owner), dispatch_(this), inner_(this) {}

    // Uses the owner's External functions, so in an aggregate the identity and the count are those
    // of the outer object.
    struct XDispatch final : IDispatch {
        explicit XDispatch(Automation* state) : state(state) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
            return state->owner_->ExternalQueryInterface(riid, ppv);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return state->owner_->ExternalAddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return state->owner_->ExternalRelease(); }
        STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override { return state->Table().GetTypeInfoCount(pctinfo); }
        STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override {
            return state->Table().GetTypeInfo(iTInfo, lcid, ppTInfo);
        }
        STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
            return state->Table().GetIDsOfNames(riid, names, count, lcid, ids);
        }
        STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                            EXCEPINFO* excepInfo, UINT* argErr) override {
            const telvio::com::DispatchTable& table = state->Table();
            // The member may release the last outside reference; the object stays until the call is done.
            state->owner_->ExternalAddRef();
            // A member may call Invoke again on the same thread. Saving the outer arguments and
            // putting them back lets the outer call still find its own afterwards.
            DISPPARAMS* outer = state->current_;
            state->current_ = params;
            HRESULT hr = table.Invoke(id, riid, lcid, flags, params, result, excepInfo, argErr);
            state->current_ = outer;
            // This release can delete the owner and this object with it, so nothing but the local
            // hr may be used after it.
            state->owner_->ExternalRelease();
            return hr;
        }
        Automation* state;
    };

    // The non-delegating IUnknown. It counts on the owner itself even when aggregated; going
    // through the External functions would send the outer object's calls back to the outer object.
    struct XInner final : IUnknown {
        explicit XInner(Automation* state) : state(state) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
            return state->owner_->InternalQueryInterface(riid, ppv);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return state->owner_->InternalAddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return state->owner_->InternalRelease(); }
        Automation* state;
    };

    // The table is built at the first request. Concurrent first callers wait in call_once, and
    // afterwards the table is just read.
    const telvio::com::DispatchTable& Table() {
        std::call_once(built_, [this] { Build(); });
        return table_;
    }

    CCmdTarget* owner_;
    bool enabled_ = false;
    XDispatch dispatch_;
    XInner inner_;
    // The arguments of the call running on this thread, for by-reference arguments.
    static thread_local DISPPARAMS* current_;

private:
    using Handler = telvio::com::DispatchTable::Handler;

    // Wraps a map entry as a table handler and turns framework exceptions into HRESULTs, since C++
    // exceptions must not cross a COM call. The entry is captured by pointer, so dispatch maps
    // have to outlive the table.
    Handler MakeHandler(const AFX_DISPMAP_ENTRY* entry) {
        return [this, entry](telvio::com::DispatchCall& call) -> HRESULT {
            DISPPARAMS empty = {nullptr, nullptr, 0, 0};
            DispatchInvocation invocation{call, current_ ? current_ : &empty};
            try {
                return entry->pfn(owner_, invocation);
            } catch (COleDispatchException* e) {
                // Without an SCODE the 16-bit code is placed in the control facility: m_wCode 1004
                // (0x03EC) becomes 0x800A03EC.
                SCODE code = e->m_scError ? e->m_scError : static_cast<SCODE>(0x800A0000u | e->m_wCode);
                HRESULT hr =
                    call.Raise(code, static_cast<LPCSTR>(e->m_strSource), static_cast<LPCSTR>(e->m_strDescription));
                // The exception may go only now, because Raise reads the strings it holds.
                e->Delete();
                return hr;
            } catch (COleException* e) {
                HRESULT hr = e->m_sc;
                e->Delete();
                // A success code in the exception would tell the caller that the call had worked,
                // so it is replaced by E_FAIL.
                return FAILED(hr) ? hr : E_FAIL;
            } catch (CException* e) {
                // Starts out empty, so a missing message gives an empty description instead of
                // stray bytes.
                char text[256] = "";
                e->GetErrorMessage(text, sizeof text);
                e->Delete();
                return call.Raise(E_FAIL, "", text);
            }
        };
    }

    // Walks the dispatch maps from the derived class to the base, registering members as it goes,
    // and settles the default member last.
    void Build() {
        std::map<DISPID, const AFX_DISPMAP_ENTRY*> byId;
        std::vector<const AFX_DISPMAP_ENTRY*> aliases;
        int level = 0;
        for (const AFX_DISPMAP* map = owner_->GetDispatchMap(); map;
             map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr, ++level) {
            int position = 0;
            for (const AFX_DISPMAP_ENTRY* e = map->lpEntries; e->lpszName || e->pfn; ++e) {
                // An entry without flags is no member itself. It names the member that is to
                // answer as DISPID_VALUE, and it takes no position number.
                if (e->wFlags == 0) {
                    aliases.push_back(e);
                    continue;
                }
                ++position;
                // Automatic IDs combine the distance from the most derived class with the position
                // in the map: the second member one level up gets 0x00010002. Members with
                // explicit IDs are counted too, so inserting or reordering entries changes the
                // automatic IDs that follow.
                DISPID id = e->lDispID != DISPID_UNKNOWN ? e->lDispID : static_cast<DISPID>((level << 16) | position);
                // A derived class's member hides the base's of the same DISPID.
                if (!byId.emplace(id, e).second)
                    continue;
                table_.Add(id, e->lpszName ? e->lpszName : "", e->wFlags, MakeHandler(e));
            }
        }
        // Aliases wait until the walk is over because they may name a member of a base class. A
        // member declared with DISPID_VALUE wins over them; otherwise the first alias that finds
        // its member does.
        for (const AFX_DISPMAP_ENTRY* alias : aliases) {
            if (byId.count(DISPID_VALUE))
                break;
            for (const auto& [id, e] : byId)
                if (e->lpszName && CString(e->lpszName).CompareNoCase(alias->lpszName) == 0) {
                    // Recording the ID makes the check above stop at the next alias. The member
                    // also keeps its own DISPID.
                    byId.emplace(DISPID_VALUE, e);
                    table_.Add(DISPID_VALUE, "", e->wFlags, MakeHandler(e));
                    break;
                }
        }
    }

    std::once_flag built_;
    telvio::com::DispatchTable table_;
};

thread_local DISPPARAMS* Automation::current_ = nullptr;

void AutomationDeleter::operator()(Automation* automation) const {
    delete automation;
}

} // namespace telvio::mfc

// Creates the state at first use, under one lock shared by all targets, so two threads cannot both
// create it. The reference stays good for as long as the target lives.
telvio::mfc::Automation& CCmdTarget::AutomationState() {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    if (!m_pAutomation)
        m_pAutomation.reset(new telvio::mfc::Automation(this));
    return *m_pAutomation;
}

const AFX_DISPMAP* CCmdTarget::GetThisDispatchMap() {
    static const AFX_DISPMAP_ENTRY entries[] = {{nullptr, 0, 0, 0, nullptr}};
    static const AFX_DISPMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_DISPMAP* CCmdTarget::GetDispatchMap() const {
    return GetThisDispatchMap();
}

void CCmdTarget::EnableAutomation() {
    AutomationState().enabled_ = true;
}

// Answers null until EnableAutomation has been called. With bAddRef FALSE the pointer is borrowed
// and must not be released by the caller.
LPDISPATCH CCmdTarget::GetIDispatch(BOOL bAddRef) {
    telvio::mfc::Automation& state = AutomationState();
    if (!state.enabled_)
        return nullptr;
    if (bAddRef)
        state.dispatch_.AddRef();
    return &state.dispatch_;
}

// The cast recognises just the XDispatch objects made here; null or another implementation of
// IDispatch gives null.
CCmdTarget* CCmdTarget::FromIDispatch(LPDISPATCH lpDispatch) {
    auto* dispatch = dynamic_cast<telvio::mfc::Automation::XDispatch*>(lpDispatch);
    return dispatch ? dispatch->state->owner_ : nullptr;
}

LPUNKNOWN CCmdTarget::GetControllingUnknown() {
    return m_pOuterUnknown ? m_pOuterUnknown : GetInnerUnknown();
}

LPUNKNOWN CCmdTarget::GetInnerUnknown() {
    return &AutomationState().inner_;
}

DWORD CCmdTarget::InternalAddRef() {
    return static_cast<DWORD>(++m_dwRef);
}

DWORD CCmdTarget::InternalRelease() {
    // The count is kept in a local because OnFinalRelease may delete the object before the return.
    LONG left = --m_dwRef;
    if (left == 0)
        OnFinalRelease();
    return static_cast<DWORD>(left);
}

// The reference is taken through the pointer handed out: the inner unknown counts on this object,
// the dispatch interface on the outer one if aggregated. A pointer from GetInterfaceHook therefore
// has to come without an added reference.
HRESULT CCmdTarget::InternalQueryInterface(REFIID iid, LPVOID* ppvObj) {
    if (!ppvObj)
        return E_POINTER;
    *ppvObj = nullptr;
    telvio::mfc::Automation& state = AutomationState();
    LPUNKNOWN found = nullptr;
    if (IsEqualIID(iid, IID_IUnknown))
        found = &state.inner_;
    else if (IsEqualIID(iid, IID_IDispatch) && state.enabled_)
        found = &state.dispatch_;
    else
        found = GetInterfaceHook(iid);
    if (!found)
        return E_NOINTERFACE;
    found->AddRef();
    *ppvObj = found;
    return S_OK;
}

DWORD CCmdTarget::ExternalAddRef() {
    return m_pOuterUnknown ? m_pOuterUnknown->AddRef() : InternalAddRef();
}

DWORD CCmdTarget::ExternalRelease() {
    return m_pOuterUnknown ? m_pOuterUnknown->Release() : InternalRelease();
}

HRESULT CCmdTarget::ExternalQueryInterface(REFIID iid, LPVOID* ppvObj) {
    return m_pOuterUnknown ? m_pOuterUnknown->QueryInterface(iid, ppvObj) : InternalQueryInterface(iid, ppvObj);
}

// Needs an object made with new; a target stored elsewhere has to override this if its count can
// reach zero.
void CCmdTarget::OnFinalRelease() {
    delete this;
}

LPUNKNOWN CCmdTarget::GetInterfaceHook(REFIID) {
    return nullptr;
}

DISPID CCmdTarget::GetDispatchID(LPCSTR lpszName) {
    std::u16string name = telvio::com::AnsiToWide(lpszName ? lpszName : "");
    LPOLESTR names[] = {name.data()};
    // The HRESULT of the lookup is dropped, so this preset value is what tells the caller that a
    // name was not found.
    DISPID id = DISPID_UNKNOWN;
    AutomationState().Table().GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    return id;
}
