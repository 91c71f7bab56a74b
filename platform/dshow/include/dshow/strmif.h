// The streaming interfaces: filters, pins, allocators, samples, clocks, seeking, readers, the filter graph and
// its builder, the filter mapper and the device enumerator.
#pragma once

#include "com/objidl.h"
#include "com/ocidl.h"
#include "com/unknown.h"
#include "dshow/amvideo.h"
#include "dshow/vfwmsgs.h"

// Gives the pure virtual contracts, identifiers and plain structures through which filters, pins
// and the graph talk to each other. A graph holds IBaseFilter objects, whose IPin objects connect
// in pairs on an agreed AM_MEDIA_TYPE. Samples then go from an output pin to the downstream
// IMemInputPin::Receive in buffers lent by an IMemAllocator, or are pulled from an IAsyncReader.
// IMediaFilter carries state and clock, IMediaSeeking the position, and IQualityControl reports
// lateness. The order of the virtual methods is each interface's binary layout, so inserting or
// moving one breaks callers built against the old order.
#define TELVIO_DS_IID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                                                 \
    inline constexpr IID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};
// The family of the framework's interfaces share one tail.
#define TELVIO_DS_IID_A(name, l) TELVIO_DS_IID(name, l, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)

// Only the first field varies in this family: 0x56A86891 here becomes
// {56A86891-0AD4-11CE-B03A-0020AF0BA770}.
TELVIO_DS_IID_A(IID_IPin, 0x56A86891)
TELVIO_DS_IID_A(IID_IEnumPins, 0x56A86892)
TELVIO_DS_IID_A(IID_IEnumFilters, 0x56A86893)
TELVIO_DS_IID_A(IID_IBaseFilter, 0x56A86895)
TELVIO_DS_IID_A(IID_IReferenceClock, 0x56A86897)
TELVIO_DS_IID_A(IID_IMediaFilter, 0x56A86899)
TELVIO_DS_IID_A(IID_IMediaSample, 0x56A8689A)
TELVIO_DS_IID_A(IID_IMemAllocator, 0x56A8689C)
TELVIO_DS_IID_A(IID_IMemInputPin, 0x56A8689D)
TELVIO_DS_IID_A(IID_IFilterGraph, 0x56A8689F)
TELVIO_DS_IID_A(IID_IOverlayNotify, 0x56A868A0)
TELVIO_DS_IID_A(IID_IOverlay, 0x56A868A1)
TELVIO_DS_IID_A(IID_IMediaEventSink, 0x56A868A2)
TELVIO_DS_IID_A(IID_IQualityControl, 0x56A868A5)
TELVIO_DS_IID_A(IID_IFileSourceFilter, 0x56A868A6)
TELVIO_DS_IID_A(IID_IGraphBuilder, 0x56A868A9)
TELVIO_DS_IID_A(IID_IAsyncReader, 0x56A868AA)
TELVIO_DS_IID(IID_IEnumMediaTypes, 0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A)
TELVIO_DS_IID(IID_IMediaSample2, 0x36B73884, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60)
TELVIO_DS_IID(IID_IMediaSeeking, 0x36B73880, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60)
TELVIO_DS_IID(IID_IFileSinkFilter, 0xA2104830, 0x7C70, 0x11CF, 0x8B, 0xCE, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6)
TELVIO_DS_IID(IID_IAMovieSetup, 0xA3D8CEC0, 0x7E5A, 0x11CF, 0xBB, 0xC5, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x20)
TELVIO_DS_IID(IID_IFilterMapper2, 0xB79BB0B0, 0x33C1, 0x11D1, 0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75)
TELVIO_DS_IID(IID_IEnumRegFilters, 0x56A868A4, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
TELVIO_DS_IID(IID_ICreateDevEnum, 0x29840822, 0x5B84, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86)
TELVIO_DS_IID(IID_ICaptureGraphBuilder2, 0x93E5A4E0, 0x2D50, 0x11D2, 0xAB, 0xFA, 0x00, 0xA0, 0xC9, 0xC6, 0xE3, 0x8D)
TELVIO_DS_IID(IID_IAMFilterMiscFlags, 0x2DD74950, 0xA890, 0x11D1, 0xAB, 0xE8, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75)
TELVIO_DS_IID(IID_IAMCopyCaptureFileProgress, 0x670D1D20, 0xA068, 0x11D0, 0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61,
              0xC5)

struct IPin;
struct IBaseFilter;
struct IFilterGraph;
struct IMemAllocator;
struct IReferenceClock;
struct IMediaSample;

// A filter moves between stopped and running by way of paused, where buffers are committed and the
// first data is queued.
typedef enum _FilterState { State_Stopped = 0, State_Paused = 1, State_Running = 2 } FILTER_STATE;
typedef enum _PinDirection { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 } PIN_DIRECTION;

// Both limits size a WCHAR array and include the terminating null, so 127 characters of a name
// fit.
#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

typedef struct _PinInfo {
    IBaseFilter* pFilter; // with a reference the caller releases
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
} PIN_INFO;

typedef struct _FilterInfo {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph* pGraph; // with a reference the caller releases, or null
} FILTER_INFO;

// Sizes are in bytes, and the prefix comes on top of cbBuffer: 4096 with a prefix of 16 needs 4112
// bytes per buffer before any rounding for alignment.
typedef struct _AllocatorProperties {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
} ALLOCATOR_PROPERTIES;

// Integers as wide as a pointer, so a HANDLE needs a cast before it can be passed as either kind.
typedef LONG_PTR HSEMAPHORE;
typedef LONG_PTR HEVENT;
typedef DWORD_PTR MEDIA_EVENT_HANDLE;

// The enumerators below share one protocol: Next gives S_OK only when it delivers the full count
// asked for, and S_FALSE when fewer were left. A loop that tests SUCCEEDED would therefore not
// end.
struct IEnumMediaTypes : public IUnknown {
    // Media types come in task memory (DeleteMediaType frees each).
    STDMETHOD(Next)(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cMediaTypes) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumMediaTypes** ppEnum) PURE;

protected:
    // Protected and not virtual, so deleting through an interface pointer does not compile; an
    // object's lifetime ends through Release. The other interfaces that declare such a destructor
    // follow the same rule.
    ~IEnumMediaTypes() = default;
};

struct IPin : public IUnknown {
    // Called on the output pin, which settles a type and then calls ReceiveConnection on the other
    // pin. A null or partly specified type leaves the rest of the choice to the two pins.
    STDMETHOD(Connect)(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(ReceiveConnection)(IPin* pConnector, const AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(Disconnect)() PURE;
    STDMETHOD(ConnectedTo)(IPin** pPin) PURE;
    // Fills the caller's own structure: the caller frees the format block in it, but not the
    // structure. IMediaSample::GetMediaType differs, as it hands out the structure too.
    STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(QueryPinInfo)(PIN_INFO* pInfo) PURE;
    STDMETHOD(QueryDirection)(PIN_DIRECTION* pPinDir) PURE;
    // The identifier comes in task memory for the caller to free; IBaseFilter::FindPin turns it
    // back into the pin.
    STDMETHOD(QueryId)(LPWSTR* Id) PURE;
    // Only S_OK accepts the type. S_FALSE is a refusal, though SUCCEEDED passes it.
    STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** ppEnum) PURE;
    STDMETHOD(QueryInternalConnections)(IPin** apPin, ULONG* nPin) PURE;
    STDMETHOD(EndOfStream)() PURE;
    // Must not wait for the streaming thread, which may itself be blocked in Receive or GetBuffer;
    // the flush is what frees it. Samples are refused from here until EndFlush, so the two calls
    // must come in pairs.
    STDMETHOD(BeginFlush)() PURE;
    STDMETHOD(EndFlush)() PURE;
    // Times on later samples count from tStart: at normal rate, with tStart 50,000,000, a sample
    // stamped 0 lies 5 seconds into the media.
    STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) PURE;

protected:
    ~IPin() = default;
};
typedef IPin* PPIN;

struct IEnumPins : public IUnknown {
    // Every pin returned carries a reference, so release as many as pcFetched reports.
    STDMETHOD(Next)(ULONG cPins, IPin** ppPins, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cPins) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumPins** ppEnum) PURE;

protected:
    ~IEnumPins() = default;
};

struct IReferenceClock : public IUnknown {
    STDMETHOD(GetTime)(REFERENCE_TIME* pTime) PURE;
    // The event is set once at baseTime + streamTime.
    STDMETHOD(AdviseTime)
    (REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent, DWORD_PTR* pdwAdviseCookie) PURE;
    // The semaphore is released every period from startTime on.
    STDMETHOD(AdvisePeriodic)
    (REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) PURE;
    // A periodic advise goes on until it is cancelled here, so cancel it before closing its
    // semaphore.
    STDMETHOD(Unadvise)(DWORD_PTR dwAdviseCookie) PURE;

protected:
    ~IReferenceClock() = default;
};

struct IMediaFilter : public IPersist {
    STDMETHOD(Stop)() PURE;
    STDMETHOD(Pause)() PURE;
    // tStart is the clock time at which stream time is zero. With tStart 900,000,000, a sample
    // stamped 400,000 is due when the clock reads 900,400,000.
    STDMETHOD(Run)(REFERENCE_TIME tStart) PURE;
    // Success does not prove that the state was reached: VFW_S_STATE_INTERMEDIATE (still changing
    // after the time-out) and VFW_S_CANT_CUE (paused without data) are success codes as well.
    STDMETHOD(GetState)(DWORD dwMilliSecsTimeout, FILTER_STATE* State) PURE;
    STDMETHOD(SetSyncSource)(IReferenceClock* pClock) PURE;
    STDMETHOD(GetSyncSource)(IReferenceClock** pClock) PURE;

protected:
    ~IMediaFilter() = default;
};

struct IBaseFilter : public IMediaFilter {
    STDMETHOD(EnumPins)(IEnumPins** ppEnum) PURE;
    STDMETHOD(FindPin)(LPCWSTR Id, IPin** ppPin) PURE;
    // The structure's pGraph carries a reference, so even a caller that wants only the name must
    // release it when it is not null.
    STDMETHOD(QueryFilterInfo)(FILTER_INFO* pInfo) PURE;
    // A null graph means that the filter is leaving. Filters keep this pointer without a
    // reference, because the graph already holds one on them and a cycle would keep both alive.
    STDMETHOD(JoinFilterGraph)(IFilterGraph* pGraph, LPCWSTR pName) PURE;
    STDMETHOD(QueryVendorInfo)(LPWSTR* pVendorInfo) PURE;

protected:
    ~IBaseFilter() = default;
};

struct IEnumFilters : public IUnknown {
    STDMETHOD(Next)(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cFilters) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumFilters** ppEnum) PURE;

protected:
    ~IEnumFilters() = default;
};

// Sample property flags.
#define AM_SAMPLE_SPLICEPOINT 0x1
#define AM_SAMPLE_PREROLL 0x2
#define AM_SAMPLE_DATADISCONTINUITY 0x4
#define AM_SAMPLE_TYPECHANGED 0x8
#define AM_SAMPLE_TIMEVALID 0x10
#define AM_SAMPLE_TIMEDISCONTINUITY 0x40
#define AM_SAMPLE_FLUSH_ON_PAUSE 0x80
// Kept apart from AM_SAMPLE_TIMEVALID because a sample may have a start and no stop; one with both
// carries 0x110.
#define AM_SAMPLE_STOPVALID 0x100
#define AM_SAMPLE_ENDOFSTREAM 0x200

struct IMediaSample : public IUnknown {
    STDMETHOD(GetPointer)(BYTE** ppBuffer) PURE;
    // The buffer's capacity. The bytes that hold data are given by GetActualDataLength, and
    // readers must stop there.
    STDMETHOD_(LONG, GetSize)() PURE;
    // Three outcomes: both times, a start only (VFW_S_NO_STOP_TIME, a success code), or
    // VFW_E_SAMPLE_TIME_NOT_SET, in which case the outputs must not be used.
    STDMETHOD(GetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) PURE;
    // The times are passed by pointer so that null can clear them, which matters because samples
    // are reused from a pool.
    STDMETHOD(SetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) PURE;
    STDMETHOD(IsSyncPoint)() PURE;
    STDMETHOD(SetSyncPoint)(BOOL bIsSyncPoint) PURE;
    STDMETHOD(IsPreroll)() PURE;
    STDMETHOD(SetPreroll)(BOOL bIsPreroll) PURE;
    STDMETHOD_(LONG, GetActualDataLength)() PURE;
    STDMETHOD(SetActualDataLength)(LONG length) PURE;
    // S_FALSE and a null pointer are the ordinary result: the type has not changed. When there is
    // one, the caller frees it with DeleteMediaType.
    STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** ppMediaType) PURE;
    STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* pMediaType) PURE;
    STDMETHOD(IsDiscontinuity)() PURE;
    STDMETHOD(SetDiscontinuity)(BOOL bDiscontinuity) PURE;
    STDMETHOD(GetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) PURE;
    STDMETHOD(SetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) PURE;

protected:
    ~IMediaSample() = default;
};

// GetBuffer flags.
#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
// GetBuffer fails at once instead of waiting for a free buffer, so the caller must expect to get
// no sample.
#define AM_GBF_NOWAIT 4

struct IMemAllocator : public IUnknown {
    // The allocator may settle on other values than those asked for, so check pActual before
    // relying on a size. The call fails while the allocator is committed or buffers are still out.
    STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) PURE;
    STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* pProps) PURE;
    STDMETHOD(Commit)() PURE;
    // Makes a blocked GetBuffer return with an error, which is why a stopping filter decommits
    // before it waits for its streaming thread. Samples still held elsewhere stay valid until
    // their last release.
    STDMETHOD(Decommit)() PURE;
    STDMETHOD(GetBuffer)
    (IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime, DWORD dwFlags) PURE;
    // Called by a sample whose last reference goes, to return it to the pool. Filters call Release
    // on the sample instead.
    STDMETHOD(ReleaseBuffer)(IMediaSample* pBuffer) PURE;

protected:
    ~IMemAllocator() = default;
};

struct IMemInputPin : public IUnknown {
    STDMETHOD(GetAllocator)(IMemAllocator** ppAllocator) PURE;
    // Ends the negotiation by naming the allocator that will be used, which need not be the one
    // GetAllocator offered. With bReadOnly set, the receiver must not change the buffers in place.
    STDMETHOD(NotifyAllocator)(IMemAllocator* pAllocator, BOOL bReadOnly) PURE;
    STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* pProps) PURE;
    // S_FALSE means that the pin wants no more data, so the sender stops just as it does on an
    // error. A receiver that keeps the sample after returning must add a reference.
    STDMETHOD(Receive)(IMediaSample* pSample) PURE;
    STDMETHOD(ReceiveMultiple)(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) PURE;
    STDMETHOD(ReceiveCanBlock)() PURE;

protected:
    ~IMemInputPin() = default;
};

struct IFilterGraph : public IUnknown {
    STDMETHOD(AddFilter)(IBaseFilter* pFilter, LPCWSTR pName) PURE;
    STDMETHOD(RemoveFilter)(IBaseFilter* pFilter) PURE;
    STDMETHOD(EnumFilters)(IEnumFilters** ppEnum) PURE;
    STDMETHOD(FindFilterByName)(LPCWSTR pName, IBaseFilter** ppFilter) PURE;
    // Joins exactly these two pins with nothing between them, unlike IGraphBuilder::Connect, which
    // may add filters to bridge their types.
    STDMETHOD(ConnectDirect)(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(Reconnect)(IPin* ppin) PURE;
    STDMETHOD(Disconnect)(IPin* ppin) PURE;
    STDMETHOD(SetDefaultSyncSource)() PURE;

protected:
    ~IFilterGraph() = default;
};

struct IGraphBuilder : public IFilterGraph {
    STDMETHOD(Connect)(IPin* ppinOut, IPin* ppinIn) PURE;
    STDMETHOD(Render)(IPin* ppinOut) PURE;
    // Success can be partial: VFW_S_PARTIAL_RENDER means that some streams of the file were left
    // unrendered.
    STDMETHOD(RenderFile)(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) PURE;
    STDMETHOD(AddSourceFilter)(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) PURE;
    STDMETHOD(SetLogFile)(DWORD_PTR hFile) PURE;
    // Only a request: the operation in progress polls ShouldOperationContinue and gives up when
    // that returns S_FALSE.
    STDMETHOD(Abort)() PURE;
    STDMETHOD(ShouldOperationContinue)() PURE;

protected:
    ~IGraphBuilder() = default;
};

struct IMediaEventSink : public IUnknown {
    // The event code decides what the two parameters mean, including whether one holds a pointer
    // that must be freed.
    STDMETHOD(Notify)(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) PURE;

protected:
    ~IMediaEventSink() = default;
};

typedef enum tagQualityMessageType { Famine = 0, Flood = 1 } QualityMessageType;

typedef struct tagQuality {
    // 1000 in Proportion keeps the present rate, while 800 asks for four fifths of it. Late is
    // positive for a late sample and negative for an early one, in 100-ns units.
    QualityMessageType Type;
    LONG Proportion; // parts per thousand
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
} Quality;

struct IQualityControl : public IUnknown {
    STDMETHOD(Notify)(IBaseFilter* pSelf, Quality q) PURE;
    STDMETHOD(SetSink)(IQualityControl* piqc) PURE;

protected:
    ~IQualityControl() = default;
};

struct IFileSourceFilter : public IUnknown {
    STDMETHOD(Load)(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) PURE;

protected:
    ~IFileSourceFilter() = default;
};

struct IFileSinkFilter : public IUnknown {
    STDMETHOD(SetFileName)(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) PURE;

protected:
    ~IFileSinkFilter() = default;
};

struct IAsyncReader : public IUnknown {
    STDMETHOD(RequestAllocator)(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps, IMemAllocator** ppActual) PURE;
    // Sample times are byte positions x 10,000,000.
    STDMETHOD(Request)(IMediaSample* pSample, DWORD_PTR dwUser) PURE;
    // Requests may complete in a different order from the one they were made in; pdwUser returns
    // the value given to Request, so the caller can match them.
    STDMETHOD(WaitForNext)(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) PURE;
    // Takes its range from the sample's times and needs it aligned. Reading 4096 bytes at offset
    // 8192 means a start of 81,920,000,000 and a stop of 122,880,000,000.
    STDMETHOD(SyncReadAligned)(IMediaSample* pSample) PURE;
    // Here the position and length are plain bytes, not multiplied by 10,000,000, and need no
    // alignment.
    STDMETHOD(SyncRead)(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) PURE;
    // The available part can be smaller than the total while a source is still receiving its data.
    STDMETHOD(Length)(LONGLONG* pTotal, LONGLONG* pAvailable) PURE;
    // Makes outstanding requests come back early. They must still be collected with WaitForNext,
    // or their samples stay out of the allocator.
    STDMETHOD(BeginFlush)() PURE;
    STDMETHOD(EndFlush)() PURE;

protected:
    ~IAsyncReader() = default;
};

// Seeking.
enum AM_SEEKING_SeekingFlags {
    AM_SEEKING_NoPositioning = 0x0,
    AM_SEEKING_AbsolutePositioning = 0x1,
    AM_SEEKING_RelativePositioning = 0x2,
    // The low two bits form one number, not two flags: mask with AM_SEEKING_PositioningBitsMask
    // and compare. Testing for 0x1 alone would also match this value.
    AM_SEEKING_IncrementalPositioning = 0x3,
    AM_SEEKING_PositioningBitsMask = 0x3,
    AM_SEEKING_SeekToKeyFrame = 0x4,
    AM_SEEKING_ReturnTime = 0x8,
    AM_SEEKING_Segment = 0x10,
    AM_SEEKING_NoFlush = 0x20,
};
enum AM_SEEKING_SEEKING_CAPABILITIES {
    AM_SEEKING_CanSeekAbsolute = 0x1,
    AM_SEEKING_CanSeekForwards = 0x2,
    AM_SEEKING_CanSeekBackwards = 0x4,
    AM_SEEKING_CanGetCurrentPos = 0x8,
    AM_SEEKING_CanGetStopPos = 0x10,
    AM_SEEKING_CanGetDuration = 0x20,
    AM_SEEKING_CanPlayBackwards = 0x40,
    AM_SEEKING_CanDoSegments = 0x80,
    AM_SEEKING_Source = 0x100,
};

struct IMediaSeeking : public IUnknown {
    STDMETHOD(GetCapabilities)(DWORD* pCapabilities) PURE;
    // Works in both directions: the caller sets the bits it wants and gets back those that are
    // supported. S_FALSE means that only some remain.
    STDMETHOD(CheckCapabilities)(DWORD* pCapabilities) PURE;
    STDMETHOD(IsFormatSupported)(const GUID* pFormat) PURE;
    STDMETHOD(QueryPreferredFormat)(GUID* pFormat) PURE;
    STDMETHOD(GetTimeFormat)(GUID* pFormat) PURE;
    STDMETHOD(IsUsingTimeFormat)(const GUID* pFormat) PURE;
    STDMETHOD(SetTimeFormat)(const GUID* pFormat) PURE;
    STDMETHOD(GetDuration)(LONGLONG* pDuration) PURE;
    STDMETHOD(GetStopPosition)(LONGLONG* pStop) PURE;
    STDMETHOD(GetCurrentPosition)(LONGLONG* pCurrent) PURE;
    // A null format pointer stands for the current time format.
    STDMETHOD(ConvertTimeFormat)
    (LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source, const GUID* pSourceFormat) PURE;
    // Relative positioning adds to the old value of the same position, whereas an incremental stop
    // counts from the new current position: current 100 with an incremental stop of 50 stops at
    // 150.
    STDMETHOD(SetPositions)(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) PURE;
    STDMETHOD(GetPositions)(LONGLONG* pCurrent, LONGLONG* pStop) PURE;
    STDMETHOD(GetAvailable)(LONGLONG* pEarliest, LONGLONG* pLatest) PURE;
    STDMETHOD(SetRate)(double dRate) PURE;
    STDMETHOD(GetRate)(double* pdRate) PURE;
    STDMETHOD(GetPreroll)(LONGLONG* pllPreroll) PURE;

protected:
    ~IMediaSeeking() = default;
};

// Overlay connections: the renderer's side (IOverlay on its input pin) and the upstream filter's notify sink.
#define ADVISE_NONE 0
#define ADVISE_CLIPPING 0x1
#define ADVISE_PALETTE 0x2
#define ADVISE_COLORKEY 0x4
#define ADVISE_POSITION 0x8
#define ADVISE_ALL (ADVISE_CLIPPING | ADVISE_PALETTE | ADVISE_COLORKEY | ADVISE_POSITION)

#define CK_NOCOLORKEY 0x0
#define CK_INDEX 0x1
#define CK_RGB 0x2

// KeyType tells which fields count: PaletteIndex under CK_INDEX, the low to high colour range
// under CK_RGB.
typedef struct tagCOLORKEY {
    DWORD KeyType;
    DWORD PaletteIndex;
    COLORREF LowColorValue;
    COLORREF HighColorValue;
} COLORKEY;

struct IOverlayNotify : public IUnknown {
    STDMETHOD(OnPaletteChange)(DWORD dwColors, const PALETTEENTRY* pPalette) PURE;
    STDMETHOD(OnClipChange)(const RECT* pSourceRect, const RECT* pDestinationRect, const RGNDATA* pRgnData) PURE;
    STDMETHOD(OnColorKeyChange)(const COLORKEY* pColorKey) PURE;
    STDMETHOD(OnPositionChange)(const RECT* pSourceRect, const RECT* pDestinationRect) PURE;

protected:
    ~IOverlayNotify() = default;
};

struct IOverlay : public IUnknown {
    STDMETHOD(GetPalette)(DWORD* pdwColors, PALETTEENTRY** ppPalette) PURE;
    STDMETHOD(SetPalette)(DWORD dwColors, PALETTEENTRY* pPalette) PURE;
    STDMETHOD(GetDefaultColorKey)(COLORKEY* pColorKey) PURE;
    STDMETHOD(GetColorKey)(COLORKEY* pColorKey) PURE;
    // The renderer picks the nearest colour it can key on and writes it back into the structure.
    STDMETHOD(SetColorKey)(COLORKEY* pColorKey) PURE;
    STDMETHOD(GetWindowHandle)(HWND* pHwnd) PURE;
    // The region comes in task memory.
    STDMETHOD(GetClipList)(RECT* pSourceRect, RECT* pDestinationRect, RGNDATA** ppRgnData) PURE;
    STDMETHOD(GetVideoPosition)(RECT* pSourceRect, RECT* pDestinationRect) PURE;
    // One sink at a time: no cookie is returned, so Unadvise could not tell two apart. dwInterests
    // takes ADVISE_ bits and limits which notifications arrive.
    STDMETHOD(Advise)(IOverlayNotify* pOverlayNotify, DWORD dwInterests) PURE;
    STDMETHOD(Unadvise)() PURE;

protected:
    ~IOverlay() = default;
};

// Filter registration.
#define MERIT_PREFERRED 0x800000
#define MERIT_NORMAL 0x600000
#define MERIT_UNLIKELY 0x400000
// Automatic graph building passes over filters at this merit or below. Both compressor merits are
// lower, so a compressor gets into a graph only when it is added explicitly.
#define MERIT_DO_NOT_USE 0x200000
#define MERIT_SW_COMPRESSOR 0x100000
#define MERIT_HW_COMPRESSOR 0x100050

typedef struct {
    const CLSID* clsMajorType;
    const CLSID* clsMinorType;
} REGPINTYPES;

typedef struct {
    LPWSTR strName;
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;
    BOOL bMany;
    const CLSID* clsConnectsToFilter;
    const WCHAR* strConnectsToPin;
    UINT nMediaTypes;
    const REGPINTYPES* lpMediaType;
} REGFILTERPINS;

typedef struct {
    const CLSID* clsMedium;
    DWORD dw1;
    DWORD dw2;
} REGPINMEDIUM;

// These bits replace the BOOL fields of REGFILTERPINS: an output pin that may have many instances
// is 0x4 | 0x8, or 0xC.
#define REG_PINFLAG_B_ZERO 0x1
#define REG_PINFLAG_B_RENDERER 0x2
#define REG_PINFLAG_B_MANY 0x4
#define REG_PINFLAG_B_OUTPUT 0x8

typedef struct {
    DWORD dwFlags;
    UINT cInstances;
    UINT nMediaTypes;
    const REGPINTYPES* lpMediaType;
    UINT nMediums;
    const REGPINMEDIUM* lpMedium;
    const CLSID* clsPinCategory;
} REGFILTERPINS2;

typedef struct {
    DWORD dwVersion; // 1: REGFILTERPINS, 2: REGFILTERPINS2
    DWORD dwMerit;
    // dwVersion selects the member in use. The two arrays share storage but have elements of
    // different layout, so a wrong version makes the pins unreadable.
    union {
        struct {
            ULONG cPins;
            const REGFILTERPINS* rgPins;
        };
        struct {
            ULONG cPins2;
            const REGFILTERPINS2* rgPins2;
        };
    };
} REGFILTER2;

typedef struct {
    CLSID Clsid;
    LPWSTR Name;
} REGFILTER;

struct IEnumRegFilters : public IUnknown {
    STDMETHOD(Next)(ULONG cFilters, REGFILTER** apRegFilter, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cFilters) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumRegFilters** ppEnum) PURE;

protected:
    ~IEnumRegFilters() = default;
};

#define REGISTERFILTER_CATEGORY_DEFAULT nullptr

struct IFilterMapper2 : public IUnknown {
    STDMETHOD(CreateCategory)(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) PURE;
    // The category and instance must be those used at registration, otherwise the entry is not
    // found.
    STDMETHOD(UnregisterFilter)(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) PURE;
    // A null category registers in the legacy filter category; szInstance null means the filter's CLSID.
    STDMETHOD(RegisterFilter)
    (REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory, LPCOLESTR szInstance,
     const REGFILTER2* prf2) PURE;
    // Monikers of the registered filters whose pins match, highest merit first.
    STDMETHOD(EnumMatchingFilters)
    (IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit, BOOL bInputNeeded, DWORD cInputTypes,
     const GUID* pInputTypes, const REGPINMEDIUM* pMedIn, const CLSID* pPinCategoryIn, BOOL bRender, BOOL bOutputNeeded,
     DWORD cOutputTypes, const GUID* pOutputTypes, const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) PURE;

protected:
    ~IFilterMapper2() = default;
};

#define CDEF_CLASS_DEFAULT 0x0001
#define CDEF_BYPASS_CLASS_MANAGER 0x0002
#define CDEF_MERIT_ABOVE_DO_NOT_USE 0x0008
#define CDEF_DEVMON_CMGR_DEVICE 0x0010
#define CDEF_DEVMON_DMO 0x0020
#define CDEF_DEVMON_PNP_DEVICE 0x0040
#define CDEF_DEVMON_FILTER 0x0080

struct ICreateDevEnum : public IUnknown {
    // S_FALSE and a null enumerator when the category has no devices.
    STDMETHOD(CreateClassEnumerator)(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker, DWORD dwFlags) PURE;

protected:
    ~ICreateDevEnum() = default;
};

struct IAMCopyCaptureFileProgress : public IUnknown {
    // The callback also steers the copy: S_OK goes on and S_FALSE cancels it.
    STDMETHOD(Progress)(int iProgress) PURE;

protected:
    ~IAMCopyCaptureFileProgress() = default;
};

struct ICaptureGraphBuilder2 : public IUnknown {
    // Call this before any building method when the application has its own graph; otherwise the
    // builder creates one for itself.
    STDMETHOD(SetFiltergraph)(IGraphBuilder* pfg) PURE;
    STDMETHOD(GetFiltergraph)(IGraphBuilder** ppfg) PURE;
    STDMETHOD(SetOutputFileName)
    (const GUID* pType, LPCOLESTR lpstrFile, IBaseFilter** ppf, IFileSinkFilter** ppSink) PURE;
    STDMETHOD(FindInterface)(const GUID* pCategory, const GUID* pType, IBaseFilter* pf, REFIID riid, void** ppint) PURE;
    // The compressor and the renderer may be null: then nothing is inserted, and a default
    // renderer is chosen for the stream.
    STDMETHOD(RenderStream)
    (const GUID* pCategory, const GUID* pType, IUnknown* pSource, IBaseFilter* pfCompressor,
     IBaseFilter* pfRenderer) PURE;
    // The cookies come back with the stream-control events, so that the caller can tell which
    // request took effect.
    STDMETHOD(ControlStream)
    (const GUID* pCategory, const GUID* pType, IBaseFilter* pFilter, REFERENCE_TIME* pstart, REFERENCE_TIME* pstop,
     WORD wStartCookie, WORD wStopCookie) PURE;
    STDMETHOD(AllocCapFile)(LPCOLESTR lpstr, DWORDLONG dwlSize) PURE;
    STDMETHOD(CopyCaptureFile)
    (LPOLESTR lpwstrOld, LPOLESTR lpwstrNew, int fAllowEscAbort, IAMCopyCaptureFileProgress* pCallback) PURE;
    // num counts from zero among the pins that pass the other tests, so 1 gives the second match.
    STDMETHOD(FindPin)
    (IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory, const GUID* pType, BOOL fUnconnected, int num,
     IPin** ppPin) PURE;

protected:
    ~ICaptureGraphBuilder2() = default;
};

#define AM_FILTER_MISC_FLAGS_IS_RENDERER 0x1
#define AM_FILTER_MISC_FLAGS_IS_SOURCE 0x2

// A filter says what it is to the graph (a renderer counts towards EC_COMPLETE).
struct IAMFilterMiscFlags : public IUnknown {
    // The result is a set of AM_FILTER_MISC_FLAGS_ bits, not an HRESULT, so test single bits and
    // do not use SUCCEEDED.
    STDMETHOD_(ULONG, GetMiscFlags)() PURE;

protected:
    ~IAMFilterMiscFlags() = default;
};

// Filters that can register themselves.
struct IAMovieSetup : public IUnknown {
    STDMETHOD(Register)() PURE;
    STDMETHOD(Unregister)() PURE;

protected:
    ~IAMovieSetup() = default;
};
