/*
 * Keeps the list of registered receivers and hands each message to them one after another on the
 * calling thread. Links are made and broken by CReceiver, which calls AddReceiver and
 * RemoveReceiver and keeps the matching entry in its own list. List changes and deliveries take
 * the same named mutex; a Win32 mutex lets its owning thread take it again, so these calls may
 * nest.
 */
#include "messaging/Dispatcher.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/DispatcherMutexLock.h"
#include "messaging/Message.h"
#include "messaging/Receiver.h"

#include <algorithm>
#include <vector>

// Uses the name that CDispatcherMutexLock opens, so a receiver locking by name gets the same
// mutex.
CDispatcher::CDispatcher() : m_mutex(std::string(CDispatcherMutexLock::kMutexName)) {
    TRACE_CALL("CDispatcher::CDispatcher\n");
}

CDispatcher::~CDispatcher() {
    TRACE_CALL("CDispatcher::~CDispatcher\n");
    try {
        // Scoped to the try block, so the mutex is released before the member that holds its
        // handle is destroyed.
        CDispatcherMutexLock lock(m_mutex.GetHandle(), "CDispatcher::~CDispatcher");
        // RemoveFromDispatcher calls back into RemoveReceiver, which erases the entry; the front
        // is therefore read afresh each time instead of iterating.
        while (!m_receivers.empty())
            m_receivers.front()->RemoveFromDispatcher(this);
    } catch (...) {
        TRACE_ERROR("CDispatcher::~CDispatcher -> error removing receivers from me\n");
    }
    // Whatever could not be unlinked properly is unlinked here, so that no receiver keeps a dangling pointer.
    for (CReceiver* receiver : m_receivers)
        receiver->m_dispatchers.remove(this);
    m_receivers.clear();
}

void CDispatcher::Dispatch(CMessage* message) {
    TRACE_CALL("CDispatcher::Dispatch\n");
    if (!message) {
        TRACE_ERROR("CDispatcher::Dispatch -> Trying to dispatch a null message pointer\n");
        throw CDispatcherException();
    }
    // Held through all Receive calls. A receiver may dispatch again on this thread, but must not
    // wait for another thread that needs to dispatch.
    CDispatcherMutexLock lock(m_mutex.GetHandle(), "CDispatcher::Dispatch");
    // A receiver may register or unregister receivers from inside Receive: walk the receivers as they were at
    // the start and skip those that left meanwhile.
    const std::vector<CReceiver*> receivers(m_receivers.begin(), m_receivers.end());
    // Receivers added during the delivery are not in the copy and get only later messages.
    for (CReceiver* receiver : receivers) {
        // Compares addresses only, so a receiver deleted meanwhile is not touched.
        if (std::find(m_receivers.begin(), m_receivers.end(), receiver) == m_receivers.end())
            continue;
        // An exception here ends the delivery: the receivers after this one do not get the
        // message.
        receiver->Receive(message);
    }
}

// Handles the dispatcher's half of the link. A duplicate is traced and ignored, so a receiver gets
// each message once.
void CDispatcher::AddReceiver(CReceiver* receiver) {
    TRACE_CALL("CDispatcher::AddReceiver\n");
    if (!receiver) {
        TRACE_ERROR("CDispatcher::AddReceiver -> Trying to add a null receiver pointer\n");
        throw CDispatcherException();
    }
    CDispatcherMutexLock lock(m_mutex.GetHandle(), "CDispatcher::AddReceiver");
    if (std::find(m_receivers.begin(), m_receivers.end(), receiver) != m_receivers.end()) {
        TRACE_ERROR("CDispatcher::AddReceiver -> Receiver already registered\n");
        return;
    }
    m_receivers.push_back(receiver);
}

// Erases only the dispatcher's entry; the calling receiver drops its own. An unknown receiver is
// traced, not thrown.
void CDispatcher::RemoveReceiver(CReceiver* receiver) {
    TRACE_CALL("CDispatcher::RemoveReceiver\n");
    if (!receiver) {
        TRACE_ERROR("CDispatcher::RemoveReceiver -> Trying to remove a null receiver pointer\n");
        throw CDispatcherException();
    }
    CDispatcherMutexLock lock(m_mutex.GetHandle(), "CDispatcher::RemoveReceiver");
    auto it = std::find(m_receivers.begin(), m_receivers.end(), receiver);
    if (it == m_receivers.end()) {
        TRACE_ERROR("CDispatcher::RemoveReceiver -> Receiver was not registered\n");
        return;
    }
    m_receivers.erase(it);
}
