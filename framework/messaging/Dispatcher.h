// The sending side of the message framework: delivers each message synchronously to its receivers, in
// registration order, under the one mutex that serialises every delivery of every program of the system.
#pragma once

#include "threads/Win32Mutex.h"

#include <list>

class CMessage;
class CReceiver;

class CDispatcher {
public:
    // Creates or opens the named mutex; throws CWin32MutexException when it cannot.
    CDispatcher();
    // Unlinks every receiver still registered.
    virtual ~CDispatcher();
    CDispatcher(const CDispatcher&) = delete;
    CDispatcher& operator=(const CDispatcher&) = delete;

    // Every receiver registered when the delivery starts and still registered when its turn comes gets the
    // message; an exception of a receiver reaches the caller after the mutex is released.
    void Dispatch(CMessage* message);

private:
    // Links start and end on the receiver side only (CReceiver::AddToDispatcher, RemoveFromDispatcher).
    friend class CReceiver;
    void AddReceiver(CReceiver* receiver);
    void RemoveReceiver(CReceiver* receiver);

    CWin32Mutex m_mutex;
    std::list<CReceiver*> m_receivers;
};
