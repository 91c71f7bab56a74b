// CCapturePin, pin "Capture": the card's pictures as samples ("dmb1" frames from the MJPEG codec, or YUY2 or
// RGB 5:6:5 pictures captured into card surfaces). A queue thread keeps the card supplied with buffers; a
// completion thread stamps the filled ones from the card's field counter and delivers them.
#pragma once

#include "CaptureEngine.h"
#include "CaptureRequest.h"
#include "CaptureThread.h"
#include "GenericQueue.h"
#include "InterfaceTable.h"
#include "dshow/amfilter.h"
#include "dshow/axextend.h"
#include "dshow/strmctl.h"

#include <atomic>
#include <cstdint>

class CVideoInputFilter;
class CSurfaceAllocator;
class CCapturePin;

class CCaptureStreamControl : public CBaseStreamControl {
public:
    explicit CCaptureStreamControl(IUnknown* owner) : m_pOwner(owner) {}
    INTAKA_TABLE_IUNKNOWN(m_pOwner)

private:
    IUnknown* m_pOwner;
};

class CCapturePin : public CBaseOutputPin {
public:
    CCapturePin(CVideoInputFilter* filter, CCritSec* lock, HRESULT* phr);
    ~CCapturePin() override;

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT BreakConnect() override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request) override;
    HRESULT InitAllocator(IMemAllocator** ppAlloc) override;

    // The two workers' steps.
    HRESULT QueueStep(CCaptureThread* thread);
    HRESULT CompletionStep(CCaptureThread* thread);

    CCaptureStreamControl& StreamControl() { return m_StreamControl; }

    // IKsPropertySet
    HRESULT KsGet(REFGUID set, DWORD id, LPVOID data, DWORD length, DWORD* returned);
    HRESULT KsQuerySupported(REFGUID set, DWORD id, DWORD* support);
    // IAMStreamConfig
    HRESULT SetFormat(AM_MEDIA_TYPE* pmt);
    HRESULT GetFormat(AM_MEDIA_TYPE** ppmt);
    // IAMDroppedFrames
    HRESULT GetNumDropped(LONG* dropped);
    HRESULT GetNumNotDropped(LONG* delivered);
    HRESULT GetAverageFrameSize(LONG* size);
    // IAMVideoCompression
    HRESULT PutQuality(double quality);
    HRESULT GetQuality(double* quality);

private:
    class CKsPropertySetTable : public IKsPropertySet {
    public:
        explicit CKsPropertySetTable(CCapturePin* pin) : m_pPin(pin) {}
        INTAKA_TABLE_IUNKNOWN(static_cast<IPin*>(m_pPin))
        STDMETHODIMP Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
        STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length, DWORD* returned) override {
            return m_pPin->KsGet(set, id, data, length, returned);
        }
        STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
            return m_pPin->KsQuerySupported(set, id, support);
        }

    private:
        CCapturePin* m_pPin;
    };
    class CDroppedFramesTable : public IAMDroppedFrames {
    public:
        explicit CDroppedFramesTable(CCapturePin* pin) : m_pPin(pin) {}
        INTAKA_TABLE_IUNKNOWN(static_cast<IPin*>(m_pPin))
        STDMETHODIMP GetNumDropped(LONG* v) override { return m_pPin->GetNumDropped(v); }
        STDMETHODIMP GetNumNotDropped(LONG* v) override { return m_pPin->GetNumNotDropped(v); }
        STDMETHODIMP GetDroppedInfo(LONG, LONG*, LONG*) override { return E_NOTIMPL; }
        STDMETHODIMP GetAverageFrameSize(LONG* v) override { return m_pPin->GetAverageFrameSize(v); }

    private:
        CCapturePin* m_pPin;
    };
    class CStreamConfigTable : public IAMStreamConfig {
    public:
        explicit CStreamConfigTable(CCapturePin* pin) : m_pPin(pin) {}
        INTAKA_TABLE_IUNKNOWN(static_cast<IPin*>(m_pPin))
        STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override { return m_pPin->SetFormat(pmt); }
        STDMETHODIMP GetFormat(AM_MEDIA_TYPE** ppmt) override { return m_pPin->GetFormat(ppmt); }
        STDMETHODIMP GetNumberOfCapabilities(int*, int*) override { return E_NOTIMPL; }
        STDMETHODIMP GetStreamCaps(int, AM_MEDIA_TYPE**, BYTE*) override { return E_NOTIMPL; }

    private:
        CCapturePin* m_pPin;
    };
    class CVideoCompressionTable : public IAMVideoCompression {
    public:
        explicit CVideoCompressionTable(CCapturePin* pin) : m_pPin(pin) {}
        INTAKA_TABLE_IUNKNOWN(static_cast<IPin*>(m_pPin))
        STDMETHODIMP put_KeyFrameRate(LONG) override { return E_NOTIMPL; }
        STDMETHODIMP get_KeyFrameRate(LONG*) override { return E_NOTIMPL; }
        STDMETHODIMP put_PFramesPerKeyFrame(LONG) override { return E_NOTIMPL; }
        STDMETHODIMP get_PFramesPerKeyFrame(LONG*) override { return E_NOTIMPL; }
        STDMETHODIMP put_Quality(double q) override { return m_pPin->PutQuality(q); }
        STDMETHODIMP get_Quality(double* q) override { return m_pPin->GetQuality(q); }
        STDMETHODIMP put_WindowSize(DWORDLONG) override { return E_NOTIMPL; }
        STDMETHODIMP get_WindowSize(DWORDLONG*) override { return E_NOTIMPL; }
        STDMETHODIMP GetInfo(WCHAR*, int*, LPWSTR, int*, LONG*, LONG*, double*, LONG*) override { return E_NOTIMPL; }
        STDMETHODIMP OverrideKeyFrame(LONG) override { return E_NOTIMPL; }
        STDMETHODIMP OverrideFrameSize(LONG, LONG) override { return E_NOTIMPL; }

    private:
        CCapturePin* m_pPin;
    };

    HRESULT DefaultType(CMediaType* pmt) const;
    bool Compressed() const;
    // The type the allocator's buffers were made for differs from the current one.
    bool AllocatorOutdated() const;
    HRESULT StopThreads();
    void AbortStart();
    void DrainQueue();
    // Hands a free sample to the card; false (the sample given back) when it is refused.
    bool QueueSample(IMediaSample* sample);
    // On the completion thread, after a frame: every free sample goes back to the card at once.
    void Refill();
    // Waits for the card's oldest buffer and delivers its frame; *completed once the buffer came back.
    HRESULT CompleteFrame(CCaptureThread* thread, bool* completed);

    CKsPropertySetTable m_KsPropertySet{this};
    CDroppedFramesTable m_DroppedFrames{this};
    CStreamConfigTable m_StreamConfig{this};
    CCaptureStreamControl m_StreamControl;
    CVideoCompressionTable m_VideoCompression{this};

    CVideoInputFilter* m_pVideoFilter;
    DWORD m_CounterAddress = 0; // guarded by the filter lock
    DWORD m_StreamCounter = 0;  // the running stream's counter, fixed at its start
    double m_Quality = 0.5;
    bool m_Discontinuity = true;
    std::atomic<std::uint64_t> m_Dropped{0};
    std::atomic<std::uint64_t> m_Delivered{0};
    std::atomic<std::uint64_t> m_DeliveredBytes{0};
    std::uint64_t m_PreviousFrame = 0;
    bool m_FrameSeen = false;
    // The stream time of frame 0, fixed by the run's first frame.
    static constexpr REFERENCE_TIME kNoOrigin = INT64_MIN;
    REFERENCE_TIME m_Origin = kNoOrigin;
    REFERENCE_TIME m_PictureSpan = 0; // the fields a picture takes on the card
    LONGLONG m_FrameDuration = 0;
    double m_FieldsPerFrame = 2.0;
    DWORD m_FieldCount = 0;
    LONG m_MjpegCapable = 0;
    CCaptureThread* m_pCompletionThread = nullptr;
    CCaptureThread* m_pQueueThread = nullptr;
    CCaptureEngine m_Engine;
    CGenericQueue m_Queue;
    // The card's buffers are queued from two threads; the card and m_Queue must see them in one order.
    CCritSec m_QueueLock;
    // Set by the completion thread when the card is left without a buffer: the queue thread then waits for one.
    HANDLE m_CardStarved = nullptr;
    CCaptureRequestPool m_Requests;
    CSurfaceAllocator* m_pSurfaceAllocator = nullptr;
    CMediaType m_AllocatorType;  // the type the allocator was sized for
    bool m_AnnounceType = false; // the first sample of the stream carries a type set since the connection
    CMediaType m_StreamType;     // the type of the running stream (a format set meanwhile waits for the next)
};
