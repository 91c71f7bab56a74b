// What outlives a run about recordings: the current preset, the base file name and the named presets, under
// "Software\Vorkel\Telvio\Record\"; and the capture formats and sizes the capture device offers now.
#pragma once

#include "PresetNameOrder.h"
#include "RecordPreset.h"

#include "messaging/Dispatcher.h"
#include "registry/RegistryPersistence.h"

#include "mfc/CSize.h"
#include "mfc/CString.h"

#include <list>
#include <map>
#include <memory>

class CRecordSettings : public CDispatcher {
public:
    using CPresetBinding = CRegistryPersistence<CRecordPreset>;
    using CPresetMap = std::map<CString, std::unique_ptr<CPresetBinding>, CPresetNameOrder>;

    CRecordSettings(const CString& defaultFolder, int videoType);
    ~CRecordSettings() override;

    void Save();
    void LoadPresets();
    void SavePresets();
    void UpdateCurrentPresetName();
    bool SetCurrentPreset(const CString& name);
    // Asks before replacing a preset of the same name; false when the user declines.
    bool InsertPreset(const CString& name);
    void DeletePreset();

    void SetRecordVideoAudio(BYTE video, BYTE audio);
    void SetVideoSize(CSize size);
    void SetAudioChannels(int channels);
    void SetFrameRate(float rate);
    void SetVideoQuality(int quality);
    void SetBitsPerAudioSample(int bits);
    void SetAudioSamplingRate(int rate);
    void SetRecordFrameSequence(int sequence);
    void SetVideoDataRate(int rate);
    void SetAudioDataRate(int index);
    void SetMotionEstimation(int value);
    void SetNumberOfPFrame(int count);
    void SetNumberOfBFrame(int count);
    void SetVideoType(int type);
    void SetVideoStandard(int standard);
    void SetFileName(const CString& path);

    CRecordPreset& GetCurrentPreset() { return m_currentSettings; }
    const CString& GetFileName() const { return m_strFileName; }
    const CString& GetCurrentPresetName() const { return m_strCurrentPresetName; }
    CPresetMap& GetPresets() { return m_presets; }
    CCaptureFormatMap& GetCaptureFormats() { return m_captureFormats; }
    std::list<CSize>& GetSizes() { return m_sizes; }

    BYTE GetRecordVideo() const { return Current().GetRecordVideo(); }
    BYTE GetRecordAudio() const { return Current().GetRecordAudio(); }
    int GetVideoType() const { return Current().GetVideoType(); }
    int GetVideoQuality() const { return Current().GetVideoQuality(); }
    int GetVideoStandard() const { return Current().GetVideoStandard(); }
    CSize GetVideoSize() const { return Current().GetVideoSize(); }
    float GetFrameRate() const { return Current().GetFrameRate(); }
    int GetAudioChannels() const { return Current().GetAudioChannels(); }
    int GetBitsPerAudioSample() const { return Current().GetBitsPerAudioSample(); }
    int GetAudioSamplingRate() const { return Current().GetAudioSamplingRate(); }
    float GetDataRate() const { return Current().GetDataRate(); }
    DWORD GetVideoDataRate() const { return Current().GetVideoDataRate(); }
    int GetAudioDataRate() const { return Current().GetAudioDataRate(); }
    int GetMotionEstimation() const { return Current().GetMotionEstimation(); }
    int GetNumberOfPFrame() const { return Current().GetNumberOfPFrame(); }
    int GetNumberOfBFrame() const { return Current().GetNumberOfBFrame(); }
    int GetRecordFrameSequence() const { return Current().GetRecordFrameSequence(); }

    // The audio part alone of the current data rate.
    float CalculateDataRate() const;
    // Kilobytes free on the file name's drive; 0 when it cannot be read.
    LONGLONG GetFreeDiskAvailable() const;
    // Minutes of recording at the current data rate that fit on that drive; 0 without a data rate.
    LONGLONG GetMaxDuration() const;

    // The name of the default preset (string 90 of the string library).
    static CString DefaultPresetName();
    // The name with the extension of what a recording of the video type writes: ".mpg" for a program stream,
    // ".avi" for any other.
    static CString WithRecordExtension(const CString& name, int videoType);

private:
    const CRecordPreset& Current() const { return m_currentSettings; }
    // Applies a change to the current settings and renames them after the preset they now equal.
    template <class Change> void Apply(Change change);

    CString m_strCurrentPresetName;
    CRegistryPersistence<CRecordPreset> m_currentSettings;
    CRegistryPersistence<CString> m_strFileName;
    CPresetMap m_presets;
    CCaptureFormatMap m_captureFormats;
    std::list<CSize> m_sizes;
};
