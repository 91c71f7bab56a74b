// A small driver for the kernel's tests, written the way drivers are: built as the main test driver, and with
// TEST_DRIVER_PEER as the peer that answers internal requests.
#include "TestDriverInterface.h"

namespace {

#ifdef TEST_DRIVER_PEER
// Serves test requests as a driver whose per-device state sits in the device extension.
// DriverEntry creates the devices and fills the dispatch table; DeviceControl then answers at
// once, queues the IRP, or passes work to the peer driver. Queued IRPs belong to the list under
// the cancel spin lock until the timer DPC or the cancel routine takes them out. Interrupts run
// from Isr to InterruptDpc to SynchronizedWithIsr, each leaving a letter in the log and its IRQL
// in the statistics. An IRP is not touched after it has been completed.
UNICODE_STRING g_deviceName = RTL_CONSTANT_STRING(u"\\Device\\TestPeer0");
UNICODE_STRING g_linkName = RTL_CONSTANT_STRING(u"\\DosDevices\\TESTPEER");
#else
UNICODE_STRING g_deviceName = RTL_CONSTANT_STRING(u"\\Device\\TestDev0");
UNICODE_STRING g_linkName = RTL_CONSTANT_STRING(u"\\DosDevices\\TESTDEV");
// Must match the device name in the peer build, since the peer is opened by this name.
UNICODE_STRING g_peerName = RTL_CONSTANT_STRING(u"\\Device\\TestPeer0");
UNICODE_STRING g_exclusiveName = RTL_CONSTANT_STRING(u"\\Device\\TestExcl0");
UNICODE_STRING g_exclusiveLink = RTL_CONSTANT_STRING(u"\\DosDevices\\TESTEXCL");
#endif

// One per device. IoCreateDevice allocates it zeroed, so the log starts empty, the counters start
// at 0 and interrupt starts as null.
struct Extension {
    KSPIN_LOCK lock; // the statistics
    TestStats stats;
    // Index of the next free byte in stats.log.
    ULONG logLength;
    LIST_ENTRY pending; // under the cancel spin lock
    KTIMER timer;
    KDPC timerDpc;
    // Null while no interrupt is connected. Connecting, disconnecting and unloading all decide by
    // this.
    PKINTERRUPT interrupt;
    volatile ULONG* statusRegister;
    KDPC queryDpc;
    // Room for 160 characters, 320 bytes. The length below is in bytes, and no terminator is
    // stored.
    WCHAR registryPath[160];
    USHORT registryPathLength;
};

Extension* ExtensionOf(PDEVICE_OBJECT device) {
    return static_cast<Extension*>(device->DeviceExtension);
}

// Callers range from dispatch routines to the ISR, so the way to take the lock depends on the
// current IRQL. Below DISPATCH_LEVEL the lock call raises the level and saves the old one; from
// there up the variant that leaves the IRQL alone is used.
void Log(Extension* e, char event) {
    KIRQL old = KeGetCurrentIrql();
    if (old < DISPATCH_LEVEL)
        KeAcquireSpinLock(&e->lock, &old);
    else
        KeAcquireSpinLockAtDpcLevel(&e->lock);
    // The last byte is never written, so the log stays null-terminated. Once it is full, further
    // letters are dropped, but the counters below still go up.
    if (e->logLength + 1 < sizeof e->stats.log)
        e->stats.log[e->logLength++] = event;
    switch (event) {
    case 'C':
        e->stats.creates++;
        break;
    case 'U':
        e->stats.cleanups++;
        break;
    case 'X':
        e->stats.closes++;
        break;
    default:
        break;
    }
    // old still holds the level on entry, because KeAcquireSpinLock stores that same value, so the
    // release takes the same branch as the acquire.
    if (old < DISPATCH_LEVEL)
        KeReleaseSpinLock(&e->lock, old);
    else
        KeReleaseSpinLockFromDpcLevel(&e->lock);
}

// The status is returned from the argument, because the IRP may be gone once IoCompleteRequest has
// been called. For buffered requests, information is also the number of bytes copied back to the
// caller.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Entered with the cancel spin lock held. The IRP is unlinked under it, and the lock is released
// at the IRQL saved in the IRP before logging and completing, so neither runs with that lock held.
void CancelPending(PDEVICE_OBJECT device, PIRP irp) {
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    InterlockedDecrement(reinterpret_cast<LONG*>(&ExtensionOf(device)->stats.pending));
    IoReleaseCancelSpinLock(irp->CancelIrql);
    Log(ExtensionOf(device), 'K');
    Complete(irp, STATUS_CANCELLED, 0);
}

// Returns STATUS_PENDING if the IRP was queued. Otherwise the IRP has already been completed as
// cancelled and the caller must not use it again.
NTSTATUS QueuePending(Extension* e, PIRP irp, ULONG kind) {
    KIRQL old;
    IoAcquireCancelSpinLock(&old);
    // An IRP cancelled before its cancel routine was set would never have that routine called, and
    // would stay in the queue for good.
    if (irp->Cancel) {
        IoReleaseCancelSpinLock(old);
        return Complete(irp, STATUS_CANCELLED, 0);
    }
    // Remembers the control code, so DequeuePending can tell timer requests from cancellable ones
    // in the shared list.
    irp->Tail.Overlay.DriverContext[0] = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(kind));
    InterlockedIncrement(reinterpret_cast<LONG*>(&e->stats.pending));
    // Cancelling needs the cancel spin lock held here, so CancelPending cannot run before the
    // entry is linked and the count raised.
    IoSetCancelRoutine(irp, CancelPending);
    IoMarkIrpPending(irp);
    InsertTailList(&e->pending, &irp->Tail.Overlay.ListEntry);
    IoReleaseCancelSpinLock(old);
    return STATUS_PENDING;
}

// Takes the first pending IRP of a kind out of the queue, unless it is being cancelled.
PIRP DequeuePending(Extension* e, ULONG kind) {
    KIRQL old;
    IoAcquireCancelSpinLock(&old);
    for (PLIST_ENTRY entry = e->pending.Flink; entry != &e->pending; entry = entry->Flink) {
        PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
        if (irp->Tail.Overlay.DriverContext[0] != reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(kind)))
            continue;
        // Clearing the routine claims the IRP: a non-null result means that cancellation can no
        // longer take it. On null the entry stays linked, since CancelPending unlinks it.
        if (IoSetCancelRoutine(irp, nullptr) == nullptr)
            continue; // its cancel routine runs
        RemoveEntryList(entry);
        InterlockedDecrement(reinterpret_cast<LONG*>(&e->stats.pending));
        IoReleaseCancelSpinLock(old);
        return irp;
    }
    IoReleaseCancelSpinLock(old);
    return nullptr;
}

// The peer pends interface queries and answers them from this DPC.
void QueryDpc(PKDPC, PVOID context, PVOID argument, PVOID) {
    auto* device = static_cast<PDEVICE_OBJECT>(context);
    auto* irp = static_cast<PIRP>(argument);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // This points to the sender's own structure, so it must be filled before Complete. Completion
    // wakes the sender, which then reads it and returns.
    PINTERFACE wanted = stack->Parameters.QueryInterface.Interface;
    wanted->Size = sizeof(INTERFACE);
    wanted->Version = stack->Parameters.QueryInterface.Version;
    // The sender compares this with the peer's device object to see who answered.
    wanted->Context = device;
    Complete(irp, STATUS_SUCCESS, 0);
}

void TimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* e = static_cast<Extension*>(context);
    // Null when the request was cancelled before the timer fired.
    PIRP irp = DequeuePending(e, IOCTL_TEST_PEND_TIMER);
    if (irp == nullptr)
        return;
    *static_cast<PULONG>(irp->AssociatedIrp.SystemBuffer) = 0x1234;
    Complete(irp, STATUS_SUCCESS, sizeof(ULONG));
}

// Run by KeSynchronizeExecution with the interrupt's spin lock held and at its synchronize IRQL,
// so it cannot overlap Isr on another processor.
BOOLEAN SynchronizedWithIsr(PVOID context) {
    auto* e = static_cast<Extension*>(context);
    e->stats.syncIrql = KeGetCurrentIrql();
    Log(e, 'S');
    return TRUE;
}

void InterruptDpc(PKDPC, PDEVICE_OBJECT device, PIRP, PVOID context) {
    Extension* e = ExtensionOf(device);
    e->stats.dpcCount++;
    e->stats.dpcIrql = KeGetCurrentIrql();
    // The status travels in the context argument, because Isr has already cleared the register by
    // the time this runs.
    e->stats.lastStatus = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(context));
    Log(e, 'D');
    KeSynchronizeExecution(e->interrupt, SynchronizedWithIsr, e);
}

// A zero status means the device did not interrupt, and FALSE tells the kernel so. Otherwise the
// register is cleared first, then the DPC is requested with the value read.
BOOLEAN Isr(PKINTERRUPT, PVOID context) {
    auto* device = static_cast<PDEVICE_OBJECT>(context);
    Extension* e = ExtensionOf(device);
    ULONG status = READ_REGISTER_ULONG(e->statusRegister);
    if (status == 0)
        return FALSE;
    WRITE_REGISTER_ULONG(e->statusRegister, 0);
    e->stats.isrCount++;
    e->stats.isrIrql = KeGetCurrentIrql();
    Log(e, 'I');
    // A DPC that is still queued is not queued a second time, so isrCount can run ahead of
    // dpcCount.
    IoRequestDpc(device, nullptr, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(status)));
    return TRUE;
}

NTSTATUS CreateCloseCleanup(PDEVICE_OBJECT device, PIRP irp) {
    // Read before Complete, after which the stack location may no longer be valid.
    UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
    Log(ExtensionOf(device), major == IRP_MJ_CREATE ? 'C' : major == IRP_MJ_CLEANUP ? 'U' : 'X');
    return Complete(irp, STATUS_SUCCESS, 0);
}

// Returns each input byte plus one, wrapping at 255: 01 FF becomes 02 00. In and out may be the
// same buffer, as in the buffered case, since each byte is read before its own place is written.
NTSTATUS Echo(PUCHAR in, ULONG inLength, PUCHAR out, ULONG outLength, PIRP irp) {
    if (outLength < inLength)
        return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    for (ULONG i = 0; i < inLength; ++i)
        out[i] = static_cast<UCHAR>(in[i] + 1);
    return Complete(irp, STATUS_SUCCESS, inLength);
}

#ifndef TEST_DRIVER_PEER
// Lives on the stack of QueryPeerInterface, which must therefore wait for done before it returns.
struct QueryContext {
    KEVENT done;
    KIRQL irql;
    bool deviceWasNull;
};

// Called when the peer completes the IRP. The event is set last, because the waiter reads the
// other two fields as soon as it wakes. The device is null when the sender reserved no stack
// location of its own.
NTSTATUS QueryCompleted(PDEVICE_OBJECT device, PIRP, PVOID context) {
    auto* q = static_cast<QueryContext*>(context);
    q->irql = KeGetCurrentIrql();
    q->deviceWasNull = device == nullptr;
    KeSetEvent(&q->done, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED; // the IRP is ours again
}

// Sends a query IRP built by hand and reports how it went in result. STATUS_SUCCESS here means
// that the query was sent and came back; whether the peer accepted it is in finalStatus.
NTSTATUS QueryPeerInterface(TestQueryResult* result) {
    PFILE_OBJECT file;
    PDEVICE_OBJECT peer;
    // The file object reference keeps the peer open, so each later exit has to drop it.
    NTSTATUS status = IoGetDeviceObjectPointer(&g_peerName, FILE_ALL_ACCESS, &file, &peer);
    if (!NT_SUCCESS(status))
        return status;
    PIRP irp = IoAllocateIrp(peer->StackSize, FALSE);
    if (irp == nullptr) {
        ObDereferenceObject(file);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    INTERFACE wanted{};
    QueryContext context{};
    KeInitializeEvent(&context.done, NotificationEvent, FALSE);
    // A driver that does not handle a PnP request leaves this status as it is, so it must say not
    // supported beforehand.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_PNP;
    stack->MinorFunction = IRP_MN_QUERY_INTERFACE;
    stack->Parameters.QueryInterface.InterfaceType = &kTestInterfaceGuid;
    stack->Parameters.QueryInterface.Size = sizeof wanted;
    stack->Parameters.QueryInterface.Version = 1;
    stack->Parameters.QueryInterface.Interface = &wanted;
    // The three TRUEs call the routine on success, error and cancel, so the wait below ends
    // whatever the outcome.
    IoSetCompletionRoutine(irp, QueryCompleted, &context, TRUE, TRUE, TRUE);
    // Keeps the immediate result apart from the final one: the peer returns STATUS_PENDING here
    // and completes with STATUS_SUCCESS later from its DPC.
    result->callStatus = IoCallDriver(peer, irp);
    KeWaitForSingleObject(&context.done, Executive, KernelMode, FALSE, nullptr);
    // Read before IoFreeIrp. The IRP still exists because the completion routine stopped its
    // completion.
    result->finalStatus = irp->IoStatus.Status;
    IoFreeIrp(irp);
    result->size = wanted.Size;
    result->version = wanted.Version;
    result->contextIsPeer = wanted.Context == peer;
    result->completionRanAt = context.irql;
    result->completionDeviceWasNull = context.deviceWasNull;
    ObDereferenceObject(file);
    return STATUS_SUCCESS;
}

NTSTATUS CallPeer(ULONG value, PULONG answer) {
    PFILE_OBJECT file;
    PDEVICE_OBJECT peer;
    NTSTATUS status = IoGetDeviceObjectPointer(&g_peerName, FILE_ALL_ACCESS, &file, &peer);
    if (!NT_SUCCESS(status))
        return status;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb;
    // TRUE makes this an internal device control, which arrives at the peer's
    // InternalDeviceControl. The I/O manager frees an IRP built this way, so there is no IoFreeIrp
    // here.
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_TEST_PEER_DOUBLE, peer, &value, sizeof value, answer, sizeof *answer,
                                             TRUE, &event, &iosb);
    if (irp == nullptr) {
        ObDereferenceObject(file);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    status = IoCallDriver(peer, irp);
    // The event and iosb are on this stack, so a pending request must finish before returning.
    // Otherwise the returned status is already final.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    ObDereferenceObject(file);
    return status;
}
#endif

NTSTATUS DeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    Extension* e = ExtensionOf(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    // For buffered requests this holds both input and output, so input must be read before output
    // is written over it.
    auto* system = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
    switch (code) {
    case IOCTL_TEST_ECHO_BUFFERED:
        return Echo(system, inLength, system, outLength, irp);
    // Input comes in the system buffer and output goes through the MDL, which is null when the
    // caller gave no output buffer.
    case IOCTL_TEST_ECHO_OUT_DIRECT: {
        if (irp->MdlAddress == nullptr)
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        auto* out = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
        return Echo(system, inLength, out, MmGetMdlByteCount(irp->MdlAddress), irp);
    }
    case IOCTL_TEST_COMPARE_IN_DIRECT: {
        if (irp->MdlAddress == nullptr)
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        auto* data = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
        // Counts the matching bytes from the start and returns that number as the information:
        // buffers that first differ at index 3 give 3. A mismatch is still a success.
        ULONG n = 0;
        while (n < inLength && n < MmGetMdlByteCount(irp->MdlAddress) && data[n] == system[n])
            ++n;
        return Complete(irp, STATUS_SUCCESS, n);
    }
    case IOCTL_TEST_ECHO_NEITHER: {
        auto* in = static_cast<PUCHAR>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
        auto* out = static_cast<PUCHAR>(irp->UserBuffer);
        NTSTATUS status = STATUS_SUCCESS;
        __try {
            // Kernel callers may pass kernel addresses, which the probes would refuse, so just
            // user-mode requests are probed.
            if (irp->RequestorMode != KernelMode) {
                ProbeForRead(in, inLength, 1);
                ProbeForWrite(out, outLength, 1);
            }
        } __except (EXCEPTION_EXECUTE_HANDLER) {
            status = GetExceptionCode();
        }
        if (!NT_SUCCESS(status))
            return Complete(irp, status, 0);
        return Echo(in, inLength, out, outLength, irp);
    }
    case IOCTL_TEST_PEND_TIMER: {
        // Checked before queuing, because TimerDpc writes a ULONG without looking at the length.
        if (outLength < sizeof(ULONG))
            return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        NTSTATUS status = QueuePending(e, irp, code);
        // The timer starts only if the IRP is in the queue; in the other case QueuePending has
        // completed it.
        if (status == STATUS_PENDING) {
            LARGE_INTEGER due;
            // A negative due time is relative, in units of 100 ns: -100000 is 10 ms from now.
            due.QuadPart = -10 * 10000; // 10 ms
            KeSetTimer(&e->timer, due, &e->timerDpc);
        }
        return status;
    }
    case IOCTL_TEST_PEND_CANCELLABLE:
        // Nothing dequeues this kind, so the request stays pending until it is cancelled.
        return QueuePending(e, irp, code);
    case IOCTL_TEST_STATS: {
        if (outLength < sizeof(TestStats))
            return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        KIRQL old;
        // Held over the copy so that Log cannot change the text or its counters halfway through.
        KeAcquireSpinLock(&e->lock, &old);
        std::memcpy(system, &e->stats, sizeof(TestStats));
        KeReleaseSpinLock(&e->lock, old);
        return Complete(irp, STATUS_SUCCESS, sizeof(TestStats));
    }
    case IOCTL_TEST_REGISTRY_PATH:
        if (outLength < e->registryPathLength)
            return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        std::memcpy(system, e->registryPath, e->registryPathLength);
        return Complete(irp, STATUS_SUCCESS, e->registryPathLength);
#ifndef TEST_DRIVER_PEER
    case IOCTL_TEST_CALL_PEER: {
        if (inLength != sizeof(ULONG) || outLength != sizeof(ULONG))
            return Complete(irp, STATUS_INVALID_BUFFER_SIZE, 0);
        // The answer goes to a local first, because system still holds the input. After a failure
        // the information is 0, so nothing is copied back.
        ULONG answer = 0;
        NTSTATUS status = CallPeer(*reinterpret_cast<PULONG>(system), &answer);
        *reinterpret_cast<PULONG>(system) = answer;
        return Complete(irp, status, NT_SUCCESS(status) ? sizeof(ULONG) : 0);
    }
    case IOCTL_TEST_QUERY_PEER_INTERFACE: {
        if (outLength != sizeof(TestQueryResult))
            return Complete(irp, STATUS_INVALID_BUFFER_SIZE, 0);
        NTSTATUS status = QueryPeerInterface(reinterpret_cast<TestQueryResult*>(system));
        return Complete(irp, status, NT_SUCCESS(status) ? sizeof(TestQueryResult) : 0);
    }
#endif
    case IOCTL_TEST_CONNECT_INTERRUPT: {
        if (inLength != sizeof(TestInterruptSetup) || e->interrupt != nullptr)
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        auto* setup = reinterpret_cast<TestInterruptSetup*>(system);
        // Set before connecting, because Isr reads the register as soon as an interrupt arrives.
        e->statusRegister = reinterpret_cast<volatile ULONG*>(static_cast<ULONG_PTR>(setup->statusRegister));
        KIRQL irql;
        KAFFINITY affinity;
        ULONG vector = HalGetInterruptVector(PCIBus, 0, setup->line, setup->line, &irql, &affinity);
        if (vector == 0)
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        // The same irql serves as interrupt level and synchronize level, so SynchronizedWithIsr
        // runs at the level of Isr.
        NTSTATUS status = IoConnectInterrupt(&e->interrupt, Isr, device, nullptr, vector, irql, irql, Latched, FALSE,
                                             affinity, FALSE);
        return Complete(irp, status, 0);
    }
    case IOCTL_TEST_DISCONNECT_INTERRUPT:
        if (e->interrupt == nullptr)
            return Complete(irp, STATUS_INVALID_DEVICE_STATE, 0);
        IoDisconnectInterrupt(e->interrupt);
        // Cleared so that a new connect is accepted and Unload does not disconnect a second time.
        e->interrupt = nullptr;
        return Complete(irp, STATUS_SUCCESS, 0);
    case IOCTL_TEST_WRITE_ACCESS:
        return Complete(irp, STATUS_SUCCESS, 0);
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

#ifdef TEST_DRIVER_PEER
// Accepts just a query for the test interface with room for an INTERFACE, and lets QueryDpc answer
// it later.
NTSTATUS Pnp(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MinorFunction != IRP_MN_QUERY_INTERFACE ||
        std::memcmp(stack->Parameters.QueryInterface.InterfaceType, &kTestInterfaceGuid, sizeof(GUID)) != 0 ||
        stack->Parameters.QueryInterface.Size < sizeof(INTERFACE)) {
        NTSTATUS status = irp->IoStatus.Status; // not ours: left as the sender set it
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    // Marked before the DPC is queued, since the DPC may complete the IRP before this routine
    // returns. A marked IRP must also be answered with STATUS_PENDING.
    IoMarkIrpPending(irp);
    KeInsertQueueDpc(&ExtensionOf(device)->queryDpc, irp, nullptr);
    return STATUS_PENDING;
}

#endif

// Doubles the ULONG in place in the buffer shared by input and output. The result wraps at 32
// bits: 0x80000001 becomes 2.
NTSTATUS InternalDeviceControl(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_TEST_PEER_DOUBLE ||
        stack->Parameters.DeviceIoControl.InputBufferLength != sizeof(ULONG) ||
        stack->Parameters.DeviceIoControl.OutputBufferLength != sizeof(ULONG))
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    auto* value = static_cast<PULONG>(irp->AssociatedIrp.SystemBuffer);
    *value *= 2;
    return Complete(irp, STATUS_SUCCESS, sizeof(ULONG));
}

// The links go first, so the devices can no longer be opened through them while they are being
// removed.
void Unload(PDRIVER_OBJECT driver) {
    IoDeleteSymbolicLink(&g_linkName);
#ifndef TEST_DRIVER_PEER
    IoDeleteSymbolicLink(&g_exclusiveLink);
#endif
    // IoDeleteDevice takes the device off the driver's list, so the head moves on and the loop
    // ends at null.
    while (PDEVICE_OBJECT device = driver->DeviceObject) {
        Extension* e = ExtensionOf(device);
        // The timer lives in the extension, which goes away with the device, so it is cancelled
        // first.
        KeCancelTimer(&e->timer);
        if (e->interrupt != nullptr)
            IoDisconnectInterrupt(e->interrupt);
        IoDeleteDevice(device);
    }
}

// Creates a device with its link and prepares its extension. On failure nothing is left behind,
// which DriverEntry relies on when it cleans up.
NTSTATUS CreateDevice(PDRIVER_OBJECT driver, PUNICODE_STRING name, PUNICODE_STRING link, BOOLEAN exclusive,
                      PUNICODE_STRING registryPath) {
    PDEVICE_OBJECT device;
    NTSTATUS status = IoCreateDevice(driver, sizeof(Extension), name, FILE_DEVICE_UNKNOWN, 0, exclusive, &device);
    if (!NT_SUCCESS(status))
        return status;
    status = IoCreateSymbolicLink(link, name);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    device->Flags |= DO_BUFFERED_IO;
    Extension* e = ExtensionOf(device);
    KeInitializeSpinLock(&e->lock);
    InitializeListHead(&e->pending);
    KeInitializeTimer(&e->timer);
    // This DPC gets the extension while the query DPC gets the device, matching the casts in the
    // two routines.
    KeInitializeDpc(&e->timerDpc, TimerDpc, e);
    KeInitializeDpc(&e->queryDpc, QueryDpc, device);
    IoInitializeDpcRequest(device, InterruptDpc);
    // A longer path is cut to 320 bytes.
    USHORT length = registryPath->Length < sizeof e->registryPath ? registryPath->Length : sizeof e->registryPath;
    std::memcpy(e->registryPath, registryPath->Buffer, length);
    e->registryPathLength = length;
    return STATUS_SUCCESS;
}

} // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
    NTSTATUS status = CreateDevice(DriverObject, &g_deviceName, &g_linkName, FALSE, RegistryPath);
#ifndef TEST_DRIVER_PEER
    if (NT_SUCCESS(status)) {
        status = CreateDevice(DriverObject, &g_exclusiveName, &g_exclusiveLink, TRUE, RegistryPath);
        if (!NT_SUCCESS(status)) {
            IoDeleteSymbolicLink(&g_linkName);
            // The failed call has removed its own device, so the head of the list is the first
            // one. Unload is not called when DriverEntry fails, so the cleanup has to happen here.
            IoDeleteDevice(DriverObject->DeviceObject);
        }
    }
#endif
    if (!NT_SUCCESS(status))
        return status;
    DriverObject->MajorFunction[IRP_MJ_CREATE] = CreateCloseCleanup;
    DriverObject->MajorFunction[IRP_MJ_CLOSE] = CreateCloseCleanup;
    DriverObject->MajorFunction[IRP_MJ_CLEANUP] = CreateCloseCleanup;
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
    DriverObject->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = InternalDeviceControl;
#ifdef TEST_DRIVER_PEER
    DriverObject->MajorFunction[IRP_MJ_PNP] = Pnp;
#endif
    DriverObject->DriverUnload = Unload;
    return STATUS_SUCCESS;
}
