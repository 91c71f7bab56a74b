// A channel found by the search, relayed by the playback device to the panels.
#pragma once

#include "messaging/CaptureDeviceMessages.h"
#include "messaging/CommandMessage.h"

class CCommandFrequencyFoundMsg : public CCommandMessage {
public:
    explicit CCommandFrequencyFoundMsg(const CFrequencyFoundMsg& found) : m_frequency(found.GetFrequency()) {}
    int GetFrequency() const { return m_frequency; }

private:
    int m_frequency = 0;
};
