/*
 * Drives the volume and mute of one mixer line through the Windows mixer API and reports changes
 * to a callback. The constructor finds the mixer behind the wave mapper, opens it with a hidden
 * window for its notices, and starts on the speakers line. Choosing a line reads the ids and range
 * of its volume and mute controls into members, which the getters, setters and the change handler
 * then rely on. The current line is the one being controlled, while the selected line is the
 * user's choice, to which playback returns after borrowing the wave-out line.
 */
#include "VolumeOutMaster.h"

#include "core/LogError.h"

#include <user/winuser.h>

#include <cstring>
#include <new>
#include <vector>

namespace {

// The one live instance, for the notification window's procedure.
CVolumeOutMaster* g_pInstance = nullptr;

const char kWndClass[] = "Master Output Volume Msg Wnd Class";
const char kWndName[] = "Master Output Volume Msg Wnd";

// The mixer functions accept several kinds of handle in this one type, so each call that uses this
// cast also passes MIXER_OBJECTF_HMIXER to say which kind it is.
HMIXEROBJ Obj(HMIXER h) {
    return reinterpret_cast<HMIXEROBJ>(h);
}

} // namespace

// Failures are logged or passed over, never thrown: the object then exists without an open mixer,
// and m_bOpened becomes 1 only once both the window and the mixer are there. The mixer's notices
// arrive as window messages, so the constructing thread must run a message loop for changes to
// reach the callback.
CVolumeOutMaster::CVolumeOutMaster() {
    TRACE_CALL("CVolumeOutMaster::CVolumeOutMaster\n");
    if (mixerGetNumDevs() == 0)
        return;
    // The wave mapper is opened only to learn which mixer serves it.
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
    HWAVEOUT hWaveOut = nullptr;
    MMRESULT r = waveOutOpen(&hWaveOut, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
    if (r != MMSYSERR_NOERROR) {
        TRACE_ERROR(".MasterOutputVolume: FAILURE: Could not open WaveOut Mapper. mmResult=%d\n", r);
        return;
    }
    r = mixerGetID(reinterpret_cast<HMIXEROBJ>(hWaveOut), &m_uMixerId, MIXER_OBJECTF_HWAVEOUT);
    // Closed before the result is looked at, so the device is released on the failure path too;
    // the mixer id stays usable without it.
    waveOutClose(hWaveOut);
    if (r != MMSYSERR_NOERROR) {
        TRACE_ERROR(".MasterOutputVolume: FAILURE: WaveOut Mapper in Mixer is not available. mmResult=%d\n", r);
        return;
    }
    WNDCLASSA wc{};
    wc.lpfnWndProc = &CVolumeOutMaster::MixerWndProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kWndClass;
    RegisterClassA(&wc); // a second instance finds the class registered
    // Never shown: the window exists to receive the mixer's messages, and so it has to be made
    // before mixerOpen, which is given its handle.
    m_hNotifyWnd = CreateWindowExA(0, kWndClass, kWndName, WS_POPUP | WS_DISABLED, 0, 0, 0, 0, nullptr, nullptr,
                                   wc.hInstance, nullptr);
    if (!m_hNotifyWnd) {
        TRACE_ERROR(".MasterOutputVolume: FAILURE: Could not create internal window.\n");
        return;
    }
    r = mixerOpen(&m_hMixer, m_uMixerId, reinterpret_cast<DWORD_PTR>(m_hNotifyWnd), 0, CALLBACK_WINDOW);
    if (r != MMSYSERR_NOERROR) {
        TRACE_ERROR(".MasterOutputVolume: FAILURE: Could not open Mixer. mmResult=%d\n", r);
        DestroyWindow(m_hNotifyWnd);
        m_hNotifyWnd = nullptr;
        m_hMixer = nullptr;
        return;
    }
    m_bOpened = 1;
    g_pInstance = this;
    // Without a speakers line there is nothing to control, so the mixer and window just opened are
    // given up again.
    if (!Initialize()) {
        Close();
        g_pInstance = nullptr;
    }
}

CVolumeOutMaster::~CVolumeOutMaster() {
    if (m_bOpened)
        Close();
    if (g_pInstance == this)
        g_pInstance = nullptr;
}

// The mixer goes first, so that it has no destroyed window left to notify. Windows lets only the
// thread that created a window destroy it, so this must run on the constructing thread.
void CVolumeOutMaster::Close() {
    mixerClose(m_hMixer);
    m_hMixer = nullptr;
    if (m_hNotifyWnd)
        DestroyWindow(m_hNotifyWnd);
    m_hNotifyWnd = nullptr;
    m_bOpened = 0;
    m_bInitialized = 0;
}

// Fails only when the mixer has no speakers destination. The destination number is kept because
// source lines are looked up by destination and index, while the line id addresses the speakers
// line itself.
bool CVolumeOutMaster::Initialize() {
    MIXERLINEA line{};
    line.cbStruct = sizeof line;
    line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    MMRESULT r = mixerGetLineInfoA(Obj(m_hMixer), &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE);
    if (r != MMSYSERR_NOERROR) {
        TRACE_ERROR(".MasterOutputVolume: FAILURE: Could not get Speakers Destionation Line for the MasterOut Source "
                    "Line while initilaizing. mmResult=%d\n",
                    r);
        return false;
    }
    m_dwSpeakersDestination = line.dwDestination;
    m_dwSpeakersLineId = line.dwLineID;
    m_dwChannels = line.cChannels;
    m_dwCurrentLine = m_dwSelectedLine = line.dwLineID;
    ReadLineControls(line.dwLineID);
    m_bInitialized = 1;
    // The speakers line stands in until a wave-out source is found, so UseWaveOutLine has a valid
    // line to go to even if the search finds none or breaks off early.
    m_dwWaveOutLineId = m_dwSpeakersLineId;
    for (DWORD source = 0; source < line.cConnections; ++source) {
        MIXERLINEA src{};
        src.cbStruct = sizeof src;
        src.dwDestination = m_dwSpeakersDestination;
        src.dwSource = source;
        if (mixerGetLineInfoA(Obj(m_hMixer), &src, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) !=
            MMSYSERR_NOERROR)
            break;
        if (src.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT) {
            m_dwWaveOutLineId = src.dwLineID;
            break;
        }
    }
    return true;
}

// Looks up the line's volume and mute controls by type, one of each, and stores their ids for
// later calls. Must run whenever the current line changes, since the ids belong to a single line;
// otherwise volume and mute calls would still act on the old one.
void CVolumeOutMaster::ReadLineControls(DWORD lineId) {
    MIXERCONTROLA control{};
    control.cbStruct = sizeof control;
    MIXERLINECONTROLSA controls{};
    controls.cbStruct = sizeof controls;
    controls.dwLineID = lineId;
    controls.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
    controls.cControls = 1;
    controls.cbmxctrl = sizeof control;
    controls.pamxctrl = &control;
    if (mixerGetLineControlsA(Obj(m_hMixer), &controls, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) ==
        MMSYSERR_NOERROR) {
        if (!(control.fdwControl & MIXERCONTROL_CONTROLF_DISABLED))
            m_bVolumeAvailable = 1;
    } else {
        // A line without a volume control gets id 0 and a range of 0 to 0, so no leftovers of the
        // previous line remain. OnControlChanged takes volume id 0 as no control.
        control = MIXERCONTROLA{};
    }
    m_dwVolumeControlId = control.dwControlID;
    m_lVolumeMin = control.Bounds.lMinimum;
    m_lVolumeMax = control.Bounds.lMaximum;
    m_dwVolumeSteps = control.Metrics.cSteps;

    // The request structure is used again with the line id and count unchanged; just the type and
    // the target buffer differ.
    MIXERCONTROLA mute{};
    mute.cbStruct = sizeof mute;
    controls.dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE;
    controls.pamxctrl = &mute;
    if (mixerGetLineControlsA(Obj(m_hMixer), &controls, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) ==
        MMSYSERR_NOERROR) {
        if (!(mute.fdwControl & MIXERCONTROL_CONTROLF_DISABLED))
            m_bVolumeAvailable = 1;
    } else {
        mute = MIXERCONTROLA{};
    }
    m_dwMuteControlId = mute.dwControlID;
}

bool CVolumeOutMaster::IsVolumeAvailable() {
    return m_bVolumeAvailable != 0;
}

void CVolumeOutMaster::EnableLine() {
    ApplyLineState(true);
}

void CVolumeOutMaster::DisableLine() {
    ApplyLineState(false);
}

// Switches the current line on or off through its controls: mute gets the opposite of the wanted
// state, selectors and mixers get the state itself. Enabling therefore writes 0 to a mute and 1 to
// a selector, and disabling writes 1 and 0. Volume and other kinds of control are left as they
// are.
void CVolumeOutMaster::ApplyLineState(bool enable) {
    if (!m_bInitialized)
        return;
    MIXERLINEA line{};
    line.cbStruct = sizeof line;
    line.dwLineID = m_dwCurrentLine;
    MMRESULT r = mixerGetLineInfoA(Obj(m_hMixer), &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_LINEID);
    if (r != MMSYSERR_NOERROR) {
        if (enable)
            TRACE_ERROR(".MasterOutputVolume: FAILURE: Could not get the Speakers Destination Line while enabling. "
                        "mmResult=%d\n",
                        r);
        else
            TRACE_ERROR(".MasterOutputVolume: FAILURE: Could not get the Speakers Destination Line while disabling. "
                        "mmResult=%d\n",
                        r);
        return;
    }
    if (line.cControls == 0)
        return;
    std::vector<MIXERCONTROLA> controls;
    try {
        controls.resize(line.cControls);
    } catch (const std::bad_alloc&) {
        if (enable)
            TRACE_ERROR(".MasterOutputVolume: FAILURE: Out of memory while enabling the line.\n");
        else
            TRACE_ERROR(".MasterOutputVolume: FAILURE: Out of memory while disabling the line.\n");
        return;
    }
    for (MIXERCONTROLA& c : controls)
        c.cbStruct = sizeof c;
    MIXERLINECONTROLSA all{};
    all.cbStruct = sizeof all;
    all.dwLineID = line.dwLineID;
    all.cControls = line.cControls;
    all.cbmxctrl = sizeof(MIXERCONTROLA);
    all.pamxctrl = controls.data();
    r = mixerGetLineControlsA(Obj(m_hMixer), &all, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL);
    if (r != MMSYSERR_NOERROR) {
        if (enable)
            TRACE_ERROR(".MasterOutputVolume: FAILURE: Could not get the line controls while enabling. mmResult=%d\n",
                        r);
        else
            TRACE_ERROR(".MasterOutputVolume: FAILURE: Could not get the line controls while disabling. mmResult=%d\n",
                        r);
        return;
    }
    for (const MIXERCONTROLA& c : controls) {
        LONG value;
        if (c.dwControlType == MIXERCONTROL_CONTROLTYPE_MUTE)
            value = enable ? 0 : 1;
        else if (c.dwControlType == MIXERCONTROL_CONTROLTYPE_SINGLESELECT ||
                 c.dwControlType == MIXERCONTROL_CONTROLTYPE_MUX ||
                 c.dwControlType == MIXERCONTROL_CONTROLTYPE_MULTIPLESELECT ||
                 c.dwControlType == MIXERCONTROL_CONTROLTYPE_MIXER)
            value = enable ? 1 : 0;
        else
            continue;
        // A uniform control takes one value for all channels, and a multiple one takes a value per
        // item and channel. On a stereo line, a selector with 4 items needs 2 * 4 = 8 values, or 1
        // * 4 = 4 if uniform; a plain uniform mute has 0 items, counted as 1, and needs a single
        // value.
        const DWORD channels = (c.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) ? 1 : line.cChannels;
        const DWORD items = (c.fdwControl & MIXERCONTROL_CONTROLF_MULTIPLE) ? c.cMultipleItems : 0;
        const size_t count = static_cast<size_t>(channels) * (items ? items : 1);
        std::vector<MIXERCONTROLDETAILS_BOOLEAN> values;
        try {
            values.assign(count, MIXERCONTROLDETAILS_BOOLEAN{value});
        } catch (const std::bad_alloc&) {
            if (enable)
                TRACE_ERROR(".MasterOutputVolume: FAILURE: Out of memory while enabling the line.\n");
            else
                TRACE_ERROR(".MasterOutputVolume: FAILURE: Out of memory while disabling the line.\n");
            // Only this control is passed over; the remaining ones are still set.
            continue;
        }
        MIXERCONTROLDETAILS details{};
        details.cbStruct = sizeof details;
        details.dwControlID = c.dwControlID;
        details.cChannels = channels;
        details.cMultipleItems = items;
        details.cbDetails = sizeof(MIXERCONTROLDETAILS_BOOLEAN);
        details.paDetails = values.data();
        mixerSetControlDetails(Obj(m_hMixer), &details, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE);
    }
}

// Returns false when the state can't be read and leaves *value untouched, so callers can tell an
// unknown state from an unmuted one.
bool CVolumeOutMaster::ReadMute(LONG* value) {
    if (!m_bOpened)
        return false;
    MIXERCONTROLDETAILS_BOOLEAN mute{};
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof details;
    details.dwControlID = m_dwMuteControlId;
    details.cChannels = 1;
    details.cbDetails = sizeof mute;
    details.paDetails = &mute;
    if (mixerGetControlDetailsA(Obj(m_hMixer), &details, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) !=
        MMSYSERR_NOERROR)
        return false;
    *value = mute.fValue;
    return true;
}

// An unreadable mute state counts as not muted.
bool CVolumeOutMaster::IsMuted() {
    LONG value = 0;
    return ReadMute(&value) && value == 1;
}

int CVolumeOutMaster::GetVolumeSteps() {
    return m_bVolumeAvailable ? static_cast<int>(m_dwVolumeSteps) : -1;
}

int CVolumeOutMaster::GetVolumeMin() {
    return m_bVolumeAvailable ? static_cast<int>(m_lVolumeMin) : -1;
}

int CVolumeOutMaster::GetVolumeMax() {
    return m_bVolumeAvailable ? static_cast<int>(m_lVolumeMax) : -1;
}

// Returns the first channel's level, or -1 when there is no volume or the read fails. With
// channels at 40000 and 30000 the result is 40000.
int CVolumeOutMaster::GetVolume() {
    if (!m_bVolumeAvailable)
        return -1;
    // At least one element, because values[0] is read below even if the line reported no channels.
    std::vector<MIXERCONTROLDETAILS_UNSIGNED> values(m_dwChannels ? m_dwChannels : 1);
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof details;
    details.dwControlID = m_dwVolumeControlId;
    details.cChannels = static_cast<DWORD>(values.size());
    details.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
    details.paDetails = values.data();
    MMRESULT r =
        mixerGetControlDetailsA(Obj(m_hMixer), &details, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE);
    if (r != MMSYSERR_NOERROR) {
        TRACE_ERROR(".MasterOutputVolume: FAILURE: Could not get volume. mmResult=%d\n", r);
        return -1;
    }
    return static_cast<int>(values[0].dwValue);
}

// Sets every channel to the same level, so a difference between left and right is lost. Values
// outside the control's range are ignored, not clamped; both ends are allowed. The callback is not
// called from here but when the mixer's change notice reaches the window.
void CVolumeOutMaster::SetVolume(unsigned int value) {
    // Both sides are widened to 64 bits because the argument is unsigned and the limits are
    // signed. Against a maximum of 65535, the argument 4294967295 stays a large number and is
    // refused, where a 32-bit signed value would be -1.
    if (!m_bVolumeAvailable || static_cast<LONGLONG>(value) < m_lVolumeMin ||
        static_cast<LONGLONG>(value) > m_lVolumeMax)
        return;
    std::vector<MIXERCONTROLDETAILS_UNSIGNED> values(m_dwChannels ? m_dwChannels : 1,
                                                     MIXERCONTROLDETAILS_UNSIGNED{value});
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof details;
    details.dwControlID = m_dwVolumeControlId;
    details.cChannels = static_cast<DWORD>(values.size());
    details.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
    details.paDetails = values.data();
    MMRESULT r = mixerSetControlDetails(Obj(m_hMixer), &details, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE);
    if (r != MMSYSERR_NOERROR)
        TRACE_ERROR(".MasterOutputVolume: FAILURE: Could not set volume(%d) mmResult=%d\n", value, r);
}

void CVolumeOutMaster::SetChangeCallback(VOLUME_CHANGE_CALLBACK callback, LONG word) {
    m_pCallback = callback;
    m_lCallbackWord = word;
}

// Fills the map from line name to line id: the speakers line first, then its sources of the listed
// types. The wave-out source is not among those types. The map is emptied before any check, so
// after a failure the caller holds no old entries.
MMRESULT CVolumeOutMaster::EnumerateLines(CMixerLineMap& lines) {
    lines.clear();
    if (!m_bInitialized)
        return MMSYSERR_INVALHANDLE;
    MIXERLINEA speakers{};
    speakers.cbStruct = sizeof speakers;
    speakers.dwLineID = m_dwSpeakersLineId;
    MMRESULT r = mixerGetLineInfoA(Obj(m_hMixer), &speakers, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_LINEID);
    if (r != MMSYSERR_NOERROR)
        return r;
    lines.emplace(CString(speakers.szName), speakers.dwLineID);
    // The source count isn't asked for: the first index the mixer refuses ends the list, which is
    // why that error is not returned.
    for (DWORD source = 0;; ++source) {
        MIXERLINEA line{};
        line.cbStruct = sizeof line;
        line.dwDestination = m_dwSpeakersDestination;
        line.dwSource = source;
        r = mixerGetLineInfoA(Obj(m_hMixer), &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE);
        if (r != MMSYSERR_NOERROR)
            break;
        switch (line.dwComponentType) {
        case MIXERLINE_COMPONENTTYPE_SRC_ANALOG:
        case MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY:
        case MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC:
        case MIXERLINE_COMPONENTTYPE_SRC_LINE:
        case MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED:
            lines.emplace(CString(line.szName), line.dwLineID); // a second line of one name is not added
            break;
        default:
            break;
        }
    }
    return MMSYSERR_NOERROR;
}

// Makes the line both current and selected. The controls are read before the change handler is
// called, so the callback receives the new line's mute state; the result tells whether that state
// could be read.
MMRESULT CVolumeOutMaster::SelectLine(DWORD lineId) {
    m_dwCurrentLine = m_dwSelectedLine = lineId;
    ReadLineControls(lineId);
    return OnControlChanged(m_dwMuteControlId);
}

DWORD CVolumeOutMaster::GetSelectedLine() {
    return m_dwSelectedLine;
}

DWORD CVolumeOutMaster::GetMasterLine() {
    return m_dwSpeakersLineId;
}

// Moves control to the wave-out line and back. With carryMute the mute state of the line being
// left is applied to the line being entered; keepLineState prevents the line being left from being
// switched off on the way out or on again on the way back.
void CVolumeOutMaster::UseWaveOutLine(bool toWaveOut, bool carryMute, bool keepLineState) {
    // Read before anything is switched, since DisableLine, EnableLine and SelectLine each change
    // what ReadMute would see. A state that can't be read counts as not muted.
    LONG mute = 0;
    const bool notMuted = !(ReadMute(&mute) && mute == 1);
    if (toWaveOut) {
        // The speakers line carries the wave-out line too: disabling it would silence what is to be heard.
        if (!keepLineState && m_dwCurrentLine != m_dwSpeakersLineId)
            DisableLine();
        // SelectLine overwrites the selected line as well, so the user's choice is put back
        // afterwards; the way back depends on it.
        const DWORD selected = m_dwSelectedLine;
        SelectLine(m_dwWaveOutLineId);
        m_dwSelectedLine = selected;
        if (carryMute)
            ApplyLineState(notMuted);
        return;
    }
    // Still acts on the line being left, because the current line changes only in SelectLine
    // below. A mute carried onto the wave-out line is lifted here before control moves away.
    if (carryMute && !keepLineState)
        EnableLine();
    SelectLine(m_dwSelectedLine);
    if (carryMute)
        ApplyLineState(notMuted);
}

// Serves both the mixer's notices and SelectLine. Ids other than the current line's volume and
// mute controls are ignored with success, as the mixer also reports its other controls.
MMRESULT CVolumeOutMaster::OnControlChanged(DWORD controlId) {
    if (controlId == m_dwVolumeControlId && m_dwVolumeControlId != 0) {
        const int volume = GetVolume();
        // A failed read gives -1, which is not passed on as a volume.
        if (volume != -1 && m_pCallback)
            m_pCallback(volume, m_lCallbackWord);
        return MMSYSERR_NOERROR;
    }
    if (controlId == m_dwMuteControlId && m_bOpened) {
        MIXERCONTROLDETAILS_BOOLEAN mute{};
        MIXERCONTROLDETAILS details{};
        details.cbStruct = sizeof details;
        details.dwControlID = m_dwMuteControlId;
        details.cChannels = 1;
        details.cbDetails = sizeof mute;
        details.paDetails = &mute;
        // Read here rather than through ReadMute, because the caller gets the mixer's own error
        // code back.
        MMRESULT r =
            mixerGetControlDetailsA(Obj(m_hMixer), &details, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE);
        if (r == MMSYSERR_NOERROR) {
            m_lCallbackWord = mute.fValue;
            if (m_pCallback)
                m_pCallback(70000, mute.fValue);
        }
        return r;
    }
    return MMSYSERR_NOERROR;
}

// For this message lParam carries the id of the changed control. The procedure is static, so it
// finds the object through g_pInstance, and notices that come while that is null go only to the
// default handling.
LRESULT CALLBACK CVolumeOutMaster::MixerWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == MM_MIXM_CONTROL_CHANGE && g_pInstance) {
        try {
            g_pInstance->OnControlChanged(static_cast<DWORD>(lParam));
        } catch (...) {
            // The handler runs the program's callback, and an exception must not leave a window
            // procedure through Windows' own frames, so it ends here with a log entry.
            TRACE_ERROR("CVolumeOutMaster::MixerWndProc failed to call on control changed");
        }
    }
    return DefWindowProcA(hWnd, message, wParam, lParam);
}
