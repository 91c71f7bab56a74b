/*
 * Streams the picture that the parent filter has loaded. The parent holds the media type and the
 * open file, and biSizeImage in its format block sets both the buffer size asked for and the data
 * length sent. OnThreadCreate clears the stream time and the remembered buffer at a thread's
 * start. FillBuffer then reads the file for the first sample, and afterwards only when the
 * allocator hands over another buffer.
 */
#include "BmpStream.h"

#include "BmpSource.h"

CBmpStream::CBmpStream(HRESULT* phr, CBmpSource* pParent)
    : CSourceStream(TEXT("Bitmap stream"), phr, pParent, u"Output"), m_pBmpSource(pParent) {}

HRESULT CBmpStream::GetMediaType(CMediaType* pMediaType) {
    if (!pMediaType)
        return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    *pMediaType = m_pBmpSource->MediaType();
    return S_OK;
}

HRESULT CBmpStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    if (!pAlloc || !pRequest)
        return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    const VIDEOINFO* info = m_pBmpSource->Info();
    if (!info)
        return E_UNEXPECTED;
    const LONG size = static_cast<LONG>(info->bmiHeader.biSizeImage);
    pRequest->cBuffers = 1;
    pRequest->cbBuffer = size;
    if (pRequest->cbAlign < 1)
        pRequest->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    if (FAILED(hr))
        return hr;
    // SetProperties can succeed with less than was asked, so the granted size is compared too.
    return actual.cbBuffer < size ? E_FAIL : S_OK;
}

STDMETHODIMP CBmpStream::Notify(IBaseFilter*, Quality) {
    return E_NOTIMPL;
}

HRESULT CBmpStream::OnThreadCreate() {
    CAutoLock lock(&m_cSharedState);
    m_rtStreamTime = 0;
    m_bFirstFrame = TRUE;
    m_pFilled = nullptr;
    return S_OK;
}

HRESULT CBmpStream::FillBuffer(IMediaSample* pSample) {
    if (!pSample)
        return E_POINTER;
    BYTE* data = nullptr;
    pSample->GetPointer(&data);
    const LONG size = pSample->GetSize();
    CAutoLock lock(&m_cSharedState);
    const VIDEOINFO* info = m_pBmpSource->Info();
    if (!info || !data)
        return E_UNEXPECTED;
    // Exactly the picture's bytes go out, whatever the buffer's size.
    const LONG picture = static_cast<LONG>(info->bmiHeader.biSizeImage);
    if (size < picture)
        return E_FAIL;
    if (m_bFirstFrame || data != m_pFilled) {
        HRESULT hr = m_pBmpSource->ReadPicture(data, picture);
        if (FAILED(hr))
            return hr;
        // Remembered only after a full read, so a half-filled buffer is not taken for the picture.
        m_pFilled = data;
    }
    pSample->SetActualDataLength(picture);
    REFERENCE_TIME start = m_rtStreamTime;
    // Without a clock to hold them back samples follow each other at once: the time stops at its end.
    REFERENCE_TIME stop = start > MAX_TIME - kSampleDuration ? MAX_TIME : start + kSampleDuration;
    pSample->SetTime(&start, &stop);
    // Seven full durations reach 0x7777777777777777; the eighth sample stops at MAX_TIME, and
    // later ones start and stop there.
    m_rtStreamTime = stop;
    pSample->SetSyncPoint(TRUE);
    pSample->SetPreroll(FALSE);
    pSample->SetDiscontinuity(FALSE);
    m_bFirstFrame = FALSE;
    return S_OK;
}
