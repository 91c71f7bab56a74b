// Test stand-in for the MJPEG and VBI drivers, which are not built yet: "\Device\vtmjpeg20" and
// "\Device\vtvbi20" answer their area-size requests and nothing else.
#include "vt2ctrl/vt2ctrl.h"

namespace {

// Loading creates two named devices that share one set of dispatch routines and differ, apart from
// their names, in the ULONG kept in each device extension. Control answers with that number, so it
// needs no test of which device was asked, and each request is finished through Complete before
// its routine returns.
UNICODE_STRING g_mjpeg = RTL_CONSTANT_STRING(VT2MJPEG_DEVICE_NAME);
UNICODE_STRING g_vbi = RTL_CONSTANT_STRING(VT2VBI_DEVICE_NAME);

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // The status comes from the argument because the IRP may already be freed once it is
    // completed.
    return status;
}

NTSTATUS CreateClose(PDEVICE_OBJECT, PIRP irp) {
    return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS Control(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    const ULONG size = *static_cast<PULONG>(device->DeviceExtension);
    const ULONG code = s->Parameters.DeviceIoControl.IoControlCode;
    // The mask drops the device type in the upper 16 bits, so one comparison serves both devices.
    if ((code & 0xFFFF) != VT2CTRL_CODE(0, 0x930))
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    // An output length of exactly 4 guarantees room for the ULONG stored through SystemBuffer.
    if (s->Parameters.DeviceIoControl.InputBufferLength != 4 || s->Parameters.DeviceIoControl.OutputBufferLength != 4)
        return Complete(irp, STATUS_INVALID_BUFFER_SIZE, 0);
    *static_cast<PULONG>(irp->AssociatedIrp.SystemBuffer) = size;
    return Complete(irp, STATUS_SUCCESS, 4);
}

void Unload(PDRIVER_OBJECT driver) {
    // IoDeleteDevice unlinks the device, so the list head moves on until it is null.
    while (driver->DeviceObject != nullptr)
        IoDeleteDevice(driver->DeviceObject);
}

} // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING) {
    const struct {
        PUNICODE_STRING name;
        ULONG size;
    } devices[2] = {{&g_mjpeg, 2396}, {&g_vbi, 208}};
    for (const auto& d : devices) {
        PDEVICE_OBJECT device = nullptr;
        NTSTATUS status = IoCreateDevice(DriverObject, sizeof(ULONG), d.name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
        if (!NT_SUCCESS(status))
            return status;
        device->Flags |= DO_BUFFERED_IO;
        *static_cast<PULONG>(device->DeviceExtension) = d.size;
    }
    DriverObject->MajorFunction[IRP_MJ_CREATE] = CreateClose;
    DriverObject->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
    DriverObject->MajorFunction[IRP_MJ_CLEANUP] = CreateClose;
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
    DriverObject->DriverUnload = Unload;
    return STATUS_SUCCESS;
}
