// Property bags in memory and over a registry key.
#include "com/ocidl.h"
#include "com/refcounted.h"
#include "win32/registry.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace telvio::com {

namespace {

// Lets names match whatever the case of their ASCII letters: "Width" and "WIDTH" both become the
// key "width". Letters outside A to Z stay as they are, so they must match exactly. The name must
// not be null; the callers check that first.
std::u16string FoldName(LPCOLESTR name) {
    std::u16string folded(name);
    for (auto& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char16_t>(c - 'A' + 'a');
    return folded;
}

// Answers a read: the value as it is for VT_EMPTY, else converted to the type asked for.
HRESULT Answer(const VARIANT& value, VARIANT* pVar) {
    // The type in pVar is an input here, so a caller has to set it before reading, with VT_EMPTY
    // meaning any type.
    VARTYPE wanted = pVar->vt;
    if (wanted == VT_EMPTY)
        return VariantCopy(pVar, &value);
    VARIANT converted;
    VariantInit(&converted);
    // The conversion goes into a local first, so a failed one leaves the caller's variant as it
    // was.
    HRESULT hr = VariantChangeType(&converted, &value, 0, wanted);
    if (FAILED(hr))
        return hr;
    // Frees what the caller's variant held, then moves the result in bit by bit. The local isn't
    // cleared afterwards, because its string or object now belongs to pVar.
    VariantClear(pVar);
    *pVar = converted;
    return S_OK;
}

using BagBase = RefCounted<Answers<IPropertyBag, IID_IPropertyBag>>;

class MemoryBag final : public BagBase {
public:
    ~MemoryBag() override {
        // The map holds plain VARIANTs, which free nothing by themselves, so strings and objects
        // in them are released here.
        for (auto& [name, value] : values_)
            VariantClear(&value);
    }

    STDMETHODIMP Read(LPCOLESTR name, VARIANT* pVar, IErrorLog*) override {
        if (!name || !pVar)
            return E_POINTER;
        // Held until Answer has finished, because it works on the stored value itself and a Write
        // could clear that meanwhile.
        std::lock_guard<std::mutex> guard(lock_);
        auto it = values_.find(FoldName(name));
        if (it == values_.end())
            return E_INVALIDARG;
        return Answer(it->second, pVar);
    }

    STDMETHODIMP Write(LPCOLESTR name, VARIANT* pVar) override {
        if (!name || !pVar)
            return E_POINTER;
        VARIANT copy;
        VariantInit(&copy);
        // Follows a VT_BYREF variant to its value, so the bag never keeps a pointer into the
        // caller's variables. A failure here returns before the old value is touched.
        HRESULT hr = VariantCopyInd(&copy, pVar);
        if (FAILED(hr))
            return hr;
        std::lock_guard<std::mutex> guard(lock_);
        // A new name gets a zeroed slot, which is VT_EMPTY, so clearing it is harmless; an
        // existing name has its old value freed. The copy then moves into the slot and must not be
        // cleared here.
        VARIANT& slot = values_[FoldName(name)];
        VariantClear(&slot);
        slot = copy;
        return S_OK;
    }

private:
    std::mutex lock_;
    std::map<std::u16string, VARIANT> values_;
};

// Opens and closes the key within each call and keeps no values itself, so changes made elsewhere
// in the registry show up at the next Read. The root handle is borrowed: it has to stay valid as
// long as the bag, which doesn't close it.
class RegistryBag final : public BagBase {
public:
    RegistryBag(HKEY root, std::string subKey) : root_(root), subKey_(std::move(subKey)) {}

    STDMETHODIMP Read(LPCOLESTR name, VARIANT* pVar, IErrorLog*) override {
        if (!name || !pVar)
            return E_POINTER;
        std::string valueName = WideToAnsi(name);
        HKEY key = nullptr;
        if (RegOpenKeyExA(root_, subKey_.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
            return E_INVALIDARG;
        DWORD type = 0, size = 0;
        // Asks for the size only. For a missing value the second query is skipped and the call
        // ends with E_INVALIDARG.
        LONG rc = RegQueryValueExA(key, valueName.c_str(), nullptr, &type, nullptr, &size);
        // The extra byte leaves room for a terminator, since registry strings may be stored
        // without one.
        std::vector<BYTE> data(size + 1);
        if (rc == ERROR_SUCCESS)
            rc = RegQueryValueExA(key, valueName.c_str(), nullptr, &type, data.data(), &size);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS)
            return E_INVALIDARG;
        VARIANT value;
        VariantInit(&value);
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            data[size] = 0;
            value.vt = VT_BSTR;
            value.bstrVal = AnsiToBstr(reinterpret_cast<const char*>(data.data()));
        } else if (type == REG_DWORD && size == sizeof(DWORD)) {
            value.vt = VT_I4;
            std::memcpy(&value.lVal, data.data(), sizeof(DWORD));
        } else {
            // The value exists but has no variant form here, such as REG_BINARY or a REG_DWORD
            // that isn't four bytes long; an absent value gives E_INVALIDARG instead.
            return E_FAIL;
        }
        HRESULT hr = Answer(value, pVar);
        VariantClear(&value);
        return hr;
    }

    STDMETHODIMP Write(LPCOLESTR name, VARIANT* pVar) override {
        if (!name || !pVar)
            return E_POINTER;
        VARIANT value;
        VariantInit(&value);
        HRESULT hr = VariantCopyInd(&value, pVar);
        if (FAILED(hr))
            return hr;
        VARTYPE vt = value.vt;
        // These types are stored as REG_DWORD and the rest as text, so a VT_R8 of 1.5 becomes a
        // string. A VT_BOOL that is true converts to -1 and is stored as 0xFFFFFFFF.
        bool number = vt == VT_I1 || vt == VT_UI1 || vt == VT_I2 || vt == VT_UI2 || vt == VT_I4 || vt == VT_UI4 ||
                      vt == VT_INT || vt == VT_UINT || vt == VT_BOOL;
        VARIANT stored;
        VariantInit(&stored);
        // Unsigned 32-bit values keep an unsigned target because 3000000000, for one, would
        // overflow VT_I4.
        hr = number && (vt == VT_UI4 || vt == VT_UINT) ? VariantChangeType(&stored, &value, 0, VT_UI4)
             : number                                  ? VariantChangeType(&stored, &value, 0, VT_I4)
                                                       : VariantChangeType(&stored, &value, 0, VT_BSTR);
        VariantClear(&value);
        if (FAILED(hr))
            return hr;
        HKEY key = nullptr;
        // Creates the key if it doesn't exist yet, so the first Write to a new bag works where a
        // Read would have failed.
        if (RegCreateKeyExA(root_, subKey_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                            nullptr) != ERROR_SUCCESS) {
            VariantClear(&stored);
            return E_FAIL;
        }
        std::string valueName = WideToAnsi(name);
        LONG rc;
        if (stored.vt == VT_BSTR) {
            std::string text = BstrToAnsi(stored.bstrVal);
            rc = RegSetValueExA(key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>(text.size() + 1));
        } else {
            DWORD dword = stored.ulVal;
            rc = RegSetValueExA(key, valueName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword),
                                sizeof dword);
        }
        RegCloseKey(key);
        VariantClear(&stored);
        return rc == ERROR_SUCCESS ? S_OK : E_FAIL;
    }

private:
    HKEY root_;
    std::string subKey_;
};

// The AddRef is the caller's reference, to be given back with Release.
template <class Bag, class... Args> HRESULT Make(IPropertyBag** bag, Args&&... args) {
    if (!bag)
        return E_POINTER;
    *bag = new Bag(std::forward<Args>(args)...);
    (*bag)->AddRef();
    return S_OK;
}

} // namespace

HRESULT CreateMemoryPropertyBag(IPropertyBag** bag) {
    return Make<MemoryBag>(bag);
}

HRESULT CreateRegistryPropertyBag(HKEY root, const char* subKey, IPropertyBag** bag) {
    // Checked before the std::string is built, which can't be done from a null pointer.
    if (!subKey)
        return E_INVALIDARG;
    return Make<RegistryBag>(bag, root, std::string(subKey));
}

} // namespace telvio::com
