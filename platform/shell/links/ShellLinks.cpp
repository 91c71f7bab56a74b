// The shell-link object: IShellLinkA over the link's texts, IPersistFile over its file.
#include "ShellLinkFile.h"

#include "com/refcounted.h"
#include "com/server.h"
#include "shell/shelllink.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Counts the live ShellLink objects through their constructor and destructor, and is handed to the
// class factory as well. DllCanUnloadNow reads it, so an object made without counting could lose
// its code while in use.
std::atomic<LONG> g_serverCount{0};

// Registering and unregistering both work from this one record, so what one writes the other can
// find again.
const telvio::com::ClassRegistration kRegistration = {CLSID_ShellLink, "Shortcut", nullptr, nullptr, "Apartment"};

// Puts the low 16 bits of a Win32 error under the Win32 facility: 5 becomes 0x80070005. An error
// of 0 says nothing about the cause and becomes E_FAIL; Save passes 0 when a write succeeds but
// comes up short.
HRESULT FromWin32(DWORD error) {
    return error == 0 ? E_FAIL : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}

// File names come as UTF-16; the file system's names are code page 1252, which holds U+0000-U+00FF as they are.
bool ToAnsi(LPCOLESTR wide, std::string& out) {
    if (!wide)
        return false;
    out.clear();
    for (const OLECHAR* p = wide; *p; ++p)
        out += *p < 0x100 ? static_cast<char>(*p) : '?';
    // An empty name fails like a null one, and Load and Save answer both with E_INVALIDARG.
    return !out.empty();
}

HRESULT CopyOut(const std::string& text, LPSTR buffer, int cch) {
    if (!buffer || cch < 1)
        return E_INVALIDARG;
    // One place is kept for the terminator, and a longer text is cut without an error: "C:\App"
    // with cch 4 copies 3 characters, "C:\", and still answers S_OK.
    const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(cch - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return S_OK;
}

using ShellLinkBase = telvio::com::RefCounted<telvio::com::Answers<IShellLinkA, IID_IShellLinkA>,
                                              telvio::com::Answers<IPersistFile, IID_IPersistFile, IID_IPersist>>;

// Holds the link's texts in memory. The setters change only data_ and mark it dirty; the file is
// touched by Load and Save alone, which go through the parser and formatter of the link text.
class ShellLink final : public ShellLinkBase {
public:
    static HRESULT Create(IUnknown*, REFIID riid, void** ppv) {
        return telvio::com::QueryNewObject(new ShellLink, riid, ppv);
    }

    // IShellLinkA
    STDMETHODIMP GetPath(LPSTR pszFile, int cch, void* pfd, DWORD) override {
        if (pfd)
            return E_INVALIDARG;
        const HRESULT hr = CopyOut(data_.target, pszFile, cch);
        // An empty target still writes an empty string to the buffer, but S_FALSE tells the caller
        // that there is no path.
        return SUCCEEDED(hr) && data_.target.empty() ? S_FALSE : hr;
    }
    STDMETHODIMP GetDescription(LPSTR pszName, int cch) override { return CopyOut(data_.description, pszName, cch); }
    STDMETHODIMP SetDescription(LPCSTR pszName) override { return Set(data_.description, pszName); }
    STDMETHODIMP GetWorkingDirectory(LPSTR pszDir, int cch) override {
        return CopyOut(data_.workingDirectory, pszDir, cch);
    }
    STDMETHODIMP SetWorkingDirectory(LPCSTR pszDir) override { return Set(data_.workingDirectory, pszDir); }
    STDMETHODIMP GetArguments(LPSTR pszArgs, int cch) override { return CopyOut(data_.arguments, pszArgs, cch); }
    STDMETHODIMP SetArguments(LPCSTR pszArgs) override { return Set(data_.arguments, pszArgs); }
    STDMETHODIMP SetPath(LPCSTR pszFile) override { return Set(data_.target, pszFile); }

    // IPersistFile
    STDMETHODIMP GetClassID(CLSID* pClassID) override {
        if (!pClassID)
            return E_POINTER;
        *pClassID = CLSID_ShellLink;
        return S_OK;
    }
    // S_OK means changed since the last Load or remembered Save; S_FALSE, a success code too,
    // means unchanged, so SUCCEEDED cannot tell them apart.
    STDMETHODIMP IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
    STDMETHODIMP Load(LPCOLESTR pszFileName, DWORD) override {
        std::string path;
        if (!ToAnsi(pszFileName, path))
            return E_INVALIDARG;
        HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return STG_E_FILENOTFOUND;
        const DWORD size = ::GetFileSize(file, nullptr);
        if (size == INVALID_FILE_SIZE || size > telvio::shell::kMaxShellLinkFile) {
            ::CloseHandle(file);
            return E_FAIL;
        }
        std::vector<char> text(size);
        DWORD read = 0;
        // An empty file skips the read, leaving `read` at 0; the parser then refuses it for want
        // of a header.
        const BOOL ok = size == 0 || ::ReadFile(file, text.data(), size, &read, nullptr);
        ::CloseHandle(file);
        telvio::shell::ShellLinkData data;
        if (!ok || read != size || !telvio::shell::ParseShellLinkFile(text.data(), read, data))
            return E_FAIL;
        // The object changes only after the whole file has been read and parsed, so a failed Load
        // keeps the earlier texts, file name and dirty state.
        data_ = std::move(data);
        file_ = path;
        dirty_ = false;
        return S_OK;
    }
    STDMETHODIMP Save(LPCOLESTR pszFileName, BOOL fRemember) override {
        // A null name falls back to the remembered file; with none remembered the path stays empty
        // and is refused below.
        std::string path = file_;
        if (pszFileName && !ToAnsi(pszFileName, path))
            return E_INVALIDARG;
        if (path.empty())
            return E_INVALIDARG;
        const std::string text = telvio::shell::FormatShellLinkFile(data_);
        HANDLE file =
            ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return FromWin32(::GetLastError());
        DWORD written = 0;
        const BOOL ok = ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        // Taken before CloseHandle, which may change the thread's last error.
        const DWORD error = ok ? 0 : ::GetLastError();
        ::CloseHandle(file);
        if (!ok || written != text.size()) {
            ::DeleteFileA(path.c_str()); // no half link is left behind
            return FromWin32(error);
        }
        // Saving under another name without fRemember writes a copy: the object keeps its own file
        // name and stays dirty if it was.
        if (fRemember || !pszFileName) {
            file_ = path;
            dirty_ = false;
        }
        return S_OK;
    }
    STDMETHODIMP SaveCompleted(LPCOLESTR) override { return S_OK; }
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName) override {
        if (!ppszFileName)
            return E_POINTER;
        *ppszFileName = nullptr;
        if (file_.empty())
            return S_FALSE;
        // The caller owns this block and frees it with CoTaskMemFree; the extra element is for the
        // terminator.
        auto* wide = static_cast<LPOLESTR>(::CoTaskMemAlloc((file_.size() + 1) * sizeof(OLECHAR)));
        if (!wide)
            return E_OUTOFMEMORY;
        // Going through unsigned char keeps bytes above 127 right: 0xE9 becomes U+00E9, where a
        // signed char would widen to 0xFFE9.
        for (std::size_t i = 0; i < file_.size(); ++i)
            wide[i] = static_cast<unsigned char>(file_[i]);
        wide[file_.size()] = 0;
        *ppszFileName = wide;
        return S_OK;
    }

private:
    ShellLink() { ++g_serverCount; }
    ~ShellLink() override { --g_serverCount; }

    // Shared by the setters. An empty text is accepted and clears the field, and setting the same
    // text again still marks the link dirty.
    HRESULT Set(std::string& field, LPCSTR text) {
        if (!text)
            return E_INVALIDARG;
        field = text;
        dirty_ = true;
        return S_OK;
    }

    telvio::shell::ShellLinkData data_;
    // Empty until a Load succeeds or a Save is remembered; GetCurFile then answers S_FALSE.
    std::string file_;
    bool dirty_ = false;
};

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // The output is already null here, so a request for another class leaves no stale pointer
    // behind.
    if (IsEqualCLSID(rclsid, CLSID_ShellLink))
        return telvio::com::ClassFactory::Create(&ShellLink::Create, &g_serverCount, riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return g_serverCount.load() == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return telvio::com::RegisterInprocServer(reinterpret_cast<const void*>(&DllRegisterServer), kRegistration);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return telvio::com::UnregisterInprocServer(kRegistration);
}
