/*
 * Opens names of the device namespace and passes I/O-control requests to the device behind a
 * handle. The opener is a function pointer that another module registers; the first open that
 * finds none loads that module from this library's own folder and then looks again. The opened
 * device is wrapped in a DeviceObject in the handle table, where later requests look it up.
 */
#include "filedevice.h"

#include "win32/errors.h"
#include "win32/ioctl.h"

#include <atomic>
#include <dlfcn.h>
#include <mutex>
#include <string>

namespace telvio::win32::detail {
namespace {

// Atomic because a module may register or withdraw its opener while other threads open devices.
std::atomic<devices::DeviceOpener> g_opener{nullptr};

// The kernel stand-in registers its opener when its module is loaded; it lives beside this library.
void LoadKernelStandIn() {
    // The load is tried once per process, and threads arriving meanwhile wait for it. A failed
    // attempt is not repeated.
    static std::once_flag once;
    std::call_once(once, [] {
        // The address of this function tells the loader which library it belongs to, and so the
        // folder to look in.
        Dl_info self;
        if (!::dladdr(reinterpret_cast<void*>(&LoadKernelStandIn), &self) || !self.dli_fname)
            return;
        std::string path = self.dli_fname;
        std::size_t cut = path.find_last_of('/');
        path = (cut == std::string::npos ? std::string() : path.substr(0, cut + 1)) + "libtelvio_ntkernel.so";
        ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL); // stays loaded: drivers run until the process ends
    });
}

} // namespace

bool IsDeviceName(const char* name) {
    // The tests run from left to right and stop at the first mismatch, so a short name is not read
    // past its terminating zero. "\\.\" with nothing after it is no device name.
    return name && (name[0] == '\\' || name[0] == '/') && (name[1] == '\\' || name[1] == '/') && name[2] == '.' &&
           (name[3] == '\\' || name[3] == '/') && name[4];
}

HANDLE OpenDevice(const char* name, DWORD access, DWORD share, DWORD flags) {
    if (!g_opener.load())
        LoadKernelStandIn();
    devices::DeviceOpener opener = g_opener.load();
    if (!opener) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = ERROR_FILE_NOT_FOUND;
    // Requires a name that IsDeviceName accepted: skipping 4 characters turns "\\.\CARD0" into
    // "CARD0".
    std::unique_ptr<devices::DeviceHandle> device = opener(name + 4, access, share, flags, &error);
    if (!device) {
        SetLastError(error ? error : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = InsertLocalObject(std::make_shared<DeviceObject>(std::move(device)));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

std::shared_ptr<DeviceObject> LookupDevice(HANDLE handle) {
    return LookupLocal<DeviceObject>(handle);
}

} // namespace telvio::win32::detail

namespace telvio::win32::devices {

void RegisterDeviceOpener(DeviceOpener opener) {
    detail::g_opener.store(opener);
}

void UnregisterDeviceOpener(DeviceOpener opener) {
    // Clears the opener only if it is still the registered one, so a module that withdraws late
    // does not remove its successor.
    detail::g_opener.compare_exchange_strong(opener, nullptr);
}

} // namespace telvio::win32::devices

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer,
                     DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped) {
    auto device = telvio::win32::detail::LookupDevice(hDevice);
    if (!device) {
        // Files and other handles take no I/O-control requests.
        SetLastError(telvio::win32::detail::LookupLocalObject(hDevice) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A request without an OVERLAPPED has no other place to report its byte count, so the pointer
    // is required then.
    if (!lpOverlapped && !lpBytesReturned) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return device->device->IoControl(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                                     lpBytesReturned, lpOverlapped);
}
