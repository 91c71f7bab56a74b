#include "VideoPlaybackDevice.h"

#include "CardOpener.h"

#include "CommandFrequencyFoundMsg.h"
#include "CommandFrequencySearchedMsg.h"
#include "CommandTopLimitFrequencyReachedMsg.h"

#include "CCCommandMsg.h"
#include "CCFontMsg.h"
#include "CCOverlayEngine.h"
#include "CCParser.h"
#include "CCTextMsg.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/CaptureDeviceMessages.h"
#include "messaging/PlaybackMessages.h"
#include "threads/WaitFunctions.h"
#include "threads/Win32AutoLock.h"

#include "com/oleauto.h"
#include "mfc/CWnd.h"
#include "vtfilters/CardStatus.h"

#include <cstring>
#include <typeinfo>

namespace {

// The longest file name the graph's source takes whole; a longer one is refused rather than cut.
constexpr int kMaxFileName = MAX_PATH - 1;

constexpr const char* kNoticeClass = "VorkelPlaybackNotices";

HWND ParentWindow(CWnd* pParent) {
    return pParent ? pParent->GetSafeHwnd() : nullptr;
}

} // namespace

CVideoPlaybackDevice::CVideoPlaybackDevice(CDispatcher* pOwner) {
    // The caption chain: the parser's and the renderer's messages come back through Receive.
    m_pCCParser = std::make_unique<CCCParser>();
    AddToDispatcher(m_pCCParser.get());
    m_pCCRenderer = std::make_unique<CCCOverlayEngine>(this);
    AddToDispatcher(m_pCCRenderer.get());
    if (pOwner)
        AddToDispatcher(pOwner);

    // The worker's notices and the card's caption blocks reach the user-interface thread through a message-only
    // window of this thread.
    m_threadId = GetCurrentThreadId();
    WNDCLASSA wc{};
    wc.lpfnWndProc = NoticeWndProc;
    wc.lpszClassName = kNoticeClass;
    RegisterClassA(&wc);
    m_hNoticeWnd = CreateWindowExA(0, kNoticeClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (m_hNoticeWnd)
        SetWindowLongPtrA(m_hNoticeWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    else
        TRACE_ERROR("CVideoPlaybackDevice::CVideoPlaybackDevice -> couldn't create the notice window\n");

    // The screen saver and the display's power saving stay off while the device exists; none of it reaches the
    // user's profile.
    SystemParametersInfoA(SPI_GETLOWPOWERACTIVE, 0, &m_lowPowerState, 0);
    SystemParametersInfoA(SPI_SETLOWPOWERACTIVE, 0, nullptr, 0);
    SystemParametersInfoA(SPI_GETPOWEROFFACTIVE, 0, &m_powerOffState, 0);
    SystemParametersInfoA(SPI_SETPOWEROFFACTIVE, 0, nullptr, 0);
    SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &m_screenSaverState, 0);
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, 0, nullptr, 0);

    // The worker is running once it has armed itself on the graph (and has made its virtual call).
    Create(false);
    CWin32HandleSyncObject* started[] = {&m_armedEvent, this};
    WaitForAny(2, started, INFINITE);
}

CVideoPlaybackDevice::~CVideoPlaybackDevice() {
    // The start's tune uses the capture device.
    JoinStartTune();
    // The worker goes first and takes no lock on its way out.
    m_exitEvent.Set();
    CWin32HandleSyncObject::Wait(INFINITE);

    try {
        CWin32AutoLock lock(&m_lock);
        m_manager.Stop();
        if (m_bOverlayActive) {
            ClearOverlayItems();
            ActivateOverlay(false);
        }
        if (!m_bKeepParent)
            m_manager.SetVideoParent(nullptr);
        if (m_bPlaybackMode)
            m_manager.RemoveAllFilters();
        else if (m_pCaptureDevice)
            m_pCaptureDevice->DestroyGraph();
        m_pMediaEventWait.reset();
    } catch (...) {
        TRACE_ERROR("CVideoPlaybackDevice::~CVideoPlaybackDevice -> Unsuccessful cleanup");
    }
    DeleteOverlayWnd();

    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, m_screenSaverState ? 1 : 0, nullptr, 0);
    SystemParametersInfoA(SPI_SETLOWPOWERACTIVE, m_lowPowerState ? 1 : 0, nullptr, 0);
    SystemParametersInfoA(SPI_SETPOWEROFFACTIVE, m_powerOffState ? 1 : 0, nullptr, 0);

    // Queued notices die with the window.
    if (m_hNoticeWnd) {
        SetWindowLongPtrA(m_hNoticeWnd, GWLP_USERDATA, 0);
        DestroyWindow(m_hNoticeWnd);
    }
    m_pMediaEvent.Release();
    m_pEventGraph.Release();
    // The capture device before the wrapper whose graph it holds filters of.
    m_pCaptureDevice.reset();
    // No caption reader or search runs now: what they left undelivered goes.
    FreeQueuedCaptions();
    m_queuedRelays.TakeAll();
    RemoveFromAllDispatchers();
}

void CVideoPlaybackDevice::Initialize() {
    m_pCaptureDevice = std::make_unique<CAMCaptureDevice>(&m_manager, this, true);
}

ICaptureDevice& CVideoPlaybackDevice::Capture() {
    if (!m_pCaptureDevice) {
        TRACE_ERROR("CVideoPlaybackDevice -> no capture device\n");
        throw CVideoPlaybackDeviceException();
    }
    return *m_pCaptureDevice;
}

CAMCaptureDevice* CVideoPlaybackDevice::AMCapture() {
    return dynamic_cast<CAMCaptureDevice*>(m_pCaptureDevice.get());
}

// ---- set-up ----

void CVideoPlaybackDevice::RegisterToMessage(HWND hWnd, UINT message) {
    for (const auto& entry : m_registeredWindows) {
        if (entry.first == hWnd && entry.second == message) {
            TRACE_ERROR("CVideoPlaybackDevice::RegisterToMessage -> window %x already registered to %d message",
                        static_cast<unsigned>(reinterpret_cast<UINT_PTR>(hWnd)), static_cast<int>(message));
            return;
        }
    }
    m_registeredWindows.emplace_back(hWnd, message);
}

bool CVideoPlaybackDevice::PostRegisteredMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    bool all = true;
    for (const auto& entry : m_registeredWindows)
        if (entry.second == message && !PostMessageA(entry.first, message, wParam, lParam))
            all = false;
    return all;
}

IVideoDataRate* CVideoPlaybackDevice::GetDataRateInterface() {
    return m_pCaptureDevice.get();
}

void CVideoPlaybackDevice::SetVideoParent(CWnd* pParent) {
    CWin32AutoLock lock(&m_lock);
    m_pVideoParent = pParent;
}

// ---- playback ----

void CVideoPlaybackDevice::Load(CString fileName) {
    Notices notices;
    {
        CWin32AutoLock lock(&m_lock);
        LoadLocked(fileName, notices);
    }
    DispatchNotices(notices);
}

void CVideoPlaybackDevice::LoadLocked(const CString& fileName, Notices& notices) {
    // Refused before anything is torn down: a cut name could open another file.
    if (fileName.GetLength() > kMaxFileName) {
        TRACE_ERROR("CVideoPlaybackDevice::Load -> Couldn't render the file");
        throw CVideoPlaybackDeviceException();
    }
    // A start's tune still settling ends before its graph goes.
    JoinStartTune();
    NewRun();
    if (!m_bPlaybackMode) {
        m_manager.Stop();
        if (m_bCCDataWanted)
            m_stopEvent.Set();
        if (m_bOverlayActive)
            ActivateOverlay(false);
        Capture().DestroyGraph();
    } else {
        StopLocked(notices);
    }

    try {
        m_manager.DisconnectAllPins();
        m_manager.RemoveUnconnectedFilters();
        m_manager.RenderFile(fileName);
    } catch (...) {
        TRACE_ERROR("CVideoPlaybackDevice::Load -> Couldn't render the file");
        m_bPlaybackMode = true;
        m_bSeekable = false;
        // What the failed render left behind goes too.
        try {
            m_manager.RemoveAllFilters();
        } catch (...) {
        }
        throw;
    }

    try {
        m_manager.Seek(0.0);
        m_bSeekable = true;
    } catch (...) {
        m_bSeekable = false;
    }
    try {
        m_manager.IsVisible();
        m_bHasVideo = true;
    } catch (...) {
        m_bHasVideo = false;
    }
    try {
        m_manager.GetDuration();
        m_bStill = false;
    } catch (...) {
        m_bStill = true;
        // A still has no length to seek in: its stop must not ask for one, or the next file never loads.
        m_bSeekable = false;
    }

    if (m_bHasVideo) {
        m_manager.SetVideoParent(ParentWindow(m_pVideoParent));
        m_manager.SetVideoDestination(m_destination);
        m_manager.SetVisible(true);
    }
    m_fileName = fileName;
    m_savedPosition = 0.0;
    m_bPlaybackMode = true;
}

void CVideoPlaybackDevice::Start() {
    Notices notices;
    {
        CWin32AutoLock lock(&m_lock);
        if (!m_bPlaybackMode) {
            const double kept = m_savedPosition;
            LoadLocked(m_fileName, notices);
            if (m_bSeekable) {
                m_savedPosition = kept;
                m_manager.Seek(kept);
            }
        }
        // The worker's run is announced before the graph runs, so no end of the file can come before it.
        NewRun();
        if (m_bPlaybackMode && m_bSeekable)
            m_runEvent.Set();
        m_manager.Start();
    }
    DispatchNotices(notices);
}

bool CVideoPlaybackDevice::Pause(bool toggle) {
    CWin32AutoLock lock(&m_lock);
    CComInterfacePointer<IGraphBuilder> graph(m_manager.GetGraphBuilder());
    CComInterfacePointer<IMediaControl> control;
    if (!graph || FAILED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)))) {
        TRACE_ERROR("CVideoPlaybackDevice::Pause -> couldn't get IMediaControl");
        throw CVideoPlaybackDeviceException();
    }
    OAFilterState state = State_Stopped;
    control->GetState(INFINITE, &state);
    if (state == State_Paused && toggle) {
        NewRun();
        if (m_bPlaybackMode && m_bSeekable)
            m_runEvent.Set();
        m_manager.Start();
        m_bPaused = false;
    } else {
        if (m_bPlaybackMode && m_bSeekable)
            m_stopEvent.Set();
        NewRun();
        m_manager.Pause();
        m_bPaused = true;
    }
    return m_bPaused;
}

void CVideoPlaybackDevice::Stop() {
    Notices notices;
    {
        CWin32AutoLock lock(&m_lock);
        if (!m_bPlaybackMode) {
            TRACE_ERROR("CVideoPlaybackDevice::Stop -> not in playback mode");
            throw CVideoPlaybackDeviceException();
        }
        StopLocked(notices);
    }
    DispatchNotices(notices);
}

void CVideoPlaybackDevice::StopLocked(Notices& notices) {
    NewRun();
    if (m_bSeekable)
        m_stopEvent.Set();
    m_manager.Stop();
    if (m_bSeekable)
        SeekLocked(0.0, notices);
}

void CVideoPlaybackDevice::Seek(double seconds) {
    Notices notices;
    {
        CWin32AutoLock lock(&m_lock);
        if (!m_bPlaybackMode) {
            TRACE_ERROR("CVideoPlaybackDevice::Seek -> not in playback mode");
            throw CVideoPlaybackDeviceException();
        }
        SeekLocked(seconds, notices);
    }
    DispatchNotices(notices);
}

void CVideoPlaybackDevice::SeekLocked(double seconds, Notices& notices) {
    const double duration = m_manager.GetDuration();
    if (seconds > duration)
        seconds = duration;
    if (seconds < 0.0)
        seconds = 0.0;
    m_manager.Seek(seconds);
    notices.position = true;
    notices.value = m_manager.GetPosition();
}

void CVideoPlaybackDevice::DispatchNotices(const Notices& notices) {
    if (notices.position) {
        CPlaybackPositionMsg message(notices.value, 0);
        Dispatch(&message);
    }
}

double CVideoPlaybackDevice::GetPosition() {
    CWin32AutoLock lock(&m_lock);
    if (!m_bPlaybackMode) {
        TRACE_ERROR("CVideoPlaybackDevice::GetPosition -> not in playback mode");
        throw CVideoPlaybackDeviceException();
    }
    return m_manager.GetPosition();
}

double CVideoPlaybackDevice::GetDuration() {
    CWin32AutoLock lock(&m_lock);
    if (!m_bPlaybackMode) {
        TRACE_ERROR("CVideoPlaybackDevice::GetDuration -> not in playback mode");
        throw CVideoPlaybackDeviceException();
    }
    return m_manager.GetDuration();
}

double CVideoPlaybackDevice::GetFrameRate() {
    CWin32AutoLock lock(&m_lock);
    if (!m_bPlaybackMode) {
        TRACE_ERROR("CVideoPlaybackDevice::GetFrameRate -> not in playback mode");
        throw CVideoPlaybackDeviceException();
    }
    return m_manager.GetFrameRate();
}

CString CVideoPlaybackDevice::GetFilename() {
    CWin32AutoLock lock(&m_lock);
    return m_fileName;
}

bool CVideoPlaybackDevice::IsVideoPresent() {
    CWin32AutoLock lock(&m_lock);
    return m_bPlaybackMode ? m_bHasVideo : true;
}

bool CVideoPlaybackDevice::IsStill() {
    CWin32AutoLock lock(&m_lock);
    return m_bPlaybackMode ? m_bStill.load() : false;
}

bool CVideoPlaybackDevice::IsPaused() {
    CWin32AutoLock lock(&m_lock);
    return m_bPaused;
}

bool CVideoPlaybackDevice::IsPlaybackMode() {
    CWin32AutoLock lock(&m_lock);
    return m_bPlaybackMode;
}

// ---- video window and picture ----

CSize CVideoPlaybackDevice::GetOriginalVideoSize() {
    CWin32AutoLock lock(&m_lock);
    LONG width = 0;
    LONG height = 0;
    m_manager.GetOriginalVideoSize(&width, &height);
    return CSize(width, height);
}

CRect CVideoPlaybackDevice::GetVideoSource() {
    CWin32AutoLock lock(&m_lock);
    if (m_bPlaybackMode)
        return CRect(m_manager.GetVideoSource());
    return Capture().GetSourcePosition();
}

void CVideoPlaybackDevice::SetVideoSource(CRect rect) {
    CWin32AutoLock lock(&m_lock);
    if (rect.left == 0 && rect.top == 0 && rect.right == 0 && rect.bottom == 0) {
        LONG width = 0;
        LONG height = 0;
        m_manager.GetOriginalVideoSize(&width, &height);
        rect = CRect(0, 0, width, height);
    }
    if (m_bPlaybackMode)
        m_manager.SetVideoSource(rect);
    else
        Capture().SetSourcePosition(&rect);
}

RECT CVideoPlaybackDevice::GetVideoDestination() {
    CWin32AutoLock lock(&m_lock);
    return m_destination;
}

void CVideoPlaybackDevice::SetVideoDestination(CRect rect, bool overlayOnly) {
    bool run = false;
    if (!overlayOnly) {
        CWin32AutoLock lock(&m_lock);
        const bool moved = rect != m_destination;
        m_destination = rect;
        m_manager.SetVideoDestination(rect);
        // The start's channel settles on the tuner: its station shows once placed, the sound muted until the
        // settling ends.
        run = m_bStartDeferred && m_bStartSettling;
        if (run) {
            m_bStartDeferred = false;
            m_bStartShown = true;
        }
        // The renderer settles on its new place before the overlay follows it. At the start it has had this
        // place since the switch, so the wait counts from there and passes while the program makes its panels.
        if (!run || moved) {
            Sleep(50);
        } else if (const ULONGLONG passed = GetTickCount64() - m_startSwitchedAt; passed < 50) {
            Sleep(static_cast<DWORD>(50 - passed));
        }
    }
    SetOverlayMode();
    if (run) {
        CWin32AutoLock lock(&m_lock);
        RunLiveLocked();
    }
}

void CVideoPlaybackDevice::SetVisible(bool visible) {
    CWin32AutoLock lock(&m_lock);
    m_manager.SetVisible(visible);
}

void CVideoPlaybackDevice::GetStillImage(unsigned int* pSize, char* pBuffer, int width, int height) {
    if (m_bPlaybackMode) {
        LONG size = static_cast<LONG>(*pSize);
        m_manager.GetStillImage(&size, reinterpret_cast<BYTE*>(pBuffer));
        *pSize = static_cast<unsigned int>(size);
    } else {
        Capture().GetStillImage(pSize, pBuffer, width, height);
    }
}

// ---- live video ----

void CVideoPlaybackDevice::SwitchToVideoMode(int source) {
    Notices notices;
    {
        CWin32AutoLock lock(&m_lock);
        SwitchToVideoModeLocked(source, notices);
    }
    DispatchNotices(notices);
}

void CVideoPlaybackDevice::RunLiveLocked() {
    m_manager.SetVisible(true);
    if (m_bOverlayActive)
        ClearOverlayItems();
    m_manager.Start();
    if (m_bCCDataWanted)
        m_runEvent.Set();
    m_pCCParser->Reset();
}

CVideoPlaybackDevice::StartTune CVideoPlaybackDevice::JoinStartTune() {
    StartTune start;
    if (m_startTune.joinable()) {
        m_startTune.join();
        start = m_startTuneResult;
    }
    start.deferred = m_bStartDeferred;
    m_bStartDeferred = false;
    m_bStartSettling = false;
    m_bStartShown = false;
    return start;
}

void CVideoPlaybackDevice::SwitchToVideoModeLocked(int source, Notices& notices) {
    // A switch before the program tuned: the start's tune ends first, and this switch runs the graph.
    JoinStartTune();
    try {
        if (m_bPlaybackMode) {
            try {
                m_savedPosition = m_manager.GetPosition();
                StopLocked(notices);
                if (m_manager.GetVideoParent())
                    m_manager.SetVideoParent(nullptr);
            } catch (...) {
            }
            NewRun();
            m_bPlaybackMode = false;
            m_manager.RemoveAllFilters();
            Capture().CreateGraph();
            ActivateOverlay(true);
            m_pCCRenderer->SetColorKey(m_manager.GetOverlayColorKey());
            m_manager.SetVideoParent(ParentWindow(m_pVideoParent));
            m_manager.SetVideoDestination(m_destination);
        }
        Capture().SetSource(source);
        if (source == eTuner) {
            m_manager.SetVisible(false);
            if (m_bStartPending) {
                // The tuner's settle waits pass on the device's thread; the graph stays stopped meanwhile, so
                // that no field of the moving tuner is shown, unless the tuner settles on the start's channel
                // already (the card opener put it there): then it runs once placed.
                m_bStartPending = false;
                m_bStartDeferred = true;
                m_startTuneResult = StartTune{};
                m_startTuneResult.channel = m_nChannel;
                m_bStartSettling = CCardOpener::ChannelSettles(static_cast<DWORD>(m_nChannel));
                m_bStartShown = false;
                if (m_bStartSettling) {
                    // The card API alone finishes it, so the graph may change meanwhile; a failure leaves the
                    // program's tuning to tune it in full.
                    m_startTune = std::thread([this, channel = m_nChannel] {
                        const HRESULT hr =
                            vtfilters::CardStatusToHResult(CCardOpener::FinishChannel(static_cast<DWORD>(channel)));
                        if (FAILED(hr))
                            TRACE_ERROR("CVideoPlaybackDevice::SwitchToVideoMode -> The start's channel did not "
                                        "settle, HRESULT = %X\n",
                                        static_cast<unsigned>(hr));
                        m_startTuneResult.result = hr;
                        m_startTuneResult.tuned = SUCCEEDED(hr);
                    });
                    m_startSwitchedAt = GetTickCount64();
                    return;
                }
                m_startTune = std::thread([this, channel = m_nChannel] {
                    try {
                        m_startTuneResult.result = Capture().SetChannel(channel);
                        m_startTuneResult.tuned = true;
                    } catch (...) {
                        TRACE_ERROR("CVideoPlaybackDevice::SwitchToVideoMode -> The start's tune failed\n");
                    }
                });
                return;
            }
            Capture().SetChannel(m_nChannel);
        }
        RunLiveLocked();
    } catch (const COverlayWndException&) {
        TRACE_ERROR("CVideoPlaybackDevice::SwitchToVideoMode -> Overlay not available");
        m_bOverlayActive = false;
    } catch (...) {
        TRACE_ERROR("CVideoPlaybackDevice::SwitchToVideoInput -> Input change has failed");
        try {
            Capture().DestroyGraph();
        } catch (...) {
        }
        m_bPlaybackMode = true;
        throw;
    }
}

// ---- messages ----

void CVideoPlaybackDevice::Receive(CMessage* message) {
    const std::type_info& type = typeid(*message);
    if (type == typeid(CCCDataMsg)) {
        if (GetCurrentThreadId() == m_threadId)
            m_pCCParser->Receive(message);
        else
            QueueCaptionData(message);
    } else if (type == typeid(CCCTextMsg)) {
        RelayCaption(message, static_cast<CCCTextMsg*>(message));
    } else if (type == typeid(CCCCommandMsg)) {
        RelayCaption(message, static_cast<CCCCommandMsg*>(message));
    } else if (type == typeid(CCCFontMsg)) {
        RelayCaption(message, static_cast<CCCFontMsg*>(message));
    } else if (type == typeid(CFrequencyFoundMsg)) {
        DispatchOnDeviceThread(std::make_unique<CCommandFrequencyFoundMsg>(*static_cast<CFrequencyFoundMsg*>(message)));
    } else if (type == typeid(CFrequencySearchedMsg)) {
        DispatchOnDeviceThread(
            std::make_unique<CCommandFrequencySearchedMsg>(*static_cast<CFrequencySearchedMsg*>(message)));
    } else if (type == typeid(CTopLimitFrequencyReachedMsg)) {
        DispatchOnDeviceThread(std::make_unique<CCommandTopLimitFrequencyReachedMsg>());
    }
}

// A caption message passes the device's dispatcher at most once, whichever dispatcher brings it back.
template <class Caption> void CVideoPlaybackDevice::RelayCaption(CMessage* message, Caption* caption) {
    if (m_bTVPreview || caption->IsRelayed())
        return;
    caption->SetRelayed();
    Dispatch(message);
    if (m_bCCShown)
        m_pCCRenderer->Receive(message);
}
