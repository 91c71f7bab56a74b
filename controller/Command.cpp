// The controller's construction: settings, resource libraries, system probes, the frame, the video window, the
// audio and video devices, the registered messages and the program's first state.
#include "Command.h"
#include "KestoApp.h"

#include "remotes/BigRemoteEx.h"
#include "remotes/MiniRemote.h"
#include "remotes/SidePanel.h"

#include "CommandLineInfoEx.h"
#include "TelvioIds.h"
#include "uikit/SplashWnd.h"

#include "KestoStrIds.h"
#include "TelvioStrIds.h"
#include "TunewayStrIds.h"

#include "CaptureSourceOverlay.h"
#include "ChannelOverlay.h"
#include "TSVideoPlaybackDevice.h"
#include "VideoPlaybackDevice.h"
#include "VolumeOutMaster.h"
#include "channels/ChannelList.h"
#include "core/Exceptions.h"
#include "core/LogError.h"
#include "guide/EPGSettings.h"
#include "guide/EPGToolbox.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/WindowMessages.h"
#include "registry/HotKeyManager.h"
#include "registry/Properties.h"
#include "resources/BitmapDLLsManager.h"
#include "resources/ResourceManager.h"
#include "uikit/MessageOkDlg.h"
#include "uikit/ProgressBar.h"
#include "videownd/TVPreview.h"
#include "videownd/VideoWnd.h"

#include "PlayList.h"
#include "PlaylistSettings.h"
#include "ProgramList.h"
#include "RecordPreset.h"
#include "RecordSettings.h"
#include "TimeShiftSettings.h"
#include "TimerSettings.h"

#include "CCEngine.h"
#include "RecordToolbox.h"
#include "SnapshotSettings.h"
#include "SnapshotToolbox.h"
#include "captions/CCSettings.h"
#include "captions/CCToolbox.h"
#include "channelui/AddChannelToolbox.h"
#include "panels/ImageSettings.h"
#include "panels/ImageToolbox.h"
#include "panels/PlaylistToolbox.h"
#include "panels/PropertiesToolbox.h"
#include "panels/TTToolbox.h"
#include "panels/TVSettings.h"
#include "panels/TVToolbox.h"
#include "panels/TimeShiftToolbox.h"
#include "panels/TimerToolbox.h"
#include "panels/TimeshiftProgressbar.h"
#include "panels/WebTVToolbox.h"

#include "mfc/AfxGlobals.h"

#include <algorithm>
#include <gdi/wingdi.h>
#include <shell/shlobj.h>
#include <user/winuser.h>
#include <win32/drives.h>
#include <win32/module.h>
#include <win32/process.h>

#include <cstring>

// The macro lets the framework create this class by name, which needs a constructor without
// arguments; that one passes a null command line, so every use of m_pCommandLine in this code
// checks for null or follows from a request that only a command line can give.
IMPLEMENT_DYNCREATE(CCommand, CFrameWnd)

UINT CCommand::s_nUpdateProgramsMsg = 0;
// These numbers stay 0 until the constructor registers the names. Windows gives the same number to
// each program that registers the same text, so separate programs can understand each other; the
// texts must therefore not change on one side alone.
UINT CCommand::s_nWakeUpMsg = 0;
UINT CCommand::s_nNewLookMsg = 0;
UINT CCommand::s_nBenchStartMsg = 0;
UINT CCommand::s_nBenchEndMsg = 0;
UINT CCommand::s_nEpgEventMsg = 0;
// Set at the start of construction and cleared again if construction fails, so it can point to a
// controller that is only partly built.
CCommand* CCommand::s_pCommand = nullptr;

// The channel the user left ("Last channel" of the channel list, per-user first), read without the list, which
// needs the tuner's range; 0 when none is stored.
int CCommand::StoredLastChannel() {
    // The user's value wins over the machine's. If the user's key holds 12 and the machine's holds
    // 5, the result is 12; if the user's key is absent or its value is not exactly four bytes
    // long, the loop goes on and returns 5.
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        HKEY key = nullptr;
        if (::RegOpenKeyExA(hive, CTVSettings::kChannelsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        unsigned int value = 0;
        DWORD type = 0, size = sizeof value;
        const bool found = ::RegQueryValueExA(key, "Last channel", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                              &size) == ERROR_SUCCESS &&
                           size == sizeof value;
        ::RegCloseKey(key);
        // A stored 0 also ends the search here, so callers cannot tell it from no value at all.
        if (found)
            return static_cast<int>(value);
    }
    return 0;
}

// Returns the stored channel only when it is tunable and not marked locked for the machine; 0
// means there is no channel to start on. It reads the registry directly, so it does not need the
// channel list to exist.
int CCommand::StoredStartChannel() {
    const int last = StoredLastChannel();
    if (!IsTunableChannel(last))
        return 0;
    // A locked channel is never put on the tuner before the list has chosen another: not even unseen.
    CString key;
    key.Format("%s\\Channel %d", CTVSettings::kChannelsKey, last);
    HKEY channel = nullptr;
    // A missing key or a missing value counts as unlocked, because only a value that was found can
    // stop the channel below.
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &channel) == ERROR_SUCCESS) {
        BYTE locked[8] = {};
        DWORD type = 0, size = sizeof locked;
        const LONG read = ::RegQueryValueExA(channel, "Locked", nullptr, &type, locked, &size);
        ::RegCloseKey(channel);
        // The value's type does not matter: one nonzero byte means locked, so a four-byte 1,
        // stored as 01 00 00 00, locks the channel and four zero bytes do not. A value longer than
        // eight bytes does not fit the buffer and counts as locked without its content being
        // looked at.
        if (read == ERROR_MORE_DATA ||
            (read == ERROR_SUCCESS && std::any_of(locked, locked + size, [](BYTE b) { return b != 0; })))
            return 0;
    }
    return last;
}

namespace {

constexpr char kCommandKey[] = "Software\\Vorkel\\Telvio\\Command";
constexpr char kPropertiesKey[] = "Software\\Vorkel\\Telvio\\Properties";

// A string of the string library; the fallback when the library or the string is missing.
CString LibraryString(UINT id, const char* fallback) {
    // Slot 1 is filled by InitDLLs. The exception is swallowed on purpose here, since this text is
    // also used to report start-up failures: text then stays empty and the fallback is returned.
    CString text;
    try {
        CResourceManager strings(1);
        text.LoadString(id);
    } catch (const CResourceManagerException&) {
    }
    return text.IsEmpty() ? CString(fallback) : text;
}

// Reads from slot 0, the program's own module, which InitDLLs sets up. There is no fallback, so
// the result is empty when the string cannot be loaded.
CString OwnString(UINT id) {
    CString text;
    try {
        CResourceManager own(0);
        text.LoadString(id);
    } catch (const CResourceManagerException&) {
    }
    return text;
}

CString ModulePath() {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, sizeof path);
    return path;
}

// The result has no trailing backslash, so callers add their own: C:\TV\a.exe gives C:\TV. A path
// without a backslash gives an empty string.
CString FolderOf(const CString& path) {
    const int slash = path.ReverseFind('\\');
    return slash < 0 ? CString() : path.Left(slash);
}

} // namespace

CCommand::CCommand() : CCommand(nullptr) {}

// Builds the program in a fixed order: libraries, settings, hardware checks, frame, video window,
// audio, device, panels, remotes, and last Init, which uses all of them. Each step relies on
// objects made by earlier ones, so moving one means checking what it reads.
CCommand::CCommand(CCommandLineInfoEx* pCommandLine)
    : m_mode(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kCommandKey),
      m_strBitmapsDLL(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kPropertiesKey, "Bitmaps DLL",
                      CString("KestoBmpVorkel.dll")),
      m_pCommandLine(pCommandLine), m_bShowSplash(HKEY_LOCAL_MACHINE, kCommandKey, "Show Splash", true),
      m_nTimeshiftAVSync(HKEY_LOCAL_MACHINE, kCommandKey, "Timeshift AVSync", 5u) {
    s_pCommand = this;
    try {
        // The libraries come first because the messages shown by the following steps, and the
        // frame's own resources, are read from them.
        InitDLLs();
        InitVariables();
        if (IsHardwareInsufficient()) {
            TRACE_ERROR("CCommand::Command -> Sufficient hardware not found\n");
            CResourceManager strings(1);
            CKestoApp::Tell(LibraryString(IDS_TW_HARDWARE_NOT_FOUND,
                                          "Supported hardware not found or wrong version of Vorkel Display Driver\n"),
                            OwnString(IDS_TELVIO_FRAME_TITLE));
            throw CInsufficientHdwException();
        }
        if (!IsPixelDepthSupported()) {
            // The two checks run before the frame exists, so a refusal shows its message and
            // leaves with no window to destroy.
            TRACE_ERROR("CCommand::Command -> Unsupported pixel depth\n");
            CResourceManager strings(1);
            CKestoApp::Tell(
                LibraryString(IDS_TW_UNSUPPORTED_DEPTH, "Unsupported pixel depth.\nApplication will close."),
                OwnString(IDS_TELVIO_FRAME_TITLE));
            throw CUnsuportedPixelDepthException();
        }
        {
            CResourceManager own(0);
            // Creating the frame runs OnCreate before LoadFrame returns, so the splash window can
            // already show the progress texts of the steps below. From here m_hWnd is valid, which
            // CreateVideoDevices needs to register for the end-of-file message.
            if (!LoadFrame(IDR_TELVIO_FRAME, WS_OVERLAPPEDWINDOW)) {
                TRACE_ERROR("CCommand::Command -> Unable to create the main frame\n");
                throw CKestoException();
            }
        }
        CreateVideoWindow();
        CreateAudioDevices();
        CreateVideoDevices();
        {
            CCommandSetPlaybackFileMsg noFile("");
            m_pVideoWnd->Receive(&noFile);
        }
        // The names are registered before Init runs, because Init passes the first of these
        // numbers to NotifyScheduler through InitUI.
        s_nUpdateProgramsMsg = ::RegisterWindowMessageA("KESTOWM_UPDATE_PROGRAMS");
        s_nWakeUpMsg = ::RegisterWindowMessageA("KESTOWM_WAKEUP");
        s_nNewLookMsg = ::RegisterWindowMessageA("KESTOWM_NEWLOOK");
        s_nBenchStartMsg = ::RegisterWindowMessageA("KESTOWM_HDTST_START");
        s_nBenchEndMsg = ::RegisterWindowMessageA("KESTOWM_HDTST_END");
        s_nEpgEventMsg = ::RegisterWindowMessageA("{27DB71E0-776C-11cf-B8E8-0020AFDFD047}");
        CreateToolboxes();
        CreateRemotes();
        Init();
    } catch (...) {
        // Built so far goes in reverse order; the frame's window, when it came, goes with it.
        FreeOwnedObjects();
        // An object whose constructor throws gets no destructor call, so the window has to be
        // destroyed here. Detach comes first because an MFC frame deletes itself when its window
        // is gone, and this object is still being constructed.
        if (m_hWnd)
            ::DestroyWindow(Detach());
        // The pointer is cleared only if it is still this controller's; another one constructed
        // meanwhile keeps its own entry.
        if (s_pCommand == this)
            s_pCommand = nullptr;
        throw;
    }
}

// Works at whatever stage construction stopped: resetting an empty pointer does nothing, and the
// objects that are called here are tested first. The order follows who holds pointers to whom,
// with users released before what they use.
void CCommand::FreeOwnedObjects() {
    // The preview's worker uses the device, the window and the channel list: it ends first.
    m_pTVPreview.reset();
    FreeToolboxes();
    if (m_pVolume)
        m_pVolume->SetChangeCallback(nullptr, 0);
    // The record presets read their data rates through the device: they go before it.
    m_pTimerSettings.reset();
    m_pRecordSettings.reset();
    CRecordPreset::SetDataRateInterface(nullptr);
    // The device goes only after the preview, the panels, the caption engine and the timer and
    // record settings, which were linked to it or read from it.
    m_pPlaybackDevice.reset();
    // Brings back the line that InitAudiVolume disabled, for the case where construction failed
    // before Init could do it. The device is already gone at this point.
    if (m_pVolume)
        m_pVolume->EnableLine();
    m_pHotKeyManager.reset();
    m_pTimerSettings.reset();
    m_pPlayList.reset();
    m_pPlaylistSettings.reset();
    m_pRecordSettings.reset();
    m_pTimeShiftSettings.reset();
    CRecordPreset::SetDataRateInterface(nullptr);
    m_pEPGSettings.reset();
    m_pImageSettings.reset();
    m_pCCSettings.reset();
    m_pSnapshotSettings.reset();
    // The channel list belongs to the TV settings, so this borrowed pointer is cleared just before
    // its owner is released.
    m_pChannelList = nullptr;
    m_pTVSettings.reset();
    m_pProperties.reset();
    m_pVolume.reset();
    m_pProgressBar.reset();
    m_pMiniRemote.reset();
    m_pBigRemote.reset();
    m_pSidePanel.reset();
    // The video window goes last because the progress bar and the mini remote were constructed
    // with a pointer to it.
    m_pVideoWnd.reset();
}

// Runs inside LoadFrame, before the video window, the device and the panels exist, so nothing here
// may use them. Returning -1 makes the window's creation fail, which the constructor turns into an
// exception.
int CCommand::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (CFrameWnd::OnCreate(lpCreateStruct) == -1)
        return -1;
    if (m_bShowSplash) {
        CResourceManager own(0);
        m_pSplash = CSplashWnd::ShowSplash(m_bSecondFamilyChip ? IDB_TELVIO_SPLASH_MPEG : IDB_TELVIO_SPLASH, this);
    }
    return 0;
}

// Does nothing when the splash is switched off or no longer there, so the construction steps can
// call it without a test of their own.
void CCommand::ProgressText(UINT stringId) {
    if (m_bShowSplash && CSplashWnd::Current())
        CSplashWnd::SetProgressText(stringId);
}

// Fills the three slots that the rest of the program names by number: 0 for the program's module,
// 1 for the strings and 2 for the bitmaps. Only the bitmap library has a replacement; a failure to
// load the strings leaves this method and ends construction.
void CCommand::InitDLLs() {
    CResourceManager table;
    try {
        table.SetResourceHandle(0, AfxGetResourceHandle());
    } catch (const CResourceManagerException&) {
        // A controller constructed again in the same process finds its module in place.
    }
    table.LoadDLL(1, "KestoStr.dll");
    CBitmapDLLsManager looks;
    try {
        // The chosen look is tried first. If it cannot be loaded, the libraries found by the scan
        // are tried in turn and the first that loads becomes the new choice, so with A broken and
        // B and C good, B is taken and C is not tried.
        looks.LoadLookDLL(2, m_strBitmapsDLL);
    } catch (const CResourceManagerException&) {
        bool loaded = false;
        std::vector<CBitmapDLLInfo> found;
        try {
            found = looks.ScanForDLLs();
        } catch (const CResourceManagerException&) {
        }
        for (const auto& library : found) {
            try {
                looks.LoadLookDLL(2, library.GetFileName());
                m_strBitmapsDLL = library.GetFileName();
                loaded = true;
                break;
            } catch (const CResourceManagerException&) {
            }
        }
        if (!loaded) {
            TRACE_ERROR("CCommand::Init -> Unable to load a single bitmap DLL\n");
            // This int is not one of the exception classes, so handlers for those let it pass; the
            // constructor's general handler frees what was built and throws it on.
            throw 0;
        }
    }
    // Slot 2 holds a loaded library by now. The name shown for the look comes from that library
    // itself, with the file name in its place when the string is missing.
    CResourceManager look(2);
    m_strLookFile = m_strBitmapsDLL;
    CString name;
    name.LoadString(6);
    m_strLookName = name.IsEmpty() ? m_strLookFile : name;
}

void CCommand::InitVariables() {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Telvio\\TV", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD value = 0, type = 0, size = sizeof value;
        // The mode is switched on only by a four-byte value other than 0; in every other case the
        // member keeps the value it had.
        if (::RegQueryValueExA(key, "European Mode", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                ERROR_SUCCESS &&
            size == sizeof value && value != 0)
            m_bEuropeanMode = 1;
        ::RegCloseKey(key);
    }
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Zedev\\ZMX-MPEG Player\\", 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        const DWORD off = 0;
        ::RegSetValueExA(key, "UseOverlayMixer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
        ::RegCloseKey(key);
    }
    // Opening the key with write rights is the whole test, and nothing is written. CreateToolboxes
    // passes the result to the panel for adding channels.
    m_bMachineKeyWritable = 0;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Telvio\\", 0, KEY_CREATE_SUB_KEY | KEY_SET_VALUE,
                        &key) == ERROR_SUCCESS) {
        m_bMachineKeyWritable = 1;
        ::RegCloseKey(key);
    }
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    // The family is 0 for the 9x line with minor version 0, 1 for its later versions and 2 for NT.
    // Windows 95 reports 4.0 and gives 0, Windows 98 reports 4.10 and gives 1. Later steps choose
    // the documents folder and the panels by it.
    if (::GetVersionExA(&version)) {
        if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS)
            m_nOSFamily = version.dwMinorVersion == 0 ? 0 : 1;
        else if (version.dwPlatformId == VER_PLATFORM_WIN32_NT)
            m_nOSFamily = 2;
        else if (version.dwPlatformId != VER_PLATFORM_WIN32s)
            CKestoApp::Tell("Failed to get correct Operating System.", OwnString(IDS_TELVIO_FRAME_TITLE), MB_OK);
    }
    m_strProgramFolder = FolderOf(ModulePath());
    // The program's folder stands in for the documents folder on family 0 and whenever the shell
    // call fails, so the settings made from this path get a folder in both cases.
    m_strDocumentsFolder = m_strProgramFolder;
    if (m_nOSFamily == 1 || m_nOSFamily == 2) {
        char documents[MAX_PATH] = {};
        if (::SHGetSpecialFolderPathA(nullptr, documents, CSIDL_PERSONAL, TRUE))
            m_strDocumentsFolder = documents;
    }
    // A processor that cannot be detected does not stop the start. Its speed becomes 0, which is
    // below the limit of 590 in Init, so it is treated there as a slow one.
    if (!DetectCPU()) {
        TRACE_ERROR("CCommand::InitVariables -> Failed to detect the CPU type and speed.\n");
        m_strCPUName.Empty();
        m_nCPUSpeed = 0;
    }
}

// The window comes before the playback device, which is given it as the parent for the video; the
// progress bar is drawn on it and so follows it.
void CCommand::CreateVideoWindow() {
    ProgressText(IDS_PROGRESS_VIDEO_WINDOW);
    m_pVideoWnd =
        std::make_unique<CVideoWnd>(this, this, m_nOSFamily, m_bSecondFamilyChip != 0, m_bDisplayFeature != 0);
    AddToDispatcher(m_pVideoWnd.get());
    m_pProgressBar = std::make_unique<CProgressBar>(m_pVideoWnd.get(), 10, 1.0);
    AddToDispatcher(m_pProgressBar.get());
}

void CCommand::CreateAudioDevices() {
    ProgressText(IDS_PROGRESS_AUDIO_DEVICES);
    m_pVolume = std::make_unique<CVolumeOutMaster>();
    if (m_pVolume->IsVolumeAvailable())
        m_pVolume->EnumerateLines(m_mixerLines);
    else
        TRACE_ERROR("CCommand::CreateVideoDevices -> Unable to create master volume control object\n");
    InitAudiVolume();
}

// Selects the line whose name is stored in the properties. A name not found among m_mixerLines,
// for example after the sound card changed or when no lines were listed, leaves the mixer's own
// selection in place.
void CCommand::InitAudiVolume() {
    m_pProperties = std::make_unique<CProperties>();
    DWORD line = m_pVolume->GetSelectedLine();
    const auto found = m_mixerLines.find(m_pProperties->GetVolumeControl());
    if (found != m_mixerLines.end())
        line = found->second;
    m_pVolume->SelectLine(line);
    // The line stays disabled while the device, panels and remotes are built; Init enables it
    // after the windows are shown.
    m_pVolume->DisableLine();
}

// Needs the frame's handle and the video window. The kind of device is fixed here for the whole
// run, and the panels and the big remote made later are chosen by the same flag, so the flag must
// not change in between.
void CCommand::CreateVideoDevices() {
    ProgressText(IDS_PROGRESS_VIDEO_DEVICES);
    if (m_bTimeShiftCapable)
        m_pPlaybackDevice = std::make_unique<CTSVideoPlaybackDevice>(this);
    else
        m_pPlaybackDevice = std::make_unique<CVideoPlaybackDevice>(this);
    AddToDispatcher(m_pPlaybackDevice.get());
    m_pPlaybackDevice->Initialize();
    // The tuner settles on the channel the user left while the panels and remotes are made; the start tunes it
    // once (another channel chosen later is tuned then).
    const int last = StoredLastChannel();
    if (IsTunableChannel(last))
        m_pPlaybackDevice->SetCurrentChannel(last);
    m_pPlaybackDevice->BeginStart();
    m_pPlaybackDevice->SetVideoParent(m_pVideoWnd.get());
    m_pPlaybackDevice->RegisterToMessage(m_hWnd, kEndOfFileMessage);
}

void CCommand::AddToolbox(std::unique_ptr<CToolbox> toolbox, bool hearsDevice) {
    // The plain pointer is taken before the move, which leaves toolbox empty. The list owns the
    // panel from then on. A panel that hears the device can be added only once the device exists.
    CToolbox* panel = toolbox.get();
    m_toolboxes.push_back(std::move(toolbox));
    AddToDispatcher(panel);
    if (hearsDevice)
        panel->AddToDispatcher(m_pPlaybackDevice.get());
}

// Returns null for a panel that was not made, which is normal: the time shift, guide and web
// panels depend on the machine, and the TV panel on a tuner. The list keeps ownership of the
// result.
CToolbox* CCommand::FindToolbox(int id) const {
    for (const auto& toolbox : m_toolboxes)
        if (toolbox->GetToolboxID() == id)
            return toolbox.get();
    return nullptr;
}

// The panels go before the settings they show and the device some of them hear; the caption engine hears the
// device too.
void CCommand::FreeToolboxes() {
    m_pEPGToolbox = nullptr;
    // Removing from the back releases the panels in reverse order of creation, an order that
    // clearing the vector would not guarantee.
    while (!m_toolboxes.empty())
        m_toolboxes.pop_back();
    m_pCCEngine.reset();
}

// Makes each settings object before the panel that shows it. The panels keep plain pointers to
// members of this controller, so the settings must outlive them, which FreeOwnedObjects respects.
void CCommand::CreateToolboxes() {
    ProgressText(IDS_PROGRESS_TOOLBOXES);
    // The presets read their data rates through this interface, so it is handed over before the
    // record settings create any preset.
    CRecordPreset::SetDataRateInterface(m_pPlaybackDevice->GetDataRateInterface());
    m_pPlaylistSettings = std::make_unique<CPlaylistSettings>(m_strDocumentsFolder);
    AddToDispatcher(m_pPlaylistSettings.get());
    try {
        m_pPlayList = std::make_unique<CPlayList>(3, m_pPlaylistSettings->GetFilename());
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::CreateToolboxes -> The playlist cannot be read, a new one is started\n");
        // An unreadable playlist costs only its content: the panel below still gets a valid list
        // to work on.
        m_pPlayList = std::make_unique<CPlayList>(3, CString());
    }
    AddToolbox(std::make_unique<CPlaylistToolbox>(this, this, m_pPlayList.get(), m_pPlaylistSettings.get()), true);
    m_pSnapshotSettings = std::make_unique<CSnapshotSettings>(m_strDocumentsFolder);
    AddToDispatcher(m_pSnapshotSettings.get());
    AddToolbox(std::make_unique<CSnapshotToolbox>(this, this, m_pSnapshotSettings.get()), false);

    try {
        if (m_pPlaybackDevice->HasTVTuner()) {
            m_pPlaybackDevice->SwitchToVideoMode(ToNumber(VideoInput::Tuner));
            const CString tvKey = CString("Software\\Vorkel\\Telvio\\") + "TV";
            m_pPlaybackDevice->SetCountryCode(tvKey, "Country code");
            // The range is read after the tuner has been selected and the country set, and it
            // becomes the limits of the channel list.
            const int lowest = m_pPlaybackDevice->GetMinChannel(999);
            const int highest = m_pPlaybackDevice->GetMaxChannel(999);
            m_pTVSettings = std::make_unique<CTVSettings>(static_cast<unsigned>(lowest), static_cast<unsigned>(highest),
                                                          m_bEuropeanMode != 0);
            AddToolbox(std::make_unique<CTVToolbox>(this, this, m_pTVSettings.get(), m_bEuropeanMode != 0), false);
            m_toolboxes.back()->CreateWnd();
        } else {
            m_pPlaybackDevice->SwitchToVideoMode(ToNumber(VideoInput::Composite));
            m_pTVSettings = std::make_unique<CTVSettings>(0, 0, m_bEuropeanMode != 0);
        }
    } catch (const CCreateFiltergraphException&) {
        // A failure to build the filter graph is passed on and ends construction. Other failures
        // in this block only cost the tuner, and the start goes on with composite input.
        throw;
    } catch (...) {
        TRACE_ERROR("CCommand::CreateToolboxes -> The TV tuner cannot be set up, composite input is used\n");
        // Init reads this input later and switches the device to it, so the device itself needs no
        // switching here.
        m_mode.SetInput(VideoInput::Composite);
    }
    // The channel list is every later panel's: a tuner that failed half-way still leaves an empty one.
    if (!m_pTVSettings)
        m_pTVSettings = std::make_unique<CTVSettings>(0, 0, m_bEuropeanMode != 0);
    // Borrowed from the TV settings and handed to several panels below, so those settings must not
    // be replaced after this point.
    m_pChannelList = m_pTVSettings->GetChannelList();

    // The first condition that holds decides: MPEG for the second chip family or with time shift,
    // otherwise Mjpeg if the device can capture it, otherwise Rgb. A time shift machine gets MPEG
    // even when it could capture Mjpeg.
    const RecordFormat format = m_bSecondFamilyChip || m_bTimeShiftCapable     ? RecordFormat::Mpeg
                                : m_pPlaybackDevice->IsMJPEGCaptureSupported() ? RecordFormat::Mjpeg
                                                                               : RecordFormat::Rgb;
    m_pRecordSettings = std::make_unique<CRecordSettings>(m_strDocumentsFolder, ToNumber(format));
    AddToDispatcher(m_pRecordSettings.get());
    const bool audio = m_pPlaybackDevice->IsAudioPresent();
    AddToolbox(
        std::make_unique<CRecordToolbox>(this, this, m_pRecordSettings.get(), m_strProgramFolder, audio, m_nOSFamily),
        true);
    m_pCCSettings = std::make_unique<CCCSettings>(m_strDocumentsFolder);
    AddToDispatcher(m_pCCSettings.get());
    AddToolbox(std::make_unique<CCCToolbox>(this, this, m_pCCSettings.get()), true);
    m_pImageSettings = std::make_unique<CImageSettings>();
    AddToDispatcher(m_pImageSettings.get());
    // The first control the device refuses ends the loop. The controls set before it keep their
    // new values, and the start goes on.
    try {
        for (int control = 0; control < CImageSettings::kControls; ++control)
            m_pPlaybackDevice->SetVideoProcAmp(static_cast<unsigned>(control), m_pImageSettings->GetProcAmp(control));
    } catch (...) {
        TRACE_ERROR("CCommand -> One or more proc amps are not supported\n");
    }
    AddToolbox(std::make_unique<CImageToolbox>(this, this, m_pImageSettings.get()), false);
    AddToolbox(std::make_unique<CAddChannelToolbox>(this, this, m_pChannelList, m_bEuropeanMode != 0,
                                                    m_bMachineKeyWritable != 0),
               false);
    m_pHotKeyManager = std::make_unique<CHotKeyManager>(this);

    const bool capturePin = m_pPlaybackDevice->HasCapturePin();
    const bool captions = m_pPlaybackDevice->IsCCAvailable();
    // Set before the properties panel is made, because that panel receives it as the look in use.
    m_currentLook = CBitmapDLLInfo(m_strLookFile, m_strLookName);
    AddToolbox(std::make_unique<CPropertiesToolbox>(
                   this, this, *m_pProperties, *m_pHotKeyManager, m_pVideoWnd->IsAspectRatio(),
                   m_pVideoWnd->GetAspectRatio(), m_currentLook, m_pVideoWnd->GetUseVideoBorder(),
                   m_pVideoWnd->GetFullScreenOnAllDisplays(), audio ? &m_mixerLines : nullptr,
                   static_cast<int>(m_pVolume->GetSelectedLine()), m_bFirstFamilyChip != 0, m_bDisplayFeature == 0,
                   static_cast<int>(m_pVolume->GetMasterLine()), m_bSecondFamilyChip != 0, capturePin, captions),
               false);
    m_pCCEngine = std::make_unique<CCCEngine>(m_pCCSettings->GetKeywordList());
    m_pCCEngine->AddToDispatcher(m_pPlaybackDevice.get());
    AddToDispatcher(m_pCCEngine.get());
    // The timer settings point into the record settings' presets and the channel list, so both
    // must exist first and be released later.
    m_pTimerSettings = std::make_unique<CTimerSettings>(m_pChannelList, &m_pRecordSettings->GetPresets());
    AddToDispatcher(m_pTimerSettings.get());
    AddToolbox(std::make_unique<CTimerToolbox>(m_bEuropeanMode != 0, this, this, m_pTimerSettings.get()), true);
    // Only families 0 and 1 get the guide and web panels. On family 2 m_pEPGSettings and
    // m_pEPGToolbox stay null, so code that uses them has to test for that.
    if (m_nOSFamily != 2) {
        m_pEPGSettings = std::make_unique<CEPGSettings>();
        AddToDispatcher(m_pEPGSettings.get());
        auto guide = std::make_unique<CEPGToolbox>(this, this, m_pChannelList, m_pEPGSettings.get(),
                                                   m_pTVSettings->GetFavorites());
        // Taken before the move below empties guide; the panel itself is owned by m_toolboxes, and
        // FreeToolboxes clears this pointer first.
        m_pEPGToolbox = guide.get();
        AddToolbox(std::move(guide), false);
        AddToolbox(std::make_unique<CWebTVToolbox>(this, this), false);
    }
    m_pTimeShiftSettings = std::make_unique<CTimeShiftSettings>();
    AddToDispatcher(m_pTimeShiftSettings.get());
    // Without time shift its two panels are not made at all: nothing of them stays registered.
    if (m_bTimeShiftCapable)
        AddToolbox(
            std::make_unique<CTimeShiftToolbox>(this, this, m_pTimeShiftSettings.get(), m_strProgramFolder, audio),
            false);
    AddToolbox(std::make_unique<CTTToolbox>(this, this), false);
    if (m_bTimeShiftCapable)
        AddToolbox(std::make_unique<CTimeshiftProgressbar>(this, this, m_pTVSettings.get(), m_bEuropeanMode != 0),
                   false);
}

// Runs after the panels because it asks the device and the TV settings what the buttons can offer.
// A missing object counts as a missing feature.
void CCommand::CreateRemotes() {
    ProgressText(IDS_PROGRESS_REMOTES);
    const bool audio = m_pPlaybackDevice && m_pPlaybackDevice->IsAudioPresent();
    const bool capturePin = m_pPlaybackDevice && m_pPlaybackDevice->HasCapturePin();
    const bool captions = m_pPlaybackDevice && m_pPlaybackDevice->IsCCAvailable();
    const bool audioProcessor = m_pPlaybackDevice && m_pPlaybackDevice->IsMSPAvailable();
    const bool favorites = m_pTVSettings && m_pTVSettings->GetFavorites();
    const bool european = m_bEuropeanMode != 0;
    if (m_bTimeShiftCapable)
        m_pBigRemote = std::make_unique<CBigRemoteEx>(this, this, this, favorites, european, m_nOSFamily, audio,
                                                      audioProcessor, capturePin, captions);
    else
        m_pBigRemote = std::make_unique<CBigRemote>(this, this, favorites, european, m_nOSFamily, true, audioProcessor,
                                                    capturePin, captions);
    AddToDispatcher(m_pBigRemote.get());
    m_pMiniRemote = std::make_unique<CMiniRemote>(m_pVideoWnd.get(), this, european, m_nOSFamily, capturePin, captions);
    AddToDispatcher(m_pMiniRemote.get());
}

// Brings the finished objects into their first state. The input is settled first, then the
// channel, then the windows are shown and the sound enabled, and only then do recording, file
// playback or time shift begin, since they need a running device.
void CCommand::Init() {
    CString title = OwnString(IDS_TELVIO_FRAME_TITLE);
    RegisterMediaKeys(title, ModulePath());
    {
        CResourceManager strings(1);
        InitUI();
    }
    // The call returns the number of fonts added, so 0 means failure. The broadcast tells other
    // windows that the font list changed, and it waits until they have handled it. Without the
    // font the program only shows a message and goes on.
    if (::AddFontResourceA(FontPath()) > 0) {
        ::SendMessageA(HWND_BROADCAST, WM_FONTCHANGE, 0, 0);
    } else {
        TRACE_ERROR("CCommand::Init -> Unable to add the vorkel video font to the map\n");
        try {
            CMessageOkDlg(this, IDS_TELVIO_TITLE, IDS_FONT_NOT_INSTALLED);
        } catch (const CResourceManagerException&) {
        }
    }
    const int request = m_pCommandLine ? m_pCommandLine->GetRequest() : CCommandLineInfoEx::kNothing;
    bool recordRequest = request == CCommandLineInfoEx::kRecord;

    // After these two tests the input is one the device can serve: a value that is no input
    // becomes composite, and so does the tuner on a card without one.
    if (!m_mode.IsStoredInputValid()) {
        TRACE_ERROR("CCommand::Init -> The stored video input %d is invalid\n", m_mode.StoredInput());
        m_mode.SetInput(VideoInput::Composite);
    }
    if (m_mode.IsTunerInput() && !m_pPlaybackDevice->HasTVTuner())
        m_mode.SetInput(VideoInput::Composite);
    VideoInput source = m_mode.Input();
    // The panels left the device on the tuner, or on composite without one.
    const int lowest = m_pChannelList ? static_cast<int>(m_pChannelList->GetMinChannel()) : 0;
    if (source != VideoInput::Tuner || !m_pPlaybackDevice->HasTVTuner())
        m_pPlaybackDevice->SwitchToVideoMode(ToNumber(source));
    {
        // The window placed its video before the device existed: the device learns the rectangle now, while
        // the start's tune settles on the device's thread (the renderer's wait after a placing passes meanwhile).
        const CRect& video = m_pVideoWnd->GetVideoRect();
        CCommandSetVideoPositionMsg place(video.left, video.top, video.right, video.bottom, 0);
        Receive(&place);
    }
    // Null when there is no current channel in the list, so the uses below test it.
    m_pCurrentChannel = m_pChannelList ? m_pChannelList->GetCurrentChannel() : nullptr;
    // A request by switches alone (source, band, channel) names no timer program and carries its own values.
    if (recordRequest && m_pCommandLine->GetProgram() != 0 && !FillCommandLineInfoEx()) {
        // A request that names a timer program the machine does not hold: its values are not used.
        TRACE_ERROR("CCommand::Init -> The requested timer program %d does not exist armed in the store, nothing is "
                    "recorded\n",
                    m_pCommandLine->GetProgram());
        // Only the flag is dropped; request keeps its value. The start therefore continues as a
        // normal one on the last channel, but the time shift at the end, which waits for kNothing,
        // is not started.
        recordRequest = false;
    }
    if (recordRequest) {
        // The program's own input, not written back as the stored one.
        std::optional<VideoInput> requested = InputOf(m_pCommandLine->GetSource());
        if (!requested || (*requested == VideoInput::Tuner && !m_pPlaybackDevice->HasTVTuner()))
            requested = VideoInput::Composite;
        if (*requested != source)
            m_pPlaybackDevice->SwitchToVideoMode(ToNumber(*requested));
        source = *requested;
    }
    // A locked channel is replaced by an unlocked one before anything is tuned here. The search
    // can come back empty, in which case the lowest channel is used below.
    if (m_pCurrentChannel && m_pCurrentChannel->IsLocked())
        m_pCurrentChannel = m_pChannelList->FindFirstUnlockedChannel(m_pCurrentChannel);
    const int lastGood = m_pCurrentChannel ? m_pCurrentChannel->GetChannelNumber() : lowest;
    // A record request has its say only on the tuner. With channel 7 requested and 5 last used,
    // the tuner gives 7, while a request on composite keeps 5.
    int channel = recordRequest && source == VideoInput::Tuner ? m_pCommandLine->GetChannel() : lastGood;
    // The card takes a 16-bit channel number: a larger one would tune another channel.
    if (!IsTunableChannel(channel)) {
        // For example, 65543 cut to 16 bits would be 7, a different channel from the one asked
        // for.
        TRACE_ERROR("CCommand::Init -> Channel %d is out of range, channel %d is tuned\n", channel, lastGood);
        channel = lastGood;
    }
    {
        CCommandSetSourceMsg set(ToNumber(source), 0);
        Dispatch(&set);
    }
    m_pPlaybackDevice->SetCPUSpeed(m_nCPUSpeed);
    m_pPlaybackDevice->SetOSVersion(m_nOSFamily);
    {
        // The standard was read from the device itself, so the message is marked accepted before
        // it goes round: it reports a state and asks for no change.
        CCommandInputStandardMsg standard(m_pPlaybackDevice->GetStandard());
        standard.SetAccepted();
        Dispatch(&standard);
    }
    // The channel for the device and the list; false when the device or the card refuses it.
    const auto tune = [&](int number) {
        // The device's current channel is set for any input, but the list and the tuner are
        // touched only on the tuner. The list moves before the card is asked, so after a refusal
        // it already stands on the refused channel and must be tuned back.
        m_pPlaybackDevice->SetCurrentChannel(number);
        if (source != VideoInput::Tuner)
            return true;
        if (m_pChannelList->SetChannel(number))
            m_pCurrentChannel = m_pChannelList->GetCurrentChannel();
        try {
            m_pPlaybackDevice->SetChannel(number);
            return true;
        } catch (const CBaseException&) {
            TRACE_ERROR("CCommand::Init -> Unable to tune channel %d\n", number);
            return false;
        }
    };
    // Refused by the device or by the card: the program starts on the channel it had.
    if (!tune(channel) && channel != lastGood && IsTunableChannel(lastGood)) {
        // If channel 200 is refused and 5 was the last good one, the second call puts both the
        // list and the device back on 5. Its result is not needed: another refusal is logged and
        // the start goes on.
        channel = lastGood;
        tune(channel);
    }
    if (source == VideoInput::Tuner)
        RecallTVInfo();
    RecallInputInfo();

    if (m_pBigRemote)
        m_pBigRemote->ShowWindow(SW_SHOW);
    m_pVideoWnd->ShowWindow(SW_SHOW);
    m_pVolume->EnableLine();
    // The callback is set after the line is enabled, and FreeOwnedObjects removes it before the
    // volume object is released.
    m_pVolume->SetChangeCallback(&CCommand::MasterVolumeChanged, 0);
    const CSize native = m_pPlaybackDevice->GetOriginalVideoSize();
    m_rcSourceVideo.SetRect(0, 0, native.cx, native.cy);

    // A recording and an opened file exclude each other. The tick count is stored just before the
    // countdown starts, so time spent on start-up is not counted in it.
    if (recordRequest && m_pCommandLine->GetRecordFlag()) {
        m_pCommandLine->SetTickCount(static_cast<int>(::GetTickCount()));
        StartRecordCountdown();
    } else if (request == CCommandLineInfoEx::kOpenFile) {
        OpenFile();
    }

    // Captions are an extra, so a device that refuses these settings does not stop the start.
    try {
        m_pPlaybackDevice->SetCCService(m_pCCSettings->GetCCType());
        m_pPlaybackDevice->ShowCC(m_pCCSettings->GetShow());
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::Init -> The caption settings cannot be handed to the device\n");
    }
    m_pPlaybackDevice->SetOverlayMode();
    {
        // The panels and remotes exist by now, so the stored choices can be sent round to them.
        // The side panel message is sent only when the panel is wanted.
        CShowTooltipsMsg tips(m_pProperties->GetShowTooltips());
        Dispatch(&tips);
        if (m_pProperties->GetSidePanel()) {
            CCommandShowSidePanelMsg side(1);
            Dispatch(&side);
        }
        CAlwaysOnTopMessage top(m_pProperties->GetAlwaysOnTop());
        Dispatch(&top);
    }
    {
        CCommandTVOutMsg on(1);
        Receive(&on);
    }
    // Time shift starts by itself only on a plain start; a request to record or to open a file
    // keeps the device for that.
    if (m_pTimeShiftSettings && m_pTimeShiftSettings->GetTimeShiftOn() == eTSAtStartup &&
        request == CCommandLineInfoEx::kNothing) {
        // The controller handles the start itself through Receive and the answer comes back in the
        // same message. The others are told only after success, with a new message, so they do not
        // switch their display for a start that failed.
        CCommandTimeshiftStartMsg start(true);
        Receive(&start);
        // A start refused (no room for the buffer) or failed leaves the panels on the live picture.
        if (start.IsAccepted()) {
            CCommandTimeshiftStartMsg relayed(true);
            Dispatch(&relayed);
        }
    }
    // The warning is given once per user: a speed of 500 shows it on the first start and not
    // again, while 590 never does. The value is stored even if the box could not be shown.
    if (m_nCPUSpeed < 590 && m_bSecondFamilyChip) {
        CRegistryPersistence<bool> warned(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Record\\", "WarningGiven",
                                          false);
        if (!warned) {
            try {
                CMessageOkDlg(this, IDS_TELVIO_TITLE, IDS_SLOW_PROCESSOR);
            } catch (const CResourceManagerException&) {
            }
            warned = true;
        }
    }
}

void CCommand::InitUI() {
    // The frame is moved to the hidden position with no size, while the video window and the big
    // remote are shown separately at the end of Init.
    SetWindowPos(nullptr, kHiddenPosition, kHiddenPosition, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE);
    NotifyScheduler(s_nUpdateProgramsMsg);
}

// First deals with timer programs whose time has passed, then makes sure the scheduler knows the
// current state: a running one is sent the message, and one that is not running is started if it
// has work to do.
void CCommand::NotifyScheduler(UINT message) {
    if (m_pTimerSettings) {
        try {
            // The program a request names is the controller's to run or to miss, not a passed one.
            const unsigned keep = m_pCommandLine ? static_cast<unsigned>(m_pCommandLine->GetProgram()) : 0u;
            // The notices are posted, not sent, so they are handled once the message loop runs and
            // do not hold up the start.
            for (const unsigned number : m_pTimerSettings->GetProgramList()->DeActivatePassedPrograms(keep))
                PostMessage(kMissedProgramMessage, number, 0);
        } catch (const CBaseException&) {
            TRACE_ERROR("CCommand::NotifyScheduler -> The timer programs cannot be read\n");
        }
    }
    const CString program = LibraryString(IDS_SCHEDULER_PROGRAM, "");
    const CString title = LibraryString(IDS_SCHEDULER_TITLE, "");
    if (!title.IsEmpty()) {
        // The scheduler is found by its window title alone. When it is there it gets the message
        // and a second copy is not started.
        if (HWND scheduler = ::FindWindowA(nullptr, title)) {
            ::PostMessageA(scheduler, message, 0, 0);
            return;
        }
    }
    // With no active program there is nothing to wait for, so the scheduler is left unstarted.
    if (program.IsEmpty() || !m_pTimerSettings || !m_pTimerSettings->CheckForActivePrograms())
        return;
    // The scheduler beside this program, by its full path and quoted, so that no other program that a search
    // path or the first words of the path name is run instead; a name that is not a plain file name is refused.
    if (std::strpbrk(program, "\\/:\"<>|*?")) {
        TRACE_ERROR("CCommand::NotifyScheduler -> The scheduler's name \"%s\" is not a file name\n",
                    static_cast<LPCSTR>(program));
        return;
    }
    // With the folder C:\TV and the name Sched this gives "C:\TV\Sched.exe", quotes included. The
    // folder carries no trailing backslash, so one is added here.
    const CString command = "\"" + m_strProgramFolder + "\\" + program + ".exe\"";
    ::WinExec(command, SW_SHOWNORMAL);
}

// Writes the program's name and path under a key named after its title, for the current user only.
// Init ignores the result, since the program runs without the entry.
bool CCommand::RegisterMediaKeys(const CString& title, const CString& modulePath) {
    HKEY players = nullptr;
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Keyboard\\Native Media Players", 0, nullptr,
                          REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &players, nullptr) != ERROR_SUCCESS)
        return false;
    HKEY program = nullptr;
    const LONG created = ::RegCreateKeyExA(players, title, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                           &program, nullptr);
    ::RegCloseKey(players);
    if (created != ERROR_SUCCESS)
        return false;
    // The lengths include the closing zero that a registry string needs, so a title of 6
    // characters is written as 7 bytes. If the name cannot be written, the path is not tried.
    bool done =
        ::RegSetValueExA(program, "AppName", 0, REG_SZ, reinterpret_cast<const BYTE*>(title.operator LPCSTR()),
                         static_cast<DWORD>(title.GetLength() + 1)) == ERROR_SUCCESS &&
        ::RegSetValueExA(program, "ExePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(modulePath.operator LPCSTR()),
                         static_cast<DWORD>(modulePath.GetLength() + 1)) == ERROR_SUCCESS;
    ::RegCloseKey(program);
    return done;
}

// The font file is expected beside the program, so m_strProgramFolder must be set by InitVariables
// before this is used.
CString CCommand::FontPath() const {
    return m_strProgramFolder + "\\Tavrel.ttf";
}

// Without a current channel there is nothing to show. A failure here costs only the display and is
// logged, so Init can call it without a handler.
void CCommand::RecallTVInfo() {
    if (!m_pCurrentChannel)
        return;
    try {
        // The device owns the item from here, shown or not.
        m_pPlaybackDevice->AddOverlayItem(new CChannelOverlay(m_bEuropeanMode, m_pCurrentChannel, 3000));
    } catch (...) {
        TRACE_ERROR("CCommand::RecallTVInfo -> Unable to display recall information\n");
    }
}

// Init calls this for every input, while the channel display is added for the tuner alone.
// Failures are logged and do not leave the method.
void CCommand::RecallInputInfo() {
    try {
        m_pPlaybackDevice->AddOverlayItem(new CCaptureSourceOverlay(m_mode.StoredInput(), 3000));
    } catch (...) {
        TRACE_ERROR("CCommand::RecallTVInfo -> Unable to display recall information\n");
    }
}

// Returns 0 for an id that is not in m_timers, a value Windows does not give to a running timer.
// Using find keeps the lookup from adding an entry for an unknown id.
UINT_PTR CCommand::GetTimer(UINT_PTR id) const {
    const auto found = m_timers.find(id);
    return found == m_timers.end() ? 0 : found->second;
}
