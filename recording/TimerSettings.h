// The main program's keeper of the timer programs: the list, the program the timer panel edits, and the rules
// that need the rest of the program (the room on the recording's drive, the channels, the capture sources,
// what follows an event, quick timer requests). It asks the controller through its own dispatcher.
#pragma once

#include "ProgramList.h"
#include "RecordSettings.h"

#include "messaging/Dispatcher.h"
#include "messaging/WindowMessages.h"

#include "mfc/COleDateTime.h"

#include <memory>

class CChannelList;

class CTimerSettings : public CDispatcher {
public:
    using CPresetMap = CRecordSettings::CPresetMap;

    CTimerSettings(CChannelList* channels, CPresetMap* presets);
    ~CTimerSettings() override;

    // Throw CTimerSettingsException when there is no list.
    CProgramList* GetProgramList();
    CProgram* SetCurrentProgram(unsigned int number);
    CProgram* GetCurrentProgram() const { return m_pCurrentProgram; }

    void RequestChannelRange();
    void RequestChannelInfo(int channel);
    void QueryCaptureSources();

    // KiB free for this user on the drive of the current program's file; 0 when it cannot be read.
    ULONGLONG GetFreeDiskAvailable() const;
    void CalculateMaxDuration(ULONGLONG freeKiB);
    unsigned int GetMaxDuration();
    bool IsDurationValid(unsigned int minutes, int action);
    int GetRecordType() const;

    bool UpdateProgramInRegistry(unsigned int number);
    bool CheckForActivePrograms();
    bool UpdateProgramAfterRecording(unsigned int number);
    bool SetProgramActive(short channel, const COleDateTime& start, unsigned int duration);

    CChannelList* GetChannelList() const { return m_pChannelList; }
    CPresetMap* GetPresets() const { return m_pPresets; }
    CCommandQueryCaptureSourcesMsg* GetCaptureSourcesQuery() { return &m_captureSources; }

private:
    static ULONGLONG FreeKiB(const CString& fileName);
    unsigned int MaxDurationFor(const CProgram& program, ULONGLONG freeKiB) const;

    std::unique_ptr<CProgramList> m_pProgramList;
    CProgram* m_pCurrentProgram = nullptr;
    CChannelList* m_pChannelList;
    CPresetMap* m_pPresets;
    CCommandQueryCaptureSourcesMsg m_captureSources;
    unsigned int m_nMaxDuration = 0;
};
