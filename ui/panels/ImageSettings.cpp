/*
 * Maps the ids 0 to 3 to four registry-backed values, which share one key and are each given the
 * user and machine hives and 0.5. Setter and getter switch over the same ids, so a change to one
 * numbering must be made in both.
 */
#include "ImageSettings.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

namespace {

const char kImageKey[] = "Software\\Vorkel\\Telvio\\Image";

} // namespace

CImageSettings::CImageSettings()
    : m_brightness(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kImageKey, "Brightness", 0.5f),
      m_contrast(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kImageKey, "Contrast", 0.5f),
      m_hue(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kImageKey, "Hue", 0.5f),
      m_saturation(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kImageKey, "Saturation", 0.5f) {
    TRACE_CALL("CImageSettings::CImageSettings\n");
}

// The value is assigned as it comes, with no clamping, so keeping it between 0 and 1 is up to the
// caller.
void CImageSettings::SetProcAmp(int id, float value) {
    TRACE_CALL("CImageSettings::SetProcAmp\n");
    switch (id) {
    case 0:
        m_brightness = value;
        return;
    case 1:
        m_contrast = value;
        return;
    case 2:
        m_hue = value;
        return;
    case 3:
        m_saturation = value;
        return;
    // No value has been touched at this point; the error is logged before the exception leaves.
    default:
        TRACE_ERROR("CImageSettings::SetProcAmp -> Invalid Proc Amp identifier\n");
        throw CImageSettingsException();
    }
}

float CImageSettings::GetProcAmp(int id) const {
    TRACE_CALL("CImageSettings::GetProcAmp\n");
    switch (id) {
    case 0:
        return m_brightness;
    case 1:
        return m_contrast;
    case 2:
        return m_hue;
    case 3:
        return m_saturation;
    default:
        // The getter's failure names the setter, as the one text of this class.
        TRACE_ERROR("CImageSettings::SetProcAmp -> Invalid Proc Amp identifier\n");
        throw CImageSettingsException();
    }
}
