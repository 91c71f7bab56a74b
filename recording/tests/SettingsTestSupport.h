// What the tests of the stored settings share: the capture device's own rule for the presets' data rates, the
// controller's answers to the channel queries, and regtool's reading of a stored value and the stored form of a
// date.
#pragma once

#include "RecordingFormats.h"
#include "testing/RunTool.h"

#include "channels/ChannelList.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/Receiver.h"
#include "registry/RegistryStoredForm.h"

#include <cstdio>
#include <string>

namespace rectest {

class CaptureDeviceRates : public IVideoDataRate {
public:
    float GetDataRate(const VIDEOINFOHEADER* video, const WAVEFORMATEX* audio, float quality) override {
        return CRecordingFormats::GetDataRate(video, audio, quality);
    }
};

// Answers the channel-range and channel-record queries as the controller does, from its channel list; every other
// message goes to Other.
class ChannelAnswers : public CReceiver {
public:
    explicit ChannelAnswers(CChannelList& channels) : m_channels(channels) {}
    ~ChannelAnswers() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        if (auto* range = dynamic_cast<CRequestChannelsRangeMsg*>(message)) {
            range->SetFirstChannel(static_cast<int>(m_channels.GetMinChannel()));
            range->SetLastChannel(static_cast<int>(m_channels.GetMaxChannel()));
        } else if (auto* info = dynamic_cast<CRequestChannelInfoMsg*>(message)) {
            info->SetChannel(m_channels.FindChannel(info->GetChannelNumber()));
        } else {
            Other(message);
        }
    }

protected:
    virtual void Other(CMessage*) {}

private:
    CChannelList& m_channels;
};

// A stored value as regtool prints it, without the line end; "(none)" when it is not there.
inline std::string StoredValue(const std::string& key, const std::string& name) {
    telvio::testing::ToolResult r = telvio::testing::RunTool(REGTOOL_PATH, {"get", key, name});
    std::string out = r.exitCode == 0 ? r.out : "(none)";
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The stored bytes of a date, as regtool prints binary values.
inline std::string HexOf(const COleDateTime& date) {
    BYTE data[12];
    RegistryStoredForm<COleDateTime>::Encode(date, data);
    std::string hex;
    char two[3];
    for (BYTE b : data) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

} // namespace rectest
