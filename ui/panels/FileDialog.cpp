/*
 * Turns a request into the system dialog's structure, shows the dialog and writes the choice back
 * into the same request. Opening and saving share Run and differ only in the system call made.
 * When that call returns false the request is left as it was.
 */
#include "FileDialog.h"

#include "shell/commdlg.h"

#include <cstring>
#include <string>

namespace {

bool Run(CFileDialogRequest& request, bool save) {
    std::string filter;
    for (const auto& [description, pattern] : request.filters) {
        filter.append(description).push_back('\0');
        filter.append(pattern).push_back('\0');
    }
    // The list ends with an empty entry: "Text" and "*.txt" become Text\0*.txt\0\0.
    filter.push_back('\0');
    std::vector<char> buffer(request.bufferSize, '\0');
    // Copying at most one less than the size keeps the last byte zero; a longer name is cut.
    std::strncpy(buffer.data(), request.fileName, buffer.size() - 1);

    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = request.owner;
    ofn.lpstrFilter = request.filters.empty() ? nullptr : filter.c_str();
    ofn.nFilterIndex = static_cast<DWORD>(request.filterIndex);
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.lpstrInitialDir = request.initialDir.IsEmpty() ? nullptr : static_cast<LPCSTR>(request.initialDir);
    ofn.lpstrTitle = request.title.IsEmpty() ? nullptr : static_cast<LPCSTR>(request.title);
    ofn.lpstrDefExt = request.defaultExtension.IsEmpty() ? nullptr : static_cast<LPCSTR>(request.defaultExtension);
    ofn.Flags = request.flags;
    if (!(save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn)))
        return false;
    request.filterIndex = static_cast<int>(ofn.nFilterIndex);
    request.files.clear();
    // One path, or (a multiple selection) the folder and then each file's name, each ended by a zero.
    const char* first = buffer.data();
    const char* next = first + std::strlen(first) + 1;
    // C:\Music\0a.mp3\0b.mp3\0\0 gives C:\Music\a.mp3 and C:\Music\b.mp3. A single file has
    // nothing after its first zero and takes the other branch.
    if ((request.flags & OFN_ALLOWMULTISELECT) && next < buffer.data() + buffer.size() && *next) {
        CString folder(first);
        if (folder.Right(1) != "\\")
            folder += "\\";
        for (; next < buffer.data() + buffer.size() && *next; next += std::strlen(next) + 1)
            request.files.push_back(folder + next);
        request.fileName = request.files.front();
    } else {
        request.fileName = first;
        request.files.push_back(request.fileName);
    }
    return true;
}

} // namespace

bool RunOpenFileDialog(CFileDialogRequest& request) {
    return Run(request, false);
}

bool RunSaveFileDialog(CFileDialogRequest& request) {
    return Run(request, true);
}
