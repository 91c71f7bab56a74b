// What an in-process server needs: the registration its DllRegisterServer writes and DllUnregisterServer
// removes, and a class factory.
//
// Every server module keeps its own count of live objects and locks for DllCanUnloadNow; pass it to the
// factory (the count must be a variable of the module, not of this library).
#pragma once

#include "com/aggregation.h"
#include "com/objbase.h"
#include "com/refcounted.h"

#include <atomic>

namespace telvio::com {

struct ClassRegistration {
    CLSID clsid;
    const char* description;       // default value of HKCR\CLSID\{...}
    const char* progId;            // "Module.Class.1" or null
    const char* independentProgId; // "Module.Class" or null
    const char* threadingModel;    // "Apartment", "Both", "Free" or null
};

// Writes HKCR\CLSID\{...} (description), its InprocServer32 (default value: the Windows path of the module that
// holds addressInModule; ThreadingModel), ProgID and VersionIndependentProgID, and HKCR\<ProgID>\CLSID (with
// CurVer under the independent one). SELFREG_E_CLASS when the module or a key cannot be found or written.
HRESULT RegisterInprocServer(const void* addressInModule, const ClassRegistration& registration);
// Removes the class key with everything below it, and the ProgID keys that name this class.
HRESULT UnregisterInprocServer(const ClassRegistration& registration);

// A class factory over a creation function create(outer, riid, ppv); it counts itself and LockServer in the
// server's count.
class ClassFactory final : public RefCounted<Answers<IClassFactory, IID_IClassFactory>> {
public:
    using CreateFunction = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

    // S_OK with the factory as riid, E_NOINTERFACE for interfaces a factory does not have.
    static HRESULT Create(CreateFunction create, std::atomic<LONG>* serverCount, REFIID riid, void** ppv) {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        return QueryNewObject(new ClassFactory(create, serverCount), riid, ppv);
    }

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // An aggregate must hold the inner unknown, or it could not control the object's identity.
        if (outer && !IsEqualIID(riid, IID_IUnknown))
            return CLASS_E_NOAGGREGATION;
        return create_(outer, riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        if (lock)
            ++*count_;
        else if (count_->load() > 0)
            --*count_;
        else
            return E_UNEXPECTED;
        return S_OK;
    }

private:
    ClassFactory(CreateFunction create, std::atomic<LONG>* count) : create_(create), count_(count) { ++*count_; }
    ~ClassFactory() override { --*count_; }

    CreateFunction create_;
    std::atomic<LONG>* count_;
};

} // namespace telvio::com
