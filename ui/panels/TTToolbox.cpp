/*
 * Stands in for a panel window with an external teletext program: a show message starts it, a hide
 * or close message ends it, and OnWatchTimer notices when it ends by itself. The capture request
 * goes out as on before a start and as off after a failed start, a hide or the program's own end,
 * so the two stay in step.
 */
#include "TTToolbox.h"

#include "core/LogError.h"
#include "messaging/ChannelMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/WindowMessages.h"
#include "uikit/MessageOkDlg.h"
#include "uikit/MessageSkin.h"

#include "core/Exceptions.h"

#include <typeinfo>

namespace {

constexpr UINT kTitle = 1346, kErrorTitle = 17, kNotRegistered = 1348;

} // namespace

CTTToolbox::CTTToolbox(CWnd* pOwner, CDispatcher* pDispatcher)
    : CToolbox(pOwner, CPoint(100, 200), "Default"), m_program([this] { OnWatchTimer(); }) {
    TRACE_CALL("CTTToolbox::CTTToolbox\n");
    m_nToolboxID = kToolboxID;
    if (pDispatcher)
        AddToDispatcher(pDispatcher);
    m_strTitle = uikit::LoadLibraryString(kTitle);
}

CTTToolbox::~CTTToolbox() {
    TRACE_CALL("CTTToolbox::~CTTToolbox\n");
    // Must come before RemoveFromAllDispatchers: HideTeleText still has to send the capture-off
    // request through them.
    if (IsTeleTextOn())
        HideTeleText();
    RemoveFromAllDispatchers();
}

bool CTTToolbox::IsTeleTextOn() const {
    return m_program.IsRunning();
}

void CTTToolbox::SetTeletextCapture(int on) {
    CCommandSetupCCMsg request(CCommandSetupCCMsg::kTeletext, on);
    Dispatch(&request);
}

void CTTToolbox::ShowTeleText() {
    TRACE_CALL("CTTToolbox::ShowTeleText\n");
    if (IsTeleTextOn())
        return;
    SetTeletextCapture(1);
    CString path;
    // An empty path counts as unregistered, just like a missing one.
    if (!CChildProgram::ReadMachineText(kPathKey, "", &path) || path.IsEmpty()) {
        // Capture goes off again: nothing will read it.
        SetTeletextCapture(0);
        try {
            CMessageOkDlg(nullptr, kErrorTitle, kNotRegistered);
        } catch (const CResourceManagerException&) {
        }
        OnClickClose();
        return;
    }
    if (!m_program.Start(path)) {
        TRACE_ERROR("CTTToolbox::ShowTeleText -> could not start the teletext program\n");
        SetTeletextCapture(0);
    }
}

void CTTToolbox::HideTeleText() {
    TRACE_CALL("CTTToolbox::HideTeleText\n");
    // A posted WM_CLOSE lets the program shut itself down and does not wait for it; Terminate is
    // the fallback when no window of that class is found.
    if (HWND window = FindWindowA(kWindowClass, nullptr)) {
        ::PostMessageA(window, WM_CLOSE, 0, 0);
    } else {
        TRACE_ERROR("CTTToolbox::HideTeleText -> Could not find the Teletext Window Handle\n");
        m_program.Terminate();
    }
    m_program.Release();
    SetTeletextCapture(0);
}

// Callback given to m_program. A hide message coming back from OnClickClose would do nothing here,
// since IsTeleTextOn is already false.
void CTTToolbox::OnWatchTimer() {
    if (m_program.IsRunning())
        return;
    OnClickClose();
    m_program.StopTimer();
    SetTeletextCapture(0);
}

void CTTToolbox::Receive(CMessage* message) {
    if (typeid(*message) == typeid(CToolboxShowMsg)) {
        auto* show = static_cast<CToolboxShowMsg*>(message);
        if (show->GetToolboxID() != kToolboxID)
            return;
        if (show->GetShow())
            ShowTeleText();
        else if (IsTeleTextOn())
            HideTeleText();
    } else if (typeid(*message) == typeid(CCommandCloseMsg)) {
        if (IsTeleTextOn())
            HideTeleText();
    }
}
