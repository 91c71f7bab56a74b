// Item monikers, registry-key monikers and moniker enumerators.
#include "Enumerator.h"

#include "com/objbase.h"
#include "com/objidl.h"
#include "com/refcounted.h"

#include <cstring>
#include <functional>
#include <vector>

namespace telvio::com {

namespace {

using MonikerEnumerator = detail::Enumerator<IEnumMoniker, IMoniker*, detail::InterfaceTraits, IID_IEnumMoniker>;

// The caller owns the result and frees it with CoTaskMemFree. It is null when the allocation
// fails, which GetDisplayName turns into E_OUTOFMEMORY.
LPOLESTR TaskString(const std::u16string& text) {
    // One extra unit is for the terminator: "ab" takes 3 units, or 6 bytes.
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (out) {
        std::memcpy(out, text.data(), text.size() * sizeof(OLECHAR));
        out[text.size()] = 0;
    }
    return out;
}

// Supplies the root part of a registry moniker's display name. Roots other than these three come
// out as plain "HKEY".
const char* RootName(HKEY root) {
    if (root == HKEY_CLASSES_ROOT)
        return "HKEY_CLASSES_ROOT";
    if (root == HKEY_CURRENT_USER)
        return "HKEY_CURRENT_USER";
    if (root == HKEY_LOCAL_MACHINE)
        return "HKEY_LOCAL_MACHINE";
    return "HKEY";
}

// What both kinds share: identity by display name, no persistence, no composition.
class MonikerBase : public RefCounted<Answers<IMoniker, IID_IPersist, IID_IPersistStream, IID_IMoniker>> {
public:
    // This string is the moniker's identity: IsEqual, Hash and GetDisplayName are all built on it.
    // It must stay the same for the life of the object.
    virtual std::u16string Name() const = 0;

    STDMETHODIMP IsDirty() override { return S_FALSE; }
    STDMETHODIMP Load(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP Save(IStream*, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

    // There is no simpler form, so the moniker hands out itself. The AddRef pays for the reference
    // the caller will release.
    STDMETHODIMP Reduce(IBindCtx*, DWORD, IMoniker** ppmkToLeft, IMoniker** ppmkReduced) override {
        if (!ppmkReduced)
            return E_POINTER;
        if (ppmkToLeft)
            *ppmkToLeft = nullptr;
        AddRef();
        *ppmkReduced = this;
        return MK_S_REDUCED_TO_SELF;
    }
    STDMETHODIMP ComposeWith(IMoniker*, BOOL, IMoniker** ppmkComposite) override {
        if (ppmkComposite)
            *ppmkComposite = nullptr;
        return E_NOTIMPL;
    }
    // Success comes with a null enumerator, so a caller must test the pointer as well as the
    // result code.
    STDMETHODIMP Enum(BOOL, IEnumMoniker** ppenumMoniker) override {
        if (!ppenumMoniker)
            return E_POINTER;
        *ppenumMoniker = nullptr; // a simple moniker has no parts
        return S_OK;
    }
    // Compares display names through the interface, so it works against other IMoniker
    // implementations too. The comparison is case-sensitive. A difference is S_FALSE, which still
    // passes SUCCEEDED, so callers must compare with S_OK.
    STDMETHODIMP IsEqual(IMoniker* other) override {
        if (!other)
            return E_INVALIDARG;
        LPOLESTR name = nullptr;
        if (FAILED(other->GetDisplayName(nullptr, nullptr, &name)) || !name)
            return S_FALSE;
        bool same = Name() == std::u16string(name);
        // GetDisplayName allocated this string for us, and it must be freed after the comparison
        // has read it.
        CoTaskMemFree(name);
        return same ? S_OK : S_FALSE;
    }
    // Monikers with equal names get equal hashes, in line with IsEqual. Unequal names may collide,
    // and std::hash promises a stable value only within one run, so the number should not be
    // stored.
    STDMETHODIMP Hash(DWORD* pdwHash) override {
        if (!pdwHash)
            return E_POINTER;
        *pdwHash = static_cast<DWORD>(std::hash<std::u16string>()(Name()));
        return S_OK;
    }
    // The arguments are tried in order: a left moniker is unsupported, a newly running one is
    // simply compared with this one, and with neither the running object table is asked.
    STDMETHODIMP IsRunning(IBindCtx*, IMoniker* pmkToLeft, IMoniker* pmkNewlyRunning) override {
        if (pmkToLeft)
            return E_NOTIMPL;
        if (pmkNewlyRunning)
            return IsEqual(pmkNewlyRunning);
        IRunningObjectTable* rot = nullptr;
        HRESULT hr = GetRunningObjectTable(0, &rot);
        if (FAILED(hr))
            return hr;
        hr = rot->IsRunning(this);
        rot->Release();
        return hr;
    }
    // The time is whatever the running object table has recorded for this moniker.
    STDMETHODIMP GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME* pFileTime) override {
        if (!pFileTime)
            return E_POINTER;
        IRunningObjectTable* rot = nullptr;
        HRESULT hr = GetRunningObjectTable(0, &rot);
        if (FAILED(hr))
            return hr;
        hr = rot->GetTimeOfLastChange(this, pFileTime);
        rot->Release();
        return hr;
    }
    STDMETHODIMP Inverse(IMoniker** ppmk) override {
        if (ppmk)
            *ppmk = nullptr;
        return MK_E_NOINVERSE;
    }
    // Since these monikers have no parts, the common prefix is the whole moniker or nothing. A
    // null other makes IsEqual fail and so ends as MK_E_NOPREFIX too.
    STDMETHODIMP CommonPrefixWith(IMoniker* other, IMoniker** ppmkPrefix) override {
        if (!ppmkPrefix)
            return E_POINTER;
        *ppmkPrefix = nullptr;
        if (IsEqual(other) == S_OK) {
            AddRef();
            *ppmkPrefix = this;
            return MK_S_US;
        }
        return MK_E_NOPREFIX;
    }
    STDMETHODIMP RelativePathTo(IMoniker*, IMoniker** ppmkRelPath) override {
        if (ppmkRelPath)
            *ppmkRelPath = nullptr;
        return E_NOTIMPL;
    }
    // The bind context and left moniker are ignored, and the string becomes the caller's to free.
    STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* ppszDisplayName) override {
        if (!ppszDisplayName)
            return E_POINTER;
        *ppszDisplayName = TaskString(Name());
        return *ppszDisplayName ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG* pchEaten, IMoniker** ppmkOut) override {
        if (pchEaten)
            *pchEaten = 0;
        if (ppmkOut)
            *ppmkOut = nullptr;
        return E_NOTIMPL;
    }

protected:
    ~MonikerBase() override = default;
};

// Names an object to be looked up in the running object table. Delimiter and item are kept as one
// string, so "!" with "Book" equals an empty delimiter with "!Book".
class ItemMoniker final : public MonikerBase {
public:
    ItemMoniker(std::u16string delimiter, std::u16string item) : name_(std::move(delimiter) + std::move(item)) {}

    std::u16string Name() const override { return name_; }

    STDMETHODIMP GetClassID(CLSID* pClassID) override {
        if (!pClassID)
            return E_POINTER;
        // {00000304-0000-0000-C000-000000000046}
        *pClassID = {0x00000304, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
        return S_OK;
    }
    // Finds a running object registered under this moniker and asks it for riid. It does not
    // create an object when none is found.
    STDMETHODIMP BindToObject(IBindCtx*, IMoniker* pmkToLeft, REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (pmkToLeft)
            return E_NOTIMPL; // there are no item containers
        IRunningObjectTable* rot = nullptr;
        HRESULT hr = GetRunningObjectTable(0, &rot);
        if (FAILED(hr))
            return hr;
        IUnknown* object = nullptr;
        hr = rot->GetObject(this, &object);
        rot->Release();
        // Any result other than plain S_OK counts as not found, including other success codes, so
        // object is used only after a real hit.
        if (hr != S_OK)
            return MK_E_NOOBJECT;
        hr = object->QueryInterface(riid, ppv);
        // Drops the table's reference. On success the interface in ppv carries its own, so the
        // object stays alive for the caller.
        object->Release();
        return hr;
    }
    STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID, void** ppv) override {
        if (ppv)
            *ppv = nullptr;
        return MK_E_NOSTORAGE;
    }
    STDMETHODIMP IsSystemMoniker(DWORD* pdwMksys) override {
        if (!pdwMksys)
            return E_POINTER;
        *pdwMksys = MKSYS_ITEMMONIKER;
        return S_OK;
    }

private:
    std::u16string name_;
};

// Stands for a registry key that describes a class. Binding to the object creates an instance of
// the class named by the key's CLSID value, while binding to storage gives access to the key's
// values as a property bag.
class RegistryKeyMoniker final : public MonikerBase {
public:
    RegistryKeyMoniker(HKEY root, std::string subKey) : root_(root), subKey_(std::move(subKey)) {}

    // For HKEY_LOCAL_MACHINE and "Software\Demo" the name is "@HKEY_LOCAL_MACHINE\Software\Demo".
    std::u16string Name() const override { return AnsiToWide(std::string("@") + RootName(root_) + "\\" + subKey_); }

    STDMETHODIMP GetClassID(CLSID* pClassID) override {
        if (!pClassID)
            return E_POINTER;
        *pClassID = GUID_NULL;
        return S_OK;
    }
    STDMETHODIMP BindToObject(IBindCtx*, IMoniker* pmkToLeft, REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (pmkToLeft)
            return E_INVALIDARG;
        IPropertyBag* bag = nullptr;
        HRESULT hr = CreateRegistryPropertyBag(root_, subKey_.c_str(), &bag);
        if (FAILED(hr))
            return hr;
        VARIANT value;
        VariantInit(&value);
        // The type set before Read tells the property bag that a string is wanted.
        value.vt = VT_BSTR;
        hr = bag->Read(u"CLSID", &value, nullptr);
        bag->Release();
        CLSID clsid;
        // The tests run left to right, so the string is parsed only if the read succeeded and gave
        // one. This must finish before VariantClear frees the string; clsid holds a value only
        // when valid is true.
        bool valid = SUCCEEDED(hr) && value.bstrVal && SUCCEEDED(CLSIDFromString(value.bstrVal, &clsid));
        VariantClear(&value);
        if (!valid)
            return MK_E_NOOBJECT;
        // Each bind asks for a new in-process object; nothing is cached in the moniker.
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riid, ppv);
    }
    STDMETHODIMP BindToStorage(IBindCtx*, IMoniker* pmkToLeft, REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (pmkToLeft)
            return E_INVALIDARG;
        HKEY key = nullptr;
        // Opening the key is just a test that it exists, so that a missing key yields
        // MK_E_NOSTORAGE. The bag is created from the root and path, not from this handle, which
        // is why it can be closed at once.
        if (RegOpenKeyExA(root_, subKey_.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return MK_E_NOSTORAGE;
        RegCloseKey(key);
        IPropertyBag* bag = nullptr;
        HRESULT hr = CreateRegistryPropertyBag(root_, subKey_.c_str(), &bag);
        if (FAILED(hr))
            return hr;
        // After the Release below, the bag lives on only if this query gave the caller a
        // reference.
        hr = bag->QueryInterface(riid, ppv);
        bag->Release();
        return hr;
    }
    STDMETHODIMP IsSystemMoniker(DWORD* pdwMksys) override {
        if (!pdwMksys)
            return E_POINTER;
        *pdwMksys = MKSYS_NONE;
        return S_FALSE;
    }

private:
    // The moniker does not open or close this handle. It must stay valid as long as the moniker
    // does, as the predefined roots do.
    HKEY root_;
    std::string subKey_;
};

// Gives the caller its reference to a newly made moniker.
HRESULT Hand(IMoniker* moniker, IMoniker** out) {
    moniker->AddRef();
    *out = moniker;
    return S_OK;
}

} // namespace

HRESULT CreateRegistryKeyMoniker(HKEY root, const char* subKey, IMoniker** moniker) {
    if (!moniker)
        return E_POINTER;
    *moniker = nullptr;
    if (!subKey)
        return E_INVALIDARG;
    return Hand(new RegistryKeyMoniker(root, subKey), moniker);
}

// Makes one moniker for each direct subkey. A key that cannot be opened and a key without subkeys
// both give S_FALSE with a null enumerator, so callers must check for S_OK before using it.
HRESULT CreateRegistryKeyEnumerator(HKEY root, const char* subKey, IEnumMoniker** enumerator) {
    if (!enumerator)
        return E_POINTER;
    *enumerator = nullptr;
    if (!subKey)
        return E_INVALIDARG;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return S_FALSE;
    // The names are gathered first, so the key is closed before any moniker is made.
    std::vector<std::string> names;
    char name[256];
    for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i)
        names.emplace_back(name);
    RegCloseKey(key);
    if (names.empty())
        return S_FALSE;
    std::vector<IMoniker*> monikers;
    for (const auto& n : names) {
        IMoniker* m = nullptr;
        // The child path is built from the parent: "A" with subkey "B" gives "A\B". Neither
        // argument check can fail here, so m is set and can be released later.
        CreateRegistryKeyMoniker(root, (std::string(subKey) + "\\" + n).c_str(), &m);
        monikers.push_back(m);
    }
    HRESULT hr = MonikerEnumerator::Create(monikers, enumerator);
    // These are the references made in the loop above, dropped whether or not Create succeeded.
    for (IMoniker* m : monikers)
        m->Release();
    return hr;
}

// A null array is allowed with a count of zero. A null entry rejects the whole list before an
// enumerator is made.
HRESULT CreateMonikerEnumerator(IMoniker* const* monikers, ULONG count, IEnumMoniker** enumerator) {
    if (!enumerator)
        return E_POINTER;
    *enumerator = nullptr;
    if (count && !monikers)
        return E_INVALIDARG;
    std::vector<IMoniker*> items(monikers, monikers + count);
    for (IMoniker* m : items)
        if (!m)
            return E_INVALIDARG;
    return MonikerEnumerator::Create(std::move(items), enumerator);
}

} // namespace telvio::com

// A null delimiter is treated as an empty one, but the item is required. The new moniker is
// returned with a reference the caller must release.
HRESULT CreateItemMoniker(LPCOLESTR lpszDelim, LPCOLESTR lpszItem, LPMONIKER* ppmk) {
    if (!ppmk)
        return E_POINTER;
    *ppmk = nullptr;
    if (!lpszItem)
        return E_INVALIDARG;
    *ppmk = new telvio::com::ItemMoniker(lpszDelim ? lpszDelim : u"", lpszItem);
    (*ppmk)->AddRef();
    return S_OK;
}
