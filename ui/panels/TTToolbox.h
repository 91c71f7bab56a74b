// The teletext panel (tool panel 10) has no window: showing it starts the maker's teletext program, registered
// under that program's own key, with the card's teletext capture switched on while it runs; hiding it closes
// the program. It reports itself closed within 500 ms of the program's own end.
#pragma once

#include "ChildProgram.h"

#include "uikit/Toolbox.h"

class CTTToolbox : public CToolbox {
public:
    static constexpr int kToolboxID = 10;
    static constexpr const char* kPathKey = "Software\\Vorkel\\Quillet\\General\\TTXPath";
    static constexpr const char* kWindowClass = "VkTtxWndClass";

    CTTToolbox(CWnd* pOwner, CDispatcher* pDispatcher);
    ~CTTToolbox() override;

    void CreateWnd() override {}
    void SetLooks() override {}
    void Receive(CMessage* message) override;

    bool IsTeleTextOn() const;
    void ShowTeleText();
    void HideTeleText();

    const CChildProgram& GetProgramForTesting() const { return m_program; }

private:
    void OnWatchTimer();
    void SetTeletextCapture(int on);

    CChildProgram m_program;
};
