// Test stand-in for the VBI driver, which these tests do not exercise: "\Device\vtvbi20" answers its area-size
// request (208) so that the board-control driver can lay out its board records.
#include "vt2ctrl/vt2ctrl.h"

namespace {

// Builds a loadable driver whose one device answers a single control code with a ULONG and
// completes opens, closes and cleanups with success. DriverEntry creates the device and points the
// dispatch table at these routines. Each request ends in Complete before its routine returns, so
// none stays pending.
UNICODE_STRING g_vbi = RTL_CONSTANT_STRING(VT2VBI_DEVICE_NAME);

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Returns the parameter, since the IRP is no longer the driver's to read once completed.
    return status;
}

NTSTATUS CreateClose(PDEVICE_OBJECT, PIRP irp) {
    return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS Control(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    if (s->Parameters.DeviceIoControl.IoControlCode != VT2CTRL_CODE(0x9304, 0x930))
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    // The answer overwrites the input in the same system buffer, so both lengths must be exactly
    // one ULONG.
    if (s->Parameters.DeviceIoControl.InputBufferLength != 4 || s->Parameters.DeviceIoControl.OutputBufferLength != 4)
        return Complete(irp, STATUS_INVALID_BUFFER_SIZE, 0);
    *static_cast<PULONG>(irp->AssociatedIrp.SystemBuffer) = 208;
    return Complete(irp, STATUS_SUCCESS, 4);
}

void Unload(PDRIVER_OBJECT driver) {
    // IoDeleteDevice unlinks the device, which moves DeviceObject on until it is null.
    while (driver->DeviceObject != nullptr)
        IoDeleteDevice(driver->DeviceObject);
}

} // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING) {
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(DriverObject, 0, &g_vbi, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    device->Flags |= DO_BUFFERED_IO;
    DriverObject->MajorFunction[IRP_MJ_CREATE] = CreateClose;
    DriverObject->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
    DriverObject->MajorFunction[IRP_MJ_CLEANUP] = CreateClose;
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
    DriverObject->DriverUnload = Unload;
    return STATUS_SUCCESS;
}
