// One automatic channel scan: every channel of the list tuned in turn, those with a station kept and numbered
// 1, 2, 3 ... in scan order, the others given spare program numbers above them. The space bar stops it.
#pragma once

#include "messaging/Dispatcher.h"

class CChannelList;
class CVideoPlaybackDevice;

class CTVAutoScan : public CDispatcher {
public:
    CTVAutoScan(CVideoPlaybackDevice* pDevice, CChannelList* pList, bool bEuropeanMode);
    ~CTVAutoScan() override;

    // Runs the scan on the calling (user-interface) thread, sending CTVAutoScanProgressMsg after each channel;
    // the channel that was on is tuned again at the end. False when the scan could not be completed.
    bool Scan();

    // The first spare program number of a list of `count` channels whose highest channel number is `highest`:
    // the spare numbers count down from it and stay above the found ones, however many are found.
    static int FirstSpareProgram(int count, int highest);

private:
    CVideoPlaybackDevice* m_pDevice;
    CChannelList* m_pList;
    bool m_bEuropeanMode;
};
