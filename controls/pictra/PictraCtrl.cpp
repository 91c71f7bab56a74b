// Pictra: a small player of one video or picture file inside a dialog. It builds its own graph, shows a chosen
// frame, plays on demand (muted, optionally looping) and reports the end of the file; it shows a file-information
// tooltip when the mouse rests over it, draws a selection frame, and starts a drag of a paused frame.
//
// Threads: the worker only watches the graph's events and posts what it sees to the control's window; rewinding,
// EOF and the restart of a loop run on the container's thread, so nothing of the control is touched from two
// threads and the destructor's wait for the worker can never meet a worker blocked on the container.
#include "PictraIds.h"

#include "mfc/CDC.h"
#include "mfc/CDataExchange.h"
#include "mfc/CDialog.h"
#include "mfc/COleControl.h"
#include "mfc/COleDataSource.h"
#include "mfc/COleDropSource.h"
#include "mfc/COleObjectFactory.h"
#include "mfc/COlePropertyPage.h"
#include "mfc/CPaintDC.h"

#include "DirectShowManager.h"
#include "core/ComInterfacePointer.h"
#include "core/Exceptions.h"
#include "core/LogError.h"
#include "threads/MFCThread.h"
#include "threads/Win32Event.h"
#include "uikit/ToolTipEx.h"

#include <dshow/control.h>
#include <dshow/evcode.h>
#include <dshow/vfwmsgs.h>
#include <user/commctrl.h>
#include <vtfilters/ScalerInterfaces.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The methods move through these states on the container's thread, and the worker never reads
// them. Play accepts Stopped or Paused, Pause accepts Playing or Stopped, and Stop accepts Playing
// or Paused; a call from another state returns FALSE and changes nothing.
enum PlayState { NoFile = 0, Stopped = 1, Paused = 2, Playing = 3 };

// Timer ids of the control's window. SetTimer with an id already running restarts that timer
// instead of adding a second one, which both tooltip timers rely on.
constexpr UINT kLeaveTimer = 1;
constexpr UINT kHoverTimer = 2;
// What the worker posts: wParam is the load the events belong to.
constexpr UINT WM_PICTRA_COMPLETE = WM_APP + 0x101;
constexpr UINT WM_PICTRA_ABORT = WM_APP + 0x102;
// The graph takes names of at most 259 characters and a terminator.
constexpr size_t kMaxName = 260;
// How long ShowFrame waits for the frame of a seek, in ms.
constexpr LONG kCueWait = 5000;

// The revised render of this control: a render failure is an answer (false), not an exception, and a rendered
// file plays muted.
bool RenderFile(CDirectShowManager& graph, LPCSTR pFileName) {
    // An empty name counts as a caller's mistake and throws, while a file the graph can't render
    // gives false; OnFilenameChanged handles both.
    if (!pFileName || !*pFileName) {
        TRACE_ERROR("CDirectShowManager::RenderFile -> empty file name");
        throw CDirectShowManagerException(E_INVALIDARG);
    }
    // A name of 259 characters still fits, as its terminator fills the last of the 260 places; one
    // of 260 is refused.
    const size_t length = std::strlen(pFileName);
    // A longer name is refused whole: a cut name could stand for another file.
    if (length >= kMaxName) {
        TRACE_ERROR("CDirectShowManager::RenderFile -> HRESULT = %X couldn't render file %s",
                    static_cast<unsigned>(E_INVALIDARG), pFileName);
        return false;
    }
    // The single-byte names of the program, widened byte by byte.
    WCHAR wide[kMaxName] = {};
    // The step through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
    // The terminator comes from the zeroed array.
    for (size_t i = 0; i < length; ++i)
        wide[i] = static_cast<WCHAR>(static_cast<unsigned char>(pFileName[i]));
    CComInterfacePointer<IGraphBuilder> builder(graph.GetGraphBuilder());
    const HRESULT hr = builder->RenderFile(wide, nullptr);
    // Partial success codes, such as a file whose sound finds no decoder, are not failures and
    // count as rendered.
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::RenderFile -> HRESULT = %X couldn't render file %s", static_cast<unsigned>(hr),
                    pFileName);
        return false;
    }
    // Muted: -100 dB. Without an audio renderer there is nothing to mute.
    CComInterfacePointer<IBasicAudio> audio;
    // Reading the volume is a probe: the level itself isn't used, but a failure means that no
    // volume can be set. put_Volume counts in hundredths of a decibel.
    if (SUCCEEDED(builder->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio)))) {
        LONG level = 0;
        if (SUCCEEDED(audio->get_Volume(&level)))
            audio->put_Volume(-10000);
    }
    return true;
}

// This module, whose resources hold the tooltip's texts (calls from the container run in the container's state).
HMODULE Module() {
    // The address of this very function identifies the module. The handle carries no reference of
    // its own, so callers must not free it.
    HMODULE module = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&Module), &module);
    return module;
}

// Pauses the graph and waits, for a bounded time, until its renderers hold a frame: a stream that never
// delivers one (a sound that ends before the position) leaves the graph paused without blocking the container.
void PauseGraph(CDirectShowManager& graph) {
    CComInterfacePointer<IGraphBuilder> builder(graph.GetGraphBuilder());
    CComInterfacePointer<IMediaControl> control;
    if (!builder || FAILED(builder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control))))
        throw CDirectShowManagerException(E_NOINTERFACE);
    // Pause may return S_FALSE while the renderers are still waiting for their frame, so success
    // here doesn't yet mean that a picture is there; GetState below does the waiting.
    HRESULT hr = control->Pause();
    if (FAILED(hr))
        throw CDirectShowManagerException(hr);
    OAFilterState state = State_Stopped;
    // A wait that runs out returns VFW_S_STATE_INTERMEDIATE, which is a success code, so it passes
    // this test as long as the reported state is paused. A real failure or another state throws,
    // with E_FAIL standing in where the result code itself reports success.
    hr = control->GetState(kCueWait, &state);
    if (FAILED(hr) || state != State_Paused) {
        TRACE_ERROR("CDirectShowManager::Pause -> GetState HRESULT = %X", static_cast<unsigned>(hr));
        throw CDirectShowManagerException(FAILED(hr) ? hr : E_FAIL);
    }
}

// A missing string gives an empty result, and a text of more than 255 characters is cut to the
// buffer.
std::string LoadText(UINT id) {
    char text[256] = {};
    const int n = ::LoadStringA(Module(), id, text, static_cast<int>(sizeof text));
    return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

} // namespace

class CPictraCtrl;

// Serves the drag that OnLButtonDown starts. The two feedback methods pass straight to the base,
// while OnBeginDrag replaces the base's behaviour with a drag of its own.
class CMDropSource : public COleDropSource {
public:
    explicit CMDropSource(CPictraCtrl* pCtrl) : m_pCtrl(pCtrl) {}
    SCODE QueryContinueDrag(BOOL bEscapePressed, DWORD dwKeyState) override {
        return COleDropSource::QueryContinueDrag(bEscapePressed, dwKeyState);
    }
    SCODE GiveFeedback(DROPEFFECT dropEffect) override { return COleDropSource::GiveFeedback(dropEffect); }
    BOOL OnBeginDrag(CWnd* pWnd) override;

private:
    // Not owned. The control creates this object in its constructor and deletes it in its
    // destructor, so the pointer outlives its user.
    CPictraCtrl* m_pCtrl;
};

// The control is also its own worker thread, with Task as the thread's body. A load runs from
// SetFilename through OnFilenameChanged to RenderFile; Play, Pause, Stop and ShowFrame then drive
// the one graph. Graph events come back from Task as posted messages, handled by OnStreamComplete
// and OnStreamAbort.
class CPictraCtrl : public COleControl, public CMFCThread {
    DECLARE_DYNCREATE(CPictraCtrl)
    DECLARE_OLECREATE_EX(CPictraCtrl)

public:
    CPictraCtrl();
    ~CPictraCtrl() override;

    void DoPropExchange(CPropExchange* pPX) override {
        // The high word is the major version and the low word the minor one, so this is version
        // 1.0.
        ExchangeVersion(pPX, 0x00010000);
        COleControl::DoPropExchange(pPX);
    }
    void OnResetState() override { COleControl::OnResetState(); }
    DWORD GetControlFlags() override {
        // Windowless activation is allowed, so m_hWnd can be null while files are loaded or the
        // selection changes; those paths test GetSafeHwnd first.
        return COleControl::GetControlFlags() | pointerInactive | windowlessActivate | canOptimizeDraw;
    }
    DWORD Task() override;

    // Methods.
    BOOL CanRender(LPCTSTR p_lpszFilename);
    BOOL ShowFrame(double p_dTime);
    BOOL Play(BOOL p_bLoop);
    BOOL Pause();
    BOOL Stop();
    BOOL GetCurrentImage(LONG* p_plBufferSize, LONG* p_plDIBData);
    void SetSelected(BOOL p_bSelected);
    void AboutBox();

protected:
    int OnCreate(LPCREATESTRUCT lpCreateStruct) override;
    void OnDestroy() override;
    // Claims the background as erased, so that Windows doesn't paint over the video between
    // frames; OnPaint fills the area when no file is shown.
    BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
    void OnPaint() override;
    void OnTimer(UINT_PTR nIDEvent) override;
    void OnMouseMove(UINT nFlags, CPoint point) override;
    void OnLButtonDown(UINT nFlags, CPoint point) override;
    void OnFileInfoTxtNeeded(NMHDR* pNotify, LRESULT* pResult);
    LRESULT OnStreamComplete(WPARAM wParam, LPARAM lParam);
    // The tooltip's tool is the control's window: its notices come with that window as their id.
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        // Tooltip text requests are answered here rather than through a message map entry; other
        // notices go on to the base.
        if (!header || header->code != TTN_NEEDTEXT)
            return COleControl::OnNotify(wParam, lParam, pResult);
        LRESULT result = FALSE;
        OnFileInfoTxtNeeded(header, &result);
        if (pResult)
            *pResult = result;
        // The notice counts as handled even when no text could be made; the result value tells the
        // two cases apart.
        return TRUE;
    }
    LRESULT OnStreamAbort(WPARAM wParam, LPARAM lParam);

    // Returns the name last set, even if that file was refused or failed to render.
    CString GetFilename() { return m_filename; }
    void SetFilename(LPCTSTR value);
    OLE_COLOR GetSelectedColor() { return m_selectedColor; }
    void SetSelectedColor(OLE_COLOR value) {
        m_selectedColor = value;
        OnSelectedColorChanged();
    }

    void FireEOF() { FireEvent(kPictraEOF, EVENT_PARAM(VTS_NONE)); }

    DECLARE_MESSAGE_MAP()
    DECLARE_DISPATCH_MAP()
    DECLARE_EVENT_MAP()
    DECLARE_PROPPAGEIDS(CPictraCtrl)

private:
    void OnFilenameChanged();
    void OnSelectedColorChanged() {
        InvalidateControl();
        SetModifiedFlag();
    }
    void InitFileInfoTooltip();
    void ShowFileInfoTooltip(bool show);
    void FillToolInfo(TOOLINFO* info);
    void PlaceVideo(const RECT& rect);
    BOOL StillOfGraph(IGraphBuilder* builder, LONG* p_plBufferSize, LONG* p_plDIBData);

    int m_nState = NoFile;
    // One graph serves every load: files are exchanged by replacing its filters. Task fetches the
    // event handle once at its start, so replacing the graph object itself would leave the worker
    // watching the wrong one.
    CDirectShowManager m_graph;
    CWin32Event m_stopEvent{true};
    // The wish of the last accepted Play. Stop leaves it alone, so OnStreamComplete can still read
    // it after stopping.
    BOOL m_bLoop = FALSE;
    COleDataSource m_dataSource;
    CMDropSource* m_pDropSource = nullptr;
    CToolTipEx m_toolTip;
    // The length ShowFrame wraps its times by, in the same unit as those times; 0 means that every
    // request goes to position 0.
    double m_dDuration = 0;
    BOOL m_bSelected = FALSE;
    UINT_PTR m_nLeaveTimer = 0;
    UINT_PTR m_nHoverTimer = 0;
    // While this is set, mouse moves don't restart the hover timer.
    bool m_bToolTipShown = false;
    // Holds the text whose pointer is handed to the tooltip, so it must live on after the notice
    // has been answered.
    CString m_strToolTip;
    // Set when the duration can't be read; the tooltip then gives a bit depth instead of a frame
    // rate.
    bool m_bNoDuration = false;
    bool m_bRenderFailed = false;
    CString m_filename;
    // An OLE colour may name a system colour, so OnPaint translates it before making a brush.
    OLE_COLOR m_selectedColor = RGB(0, 255, 0);
    // Where the worker posts, set while the control has a window; and the load the graph's events belong to.
    std::atomic<HWND> m_postTarget{nullptr};
    std::atomic<unsigned> m_nLoad{0};
};

IMPLEMENT_DYNCREATE(CPictraCtrl, COleControl)
IMPLEMENT_OLECREATE_EX(CPictraCtrl, kPictraProgID, 0x060AFB9A, 0xA78F, 0x11D1, 0x93, 0xFA, 0x00, 0x60, 0x08, 0x28, 0x64,
                       0x9D)

BEGIN_MESSAGE_MAP(CPictraCtrl, COleControl)
ON_WM_CREATE()
ON_WM_DESTROY()
ON_WM_ERASEBKGND()
ON_WM_PAINT()
ON_WM_TIMER()
ON_WM_MOUSEMOVE()
ON_WM_LBUTTONDOWN()
ON_MESSAGE(WM_PICTRA_COMPLETE, OnStreamComplete)
ON_MESSAGE(WM_PICTRA_ABORT, OnStreamAbort)
END_MESSAGE_MAP()

BEGIN_DISPATCH_MAP(CPictraCtrl, COleControl)
DISP_PROPERTY_EX_ID(CPictraCtrl, "Filename", kPictraFilename, GetFilename, SetFilename, VT_BSTR)
DISP_PROPERTY_EX_ID(CPictraCtrl, "SelectedColor", kPictraSelectedColor, GetSelectedColor, SetSelectedColor, VT_COLOR)
DISP_FUNCTION_ID(CPictraCtrl, "CanRender", kPictraCanRender, CanRender, VT_BOOL, VTS_BSTR)
DISP_FUNCTION_ID(CPictraCtrl, "ShowFrame", kPictraShowFrame, ShowFrame, VT_BOOL, VTS_R8)
DISP_FUNCTION_ID(CPictraCtrl, "Play", kPictraPlay, Play, VT_BOOL, VTS_BOOL)
DISP_FUNCTION_ID(CPictraCtrl, "Pause", kPictraPause, Pause, VT_BOOL, VTS_NONE)
DISP_FUNCTION_ID(CPictraCtrl, "Stop", kPictraStop, Stop, VT_BOOL, VTS_NONE)
DISP_FUNCTION_ID(CPictraCtrl, "GetCurrentImage", kPictraGetCurrentImage, GetCurrentImage, VT_BOOL, VTS_PI4 VTS_PI4)
DISP_FUNCTION_ID(CPictraCtrl, "SetSelected", kPictraSetSelected, SetSelected, VT_EMPTY, VTS_BOOL)
DISP_FUNCTION_ID(CPictraCtrl, "AboutBox", DISPID_ABOUTBOX, AboutBox, VT_EMPTY, VTS_NONE)
END_DISPATCH_MAP()

BEGIN_EVENT_MAP(CPictraCtrl, COleControl)
EVENT_CUSTOM_ID("EOF", kPictraEOF, FireEOF, VTS_NONE)
EVENT_STOCK_MOUSEDOWN()
EVENT_STOCK_MOUSEUP()
EVENT_STOCK_DBLCLICK()
END_EVENT_MAP()

BEGIN_PROPPAGEIDS(CPictraCtrl, 1)
PROPPAGEID(CLSID_PictraPropPage)
END_PROPPAGEIDS(CPictraCtrl)

BOOL CPictraCtrl::CPictraCtrlFactory::UpdateRegistry(BOOL bRegister) {
    // The type library goes first in both directions, and the && skips the class step if that
    // fails.
    if (!bRegister)
        return AfxOleUnregisterTypeLib(LIBID_PICTRALib, 1, 0) && AfxOleUnregisterClass(m_clsid, m_lpszProgID);
    return AfxOleRegisterTypeLib(AfxGetInstanceHandle(), LIBID_PICTRALib) &&
           AfxOleRegisterControlClass(AfxGetInstanceHandle(), m_clsid, m_lpszProgID, IDS_PICTRA, IDB_PICTRA,
                                      afxRegApartmentThreading, kPictraMiscStatus, LIBID_PICTRALib, 1, 0);
}

CPictraCtrl::CPictraCtrl() {
    m_pDropSource = new CMDropSource(this);
    InitializeIIDs(&DIID__DPictra, &DIID__DPictraEvents);
    // Members are built before this body runs and the Task override is already in place, so the
    // thread finds m_graph and m_stopEvent ready. Creating it from a base constructor would not
    // give that.
    CMFCThread::Create(false);
}

CPictraCtrl::~CPictraCtrl() {
    delete m_pDropSource;
    m_pDropSource = nullptr;
    // The tooltip was created without an owner window, so destroying the control's window doesn't
    // take it along.
    if (m_toolTip.GetSafeHwnd())
        m_toolTip.DestroyWindow();
    // The event must be set before the wait, or the wait would never end. Both belong in this
    // body: the members are destroyed right after it, and Task uses the graph and the event until
    // it returns.
    m_stopEvent.Set();
    CWin32HandleSyncObject::Wait(INFINITE);
}

// ---- the worker ----

DWORD CPictraCtrl::Task() {
    CComInterfacePointer<IGraphBuilder> builder(m_graph.GetGraphBuilder());
    CComInterfacePointer<IMediaEvent> events;
    // Without the event interface or its handle the thread ends at once. The control still plays,
    // but no EOF is reported and no loop restarts, since both depend on messages from here.
    if (!builder || FAILED(builder->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events)))) {
        TRACE_ERROR("CPictraCtrl::Task -> couldn't get IMediaEvent");
        return 1;
    }
    OAEVENT handle = 0;
    if (FAILED(events->GetEventHandle(&handle)) || !handle) {
        TRACE_ERROR("CPictraCtrl::Task -> couldn't get media event handle");
        return 2;
    }
    // The stop event comes first because WaitForMultipleObjects reports the lowest signalled
    // index: with both signalled, stopping wins.
    const HANDLE waits[2] = {m_stopEvent.GetHandle(), reinterpret_cast<HANDLE>(handle)};
    for (;;) {
        const DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        // A failed wait ends the thread too, instead of spinning in the loop.
        if (which != WAIT_OBJECT_0 + 1)
            return 0;
        bool complete = false, abort = false;
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // Takes events with a zero timeout until the queue is empty. Repeated events of one kind
        // merge into a single message. The parameters of each event must be freed; the code is a
        // plain number and stays usable afterwards.
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            events->FreeEventParams(code, p1, p2);
            if (code == EC_COMPLETE)
                complete = true;
            else if (code == EC_USERABORT || code == EC_ERRORABORT)
                abort = true;
        }
        // Without a window there is nobody to tell, so the events have been taken from the queue
        // and are dropped.
        if (HWND target = m_postTarget.load()) {
            const WPARAM load = m_nLoad.load();
            // The abort is posted first. If both came in one batch, its stop has run by the time
            // the completion is handled.
            if (abort) {
                TRACE_ERROR("Operation aborted");
                ::PostMessageA(target, WM_PICTRA_ABORT, load, 0);
            }
            if (complete)
                ::PostMessageA(target, WM_PICTRA_COMPLETE, load, 0);
        }
    }
}

LRESULT CPictraCtrl::OnStreamComplete(WPARAM wParam, LPARAM) {
    // The end of a file no longer shown is not reported.
    if (wParam != m_nLoad.load())
        return 0;
    try {
        // Stopping comes before the event, so the container's handler meets a stopped, rewound
        // control and may call Play itself. The result is not checked: EOF is still reported if
        // the control was stopped already.
        Stop();
        FireEOF();
        // The loop flag is read after the event, so the handler has a say. If it calls
        // Play(FALSE), the flag is now clear and nothing restarts here; if it calls Play(TRUE),
        // the state is Playing and this second Play is refused.
        if (m_bLoop)
            Play(m_bLoop);
    } catch (...) {
    }
    return 0;
}

LRESULT CPictraCtrl::OnStreamAbort(WPARAM wParam, LPARAM) {
    // An abort stops playback without reporting EOF and without restarting a loop.
    if (wParam == m_nLoad.load())
        Stop();
    return 0;
}

// ---- loading ----

void CPictraCtrl::SetFilename(LPCTSTR value) {
    // A null name becomes the empty one, which CanRender refuses, so the control ends up without a
    // file. Setting the same name again loads the file afresh.
    m_filename = value ? value : "";
    OnFilenameChanged();
}

void CPictraCtrl::OnFilenameChanged() {
    // Set first, so that each early return below leaves a control that refuses Play, Pause and
    // Stop.
    m_nState = NoFile;
    // Makes completion messages already in the queue stale: one posted for load 3 is ignored once
    // the count is 4.
    ++m_nLoad;
    try {
        if (!CanRender(m_filename)) {
            // The previous file is no longer shown: its graph stops, so no EOF comes for it.
            m_graph.Stop();
            m_graph.SetVisible(false);
            InvalidateControl();
            return;
        }
        // Pins of a running graph can't be disconnected, so the stop has to come first. The old
        // filters stay in the graph, where the next render may use them again.
        m_graph.Stop();
        m_graph.DisconnectAllPins();
    } catch (...) {
        InvalidateControl();
        return;
    }
    try {
        if (!RenderFile(m_graph, m_filename)) {
            // A failed render can leave filters behind, so the graph is emptied rather than kept
            // half built.
            m_graph.RemoveAllFilters();
            m_bRenderFailed = true;
            InvalidateControl();
            return;
        }
        m_bRenderFailed = false;
        // Drops the filters of the previous file that the new one didn't take up.
        m_graph.RemoveUnconnectedFilters();
        if (GetSafeHwnd()) {
            // The video window belongs to the renderer, so it can be placed only after the render
            // has succeeded.
            m_graph.SetVideoParent(m_hWnd);
            RECT client{};
            ::GetClientRect(m_hWnd, &client);
            m_graph.SetVideoDestination(client);
        }
    } catch (...) {
        TRACE_ERROR("CPictraCtrl::OnFilenameChanged -> DirectShow had problems with file: %s",
                    static_cast<LPCSTR>(m_filename));
        try {
            m_graph.RemoveAllFilters();
        } catch (...) {
        }
        m_bRenderFailed = true;
        InvalidateControl();
        return;
    }
    // From here on the file counts as loaded. A duration that can't be read, as with a still
    // picture, doesn't undo that.
    m_nState = Stopped;
    try {
        m_dDuration = m_graph.GetDuration();
        m_bNoDuration = false;
    } catch (...) {
        m_dDuration = 0;
        m_bNoDuration = true;
    }
    SetModifiedFlag();
    InvalidateControl();
}

BOOL CPictraCtrl::CanRender(LPCTSTR p_lpszFilename) {
    if (!p_lpszFilename)
        return FALSE;
    // Judges by the name alone and opens nothing. The part after the last dot is compared without
    // regard to case: "clip.avi" passes, "clip.mpeg" and a name without a dot don't.
    const char* dot = std::strrchr(p_lpszFilename, '.');
    if (!dot)
        return FALSE;
    const char* extension = dot + 1;
    for (const char* known : {"MPG", "AVI", "BMP"})
        if (strcasecmp(extension, known) == 0)
            return TRUE;
    return FALSE;
}

// ---- playback ----

BOOL CPictraCtrl::Play(BOOL p_bLoop) {
    // A second Play during playback is refused before the loop flag is touched, so it can't change
    // a running loop.
    if ((m_nState != Stopped && m_nState != Paused) || m_bRenderFailed)
        return FALSE;
    try {
        m_bLoop = p_bLoop;
        m_graph.Start();
    } catch (...) {
        return FALSE;
    }
    m_nState = Playing;
    return TRUE;
}

BOOL CPictraCtrl::Pause() {
    // Pausing from Stopped is allowed and cues the first frame. A control already paused gets
    // FALSE, so ShowFrame looks at m_nState and not at this result.
    if (m_nState != Playing && m_nState != Stopped)
        return FALSE;
    try {
        PauseGraph(m_graph);
    } catch (...) {
        return FALSE;
    }
    m_nState = Paused;
    return TRUE;
}

BOOL CPictraCtrl::Stop() {
    if (m_nState != Playing && m_nState != Paused)
        return FALSE;
    try {
        // Waits up to kCueWait for the pause. If this or a later step before the rewind fails,
        // FALSE is returned and m_nState keeps its old value.
        PauseGraph(m_graph);
        // Stopped before the rewind: a stopped graph takes the position without cueing a frame, so the stop never
        // waits on a renderer that gets no sample after the seek.
        CComInterfacePointer<IGraphBuilder> builder(m_graph.GetGraphBuilder());
        CComInterfacePointer<IMediaControl> control;
        if (!builder || FAILED(builder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control))) ||
            FAILED(control->Stop()))
            return FALSE;
        OAFilterState state = State_Running;
        // Stop may return before the filters have come to rest, so the stopped state is confirmed
        // before seeking.
        if (FAILED(control->GetState(kCueWait, &state)) || state != State_Stopped)
            return FALSE;
        try {
            // A file that can't be rewound still counts as stopped.
            m_graph.Seek(0);
        } catch (...) {
        }
    } catch (...) {
        return FALSE;
    }
    m_nState = Stopped;
    return TRUE;
}

BOOL CPictraCtrl::ShowFrame(double p_dTime) {
    // A still has no duration: its one frame is at 0. A time that is no number is no position.
    double position = 0;
    // Times past the end wrap round: with a duration of 10, a time of 23.5 gives 3.5 and a time of
    // exactly 10 gives 0. Negative times go to 0.
    if (p_dTime > 0 && m_dDuration > 0)
        position = std::fmod(p_dTime, m_dDuration);
    // Ends a running playback, and the control stays paused after the call. The result is ignored
    // because a control already paused also returns FALSE.
    Pause();
    try {
        m_graph.Seek(position);
    } catch (...) {
        return FALSE;
    }
    // A paused graph cues the frame of the new position: the answer comes once it is there to show or copy.
    if (m_nState == Paused) {
        CComInterfacePointer<IGraphBuilder> builder(m_graph.GetGraphBuilder());
        CComInterfacePointer<IMediaControl> control;
        if (builder && SUCCEEDED(builder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)))) {
            OAFilterState state = 0;
            // The outcome is not used: if the frame hasn't come after five seconds, the answer is
            // still TRUE, as the seek itself was accepted.
            control->GetState(kCueWait, &state);
        }
    }
    return TRUE;
}

BOOL CPictraCtrl::GetCurrentImage(LONG* p_plBufferSize, LONG* p_plDIBData) {
    // Callers ask twice: with a null data pointer they get the size in bytes, then they pass a
    // buffer of that size. A picture is available only while paused.
    if (m_nState != Paused || !p_plBufferSize)
        return FALSE;
    try {
        CComInterfacePointer<IGraphBuilder> builder(m_graph.GetGraphBuilder());
        CComInterfacePointer<IBasicVideo> video;
        if (!builder || FAILED(builder->QueryInterface(IID_IBasicVideo, reinterpret_cast<void**>(&video))))
            return FALSE;
        const HRESULT hr = video->GetCurrentImage(p_plBufferSize, p_plDIBData);
        // The card's own playback puts its pictures on the screen past the renderer: the paused frame is the
        // still of the filter that shows it.
        if (hr == VFW_E_NOT_SAMPLE_CONNECTION)
            return StillOfGraph(builder, p_plBufferSize, p_plDIBData);
        return SUCCEEDED(hr) ? TRUE : FALSE;
    } catch (...) {
        return FALSE;
    }
}

BOOL CPictraCtrl::StillOfGraph(IGraphBuilder* builder, LONG* p_plBufferSize, LONG* p_plDIBData) {
    CComInterfacePointer<IEnumFilters> filters;
    if (FAILED(builder->EnumFilters(&filters)) || !filters)
        return FALSE;
    for (IBaseFilter* filter = nullptr; filters->Next(1, &filter, nullptr) == S_OK;) {
        CComInterfacePointer<IStillImage> still;
        const HRESULT found = filter->QueryInterface(IID_IStillImage, reinterpret_cast<void**>(&still));
        // Released at once, on found and not found alike; the still interface holds its own
        // reference, so the returns below leak nothing.
        filter->Release();
        if (FAILED(found) || !still)
            continue;
        // The caller's size is signed, so a negative one is treated as an empty buffer.
        ULONG size = *p_plBufferSize > 0 ? static_cast<ULONG>(*p_plBufferSize) : 0;
        if (!p_plDIBData) {
            // A size that doesn't fit the caller's LONG is refused rather than turned negative.
            if (FAILED(still->GetStillImage(&size, nullptr, 0)) || size > static_cast<ULONG>(LONG_MAX))
                return FALSE;
            *p_plBufferSize = static_cast<LONG>(size);
            return TRUE;
        }
        BYTE* buffers[1] = {reinterpret_cast<BYTE*>(p_plDIBData)};
        return SUCCEEDED(still->GetStillImage(&size, buffers, 1)) ? TRUE : FALSE;
    }
    return FALSE;
}

void CPictraCtrl::PlaceVideo(const RECT& rect) {
    if (m_nState == NoFile)
        return;
    try {
        m_graph.SetVideoDestination(rect);
    } catch (...) {
        // No video window (a graph without one): nothing to place.
    }
}

void CPictraCtrl::SetSelected(BOOL p_bSelected) {
    RECT client{};
    if (GetSafeHwnd())
        ::GetClientRect(m_hWnd, &client);
    m_bSelected = p_bSelected;
    // Leaves a border of two pixels for the two one-pixel frames of OnPaint: in a client area of
    // 100 by 80 the video covers 2,2 to 98,78. Deselecting gives it the whole area back.
    if (p_bSelected)
        ::InflateRect(&client, -2, -2);
    PlaceVideo(client);
    InvalidateControl();
}

void CPictraCtrl::AboutBox() {
    // The template is this module's, not the container's; the box is modal to the control's top-level window.
    struct ResourceScope {
        HINSTANCE previous = AfxGetResourceHandle();
        ResourceScope() { AfxSetResourceHandle(Module()); }
        ~ResourceScope() { AfxSetResourceHandle(previous); }
    };
    try {
        // Declared before the dialog, so it is destroyed after it: the module's resources stay in
        // force for the whole modal run, and the container's handle returns even if an exception
        // is thrown.
        ResourceScope scope;
        CDialog about(IDD_ABOUTBOX_PICTRA, GetSafeHwnd() ? this : nullptr);
        about.DoModal();
    } catch (...) {
    }
}

// ---- window ----

int CPictraCtrl::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (COleControl::OnCreate(lpCreateStruct) == -1)
        return -1;
    m_postTarget = m_hWnd;
    // A tooltip that can't be made doesn't stop the control from being created.
    InitFileInfoTooltip();
    return 0;
}

void CPictraCtrl::OnDestroy() {
    // Cleared before anything is torn down, so the worker stops posting to a window that is going
    // away.
    m_postTarget = nullptr;
    try {
        // The video window is a child of this one and must be detached before its parent is
        // destroyed.
        m_graph.SetVideoParent(nullptr);
    } catch (...) {
    }
    COleControl::OnDestroy();
}

void CPictraCtrl::OnPaint() {
    if (!GetSafeHwnd())
        return;
    // Needed even when nothing is drawn: it validates the area, and without it WM_PAINT would keep
    // coming.
    CPaintDC dc(this);
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    if (m_bSelected) {
        CBrush black(RGB(0, 0, 0));
        dc.FrameRect(&client, &black);
        ::InflateRect(&client, -1, -1);
        CBrush selected(TranslateColor(m_selectedColor));
        dc.FrameRect(&client, &selected);
        ::InflateRect(&client, 1, 1);
    }
    if (m_nState == NoFile)
        dc.FillSolidRect(&client, RGB(0, 0, 0));
}

// ---- file-information tooltip ----

void CPictraCtrl::FillToolInfo(TOOLINFO* info) {
    std::memset(info, 0, sizeof *info);
    info->cbSize = sizeof *info;
    // Tracked: the control shows and hides it itself, by its own timers.
    info->uFlags = TTF_IDISHWND | TTF_CENTERTIP | TTF_TRACK;
    info->hwnd = m_hWnd;
    // The window and this id together name the tool. Adding and activating must both use these
    // values, or the tooltip won't find its tool.
    info->uId = reinterpret_cast<UINT_PTR>(m_hWnd);
    info->hinst = Module();
    // Makes the tooltip ask for its text by TTN_NEEDTEXT, which reaches OnNotify, so the text
    // always fits the current file.
    info->lpszText = LPSTR_TEXTCALLBACK;
}

void CPictraCtrl::InitFileInfoTooltip() {
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    if (!InitCommonControlsEx(&init))
        return;
    if (!m_toolTip.CreateEx(WS_EX_TOPMOST, TOOLTIPS_CLASS, "", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, nullptr, nullptr)) {
        TRACE_ERROR("Couldn't create tooltip control.");
        return;
    }
    TOOLINFO info;
    FillToolInfo(&info);
    if (!m_toolTip.SendMessage(TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&info)))
        TRACE_ERROR("Couldn't create tooltip control.");
    // A maximum width switches the tooltip to several lines; one this large leaves the breaks to
    // the text itself.
    m_toolTip.SetMaxTipWidth(32767);
}

void CPictraCtrl::OnMouseMove(UINT nFlags, CPoint point) {
    if (!m_bToolTipShown)
        m_nHoverTimer = SetTimer(kHoverTimer, 500, nullptr);
    COleControl::OnMouseMove(nFlags, point);
}

void CPictraCtrl::OnTimer(UINT_PTR nIDEvent) {
    POINT cursor{};
    RECT window{};
    if (nIDEvent == kHoverTimer) {
        ::GetCursorPos(&cursor);
        ::GetWindowRect(m_hWnd, &window);
        // The cursor is looked up afresh, as the mouse may have left without a message. While it
        // stays inside, this timer keeps running and moves the tip to the cursor every 500 ms; the
        // first tick outside ends it.
        if (::PtInRect(&window, cursor)) {
            m_bToolTipShown = true;
            ShowFileInfoTooltip(true);
        } else {
            KillTimer(kHoverTimer);
        }
    } else if (nIDEvent == kLeaveTimer) {
        ::GetCursorPos(&cursor);
        ::GetWindowRect(m_hWnd, &window);
        if (!::PtInRect(&window, cursor)) {
            // This call starts the leave timer again, so the KillTimer below has to come after it.
            ShowFileInfoTooltip(false);
            m_bToolTipShown = false;
            KillTimer(m_nLeaveTimer);
        }
    } else {
        COleControl::OnTimer(nIDEvent);
    }
}

void CPictraCtrl::ShowFileInfoTooltip(bool show) {
    // Leaving is found by polling every 100 ms. If no timer can be had, the tip is still shown,
    // but leaving the window won't hide it.
    m_nLeaveTimer = SetTimer(kLeaveTimer, 100, nullptr);
    if (!m_nLeaveTimer)
        TRACE_ERROR("File info tooltips malfunction, no timers are available");
    if (m_toolTip.GetSafeHwnd() && ::IsWindowVisible(m_hWnd)) {
        TOOLINFO info;
        FillToolInfo(&info);
        if (show) {
            POINT cursor{};
            ::GetCursorPos(&cursor);
            // Placed before it is activated, and 16 pixels off the cursor so that the tip doesn't
            // lie under the mouse.
            m_toolTip.TrackPosition(cursor.x + 16, cursor.y + 16);
        }
        m_toolTip.TrackActivate(show ? TRUE : FALSE, &info);
    }
}

void CPictraCtrl::OnFileInfoTxtNeeded(NMHDR* pNotify, LRESULT* pResult) {
    *pResult = FALSE;
    // The cast holds because OnNotify passes on text requests alone.
    auto* text = reinterpret_cast<NMTTDISPINFO*>(pNotify);
    try {
        CComInterfacePointer<IGraphBuilder> builder(m_graph.GetGraphBuilder());
        CComInterfacePointer<IBasicVideo> video;
        if (!builder || FAILED(builder->QueryInterface(IID_IBasicVideo, reinterpret_cast<void**>(&video))))
            return;
        std::string tip;
        if (m_filename.IsEmpty()) {
            tip = LoadText(IDS_NO_FILE);
        } else {
            tip = LoadText(IDS_FILE_NAME) + static_cast<LPCSTR>(m_filename);
            char number[64];
            if (!m_bNoDuration) {
                REFTIME perFrame = 0;
                // The interface gives seconds per frame, so 0.04 becomes " 25.00 "; zero is left
                // out to avoid the division.
                if (SUCCEEDED(video->get_AvgTimePerFrame(&perFrame)) && perFrame > 0) {
                    std::snprintf(number, sizeof number, " %.2f ", 1.0 / perFrame);
                    tip += LoadText(IDS_FRAME_RATE) + number + LoadText(IDS_FRAMES_PER_SEC);
                }
            } else {
                const bool wasPlaying = m_nState == Playing;
                // The renderer hands out its picture only while paused. A file that was playing
                // goes on afterwards with the same loop setting.
                Pause();
                LONG size = 0;
                if (SUCCEEDED(video->GetCurrentImage(&size, nullptr)) &&
                    size >= static_cast<LONG>(sizeof(BITMAPINFOHEADER))) {
                    // Whole LONGs keep the header aligned, rounded up: 41 bytes need 11 of them,
                    // or 44 bytes.
                    std::vector<LONG> image((static_cast<size_t>(size) + sizeof(LONG) - 1) / sizeof(LONG));
                    if (SUCCEEDED(video->GetCurrentImage(&size, image.data()))) {
                        const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(image.data());
                        std::snprintf(number, sizeof number, " %d ", static_cast<int>(header->biBitCount));
                        tip += LoadText(IDS_BIT_DEPTH) + number + LoadText(IDS_BITS);
                    }
                }
                if (wasPlaying)
                    Play(m_bLoop);
            }
            HANDLE file = ::CreateFileA(m_filename, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
            // A file that can't be opened just leaves the size out of the text.
            if (file != INVALID_HANDLE_VALUE) {
                // 64 bits: a file over 4 GB keeps its size.
                LARGE_INTEGER size{};
                const BOOL known = ::GetFileSizeEx(file, &size);
                ::CloseHandle(file);
                if (known) {
                    const unsigned long long bytes = static_cast<unsigned long long>(size.QuadPart);
                    // Exactly 1048576 bytes still shows as " 1024.0 " in the smaller unit, while
                    // 1572864 shows as " 1.500 " in the larger one.
                    const bool mega = bytes > 1048576ULL;
                    const double value = mega ? bytes / 1048576.0 : bytes / 1024.0;
                    std::snprintf(number, sizeof number, " %.*f ", mega ? 3 : 1, value);
                    tip += LoadText(IDS_FILE_SIZE) + number + LoadText(mega ? IDS_MB : IDS_KB);
                }
            }
        }
        m_strToolTip = tip.c_str();
        if (text->uFlags & TTF_IDISHWND) {
            text->lpszText = const_cast<LPSTR>(static_cast<LPCSTR>(m_strToolTip));
            *pResult = TRUE;
        }
    } catch (...) {
        *pResult = FALSE;
    }
}

// ---- drag ----

void CPictraCtrl::OnLButtonDown(UINT nFlags, CPoint point) {
    COleControl::OnLButtonDown(nFlags, point);
    try {
        // Runs until the drag is over. What is dragged comes from the drop source, whose
        // OnBeginDrag is called from in here.
        m_dataSource.DoDragDrop(DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK, nullptr, m_pDropSource);
    } catch (...) {
    }
}

BOOL CMDropSource::OnBeginDrag(CWnd* pWnd) {
    LONG size = 0;
    // Asks for the size alone, as a test that the control is paused and has a picture; the size
    // isn't used further, and the picture isn't what gets dragged.
    if (!m_pCtrl->GetCurrentImage(&size, nullptr))
        return TRUE;
    static const char kText[] = "Quendravel";
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof kText);
    if (!memory)
        return TRUE;
    if (void* p = ::GlobalLock(memory)) {
        // Copies 10 of the 11 bytes; the terminator that CF_TEXT needs is the zero left by
        // GMEM_ZEROINIT.
        std::memcpy(p, kText, sizeof kText - 1);
        ::GlobalUnlock(memory);
    }
    {
        COleDataSource text;
        // The data source takes over the memory block, so it must not be freed here.
        text.CacheGlobalData(CF_TEXT, memory);
        // The drag starts from the press point this source was given, as the control's own would.
        CRect start = m_rectStartDrag;
        // With no drop source given, the default one serves this inner drag, so this method isn't
        // entered again.
        text.DoDragDrop(DROPEFFECT_MOVE, start.IsRectEmpty() ? nullptr : &start, nullptr);
    }
    (void)pWnd;
    return TRUE;
}

// ---- the page (no fields) ----

class CPictraPropPage : public COlePropertyPage {
    DECLARE_DYNCREATE(CPictraPropPage)
    DECLARE_OLECREATE_EX(CPictraPropPage)

public:
    CPictraPropPage() : COlePropertyPage(IDD_PROPPAGE_PICTRA, IDS_PICTRA_PPG) {}

protected:
    void DoDataExchange(CDataExchange* pDX) override { DDP_PostProcessing(pDX); }
};

IMPLEMENT_DYNCREATE(CPictraPropPage, COlePropertyPage)
IMPLEMENT_OLECREATE_EX(CPictraPropPage, kPictraPageProgID, 0x060AFB9B, 0xA78F, 0x11D1, 0x93, 0xFA, 0x00, 0x60, 0x08,
                       0x28, 0x64, 0x9D)

BOOL CPictraPropPage::CPictraPropPageFactory::UpdateRegistry(BOOL bRegister) {
    // Registers the page's class alone; the type library is handled by the control's factory.
    return COleObjectFactory::UpdateRegistry(bRegister);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    // Goes through the module's class factories, so the control and its page are registered
    // together; a failure gives SELFREG_E_CLASS.
    return COleObjectFactory::UpdateRegistryAll(TRUE) ? S_OK : SELFREG_E_CLASS;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return COleObjectFactory::UpdateRegistryAll(FALSE) ? S_OK : SELFREG_E_CLASS;
}
