// The base of objects that can be aggregated: a non-delegating inner unknown that owns the reference count,
// and the outer unknown (the aggregate, or the inner one when the object stands alone) to which the object's
// interfaces delegate their IUnknown methods.
#pragma once

#include "com/unknown.h"

#include <atomic>

namespace telvio::com {

class UnknownBase {
public:
    UnknownBase(const UnknownBase&) = delete;
    UnknownBase& operator=(const UnknownBase&) = delete;

    // The non-delegating unknown: what a class factory hands to an aggregating outer object.
    IUnknown* Inner() { return &inner_; }
    // What the object's interfaces answer for IUnknown: the outer unknown, or the inner one.
    IUnknown* Outer() const { return outer_; }

protected:
    // outer: the controlling unknown when aggregated, or null.
    explicit UnknownBase(IUnknown* outer) : inner_(this), outer_(outer ? outer : &inner_) {}
    virtual ~UnknownBase() = default;

    // Answers the object's own interfaces (calling Found with the interface pointer) and E_NOINTERFACE for
    // the rest; IID_IUnknown is answered before it is called.
    virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;

    // Hands out an interface of this object with a reference, which goes to the outer unknown.
    static HRESULT Found(IUnknown* itf, void** ppv) {
        itf->AddRef();
        *ppv = itf;
        return S_OK;
    }

    HRESULT OuterQueryInterface(REFIID riid, void** ppv) { return outer_->QueryInterface(riid, ppv); }
    ULONG OuterAddRef() { return outer_->AddRef(); }
    ULONG OuterRelease() { return outer_->Release(); }

private:
    struct InnerUnknown final : IUnknown {
        explicit InnerUnknown(UnknownBase* owner) : owner(owner) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
            if (!ppv)
                return E_POINTER;
            *ppv = nullptr;
            if (IsEqualIID(riid, IID_IUnknown))
                return Found(this, ppv);
            return owner->NonDelegatingQueryInterface(riid, ppv);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return ++owner->refs_; }
        STDMETHODIMP_(ULONG) Release() override {
            ULONG left = --owner->refs_;
            if (left == 0)
                delete owner;
            return left;
        }
        UnknownBase* owner;
    };

    InnerUnknown inner_;
    IUnknown* outer_;
    std::atomic<ULONG> refs_{0};
};

} // namespace telvio::com

// The IUnknown methods of every interface of a class derived from UnknownBase: they go to the outer unknown.
#define TELVIO_DELEGATING_IUNKNOWN                                                                                     \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {                                                    \
        return OuterQueryInterface(riid, ppv);                                                                         \
    }                                                                                                                  \
    STDMETHODIMP_(ULONG) AddRef() override {                                                                           \
        return OuterAddRef();                                                                                          \
    }                                                                                                                  \
    STDMETHODIMP_(ULONG) Release() override {                                                                          \
        return OuterRelease();                                                                                         \
    }
