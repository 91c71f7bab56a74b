// A pull pin over an upstream IAsyncReader that treats the input as a file that keeps growing: it re-reads the
// length before and during each request, waits in 60 ms steps while the bytes of the next buffer are not
// there yet, and ends the stream only when the length is still the one seen at connection. The allocator
// stays committed across a seek's pause: the splitter still holds the samples of the pass it ends.
#pragma once

#include "dshow/pullpin.h"
#include "timeshift/MotivaTSSplitter.h"

class CZedevPullPin : public CPullPin {
public:
    static constexpr DWORD kWaitMs = 60;

    CZedevPullPin() : CPullPin(true) {}

    HRESULT Connect(IUnknown* pUnk, IMemAllocator* pAlloc, BOOL bSync);
    HRESULT DecideAllocator(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
    // The byte time (bytes × 10,000,000) of the upstream length now; the stop follows it.
    HRESULT Duration(REFERENCE_TIME* pDuration);
    HRESULT Active();
    IMemAllocator* GetAllocator() const { return m_pAlloc; }
    // A wait that returns when the source has grown (none: the length is polled every kWaitMs).
    void SetGrowthWait(TS_GROWTH_WAIT wait, void* context) {
        CAutoLock lock(&m_TimesLock);
        m_growthWait = wait;
        m_growthContext = context;
    }

    // A reading pass starts at this byte.
    virtual void PassStarting(LONGLONG) {}

protected:
    void Process() override;

private:
    REFERENCE_TIME m_tConnectLength = 0;
    LONG m_lUnused = 512;
    TS_GROWTH_WAIT m_growthWait = nullptr;
    void* m_growthContext = nullptr;
};
