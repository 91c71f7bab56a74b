// CTSAMCaptureDevice: the capture device of a machine that can time shift. Besides the live graph of its base it
// builds the time-shift graph through the time-shift graph builder (created by class identifier): the card's
// video and audio encoded to MPEG into a growing circular file, a decode graph of the builder reading it back
// behind the live point, and the card's scaler feeding a video renderer for the live picture.
#pragma once

#include "AMCaptureDevice.h"

#include "timeshift/ZedevTSBuilder.h"

#include <cstdint>

class CTSAMCaptureDevice : public CAMCaptureDevice {
public:
    CTSAMCaptureDevice(CDirectShowManager* pManager, ICaptureDeviceOwner* pOwner);
    ~CTSAMCaptureDevice() override;

    void CreateGraph() override;
    void DestroyGraph() override;

    void InitTSGraphBuilder();
    void InitTimeShift();
    void SetTimeShiftParameters(const BYTE* pBlock, int width, int height);
    void SetTSSource(int source);
    void StartTimeShift();
    void StopTimeShift(bool keepDown);

    int CanPlayFile();
    void StartDecode();
    void PauseDecode(int mode);
    void Pause();
    void InstantReplay();
    void InstantReplayFromLive();
    void BackStep();
    void BackStepFromLive();
    void ForwardStep();
    void PositionDecodeToLive();
    void SetDecodePosition(double seconds);
    void GetCircularBufferState(double* pBuffered, double* pLive, double* pPosition, int* pOutOfRange);
    void GetTotalBufferTime(unsigned int* pSeconds);
    // Why the circular file stopped growing: S_OK while it grows; HRESULT_FROM_WIN32(ERROR_DISK_FULL) once the
    // disk refused a block (the record graph's abort, read here).
    HRESULT GetTimeShiftFailure();

    unsigned int GetStepTime() const { return m_stepTime; }
    void SetStepTime(unsigned int seconds) { m_stepTime = seconds; }
    unsigned int GetInstantReplayDelay() const { return m_instantReplayDelay; }
    void SetInstantReplayDelay(unsigned int seconds) { m_instantReplayDelay = seconds; }
    CString GetTimeShiftFile() const { return m_fileName; }
    void SetTimeShiftFile(const CString& fileName) { m_fileName = fileName; }
    std::uint64_t GetBufferSize() const { return m_bufferSize; }
    void SetBufferSize(std::uint64_t bytes) { m_bufferSize = bytes; }
    bool IsGraphFailed() const { return m_bGraphFailed; }
    bool IsTimeShiftMode() const { return m_bTimeShiftMode; }
    // The block as CreateGraph completed it (words of the settings, the device's own, the builder's).
    const BYTE* GetEncoderParameters() const { return m_encoderParams; }

private:
    // The target of a move of the decode position from its buffer state (buffered, live, position).
    enum class Move { InstantReplay, InstantReplayFromLive, BackStep, BackStepFromLive, ForwardStep, ToLive, To };
    void MoveDecode(Move move, double target);

    bool m_bTimeShiftMode = false;
    bool m_bGraphFailed = false;
    std::int32_t m_encoderWidth = 352;
    std::int32_t m_encoderHeight = 240;
    unsigned int m_stepTime = 10;
    unsigned int m_instantReplayDelay = 10;
    std::uint64_t m_bufferSize = 104857600;
    BYTE m_encoderParams[96] = {};
    CString m_fileName;
    IGraphBuilder* m_pFilterGraph = nullptr; // one reference
    CComInterfacePointer<IZedevTSBuilder> m_pTSBuilder;
    CComInterfacePointer<IAMVideoCompression> m_pVideoCompression;
    CComInterfacePointer<IAMStreamConfig> m_pStreamConfig;
    CComInterfacePointer<IBaseFilter> m_pAudioInput;
};
