// Handles of devices ("\\.\NAME"): CreateFileA opens them through the registered device opener, and the file
// functions pass their requests on (internal to platform/win32).
#pragma once

#include "handletable.h"
#include "win32/devices.h"

#include <memory>

namespace telvio::win32::detail {

class DeviceObject : public LocalObject {
public:
    explicit DeviceObject(std::unique_ptr<devices::DeviceHandle> device) : device(std::move(device)) {}
    const char* KindName() const override { return "device"; }
    void OnLastHandleClosed() override { device->Cleanup(); }
    std::unique_ptr<devices::DeviceHandle> device;
};

// True when the name is in the device namespace ("\\.\NAME").
bool IsDeviceName(const char* name);

// Opens a device: the handle, or INVALID_HANDLE_VALUE with the last error set.
HANDLE OpenDevice(const char* name, DWORD access, DWORD share, DWORD flags);

// The device behind a handle, or null when the handle is not a device handle.
std::shared_ptr<DeviceObject> LookupDevice(HANDLE handle);

} // namespace telvio::win32::detail
