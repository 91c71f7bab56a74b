/*
 * Keeps the callbacks registered for capture interrupts and calls the enabled ones whose sources
 * are pending. Service edits the list, and SwitchSources then passes the change in served sources
 * to the switch that the card installed; Dispatch walks the list for one interrupt. One recursive
 * lock covers it all and stays held while a callback runs, so a callback may call Service on its
 * own thread, while other threads wait.
 */
#include "sim/display/InterruptHook.h"

#include "win32/token32.h"

namespace telvio::sim {

InterruptHook::Registration* InterruptHook::Find(std::uint32_t callback) {
    for (auto& r : registrations_)
        if (r.callback == callback)
            return &r;
    return nullptr;
}

// Starting again from 0 makes a new board get every source that is already served, not just later
// changes.
void InterruptHook::SetSourceSwitch(SourceSwitch sourceSwitch) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    switch_ = std::move(sourceSwitch);
    switchedOn_ = 0;
    SwitchSources();
}

// The sources are bits 16 to 19 of a mask, so an enabled 0x50000 serves 0x5. A source stays on
// while any enabled registration wants it.
std::uint32_t InterruptHook::ServedSources() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::uint32_t served = 0;
    for (const Registration& r : registrations_)
        if (r.enabled)
            served |= (r.mask >> 16) & 0xF;
    return served;
}

// Only the change goes to the chip: bits another writer of the register set are left alone.
void InterruptHook::SwitchSources() {
    const std::uint32_t served = ServedSources();
    if (!switch_ || served == switchedOn_)
        return;
    // Going from 0x3 to 0x6 switches 0x4 on and 0x1 off; 0x2 is not touched.
    const std::uint32_t on = served & ~switchedOn_;
    const std::uint32_t off = switchedOn_ & ~served;
    switchedOn_ = served;
    switch_(on, off);
}

std::uint32_t InterruptHook::Service(std::uint32_t operation, const std::uint32_t* request) {
    if (request == nullptr)
        return kInvalidParameter;
    const std::uint32_t mask = request[0];
    const std::uint32_t callback = request[1];
    std::lock_guard<std::recursive_mutex> guard(lock_);
    switch (operation) {
    case kRegister: {
        if ((mask & 0xF0000) == 0 || win32::Token32::Resolve(callback) == nullptr)
            return kInvalidParameter;
        if (Registration* r = Find(callback)) {
            // Registering a known callback only adds sources; its enabled state and its first
            // request[2] stay.
            r->mask |= mask;
            SwitchSources();
            return kDone;
        }
        if (registrations_.size() >= kMaxRegistrations)
            return kNoRoom;
        // A new entry starts disabled and serves nothing until kEnable, so the sources need no
        // switching here.
        registrations_.push_back(Registration{mask, callback, request[2], false, 0});
        return kDone;
    }
    case kEnable:
    case kDisable: {
        Registration* r = Find(callback);
        if (r == nullptr)
            return kNotFound;
        r->enabled = operation == kEnable;
        SwitchSources();
        return kDone;
    }
    case kUnregister: {
        for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
            if (it->callback == callback) {
                registrations_.erase(it);
                SwitchSources();
                return kDone;
            }
        }
        return kNotFound;
    }
    default:
        return kInvalidParameter;
    }
}

int InterruptHook::Dispatch(std::uint32_t status, int parity) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Callbacks may change the registrations: walk a copy and look each one up again before calling it.
    const std::vector<Registration> snapshot = registrations_;
    int called = 0;
    for (const Registration& s : snapshot) {
        Registration* r = Find(s.callback);
        if (r == nullptr || !r->enabled)
            continue;
        const std::uint32_t selected = status & (r->mask >> 16) & 0xF;
        if (selected == 0)
            continue;
        auto fn = reinterpret_cast<Callback>(win32::Token32::Resolve(r->callback));
        if (fn == nullptr)
            continue;
        // Counted before the call, because the callback may change the list and leave r dangling.
        ++r->calls;
        ++called;
        // Status 0x5 with mask 0x40000 selects 0x4; with parity 1 the first argument is 0x104.
        fn((parity == 1 ? 0x100u : 0u) | selected, status, 0, 0);
    }
    return called;
}

std::vector<InterruptHook::Registration> InterruptHook::RegistrationsForTesting() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return registrations_;
}

} // namespace telvio::sim
