// The system reference clock: the platform's monotonic clock in 100-ns units (virtual time in tests), with a
// worker that fires one-shot and periodic advises.
#pragma once

#include "dshow/combase.h"
#include "dshow/wxutil.h"

#include <map>
#include <mutex>

class CSystemClock : public CUnknown, public IReferenceClock {
public:
    CSystemClock(LPUNKNOWN pUnk, HRESULT* phr);
    ~CSystemClock() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override;
    STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                            DWORD_PTR* pdwAdviseCookie) override;
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                                DWORD_PTR* pdwAdviseCookie) override;
    STDMETHODIMP Unadvise(DWORD_PTR dwAdviseCookie) override;

    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

private:
    // One pending request. For a periodic advise the worker moves due forward by whole periods; a
    // one-shot is erased once fired.
    struct Advise {
        REFERENCE_TIME due;
        REFERENCE_TIME period; // 0 for one-shot
        // An event for a one-shot, a semaphore for a periodic advise. It belongs to the caller and
        // is not closed here.
        HANDLE handle;
    };
    static DWORD WINAPI ThreadProc(LPVOID pv);
    static void OnAdvance(void* context);
    void Worker();
    REFERENCE_TIME Now() const;

    // Guards the advises, the cookie counter, the stop flag and the last reported time, which
    // callers, the worker and the advance listener share.
    std::mutex m_mutex;
    std::map<DWORD_PTR, Advise> m_advises;
    DWORD_PTR m_nextCookie = 1;
    bool m_bStop = false;
    HANDLE m_hWake;
    HANDLE m_hThread = nullptr;
    // The highest time GetTime has reported. Advises are compared with Now() instead, so they do
    // not depend on anyone calling GetTime.
    REFERENCE_TIME m_lastTime = 0;
    int m_advanceListener = 0;
};
