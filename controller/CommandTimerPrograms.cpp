// The timer-program requests of the timer panel and the program guide: a changed program list is told to the
// scheduler, and the guide's quick timer arms a program for the entry chosen.
#include "Command.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/ControllerRequestMessages.h"

#include "TimerSettings.h"

void CCommand::HandleCommandUpdateSchedulerProgramMsg(CCommandUpdateSchedulerProgramMsg*) {
    NotifyScheduler(s_nUpdateProgramsMsg);
}

void CCommand::HandleCommandUpdateQckTimerProgramMsg(CCommandUpdateQckTimerProgramMsg* message) {
    if (!m_pTimerSettings)
        return;
    // A guide entry without a length or without a valid start arms nothing.
    if (message->GetDuration() <= 0 || message->GetStartTime().GetStatus() != COleDateTime::valid) {
        TRACE_ERROR("CCommand::HandleCommandUpdateQckTimerProgramMsg -> The guide's entry has no valid time\n");
        return;
    }
    try {
        if (!m_pTimerSettings->SetProgramActive(message->GetChannel(), message->GetStartTime(),
                                                static_cast<unsigned>(message->GetDuration()))) {
            TRACE_ERROR("CCommand::HandleCommandUpdateQckTimerProgramMsg -> The quick timer program cannot be set\n");
            return;
        }
        // The program is stored: the scheduler learns of it now, so that it records with this program closed.
        NotifyScheduler(s_nUpdateProgramsMsg);
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::HandleCommandUpdateQckTimerProgramMsg -> The quick timer program cannot be set\n");
    }
}
