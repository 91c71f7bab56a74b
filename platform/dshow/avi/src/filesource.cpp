// File Source (Async): serves a file to a parser through IAsyncReader. The type it offers comes from the
// caller, or from the file's first bytes (RIFF AVI, RIFF WAVE); RenderFile finds it by extension and by
// those check bytes in the registry.
#include "dshow/asyncrdr.h"
#include "dshow/avifilters.h"
#include "dshow/vfwmsgs.h"

#include "avifilters_util.h"

#include <windows.h>

#include <cstring>
#include <string>

using telvio::dshow::avifilters::NarrowName;
using telvio::dshow::avifilters::WideName;

namespace {

// {E436EB8B-524F-11CE-9F53-0020AF0BA770}
constexpr GUID kSubtypeWave = {0xE436EB8B, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

const AMOVIESETUP_MEDIATYPE kSourceTypes[] = {{&MEDIATYPE_Stream, &GUID_NULL}};
const AMOVIESETUP_PIN kSourcePins[] = {
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kSourceTypes}};

// A file read through the platform's file API.
class CFileStream : public CAsyncStream {
public:
    ~CFileStream() override { Close(); }
    // A failed open leaves the stream closed with size 0, because Close has already reset both;
    // IsOpen stays false and Load can be tried again.
    HRESULT Open(const std::string& path) {
        Close();
        // FILE_SHARE_WRITE lets the file be opened while someone still holds it for writing, as
        // the File Writer does after Stop; without it the open would fail with a sharing
        // violation.
        m_file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_file == INVALID_HANDLE_VALUE)
            return HRESULT_FROM_WIN32(GetLastError());
        LARGE_INTEGER size{};
        GetFileSizeEx(m_file, &size);
        m_size = size.QuadPart;
        m_position = 0;
        return S_OK;
    }
    void Close() {
        if (m_file != INVALID_HANDLE_VALUE)
            CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
        m_size = 0;
    }
    bool IsOpen() const { return m_file != INVALID_HANDLE_VALUE; }
    // Only notes the position; Read moves the file itself. The end is a legal position: in a
    // 100-byte file 100 is taken and 101 is not. A refusal is S_FALSE, which FAILED() does not
    // catch, so callers have to compare with S_OK.
    HRESULT SetPointer(LONGLONG llPos) override {
        if (llPos < 0 || llPos > m_size)
            return S_FALSE;
        m_position = llPos;
        return S_OK;
    }
    HRESULT Read(PBYTE pbBuffer, DWORD dwBytesToRead, BOOL, LPDWORD pdwBytesRead) override {
        *pdwBytesRead = 0;
        if (!IsOpen())
            return E_UNEXPECTED;
        LARGE_INTEGER at;
        at.QuadPart = m_position;
        if (!SetFilePointerEx(m_file, at, nullptr, FILE_BEGIN))
            return HRESULT_FROM_WIN32(GetLastError());
        DWORD total = 0;
        // ReadFile may deliver less than asked, so the loop goes on until the buffer is full or a
        // successful read of 0 bytes marks the end of the file. Asking for 12 bytes of a 5-byte
        // file gives a count of 5 and S_FALSE. An error on the way leaves the count at 0 and
        // m_position where it was.
        while (total < dwBytesToRead) {
            DWORD got = 0;
            if (!ReadFile(m_file, pbBuffer + total, dwBytesToRead - total, &got, nullptr))
                return HRESULT_FROM_WIN32(GetLastError());
            if (got == 0)
                break;
            total += got;
        }
        m_position += total;
        *pdwBytesRead = total;
        return total == dwBytesToRead ? S_OK : S_FALSE;
    }
    LONGLONG Size(LONGLONG* pSizeAvailable) override {
        if (pSizeAvailable)
            *pSizeAvailable = m_size;
        return m_size;
    }
    DWORD Alignment() override { return 1; }
    // SetPointer and Read share m_position and take no lock of their own; whoever pairs them from
    // several threads must hold this one across both calls.
    void Lock() override { m_lock.Lock(); }
    void Unlock() override { m_lock.Unlock(); }

private:
    CCritSec m_lock;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    LONGLONG m_size = 0;
    LONGLONG m_position = 0;
};

// The stream is a base of its own so that it exists before the reader that uses it.
struct FileStreamHolder {
    CFileStream m_file;
};

// Bases are built in the order listed and destroyed in reverse, so m_file also outlives the
// CAsyncReader that was given its address. Keep FileStreamHolder first.
class CFileSourceAsync : private FileStreamHolder, public CAsyncReader, public IFileSourceFilter {
public:
    CFileSourceAsync(LPUNKNOWN pUnk, HRESULT* phr)
        : CAsyncReader(TEXT("File Source (Async)"), pUnk, &m_file, phr, CLSID_AsyncReader) {}

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IFileSourceFilter)
            return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
        return CAsyncReader::NonDelegatingQueryInterface(riid, ppv);
    }
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_FileSourceSetup; }

    // m_name and m_mt are set only after the file has opened, so a failed Load leaves them as they
    // were. Unknown contents are no error here: an empty file loads with S_OK and the subtype
    // GUID_NULL.
    STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override {
        if (!pszFileName)
            return E_POINTER;
        CAutoLock lock(&m_csFilter);
        if (m_file.IsOpen())
            return E_UNEXPECTED; // one file per filter
        HRESULT hr = m_file.Open(NarrowName(pszFileName));
        if (FAILED(hr))
            return hr;
        m_name = WideName(pszFileName);
        m_mt.InitMediaType();
        m_mt.SetType(&MEDIATYPE_Stream);
        // A caller's type wins without a look at the file; only its two GUIDs are taken over, not
        // its format block.
        if (pmt) {
            m_mt.SetType(&pmt->majortype);
            m_mt.SetSubtype(&pmt->subtype);
        } else {
            // Bytes 0 to 3 must be "RIFF" and bytes 8 to 11 name the form; bytes 4 to 7 hold a
            // size and are not compared. The test for got == 12 keeps a shorter file from
            // matching.
            BYTE head[12] = {};
            DWORD got = 0;
            m_file.SetPointer(0);
            m_file.Read(head, sizeof head, FALSE, &got);
            m_file.SetPointer(0);
            if (got == 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0)
                m_mt.SetSubtype(&MEDIASUBTYPE_Avi);
            else if (got == 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0)
                m_mt.SetSubtype(&kSubtypeWave);
            else
                m_mt.SetSubtype(&GUID_NULL);
        }
        return S_OK;
    }
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
        if (!ppszFileName)
            return E_POINTER;
        CAutoLock lock(&m_csFilter);
        *ppszFileName = nullptr;
        if (!m_file.IsOpen())
            return E_FAIL;
        HRESULT hr = AMGetWideString(reinterpret_cast<LPCWSTR>(m_name.c_str()), ppszFileName);
        if (SUCCEEDED(hr) && pmt) {
            // Only the two GUIDs are handed out. The zeroed rest means that there is no format
            // block for the caller to free; the name from AMGetWideString is the caller's to free.
            std::memset(pmt, 0, sizeof *pmt);
            pmt->majortype = m_mt.majortype;
            pmt->subtype = m_mt.subtype;
        }
        return hr;
    }

private:
    std::u16string m_name;
};

LONG SetString(HKEY key, const char* name, const std::string& value) {
    // The size of a REG_SZ value counts the terminating zero, so a string of 4 characters is
    // stored as 5 bytes.
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
}

} // namespace

const AMOVIESETUP_FILTER g_FileSourceSetup = {
    &CLSID_AsyncReader, u"File Source (Async)", MERIT_UNLIKELY, 1, kSourcePins, nullptr};

// phr has to come in as a success code: the base constructors write to it when something fails, so
// an old failure left in it would be taken for a new one and the filter deleted.
CUnknown* CreateFileSourceAsync(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* f = new CFileSourceAsync(pUnk, phr);
    if (phr && FAILED(*phr)) {
        delete f;
        return nullptr;
    }
    return f;
}

namespace telvio::dshow {

// Registering stops at the first failure and leaves the keys written so far. Creating a key that
// exists just opens it, so the call can be repeated.
HRESULT RegisterFileSourceTypes(BOOL bRegister) {
    std::string stream = telvio::com::GuidToString(MEDIATYPE_Stream);
    std::string source = telvio::com::GuidToString(CLSID_AsyncReader);
    struct Type {
        const GUID* subtype;
        const char* extension;
        const char* checkBytes; // offset, length, mask, value: "RIFF" at 0 and the form at 8
    } types[] = {{&MEDIASUBTYPE_Avi, ".avi", "0,4,,52494646,8,4,,41564920"},
                 {&kSubtypeWave, ".wav", "0,4,,52494646,8,4,,57415645"}};
    for (const auto& t : types) {
        std::string subtype = telvio::com::GuidToString(*t.subtype);
        std::string typeKey = "Media Type\\" + stream + "\\" + subtype;
        std::string extKey = std::string("Media Type\\Extensions\\") + t.extension;
        if (!bRegister) {
            // The results are not looked at, so a key that is already gone does not keep the
            // others from being deleted.
            RegDeleteKeyA(HKEY_CLASSES_ROOT, typeKey.c_str());
            RegDeleteKeyA(HKEY_CLASSES_ROOT, extKey.c_str());
            continue;
        }
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_CLASSES_ROOT, typeKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            return E_FAIL;
        // rc keeps the first failure and skips the values after it, while the key is closed on
        // either path before rc is examined.
        LONG rc = SetString(key, "0", t.checkBytes);
        if (rc == ERROR_SUCCESS)
            rc = SetString(key, "Source Filter", source);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
        if (RegCreateKeyExA(HKEY_CLASSES_ROOT, extKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return E_FAIL;
        rc = SetString(key, "Source Filter", source);
        if (rc == ERROR_SUCCESS)
            rc = SetString(key, "Media Type", stream);
        if (rc == ERROR_SUCCESS)
            rc = SetString(key, "Subtype", subtype);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
    }
    return S_OK;
}

} // namespace telvio::dshow
