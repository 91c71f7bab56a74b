// "Veltrane MJPEG Video Decoder": plays "dmb1" frames on the card. Each frame goes to the board's MJPEG codec
// through the card API. The output offers the card's private link to the scaler, which places the decoded
// picture on the screen; the one sample delivered downstream is the picture a pause shows (CMJPEGCueDecoder).
#pragma once

#include "MJPEGCompletionThread.h"
#include "MJPEGCueDecoder.h"
#include "MJPEGDevice.h"
#include "MJPEGRequestQueue.h"

#include "dshow/amvideo.h"
#include "dshow/transfrm.h"
#include "vtfilters/LinkType.h"

#include <atomic>

class CMJPEGDecoderFilter;

class CMJPEGDecoderInputPin : public CTransformInputPin {
public:
    CMJPEGDecoderInputPin(CMJPEGDecoderFilter* filter, HRESULT* phr);
    STDMETHODIMP ReceiveCanBlock() override { return S_OK; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
};

class CMJPEGDecoderFilter : public CTransformFilter {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CMJPEGDecoderFilter() override;

    const AMOVIESETUP_FILTER* GetSetupData() override;
    CTransformInputPin* MakeInputPin(HRESULT* phr) override;
    CTransformOutputPin* MakeOutputPin(HRESULT* phr) override;
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
    HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pPin) override;
    HRESULT BreakConnect(PIN_DIRECTION direction) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

private:
    CMJPEGDecoderFilter(LPUNKNOWN pUnk, HRESULT* phr);

    const VIDEOINFOHEADER& InputFormat() const { return *reinterpret_cast<const VIDEOINFOHEADER*>(m_inputFormat); }
    HRESULT QueueSample(IMediaSample* sample);
    void DeliverCue(IMediaSample* sample);

    // A copy of the input connection's format block (at most a VIDEOINFO), zero beyond what was given.
    alignas(8) BYTE m_inputFormat[1128] = {};
    CMJPEGRequestQueue m_queue;
    CMJPEGCompletionThread m_thread{&m_queue};
    CMJPEGDevice* m_pDevice = nullptr;
    VeltraneLinkToken* m_pLink = nullptr;
    // Late frames in a row, this decoder's own.
    LONG m_lateFrames = 0;
    // The next frame received is the one a pause shows: set by a pause from Stop and by a flush while paused
    // (a seek), taken by Receive on the streaming thread.
    std::atomic<bool> m_bCuePending{false};
    CMJPEGCueDecoder m_cue;
};

extern const AMOVIESETUP_FILTER g_MJPEGDecoderSetup;
