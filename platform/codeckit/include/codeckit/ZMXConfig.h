// The settings library "ZMXConfig": the encoder's three records of one (company, application) profile, kept in
// the per-user registry under "Software\<company>\<application>\ZMXConfig" as the values "Video", "Audio" and
// "BitRateControl" (REG_BINARY of the record's size), and the dialog that edits them. The names are set once
// for the process; the encoder filter reads the same profile.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

struct ZMX_VIDEO_PARAMS_ {
    std::int32_t horzSize, verSize, nInputFrames, firstFrame, framesInGroup, framesInSubgroup, mpeg1, frameRateCode,
        bitRate, vbvBufferSize, colorPrims, transfer, matrix, dcPrec, maxPx, maxPy, maxBx, maxBy, statTag, demIn,
        demOut, changeFrameRate, mePerformance, cParameters, profile, level, aspectRatio, skipBFrame, videoFormat,
        inputFrameRate, inputFrameRateScale, inputYUV, inputYVU, maxFramesAtOnce, reservedInputFrames, useFramePointers,
        maxOutputBufferSize, flushOutputOnFrames, enableInverseTelecine, useComponentOffsets, yOffset, uOffset, vOffset,
        inputBufferMode, isInputDeinterlaced;
};
static_assert(sizeof(ZMX_VIDEO_PARAMS_) == 45 * 4 && offsetof(ZMX_VIDEO_PARAMS_, bitRate) == 32 &&
                  offsetof(ZMX_VIDEO_PARAMS_, isInputDeinterlaced) == 176,
              "video record");

struct ZMX_AUDIO_PARAMS_ {
    std::int32_t mode, bitRateIndex, bitsPerChannel, nChannels, frequency;
};
static_assert(sizeof(ZMX_AUDIO_PARAMS_) == 20, "audio record");

struct ZMX_BITRATE_CONTROL_PARAMS_ {
    std::int32_t Constant, MaximumBitRate, VBRMode, AverageBitRate, QuantizationScale, AverageBitRateMax,
        AverageBitRateMin, SaveStats, WriteFile, Reserved1, Reserved2, Reserved3, Reserved4;
};
static_assert(sizeof(ZMX_BITRATE_CONTROL_PARAMS_) == 52, "bit-rate record");

#define ZMXCONFIG_API extern "C" __attribute__((visibility("default")))

// The profile's names (at most 127 characters each, no "\"): FALSE for bad names.
ZMXCONFIG_API BOOL SetRegistryNames(const char* company, const char* application);
// FALSE without names, or when a record is missing or of another size (that record is then all zeros).
ZMXCONFIG_API BOOL RetrieveAudioAndVideoParams(ZMX_AUDIO_PARAMS_* audio, ZMX_VIDEO_PARAMS_* video);
ZMXCONFIG_API BOOL StoreAudioAndVideoParams(const ZMX_AUDIO_PARAMS_* audio, const ZMX_VIDEO_PARAMS_* video);
ZMXCONFIG_API BOOL RetrieveBitRateParams(ZMX_BITRATE_CONTROL_PARAMS_* bitRate);
ZMXCONFIG_API BOOL StoreBitRateParams(const ZMX_BITRATE_CONTROL_PARAMS_* bitRate);
// The modal dialog over the profile's records: IDOK stores what was edited; IDCANCEL leaves them.
ZMXCONFIG_API INT_PTR EditAudioAndVideoParams(HWND parent);
// The same dialog, modeless (for a caller with its own loop).
ZMXCONFIG_API HWND CreateAudioAndVideoParamsDialog(HWND parent);

// Dialog control ids.
enum ZmxDialogIds {
    IDC_ZMX_BITRATE = 1001,
    IDC_ZMX_GOP = 1002,
    IDC_ZMX_SUBGROUP = 1003,
    IDC_ZMX_FRAMERATE = 1004,
    IDC_ZMX_AUDIORATE = 1005,
    IDC_ZMX_VBR = 1006,
};
