// The time-shift bar (tool panel 14): how much is buffered and where the delayed picture plays, the clock
// times and delays as text, refreshed every 250 ms while shown, and a seek on the bar sent to the controller.
#pragma once

#include "uikit/Toolbox.h"
#include "wrappers/Lumeth.h"
#include "wrappers/Sarvil.h"

#include "mfc/COleDateTime.h"

#include <map>
#include <memory>

class CTVSettings;

class CTimeshiftProgressbar : public CToolbox {
public:
    static constexpr int kToolboxID = 14;
    static constexpr UINT kTemplate = 306;
    static constexpr UINT_PTR kScrollTimer = 300;
    static constexpr UINT kScrollPeriod = 250;
    static constexpr UINT kBar = 1578, kOldestText = 1576, kLengthText = 1579, kPlayText = 1574, kDelayText = 1580;
    static constexpr UINT kMouseText = 1030, kMouseDelayText = 1581;

    CTimeshiftProgressbar(CWnd* pOwner, CDispatcher* pDispatcher, CTVSettings* pTVSettings, bool bEuropeanMode);
    ~CTimeshiftProgressbar() override;

    void CreateWnd() override;
    void SetLooks() override;
    void Receive(CMessage* message) override;

    void OnSeek(long position);
    void KillScrollTimer();
    bool IsScrollTimerRunning() const { return m_nScrollTimer != 0; }
    bool IsPaused() const { return m_bPaused; }

    // "9:05:07" and "(-0:01:30)".
    static CString ClockText(const COleDateTime& time);
    static CString DifferenceText(const COleDateTime& from, const COleDateTime& to);

    CLumeth* GetTextForTesting(UINT id);
    CSarvil& GetBarForTesting() { return m_bar; }
    void TickForTesting() { OnTimer(kScrollTimer); }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    afx_msg void OnTimer(UINT_PTR nIDEvent) override;
    afx_msg void OnDestroy() override;
    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()

private:
    void Write(UINT id, const CString& text, bool always = false);
    // The play label says "Paused" while the delayed picture stands.
    void SetPaused(bool paused);
    CString LiveLabel();

    COleDateTime m_start;
    UINT_PTR m_nScrollTimer = 0;
    int m_nPlayPosition = 0;
    int m_nBufferLength = 0;
    int m_nMaxTime = 1;
    CString m_strOldestTime;
    CString m_strPlayTime;
    CString m_strMouseTime;
    CString m_strBufferLength;
    CString m_strDelay;
    CString m_strMouseDelay;
    bool m_bTimeShiftOn = false;
    bool m_bPaused = false;
    bool m_bPausedAtKnown = false;
    COleDateTime m_pausedAt; // the paused picture's clock time
    bool m_bEuropeanMode;
    bool m_bSourceIsTuner = true;
    CTVSettings* m_pTVSettings;

    std::map<UINT, std::unique_ptr<CLumeth>> m_texts;
    CSarvil m_bar;
};
