// CAsyncReader: a source filter with one output pin answering IAsyncReader over a CAsyncStream; requests are
// queued and served in order by a worker (CAsyncIo), synchronous reads go straight to the stream.
#pragma once

#include "dshow/amfilter.h"

#include <deque>
#include <thread>

// The data a reader serves: a file, memory, or a growing file.
class CAsyncStream {
public:
    virtual ~CAsyncStream() = default;
    virtual HRESULT SetPointer(LONGLONG llPos) = 0;
    // S_OK with all bytes, S_FALSE with fewer (end of data), an error otherwise.
    virtual HRESULT Read(PBYTE pbBuffer, DWORD dwBytesToRead, BOOL bAlign, LPDWORD pdwBytesRead) = 0;
    virtual LONGLONG Size(LONGLONG* pSizeAvailable = nullptr) = 0;
    virtual DWORD Alignment() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

// A reader over a block of memory (the tests' and small sources' stream).
class CMemoryStream : public CAsyncStream {
public:
    CMemoryStream(const BYTE* pbData, LONGLONG llLength, DWORD dwKBPerSec = INFINITE);
    HRESULT SetPointer(LONGLONG llPos) override;
    HRESULT Read(PBYTE pbBuffer, DWORD dwBytesToRead, BOOL bAlign, LPDWORD pdwBytesRead) override;
    LONGLONG Size(LONGLONG* pSizeAvailable = nullptr) override;
    DWORD Alignment() override { return 1; }
    void Lock() override { m_csLock.Lock(); }
    void Unlock() override { m_csLock.Unlock(); }

private:
    CCritSec m_csLock;
    const BYTE* m_pbData;
    LONGLONG m_llLength;
    LONGLONG m_llPosition = 0;
};

// The request queue of a reader.
class CAsyncIo {
public:
    explicit CAsyncIo(CAsyncStream* pStream);
    ~CAsyncIo();
    CAsyncIo(const CAsyncIo&) = delete;
    CAsyncIo& operator=(const CAsyncIo&) = delete;

    HRESULT Request(LONGLONG llPos, LONG lLength, BOOL bAligned, BYTE* pBuffer, LPVOID pContext, DWORD_PTR dwUser);
    // VFW_E_TIMEOUT when nothing completed in time, VFW_E_WRONG_STATE while flushing with nothing left.
    HRESULT WaitForNext(DWORD dwTimeout, LPVOID* ppContext, DWORD_PTR* pdwUser, LONG* pcbActual);
    HRESULT SyncReadAligned(LONGLONG llPos, LONG lLength, BYTE* pBuffer, LONG* pcbActual, PVOID pvContext);
    HRESULT SyncRead(LONGLONG llPos, LONG lLength, BYTE* pBuffer);
    HRESULT Length(LONGLONG* pllTotal, LONGLONG* pllAvailable);
    HRESULT Alignment(LONG* pAlignment);
    HRESULT BeginFlush();
    HRESULT EndFlush();
    HRESULT AsyncActive() { return S_OK; }
    HRESULT AsyncInactive() { return S_OK; }
    bool IsAligned(LONG l) const { return (l & (static_cast<LONG>(m_pStream->Alignment()) - 1)) == 0; }
    bool IsAligned(LONGLONG ll) const { return IsAligned(static_cast<LONG>(ll & 0xFFFFFFFF)); }

private:
    struct Job {
        LONGLONG pos;
        LONG length;
        BYTE* buffer;
        LPVOID context;
        DWORD_PTR user;
        HRESULT hr;
        LONG actual;
    };
    void Worker();
    HRESULT Execute(Job& r);

    CAsyncStream* m_pStream;
    std::mutex m_mutex;
    std::condition_variable m_workSignal;
    std::condition_variable m_doneSignal;
    std::deque<Job> m_pending;
    std::deque<Job> m_done;
    bool m_bFlushing = false;
    bool m_bStop = false;
    int m_busy = 0;
    std::thread m_worker;
};

class CAsyncReader;

class CAsyncOutputPin : public IAsyncReader, public CBasePin {
public:
    CAsyncOutputPin(HRESULT* phr, CAsyncReader* pReader, CAsyncIo* pIo, CCritSec* pLock);
    ~CAsyncOutputPin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT CheckMediaType(const CMediaType* pType) override;
    HRESULT CheckConnect(IPin*) override { return S_OK; }
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    // IAsyncReader's flush (an output pin gets no flush from downstream, so IPin shares these).
    STDMETHODIMP BeginFlush() override { return m_pIo->BeginFlush(); }
    STDMETHODIMP EndFlush() override { return m_pIo->EndFlush(); }
    STDMETHODIMP QueryId(LPWSTR* Id) override;

    // IAsyncReader
    STDMETHODIMP RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                  IMemAllocator** ppActual) override;
    STDMETHODIMP Request(IMediaSample* pSample, DWORD_PTR dwUser) override;
    STDMETHODIMP WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) override;
    STDMETHODIMP SyncReadAligned(IMediaSample* pSample) override;
    STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
    STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;

protected:
    HRESULT InitAllocator(IMemAllocator** ppAlloc);
    CAsyncReader* m_pReader;
    CAsyncIo* m_pIo;
    BOOL m_bQueriedForAsyncReader = FALSE;
};

class CAsyncReader : public CBaseFilter {
public:
    // The stream must outlive the filter; m_mt describes what the pin offers.
    CAsyncReader(LPCTSTR pName, LPUNKNOWN pUnk, CAsyncStream* pStream, HRESULT* phr, REFCLSID clsid = GUID_NULL);
    ~CAsyncReader() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    const CMediaType* LoadType() const { return &m_mt; }
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;

protected:
    CCritSec m_csFilter;
    CAsyncStream* m_pStream;
    CAsyncIo m_Io;
    CAsyncOutputPin m_OutputPin;
    CMediaType m_mt;
};
