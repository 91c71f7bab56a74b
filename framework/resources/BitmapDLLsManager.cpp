/*
 * Finds look libraries beside the running program and loads them for the resource module table.
 * The scan opens each match briefly, reads its display name and frees it again, so it fills no
 * table entry. Loading by name first passes the name through IsInstalledLookLibrary, then hands
 * the resulting full path to the base class, which stores the module in the numbered entry. Both
 * ways build their paths from ProgramFolder.
 */
#include "resources/BitmapDLLsManager.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

#include "mfc/AfxGlobals.h"

namespace {

const char kLookPrefix[] = "KestoBmp";
const char kLookExtension[] = ".dll";
constexpr UINT kUnableToLoadDLL = 101;
constexpr UINT kNoBitmapDLL = 103;
constexpr UINT kDisplayNameString = 6;

// "KestoBmp" + a name of its own + ".dll", without folder or wildcard.
bool HasLookLibraryName(const CString& fileName) {
    // sizeof counts the terminating zero, so 1 comes off: prefix is 8 and extension 4.
    // KestoBmp.dll, with 12 characters, is refused below; a name needs at least 13, which also
    // keeps the two compared ends from overlapping.
    const int prefix = static_cast<int>(sizeof kLookPrefix) - 1;
    const int extension = static_cast<int>(sizeof kLookExtension) - 1;
    if (fileName.GetLength() <= prefix + extension)
        return false;
    // A separator or colon could lead out of the program's folder, and a wildcard would make
    // FindFirstFileA match some other file.
    for (const char* c = fileName; *c; ++c) {
        if (*c == '\\' || *c == '/' || *c == ':' || *c == '*' || *c == '?')
            return false;
    }
    return fileName.Left(prefix).CompareNoCase(kLookPrefix) == 0 &&
           fileName.Right(extension).CompareNoCase(kLookExtension) == 0;
}

} // namespace

CBitmapDLLsManager::CBitmapDLLsManager() {
    TRACE_CALL("CBitmapDLLsManager::CBitmapDLLsManager\n");
}

CBitmapDLLsManager::~CBitmapDLLsManager() {
    TRACE_CALL("CBitmapDLLsManager::~CBitmapDLLsManager\n");
}

std::vector<CBitmapDLLInfo> CBitmapDLLsManager::ScanForDLLs() {
    TRACE_CALL("CBitmapDLLsManager::ScanForDLLs\n");
    const CString folder = ProgramFolder();
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA(folder + "\\" + kLookPrefix + "*" + kLookExtension, &found);
    if (search == INVALID_HANDLE_VALUE) {
        TRACE_ERROR("No bitmap DLLs available\n");
        ShowProgramMessage(kNoBitmapDLL);
        throw CResourceManagerException();
    }
    std::vector<CBitmapDLLInfo> libraries;
    const HINSTANCE current = AfxGetResourceHandle();
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        const CString fileName = found.cFileName;
        HINSTANCE library = nullptr;
        try {
            // By its full path: a bare name would be searched in other folders too.
            library = LoadDLL(folder + "\\" + fileName);
        } catch (const CResourceManagerException&) {
            TRACE_ERROR("CBitmapDLLsManager::ScanForDLLs -> Bitmap DLL %s is not valid\n",
                        static_cast<LPCTSTR>(fileName));
            // In a do-while loop this goes to the FindNextFileA condition, so the search still
            // advances.
            continue;
        }
        // CString::LoadString reads from the current resource module, so the library has to be
        // current while string 6 is loaded.
        AfxSetResourceHandle(library);
        CString displayName;
        if (!displayName.LoadString(kDisplayNameString))
            displayName = fileName;
        displayName.TrimRight();
        libraries.emplace_back(fileName, displayName);
        // The current module goes back before the library goes away, so it never names a freed module.
        if (current)
            AfxSetResourceHandle(current);
        FreeLibrary(library);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    if (current)
        AfxSetResourceHandle(current);
    return libraries;
}

bool CBitmapDLLsManager::IsInstalledLookLibrary(const CString& fileName, CString* fullPath) {
    TRACE_CALL("CBitmapDLLsManager::IsInstalledLookLibrary\n");
    if (!HasLookLibraryName(fileName))
        return false;
    const CString folder = ProgramFolder();
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA(folder + "\\" + fileName, &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return false;
    // Takes the spelling the folder holds, so kestobmpALPHA.DLL yields a path ending in
    // KestoBmpAlpha.dll when the file is stored that way.
    if (fullPath)
        *fullPath = folder + "\\" + found.cFileName;
    return true;
}

void CBitmapDLLsManager::LoadLookDLL(int number, const CString& fileName) {
    TRACE_CALL("CBitmapDLLsManager::LoadLookDLL\n");
    CString path;
    if (!IsInstalledLookLibrary(fileName, &path)) {
        TRACE_ERROR("CBitmapDLLsManager::LoadLookDLL -> %s is not an installed bitmap DLL\n",
                    static_cast<LPCTSTR>(fileName));
        ShowProgramMessage(kUnableToLoadDLL);
        throw CResourceManagerException();
    }
    // The entry must be empty: the base class throws for an occupied one, so a look change needs
    // UnloadDLL first.
    LoadDLL(number, path);
}

CString CBitmapDLLsManager::ProgramFolder() {
    char path[MAX_PATH] = "";
    const DWORD length = GetModuleFileNameA(AfxGetInstanceHandle(), path, sizeof path);
    // GetModuleFileNameA returns 0 on failure and the buffer size when the path is cut off; both
    // give an empty folder.
    if (length == 0 || length >= sizeof path)
        return CString();
    CString folder(path);
    const int backslash = folder.ReverseFind('\\');
    return backslash < 0 ? CString() : folder.Left(backslash);
}
