/*
 * Wraps a Windows event: both constructors get their handle from one helper, and Set, Reset and
 * Pulse act on it, turning a failed call into a trace and an exception.
 */
#include "threads/Win32Event.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

namespace {

HANDLE Create(const char* name, bool manualReset) {
    // The event starts unsignalled. If the name already exists, Windows opens that event and
    // ignores the reset mode asked for here.
    HANDLE handle = CreateEventA(nullptr, manualReset ? TRUE : FALSE, FALSE, name);
    if (!handle) {
        TRACE_ERROR("CWin32Event::CWin32Event -> could not create an event\n");
        throw CWin32EventException();
    }
    return handle;
}

} // namespace

CWin32Event::CWin32Event(bool manualReset) {
    TRACE_CALL("CWin32Event::CWin32Event\n");
    // Without a name the event can't be opened by name from elsewhere.
    m_handle = Create(nullptr, manualReset);
}

CWin32Event::CWin32Event(const std::string& name, bool manualReset) {
    TRACE_CALL("CWin32Event::CWin32Event\n");
    m_handle = Create(name.c_str(), manualReset);
}

void CWin32Event::Set() {
    TRACE_CALL("CWin32Event::Set\n");
    if (!SetEvent(m_handle)) {
        TRACE_ERROR("CWin32Event::Set -> error occurred in SetEvent\n");
        throw CWin32EventException();
    }
}

void CWin32Event::Reset() {
    TRACE_CALL("CWin32Event::Reset\n");
    if (!ResetEvent(m_handle)) {
        TRACE_ERROR("CWin32Event::Reset -> error occurred in ResetEvent\n");
        throw CWin32EventException();
    }
}

void CWin32Event::Pulse() {
    TRACE_CALL("CWin32Event::Pulse\n");
    // Wakes only threads waiting at this moment and leaves the event unsignalled; a later waiter
    // misses it, unlike with Set.
    if (!PulseEvent(m_handle)) {
        TRACE_ERROR("CWin32Event::Pulse -> error occurred in PulseEvent\n");
        throw CWin32EventException();
    }
}
