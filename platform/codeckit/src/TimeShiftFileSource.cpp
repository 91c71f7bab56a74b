// The time-shift file source: serves a growing file through IAsyncReader, reading only through the read, size
// and seek callbacks it was given. The size callback's answer is the current length; until the recording is
// reported stopped the file counts as growing, and the splitter waits for more rather than ending.
#include "codeckit/codeckit.h"
#include "dshow/asyncrdr.h"
#include "dshow/vfwmsgs.h"

#include "util.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

const AMOVIESETUP_MEDIATYPE kTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kTypes}};

class CCallbackStream : public CAsyncStream {
public:
    // A negative position, or a call before the callbacks are set, is refused without reaching the
    // seek callback.
    HRESULT SetPointer(LONGLONG llPos) override {
        if (!m_seek || llPos < 0)
            return E_UNEXPECTED;
        m_seek(llPos, m_context);
        m_position = llPos;
        return S_OK;
    }
    HRESULT Read(PBYTE pbBuffer, DWORD dwBytesToRead, BOOL, LPDWORD pdwBytesRead) override {
        *pdwBytesRead = 0;
        if (!m_read)
            return E_UNEXPECTED;
        DWORD total = 0;
        // The callback may hand over less than was asked, so it is called again for the rest. For
        // 4096 bytes, answers of 3000 and 1096 give S_OK; answers of 3000 and 0 give S_FALSE with
        // 3000 bytes counted. A negative answer ends the loop just as 0 does.
        while (total < dwBytesToRead) {
            LONG got = m_read(pbBuffer + total, static_cast<LONG>(dwBytesToRead - total), m_context);
            if (got <= 0)
                break;
            total += static_cast<DWORD>(got);
        }
        m_position += total;
        *pdwBytesRead = total;
        return total == dwBytesToRead ? S_OK : S_FALSE;
    }
    LONGLONG Size(LONGLONG* pSizeAvailable) override {
        // The callback is asked afresh on each call, so growth shows at once. Without a callback,
        // or on a negative answer, the length is 0. Total and available are the same number: what
        // is counted can already be read.
        LONGLONG size = m_size ? m_size(m_context) : 0;
        if (size < 0)
            size = 0;
        if (pSizeAvailable)
            *pSizeAvailable = size;
        return size;
    }
    DWORD Alignment() override { return 1; }
    // The lock lets a caller keep SetPointer and the Read after it together. The read callback
    // takes no position, so another seek in between would make it deliver the wrong bytes.
    void Lock() override { m_lock.Lock(); }
    void Unlock() override { m_lock.Unlock(); }

    TSSOURCE_READ m_read = nullptr;
    TSSOURCE_SIZE m_size = nullptr;
    TSSOURCE_SEEK m_seek = nullptr;
    void* m_context = nullptr;

private:
    CCritSec m_lock;
    LONGLONG m_position = 0;
};

// Bases are built in the order they are listed, so holding the stream in a first base makes it
// exist before CAsyncReader is given its address, and keeps it until CAsyncReader is gone. As an
// ordinary member it would be built too late.
struct StreamHolder {
    CCallbackStream m_stream;
};

class CTimeShiftFileSource : private StreamHolder,
                             public CAsyncReader,
                             public IFileSourceFilter,
                             public ITimeShiftFileSource {
public:
    CTimeShiftFileSource(LPUNKNOWN pUnk, HRESULT* phr)
        : CAsyncReader(TEXT("Time Shift File Source"), pUnk, &m_stream, phr, CLSID_TimeShiftFileSource) {
        // This is the type offered until Load is given another one.
        m_mt.SetType(&MEDIATYPE_Stream);
        m_mt.SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
    }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IFileSourceFilter)
            return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
        if (riid == IID_ITimeShiftFileSource)
            return GetInterface(static_cast<ITimeShiftFileSource*>(this), ppv);
        return CAsyncReader::NonDelegatingQueryInterface(riid, ppv);
    }
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_TimeShiftFileSourceSetup; }

    // IFileSourceFilter: the name is kept for GetCurFile; the data comes from the callbacks.
    STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override {
        if (!pszFileName)
            return E_POINTER;
        CAutoLock lock(&m_csFilter);
        // SetCallbacks has to come before Load; otherwise Load fails and the name, type and
        // growing state stay as they were.
        if (!m_stream.m_read || !m_stream.m_size || !m_stream.m_seek)
            return E_UNEXPECTED;
        m_name = telvio::codeckit::WideName(pszFileName);
        if (pmt)
            m_mt = *pmt;
        // Each successful Load starts out as growing, so RecordingStopped has an effect only when
        // called after it.
        m_growing = true;
        return S_OK;
    }
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
        if (!ppszFileName)
            return E_POINTER;
        CAutoLock lock(&m_csFilter);
        // An empty name means that no file has been loaded, and the caller gets a null string with
        // E_FAIL.
        if (m_name.empty()) {
            *ppszFileName = nullptr;
            return E_FAIL;
        }
        if (pmt) {
            // Only the two GUIDs are filled in. The zeroed rest leaves no format block for the
            // caller to free.
            std::memset(pmt, 0, sizeof *pmt);
            pmt->majortype = m_mt.majortype;
            pmt->subtype = m_mt.subtype;
        }
        // The copy is allocated for the caller, who releases it with CoTaskMemFree.
        return AMGetWideString(reinterpret_cast<LPCWSTR>(m_name.c_str()), ppszFileName);
    }

    // ITimeShiftFileSource
    STDMETHODIMP GetCallbacks(TSSOURCE_READ* read, TSSOURCE_SIZE* size, TSSOURCE_SEEK* seek, void** context) override {
        if (!read || !size || !seek || !context)
            return E_POINTER;
        CAutoLock lock(&m_csFilter);
        *read = m_stream.m_read;
        *size = m_stream.m_size;
        *seek = m_stream.m_seek;
        *context = m_stream.m_context;
        return S_OK;
    }
    STDMETHODIMP RecordingStopped() override {
        m_growing = false;
        return S_OK;
    }
    STDMETHODIMP RecordingStarted() override {
        m_growing = true;
        return S_OK;
    }
    STDMETHODIMP IsGrowing(LONG* growing) override {
        if (!growing)
            return E_POINTER;
        *growing = m_growing ? 1 : 0;
        return S_OK;
    }
    STDMETHODIMP SetCallbacks(TSSOURCE_READ read, TSSOURCE_SIZE size, TSSOURCE_SEEK seek, void* context) override {
        // The context may be null, as it is only handed back to the callbacks.
        if (!read || !size || !seek)
            return E_POINTER;
        CAutoLock lock(&m_csFilter);
        // The callbacks can be changed only while the output pin is unconnected, so a connected
        // reader does not have its source swapped in the middle of a read.
        if (m_OutputPin.IsConnected())
            return VFW_E_ALREADY_CONNECTED;
        m_stream.m_read = read;
        m_stream.m_size = size;
        m_stream.m_seek = seek;
        m_stream.m_context = context;
        return S_OK;
    }

private:
    std::u16string m_name;
    // Atomic because the recording calls and IsGrowing use it without taking the filter lock.
    std::atomic<bool> m_growing{false};
};

} // namespace

// This merit keeps the graph builder from choosing the filter by itself; it has to be added
// explicitly.
const AMOVIESETUP_FILTER g_TimeShiftFileSourceSetup = {
    &CLSID_TimeShiftFileSource, u"Time Shift File Source", MERIT_DO_NOT_USE, 1, kPins, nullptr};

// The new object starts with no references, so the caller must take one. Construction errors come
// back through phr.
CUnknown* CreateTimeShiftFileSource(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CTimeShiftFileSource(pUnk, phr);
}
