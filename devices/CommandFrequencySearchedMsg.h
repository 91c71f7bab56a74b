// A channel-search step, relayed by the playback device to the panels.
#pragma once

#include "messaging/CaptureDeviceMessages.h"
#include "messaging/CommandMessage.h"

#include "mfc/CString.h"

// Copies the frequency, value and channel ID out of the capture message at construction, so they
// stay readable after that message is gone. GetChannelID returns a reference that is valid only
// while this object lives.
class CCommandFrequencySearchedMsg : public CCommandMessage {
public:
    explicit CCommandFrequencySearchedMsg(const CFrequencySearchedMsg& step)
        : m_frequency(step.GetFrequency()), m_value(step.GetValue()), m_channelID(step.GetChannelID()) {}
    int GetFrequency() const { return m_frequency; }
    int GetValue() const { return m_value; }
    const CString& GetChannelID() const { return m_channelID; }

private:
    int m_frequency = 0;
    int m_value = 0;
    CString m_channelID;
};
