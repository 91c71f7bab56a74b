// CSurfaceAllocator: samples whose memory is card capture surfaces, so that uncompressed pictures are captured
// straight into the samples.
#pragma once

#include "dshow/amfilter.h"

#include <vector>

class CSurfaceAllocator : public CBaseAllocator {
public:
    CSurfaceAllocator(DWORD context, DWORD fourcc, LONG width, LONG height, HRESULT* phr);
    ~CSurfaceAllocator() override;

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
    // The picture the surfaces are made for at the next commit.
    void SetPicture(DWORD fourcc, LONG width, LONG height);

protected:
    HRESULT Alloc() override;
    void Free() override;

private:
    void FreeSurfaces();

    DWORD m_Context;
    LONG m_Width;
    LONG m_Height;
    LONG m_Kind; // 1 for formats other than YUY2
    std::vector<std::pair<CMediaSample*, DWORD>> m_Surfaces;
};
