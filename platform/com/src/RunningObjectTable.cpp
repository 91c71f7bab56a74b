// The running-object table of this process.
#include "Apartment.h"
#include "Enumerator.h"

#include "com/objbase.h"
#include "com/objidl.h"
#include "win32/datetime.h"

#include <mutex>
#include <vector>

namespace {

// Copying an entry doesn't change the reference counts: Register takes both references and Revoke
// drops them.
struct Entry {
    DWORD cookie;
    IUnknown* object; // referenced
    IMoniker* name;   // referenced
    // Taken once at registration and used for all lookups, so searching needs no calls into
    // monikers.
    std::u16string displayName;
    FILETIME changed;
};

// Monikers are compared by this text, so two different moniker objects with the same display name
// count as equal, and case matters. The string the moniker returns is copied and freed here.
HRESULT DisplayName(IMoniker* moniker, std::u16string* out) {
    if (!moniker)
        return E_INVALIDARG;
    LPOLESTR name = nullptr;
    HRESULT hr = moniker->GetDisplayName(nullptr, nullptr, &name);
    if (FAILED(hr))
        return hr;
    if (!name)
        return E_FAIL;
    *out = name;
    CoTaskMemFree(name);
    return S_OK;
}

#pragma push_macro("GetObject")
#undef GetObject

// Keeps registrations in a vector under one mutex. Display names are fetched before locking,
// because a moniker's code may call back into the table and the mutex isn't recursive.
class Table final : public IRunningObjectTable {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IRunningObjectTable)) {
            *ppv = static_cast<IRunningObjectTable*>(this);
            // No AddRef is needed, as the counts are fixed.
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The table lives as long as the process.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    // Never reports zero, so callers see the table as still referenced.
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP Register(DWORD grfFlags, IUnknown* punkObject, IMoniker* pmkObjectName, DWORD* pdwRegister) override {
        if (!pdwRegister)
            return E_POINTER;
        *pdwRegister = 0;
        // Flags other than these two are refused. The entry holds a counted reference to the
        // object whichever of them is given.
        if (!punkObject || !pmkObjectName ||
            (grfFlags & ~DWORD(ROTFLAGS_REGISTRATIONKEEPSALIVE | ROTFLAGS_ALLOWANYCLIENT)))
            return E_INVALIDARG;
        Entry entry{};
        HRESULT hr = DisplayName(pmkObjectName, &entry.displayName);
        if (FAILED(hr))
            return hr;
        punkObject->AddRef();
        pmkObjectName->AddRef();
        entry.object = punkObject;
        entry.name = pmkObjectName;
        GetSystemTimeAsFileTime(&entry.changed);
        std::lock_guard<std::mutex> guard(lock_);
        // Looked up before the entry is added, or it would find itself. A duplicate name is still
        // registered with its own cookie, and the caller learns of it from a success code.
        bool already = Find(entry.displayName) != nullptr;
        entry.cookie = nextCookie_++;
        entries_.push_back(entry);
        *pdwRegister = entry.cookie;
        return already ? MK_S_MONIKERALREADYREGISTERED : S_OK;
    }

    STDMETHODIMP Revoke(DWORD dwRegister) override {
        Entry gone{};
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = entries_.begin();
            while (it != entries_.end() && it->cookie != dwRegister)
                ++it;
            if (it == entries_.end())
                return E_INVALIDARG;
            // Takes over the entry's two references, so erasing it releases nothing yet.
            gone = *it;
            entries_.erase(it);
        }
        // Outside the lock: the object's destructor may use the table.
        gone.object->Release();
        gone.name->Release();
        return S_OK;
    }

    STDMETHODIMP IsRunning(IMoniker* pmkObjectName) override {
        std::u16string name;
        HRESULT hr = DisplayName(pmkObjectName, &name);
        if (FAILED(hr))
            return hr;
        std::lock_guard<std::mutex> guard(lock_);
        // S_FALSE is a success code, so callers must compare with S_OK.
        return Find(name) ? S_OK : S_FALSE;
    }

    STDMETHODIMP GetObject(IMoniker* pmkObjectName, IUnknown** ppunkObject) override {
        if (!ppunkObject)
            return E_POINTER;
        *ppunkObject = nullptr;
        std::u16string name;
        HRESULT hr = DisplayName(pmkObjectName, &name);
        if (FAILED(hr))
            return hr;
        std::lock_guard<std::mutex> guard(lock_);
        const Entry* entry = Find(name);
        if (!entry)
            return MK_E_UNAVAILABLE;
        // Done under the lock; otherwise a Revoke on another thread could drop the last reference
        // between the lookup and this call.
        entry->object->AddRef();
        *ppunkObject = entry->object;
        return S_OK;
    }

    STDMETHODIMP NoteChangeTime(DWORD dwRegister, FILETIME* pfiletime) override {
        if (!pfiletime)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& e : entries_)
            if (e.cookie == dwRegister) {
                e.changed = *pfiletime;
                return S_OK;
            }
        return E_INVALIDARG;
    }

    STDMETHODIMP GetTimeOfLastChange(IMoniker* pmkObjectName, FILETIME* pfiletime) override {
        if (!pfiletime)
            return E_POINTER;
        std::u16string name;
        HRESULT hr = DisplayName(pmkObjectName, &name);
        if (FAILED(hr))
            return hr;
        std::lock_guard<std::mutex> guard(lock_);
        const Entry* entry = Find(name);
        if (!entry)
            return MK_E_UNAVAILABLE;
        *pfiletime = entry->changed;
        return S_OK;
    }

    STDMETHODIMP EnumRunning(IEnumMoniker** ppenumMoniker) override {
        if (!ppenumMoniker)
            return E_POINTER;
        std::vector<IMoniker*> names;
        // Held until the enumerator is made, because the collected pointers are borrowed from the
        // entries. A name registered twice is listed twice.
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& e : entries_)
            names.push_back(e.name);
        return telvio::com::CreateMonikerEnumerator(names.data(), static_cast<ULONG>(names.size()), ppenumMoniker);
    }

private:
    // The caller must hold lock_, and the pointer is good only until entries_ changes. The oldest
    // match wins: with cookies 1 and 2 under one name, 1 is found until it is revoked, then 2.
    const Entry* Find(const std::u16string& name) const {
        for (const auto& e : entries_)
            if (e.displayName == name)
                return &e;
        return nullptr;
    }

    std::mutex lock_;
    std::vector<Entry> entries_;
    // Starts at 1, since Register hands out 0 when it fails.
    DWORD nextCookie_ = 1;
};

#pragma pop_macro("GetObject")

} // namespace

HRESULT GetRunningObjectTable(DWORD reserved, LPRUNNINGOBJECTTABLE* pprot) {
    if (!pprot)
        return E_POINTER;
    *pprot = nullptr;
    // The output is already null here, so each refusal below leaves the caller with no table.
    if (reserved)
        return E_INVALIDARG;
    if (!telvio::com::detail::ComInitializedOnThisThread())
        return CO_E_NOTINITIALIZED;
    // Created by the first call that passes the checks; initialising a function static is
    // thread-safe, so all threads get the same table.
    static Table* table = new Table; // never destroyed: objects may revoke from static destructors
    *pprot = table;
    return S_OK;
}
