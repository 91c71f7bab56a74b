// CTSVideoPlaybackDevice: the playback device of a machine that can time shift. It switches the video between the
// live graph and the time-shift graph of its capture device, starts the decoder once the circular file holds
// enough, chooses the live or the delayed picture for the main window, pauses, replays, steps and seeks the
// delayed picture, and shows picture in picture with one live and one delayed picture.
#pragma once

#include "TSAMCaptureDevice.h"
#include "VideoPlaybackDevice.h"

#include <cstdint>

class CTSVideoPlaybackDevice : public CVideoPlaybackDevice {
public:
    explicit CTSVideoPlaybackDevice(CDispatcher* pOwner);
    ~CTSVideoPlaybackDevice() override;

    void Initialize() override;

    bool StartTimeShift();
    void StopTimeShift(bool keepDown);
    int UpdateStatus();
    void StartDecode(int unused);
    void ViewDecode(bool showDecoded);
    void PauseDecode(int mode);
    void TimeShiftPreview();
    void InstantReplay();
    void BackStep();
    void ForwardStep();
    void SetDecodePosition(double seconds);
    void GetCircularBufferState(double* pBuffered, double* pLive, double* pPosition, int* pOutOfRange);
    void GetTotalBufferTime(unsigned int* pSeconds);
    // S_OK while the circular file grows; HRESULT_FROM_WIN32(ERROR_DISK_FULL) once the disk refused it.
    HRESULT GetTimeShiftFailure();

    void SetTimeShiftFile(CString folder);
    void SetStepTime(unsigned int seconds);
    void SetTSDiskSpace(unsigned int megabytes);
    void SetInstantReplayDelay(unsigned int seconds);
    void SetTimeShiftParameters(const BYTE* pBlock, int width, int height);
    CString GetTimeShiftFile();

    void SetPIPParent(CWnd* pWnd) { m_pPIPWnd = pWnd; }
    void SetPIPVideoDestination(const RECT* pRect);
    void EnablePIP(bool enable);
    void SwapPIP();

    bool IsDecodePaused() const { return m_bPaused; }
    bool IsDecodeViewed() const { return m_bDecodedView; }
    bool IsDecodeRunning() const { return m_bAtLive; }
    bool IsPIPSwapped() const { return m_bPIPDelayedInMain; }
    bool IsPIPLiveInMain() const { return m_bPIPLiveInMain; }
    std::uint64_t GetTSDiskSpace() const { return m_bufferSize; }

private:
    CTSAMCaptureDevice& TS();
    HWND MainWindow() const;
    HWND PIPWindow() const;
    // Picture in picture on or off: while it lasts the view switch does nothing.
    bool PIPOn() const { return m_bPIPDelayedInMain || m_bPIPLiveInMain; }

    CWnd* m_pPIPWnd = nullptr;
    bool m_bPaused = false;
    bool m_bDecodedView = false;
    bool m_bAtLive = false;
    bool m_bPIPDelayedInMain = false;
    bool m_bPIPLiveInMain = false;
    std::uint64_t m_bufferSize = 0;
    RECT m_pipDestination{0, 0, 0, 0};
};
