// CVolumeOutMaster: IVolume over the multimedia mixer that serves the wave mapper. Changes made elsewhere come
// back as mixer messages to a hidden window of the creating thread and are reported through the callback.
#pragma once

#include "Volume.h"

class CVolumeOutMaster : public IVolume {
public:
    CVolumeOutMaster();
    virtual ~CVolumeOutMaster();
    CVolumeOutMaster(const CVolumeOutMaster&) = delete;
    CVolumeOutMaster& operator=(const CVolumeOutMaster&) = delete;

    bool IsVolumeAvailable() override;
    void EnableLine() override;
    void DisableLine() override;
    bool IsMuted() override;
    int GetVolumeSteps() override;
    int GetVolumeMin() override;
    int GetVolumeMax() override;
    int GetVolume() override;
    void SetVolume(unsigned int value) override;
    void SetChangeCallback(VOLUME_CHANGE_CALLBACK callback, LONG word) override;
    MMRESULT EnumerateLines(CMixerLineMap& lines) override;
    MMRESULT SelectLine(DWORD lineId) override;
    DWORD GetSelectedLine() override;
    DWORD GetMasterLine() override;
    void UseWaveOutLine(bool toWaveOut, bool carryMute, bool keepLineState) override;

private:
    static LRESULT CALLBACK MixerWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    bool Initialize();
    void Close();
    void ApplyLineState(bool enable);
    // Reads the current line's volume and mute controls (the volume ones 0 when the line has none).
    void ReadLineControls(DWORD lineId);
    MMRESULT OnControlChanged(DWORD controlId);
    // The mute control's value (one channel); false when it cannot be read.
    bool ReadMute(LONG* value);

    BYTE m_bOpened = 0;
    BYTE m_bInitialized = 0;
    BYTE m_bVolumeAvailable = 0;
    UINT m_uMixerId = 0;
    HMIXER m_hMixer = nullptr;
    DWORD m_dwCurrentLine = 0;
    DWORD m_dwSpeakersDestination = 0;
    DWORD m_dwVolumeControlId = 0;
    DWORD m_dwMuteControlId = 0;
    DWORD m_dwSpeakersLineId = 0;
    DWORD m_dwWaveOutLineId = 0;
    DWORD m_dwSelectedLine = 0;
    DWORD m_dwChannels = 0;
    HWND m_hNotifyWnd = nullptr;
    LONG m_lVolumeMin = -1;
    LONG m_lVolumeMax = -1;
    DWORD m_dwVolumeSteps = 0;
    VOLUME_CHANGE_CALLBACK m_pCallback = nullptr;
    LONG m_lCallbackWord = 0;
};
