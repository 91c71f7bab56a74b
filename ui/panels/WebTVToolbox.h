// The TV-viewer panel (tool panel 9) has no window: showing it starts the system's TV viewer when that optional
// component is installed, and keeps the timer-program panel on top of it while it runs; hiding it ends the
// viewer.
#pragma once

#include "ChildProgram.h"

#include "uikit/Toolbox.h"

class CWebTVToolbox : public CToolbox {
public:
    static constexpr int kToolboxID = 9;
    static constexpr const char* kComponentKey =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Setup\\OptionalComponents\\TVX";
    static constexpr const char* kAppPathKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tvx.exe";

    CWebTVToolbox(CWnd* pOwner, CDispatcher* pDispatcher);
    ~CWebTVToolbox() override;

    void CreateWnd() override {}
    void SetLooks() override {}
    void Receive(CMessage* message) override;

    bool IsWebTVOn() const;
    void ShowWebTV();
    void HideWebTV();
    void DisplayWebTVNotInstalledError();

    const CChildProgram& GetProgramForTesting() const { return m_program; }

private:
    void OnWatchTimer();
    void KeepTimerPanelOnTop(int on);

    CChildProgram m_program;
};
