// CBmpStream: the pin "Output" of the bitmap source. Its streaming thread delivers the picture with a very long
// duration, sample after sample; the stream never ends by itself.
#pragma once

#include "dshow/source.h"

class CBmpSource;

class CBmpStream : public CSourceStream {
public:
    CBmpStream(HRESULT* phr, CBmpSource* pParent);

    HRESULT FillBuffer(IMediaSample* pSample) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

    HRESULT OnThreadCreate() override;
    HRESULT OnThreadDestroy() override { return S_OK; }
    HRESULT OnThreadStartPlay() override { return S_OK; }

    // Each sample lasts this long: 0x11111111 in both halves.
    static constexpr REFERENCE_TIME kSampleDuration = 0x1111111111111111LL;

protected:
    HRESULT GetMediaType(CMediaType* pMediaType) override;
    using CSourceStream::GetMediaType;

private:
    CBmpSource* m_pBmpSource;
    CCritSec m_cSharedState;
    REFERENCE_TIME m_rtStreamTime = 0;
    BOOL m_bFirstFrame = TRUE;
    // The buffer the picture was last read into: a pool that hands out another buffer gets it read again.
    BYTE* m_pFilled = nullptr;
};
