/*
 * Registers a receiver with dispatchers and breaks those links again, by request or when the
 * receiver is destroyed. Each link is an entry in both lists, changed together under the
 * dispatcher mutex and then the receiver's critical section. Deletion unlinks first, then runs the
 * destructors, then frees the memory.
 */
#include "messaging/Receiver.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/Dispatcher.h"
#include "messaging/DispatcherMutexLock.h"
#include "threads/Win32AutoLock.h"

#include <algorithm>

// A destroying delete gets the object still alive, so it must run the destructor and free the
// storage itself.
void CReceiver::operator delete(CReceiver* receiver, std::destroying_delete_t) {
    // The allocation starts at the most derived object, which need not be where this part lies.
    void* storage = dynamic_cast<void*>(receiver);
    // Must precede the destructor call: Receive is still callable until the unlinking is done.
    receiver->RemoveFromAllDispatchers();
    receiver->~CReceiver();
    ::operator delete(storage);
}

// For a receiver already unlinked, this finds an empty list and returns.
CReceiver::~CReceiver() {
    TRACE_CALL("CReceiver::~CReceiver\n");
    RemoveFromAllDispatchers();
}

void CReceiver::RemoveFromAllDispatchers() {
    {
        // Only a linked receiver needs the dispatcher mutex, which exists only while some dispatcher does.
        CWin32AutoLock section(&m_section);
        // This check's section lock ends with the block; keeping it while waiting for the mutex
        // would reverse the lock order.
        if (m_dispatchers.empty())
            return;
    }
    try {
        // Opened by name because one lock has to cover all remembered dispatchers, which share
        // that mutex.
        CDispatcherMutexLock lock("CReceiver::~CReceiver");
        CWin32AutoLock section(&m_section);
        while (!m_dispatchers.empty()) {
            m_dispatchers.front()->RemoveReceiver(this);
            m_dispatchers.pop_front();
        }
    } catch (...) {
        TRACE_ERROR("CReceiver::~CReceiver -> error removing myself from dispatchers\n");
    }
    // Whatever could not be unlinked properly is unlinked here, so that no dispatcher keeps a dangling pointer.
    for (CDispatcher* dispatcher : m_dispatchers)
        dispatcher->m_receivers.remove(this);
    m_dispatchers.clear();
}

void CReceiver::AddToDispatcher(CDispatcher* dispatcher) {
    TRACE_CALL("CReceiver::AddToDispatcher\n");
    if (!dispatcher) {
        TRACE_ERROR("CReceiver::AddToDispatcher -> trying to add to a null dispacther pointer\n");
        throw CReceiverException();
    }
    // AddReceiver takes the mutex again, nested on this thread.
    CDispatcherMutexLock lock(dispatcher->m_mutex.GetHandle(), "CReceiver::AddToDispatcher");
    CWin32AutoLock section(&m_section);
    if (std::find(m_dispatchers.begin(), m_dispatchers.end(), dispatcher) != m_dispatchers.end()) {
        TRACE_ERROR("CReceiver::AddToDispatcher -> already registered with this dispatcher\n");
        return;
    }
    // The dispatcher's side goes first: if it throws, this list is still unchanged.
    dispatcher->AddReceiver(this);
    m_dispatchers.push_back(dispatcher);
}

// Also called by the dispatcher's destructor for each receiver still linked. An unknown dispatcher
// is traced and ignored.
void CReceiver::RemoveFromDispatcher(CDispatcher* dispatcher) {
    TRACE_CALL("CReceiver::RemoveFromDispatcher\n");
    if (!dispatcher) {
        TRACE_ERROR("CReceiver::RemoveFromDispatcher -> trying to remove from a null dispacther pointer\n");
        throw CReceiverException();
    }
    CDispatcherMutexLock lock(dispatcher->m_mutex.GetHandle(), "CReceiver::RemoveFromDispatcher");
    CWin32AutoLock section(&m_section);
    auto it = std::find(m_dispatchers.begin(), m_dispatchers.end(), dispatcher);
    if (it == m_dispatchers.end()) {
        TRACE_ERROR("CReceiver::RemoveFromDispatcher -> was not registered to this dispatcher\n");
        return;
    }
    dispatcher->RemoveReceiver(this);
    m_dispatchers.erase(it);
}
