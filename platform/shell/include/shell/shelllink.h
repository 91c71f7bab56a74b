// Shell links: a small ".lnk" file naming a program (its Windows path, arguments, working folder and a
// description), made and read through the shell-link object (CLSID_ShellLink) with IShellLinkA and IPersistFile.
//
// The object lives in the shell's link module, an in-process server the install step registers. The file is
// text: a "[ShellLink]" line, then "Name=value" lines for Target, Arguments, WorkingDirectory and Description,
// each value on one line; Load takes files of at most 64 KiB.
#pragma once

#include "com/objbase.h"
#include "com/objidl.h"

// {00021401-0000-0000-C000-000000000046}
inline constexpr CLSID CLSID_ShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {000214EE-0000-0000-C000-000000000046}
inline constexpr IID IID_IShellLinkA = {0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {0000010B-0000-0000-C000-000000000046}
inline constexpr IID IID_IPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

#define SLGP_SHORTPATH 0x0001
#define SLGP_UNCPRIORITY 0x0002
#define SLGP_RAWPATH 0x0004

// The texts are copied; a getter fills at most cch characters with the terminator and answers E_INVALIDARG for a
// null buffer or a size under 1. Setting a null text answers E_INVALIDARG.
struct IShellLinkA : public IUnknown {
    // pfd must be null (no find data is kept).
    STDMETHOD(GetPath)(LPSTR pszFile, int cch, void* pfd, DWORD fFlags) PURE;
    STDMETHOD(GetDescription)(LPSTR pszName, int cch) PURE;
    STDMETHOD(SetDescription)(LPCSTR pszName) PURE;
    STDMETHOD(GetWorkingDirectory)(LPSTR pszDir, int cch) PURE;
    STDMETHOD(SetWorkingDirectory)(LPCSTR pszDir) PURE;
    STDMETHOD(GetArguments)(LPSTR pszArgs, int cch) PURE;
    STDMETHOD(SetArguments)(LPCSTR pszArgs) PURE;
    STDMETHOD(SetPath)(LPCSTR pszFile) PURE;

protected:
    ~IShellLinkA() = default;
};
typedef IShellLinkA IShellLink;
#define IID_IShellLink IID_IShellLinkA

#ifndef TELVIO_IPERSISTFILE_DECLARED
#define TELVIO_IPERSISTFILE_DECLARED
// Save with a null name writes to the file last loaded or saved; Save answers the file system's error as an
// HRESULT (HRESULT_FROM_WIN32). Load: STG_E_FILENOTFOUND for a missing file, E_FAIL for one that is no link.
struct IPersistFile : public IPersist {
    STDMETHOD(IsDirty)() PURE;
    STDMETHOD(Load)(LPCOLESTR pszFileName, DWORD dwMode) PURE;
    STDMETHOD(Save)(LPCOLESTR pszFileName, BOOL fRemember) PURE;
    STDMETHOD(SaveCompleted)(LPCOLESTR pszFileName) PURE;
    STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName) PURE;

protected:
    ~IPersistFile() = default;
};
#endif

#ifndef STG_E_FILENOTFOUND
#define STG_E_FILENOTFOUND static_cast<HRESULT>(0x80030002L)
#endif
