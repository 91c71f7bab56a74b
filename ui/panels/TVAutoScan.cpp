#include "TVAutoScan.h"

#include "VideoPlaybackDevice.h"

#include "channels/Channel.h"
#include "channels/ChannelList.h"
#include "core/LogError.h"
#include "messaging/ControllerRequestMessages.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int kByChannel = 1, kByProgram = 2;

void TuneBack(CVideoPlaybackDevice* device, int channel) {
    try {
        device->SetChannel(channel);
    } catch (...) {
        TRACE_ERROR("CTVAutoScan::Scan -> Unable to tune the channel that was on\n");
    }
}

} // namespace

CTVAutoScan::CTVAutoScan(CVideoPlaybackDevice* pDevice, CChannelList* pList, bool bEuropeanMode)
    : m_pDevice(pDevice), m_pList(pList), m_bEuropeanMode(bEuropeanMode) {}

CTVAutoScan::~CTVAutoScan() = default;

int CTVAutoScan::FirstSpareProgram(int count, int highest) {
    // Counting down from the highest channel number - 1 alone meets the found numbers when the list starts at
    // channel 1 (or has more channels than that number): the spares start at least at the channel count.
    return std::max(count, highest - 1);
}

bool CTVAutoScan::Scan() {
    TRACE_CALL("CTVAutoScan::Scan\n");
    int remembered = 0;
    try {
        remembered = m_pDevice->GetChannel();
        const int n = static_cast<int>(m_pList->GetCount());
        int done = 0;
        int nextProgram = 1;
        int spareProgram = FirstSpareProgram(n, static_cast<int>(m_pList->GetMaxChannel()));
        if (m_bEuropeanMode)
            m_pList->Sort(kByChannel);
        // A press before the scan does not count.
        // The channels in scan order, taken first: the progress receivers may walk the list themselves.
        std::vector<CChannel*> channels;
        for (CChannel* channel = m_pList->GetFirstChannel(); channel; channel = m_pList->GetNextChannel())
            channels.push_back(channel);
        ::GetAsyncKeyState(VK_SPACE);
        for (size_t i = 0; i < channels.size(); ++i) {
            CChannel* channel = channels[i];
            if (::GetAsyncKeyState(VK_SPACE) & 1) {
                for (size_t j = i; j < channels.size(); ++j) {
                    channels[j]->SetInMemory(0);
                    channels[j]->SetProgram(spareProgram--);
                }
                break;
            }
            const bool found = m_pDevice->AutoTune(channel->GetChannelNumber());
            ++done;
            channel->SetInMemory(found ? 1 : 0);
            channel->SetProgram(found ? nextProgram++ : spareProgram--);
            CTVAutoScanProgressMsg progress(channel, n ? 100 * done / n : 100);
            Dispatch(&progress);
        }
        m_pList->Sort(m_bEuropeanMode ? kByProgram : kByChannel);
        m_pDevice->SetChannel(remembered);
        return true;
    } catch (...) {
        TRACE_ERROR("CTVAutoScan::Scan -> Unable to complete Autoscan operation\n");
        TuneBack(m_pDevice, remembered);
        return false;
    }
}
