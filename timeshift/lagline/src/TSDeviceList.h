// The four device lists of the builder (video and audio inputs, tuners, crossbars): process-wide, filled once
// from the system device enumerator.
#pragma once

#include <windows.h>

namespace timeshift {

constexpr int kDeviceSlots = 30;
constexpr int kNameBytes = 80;

struct DeviceList {
    const GUID* category;
    LONG count = 0;
    char names[kDeviceSlots][256] = {};
};
extern DeviceList g_video;
extern DeviceList g_audio;
extern DeviceList g_tuners;
extern DeviceList g_crossbars;

} // namespace timeshift
