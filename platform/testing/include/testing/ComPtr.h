// What the graph tests share about interfaces: a holder that releases the interface it holds at the end of its
// scope (out() and vout() hand its slot to a call that fills it, releasing what was held before), and the query
// for one interface of an object.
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

// The interface `iid` of the object as a T, or nullptr when it has none; the caller releases it.
template <class T, class Object, class Iid> T* Query(Object* from, const Iid& iid) {
    T* out = nullptr;
    from->QueryInterface(iid, reinterpret_cast<void**>(&out));
    return out;
}

} // namespace telvio::testing
