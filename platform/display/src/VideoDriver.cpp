// The display driver's interrupt side: "\Device\Video0" (and "\Device\Video1" for a second card) answers the
// query for its private interrupt interface, and its interrupt routine, connected to the card's capture board's
// line, calls the registered callbacks at every field and lets the board go on once the deferred routines they
// queued have run.
#include "display/videoint.h"

#include "sim/board/BoardConfig.h"
#include "sim/display/Machine.h"
#include "win32/token32.h"

#include <cstring>
#include <mutex>

namespace {

using telvio::sim::Machine;
using telvio::win32::Token32;

// Bounds the name table, g_extensions and the loop in DriverEntry together, so a machine reporting
// more cards still gets only two devices. Raising it needs another device name as well.
constexpr int kCards = 2;
UNICODE_STRING g_deviceNames[kCards] = {RTL_CONSTANT_STRING(VIDEO_DEVICE_NAME),
                                        RTL_CONSTANT_STRING(VIDEO_SECOND_DEVICE_NAME)};

// Lives inside the device object, so it goes away with IoDeleteDevice. Its address is also the
// context clients hand back with each interface call. A null Interrupt means no routine is
// connected, and Unload then skips the disconnect.
struct VideoExtension {
    PKINTERRUPT Interrupt;
    LONG InterfaceReferences;
    int Card; // the machine's display card this device drives
};

// 32-bit handles for the three interface functions, because the interface's fields are too narrow
// for a 64-bit code address. A client turns them back into pointers with Token32::Resolve.
struct Tokens {
    ULONG service = 0;
    ULONG reference = 0;
    ULONG dereference = 0;
};
Tokens g_tokens;
// Indexed by card. An entry must be cleared before its device is deleted, because ExtensionOf
// accepts whatever pointer is still listed here.
VideoExtension* g_extensions[kCards] = {};

// One of this driver's devices, or null for anything else a caller passes as the interface's context.
VideoExtension* ExtensionOf(PVOID context) {
    // Compares addresses without reading through the context, so a stray value is merely no match.
    // Null entries are skipped, so a null context never matches an empty slot.
    for (VideoExtension* e : g_extensions)
        if (e != nullptr && context == e)
            return e;
    return nullptr;
}

// The result is a status squeezed into a ULONG: the checks here answer STATUS_INVALID_PARAMETER,
// and anything past them is answered by the card's hook.
ULONG InterruptService(PVOID context, ULONG operation, PVOID request) {
    Machine* m = Machine::Get();
    VideoExtension* ext = ExtensionOf(context);
    if (m == nullptr || ext == nullptr || m->Card(ext->Card) == nullptr)
        return static_cast<ULONG>(STATUS_INVALID_PARAMETER);
    // Probes the first and the last byte, since a small record can straddle a page boundary with
    // only its first page mapped.
    if (request == nullptr || !MmIsAddressValid(request) ||
        !MmIsAddressValid(static_cast<PUCHAR>(request) + sizeof(VIDEO_INTERRUPT_REQUEST) - 1))
        return static_cast<ULONG>(STATUS_INVALID_PARAMETER);
    return m->Card(ext->Card)->Hook().Service(operation, static_cast<const std::uint32_t*>(request));
}

// Atomic, so simultaneous calls lose no count. An unknown context is ignored, as the function has
// no result to report it with.
void InterfaceReference(PVOID context) {
    if (VideoExtension* ext = ExtensionOf(context))
        __atomic_add_fetch(&ext->InterfaceReferences, 1, __ATOMIC_SEQ_CST);
}

void InterfaceDereference(PVOID context) {
    if (VideoExtension* ext = ExtensionOf(context))
        __atomic_sub_fetch(&ext->InterfaceReferences, 1, __ATOMIC_SEQ_CST);
}

// Registration passes these functions as void*, which drops their types, and clients cast back to
// the interface's types. The check makes a changed signature fail at compile time instead of at
// the call.
static_assert(std::is_same_v<decltype(InterruptService), VIDEO_INTERRUPT_SERVICE> &&
              std::is_same_v<decltype(InterfaceReference), VIDEO_INTERFACE_NOTIFY>);

// FALSE tells the kernel that the interrupt was not this card's, and then no deferred routine is
// queued. The context is the device object that CreateCardDevice gave to IoConnectInterrupt.
BOOLEAN Isr(PKINTERRUPT, PVOID context) {
    auto* device = static_cast<PDEVICE_OBJECT>(context);
    const int card = static_cast<VideoExtension*>(device->DeviceExtension)->Card;
    Machine* m = Machine::Get();
    if (m == nullptr || !m->ServiceInterrupt(card))
        return FALSE;
    // Queued behind the deferred routines the callbacks queued: when it runs, they have.
    IoRequestDpc(device, nullptr, nullptr);
    return TRUE;
}

// Acknowledges only the card whose device queued the routine, so two boards proceed independently.
void InterruptDpc(PKDPC, PDEVICE_OBJECT device, PIRP, PVOID) {
    if (Machine* m = Machine::Get())
        m->InterruptServiced(static_cast<VideoExtension*>(device->DeviceExtension)->Card);
}

// Returns the parameter rather than irp->IoStatus.Status, because the IRP may already be freed
// once IoCompleteRequest returns.
NTSTATUS Complete(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS CreateClose(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Information = 0;
    return Complete(irp, STATUS_SUCCESS);
}

// Another minor function or another GUID gets STATUS_NOT_SUPPORTED. The right GUID with an
// unusable buffer or version gets STATUS_INVALID_PARAMETER, so a caller can tell the two apart.
NTSTATUS Pnp(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MinorFunction != IRP_MN_QUERY_INTERFACE)
        return Complete(irp, STATUS_NOT_SUPPORTED);
    const auto& q = stack->Parameters.QueryInterface;
    if (q.InterfaceType == nullptr || std::memcmp(q.InterfaceType, &GUID_VIDEO_INTERRUPT_INTERFACE, sizeof(GUID)) != 0)
        return Complete(irp, STATUS_NOT_SUPPORTED);
    // A larger buffer or a higher version passes, but the answer keeps this driver's own size and
    // version. The size must be checked before the copy below writes to the caller's buffer.
    if (q.Size < sizeof(VIDEO_INTERRUPT_INTERFACE) || q.Version < VIDEO_INTERRUPT_INTERFACE_VERSION ||
        q.Interface == nullptr)
        return Complete(irp, STATUS_INVALID_PARAMETER);
    auto* ext = static_cast<VideoExtension*>(device->DeviceExtension);
    VIDEO_INTERRUPT_INTERFACE out{};
    out.Size = sizeof(VIDEO_INTERRUPT_INTERFACE);
    out.Version = VIDEO_INTERRUPT_INTERFACE_VERSION;
    // The field has 32 bits and ExtensionOf compares whole pointers, so the round trip holds only
    // for an extension below 4 GB.
    out.Context = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(ext));
    out.InterfaceReference = g_tokens.reference;
    out.InterfaceDereference = g_tokens.dereference;
    out.ServiceRoutine = g_tokens.service;
    std::memcpy(q.Interface, &out, sizeof out);
    InterfaceReference(ext); // a queried interface comes referenced
    irp->IoStatus.Information = 0;
    return Complete(irp, STATUS_SUCCESS);
}

// The card-th capture board on the PCI bus, and its interrupt line.
bool FindBoard(int card, ULONG* line) {
    // Counts matching boards in device-number order. With boards at devices 9 and 11 and card 1,
    // device 9 compares 0 with 1 and raises seen to 1, then device 11 matches. Other devices leave
    // the count alone, because && stops before seen++.
    int seen = 0;
    for (ULONG device = 0; device < PCI_MAX_DEVICES; ++device) {
        PCI_SLOT_NUMBER slot{};
        slot.u.bits.DeviceNumber = device;
        PCI_COMMON_CONFIG config{};
        // HalGetBusData returns the bytes it read, so a short count marks a slot without a usable
        // header.
        if (HalGetBusData(PCIConfiguration, 0, slot.u.AsULONG, &config, PCI_COMMON_HDR_LENGTH) < PCI_COMMON_HDR_LENGTH)
            continue;
        if (config.VendorID == telvio::sim::kVeltraneVendorId &&
            config.DeviceID == telvio::sim::kVeltraneCaptureDeviceId && seen++ == card) {
            *line = config.u.type0.InterruptLine;
            return true;
        }
    }
    return false;
}

// Also the cleanup path of DriverEntry, so it must cope with cards that were never set up.
void Unload(PDRIVER_OBJECT driver) {
    for (VideoExtension*& ext : g_extensions) {
        if (ext != nullptr && ext->Interrupt != nullptr) {
            if (Machine* m = Machine::Get())
                m->ConnectInterruptRoutine(ext->Card, false);
            IoDisconnectInterrupt(ext->Interrupt);
            ext->Interrupt = nullptr;
        }
        ext = nullptr;
    }
    // IoDeleteDevice unlinks the device from the driver's list, so the head moves on until it is
    // null.
    while (driver->DeviceObject != nullptr)
        IoDeleteDevice(driver->DeviceObject);
}

// The device of one card, with its board's interrupt connected when the card has a board.
NTSTATUS CreateCardDevice(PDRIVER_OBJECT driver, Machine& machine, int card) {
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status =
        IoCreateDevice(driver, sizeof(VideoExtension), &g_deviceNames[card], FILE_DEVICE_VIDEO, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    auto* ext = static_cast<VideoExtension*>(device->DeviceExtension);
    // The card number, the table entry and the deferred routine must be in place before the
    // interrupt is connected, because Isr may run at once and uses the number and the DPC.
    ext->Card = card;
    g_extensions[card] = ext;
    IoInitializeDpcRequest(device, InterruptDpc);
    ULONG line = 0;
    // A card without a board still gets its device and can answer the interface query; its
    // Interrupt simply stays null.
    if (machine.BoardOf(card) != nullptr && FindBoard(card, &line)) {
        KIRQL irql = 0;
        KAFFINITY affinity = 0;
        ULONG vector = HalGetInterruptVector(PCIBus, 0, line, line, &irql, &affinity);
        status = IoConnectInterrupt(&ext->Interrupt, Isr, device, nullptr, vector, irql, irql, Latched, FALSE, affinity,
                                    FALSE);
        if (!NT_SUCCESS(status)) {
            DbgPrint("vtvideo: cannot connect the capture board's interrupt (line %u): 0x%08X\n", line,
                     static_cast<unsigned>(status));
            // Cleared first, so that the Unload call in DriverEntry does not read an extension
            // deleted with its device.
            g_extensions[card] = nullptr;
            IoDeleteDevice(device);
            return status;
        }
        machine.ConnectInterruptRoutine(card, true);
    }
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

// The tokens outlive Unload, so a second DriverEntry in the same loaded image reuses them instead
// of registering again.
void RegisterTokens() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_tokens.service = Token32::Register(reinterpret_cast<void*>(&InterruptService));
        g_tokens.reference = Token32::Register(reinterpret_cast<void*>(&InterfaceReference));
        g_tokens.dereference = Token32::Register(reinterpret_cast<void*>(&InterfaceDereference));
    });
}

} // namespace

// Tokens are registered before any device exists, so no query can be answered with zero tokens.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING) {
    Machine& machine = Machine::PowerOn();
    RegisterTokens();
    DriverObject->MajorFunction[IRP_MJ_CREATE] = CreateClose;
    DriverObject->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
    DriverObject->MajorFunction[IRP_MJ_CLEANUP] = CreateClose;
    DriverObject->MajorFunction[IRP_MJ_PNP] = Pnp;
    DriverObject->DriverUnload = Unload;
    for (int card = 0; card < machine.CardCount() && card < kCards; ++card) {
        // The kernel does not call DriverUnload after a failed DriverEntry, so devices already
        // made for earlier cards are removed here.
        if (NTSTATUS status = CreateCardDevice(DriverObject, machine, card); !NT_SUCCESS(status)) {
            Unload(DriverObject);
            return status;
        }
    }
    return STATUS_SUCCESS;
}
