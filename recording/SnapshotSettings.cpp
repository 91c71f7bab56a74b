/*
 * Keeps the snapshot settings in values bound to the registry and the named sizes in a map of such
 * bindings. The constructor fills the map and the destructor writes it back. No selected preset is
 * stored: the current size alone decides which one counts as current, so inserting and deleting
 * both work from that size.
 */
#include "SnapshotSettings.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

namespace {

constexpr const char* kKey = "Software\\Vorkel\\Telvio\\Snapshot";
constexpr const char* kPresetsKey = "Software\\Vorkel\\Telvio\\Snapshot\\Presets";

} // namespace

CSnapshotSettings::CSnapshotSettings(const CString& folder)
    : m_nDelay(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "Delay", 0L),
      m_strFileName(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "FileName", folder + "\\" + "Telvio.bmp"),
      m_fQuality(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "Quality", 0.5f),
      m_nFileFormat(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "Snapshot File Format", int(eBMPFileFormat)),
      m_currentSize(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "CurrentSize", GetDefaultSize()) {
    LoadPresets();
}

CSnapshotSettings::~CSnapshotSettings() {
    // Must run while the map is still filled: it clears the key first, so presets deleted in this
    // session do not come back.
    SavePresets();
}

CString CSnapshotSettings::GetCurrentPresetName() const {
    const CSize current = m_currentSize;
    for (const auto& [name, size] : m_presets)
        if (static_cast<const CSize&>(*size) == current)
            return name;
    return CString();
}

void CSnapshotSettings::UpdateValuesFromPreset(const CString& name) {
    for (const auto& [presetName, size] : m_presets) {
        if (presetName.CompareNoCase(name) == 0) {
            m_currentSize = static_cast<const CSize&>(*size);
            return;
        }
    }
}

bool CSnapshotSettings::InsertPreset(const CString& name) {
    const CSize current = m_currentSize;
    // With 800x600 already stored as "A", adding "B" at 800x600 is refused, so a size leads back
    // to one name.
    if (current == GetDefaultSize() || !GetCurrentPresetName().IsEmpty())
        return false;
    auto preset = std::make_unique<CSizeBinding>(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kPresetsKey, name, current);
    // The current size, whatever the registry still holds under that name.
    static_cast<CSize&>(*preset) = current;
    m_presets[name] = std::move(preset);
    return true;
}

void CSnapshotSettings::DeletePreset() {
    const auto found = m_presets.find(GetCurrentPresetName());
    // The erased binding may still write itself to the key; SavePresets removes that value later
    // by deleting the whole key.
    if (found != m_presets.end())
        m_presets.erase(found);
}

void CSnapshotSettings::LoadPresets() {
    HKEY key = nullptr;
    // The machine's presets are read only when the user's key cannot be opened; the two lists are
    // not merged.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kPresetsKey, 0, KEY_READ, &key) != ERROR_SUCCESS &&
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPresetsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    try {
        DWORD count = 0;
        if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                             nullptr, nullptr) != ERROR_SUCCESS)
            throw CSnapshotSettingsException();
        for (DWORD index = 0; index < count; ++index) {
            char name[260] = {};
            BYTE data[RegistryStoredForm<CSize>::kSize];
            // Both lengths are overwritten by each call, so they are set anew for each value.
            DWORD nameLength = sizeof name;
            DWORD type = 0;
            DWORD size = sizeof data;
            // One value of another type or length ends the reading, and those after it are not
            // loaded.
            if (RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS ||
                type != REG_BINARY || size != sizeof data)
                throw CSnapshotSettingsException();
            CSize read;
            RegistryStoredForm<CSize>::Decode(data, read);
            m_presets[name] =
                std::make_unique<CSizeBinding>(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kPresetsKey, name, read);
        }
    } catch (const CSnapshotSettingsException&) {
        // The presets read so far stay.
    }
    RegCloseKey(key);
}

void CSnapshotSettings::SavePresets() {
    // The deletion comes before the bindings write; afterwards it would wipe what they wrote. A
    // missing key is normal when nothing was saved before.
    const LONG deleted = RegDeleteKeyA(HKEY_CURRENT_USER, kPresetsKey);
    if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND)
        TRACE_ERROR("CSnapshotSettings::SavePresets() -> Error writing to registery\n");
    // Each preset writes itself as it goes, so the key holds exactly the map's presets.
    for (auto& entry : m_presets)
        entry.second.reset();
    // The map is empty from here on, so further use needs LoadPresets first.
    m_presets.clear();
}
