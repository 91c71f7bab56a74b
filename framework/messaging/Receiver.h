// The receiving side of the message framework: one Receive operation, and the dispatchers this receiver is
// registered with. Links are two-way; whichever side goes first unlinks both.
//
// Lock order, everywhere: the system-wide dispatcher mutex first, then a receiver's critical section.
#pragma once

#include "threads/Win32CriticalSection.h"

#include <list>

class CDispatcher;
class CMessage;

class CReceiver {
public:
    CReceiver() = default;
    // Unregisters from every dispatcher still remembered; never throws.
    virtual ~CReceiver();
    CReceiver(const CReceiver&) = delete;
    CReceiver& operator=(const CReceiver&) = delete;

    // Overrides tell the message by exact run-time type (typeid equality), never by a cast.
    virtual void Receive(CMessage* message) = 0;

    void AddToDispatcher(CDispatcher* dispatcher);
    void RemoveFromDispatcher(CDispatcher* dispatcher);

private:
    friend class CDispatcher;

    CWin32CriticalSection m_section;
    std::list<CDispatcher*> m_dispatchers;
};
