// File Writer: a sink that writes what its input pin receives into a file. Its pin answers IStream so that a
// multiplexer can go back to patch headers; the file stays open after Stop until the writer gets another name
// or is destroyed, so a multiplexer that finishes in its own Stop still reaches the file.
#include "dshow/amfilter.h"
#include "dshow/avifilters.h"
#include "dshow/evcode.h"
#include "dshow/vfwmsgs.h"

#include "avifilters_util.h"

#include "com/objbase.h"
#include "com/oleidl.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

using telvio::dshow::avifilters::NarrowName;
using telvio::dshow::avifilters::WideName;

namespace {

const AMOVIESETUP_MEDIATYPE kWriterTypes[] = {{&MEDIATYPE_Stream, &GUID_NULL}};
const AMOVIESETUP_PIN kWriterPins[] = {
    {const_cast<LPWSTR>(u"in"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kWriterTypes}};

// The writer holds its pin by value and the pin calls back into the writer, so the pin's methods
// are defined after both classes.
class CFileWriter;

// Data reaches the file by two ways: Receive writes where the sample's start time says, and the
// IStream methods write at a seek pointer of their own. Both end in CFileWriter::WriteAt, so they
// can be mixed without disturbing each other's position.
class CFileWriterInput : public CBaseInputPin, public IStream {
public:
    CFileWriterInput(CFileWriter* filter, CCritSec* lock, HRESULT* phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    // Writes at once, in any state.
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
    STDMETHODIMP EndOfStream() override;

    // IStream over the writer's file.
    STDMETHODIMP Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override;
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override;
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

private:
    // A plain back pointer without a reference: the pin is a member of the writer and cannot
    // outlive it.
    CFileWriter* m_pWriter;
};

class CFileWriter : public CBaseFilter, public IFileSinkFilter2, public IAMFilterMiscFlags {
public:
    CFileWriter(LPUNKNOWN pUnk, HRESULT* phr)
        : CBaseFilter(TEXT("File Writer"), pUnk, &m_csFilter, CLSID_FileWriter, phr), m_pin(this, &m_csFilter, phr) {}
    ~CFileWriter() override { CloseFile(); }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // IFileSinkFilter2 derives from IFileSinkFilter, so one pointer answers for both.
        if (riid == IID_IFileSinkFilter || riid == IID_IFileSinkFilter2)
            return GetInterface(static_cast<IFileSinkFilter2*>(this), ppv);
        if (riid == IID_IAMFilterMiscFlags)
            return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_FileWriterSetup; }
    // A sink: the graph waits for its EC_COMPLETE.
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    // Leaving Stopped opens (creates) the file.
    STDMETHODIMP Pause() override {
        CAutoLock lock(&m_csFilter);
        // Only the step out of Stopped opens the file. Pausing a running graph must not, since
        // with AM_FILE_OVERWRITE that would empty what has been written. CBaseFilter::Run comes
        // through here too when it starts from Stopped. If opening fails, the base is not called
        // and the filter stays stopped.
        if (m_State == State_Stopped) {
            HRESULT hr = OpenFile();
            if (FAILED(hr))
                return hr;
        }
        return CBaseFilter::Pause();
    }

    // IFileSinkFilter
    STDMETHODIMP SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override {
        if (!pszFileName)
            return E_POINTER;
        CAutoLock lock(&m_csFilter);
        // Together with the opening in Pause this keeps the file from changing under a running
        // stream. The new file is not created here but at the next Pause.
        if (m_State != State_Stopped)
            return VFW_E_WRONG_STATE;
        CloseFile();
        m_name = WideName(pszFileName);
        if (pmt)
            m_mt = *pmt;
        else
            m_mt.InitMediaType();
        return S_OK;
    }
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
        if (!ppszFileName)
            return E_POINTER;
        CAutoLock lock(&m_csFilter);
        *ppszFileName = nullptr;
        // The name alone decides, so it can be asked for before the file has been created.
        if (m_name.empty())
            return E_FAIL;
        HRESULT hr = AMGetWideString(reinterpret_cast<LPCWSTR>(m_name.c_str()), ppszFileName);
        if (FAILED(hr))
            return hr;
        if (pmt) {
            std::memset(pmt, 0, sizeof *pmt);
            pmt->majortype = m_mt.majortype;
            pmt->subtype = m_mt.subtype;
        }
        return S_OK;
    }
    STDMETHODIMP SetMode(DWORD dwFlags) override {
        // Any flag but AM_FILE_OVERWRITE is refused. The mode is read in OpenFile, so a change
        // takes effect when the file is next opened.
        if (dwFlags & ~static_cast<DWORD>(AM_FILE_OVERWRITE))
            return E_INVALIDARG;
        CAutoLock lock(&m_csFilter);
        m_mode = dwFlags;
        return S_OK;
    }
    STDMETHODIMP GetMode(DWORD* pdwFlags) override {
        if (!pdwFlags)
            return E_POINTER;
        *pdwFlags = m_mode;
        return S_OK;
    }

    // File access for the pin (any thread).
    HRESULT WriteAt(ULONGLONG offset, const void* data, ULONG size, ULONG* written) {
        // Moving the file pointer and writing must be one step, as the streaming thread and an
        // IStream caller share the handle.
        CAutoLock lock(&m_csFile);
        if (written)
            *written = 0;
        if (m_file == INVALID_HANDLE_VALUE)
            return E_UNEXPECTED;
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        // The seek is left out when the handle already stands there: after 100 bytes at offset 0,
        // a write at 100 goes straight on, while a patch at 4 seeks first.
        if (offset != m_position && !SetFilePointerEx(m_file, at, nullptr, FILE_BEGIN))
            return HRESULT_FROM_WIN32(GetLastError());
        DWORD done = 0;
        const BOOL ok = WriteFile(m_file, data, size, &done, nullptr);
        if (!ok || done != size) {
            // The disk's own code (a full disk as ERROR_DISK_FULL), so that whoever gets the abort can name it;
            // a write that took only part found the medium full.
            const DWORD error = ok ? 0 : GetLastError();
            // After a failed or partial write the place of the file pointer is not known. No real
            // offset equals this value, so the next write is forced to seek.
            m_position = ~0ull;
            return error ? HRESULT_FROM_WIN32(error) : STG_E_MEDIUMFULL;
        }
        m_position = offset + done;
        // A patch further back must not pull the end down: with the end at 1000, writing 4 bytes
        // at 40 sets m_position to 44 and leaves m_end at 1000.
        m_end = std::max(m_end, m_position);
        if (written)
            *written = done;
        return S_OK;
    }
    // Does not move m_seek; CFileWriterInput::Write does that afterwards by the number of bytes
    // written.
    HRESULT WriteHere(const void* data, ULONG size, ULONG* written) { return WriteAt(m_seek, data, size, written); }
    ULONGLONG& SeekPointer() { return m_seek; }
    ULONGLONG End() {
        CAutoLock lock(&m_csFile);
        return m_end;
    }
    HRESULT Truncate(ULONGLONG size) {
        CAutoLock lock(&m_csFile);
        if (m_file == INVALID_HANDLE_VALUE)
            return E_UNEXPECTED;
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(size);
        if (!SetFilePointerEx(m_file, at, nullptr, FILE_BEGIN) || !SetEndOfFile(m_file))
            return HRESULT_FROM_WIN32(GetLastError());
        // The handle now stands at the new end, so m_position has to follow or a later write could
        // wrongly skip its seek. m_seek stays where it was.
        m_position = m_end = size;
        return S_OK;
    }
    HRESULT Flush() {
        CAutoLock lock(&m_csFile);
        return m_file != INVALID_HANDLE_VALUE && FlushFileBuffers(m_file) ? S_OK : E_FAIL;
    }
    void StreamEnded() { NotifyEvent(EC_COMPLETE, S_OK, 0); }
    CCritSec* ReceiveLock() { return &m_csReceive; }

private:
    HRESULT OpenFile() {
        CAutoLock lock(&m_csFile);
        if (m_name.empty())
            return E_FAIL; // no file name given
        // The file of the last run may still be open after Stop. It has to be closed first,
        // because that handle shares only reading and would make the new open for writing fail.
        if (m_file != INVALID_HANDLE_VALUE)
            CloseHandleLocked();
        std::string name = NarrowName(reinterpret_cast<const WCHAR*>(m_name.c_str()));
        // CREATE_ALWAYS empties an existing file; OPEN_ALWAYS keeps its bytes and writes over them
        // from offset 0. FILE_SHARE_READ lets others read the file while it is being written.
        m_file =
            CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        (m_mode & AM_FILE_OVERWRITE) ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_file == INVALID_HANDLE_VALUE)
            return HRESULT_FROM_WIN32(GetLastError());
        m_position = m_end = m_seek = 0;
        return S_OK;
    }
    // The caller holds m_csFile and has checked that the file is open.
    void CloseHandleLocked() {
        CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
    }
    void CloseFile() {
        CAutoLock lock(&m_csFile);
        if (m_file != INVALID_HANDLE_VALUE)
            CloseHandleLocked();
    }

    // Guards the filter's state, name and mode. Where it is held together with m_csFile, it is
    // taken first.
    CCritSec m_csFilter;
    // Makes Receive and EndOfStream take turns, so EC_COMPLETE cannot overtake a write still in
    // progress.
    CCritSec m_csReceive;
    // Guards the handle, m_position and m_end. It is the innermost lock: no method here takes
    // another of the three while holding it.
    CCritSec m_csFile;
    CFileWriterInput m_pin;
    std::u16string m_name;
    CMediaType m_mt;
    DWORD m_mode = 0;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    // m_position is where the handle stands, m_end the highest end of a complete write or the size
    // last set, and m_seek the pointer of the IStream methods.
    ULONGLONG m_position = 0, m_end = 0, m_seek = 0;
};

CFileWriterInput::CFileWriterInput(CFileWriter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(TEXT("File Writer input"), filter, lock, phr, u"in"), m_pWriter(filter) {}

STDMETHODIMP CFileWriterInput::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IStream)
        return GetInterface(static_cast<IStream*>(this), ppv);
    return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CFileWriterInput::CheckMediaType(const CMediaType* pmt) {
    // Any byte stream; other media would be written as they are, which nobody could read back.
    return IsEqualGUID(*pmt->Type(), MEDIATYPE_Stream) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CFileWriterInput::Receive(IMediaSample* pSample) {
    CAutoLock lock(m_pWriter->ReceiveLock());
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // The base answers S_FALSE during a flush, which is a success code; testing for FAILED alone
    // would still write the sample.
    if (hr != S_OK)
        return hr;
    BYTE* data = nullptr;
    if (FAILED(pSample->GetPointer(&data)))
        return E_POINTER;
    LONG length = pSample->GetActualDataLength();
    REFERENCE_TIME start = 0, stop = 0;
    // On a byte stream the start time is a file offset, not a time: a sample of 512 bytes with
    // start 2048 fills bytes 2048 to 2559. A sample without a time, or with a negative one, is
    // appended at the end.
    ULONGLONG offset =
        SUCCEEDED(pSample->GetTime(&start, &stop)) && start >= 0 ? static_cast<ULONGLONG>(start) : m_pWriter->End();
    ULONG written = 0;
    hr = m_pWriter->WriteAt(offset, data, static_cast<ULONG>(length), &written);
    // The graph hears of the failure by the event, and the sender by the return value, so that it
    // can stop sending.
    if (FAILED(hr))
        m_pWriter->NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
}

STDMETHODIMP CFileWriterInput::EndOfStream() {
    CAutoLock lock(m_pWriter->ReceiveLock());
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    // Flushed before the event, since the application may stop the graph or open the file as soon
    // as it gets EC_COMPLETE.
    m_pWriter->Flush();
    m_pWriter->StreamEnded();
    return S_OK;
}

STDMETHODIMP CFileWriterInput::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    if (!pv && cb)
        return STG_E_INVALIDPOINTER;
    ULONG written = 0;
    HRESULT hr = m_pWriter->WriteHere(pv, cb, &written);
    // A failed write reports 0 bytes, so the seek pointer stays and the same block can be written
    // there again.
    m_pWriter->SeekPointer() += written;
    if (pcbWritten)
        *pcbWritten = written;
    return hr;
}

STDMETHODIMP CFileWriterInput::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
    // An unknown origin gives -1, which no valid origin yields, and is refused below. With the end
    // at 1000, STREAM_SEEK_END and a move of -16 lead to 984. A target before 0 is refused; one
    // past the end is allowed.
    LONGLONG base = dwOrigin == STREAM_SEEK_SET   ? 0
                    : dwOrigin == STREAM_SEEK_CUR ? static_cast<LONGLONG>(m_pWriter->SeekPointer())
                    : dwOrigin == STREAM_SEEK_END ? static_cast<LONGLONG>(m_pWriter->End())
                                                  : -1;
    if (base < 0)
        return STG_E_INVALIDFUNCTION;
    LONGLONG to = base + dlibMove.QuadPart;
    if (to < 0)
        return STG_E_INVALIDFUNCTION;
    m_pWriter->SeekPointer() = static_cast<ULONGLONG>(to);
    if (plibNewPosition)
        plibNewPosition->QuadPart = static_cast<ULONGLONG>(to);
    return S_OK;
}

STDMETHODIMP CFileWriterInput::SetSize(ULARGE_INTEGER libNewSize) {
    return m_pWriter->Truncate(libNewSize.QuadPart);
}

STDMETHODIMP CFileWriterInput::Commit(DWORD) {
    return m_pWriter->Flush();
}

STDMETHODIMP CFileWriterInput::Stat(STATSTG* pstatstg, DWORD) {
    if (!pstatstg)
        return STG_E_INVALIDPOINTER;
    // The name stays null whatever the flag asks for, so the caller has nothing to free.
    std::memset(pstatstg, 0, sizeof *pstatstg);
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = m_pWriter->End();
    return S_OK;
}

} // namespace

// MERIT_DO_NOT_USE keeps automatic graph building from choosing the writer; an application has to
// add it by itself.
const AMOVIESETUP_FILTER g_FileWriterSetup = {&CLSID_FileWriter, u"File writer", MERIT_DO_NOT_USE, 1,
                                              kWriterPins,       nullptr};

CUnknown* CreateFileWriter(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* f = new CFileWriter(pUnk, phr);
    if (phr && FAILED(*phr)) {
        delete f;
        return nullptr;
    }
    return f;
}
