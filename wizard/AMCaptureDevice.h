// CAMCaptureDevice (the wizard's form): the live graph of the video-input filter, the scaler and the video
// renderer in the graph wrapper, and the tuner, channel-table, search, country and sound operations the wizard's
// controller needs, each a bridge to one of the two filters' interfaces.
#pragma once

#include "DirectShowManager.h"

#include "core/ComInterfacePointer.h"
#include "core/Exceptions.h"

#include <dshow/strmif.h>
#include <vtfilters/CaptureInterfaces.h>
#include <vtfilters/ScalerInterfaces.h>

#include "mfc/CRect.h"
#include "mfc/CString.h"

#include <atomic>

class CTunewayController;

// In its own namespace: the main program's capture device has the same name and both link into one program.
namespace tuneway {

class CAMCaptureDevice {
public:
    static constexpr int kTunerSource = 2;
    // Channel information by frequency (in: frequency) and by channel number (in: number).
    static constexpr int kInfoByFrequency = 2;
    static constexpr int kInfoByChannel = 3;
    static constexpr int kChannelNameSize = 64;
    static constexpr int kSearchCalls = 6;

    // Reads the display feature words of every attached adapter.
    CAMCaptureDevice(CDirectShowManager* pManager, CTunewayController* pController);
    virtual ~CAMCaptureDevice();
    CAMCaptureDevice(const CAMCaptureDevice&) = delete;
    CAMCaptureDevice& operator=(const CAMCaptureDevice&) = delete;

    // Throws CCreateFiltergraphException with the failing result, after its trace.
    void CreateGraph();
    void DestroyGraph();

    void SetSource(int input);
    int GetSource() const { return m_nSource; }
    void SetBand(int band);
    // 1 antenna, 0 cable.
    int GetBand();
    void SetChannel(int channel);
    void GetMinMaxChannels(int* pLowest, int* pHighest);
    void SetStandard(int standard);
    int GetDetectedStandard();
    void SetSourcePosition(const RECT& rect);
    CRect GetSourcePosition();

    bool GetCountry(CString& name);
    bool SetCountry(const CString& name);
    bool IsEuropeanMode(bool* pEuropean);
    // pName: a buffer of kChannelNameSize bytes.
    bool GetChannelInfo(int band, int mode, char* pName, DWORD* pFrequency, DWORD* pChannel);
    bool AddChannelToRegistry(int band, DWORD channel, DWORD frequency);
    // Retries a refused start 1 MHz higher each time, moving the controller's search frequency with it.
    bool StartChannelSearch(int band, DWORD startFrequency, int granularity, TvChannelSearchCallback callback,
                            DWORD context);
    bool GetFrequencyRange(int band, DWORD* pLow, DWORD* pHigh);
    bool GetVolume(LONG* pLevel);
    bool SetVolume(LONG level);
    bool IsMSPAvailable();
    bool HasTVTuner() const { return ((m_dwFeatures[0] | m_dwFeatures[1]) & 0x80) != 0; }
    void NotifyResSwitch();

    // Puts a tuner in the place of the video input's (held with a reference of its own), so that tests can
    // make the tuner refuse search starts. Null before CreateGraph or after DestroyGraph.
    void ReplaceTunerForTesting(ITvTuner* pTuner);
    ITvTuner* GetTuner() const { return m_pTvTuner; }

private:
    void ReadDisplayFeatures();
    void RequireTuner(const char* trace) const;

    CDirectShowManager* m_pManager;
    CTunewayController* m_pController;
    int m_nSource = -1;
    CComInterfacePointer<IGraphBuilder> m_pGraph;
    CComInterfacePointer<IBaseFilter> m_pVideoInput;
    CComInterfacePointer<IBaseFilter> m_pScaler;
    CComInterfacePointer<IInputChannel> m_pInputChannel;
    CComInterfacePointer<IStillImage> m_pStillImage;
    CComInterfacePointer<IProcAmp> m_pProcAmp;
    CComInterfacePointer<ITvTuner> m_pTvTuner;
    CComInterfacePointer<IExtendedAudio> m_pExtendedAudio;
    CComInterfacePointer<IVeltraneCapabilities> m_pCapabilities;
    CComInterfacePointer<IIntakaMisc> m_pIntakaMisc;
    DWORD m_dwFeatures[2] = {};

    // The controller whose search frequency a refused search start moves.
    static std::atomic<CTunewayController*> s_pController;
};

} // namespace tuneway
