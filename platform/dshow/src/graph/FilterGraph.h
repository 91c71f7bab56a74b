// The filter graph manager: the graph builder with intelligent connect through the registered filters, media
// control over every filter in stream order, the event queue (EC_COMPLETE once every renderer ended), seeking
// and position passed to the renderers, and the video window and picture of the graph's video renderer.
#pragma once

#include "dshow/combase.h"
#include "dshow/control.h"
#include "dshow/wxutil.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Keeps a set of connected filters and presents them as one object behind many COM interfaces.
// Connect and Render check their pins under m_lock and then recurse through ConnectVia,
// RenderInternal and TryConnectFilter, which add registered filters to the graph and take them out
// again when an attempt fails. Events take a separate path: Notify turns what filters report into
// entries of m_events, and GetEvent or WaitForCompletion hands the outcome to the application.
// Event state is guarded by m_eventMutex rather than m_lock, so reporting an event does not have
// to wait for work on the graph's structure.
class CFilterGraph : public CUnknown,
                     public IGraphBuilder,
                     public IMediaControl,
                     public IMediaEventEx,
                     public IMediaEventSink,
                     public IMediaSeeking,
                     public IMediaPosition,
                     public IVideoWindow,
                     public IBasicVideo,
                     public IBasicAudio,
                     public IMediaFilter {
public:
    CFilterGraph(LPUNKNOWN pUnk, HRESULT* phr);
    ~CFilterGraph() override;
    // Has the signature that the base classes' class factory expects of a creation function;
    // failures come back through phr.
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    // Sends the IUnknown calls of all the interface bases to one owner, so they share a single
    // reference count and identity, also when the graph is aggregated.
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFilterGraph
    STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
    STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
    STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;
    STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
    STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Reconnect(IPin* ppin) override;
    STDMETHODIMP Disconnect(IPin* ppin) override;
    STDMETHODIMP SetDefaultSyncSource() override;
    // IGraphBuilder
    STDMETHODIMP Connect(IPin* ppinOut, IPin* ppinIn) override;
    // Refuses an output pin that is already connected with VFW_E_ALREADY_CONNECTED.
    // VFW_S_PARTIAL_RENDER is a success code, so callers that test only with SUCCEEDED will not
    // notice streams left unrendered.
    STDMETHODIMP Render(IPin* ppinOut) override;
    STDMETHODIMP RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) override;
    STDMETHODIMP AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) override;
    STDMETHODIMP SetLogFile(DWORD_PTR hFile) override;
    STDMETHODIMP Abort() override;
    STDMETHODIMP ShouldOperationContinue() override;

    // IDispatch (shared by the automation interfaces; no type information)
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // IMediaControl (and IMediaFilter's state calls, which are the same)
    STDMETHODIMP Run() override;
    // IMediaControl and IMediaFilter declare Pause and Stop with identical signatures, so one
    // override serves both. Run and GetState differ in their parameters and need an overload for
    // each interface.
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP GetState(LONG msTimeout, OAFilterState* pfs) override;
    STDMETHODIMP RenderFile(BSTR strFilename) override;
    STDMETHODIMP AddSourceFilter(BSTR strFilename, IDispatch** ppUnk) override;
    STDMETHODIMP get_FilterCollection(IDispatch** ppUnk) override;
    STDMETHODIMP get_RegFilterCollection(IDispatch** ppUnk) override;
    STDMETHODIMP StopWhenReady() override;

    // IMediaFilter
    STDMETHODIMP GetClassID(CLSID* pClassID) override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

    // IMediaEvent(Ex)
    STDMETHODIMP GetEventHandle(OAEVENT* hEvent) override;
    // Hands the two parameters over with the event; the caller passes them to FreeEventParams
    // afterwards, since EC_OLE_EVENT carries strings that would otherwise leak.
    STDMETHODIMP GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) override;
    // Works only while the graph is running and gives VFW_E_WRONG_STATE otherwise; a timeout gives
    // E_ABORT with *pEvCode left at 0.
    STDMETHODIMP WaitForCompletion(LONG msTimeout, LONG* pEvCode) override;
    // EC_COMPLETE is the only code with default handling here, so any other code returns S_FALSE
    // and changes nothing.
    STDMETHODIMP CancelDefaultHandling(LONG lEvCode) override;
    STDMETHODIMP RestoreDefaultHandling(LONG lEvCode) override;
    STDMETHODIMP FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) override;
    STDMETHODIMP SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) override;
    STDMETHODIMP SetNotifyFlags(LONG lNoNotifyFlags) override;
    STDMETHODIMP GetNotifyFlags(LONG* lplNoNotifyFlags) override;
    // IMediaEventSink
    STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
    STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
    STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double* pdRate) override;
    STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

    // IMediaPosition (seconds)
    STDMETHODIMP get_Duration(REFTIME* plength) override;
    STDMETHODIMP put_CurrentPosition(REFTIME llTime) override;
    STDMETHODIMP get_CurrentPosition(REFTIME* pllTime) override;
    STDMETHODIMP get_StopTime(REFTIME* pllTime) override;
    STDMETHODIMP put_StopTime(REFTIME llTime) override;
    STDMETHODIMP get_PrerollTime(REFTIME* pllTime) override;
    STDMETHODIMP put_PrerollTime(REFTIME llTime) override;
    STDMETHODIMP put_Rate(double dRate) override;
    STDMETHODIMP get_Rate(double* pdRate) override;
    STDMETHODIMP CanSeekForward(LONG* pCanSeekForward) override;
    STDMETHODIMP CanSeekBackward(LONG* pCanSeekBackward) override;

    // IBasicAudio (the graph keeps the values; an audio renderer gets them)
    STDMETHODIMP put_Volume(LONG lVolume) override;
    STDMETHODIMP get_Volume(LONG* plVolume) override;
    STDMETHODIMP put_Balance(LONG lBalance) override;
    STDMETHODIMP get_Balance(LONG* plBalance) override;

    // IVideoWindow and IBasicVideo: the video renderer's
#define TELVIO_GRAPH_VW(name, params, args) STDMETHODIMP name params override;
// Each entry of the included list becomes a plain override declaration here, so args goes unused.
// The macros are undefined right after, which leaves the list free to be expanded with other
// definitions elsewhere.
#define TELVIO_GRAPH_BV(name, params, args) STDMETHODIMP name params override;
#include "GraphForwards.inc"
#undef TELVIO_GRAPH_VW
#undef TELVIO_GRAPH_BV

private:
    // The parameters are LONG_PTR because they may carry pointers, such as the two BSTRs of
    // EC_OLE_EVENT. The struct does not own them: dropping an Event frees nothing.
    struct Event {
        LONG code;
        LONG_PTR p1, p2;
    };
    // The pointer is raw, so copying or erasing a Node does not change the filter's reference
    // count; code that holds a filter across changes to the graph must take its own reference, as
    // RenderInternal does.
    struct Node {
        IBaseFilter* filter;
        std::u16string name;
    };

    // Filters in stream order: renderers first, sources last.
    std::vector<IBaseFilter*> SortedFilters();
    bool InGraph(IBaseFilter* f);
    // Connect and Render use this to turn away pins of filters outside the graph before anything
    // is changed.
    bool InGraph(IPin* pin);
    int CountRenderers();
    // The renderers' IMediaSeeking (with references).
    std::vector<IMediaSeeking*> SeekingRenderers();
    template <class I> HRESULT FindRendererInterface(REFIID riid, I** pp);
    // Calls a renderer's interface; `missing` when no filter of the graph has it.
    template <class I, class F> HRESULT CallRenderer(REFIID riid, HRESULT missing, F call);
    // The caller must already hold m_eventMutex. The mutex is not recursive, so locking it again
    // inside would deadlock Notify.
    void QueueEvent(LONG code, LONG_PTR p1, LONG_PTR p2);
    HRESULT PauseInternal();
    // Depth counts the filters already inserted between the two original pins; from 5 on only a
    // direct connection is tried.
    HRESULT ConnectVia(IPin* ppinOut, IPin* ppinIn, int depth);
    // Depth starts at 0 and grows by one for each filter put downstream; at 6 the search gives up,
    // which also ends cycles among converters.
    HRESULT RenderInternal(IPin* ppinOut, int depth);
    // With render set, the filter's outputs are rendered onwards and ppinIn is ignored, so
    // RenderInternal passes null; otherwise one output has to reach ppinIn.
    HRESULT TryConnectFilter(IPin* ppinOut, IBaseFilter* filter, IPin* ppinIn, int depth, bool render);
    HRESULT ChooseSourceFilter(LPCWSTR file, CLSID* clsid, GUID* major, GUID* sub);
    std::u16string UniqueName(LPCWSTR pName, bool* duplicate);
    void RegisterInRot();
    void RevokeFromRot();

    CCritSec m_lock; // the graph's structure and state
    // Adding or removing a filter can invalidate iterators, so loops that try connections must
    // walk a copy.
    std::vector<Node> m_filters;
    LONG m_version = 0;
    FILTER_STATE m_state = State_Stopped;
    IReferenceClock* m_pClock = nullptr;
    bool m_clockSetByUser = false;
    // REFERENCE_TIME counts units of 100 nanoseconds: 1.5 seconds is 15,000,000.
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tPausedStream = 0; // stream time reached when paused
    GUID m_timeFormat{};
    double m_rate = 1.0;
    LONG m_volume = 0;
    LONG m_balance = 0;

    // Guards the queue, the notification settings and the completion state in the event code.
    // Notify takes this lock alone, so a streaming thread can report an event while another thread
    // holds m_lock.
    std::mutex m_eventMutex;
    std::condition_variable m_eventSignal;
    std::deque<Event> m_events;
    HANDLE m_hEventReady; // set while events are queued
    HANDLE m_hComplete;   // set once the graph completed (or aborted)
    // Null means that no messages are posted; events are queued all the same.
    HWND m_notifyWindow = nullptr;
    LONG m_notifyMessage = 0;
    LONG_PTR m_notifyData = 0;
    LONG m_notifyFlags = 0;
    bool m_defaultComplete = true;
    // One entry for each sender that has ended. Being a set, it counts a renderer that reports
    // twice only once.
    std::set<LONG_PTR> m_completed;
    // How many distinct entries m_completed needs before completion is announced: with 2, the
    // first EC_COMPLETE is absorbed and the second one queued.
    int m_renderers = 0;
    // Latches the first completion or abort, so that a later one cannot overwrite
    // m_completionCode.
    bool m_completeSeen = false;
    // Meaningful only once m_completeSeen is set; Notify stores it before signalling m_hComplete,
    // so a woken waiter finds it filled in.
    LONG m_completionCode = 0;
    struct RotEntry;
    RotEntry* m_rotEntry = nullptr; // what the running-object table holds for us
    DWORD m_rotCookie = 0;
};
