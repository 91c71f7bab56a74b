/*
 * Keeps general program settings in memory, each in a member bound to its own registry value. The
 * constructor fixes the key, value name and default of each one, and loading happens inside the
 * members. Getters return the held value without touching the registry, while setters go through
 * the member's assignment, which also saves.
 */
#include "registry/Properties.h"

#include "core/LogError.h"

namespace {

const char kPropertiesKey[] = "Software\\Vorkel\\Telvio\\Properties";
const char kBigRemoteKey[] = "Software\\Vorkel\\Telvio\\Big Remote";

} // namespace

// A stored value of the wrong type or length counts as absent: a flag must be one REG_BINARY byte,
// so a REG_DWORD of that name is passed over for the next hive or the default.
CProperties::CProperties()
    : m_showTooltips(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kPropertiesKey, "ShowTooltips", true),
      m_sourceAspectRatio(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kPropertiesKey, "SourceAspectRatio", false),
      m_tvOut(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kPropertiesKey, "TVOut", false),
      m_sidePanel(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kBigRemoteKey, "Side Panel", false),
      m_alwaysOnTop(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kPropertiesKey, "AlwaysOnTop", false),
      m_slideShowDelay(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kPropertiesKey, "Slideshow Delay", 10),
      m_volumeControl(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kPropertiesKey, "VolumeControl", CString("Master Out")) {
    TRACE_CALL("CProperties::CProperties\n");
}

// The members save themselves after this body, so defaults and machine-hive values also end up in
// the per-user hive.
CProperties::~CProperties() {
    TRACE_CALL("CProperties::~CProperties\n");
}

bool CProperties::GetShowTooltips() const {
    TRACE_CALL("CProperties::GetShowTooltips\n");
    // Converts through the member's const reference, so a change made in the registry after
    // loading is not seen.
    return m_showTooltips;
}

bool CProperties::GetSourceAspectRatio() const {
    TRACE_CALL("CProperties::GetSourceAspectRatio\n");
    return m_sourceAspectRatio;
}

bool CProperties::GetTVOut() const {
    TRACE_CALL("CProperties::GetTVOut\n");
    return m_tvOut;
}

bool CProperties::GetSidePanel() const {
    TRACE_CALL("CProperties::GetSidePanel\n");
    return m_sidePanel;
}

bool CProperties::GetAlwaysOnTop() const {
    TRACE_CALL("CProperties::GetAlwaysOnTop\n");
    return m_alwaysOnTop;
}

long CProperties::GetSlideShowDelay() const {
    TRACE_CALL("CProperties::GetSlideShowDelay\n");
    return m_slideShowDelay;
}

CString CProperties::GetVolumeControl() const {
    TRACE_CALL("CProperties::GetVolumeControl\n");
    return m_volumeControl;
}

void CProperties::SetShowTooltips(bool show) {
    TRACE_CALL("CProperties::SetShowTooltips\n");
    // A failed save is traced and not thrown, so the caller sees no error; the new value is held
    // either way.
    m_showTooltips = show;
}

void CProperties::SetSourceAspectRatio(bool keep) {
    TRACE_CALL("CProperties::SetSourceAspectRatio\n");
    m_sourceAspectRatio = keep;
}

void CProperties::SetTVOut(bool enabled) {
    TRACE_CALL("CProperties::SetTVOut\n");
    m_tvOut = enabled;
}

void CProperties::SetSidePanel(bool open) {
    TRACE_CALL("CProperties::SetSidePanel\n");
    m_sidePanel = open;
}

void CProperties::SetAlwaysOnTop(bool onTop) {
    TRACE_CALL("CProperties::SetAlwaysOnTop\n");
    m_alwaysOnTop = onTop;
}

void CProperties::SetSlideShowDelay(long seconds) {
    TRACE_CALL("CProperties::SetSlideShowDelay\n");
    // The number is stored as given, in four binary bytes: 10 becomes 0A 00 00 00.
    m_slideShowDelay = seconds;
}

void CProperties::SetVolumeControl(const CString& lineName) {
    TRACE_CALL("CProperties::SetVolumeControl\n");
    // Stored as REG_SZ with its terminating zero, so "Master Out" takes 11 bytes.
    m_volumeControl = lineName;
}
