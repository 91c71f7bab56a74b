// Device names ("\\.\NAME") for the kernel stand-in.
//
// CreateFileA of "\\.\NAME" asks the registered device opener for the device; the kernel stand-in registers one
// when it is loaded. DeviceIoControl, ReadFile, WriteFile, CancelIo and CloseHandle on such a handle reach the
// device through this interface. A request that does not complete at once leaves its OVERLAPPED pending:
// Internal holds STATUS_PENDING (0x103) until the device writes the final status into Internal, the byte count
// into InternalHigh and then sets hEvent; GetOverlappedResult reads it that way.
#pragma once

#include "win32/types.h"

#include <memory>
#include <string>

namespace telvio::win32::devices {

constexpr ULONG_PTR kStatusPending = 0x103;

// The Win32 error that a final NTSTATUS in an OVERLAPPED (or of a synchronous request) stands for; success and
// informational statuses give ERROR_SUCCESS. GetOverlappedResult and the device handles use this one table.
DWORD Win32ErrorFromNtStatus(DWORD status);

class DeviceHandle {
public:
    virtual ~DeviceHandle() = default; // nothing uses the device any more: the close request reaches the driver
    virtual BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                           LPOVERLAPPED overlapped) = 0;
    virtual BOOL Read(LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) = 0;
    virtual BOOL Write(LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) = 0;
    virtual BOOL CancelIo() = 0; // cancels the requests this thread issued on the handle
    // The last handle closed: the driver's cleanup runs now, even while a call on another thread still holds
    // the device; the close follows when nothing uses it any more.
    virtual void Cleanup() {}
};

// Opens a device by the name after "\\.\" (case-insensitive); null with *error set when there is none.
using DeviceOpener = std::unique_ptr<DeviceHandle> (*)(const std::string& name, DWORD access, DWORD share, DWORD flags,
                                                       DWORD* error);

// The kernel stand-in registers its opener when loaded. With none registered, the first "\\.\" open loads
// the kernel stand-in module (libtelvio_ntkernel.so, beside libtelvio_win32.so) once, which registers it.
void RegisterDeviceOpener(DeviceOpener opener);
// Takes the opener back if it is still the registered one (its module is leaving the process).
void UnregisterDeviceOpener(DeviceOpener opener);

} // namespace telvio::win32::devices
