// The keyboard's volume keys move the speakers' master line through the mixer, a step of 1/50 of the range at a
// time as a desktop does. Loading the module installs the handler into the window manager.
#include "mm/mmsystem.h"

#include "user/volumekeys.h"
#include "user/winuser.h"

#include <algorithm>
#include <vector>

namespace {

// Turns a volume command into mixer calls: open the mixer, find the speakers' line, find its
// volume or mute control, read the values, change them and write them back. Because these are the
// ordinary mixer calls, windows of open mixers hear of the change. The window manager gets in
// through a handler that a static object sets and removes.
constexpr DWORD kSteps = 50;

HMIXEROBJ Obj(HMIXER h) {
    return reinterpret_cast<HMIXEROBJ>(h);
}

bool Control(HMIXER mixer, DWORD lineId, DWORD type, MIXERCONTROLA* control) {
    MIXERLINECONTROLSA lc{};
    lc.cbStruct = sizeof lc;
    lc.dwLineID = lineId;
    lc.dwControlType = type;
    lc.cControls = 1;
    lc.cbmxctrl = sizeof *control;
    lc.pamxctrl = control;
    return mixerGetLineControlsA(Obj(mixer), &lc, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) ==
           MMSYSERR_NOERROR;
}

// The result points at the vector's storage, so the vector must stay in place and keep its size
// until the mixer call is done.
MIXERCONTROLDETAILS Details(DWORD control, DWORD channels, std::vector<MIXERCONTROLDETAILS_UNSIGNED>* values) {
    values->assign(channels, MIXERCONTROLDETAILS_UNSIGNED{});
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = control;
    d.cChannels = channels;
    d.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
    d.paDetails = values->data();
    return d;
}

// Every channel moves by the same step, so the balance holds until one end is reached.
bool Adjust(HMIXER mixer, const MIXERLINEA& master, int command) {
    const DWORD type =
        command == APPCOMMAND_VOLUME_MUTE ? MIXERCONTROL_CONTROLTYPE_MUTE : MIXERCONTROL_CONTROLTYPE_VOLUME;
    MIXERCONTROLA control{};
    control.cbStruct = sizeof control;
    if (!Control(mixer, master.dwLineID, type, &control))
        return false;
    // Mute is one switch for the line, so one value is read and written; volume needs a value per
    // channel.
    const DWORD channels = type == MIXERCONTROL_CONTROLTYPE_MUTE ? 1 : std::max<DWORD>(master.cChannels, 1);
    std::vector<MIXERCONTROLDETAILS_UNSIGNED> values;
    MIXERCONTROLDETAILS d = Details(control.dwControlID, channels, &values);
    if (mixerGetControlDetailsA(Obj(mixer), &d, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) !=
        MMSYSERR_NOERROR)
        return false;
    if (type == MIXERCONTROL_CONTROLTYPE_MUTE) {
        values[0].dwValue = values[0].dwValue ? 0 : 1;
    } else {
        const DWORD low = control.Bounds.dwMinimum, high = control.Bounds.dwMaximum;
        // A range of 0 to 65535 gives a step of 1310; the minimum of 1 keeps narrow ranges moving.
        const DWORD step = std::max<DWORD>((high - low) / kSteps, 1);
        for (MIXERCONTROLDETAILS_UNSIGNED& v : values) {
            const DWORD now = std::clamp(v.dwValue, low, high);
            // Comparing the distance left avoids unsigned wrap-around: from 65000 with a step of
            // 1310 just 535 is left, so it goes to 65535; from 500 down it goes to 0.
            v.dwValue = command == APPCOMMAND_VOLUME_UP ? (high - now < step ? high : now + step)
                                                        : (now - low < step ? low : now - step);
        }
    }
    return mixerSetControlDetails(Obj(mixer), &d, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE) ==
           MMSYSERR_NOERROR;
}

bool VolumeKey(int command) {
    HMIXER mixer = nullptr;
    if (mixerOpen(&mixer, 0, 0, 0, MIXER_OBJECTF_MIXER) != MMSYSERR_NOERROR)
        return false;
    MIXERLINEA master{};
    master.cbStruct = sizeof master;
    master.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    const bool done = mixerGetLineInfoA(Obj(mixer), &master, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) ==
                          MMSYSERR_NOERROR &&
                      Adjust(mixer, master, command);
    // The handle is closed whether or not the adjustment worked.
    mixerClose(mixer);
    return done;
}

// Lives as long as the module: its destructor takes the handler away before the code behind the
// pointer is gone.
struct InstallVolumeKeys {
    InstallVolumeKeys() { telvio::user::SetVolumeKeyHandler(&VolumeKey); }
    ~InstallVolumeKeys() { telvio::user::SetVolumeKeyHandler(nullptr); }
} g_installVolumeKeys;

} // namespace
