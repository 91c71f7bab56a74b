// IUnknown for an object that stands alone (not aggregatable): one atomic reference count, deletion at the
// last Release, and QueryInterface over a fixed list of the interfaces it answers.
#pragma once

#include "com/unknown.h"

#include <atomic>

namespace telvio::com {

// The interface identifiers under which an object answers with its Interface base.
template <class Interface, const IID&... kIids> struct Answers {
    using Type = Interface;
    static bool Has(REFIID riid) { return (IsEqualIID(riid, kIids) || ...); }
};

// Derives from every Answers' interface. The first one is the object's identity: it also answers IID_IUnknown.
// QueryInterface: E_POINTER for a null ppv; S_OK with a reference; E_NOINTERFACE with *ppv null.
template <class First, class... Rest> class RefCounted : public First::Type, public Rest::Type... {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown))
            *ppv = static_cast<typename First::Type*>(this);
        else if (!(Find<First>(riid, ppv) || ... || Find<Rest>(riid, ppv))) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    RefCounted() = default;
    virtual ~RefCounted() = default;

private:
    template <class Entry> bool Find(REFIID riid, void** ppv) {
        if (!Entry::Has(riid))
            return false;
        *ppv = static_cast<typename Entry::Type*>(this);
        return true;
    }

    std::atomic<ULONG> refs_{0};
};

// Hands a new object (no reference taken yet) out as riid; when it does not answer riid it is deleted.
template <class Object> HRESULT QueryNewObject(Object* object, REFIID riid, void** ppv) {
    object->AddRef();
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

} // namespace telvio::com
