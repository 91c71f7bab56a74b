// A path string with the C run-time's split into drive, directory, name and extension: reads and replaces
// parts, and tells whether a file name can be used.
//
// A path whose parts do not fit the run-time's limits (drive 3, directory, name and extension 256 characters
// each, the joined path 259) is not split: the part getters give empty texts and the setters leave the path
// as it is, with an error trace.
#pragma once

#include <afx.h>

class CPath {
public:
    CPath();
    CPath(LPCTSTR path);
    CPath& operator=(const CPath& other);
    CPath& operator=(LPCTSTR path);

    operator LPCTSTR() const { return m_path; }

    void GetDrive(CString& drive) const;         // "C", without the colon
    void GetDirectory(CString& directory) const; // "\Video", without the trailing backslash ("\" stays)
    void GetFileName(CString& fileName) const;   // "clip.avi"
    void GetExtension(CString& extension) const; // "avi", without the dot

    void SetFileName(LPCTSTR fileName);
    // "C:\Video\clip.avi" with "Week 1" becomes "C:\Video\Week 1\clip.avi".
    void AppendDirectory(LPCTSTR directory);
    void AddBackslash();
    void SetToSystemDirectory();

    // True when something of this name exists, or when a file of this name can be created (it is created and
    // deleted again). False for a name with wildcard characters or other characters a name cannot hold.
    bool IsValid() const;

private:
    struct Parts {
        CString drive, directory, name, extension;
    };
    bool Split(Parts& parts, const char* operation) const;
    void Join(const Parts& parts, const char* operation);

    CString m_path;
};
