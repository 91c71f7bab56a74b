// The graph tests' interface holder: releases the interface it holds at the end of its scope; out() and vout()
// hand its slot to a call that fills it (releasing what was held before).
#pragma once

namespace telvio::testing {

template <class T> class ComPtr {
public:
    ComPtr() = default;
    explicit ComPtr(T* q) : p(q) {}
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    void reset() {
        if (p)
            p->Release();
        p = nullptr;
    }
    T** out() {
        reset();
        return &p;
    }
    void** vout() { return reinterpret_cast<void**>(out()); }
    T* operator->() const { return p; }
    operator T*() const { return p; }

    T* p = nullptr;
};

} // namespace telvio::testing
