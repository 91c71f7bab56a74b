// The process-wide table of resource modules, and the scoped selection of one of them as the module the
// framework loads its resources from.
//
// Module numbers: 0 the program's own module, 1 the string library, 2 the current look library; 3 to 9 are
// free. Selections serialise across threads through one process-wide mutex (waited for up to 5000 ms) and nest
// on one thread: each selection puts back, when it ends, the module that was current when it began.
#pragma once

#include <afx.h>

class CResourceManager {
public:
    static constexpr int kModuleCount = 10;

    // No selection; used to fill and empty the table.
    CResourceManager();
    // Selects module `number` for the object's lifetime. Throws CResourceManagerException when the entry is
    // empty or another thread holds a selection for more than 5000 ms.
    explicit CResourceManager(int number);
    // Ends the selection, if this object made one.
    virtual ~CResourceManager();
    CResourceManager(const CResourceManager&) = delete;
    CResourceManager& operator=(const CResourceManager&) = delete;

    // Stores a module loaded elsewhere in an empty entry; the table never frees it.
    void SetResourceHandle(int number, HINSTANCE handle);
    // Loads a library into an empty entry.
    void LoadDLL(int number, const CString& file);
    // Loads a library without storing it. A failure shows the program's message 101 and throws.
    HINSTANCE LoadDLL(const CString& file);
    // Frees the library of the entry (if the table loaded it) and empties the entry.
    void UnloadDLL(int number);
    // Frees the libraries of entries 1 to 9; entry 0 is never freed.
    void UnloadAllDLLs();

    // A text of the string library (entry 1); empty when the library cannot be selected.
    static CString LibraryString(UINT id);

protected:
    // Shows a message of the program's own string table with the stop icon; the current resource module is
    // put back afterwards.
    static void ShowProgramMessage(UINT id);

private:
    bool m_locked;
    bool m_selected;
    HINSTANCE m_savedHandle;
};

namespace resources {

// A string of the string library; throws CResourceManagerException when it has none.
CString LoadLibraryString(UINT id);

} // namespace resources
