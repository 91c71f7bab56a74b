// The wrappers known for GDI handles and DCs: permanent ones (attached objects, process-wide) and temporary
// ones made by FromHandle for handles no object owns (per thread, deleted at the thread's idle time).
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

namespace telvio::mfc {

template <class Wrapper, class Handle> class HandleMap {
public:
    // Makes a temporary wrapper; Release empties one before it is deleted, so the handle survives.
    using Factory = Wrapper* (*)(Handle);
    using Release = void (*)(Wrapper*);

    HandleMap(Factory factory, Release release) : factory_(factory), release_(release) {}

    void SetPermanent(Handle handle, Wrapper* wrapper) {
        std::lock_guard lock(mutex_);
        permanent_[handle] = wrapper;
    }
    void RemovePermanent(Handle handle, const Wrapper* wrapper) {
        std::lock_guard lock(mutex_);
        auto it = permanent_.find(handle);
        if (it != permanent_.end() && it->second == wrapper)
            permanent_.erase(it);
    }
    Wrapper* LookupPermanent(Handle handle) {
        std::lock_guard lock(mutex_);
        auto it = permanent_.find(handle);
        return it == permanent_.end() ? nullptr : it->second;
    }

    // The permanent wrapper of the handle, else this thread's temporary one (made on first use); null for a
    // null handle or one the factory refuses.
    Wrapper* FromHandle(Handle handle) {
        if (!handle)
            return nullptr;
        if (Wrapper* wrapper = LookupPermanent(handle))
            return wrapper;
        Temporaries& temps = ThreadTemporaries();
        auto it = temps.map.find(handle);
        if (it != temps.map.end())
            return it->second.get();
        Wrapper* wrapper = factory_(handle);
        if (!wrapper)
            return nullptr;
        temps.map.emplace(handle, Owned(wrapper, Deleter{release_}));
        return wrapper;
    }

    // Deletes this thread's temporary wrappers; their handles stay as they are.
    void DeleteTemporaries() { ThreadTemporaries().map.clear(); }

private:
    struct Deleter {
        Release release;
        void operator()(Wrapper* wrapper) const {
            release(wrapper);
            delete wrapper;
        }
    };
    using Owned = std::unique_ptr<Wrapper, Deleter>;
    struct Temporaries {
        std::unordered_map<Handle, Owned> map;
    };

    Temporaries& ThreadTemporaries() {
        // One set per thread and per map.
        thread_local std::unordered_map<const HandleMap*, Temporaries> all;
        return all[this];
    }

    Factory factory_;
    Release release_;
    std::mutex mutex_;
    std::unordered_map<Handle, Wrapper*> permanent_;
};

} // namespace telvio::mfc
