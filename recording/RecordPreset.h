// One recording's capture parameters as the fixed 68-byte record that the registry holds whole ("Current
// Settings" and each named preset), with the data rate it implies and the format blocks the capture device takes.
#pragma once

#include "CaptureDevice.h"
#include "registry/RegistryStoredForm.h"

#include "mfc/CSize.h"

#include <dshow/amvideo.h>
#include <windows.h>

#include <cstddef>

// The video format block handed to the capture device: the DirectShow header, then the recording's own
// extension, whose MPEG fields only an MPEG block fills.
struct RecordVideoFormat {
    VIDEOINFOHEADER header;
    DWORD formatCode;
    DWORD frameSequence;
    DWORD videoDataRate;
    DWORD audioDataRate;
    DWORD motionEstimation;
    DWORD pFrames;
    DWORD bFrames;
    DWORD reserved;
};
static_assert(sizeof(RecordVideoFormat) == kVideoFormatBlockSize, "video format block");
static_assert(offsetof(RecordVideoFormat, formatCode) == kFormatTypeOffset, "video format block layout");

class CRecordPreset {
public:
    enum { kMJPEG = 0, kUncompressed = 1, kMPEG = 2 };
    enum { kCustomQuality = 3 };

    explicit CRecordPreset(int videoType = kMJPEG);
    CRecordPreset(const CRecordPreset&) = default;
    CRecordPreset& operator=(const CRecordPreset&) = default;

    bool operator==(const CRecordPreset& other) const;

    void SetRecordVideoAudio(BYTE video, BYTE audio);
    void SetVideoSize(CSize size);
    void SetVideoQuality(int quality);
    void SetAudioChannels(int channels);
    void SetBitsPerAudioSample(int bits);
    void SetAudioSamplingRate(int rate);
    void SetVideoType(int type);
    void SetVideoStandard(int standard);
    void SetRecordFrameSequence(int sequence);
    void SetVideoDataRate(int rate);
    void SetAudioDataRate(int index);
    void SetMotionEstimation(int value);
    void SetNumberOfPFrame(int count);
    void SetNumberOfBFrame(int count);
    void SetFrameRate(float rate);

    BYTE GetRecordVideo() const { return m_bRecordVideo; }
    BYTE GetRecordAudio() const { return m_bRecordAudio; }
    int GetAudioChannels() const { return m_nAudioChannels; }
    int GetBitsPerAudioSample() const { return m_nBitsPerSample; }
    int GetAudioSamplingRate() const { return m_nSamplingRate; }
    DWORD GetVideoDataRate() const { return m_dwVideoDataRate; }
    int GetMotionEstimation() const { return m_nMotionEstimation; }
    int GetNumberOfPFrame() const { return m_nPFrames; }
    int GetNumberOfBFrame() const { return m_nBFrames; }
    float GetFrameRate() const { return m_fFrameRate; }
    float GetDataRate() const { return m_fDataRate; }
    CSize GetVideoSize() const { return m_videoSize; }
    int GetVideoQuality() const { return m_nVideoQuality; }
    int GetVideoType() const { return m_nVideoType; }
    int GetVideoStandard() const { return m_nVideoStandard; }
    int GetRecordFrameSequence() const { return m_nFrameSequence; }
    int GetAudioDataRate() const { return m_nAudioDataRate; }

    // Megabytes per second of a recording of this preset with or without its audio and video.
    float CalculateDataRate(BYTE audio, BYTE video) const;
    void UpdateDataRate();
    void GetVideoInfoHeader(RecordVideoFormat* block) const;
    void GetWaveFormatEx(WAVEFORMATEX* format) const;

    // The provider of data rates of the MJPEG and uncompressed types, for every preset of the process.
    static void SetDataRateInterface(IVideoDataRate* provider);

    // kbit/s per channel of an MPEG audio data rate index; 0 for an index outside the table.
    static int AudioBitRate(int index);

private:
    friend struct RegistryStoredForm<CRecordPreset>;

    BYTE m_bRecordVideo;
    BYTE m_bRecordAudio;
    BYTE m_padding[2];
    int m_nAudioChannels;
    int m_nBitsPerSample;
    int m_nSamplingRate;
    DWORD m_dwVideoDataRate;
    int m_nMotionEstimation;
    int m_nPFrames;
    int m_nBFrames;
    float m_fFrameRate;
    float m_fDataRate;
    CSize m_videoSize;
    int m_nVideoQuality;
    int m_nVideoType;
    int m_nVideoStandard;
    int m_nFrameSequence;
    int m_nAudioDataRate;

    static IVideoDataRate* s_pDataRate;

    static void CheckLayout();
};

// The record as stored: its 68 bytes as they are, with the padding written as zero.
template <> struct RegistryStoredForm<CRecordPreset> {
    static constexpr DWORD kType = REG_BINARY;
    static constexpr DWORD kSize = 68;
    static constexpr const char* kLoadUnbound = "CRegistryPersistence <T>::Load -> Trying to load a non-intialized "
                                                "object\n";
    static constexpr const char* kSaveUnbound = "CRegistryPersistence <T>::Save -> Trying to save a non-intialized "
                                                "object\n";
    static constexpr const char* kSaveError = "CRegistryPersistence::Save -> Error writing to registry\n";

    static bool Encode(const CRecordPreset& value, BYTE* out);
    static bool Decode(const BYTE* in, CRecordPreset& value);
};
