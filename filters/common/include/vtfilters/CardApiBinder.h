// Binds a filter's table of card API entries by name from VTAPI.dll, once for the filter's module: the library
// is loaded (its process attach runs) on the first call and stays attached when every entry is bound; when the
// library or an entry is missing, the table is cleared and the library released, so nothing half-bound is ever
// used and a later call tries again. Safe from any thread.
//
// The binding lives as long as the module: its entry point releases it when the module is unloaded, which COM
// does only when no object of the module lives (DllCanUnloadNow), so no filter is left with a table that went.
// Released, the card API detaches and closes its handles to the drivers; the module loaded again binds again.
//
//   Entries g_entries{};
//   vtfilters::CCardApiBinder<Entries> g_binder(g_entries);
//   bool ok = g_binder.Bind([](auto& b, Entries& e) { return b.Entry(e.GetAttribute, "VTGetAttribute") && ...; });
#pragma once

#include "win32/module.h"

#include <windows.h>

#include <mutex>

namespace vtfilters {

template <class Table> class CCardApiBinder {
public:
    explicit CCardApiBinder(Table& table) : m_table(table) {}
    CCardApiBinder(const CCardApiBinder&) = delete;
    CCardApiBinder& operator=(const CCardApiBinder&) = delete;

    // `bindAll`(binder, table) binds the entries with Entry and answers whether all were found.
    //
    // The loader runs this module's detach, and so Release, under its own lock: m_lock is therefore never held
    // across a call into the loader (LoadLibrary, GetProcAddress, FreeLibrary), or a thread creating a filter and
    // one freeing unused libraries would wait for each other. Two first binds race harmlessly: each loads and
    // resolves on its own, the first publishes, the other gives its reference back.
    template <class BindAll> bool Bind(BindAll&& bindAll) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_library != nullptr)
                return true;
        }
        HMODULE library = LoadLibraryA("VTAPI.dll");
        if (library == nullptr)
            return false;
        Table table{};
        Resolver resolver{library};
        if (!bindAll(resolver, table)) {
            FreeLibrary(library);
            return false;
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_library == nullptr) {
                m_table = table;
                m_library = library;
                return true;
            }
        }
        FreeLibrary(library);
        return true;
    }

    // For the module's entry point at its unload (not at process exit, where the library detaches by itself):
    // the table cleared and the library released.
    void Release() {
        HMODULE library = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            library = m_library;
            m_library = nullptr;
            m_table = Table{};
        }
        if (library != nullptr)
            FreeLibrary(library);
    }

    // Resolves entries of one loaded library, without the binder's lock.
    struct Resolver {
        HMODULE library;
        // One entry by its exported name; false when the library has none of that name.
        template <class F> bool Entry(F& entry, const char* name) {
            entry = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
            return entry != nullptr;
        }
    };

private:
    Table& m_table;
    HMODULE m_library = nullptr;
    std::mutex m_lock;
};

} // namespace vtfilters
