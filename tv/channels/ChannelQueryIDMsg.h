// Asks for the tuner's identifier of a channel number in the current band; the receiver fills it in, and it stays
// empty when the tuner has no such channel.
#pragma once

#include "messaging/Message.h"

#include "mfc/CString.h"

class CChannelQueryIDMsg : public CMessage {
public:
    explicit CChannelQueryIDMsg(int channelNumber) : m_channelNumber(channelNumber) {}
    int GetChannelNumber() const { return m_channelNumber; }
    CString GetID() const { return m_id; }
    void SetID(const CString& id) { m_id = id; }

private:
    int m_channelNumber;
    CString m_id;
};
