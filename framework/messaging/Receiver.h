// The receiving side of the message framework: one Receive operation, and the dispatchers this receiver is
// registered with. Links are two-way; whichever side goes first unlinks both.
//
// Lock order, everywhere: the system-wide dispatcher mutex first, then a receiver's critical section.
#pragma once

#include "threads/Win32CriticalSection.h"

#include <list>
#include <new>

class CDispatcher;
class CMessage;

class CReceiver {
public:
    CReceiver() = default;
    // Unregisters from every dispatcher still remembered; never throws.
    virtual ~CReceiver();
    // Deleting a receiver unlinks it before any destructor runs: a dispatcher delivering on another thread
    // finishes its current delivery first and never reaches the receiver once its destruction has begun.
    void operator delete(CReceiver* receiver, std::destroying_delete_t);
    CReceiver(const CReceiver&) = delete;
    CReceiver& operator=(const CReceiver&) = delete;

    // Overrides tell the message by exact run-time type (typeid equality), never by a cast.
    virtual void Receive(CMessage* message) = 0;

    void AddToDispatcher(CDispatcher* dispatcher);
    void RemoveFromDispatcher(CDispatcher* dispatcher);

protected:
    // The same unlinking for a receiver that is not deleted (a member or a local): the most derived destructor
    // calls it first, while its part still exists.
    void RemoveFromAllDispatchers();

private:
    friend class CDispatcher;

    CWin32CriticalSection m_section;
    std::list<CDispatcher*> m_dispatchers;
};
