// The installed look libraries: files "KestoBmp*.dll" in the program's folder.
#pragma once

#include "resources/BitmapDLLInfo.h"
#include "resources/ResourceManager.h"

#include <vector>

class CBitmapDLLsManager : public CResourceManager {
public:
    CBitmapDLLsManager();
    ~CBitmapDLLsManager() override;

    // The installed look libraries in the order the folder lists them, each with its string 6 (trailing white
    // space removed) or its file name as display name. A library that does not load is skipped. With none
    // installed, shows the program's message 103 and throws CResourceManagerException.
    std::vector<CBitmapDLLInfo> ScanForDLLs();

    // True when fileName (a bare file name, as kept in "Bitmaps DLL") names one of the installed look
    // libraries; fullPath then gets its path in the program's folder.
    static bool IsInstalledLookLibrary(const CString& fileName, CString* fullPath = nullptr);

    // Loads a look library named by a setting into entry `number`, from the program's folder only. A name
    // that is not an installed look library (another file, a path, a pattern) is refused like a library that
    // does not load: traced, message 101, CResourceManagerException.
    void LoadLookDLL(int number, const CString& fileName);

private:
    // The program's folder, without the trailing backslash.
    static CString ProgramFolder();
};
