// The resource-module table of a test filled as the program fills it at start-up: the outside controls enabled,
// the program's own resources as module 0, the string library as 1, a look library as 2; and emptied again.
#pragma once

#include "resources/ResourceManager.h"

#include "mfc/AfxGlobals.h"
#include "mfc/COleControlContainer.h"

namespace moduletest {

inline const char kInstallFolder[] = "C:\\Program Files\\Vorkel\\Telvio\\";

// look: a look library's file in the installed folder, or nullptr for none.
inline void LoadProgramModules(const char* look = "KestoBmpVorkel.dll") {
    // Templates place the outside controls by class identifier, as the program enables at start-up.
    AfxEnableControlContainer();
    CResourceManager table;
    table.SetResourceHandle(0, AfxGetResourceHandle());
    table.LoadDLL(1, CString(kInstallFolder) + "KestoStr.dll");
    if (look)
        table.LoadDLL(2, CString(kInstallFolder) + look);
}

inline void UnloadProgramModules() {
    CResourceManager table;
    table.UnloadAllDLLs();
    table.UnloadDLL(0);
}

// The look library of module 2 replaced, as a look change does.
inline void SwitchLook(const char* file) {
    CResourceManager table;
    table.UnloadDLL(2);
    table.LoadDLL(2, CString(kInstallFolder) + file);
}

} // namespace moduletest
