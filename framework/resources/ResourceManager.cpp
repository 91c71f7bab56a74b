/*
 * Keeps one process-wide table of module handles and lets an object make one entry the current
 * resource module for its lifetime. The selecting constructor checks the entry, takes the table's
 * mutex, saves the current handle and switches; the destructor puts the handle back and then
 * releases the mutex. An entry has to be filled by SetResourceHandle or LoadDLL before a selection
 * of it can succeed, and UnloadDLL empties it. The string functions select entry 1 for the length
 * of one load.
 */
#include "resources/ResourceManager.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "threads/Win32Mutex.h"

#include "mfc/AfxGlobals.h"

#include <array>

namespace {

constexpr DWORD kSelectionTimeout = 5000;
constexpr UINT kUnableToLoadDLL = 101;

struct ModuleTable {
    struct Entry {
        HINSTANCE handle = nullptr;
        bool loaded = false; // loaded by the table, so the table frees it
    };
    std::array<Entry, CResourceManager::kModuleCount> entries;
    CWin32Mutex lock;
};

ModuleTable& Table() {
    // Built at the first call, so code that runs during static initialisation can already use the
    // table.
    static ModuleTable table;
    return table;
}

bool ValidNumber(int number) {
    return number >= 0 && number < CResourceManager::kModuleCount;
}

} // namespace

CResourceManager::CResourceManager() : m_locked(false), m_selected(false), m_savedHandle(nullptr) {
    TRACE_CALL("CResourceManager::CResourceManager\n");
}

CResourceManager::CResourceManager(int number) : m_locked(false), m_selected(false), m_savedHandle(nullptr) {
    TRACE_CALL("CResourceManager::CResourceManager\n");
    ModuleTable& table = Table();
    if (!ValidNumber(number) || !table.entries[static_cast<size_t>(number)].handle) {
        TRACE_ERROR("No DLL has been assigned to this resource ID\n");
        throw CResourceManagerException();
    }
    bool locked = false;
    try {
        // Wait can report failure by its result or by an exception; both end in the same trace and
        // CResourceManagerException.
        locked = table.lock.Wait(kSelectionTimeout);
    } catch (const CBaseException&) {
        locked = false;
    }
    if (!locked) {
        TRACE_ERROR("Resource manager unable to access locked resource\n");
        throw CResourceManagerException();
    }
    // Each throw above happens before the lock is held. This matters because the destructor does
    // not run for an object whose constructor throws, and the mutex would stay locked.
    m_locked = true;
    m_savedHandle = AfxGetResourceHandle();
    m_selected = true;
    AfxSetResourceHandle(table.entries[static_cast<size_t>(number)].handle);
}

CResourceManager::~CResourceManager() {
    TRACE_CALL("CResourceManager::~CResourceManager\n");
    // The handle goes back before the mutex is released, so the thread that selects next does not
    // save this object's module as its previous one.
    if (m_selected && m_savedHandle)
        AfxSetResourceHandle(m_savedHandle);
    if (m_locked) {
        // An exception leaving a destructor would end the program, so a failed release is only
        // traced.
        try {
            Table().lock.Release();
        } catch (...) {
            TRACE_ERROR("CResourceManager::~CResourceManager -> Unable to unlock the resource\n");
        }
    }
}

void CResourceManager::SetResourceHandle(int number, HINSTANCE handle) {
    TRACE_CALL("CResourceManager::SetResourceHandle\n");
    ModuleTable& table = Table();
    if (!ValidNumber(number) || table.entries[static_cast<size_t>(number)].handle) {
        TRACE_ERROR("Resource handle already used\n");
        throw CResourceManagerException();
    }
    table.entries[static_cast<size_t>(number)] = {handle, false};
}

void CResourceManager::LoadDLL(int number, const CString& file) {
    TRACE_CALL("CResourceManager::LoadDLL\n");
    ModuleTable& table = Table();
    // Checked before loading, so that a refused entry leaves no library loaded behind it.
    if (!ValidNumber(number) || table.entries[static_cast<size_t>(number)].handle) {
        TRACE_ERROR("Resource handle already used\n");
        throw CResourceManagerException();
    }
    // If the load throws, the assignment does not take place and the entry stays empty.
    table.entries[static_cast<size_t>(number)] = {LoadDLL(file), true};
}

HINSTANCE CResourceManager::LoadDLL(const CString& file) {
    TRACE_CALL("CResourceManager::LoadDLL\n");
    HINSTANCE module = LoadLibraryA(file);
    if (!module) {
        TRACE_ERROR("CResourceManager::LoadDLL -> Error loading %s\n", static_cast<LPCTSTR>(file));
        ShowProgramMessage(kUnableToLoadDLL);
        throw CResourceManagerException();
    }
    return module;
}

void CResourceManager::UnloadDLL(int number) {
    TRACE_CALL("CResourceManager::UnloadDLL\n");
    if (!ValidNumber(number))
        return;
    auto& entry = Table().entries[static_cast<size_t>(number)];
    // A handle stored by SetResourceHandle is only forgotten here, not freed.
    if (entry.handle && entry.loaded)
        FreeLibrary(entry.handle);
    entry = {};
}

void CResourceManager::UnloadAllDLLs() {
    TRACE_CALL("CResourceManager::UnloadAllDLLs\n");
    for (int number = 1; number < kModuleCount; ++number)
        UnloadDLL(number);
}

CString CResourceManager::LibraryString(UINT id) {
    CString text;
    try {
        CResourceManager strings(1);
        text.LoadString(id);
    } catch (const CResourceManagerException&) {
    }
    return text;
}

CString resources::LoadLibraryString(UINT id) {
    CResourceManager strings(1);
    CString text;
    // Unlike in LibraryString, an absent or empty string throws here, and a failed selection
    // passes on to the caller.
    if (!text.LoadString(id) || text.IsEmpty())
        throw CResourceManagerException();
    return text;
}

void CResourceManager::ShowProgramMessage(UINT id) {
    const HINSTANCE previous = AfxGetResourceHandle();
    // AfxMessageBox looks the text up in the current resource module, which may be a look or
    // string library at this point.
    AfxSetResourceHandle(AfxGetInstanceHandle());
    AfxMessageBox(id, MB_ICONSTOP);
    if (previous)
        AfxSetResourceHandle(previous);
}
