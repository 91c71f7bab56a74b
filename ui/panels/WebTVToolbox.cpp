/*
 * Runs an outside TV viewer as if it were a panel. A show request reaching Receive checks the
 * registry, starts the program through m_program and then has the timer panel shown and put on
 * top; a hide request terminates the viewer. If the viewer ends by itself, the callback handed to
 * m_program notices and closes the panel. Both ways of ending also take the timer panel off the
 * top again.
 */
#include "WebTVToolbox.h"

#include "TimerAlwaysOnTopMsg.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/PanelMessages.h"
#include "uikit/MessageOkDlg.h"
#include "uikit/MessageSkin.h"

#include <typeinfo>

namespace {

constexpr UINT kTitle = 1344, kErrorTitle = 17, kNotInstalled = 1618;
constexpr int kTimerPanel = 7;

} // namespace

CWebTVToolbox::CWebTVToolbox(CWnd* pOwner, CDispatcher* pDispatcher)
    : CToolbox(pOwner, CPoint(100, 200), "Default"), m_program([this] { OnWatchTimer(); }) {
    TRACE_CALL("CWebTVToolbox::CWebTVToolbox\n");
    m_nToolboxID = kToolboxID;
    if (pDispatcher)
        AddToDispatcher(pDispatcher);
    m_strTitle = uikit::LoadLibraryString(kTitle);
}

CWebTVToolbox::~CWebTVToolbox() {
    TRACE_CALL("CWebTVToolbox::~CWebTVToolbox\n");
    if (IsWebTVOn())
        HideWebTV();
    RemoveFromAllDispatchers();
}

bool CWebTVToolbox::IsWebTVOn() const {
    return m_program.IsRunning();
}

void CWebTVToolbox::KeepTimerPanelOnTop(int on) {
    CTimerAlwaysOnTopMsg message(on);
    Dispatch(&message);
}

void CWebTVToolbox::DisplayWebTVNotInstalledError() {
    TRACE_CALL("CWebTVToolbox::DisplayWebTVNotInstalledError\n");
    // A resource failure while the message is put up is swallowed, so the panel is closed either
    // way.
    try {
        CMessageOkDlg(nullptr, kErrorTitle, kNotInstalled);
    } catch (const CResourceManagerException&) {
    }
    OnClickClose();
}

void CWebTVToolbox::ShowWebTV() {
    TRACE_CALL("CWebTVToolbox::ShowWebTV\n");
    if (IsWebTVOn())
        return;
    CString installed, path;
    // Any text but "0" counts as installed, so "yes" passes; an unreadable value does not.
    if (!CChildProgram::ReadMachineText(kComponentKey, "Installed", &installed) || installed == "0" ||
        !CChildProgram::ReadMachineText(kAppPathKey, "", &path)) {
        DisplayWebTVNotInstalledError();
        return;
    }
    // Quotes are removed wherever they stand, not just at the ends; a value of nothing but quotes
    // ends up empty and counts as not installed.
    path.Remove('"');
    if (path.IsEmpty()) {
        DisplayWebTVNotInstalledError();
        return;
    }
    if (!m_program.Start(path)) {
        TRACE_ERROR("CWebTVToolbox::ShowWebTV -> could not start the TV viewer\n");
        return;
    }
    CToolboxShowMsg timers(kTimerPanel, 1);
    Dispatch(&timers);
    KeepTimerPanelOnTop(1);
}

void CWebTVToolbox::HideWebTV() {
    TRACE_CALL("CWebTVToolbox::HideWebTV\n");
    m_program.Terminate();
    m_program.Release();
    KeepTimerPanelOnTop(0);
}

void CWebTVToolbox::OnWatchTimer() {
    if (m_program.IsRunning())
        return;
    OnClickClose();
    // Without this the next tick would find the viewer gone and close the panel again.
    m_program.StopTimer();
    KeepTimerPanelOnTop(0);
}

void CWebTVToolbox::Receive(CMessage* message) {
    if (typeid(*message) != typeid(CToolboxShowMsg))
        return;
    auto* show = static_cast<CToolboxShowMsg*>(message);
    if (show->GetToolboxID() != kToolboxID)
        return;
    if (show->GetShow())
        ShowWebTV();
    else if (IsWebTVOn())
        HideWebTV();
}
