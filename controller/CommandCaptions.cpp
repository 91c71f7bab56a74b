// The caption requests of the caption panel and the remotes: display, service, keyword detection, export and
// teletext on the device and the caption engine; what the controller does on a keyword hit; and the caption
// callback of the card.
#include "Command.h"

#include "CCEngine.h"
#include "CCKeywordDetectionMsg.h"
#include "CCSettings.h"
#include "KeywordList.h"
#include "SnapshotSettings.h"
#include "VideoPlaybackDevice.h"
#include "core/Exceptions.h"
#include "core/IncrementalFileNaming.h"
#include "core/LogError.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "panels/ImageSettings.h"

#include "mfc/CFile.h"

#include <user/winuser.h>

// Each case changes the device or the caption engine first and writes the caption settings
// afterwards, so a call that throws leaves the settings at their earlier value. A refused service
// and a caught exception both return before the end, so the message is then neither accepted nor
// dispatched. An unknown command changes nothing, yet it is accepted and passed on.
void CCommand::HandleCommandSetupCCMsg(CCommandSetupCCMsg* message) {
    try {
        switch (message->GetCommand()) {
        case CCommandSetupCCMsg::kToggleDisplay: {
            // The stored service is given to the device before the display is switched, so that
            // captions come up in the service the settings name.
            m_pPlaybackDevice->SetCCService(m_pCCSettings->GetCCType());
            const bool show = !m_pCCSettings->GetShow();
            m_pPlaybackDevice->ShowCC(show);
            m_pCCSettings->SetShow(show);
            break;
        }
        case CCommandSetupCCMsg::kDisplay:
            m_pPlaybackDevice->SetCCService(m_pCCSettings->GetCCType());
            m_pPlaybackDevice->ShowCC(message->GetOnOff() != 0);
            m_pCCSettings->SetShow(message->GetOnOff() != 0);
            break;
        case CCommandSetupCCMsg::kService: {
            // A service the parser does not know is refused before it is stored.
            const int service = message->GetService();
            // Both bounds are inclusive. DirectShow values beyond Text2, such as the XDS service,
            // are turned away here, which also keeps the cast below within the enumeration.
            if (service < AM_L21_CCSERVICE_None || service > AM_L21_CCSERVICE_Text2) {
                TRACE_ERROR("CCommand::Receive -> Failed to execute CC command\n");
                return;
            }
            m_pPlaybackDevice->SetCCService(service);
            m_pCCSettings->SetCCType(static_cast<AM_LINE21_CCSERVICE>(service));
            break;
        }
        case CCommandSetupCCMsg::kKeywordDetection:
            m_pPlaybackDevice->SetCCCapture(message->GetFlag() != 0);
            // The keyword list, operator and delay are read afresh from the settings on every
            // request, also when the flag turns detection off. A change made in the settings
            // therefore reaches the engine with the next request of this kind.
            m_pCCEngine->SetKeywordList(m_pCCSettings->GetKeywordList());
            m_pCCEngine->SetKeywordDetection(message->GetFlag() != 0);
            m_pCCEngine->SetWordsOperator(m_pCCSettings->GetWordsOperator() != 0);
            m_pCCEngine->SetSearchDelay(m_pCCSettings->GetDelay());
            break;
        case CCommandSetupCCMsg::kExport: {
            m_pPlaybackDevice->SetCCCapture(message->GetFlag() != 0);
            if (message->GetFlag()) {
                // Only a start needs a new file name, and the engine must have it before export is
                // enabled. A stop leaves the name alone.
                CIncrementalFileNaming naming(m_pCCSettings->GetFileName());
                m_pCCEngine->SetExportFileName(naming.GetIncrementedFilename());
            }
            m_pCCEngine->EnableExport(message->GetFlag() != 0);
            m_pCCSettings->SetExporting(message->GetFlag() != 0);
            break;
        }
        case CCommandSetupCCMsg::kTeletext:
            m_pPlaybackDevice->SetTeleTextState(message->GetFlag() != 0);
            break;
        default:
            break;
        }
    } catch (CFileException* error) {
        // MFC throws file exceptions as pointers, so the handler has to release the object itself.
        error->Delete();
        TRACE_ERROR("CCommand::Receive -> Failed to execute CC command\n");
        return;
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::Receive -> Failed to execute CC command\n");
        return;
    }
    message->SetAccepted();
    Dispatch(message);
}

// The keyword setting chooses the reaction: 1 raises the window, 2 starts a caption export, 3 asks
// for a recording, and another value does nothing more than pass the message on.
void CCommand::HandleCCKeywordDetectionMsg(CCCKeywordDetectionMsg* message) {
    switch (m_pCCSettings->GetKeywordDetection()) {
    case 1:
        // Posted rather than sent, so the window is raised from the message queue after this
        // handler has returned.
        PostMessage(kBringToTopMessage, 0, 0);
        break;
    case 2:
        try {
            m_pCCEngine->SetExportFileName(m_pCCSettings->GetFileName());
            m_pCCEngine->EnableExport(true);
            m_pCCSettings->SetExporting(true);
        } catch (CFileException* error) {
            error->Delete();
            TRACE_ERROR("CCommand::HandleCCKeywordDetectionMsg -> The caption export cannot be started\n");
        }
        break;
    case 3:
        // The listeners hear of the hit before the recording is requested. The early return keeps
        // the message from being dispatched a second time below.
        message->SetAccepted();
        Dispatch(message);
        PostKeywordRecordRequest();
        return;
    default:
        break;
    }
    message->SetAccepted();
    Dispatch(message);
}

// A refusal by the device and an exception end the same way, with a log entry. The message is not
// accepted or dispatched in either case.
void CCommand::HandleCommandUnregisterCCapCallbackRoutineMsg(CCommandUnregisterCCapCallbackRoutineMsg*) {
    try {
        if (!m_pPlaybackDevice->UnregisterCCapCalbackRoutine())
            TRACE_ERROR("CCommand::HandleCommandUnregisterCCapCallbackRoutineMsg ->Unable to unregister the CCCallback "
                        "routine!");
    } catch (const CBaseException&) {
        TRACE_ERROR(
            "CCommand::HandleCommandUnregisterCCapCallbackRoutineMsg ->Unable to unregister the CCCallback routine!");
    }
}
