// CImageSettings: the four picture controls of live video (brightness, contrast, hue, saturation), each a value
// from 0 to 1 under "Image" of the program's key. The controller applies them to the capture device at start-up
// and stores what the device took after each change.
#pragma once

#include "messaging/Dispatcher.h"
#include "registry/RegistryPersistence.h"

class CImageSettings : public CDispatcher {
public:
    static constexpr int kControls = 4;

    CImageSettings();
    ~CImageSettings() override = default;

    // Both throw CImageSettingsException for an id outside 0 to 3.
    void SetProcAmp(int id, float value);
    float GetProcAmp(int id) const;

private:
    CRegistryPersistence<float> m_brightness;
    CRegistryPersistence<float> m_contrast;
    CRegistryPersistence<float> m_hue;
    CRegistryPersistence<float> m_saturation;
};
