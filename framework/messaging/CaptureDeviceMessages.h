// The messages the capture device's callbacks hand to the playback device: channel-search steps and caption
// data. They are called on the card's search and caption threads, straight into the receiver.
#pragma once

#include "messaging/Message.h"

#include "mfc/CString.h"

class CFrequencyFoundMsg : public CMessage {
public:
    explicit CFrequencyFoundMsg(int frequency) : m_frequency(frequency) {}
    int GetFrequency() const { return m_frequency; }

private:
    int m_frequency = 0;
};

class CFrequencySearchedMsg : public CMessage {
public:
    CFrequencySearchedMsg(int frequency, int value, const CString& channelID)
        : m_frequency(frequency), m_value(value), m_channelID(channelID) {}
    int GetFrequency() const { return m_frequency; }
    int GetValue() const { return m_value; }
    const CString& GetChannelID() const { return m_channelID; }

private:
    int m_frequency = 0;
    int m_value = 0;
    CString m_channelID;
};

// The search reached the end of the band.
class CTopLimitFrequencyReachedMsg : public CMessage {};

// One block of captured caption characters, one per byte; the message does not own it (the parser frees it).
class CCCDataMsg : public CMessage {
public:
    explicit CCCDataMsg(WCHAR* data) : m_data(data) {}
    WCHAR* GetData() const { return m_data; }

private:
    WCHAR* m_data = nullptr;
};
