/*
 * Tells the time and signals advises when they fall due. Callers add advises to m_advises under
 * m_mutex and then set m_hWake; the one worker thread fires what is due, works out the nearest
 * remaining time and sleeps until then or until it is woken. Clock advances wake it through the
 * same event. The destructor has to end the worker before the event and the members it uses go
 * away.
 */
#include "SystemClock.h"

#include "win32/clock.h"
#include "win32/handles.h"

CSystemClock::CSystemClock(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown("System clock", pUnk) {
    // Auto-reset: a wake set while the worker is still computing its timeout is kept, and the next
    // wait returns at once instead of missing it.
    m_hWake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // In virtual time a relative wait can miss an advance made while the worker was computing it; every
    // advance wakes the worker to look again.
    m_advanceListener = telvio::win32::clock::AddAdvanceListener(&CSystemClock::OnAdvance, this);
    DWORD id;
    // The thread is started last because the worker uses the event and the mutex right away.
    m_hThread = CreateThread(nullptr, 0, &CSystemClock::ThreadProc, this, 0, &id);
    if ((!m_hWake || !m_hThread) && phr)
        *phr = E_OUTOFMEMORY;
}

CSystemClock::~CSystemClock() {
    // The listener goes first, while m_hWake is still open, since OnAdvance sets that event.
    telvio::win32::clock::RemoveAdvanceListener(m_advanceListener);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    if (m_hWake)
        SetEvent(m_hWake);
    if (m_hThread) {
        // The worker tests m_bStop at the start of each round, so the wake above brings it to an
        // end. Only after that may the event be closed.
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
    }
    if (m_hWake)
        CloseHandle(m_hWake);
}

CUnknown* CSystemClock::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CSystemClock(pUnk, phr);
}

STDMETHODIMP CSystemClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IReferenceClock))
        return GetInterface(static_cast<IReferenceClock*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

REFERENCE_TIME CSystemClock::Now() const {
    // Nanoseconds to 100-ns units, cut off downwards: 1,234,567 ns become 12,345.
    return telvio::win32::clock::MonotonicNanoseconds() / 100;
}

STDMETHODIMP CSystemClock::GetTime(REFERENCE_TIME* pTime) {
    if (!pTime)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    REFERENCE_TIME now = Now();
    // Never backwards, and S_FALSE when it has not moved since the last call.
    HRESULT hr = now > m_lastTime ? S_OK : S_FALSE;
    if (now > m_lastTime)
        m_lastTime = now;
    *pTime = m_lastTime;
    return hr;
}

STDMETHODIMP CSystemClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                      DWORD_PTR* pdwAdviseCookie) {
    if (!pdwAdviseCookie)
        return E_POINTER;
    if (!hEvent)
        return E_INVALIDARG;
    // A base of 10,000,000 and a stream time of 5,000,000 fall due at 15,000,000, which is 1.5
    // seconds on this clock.
    REFERENCE_TIME due = baseTime + streamTime;
    if (due <= 0 || streamTime < 0)
        return E_INVALIDARG;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cookies count up from 1. One is used even when the advise fires at once and is not
        // stored.
        DWORD_PTR cookie = m_nextCookie++;
        *pdwAdviseCookie = cookie;
        // Already due: fired here, as the worker would at once (an unadvise of it then finds nothing).
        if (due <= Now()) {
            SetEvent(reinterpret_cast<HANDLE>(hEvent));
            return S_OK;
        }
        m_advises[cookie] = {due, 0, reinterpret_cast<HANDLE>(hEvent)};
    }
    // The new advise may be due before the one the worker sleeps for, so it has to compute its
    // timeout again. The lock is already released, so the worker does not wake just to wait for
    // it.
    SetEvent(m_hWake);
    return S_OK;
}

STDMETHODIMP CSystemClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                                          DWORD_PTR* pdwAdviseCookie) {
    if (!pdwAdviseCookie)
        return E_POINTER;
    if (startTime <= 0 || periodTime <= 0 || !hSemaphore)
        return E_INVALIDARG;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        DWORD_PTR cookie = m_nextCookie++;
        // A start time in the past is accepted and left to the worker, which releases the
        // semaphore for each period gone by.
        m_advises[cookie] = {startTime, periodTime, reinterpret_cast<HANDLE>(hSemaphore)};
        *pdwAdviseCookie = cookie;
    }
    SetEvent(m_hWake);
    return S_OK;
}

STDMETHODIMP CSystemClock::Unadvise(DWORD_PTR dwAdviseCookie) {
    // The worker signals under the same lock, so once the call returns a removed advise does not
    // fire again. A one-shot that has already fired is no longer in the map and gives S_FALSE.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_advises.erase(dwAdviseCookie) ? S_OK : S_FALSE;
}

void CSystemClock::OnAdvance(void* context) {
    auto* self = static_cast<CSystemClock*>(context);
    {
        // Without advises the worker waits for none; a new advise wakes it itself.
        std::lock_guard<std::mutex> lock(self->m_mutex);
        if (self->m_advises.empty())
            return;
    }
    SetEvent(self->m_hWake);
}

DWORD WINAPI CSystemClock::ThreadProc(LPVOID pv) {
    static_cast<CSystemClock*>(pv)->Worker();
    return 0;
}

void CSystemClock::Worker() {
    for (;;) {
        DWORD timeout = INFINITE;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bStop)
                return;
            REFERENCE_TIME now = Now();
            // MAX_TIME stands for nothing pending and leaves the timeout at INFINITE.
            REFERENCE_TIME next = MAX_TIME;
            for (auto it = m_advises.begin(); it != m_advises.end();) {
                Advise& a = it->second;
                if (a.due <= now) {
                    if (a.period == 0) {
                        SetEvent(a.handle);
                        // erase returns the following entry, so the increment at the end of the
                        // loop must be skipped.
                        it = m_advises.erase(it);
                        continue;
                    }
                    // One release for every period that passed, also when the worker woke late.
                    LONG count = 0;
                    // With due 100, period 50 and now 210 the loop passes 100, 150 and 200: count
                    // becomes 3 and the next due time is 250.
                    while (a.due <= now) {
                        a.due += a.period;
                        ++count;
                    }
                    ReleaseSemaphore(a.handle, count, nullptr);
                }
                if (a.due < next)
                    next = a.due;
                ++it;
            }
            if (next != MAX_TIME) {
                // Rounded up, so that a remaining distance of 1 gives a wait of 1; rounding down
                // would give 0 and keep the worker spinning until the time came.
                REFERENCE_TIME wait = (next - now + MILLISECONDS - 1) / MILLISECONDS;
                // The cap keeps a very distant advise from overflowing the DWORD or turning into
                // INFINITE. Waking early does no harm, as the next round computes the rest.
                timeout = wait > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(wait);
            }
        }
        // The wait is outside the lock so that callers can add and remove advises meanwhile. Its
        // result does not matter: each round checks every advise again.
        WaitForSingleObject(m_hWake, timeout);
    }
}
