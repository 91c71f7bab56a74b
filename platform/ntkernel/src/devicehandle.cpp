// The user side of devices: the handle that CreateFileA("\\.\NAME") gives, its requests as IRPs, and the
// Win32 errors of their outcomes.
#include "internal.h"

#include "win32/devices.h"
#include "win32/errors.h"
#include "win32/file.h"
#include "win32/sync.h"

#include <atomic>

namespace telvio::ntkernel::detail {

// The low bit of hEvent only tells a completion port to stay out of it.
static HANDLE EventOf(const OVERLAPPED* overlapped) {
    // Clears the bit before the handle is used, so an event of 0x45 is signalled as 0x44.
    return reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(overlapped->hEvent) & ~static_cast<ULONG_PTR>(1));
}

// Publishes the outcome twice: in the caller's OVERLAPPED for code that polls or waits on the
// event, and in the request for the thread that Submit may have left waiting.
void CompleteUserRequest(UserRequest& request, NTSTATUS status, ULONG_PTR information) {
    if (OVERLAPPED* overlapped = request.overlapped) {
        // Read before Internal is stored: once the status is no longer pending, a polling caller
        // may reuse or free the OVERLAPPED, so it is not touched after that.
        HANDLE event = EventOf(overlapped);
        overlapped->InternalHigh = information;
        // The release store comes after InternalHigh, so a reader that sees the final status with
        // acquire ordering also sees the byte count.
        __atomic_store_n(&overlapped->Internal, static_cast<ULONG_PTR>(static_cast<ULONG>(status)), __ATOMIC_RELEASE);
        if (event != nullptr)
            SetEvent(event);
    }
    {
        std::lock_guard<std::mutex> guard(request.lock);
        request.status = status;
        request.information = information;
        // Set under the lock together with the results, so the waiter in Submit can neither miss
        // the wake-up nor read half an outcome.
        request.completed = true;
    }
    request.done.notify_all();
}

constexpr DWORD kErrorNoSystemResources = 1450;

namespace {

class KernelDeviceHandle final : public win32::devices::DeviceHandle {
public:
    KernelDeviceHandle(PFILE_OBJECT file, DWORD flags)
        : file_(file), overlapped_((flags & FILE_FLAG_OVERLAPPED) != 0) {}
    ~KernelDeviceHandle() override { Cleanup(); }

    // Cleanup (with the cancelling of what is outstanding) runs once, when the last handle closes or, at the
    // latest, when nothing uses the device any more.
    void Cleanup() override {
        // The exchange lets one caller through, so an explicit Cleanup followed by the destructor
        // closes the file object once.
        if (!closed_.exchange(true))
            CloseUserFile(file_);
    }

    BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                   LPOVERLAPPED overlapped) override {
        // Bits 14 and 15 of a control code hold the access it requires: 0x22E000 gives 3, so the
        // handle needs both read and write access. A value of 0 asks for neither.
        ULONG access = (code >> 14) & 3;
        if (((access & FILE_READ_ACCESS) != 0 && !file_->ReadAccess) ||
            ((access & FILE_WRITE_ACCESS) != 0 && !file_->WriteAccess))
            return Fail(ERROR_ACCESS_DENIED);
        auto request = std::make_shared<UserRequest>();
        request->overlapped = overlapped;
        PIRP irp = AllocateUserIrp(file_, IRP_MJ_DEVICE_CONTROL, request);
        if (irp == nullptr)
            return Fail(kErrorNoSystemResources);
        PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
        stack->Parameters.DeviceIoControl.IoControlCode = code;
        stack->Parameters.DeviceIoControl.InputBufferLength = inSize;
        stack->Parameters.DeviceIoControl.OutputBufferLength = outSize;
        irp->UserBuffer = out;
        ULONG method = METHOD_FROM_CTL_CODE(code);
        // With this method the driver gets the caller's raw pointers, so nothing is copied, probed
        // or locked here.
        if (method == METHOD_NEITHER) {
            stack->Parameters.DeviceIoControl.Type3InputBuffer = in;
            return Submit(irp, request, returned, overlapped, false);
        }
        // A buffered request uses one system buffer for both directions, so it takes the larger
        // size: 16 bytes in and 64 out need 64. The direct methods put only the input there.
        ULONG length = method == METHOD_BUFFERED && outSize > inSize ? outSize : inSize;
        if (length != 0) {
            void* buffer = ExAllocatePoolWithTag(NonPagedPool, length, kIrpBufferTag);
            if (buffer == nullptr)
                return FailUnsent(irp, kErrorNoSystemResources);
            // The buffer may be longer than the input; clearing it keeps old pool contents from
            // reaching the driver or, through the copy back, the caller.
            std::memset(buffer, 0, length);
            bool copyBack = method == METHOD_BUFFERED && outSize != 0;
            SetIrpBuffer(irp, buffer, copyBack ? out : nullptr, outSize);
            if (!SafeCopyFromUser(buffer, in, inSize))
                return FailUnsent(irp, ERROR_NOACCESS);
            // The output is copied back safely at completion; only what can never be the caller's fails here.
            if (copyBack && !MayBeUserBuffer(out, outSize))
                return FailUnsent(irp, ERROR_NOACCESS);
        }
        // The direct methods describe the output buffer by an MDL. IN_DIRECT has the driver read
        // from it and OUT_DIRECT has it write there, which decides the access that is probed.
        if (method != METHOD_BUFFERED && outSize != 0 &&
            !LockCallerBuffer(irp, out, outSize, method == METHOD_IN_DIRECT ? IoReadAccess : IoWriteAccess))
            return FailUnsent(irp, ERROR_NOACCESS);
        return Submit(irp, request, returned, overlapped, false);
    }

    BOOL Read(LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) override {
        if (!file_->ReadAccess)
            return Fail(ERROR_ACCESS_DENIED);
        return Transfer(IRP_MJ_READ, buffer, size, read, overlapped);
    }

    BOOL Write(LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) override {
        if (!file_->WriteAccess)
            return Fail(ERROR_ACCESS_DENIED);
        return Transfer(IRP_MJ_WRITE, const_cast<LPVOID>(buffer), size, written, overlapped);
    }

    BOOL CancelIo() override {
        // Covers only the requests that the calling thread issued on this file. The hold on each
        // IRP is released after the cancel, because completion could otherwise free the IRP while
        // IoCancelIrp is using it.
        for (PIRP irp : HoldFileIrps(file_, KeGetCurrentThread())) {
            IoCancelIrp(irp);
            ReleaseIrpHold(irp);
        }
        return TRUE;
    }

private:
    static BOOL Fail(DWORD error) {
        SetLastError(error);
        return FALSE;
    }

    // For IRPs that never reached IoCallDriver; after that call the driver side owns the IRP and
    // this must not be used.
    static BOOL FailUnsent(PIRP irp, DWORD error) {
        FreeUnsentIrp(irp);
        return Fail(error);
    }

    static bool LockCallerBuffer(PIRP irp, PVOID buffer, ULONG length, LOCK_OPERATION operation) {
        PMDL mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, irp);
        if (mdl == nullptr)
            return false;
        __try {
            // Reports an inaccessible page by raising an exception, not by a return value, hence
            // the __try.
            MmProbeAndLockPages(mdl, UserMode, operation);
        } __except (EXCEPTION_EXECUTE_HANDLER) {
            return false; // the MDL goes with the IRP
        }
        return true;
    }

    BOOL Transfer(UCHAR major, LPVOID buffer, DWORD size, LPDWORD transferred, LPOVERLAPPED overlapped) {
        auto request = std::make_shared<UserRequest>();
        request->overlapped = overlapped;
        PIRP irp = AllocateUserIrp(file_, major, request);
        if (irp == nullptr)
            return Fail(kErrorNoSystemResources);
        PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
        // Writes fill in the Read member too, which relies on Read and Write having the same
        // layout in the parameter union.
        stack->Parameters.Read.Length = size;
        // An OVERLAPPED supplies the position even on a handle opened without
        // FILE_FLAG_OVERLAPPED; without one, the position kept in the file object is used.
        if (overlapped != nullptr) {
            stack->Parameters.Read.ByteOffset.LowPart = overlapped->Offset;
            stack->Parameters.Read.ByteOffset.HighPart = static_cast<LONG>(overlapped->OffsetHigh);
        } else {
            stack->Parameters.Read.ByteOffset = file_->CurrentByteOffset;
        }
        irp->UserBuffer = buffer;
        bool read = major == IRP_MJ_READ;
        PDEVICE_OBJECT top = IoGetRelatedDeviceObject(file_);
        // The flags of the topmost device choose the transfer method. With neither flag set, the
        // driver finds the caller's pointer in UserBuffer alone.
        if (size != 0 && (top->Flags & DO_BUFFERED_IO) != 0) {
            void* system = ExAllocatePoolWithTag(NonPagedPool, size, kIrpBufferTag);
            if (system == nullptr)
                return FailUnsent(irp, kErrorNoSystemResources);
            std::memset(system, 0, size);
            SetIrpBuffer(irp, system, read ? buffer : nullptr, size);
            // A write needs its data in the system buffer now. A read only has its target range
            // checked, since the data is copied out at completion.
            if (read ? !MayBeUserBuffer(buffer, size) : !SafeCopyFromUser(system, buffer, size))
                return FailUnsent(irp, ERROR_NOACCESS);
        } else if (size != 0 && (top->Flags & DO_DIRECT_IO) != 0) {
            // The access is seen from the device: a read request stores into the caller's memory
            // and so needs it writable.
            if (!LockCallerBuffer(irp, buffer, size, read ? IoWriteAccess : IoReadAccess))
                return FailUnsent(irp, ERROR_NOACCESS);
        }
        return Submit(irp, request, transferred, overlapped, read);
    }

    BOOL Submit(PIRP irp, const std::shared_ptr<UserRequest>& request, LPDWORD transferred, LPOVERLAPPED overlapped,
                bool read) {
        // Both are needed for an asynchronous request: the flag at open time and an OVERLAPPED in
        // this call. Otherwise the call waits below, even if the driver returned STATUS_PENDING.
        bool async = overlapped_ && overlapped != nullptr;
        if (overlapped != nullptr) {
            overlapped->InternalHigh = 0;
            // Must precede IoCallDriver: the driver may complete the request inside that call, and
            // a later store would overwrite the final status with pending. The same goes for
            // resetting the event.
            __atomic_store_n(&overlapped->Internal, static_cast<ULONG_PTR>(STATUS_PENDING), __ATOMIC_RELEASE);
            if (HANDLE event = EventOf(overlapped))
                ResetEvent(event);
        }
        NTSTATUS returned = IoCallDriver(IoGetRelatedDeviceObject(file_), irp);
        if (async && returned == STATUS_PENDING)
            return Fail(ERROR_IO_PENDING);
        NTSTATUS status;
        ULONG_PTR information;
        {
            std::unique_lock<std::mutex> lock(request->lock);
            // The predicate covers a request that was completed before the wait began. The results
            // come from the shared request, because the IRP may be gone by now.
            request->done.wait(lock, [&] { return request->completed; });
            status = request->status;
            information = request->information;
        }
        // A synchronous read at the end of the file succeeds with zero bytes, as ReadFile does; an
        // overlapped one goes on to report the error.
        if (read && !async && status == STATUS_END_OF_FILE) {
            if (transferred != nullptr)
                *transferred = 0;
            return TRUE;
        }
        // Stored before the status is judged, so a warning such as STATUS_BUFFER_OVERFLOW returns
        // FALSE yet still tells how many bytes arrived.
        if (transferred != nullptr)
            *transferred = static_cast<DWORD>(information);
        if (!async && NT_SUCCESS(status))
            file_->CurrentByteOffset.QuadPart += static_cast<LONGLONG>(information);
        if (NT_ERROR(status) || NT_WARNING(status))
            return Fail(Win32ErrorFromNtStatus(status));
        return TRUE;
    }

    PFILE_OBJECT file_;
    std::atomic<bool> closed_{false};
    bool overlapped_;
};

} // namespace
} // namespace telvio::ntkernel::detail

namespace telvio::ntkernel {

DWORD Win32ErrorFromNtStatus(NTSTATUS status) {
    return win32::devices::Win32ErrorFromNtStatus(static_cast<DWORD>(status));
}

std::unique_ptr<win32::devices::DeviceHandle> OpenDevice(const std::string& name, DWORD access, DWORD share,
                                                         DWORD flags, DWORD* error) {
    using namespace detail;
    std::u16string link = u"\\??\\" + Utf16FromCp1252(name);
    // Only a bare name is accepted: the "\\.\" prefix must already be gone, and an empty name has
    // no device to link to.
    if (name.empty() || name.find('\\') == 0) {
        if (error != nullptr)
            *error = ERROR_INVALID_NAME;
        return nullptr;
    }
    // Drivers are loaded on demand, when the name does not resolve yet. The open below is tried
    // either way, and its status becomes the error if the name is still unknown.
    if (ResolveDeviceName(link, nullptr) == nullptr)
        LoadDriversFromRegistry();
    PFILE_OBJECT file = nullptr;
    NTSTATUS status = OpenFileObject(link, UserMode, access, share, &file);
    if (!NT_SUCCESS(status)) {
        if (error != nullptr)
            *error = Win32ErrorFromNtStatus(status);
        return nullptr;
    }
    if (error != nullptr)
        *error = ERROR_SUCCESS;
    return std::make_unique<KernelDeviceHandle>(file, flags);
}

namespace {
// Taken back when the module leaves the process, so no open reaches code that is gone.
struct OpenerRegistration {
    // Runs as a static constructor, so devices can be opened from the moment the module is loaded,
    // without an explicit call.
    OpenerRegistration() { win32::devices::RegisterDeviceOpener(&OpenDevice); }
    ~OpenerRegistration() { win32::devices::UnregisterDeviceOpener(&OpenDevice); }
} g_openerRegistration;
} // namespace

} // namespace telvio::ntkernel
