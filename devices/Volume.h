// IVolume: the master volume and mute of the mixer line the program's sound comes through, the listing and
// choice of that line, and the move between it and the wave-out line while files play.
#pragma once

#include "mfc/CString.h"

#include <mm/mmsystem.h>
#include <windows.h>

#include <map>

// Called with (volume, word) after a volume change and (70000, mute state) after a mute change.
typedef int (*VOLUME_CHANGE_CALLBACK)(LONG value, LONG word);
typedef std::map<CString, DWORD> CMixerLineMap;

class IVolume {
public:
    virtual bool IsVolumeAvailable() = 0;
    virtual void EnableLine() = 0;
    virtual void DisableLine() = 0;
    virtual bool IsMuted() = 0;
    virtual int GetVolumeSteps() = 0;
    virtual int GetVolumeMin() = 0;
    virtual int GetVolumeMax() = 0;
    virtual int GetVolume() = 0;
    virtual void SetVolume(unsigned int value) = 0;
    virtual void SetChangeCallback(VOLUME_CHANGE_CALLBACK callback, LONG word) = 0;
    virtual MMRESULT EnumerateLines(CMixerLineMap& lines) = 0;
    virtual MMRESULT SelectLine(DWORD lineId) = 0;
    virtual DWORD GetSelectedLine() = 0;
    virtual DWORD GetMasterLine() = 0;
    virtual void UseWaveOutLine(bool toWaveOut, bool carryMute, bool keepLineState) = 0;

protected:
    ~IVolume() = default;
};
