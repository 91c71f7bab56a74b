// The display driver's private interrupt interface: drivers register a callback for a source mask, enable
// and disable it, and unregister it; at every interrupt the display driver calls each enabled callback
// whose mask meets the interrupt's sources.
//
// A request is four 32-bit words {source mask, callback, context word, 0}; the callback word is a Token32
// token of a function of the form Callback. Source bits 16-19 of the mask select the low four status bits:
// 0x10000 the field, 0x20000 code ready, 0x40000 code threshold, 0x80000 unused. A callback is called with
// (flags, status, 0, 0): flags = 0x100 for an even field (parity 1), ORed with the status bits it selected;
// status = every pending status bit. Enable, disable and unregister find the registration by its callback,
// whatever mask they carry; once disable has returned, the callback is not called again.
//
// The display driver owns the capture chip's interrupt sources: as the enabled registrations come to select a
// source or stop selecting it, the source switch is told which of the chip's sources 0-3 to switch on and off
// (the board sets it to write chip 0's interrupt-enable register), so a source nobody listens to stays quiet.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace telvio::sim {

class InterruptHook {
public:
    using Callback = void (*)(std::uint32_t flags, std::uint32_t status, std::uint32_t reserved1,
                              std::uint32_t reserved2);

    static constexpr std::uint32_t kRegister = 0x100;
    static constexpr std::uint32_t kUnregister = 0x101;
    static constexpr std::uint32_t kEnable = 0x102;
    static constexpr std::uint32_t kDisable = 0x103;

    // Results (NTSTATUS values).
    static constexpr std::uint32_t kDone = 0;
    static constexpr std::uint32_t kInvalidParameter = 0xC000000D;
    static constexpr std::uint32_t kNotFound = 0xC0000225;
    static constexpr std::uint32_t kNoRoom = 0xC000009A;
    static constexpr std::size_t kMaxRegistrations = 16;

    struct Registration {
        std::uint32_t mask = 0;
        std::uint32_t callback = 0; // token
        std::uint32_t context = 0;
        bool enabled = false;
        std::uint64_t calls = 0;
    };

    // Told the sources (bits 0-3) to switch on and off, under the hook's lock.
    using SourceSwitch = std::function<void(std::uint32_t on, std::uint32_t off)>;
    void SetSourceSwitch(SourceSwitch sourceSwitch);

    // One operation of the service routine; `request` is the four-word request (null: invalid).
    std::uint32_t Service(std::uint32_t operation, const std::uint32_t* request);

    // At interrupt time: calls the enabled callbacks for these status bits; returns how many were called.
    int Dispatch(std::uint32_t status, int parity);

    std::vector<Registration> RegistrationsForTesting() const;

    // The sources the enabled registrations select (bits 0-3).
    std::uint32_t ServedSources() const;

private:
    Registration* Find(std::uint32_t callback);
    void SwitchSources();

    mutable std::recursive_mutex lock_; // a callback may disable itself from inside the dispatch
    std::vector<Registration> registrations_;
    SourceSwitch switch_;
    std::uint32_t switchedOn_ = 0;
};

} // namespace telvio::sim
