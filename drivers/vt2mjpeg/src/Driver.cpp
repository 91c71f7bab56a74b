// The MJPEG driver's device ("\Device\vtmjpeg20", "\\.\DOZEREZ2", exclusive) and the dispatch of its
// I/O-control codes: exact lengths, the board handle resolved through the board-control driver, the caller's
// data locked for the operation, and the operations' results as completion statuses.
#include "internal.h"

#include "display/pellix.h"
#include "drvsupport/CallerBuffer.h"

// Each I/O-control request passes through two stages. DeviceControl checks the code and input
// length, resolves the board handle and takes a reference on the board, then BoardControl locks
// the caller's data, runs the operation and completes the request, except for a queued buffer that
// stays pending. The reference is dropped once BoardControl returns. Cleanup and Unload both
// release the boards through repeated Uninitialize calls. g_extension is set near the end of
// DriverEntry, after the steps that can fail, and Unload releases boards only while it is
// non-null.
DEVICE_EXTENSION* g_extension = nullptr;

namespace {

UNICODE_STRING g_deviceName = RTL_CONSTANT_STRING(VT2MJPEG_DEVICE_NAME_TEXT);
UNICODE_STRING g_linkName = RTL_CONSTANT_STRING(VT2MJPEG_LINK_NAME);

// Returns the status it was given, so a dispatch routine can complete and return in one statement.
// The request belongs to the I/O manager after IoCompleteRequest, so callers must not touch it
// afterwards. For buffered codes, information is the number of bytes copied back to the caller.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// An operation's result is the request's completion status as it is: its codes are success statuses, so the
// request itself succeeds and a caller that needs the code reads it from the request's completion. Results
// of the engine's own and of a data length the operation does not take are result 1.
NTSTATUS StatusOf(ULONG result) {
    // The listed results pass through by number, so a full queue completes with status 9. Anything
    // else becomes 1: kMjpegBadLength (0x10001) and kMjpegEngineSetUp (1247) both end up as 1.
    switch (result) {
    case kMjpegDone:
    case kMjpegFailed:
    case kMjpegNoInput:
    case kMjpegQueueFull:
    case kMjpegNoHardware:
    case kMjpegBadData:
        return static_cast<NTSTATUS>(result);
    default:
        return static_cast<NTSTATUS>(kMjpegFailed);
    }
}

// InputLength is an exact match, not a minimum; BoardControl relies on that when it casts the
// system buffer to a record.
struct CODE_ENTRY {
    ULONG Code;
    ULONG InputLength;
};
// A code missing from this table is refused before any board is looked up. The lengths follow the
// three input shapes: 4 for a bare board handle, 12 for MJPEG_HEADER, 20 for MJPEG_INIT_RECORD.
constexpr CODE_ENTRY kCodes[] = {{MJPEG_GET_AREA_SIZE, 4},
                                 {MJPEG_INITIALIZE, 20},
                                 {MJPEG_UNINITIALIZE, 4},
                                 {MJPEG_INITIALIZE_2, 20},
                                 {MJPEG_UNINITIALIZE_2, 4},
                                 {MJPEG_RESET_CODEC, 12},
                                 {MJPEG_MOVE_CODE_BUFFER, 20},
                                 {MJPEG_SUSPEND, 4},
                                 {MJPEG_RESUME, 20},
                                 {MJPEG_SET_BUS_TIMING, 12},
                                 {MJPEG_QUEUE_BUFFER, 12},
                                 {MJPEG_PREPARE, 12},
                                 {MJPEG_STOP, 12},
                                 {MJPEG_FLUSH, 12},
                                 {MJPEG_INIT_CODEC, 12},
                                 {MJPEG_PAUSE, 12},
                                 {MJPEG_RESET_PARAMS, 12},
                                 {MJPEG_START, 12},
                                 {MJPEG_HALT, 12},
                                 {MJPEG_GET_PARAMS, 12},
                                 {MJPEG_SET_PARAMS, 12},
                                 {MJPEG_MOVE_CODE_BUFFER_2, 12},
                                 {MJPEG_GET_FIELD_COUNT, 12},
                                 {MJPEG_SET_COUNTERS, 12},
                                 {MJPEG_SET_TIME_BASE, 12},
                                 {MJPEG_GET_STATISTICS, 12},
                                 {MJPEG_READ_CODEC_REG, 12},
                                 {MJPEG_WRITE_CODEC_REG, 12},
                                 {MJPEG_DUMP_CODEC, 12}};

// The largest data each header code takes, and whether the operation writes it.
struct DATA_RULE {
    ULONG Code;
    ULONG MaxLength;
    bool Writes;
};
// A header code without an entry here has its data address ignored and nothing locked.
// MJPEG_DUMP_CODEC is marked as not writing because its data is just the address of the buffer to
// fill, which is locked separately.
constexpr DATA_RULE kData[] = {
    {MJPEG_SET_BUS_TIMING, 4, false},  {MJPEG_FLUSH, 4, false},         {MJPEG_PAUSE, 4, false},
    {MJPEG_START, 4, false},           {MJPEG_GET_PARAMS, 220, true},   {MJPEG_SET_PARAMS, 220, false},
    {MJPEG_GET_FIELD_COUNT, 4, true},  {MJPEG_SET_COUNTERS, 8, false},  {MJPEG_SET_TIME_BASE, 4, false},
    {MJPEG_GET_STATISTICS, 136, true}, {MJPEG_READ_CODEC_REG, 8, true}, {MJPEG_WRITE_CODEC_REG, 8, false},
    {MJPEG_DUMP_CODEC, 4, false},      {MJPEG_QUEUE_BUFFER, 148, true}, {MJPEG_MOVE_CODE_BUFFER_2, 20, false}};

// Turns a caller's handle into a board record, or null. The mark is compared before the published
// routine pointer is used, so a device extension of another layout is not called into. A board
// whose AreaD or AreaA is still 0 counts as unresolved.
BOARD_RECORD* Resolve(DEVICE_EXTENSION* e, ULONG handle) {
    if (e->ControlDevice == nullptr || handle == 0)
        return nullptr;
    auto* published = static_cast<VT2CTRL_PUBLISHED*>(e->ControlDevice->DeviceExtension);
    if (published == nullptr || published->Mark != kVt2ctrlExtensionMark)
        return nullptr;
    auto* resolve = Routine<VT2CTRL_RESOLVE_BOARD>(published->ResolveBoard);
    BOARD_RECORD* board = resolve != nullptr ? resolve(handle) : nullptr;
    if (board == nullptr || board->AreaD == 0 || board->AreaA == 0)
        return nullptr;
    return board;
}

// The caller's data, locked for the operation's access over exactly its length.
bool LockData(ULONG address, ULONG length, bool writes, KPROCESSOR_MODE mode, LOCKED_BUFFER* out) {
    return NT_SUCCESS(LockCallerBuffer(address, length, mode, writes ? IoWriteAccess : IoReadAccess, out));
}

// Clearing the record after the unlock keeps a stale mapping or MDL pointer from being used again.
void Unlock(LOCKED_BUFFER& l) {
    UnlockCallerBuffer(l.Mdl);
    l = LOCKED_BUFFER{};
}

NTSTATUS CreateClose(PDEVICE_OBJECT, PIRP irp) {
    return Complete(irp, STATUS_SUCCESS, 0);
}

// Closing the (exclusive) handle: queued buffers complete cancelled, the caller's counters are let go and what
// the handle initialised is released.
void ReleaseBoard(BOARD_RECORD* board) {
    if (board->AreaD == 0)
        return;
    // The queues are emptied first, while the board is still initialised; the loop then repeats
    // until the open count is 0, so it depends on Uninitialize lowering that count.
    CleanupQueues(board);
    while (AreaOf(board)->Control.OpenCount != 0)
        Uninitialize(board);
}

// This work belongs to cleanup rather than close: a pending request holds a reference on the file
// object, so close would not arrive until the queued buffers had completed, and they are cancelled
// here.
NTSTATUS Cleanup(PDEVICE_OBJECT, PIRP irp) {
    ForEachServedBoard(&ReleaseBoard);
    return Complete(irp, STATUS_SUCCESS, 0);
}

// Holds the board record through vt2ctrl's board service table (slots 9 and 10) while a request uses it, so
// that a record freed by vt2ctrl meanwhile stays until the request is done.
ULONG UseBoard(BOARD_RECORD* board, ULONG slot) {
    // A missing service table or slot gives 1, which DeviceControl takes as a failed reference and
    // refuses the request.
    auto* services = reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(board->BoardServices));
    auto* use = services != nullptr ? Routine<VT2CTRL_BOARD_USE>(services[slot]) : nullptr;
    return use != nullptr ? use(board) : 1;
}

NTSTATUS BoardControl(DEVICE_EXTENSION* e, PIRP irp, BOARD_RECORD* board);

NTSTATUS DeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    auto* e = static_cast<DEVICE_EXTENSION*>(device->DeviceExtension);
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = s->Parameters.DeviceIoControl.IoControlCode;
    const ULONG in = s->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outLength = s->Parameters.DeviceIoControl.OutputBufferLength;
    irp->IoStatus.Information = 0;
    const CODE_ENTRY* entry = nullptr;
    for (const CODE_ENTRY& c : kCodes)
        if (c.Code == code)
            entry = &c;
    if (entry == nullptr)
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    // MJPEG_GET_AREA_SIZE also needs an output length of exactly 4, since it returns one dword
    // through the shared system buffer.
    if (in != entry->InputLength || (code == MJPEG_GET_AREA_SIZE && outLength != 4))
        return Complete(irp, STATUS_INVALID_BUFFER_SIZE, 0);
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    if (code == MJPEG_GET_AREA_SIZE) {
        *static_cast<PULONG>(buffer) = kMjpegAreaSize;
        return Complete(irp, STATUS_SUCCESS, 4);
    }
    // Every code in kCodes takes at least 4 bytes and its input begins with the board handle, so
    // this one read serves all the input shapes.
    BOARD_RECORD* board = Resolve(e, *static_cast<PULONG>(buffer));
    if (board == nullptr || UseBoard(board, kServiceReference) != 0)
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    // The request may already be completed or queued when this returns, so the status is kept in a
    // local and only the board is used afterwards.
    const NTSTATUS status = BoardControl(e, irp, board);
    UseBoard(board, kServiceRelease);
    return status;
}

// Expects a referenced board and an input length already checked by DeviceControl. Each path
// either completes the request or returns STATUS_PENDING for one that has been queued.
NTSTATUS BoardControl(DEVICE_EXTENSION* e, PIRP irp, BOARD_RECORD* board) {
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = s->Parameters.DeviceIoControl.IoControlCode;
    const ULONG outLength = s->Parameters.DeviceIoControl.OutputBufferLength;
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    const KPROCESSOR_MODE mode = irp->RequestorMode;
    switch (code) {
    case MJPEG_INITIALIZE:
    case MJPEG_INITIALIZE_2:
    case MJPEG_RESUME: {
        // A buffered code uses the same system buffer for input and output. Working on a copy
        // keeps the input intact there, so reporting 20 bytes is enough to echo it. With an output
        // length of 8, a successful call still succeeds but returns no bytes.
        MJPEG_INIT_RECORD r = *static_cast<MJPEG_INIT_RECORD*>(buffer);
        const ULONG result = Initialize(board, &r, mode, code == MJPEG_RESUME);
        // The record goes back unchanged.
        return Complete(irp, StatusOf(result), result == kMjpegDone && outLength >= 20 ? 20 : 0);
    }
    case MJPEG_UNINITIALIZE:
    case MJPEG_UNINITIALIZE_2:
        return Complete(irp, StatusOf(Uninitialize(board)), 0);
    case MJPEG_SUSPEND:
        return Complete(irp, StatusOf(Suspend(board)), 0);
    case MJPEG_MOVE_CODE_BUFFER:
        return Complete(irp, StatusOf(MoveCodeBuffer(board, static_cast<MJPEG_INIT_RECORD*>(buffer), mode)), 0);
    default:
        break;
    }

    // The 12-byte header codes.
    const MJPEG_HEADER header = *static_cast<MJPEG_HEADER*>(buffer);
    const DATA_RULE* rule = nullptr;
    for (const DATA_RULE& d : kData)
        if (d.Code == code)
            rule = &d;
    LOCKED_BUFFER data;
    ULONG length = header.Length;
    if (rule != nullptr) {
        // A null data address is answered by code: 87 for queue, flush and dump, 6 for the others.
        // MJPEG_START with Data 0 therefore completes with 6.
        if (header.Data == 0)
            return Complete(
                irp,
                StatusOf(rule->Code == MJPEG_QUEUE_BUFFER || rule->Code == MJPEG_FLUSH || rule->Code == MJPEG_DUMP_CODEC
                             ? kMjpegBadData
                             : kMjpegNoInput),
                0);
        // This is an upper bound only: for MJPEG_GET_PARAMS, 221 is refused here while 100 goes on
        // to the operation.
        if (length == 0 || length > rule->MaxLength)
            return Complete(irp, STATUS_INVALID_BUFFER_SIZE, 0);
        if (!LockData(header.Data, length, rule->Writes, mode, &data))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    }
    LOCKED_BUFFER dump;
    if (code == MJPEG_DUMP_CODEC) {
        // The data is the address of the caller's 1024-byte buffer: lock that buffer for writing.
        const ULONG target = *static_cast<PULONG>(data.System);
        // The address has been copied out, so the first lock can go before the target buffer is
        // locked.
        Unlock(data);
        if (length != 4 || !LockData(target, 1024, true, mode, &dump))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        const ULONG result = Operate(e, irp, code, board, dump.System, 1024, nullptr);
        Unlock(dump);
        return Complete(irp, StatusOf(result), 0);
    }
    if (code == MJPEG_MOVE_CODE_BUFFER_2) {
        MJPEG_INIT_RECORD r{};
        // The table lets through anything up to 20 bytes, but the record must be whole: a length
        // of 16 passes that bound and is refused here. The copy allows the lock to be released
        // before the move.
        if (length == sizeof r)
            r = *static_cast<MJPEG_INIT_RECORD*>(data.System);
        Unlock(data);
        if (length != sizeof r)
            return Complete(irp, STATUS_INVALID_BUFFER_SIZE, 0);
        return Complete(irp, StatusOf(MoveCodeBuffer(board, &r, mode)), 0);
    }
    if (code == MJPEG_QUEUE_BUFFER) {
        // The MDL is stored before Operate runs, because a queued request can finish later without
        // this function's locals. DriverContext[2] is cleared so that a non-null value afterwards
        // means the request was cancelled during the call.
        irp->Tail.Overlay.DriverContext[1] = data.Mdl;
        irp->Tail.Overlay.DriverContext[2] = nullptr;
        bool pending = false;
        const ULONG result = Operate(e, irp, code, board, data.System, length, &pending);
        // Once queued, the request may complete at any moment, so neither it nor the lock may be
        // touched from here on.
        if (pending)
            return STATUS_PENDING; // the slot owns the descriptor's lock now
        // Read before completion, as the request is gone after that.
        const bool cancelled = irp->Tail.Overlay.DriverContext[2] != nullptr;
        Unlock(data);
        if (cancelled) {
            Complete(irp, STATUS_CANCELLED, 0);
            return STATUS_PENDING;
        }
        return Complete(irp, StatusOf(result), 0);
    }
    bool pending = false;
    // Codes without a data rule have no mapping, so their length is passed as 0 whatever the
    // header says: MJPEG_STOP with Length 50 reaches Operate with 0.
    const ULONG result = Operate(e, irp, code, board, data.System, data.System != nullptr ? length : 0, &pending);
    Unlock(data);
    return Complete(irp, StatusOf(result), 0);
}

void Unload(PDRIVER_OBJECT driver) {
    IoDeleteSymbolicLink(&g_linkName);
    if (g_extension != nullptr) {
        ForEachServedBoard([](BOARD_RECORD* board) {
            while (AreaOf(board)->Control.OpenCount != 0)
                Uninitialize(board);
        });
        g_extension = nullptr;
    }
    // IoDeleteDevice unlinks the device from the driver's list, so the head moves on until the
    // list is empty.
    while (driver->DeviceObject != nullptr)
        IoDeleteDevice(driver->DeviceObject);
}

// IoGetDeviceObjectPointer returns a referenced file object; that reference is dropped at once
// because only the device pointer is kept.
NTSTATUS LookUp(const char16_t* name, PDEVICE_OBJECT* device) {
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, reinterpret_cast<PCWSTR>(name));
    PFILE_OBJECT file = nullptr;
    NTSTATUS status = IoGetDeviceObjectPointer(&n, FILE_ALL_ACCESS, &file, device);
    if (NT_SUCCESS(status))
        ObDereferenceObject(file);
    return status;
}

} // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING) {
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status =
        IoCreateDevice(DriverObject, sizeof(DEVICE_EXTENSION), &g_deviceName, FILE_DEVICE_UNKNOWN, 0, TRUE, &device);
    if (!NT_SUCCESS(status))
        return status;
    status = IoCreateSymbolicLink(&g_linkName, &g_deviceName);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    device->Flags |= DO_BUFFERED_IO;
    auto* e = static_cast<DEVICE_EXTENSION*>(device->DeviceExtension);
    RtlZeroMemory(e, sizeof *e);
    e->DeviceObject = device;
    e->DriverObject = DriverObject;
    // Both drivers must have created their devices before this one loads, otherwise the load
    // fails.
    status = LookUp(PELLIX_DEVICE_NAME, &e->IoModuleDevice);
    if (NT_SUCCESS(status))
        status = LookUp(VT2CTRL_DEVICE_NAME, &e->ControlDevice);
    if (!NT_SUCCESS(status)) {
        // Unload is not called when DriverEntry fails, so the link and the device are removed by
        // hand.
        IoDeleteSymbolicLink(&g_linkName);
        IoDeleteDevice(device);
        return status;
    }
    // The device is the DPC's context argument, which is how MjpegDpc is handed it.
    KeInitializeDpc(&e->Dpc, MjpegDpc, device);
    g_extension = e;
    DriverObject->MajorFunction[IRP_MJ_CREATE] = CreateClose;
    DriverObject->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
    DriverObject->MajorFunction[IRP_MJ_CLEANUP] = Cleanup;
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
    DriverObject->DriverUnload = Unload;
    return STATUS_SUCCESS;
}
