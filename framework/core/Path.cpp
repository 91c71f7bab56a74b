#include "core/Path.h"

#include "core/LogError.h"

namespace {

void RemoveLeading(CString& text, char c) {
    if (!text.IsEmpty() && text[0] == c)
        text.Delete(0);
}

void RemoveTrailing(CString& text, char c) {
    if (!text.IsEmpty() && text[text.GetLength() - 1] == c)
        text.Delete(text.GetLength() - 1);
}

void RemoveLeadingBackslash(CString& text) {
    if (text.GetLength() > 1 && text[0] == '\\')
        text.Delete(0);
}

void RemoveTrailingBackslash(CString& text) {
    // The length test keeps a lone backslash, which is the root folder and not a separator to
    // strip.
    if (text.GetLength() > 1 && text[text.GetLength() - 1] == '\\')
        text.Delete(text.GetLength() - 1);
}

void AddTrailingBackslash(CString& text) {
    if (text.IsEmpty() || text[text.GetLength() - 1] != '\\')
        text += '\\';
}

// Characters no Windows file name holds; a colon only as the drive's.
bool HasInvalidCharacters(const CString& path) {
    for (int i = 0; i < path.GetLength(); ++i) {
        // Unsigned, so that characters above 127 do not turn negative and count as control
        // characters below 32.
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c < 32 || c == '*' || c == '?' || c == '<' || c == '>' || c == '|' || c == '"' || (c == ':' && i != 1))
            return true;
    }
    return false;
}

} // namespace

CPath::CPath() {
    TRACE_CALL("CPath::CPath\n");
}

CPath::CPath(LPCTSTR path) : m_path(path) {
    TRACE_CALL("CPath::CPath\n");
}

CPath& CPath::operator=(const CPath& other) {
    TRACE_CALL("CPath::operator=\n");
    if (this != &other)
        m_path = other.m_path;
    return *this;
}

CPath& CPath::operator=(LPCTSTR path) {
    TRACE_CALL("CPath::operator=\n");
    m_path = path;
    return *this;
}

bool CPath::Split(Parts& parts, const char* operation) const {
    char drive[_MAX_DRIVE], directory[_MAX_DIR], name[_MAX_FNAME], extension[_MAX_EXT];
    if (_splitpath_s(m_path, drive, sizeof drive, directory, sizeof directory, name, sizeof name, extension,
                     sizeof extension) != 0) {
        TRACE_ERROR("CPath::%s -> a part of the path is too long\n", operation);
        return false;
    }
    parts = Parts{drive, directory, name, extension};
    return true;
}

void CPath::Join(const Parts& parts, const char* operation) {
    char path[_MAX_PATH];
    if (_makepath_s(path, sizeof path, parts.drive, parts.directory, parts.name, parts.extension) != 0) {
        TRACE_ERROR("CPath::%s -> the path would be too long\n", operation);
        return;
    }
    m_path = path;
}

void CPath::GetDrive(CString& drive) const {
    TRACE_CALL("CPath::GetDrive\n");
    Parts parts;
    // A failed split empties the caller's string rather than leaving its earlier content there.
    drive = Split(parts, "GetDrive") ? parts.drive : CString();
    RemoveTrailing(drive, ':');
}

void CPath::GetDirectory(CString& directory) const {
    TRACE_CALL("CPath::GetDirectory\n");
    Parts parts;
    directory = Split(parts, "GetDirectory") ? parts.directory : CString();
    RemoveTrailingBackslash(directory);
}

void CPath::GetFileName(CString& fileName) const {
    TRACE_CALL("CPath::GetFileName\n");
    Parts parts;
    if (!Split(parts, "GetFileName")) {
        fileName.Empty();
        return;
    }
    RemoveLeading(parts.extension, '.');
    fileName = parts.name;
    // The dot is put back only with an extension behind it, so an extension that was a lone dot
    // leaves none.
    if (!parts.extension.IsEmpty())
        fileName += "." + parts.extension;
}

void CPath::GetExtension(CString& extension) const {
    TRACE_CALL("CPath::GetExtension\n");
    Parts parts;
    extension = Split(parts, "GetExtension") ? parts.extension : CString();
    RemoveLeading(extension, '.');
}

void CPath::SetFileName(LPCTSTR fileName) {
    TRACE_CALL("CPath::SetFileName\n");
    Parts parts;
    if (!Split(parts, "SetFileName"))
        return;
    parts.name = fileName;
    // The new name brings its own extension: with new.mpg for clip.avi, keeping the old one would
    // give new.mpg.avi.
    parts.extension.Empty();
    Join(parts, "SetFileName");
}

void CPath::AppendDirectory(LPCTSTR directory) {
    TRACE_CALL("CPath::AppendDirectory\n");
    CString text(directory);
    if (text.IsEmpty())
        return;
    RemoveLeadingBackslash(text);
    AddTrailingBackslash(text);
    Parts parts;
    if (!Split(parts, "AppendDirectory"))
        return;
    AddTrailingBackslash(parts.directory);
    parts.directory += text;
    Join(parts, "AppendDirectory");
}

void CPath::AddBackslash() {
    TRACE_CALL("CPath::AddBackslash\n");
    AddTrailingBackslash(m_path);
}

void CPath::SetToSystemDirectory() {
    TRACE_CALL("CPath::SetToSystemDirectory\n");
    char directory[MAX_PATH];
    const UINT length = GetSystemDirectoryA(directory, sizeof directory);
    // For a buffer that is too small the call returns the size it needs, so a length at or above
    // the buffer's also means there is no usable text.
    if (length == 0 || length >= sizeof directory) {
        TRACE_ERROR("CPath::SetToSystemDirectory -> GetSystemDirectory failed\n");
        return;
    }
    m_path = directory;
    AddTrailingBackslash(m_path);
}

bool CPath::IsValid() const {
    TRACE_CALL("CPath::IsValid\n");
    // A wildcard would make the search below answer for whatever matches the pattern.
    if (m_path.IsEmpty() || HasInvalidCharacters(m_path))
        return false;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(m_path, &data);
    if (find != INVALID_HANDLE_VALUE) {
        FindClose(find);
        return true;
    }
    // CREATE_NEW fails on an existing name, so a file that appeared since the search is neither
    // overwritten nor deleted. The result is also false when the folder is missing or cannot be
    // written.
    HANDLE file = CreateFileA(m_path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // The file was opened without sharing, so the delete would fail while this handle is open.
    CloseHandle(file);
    DeleteFileA(m_path);
    return true;
}
