// CTimeShiftSettings: the user's time-shift choices, kept under "TimeShift\" of the program's key, and the MPEG
// encoder parameters, data rate and buffer minutes they give with the current standard and processor clock.
#pragma once

#include "messaging/Dispatcher.h"
#include "registry/RegistryPersistence.h"

#include "mfc/CString.h"

#include <cstdint>

enum eTimeShiftStartup : std::int32_t { eTSOnDemand = 0, eTSOnRequest = 1, eTSAtStartup = 2 };
enum eTimeShiftQuality : std::int32_t { eTSHighQuality = 0, eTSLowQuality = 1, eTSThirdQuality = 2 };

constexpr size_t kEncoderParamsSize = 96;

class CTimeShiftSettings : public CDispatcher {
public:
    CTimeShiftSettings();
    ~CTimeShiftSettings() override = default;

    unsigned long GetInstantReplay() const { return m_instantReplay; }
    unsigned long GetStepDelay() const { return m_stepDelay; }
    unsigned long GetFileSize() const { return m_fileSize; }
    eTimeShiftStartup GetTimeShiftOn() const { return m_timeShiftOn; }
    CString GetPath() const { return m_path; }
    eTimeShiftQuality GetMode() const { return m_mode; }

    void SetInstantReplay(unsigned long seconds) { m_instantReplay = seconds; }
    void SetStepDelay(unsigned long seconds) { m_stepDelay = seconds; }
    void SetFileSize(unsigned long megabytes) { m_fileSize = megabytes; }
    void SetTimeShiftOn(eTimeShiftStartup startup) { m_timeShiftOn = startup; }
    void SetPath(const CString& path) { m_path = path; }
    void SetMode(eTimeShiftQuality mode) { m_mode = mode; }

    void SetVideoStandard(int standard) { m_videoStandard = standard; }
    void SetCPUSpeed(unsigned int mhz) { m_cpuSpeed = mhz; }

    // Fills the 96-byte encoder block (frame rate, bit rate, motion estimation and video format words) and the
    // picture size.
    void GetTSEncoderParams(BYTE* pBlock, int* pWidth, int* pHeight) const;
    // Megabytes per second of the buffer.
    float GetDataRate() const;
    // Minutes the buffer holds.
    int GetDuration() const;

private:
    CRegistryPersistence<unsigned long> m_instantReplay;
    CRegistryPersistence<unsigned long> m_stepDelay;
    CRegistryPersistence<unsigned long> m_fileSize;
    CRegistryPersistence<eTimeShiftStartup> m_timeShiftOn;
    CRegistryPersistence<CString> m_path;
    CRegistryPersistence<eTimeShiftQuality> m_mode;
    std::int32_t m_videoStandard = 1;
    unsigned int m_cpuSpeed = 0;
};
