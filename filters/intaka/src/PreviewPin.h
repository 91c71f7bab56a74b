// CPreviewPin, pin "Out": the private link to the scaler. It carries a description of the card's live video,
// never a sample.
#pragma once

#include "dshow/amfilter.h"

class CVideoInputFilter;

class CPreviewPin : public CBaseOutputPin {
public:
    CPreviewPin(CVideoInputFilter* filter, CCritSec* lock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;

private:
    CVideoInputFilter* m_pVideoFilter;
    int m_Activity = 0; // 1 active, 2 inactive
};
