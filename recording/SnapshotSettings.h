// What a snapshot of the video needs, under "Software\Vorkel\Telvio\Snapshot": the delay, the file name, the
// JPEG quality, the file format last chosen, the picture size, and named sizes under "Presets".
#pragma once

#include "PresetNameOrder.h"

#include "messaging/Dispatcher.h"
#include "registry/RegistryPersistence.h"

#include "mfc/CSize.h"
#include "mfc/CString.h"

#include <map>
#include <memory>

enum eBitmapFileFormat { eBMPFileFormat = 0, eJPEGFileFormat = 1 };

class CSnapshotSettings : public CDispatcher {
public:
    using CSizeBinding = CRegistryPersistence<CSize>;
    using CPresetMap = std::map<CString, std::unique_ptr<CSizeBinding>, CPresetNameOrder>;

    // The folder only forms the default file name.
    explicit CSnapshotSettings(const CString& folder);
    ~CSnapshotSettings() override;

    long GetDelay() const { return m_nDelay; }
    void SetDelay(long delay) { m_nDelay = delay; }
    CString GetFileName() const { return m_strFileName; }
    void SetFileName(const CString& name) { m_strFileName = name; }
    float GetQuality() const { return m_fQuality; }
    void SetQuality(float quality) { m_fQuality = quality; }
    int GetSnapshotFileFormat() const { return m_nFileFormat; }
    void SetSnapshotFileFormat(int format) { m_nFileFormat = format; }
    CSize GetCurrentSize() const { return m_currentSize; }
    void SetCurrentSize(CSize size) { m_currentSize = size; }
    static CSize GetDefaultSize() { return CSize(640, 480); }

    const CPresetMap& GetPresets() const { return m_presets; }
    int GetPresetCount() const { return static_cast<int>(m_presets.size()); }
    // The first preset, in name order, of the current size; empty when none has it.
    CString GetCurrentPresetName() const;
    // The first preset whose name equals `name` without regard to case gives the current size.
    void UpdateValuesFromPreset(const CString& name);
    // False, and nothing added, for the default size or a size that a preset already has.
    bool InsertPreset(const CString& name);
    void DeletePreset();
    void LoadPresets();
    void SavePresets();

private:
    CRegistryPersistence<long> m_nDelay;
    CRegistryPersistence<CString> m_strFileName;
    CRegistryPersistence<float> m_fQuality;
    CRegistryPersistence<int> m_nFileFormat;
    CRegistryPersistence<CSize> m_currentSize;
    CPresetMap m_presets;
};
