// The I/O manager: the object namespace, driver and device objects, file objects, IRPs and their completion,
// built requests, cancellation, device DPCs and work items.
#include "internal.h"

#include "win32/file.h"
#include "win32/prefix.h"
#include "win32/registry.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvio::ntkernel::detail {
namespace {

constexpr ULONG kDeviceTag = PoolTag("Devi");
constexpr ULONG kFileTag = PoolTag("File");
constexpr ULONG kIrpTag = PoolTag("Irp ");
constexpr ULONG kDriverTag = PoolTag("Drvr");
// The tag of a file object's name buffer; OpenFileObject allocates with it and DestroyFileNow must
// pass the same one to the free.
constexpr ULONG kNameTag = PoolTag("Name");
// Sits in front of an IRP while its block is in use. FreeIrpMemoryLocked clears it, so RecordOf
// can refuse a pointer to an IRP that has been freed.
constexpr std::uint64_t kIrpMagic = 0x5052495F4C4E524Bull;

// The I/O manager's private side of a device object. The devices map owns it and
// DeviceObjectExtension points to it, so it lives until the last reference to the device goes,
// which can be well after IoDeleteDevice.
struct DeviceRecord {
    PDEVICE_OBJECT device = nullptr;
    std::u16string name; // canonical; empty when unnamed or deleted
    bool deleted = false;
    // User-mode opens between a create on its way and their cleanup; an exclusive device refuses a
    // further user open while this is above zero. Kernel-mode opens are not counted.
    int userOpens = 0;
    PDEVICE_OBJECT lower = nullptr; // the device this one is attached to
    PIO_DPC_ROUTINE ioDpc = nullptr;
};

// Bookkeeping for one file object, entered in the files map before the create is sent and erased
// after the close, so a lookup by file pointer works from inside both requests.
struct FileRecord {
    PFILE_OBJECT file = nullptr;
    // DestroyFileNow sends cleanup and close on the strength of this flag; a file whose create
    // failed must get neither.
    bool opened = false; // the create succeeded
    bool userOpen = false;
    // Set once a cleanup has gone out at handle close, so that the last dereference sends just the
    // close.
    bool cleanupSent = false;
    int exclusiveLock = -1; // the prefix-wide lock of an exclusive device
    // An IRP leaves this set before its record may be erased from the irps map; HoldFileIrps
    // relies on that order when it looks records up with at().
    std::set<PIRP> irps;    // outstanding user requests
};

// Decides who ends the IRP's life in FinishIrp: Allocated ones stay with the driver, Built ones
// report to an event and a status block, User ones report to a UserRequest and drop their file
// reference.
enum class IrpKind { Allocated, Built, User };

// What has to be remembered about an IRP but must not show in the IRP itself. It is found through
// the IrpPrefix in front of the IRP and owned by the irps map.
struct IrpRecord {
    IrpKind kind = IrpKind::Allocated;
    void* systemBuffer = nullptr; // the I/O manager's
    // Where the system buffer's contents go on success or warning. Null means nothing is copied,
    // as for writes or for direct I/O, where the data moves through the MDL.
    void* copyBack = nullptr;
    ULONG copyBackMax = 0;
    PKEVENT event = nullptr;
    PIO_STATUS_BLOCK iosb = nullptr;
    std::shared_ptr<UserRequest> user;
    PFILE_OBJECT file = nullptr; // referenced for user requests
    PKTHREAD thread = nullptr;
    // Cancellers that still use the pointer. The memory goes when this is zero and finished is
    // true, whichever happens last; both change under the I/O manager's lock.
    int holds = 0;
    bool finished = false;
};

// Lies directly before the IRP in the same arena block, so going from an IRP to its record is
// pointer arithmetic and not a map lookup.
struct IrpPrefix {
    std::uint64_t magic;
    IrpRecord* record;
};

// Exactly one of the two is meaningful: a device entry has a device and an empty target, a link
// has a null device. Resolving and link deletion tell them apart by the null device.
struct NameEntry {
    PDEVICE_OBJECT device = nullptr;
    std::u16string target; // for a symbolic link
};

struct IoManager {
    // Guards the maps, the records and the device attachment links. It is not recursive, so it
    // must be released before a driver is called or a reference is dropped: the destroy routines
    // take it again.
    std::mutex lock;
    std::map<std::u16string, NameEntry> names;
    std::map<PDEVICE_OBJECT, std::unique_ptr<DeviceRecord>> devices;
    std::map<PFILE_OBJECT, std::unique_ptr<FileRecord>> files;
    std::map<PIRP, std::unique_ptr<IrpRecord>> irps;
    // The one cancel spin lock shared by the IRPs of all drivers, separate from `lock` because
    // cancel routines run with it held and complete IRPs, which takes `lock`.
    KSPIN_LOCK cancelLock = 0;
};

// Allocated once and not destroyed, so threads still running while the process exits can go on
// using the lock and the maps.
IoManager& Io() {
    static IoManager* io = new IoManager;
    return *io;
}

// Takes no lock and makes no check; the device must still be referenced, because DestroyDevice
// frees the record that this pointer leads to.
DeviceRecord* DeviceRecordOf(PDEVICE_OBJECT device) {
    return static_cast<DeviceRecord*>(device->DeviceObjectExtension);
}

// The caller holds the I/O manager's lock, and the result may be used just as long as it stays
// held or the file is known to be referenced. Null when the file has no record.
FileRecord* FileRecordLocked(PFILE_OBJECT file) {
    auto it = Io().files.find(file);
    return it == Io().files.end() ? nullptr : it->second.get();
}

// Turns a driver's IRP pointer into its record, or stops with a bug check. The arena is asked
// first whether a block starts at the prefix, so that the magic is read from memory known to be in
// use.
IrpRecord* RecordOf(PIRP irp) {
    auto* prefix = reinterpret_cast<IrpPrefix*>(reinterpret_cast<char*>(irp) - sizeof(IrpPrefix));
    BlockInfo b;
    if (irp == nullptr || !ArenaBlockAt(reinterpret_cast<std::uintptr_t>(prefix), &b) || prefix->magic != kIrpMagic)
        BugCheck(kInvalidDataAccessTrap, "not an IRP", reinterpret_cast<ULONG_PTR>(irp));
    return prefix->record;
}

// Makes the block, prefix and record of an IRP for the three kinds. The block comes zeroed, so
// untouched stack locations have no completion routine and no control flags, which
// IoCompleteRequest depends on. Null when the arena is exhausted.
PIRP AllocateIrpBlock(CCHAR stackSize, IrpKind kind) {
    if (stackSize < 1)
        stackSize = 1;
    SIZE_T size = sizeof(IrpPrefix) + IoSizeOfIrp(stackSize);
    void* block = ArenaAllocate(size, BlockKind::Object, kIrpTag, 16, true);
    if (block == nullptr)
        return nullptr;
    auto record = std::make_unique<IrpRecord>();
    record->kind = kind;
    record->thread = KeGetCurrentThread();
    auto* prefix = static_cast<IrpPrefix*>(block);
    prefix->magic = kIrpMagic;
    prefix->record = record.get();
    auto* irp = reinterpret_cast<PIRP>(prefix + 1);
    irp->Type = IO_TYPE_IRP;
    irp->Size = IoSizeOfIrp(stackSize);
    irp->StackCount = stackSize;
    // The IRP starts one past its last location, because IoCallDriver steps down before it
    // dispatches. With a stack size of 2, CurrentLocation starts at 3; the first driver runs at 2,
    // the next lower one at 1, and a further call would reach 0 and bug check.
    irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
    irp->Tail.Overlay.Thread = record->thread;
    InitializeListHead(&irp->ThreadListEntry);
    std::lock_guard<std::mutex> guard(Io().lock);
    Io().irps[irp] = std::move(record);
    return irp;
}

// Called with the I/O manager's lock held. Erasing the map entry destroys the record along with
// its reference to the UserRequest, so callers must have copied what they still need.
void FreeIrpMemoryLocked(PIRP irp) {
    auto* prefix = reinterpret_cast<IrpPrefix*>(reinterpret_cast<char*>(irp) - sizeof(IrpPrefix));
    prefix->magic = 0;
    Io().irps.erase(irp);
    ArenaFree(prefix, nullptr);
}

// The IRP is done with; its memory goes once no canceller holds it.
void ReleaseIrp(PIRP irp, IrpRecord* record) {
    std::lock_guard<std::mutex> guard(Io().lock);
    record->finished = true;
    if (record->holds == 0)
        FreeIrpMemoryLocked(irp);
}

// Frees the system buffer and the whole MDL chain. The pointers are cleared so that a second call
// finds nothing to free.
void ReleaseBuffers(PIRP irp, IrpRecord* record) {
    if (record->systemBuffer != nullptr) {
        ExFreePoolWithTag(record->systemBuffer, kIrpBufferTag);
        record->systemBuffer = nullptr;
        irp->AssociatedIrp.SystemBuffer = nullptr;
    }
    for (PMDL mdl = irp->MdlAddress; mdl != nullptr;) {
        // Read before the free, since the link is inside the MDL being freed.
        PMDL next = mdl->Next;
        // An MDL can arrive here without locked pages, for example when MmProbeAndLockPages failed
        // while the request was being built.
        UnlockMdlIfLocked(mdl);
        IoFreeMdl(mdl);
        mdl = next;
    }
    irp->MdlAddress = nullptr;
}

// What the I/O manager does once every stack location has completed the IRP.
void FinishIrp(PIRP irp) {
    IrpRecord* record = RecordOf(irp);
    NTSTATUS status = irp->IoStatus.Status;
    ULONG_PTR information = irp->IoStatus.Information;
    // Warnings carry data as well as successes: STATUS_BUFFER_OVERFLOW, for instance, comes with a
    // partly filled buffer that the caller should see.
    bool dataBack = NT_SUCCESS(status) || NT_WARNING(status);
    switch (record->kind) {
    case IrpKind::Allocated:
        // The driver that allocated it gets it back through its completion routine and frees it.
        DbgPrint("IoCompleteRequest: IRP %p of IoAllocateIrp completed without a completion routine that keeps it\n",
                 static_cast<void*>(irp));
        // The IRP is neither marked finished nor freed here, so the driver that allocated it can
        // still pass it to IoFreeIrp.
        return;
    case IrpKind::Built: {
        // The driver's byte count is clamped to the caller's buffer: with Information 300 and
        // copyBackMax 256, 256 bytes are copied, while the status block still reports 300.
        if (record->copyBack != nullptr && dataBack && irp->AssociatedIrp.SystemBuffer != nullptr)
            std::memcpy(record->copyBack, irp->AssociatedIrp.SystemBuffer,
                        information < record->copyBackMax ? information : record->copyBackMax);
        ReleaseBuffers(irp, record);
        // Taken into locals because ReleaseIrp may free both the IRP and its record.
        PIO_STATUS_BLOCK iosb = record->iosb;
        PKEVENT event = record->event;
        IO_STATUS_BLOCK result = irp->IoStatus;
        ReleaseIrp(irp, record);
        // The result must be in place before the event is set. Once the waiter wakes it may
        // return, and both the status block and the event can be on its stack, as in
        // SendFileRequest.
        if (iosb != nullptr)
            *iosb = result;
        if (event != nullptr)
            KeSetEvent(event, IO_NO_INCREMENT, FALSE);
        return;
    }
    case IrpKind::User: {
        if (record->copyBack != nullptr && dataBack && irp->AssociatedIrp.SystemBuffer != nullptr) {
            ULONG n = static_cast<ULONG>(information < record->copyBackMax ? information : record->copyBackMax);
            // The caller may have unmapped or protected its buffer while the request was in
            // flight, so the copy has to be one that fails instead of faulting.
            if (!SafeCopyToUser(record->copyBack, irp->AssociatedIrp.SystemBuffer, n)) {
                // The caller's output buffer is not writable: the caller learns it from the status.
                status = STATUS_ACCESS_VIOLATION;
                information = 0;
            }
        }
        ReleaseBuffers(irp, record);
        PFILE_OBJECT file = record->file;
        // A copy of the shared pointer keeps the UserRequest alive after the record that held it
        // is gone.
        std::shared_ptr<UserRequest> user = record->user;
        {
            std::lock_guard<std::mutex> guard(Io().lock);
            // Taken out of the file's set before ReleaseIrp, so that HoldFileIrps cannot find an
            // IRP whose record has already been erased.
            if (FileRecord* f = FileRecordLocked(file))
                f->irps.erase(irp);
        }
        ReleaseIrp(irp, record);
        if (user)
            CompleteUserRequest(*user, status, information);
        // Dropped last, since this may be the final reference to the file. The close is then
        // deferred to the worker, because t_completing is above zero here.
        ObfDereferenceObject(file);
        return;
    }
    }
}

// Makes an exclusive device exclusive across the processes that share a prefix, by a lock file
// named after the device. Returns the descriptor that holds the lock, or -1 when another open has
// it or the file cannot be opened.
int TakeExclusiveLock(const std::u16string& deviceName) {
    std::string dir = win32::PrefixRoot() + "/ntkernel";
    // The results of both mkdir calls are ignored: the directory usually exists already, and a
    // real failure shows up when the lock file is opened.
    mkdir(dir.c_str(), 0777);
    dir += "/exclusive";
    mkdir(dir.c_str(), 0777);
    std::string file;
    // Path separators and characters outside printable ASCII become underscores, so \DEVICE\FOO
    // yields the file _DEVICE_FOO.lock.
    for (char16_t c : deviceName)
        file += (c == u'\\' || c == u'/' || c > 0x7E || c < 0x20) ? '_' : static_cast<char>(c);
    std::string path = dir + "/" + file + ".lock";
    // O_CLOEXEC keeps the descriptor out of programs started later; an inherited copy would hold
    // the lock on after this process closed its own.
    int fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    // Refuses at once instead of waiting. The lock belongs to this open of the file, so it also
    // shuts out a second open in the same process, and the system drops it when the process dies.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends a create, cleanup or close to the top of the file's device stack and waits for its result.
// The event, the status block and the security context are on this stack frame, so it must not
// return before the IRP is complete.
NTSTATUS SendFileRequest(PFILE_OBJECT file, UCHAR major, KPROCESSOR_MODE mode, ACCESS_MASK access, ULONG share) {
    PDEVICE_OBJECT top = IoGetRelatedDeviceObject(file);
    PIRP irp = AllocateIrpBlock(top->StackSize, IrpKind::Built);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    IrpRecord* record = RecordOf(irp);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    record->event = &event;
    record->iosb = &iosb;
    irp->RequestorMode = mode;
    irp->Flags = IRP_SYNCHRONOUS_API;
    irp->UserEvent = &event;
    irp->UserIosb = &iosb;
    irp->Tail.Overlay.OriginalFileObject = file;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = major;
    stack->FileObject = file;
    IO_SECURITY_CONTEXT security{};
    security.DesiredAccess = access;
    if (major == IRP_MJ_CREATE) {
        stack->Parameters.Create.SecurityContext = &security;
        // The top byte of Options holds the create disposition and the lower 24 bits the create
        // options; FILE_OPEN is 1, hence the shift.
        stack->Parameters.Create.Options = 1u << 24; // FILE_OPEN
        stack->Parameters.Create.ShareAccess = static_cast<USHORT>(share);
    }
    // Another status than STATUS_PENDING means the driver has completed the IRP already, and
    // FinishIrp has filled in the status block. The IRP itself may be freed by now and must not be
    // touched.
    if (IoCallDriver(top, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    return iosb.Status;
}

// The end of a file object, at PASSIVE_LEVEL because SendFileRequest may wait. The requests go out
// first, while the record, the name and the device are still there for the driver to use.
void DestroyFileNow(PFILE_OBJECT file) {
    bool opened, cleanupSent;
    {
        std::lock_guard<std::mutex> guard(Io().lock);
        FileRecord* f = FileRecordLocked(file);
        opened = f->opened;
        cleanupSent = f->cleanupSent;
    }
    if (opened) {
        if (!cleanupSent)
            SendFileRequest(file, IRP_MJ_CLEANUP, KernelMode, 0, 0);
        SendFileRequest(file, IRP_MJ_CLOSE, KernelMode, 0, 0);
    }
    if (file->FileName.Buffer != nullptr)
        ExFreePoolWithTag(file->FileName.Buffer, kNameTag);
    PDEVICE_OBJECT device = file->DeviceObject;
    {
        std::lock_guard<std::mutex> guard(Io().lock);
        // The count goes down together with the file's record, after the close, so
        // DriverHasOpenFiles keeps returning true until the driver has handled the close.
        device->ReferenceCount--;
        Io().files.erase(file);
    }
    ObjectFreeMemory(file);
    // Comes last and outside the lock: it may be the last reference to a device deleted earlier,
    // and DestroyDevice takes the lock itself.
    ObfDereferenceObject(device);
}

// Set while IoCompleteRequest runs on this thread: a close sent from there would call the driver back from
// inside its own completion.
thread_local int t_completing = 0;

// The destroy routine that the object manager calls for a file without references. The object's
// memory stays valid while the work is queued, since DestroyFileNow is what frees it.
void DestroyFile(void* body) {
    auto* file = static_cast<PFILE_OBJECT>(body);
    if (KeGetCurrentIrql() > PASSIVE_LEVEL || t_completing > 0) {
        QueueWork([file] { DestroyFileNow(file); });
        return;
    }
    DestroyFileNow(file);
}

// Reached when the last reference goes, whether that is IoDeleteDevice's or that of a file closed
// later. Must be entered without the I/O manager's lock.
void DestroyDevice(void* body) {
    auto* device = static_cast<PDEVICE_OBJECT>(body);
    {
        std::lock_guard<std::mutex> guard(Io().lock);
        Io().devices.erase(device);
    }
    ObjectFreeMemory(device);
}

// Adapts the general DPC signature to that of an I/O DPC routine: the context is the device, the
// first argument the IRP and the second the driver's own context.
void IoDpcTrampoline(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2) {
    auto* device = static_cast<PDEVICE_OBJECT>(context);
    DeviceRecordOf(device)->ioDpc(dpc, device, static_cast<PIRP>(argument1), argument2);
}

bool HasPrefix(const std::u16string& s, const std::u16string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

std::u16string Utf16(const char* ascii) {
    std::u16string s;
    while (*ascii != 0)
        s += static_cast<char16_t>(*ascii++);
    return s;
}

} // namespace

// --- names ------------------------------------------------------------------------------------------------------

std::u16string CanonicalName(const std::u16string& name) {
    std::u16string upper;
    for (char16_t c : name)
        upper += UpcaseChar(c);
    static const std::pair<const char*, const char*> kAliases[] = {
        {"\\DOSDEVICES\\GLOBAL\\", "\\??\\"},
        {"\\DOSDEVICES\\", "\\??\\"},
        {"\\GLOBAL??\\", "\\??\\"},
        {"\\??\\GLOBAL\\", "\\??\\"},
    };
    for (const auto& [from, to] : kAliases) {
        std::u16string f = Utf16(from);
        if (HasPrefix(upper, f))
            return Utf16(to) + upper.substr(f.size());
    }
    return upper;
}

PDEVICE_OBJECT ResolveDeviceName(const std::u16string& name, std::u16string* remainder) {
    std::u16string current = CanonicalName(name);
    std::u16string rest;
    std::lock_guard<std::mutex> guard(Io().lock);
    // The bound ends a chain of links that leads back to itself; such a name resolves to null.
    for (int depth = 0; depth < 16; ++depth) {
        // The longest name that is the whole string or ends at a backslash.
        auto& names = Io().names;
        const NameEntry* entry = nullptr;
        std::u16string::size_type length = current.size();
        for (;;) {
            auto it = names.find(current.substr(0, length));
            if (it != names.end()) {
                entry = &it->second;
                break;
            }
            auto slash = current.rfind(u'\\', length - 1);
            // Stops at the leading backslash, since the root alone is not a name that could match.
            if (slash == 0 || slash == std::u16string::npos)
                break;
            length = slash;
        }
        if (entry == nullptr)
            return nullptr;
        std::u16string tail = current.substr(length);
        if (entry->device != nullptr) {
            if (remainder != nullptr)
                *remainder = tail + rest;
            return entry->device;
        }
        current = CanonicalName(entry->target) + tail;
    }
    return nullptr;
}

// --- driver objects ---------------------------------------------------------------------------------------------

NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// Builds the driver object, its extension and both name strings in one block, so the embedded
// pointers stay valid exactly as long as the object does.
PDRIVER_OBJECT CreateDriverObject(const std::string& serviceName) {
    std::u16string service = Utf16FromCp1252(serviceName);
    std::u16string driverName = u"\\Driver\\" + service;
    // Rounds up to a multiple of 16 to keep the next part aligned: a size of 100 gives 112, while
    // 112 stays 112.
    SIZE_T offsetExtension = (sizeof(DRIVER_OBJECT) + 15) & ~SIZE_T{15};
    SIZE_T offsetService = offsetExtension + ((sizeof(DRIVER_EXTENSION) + 15) & ~SIZE_T{15});
    // The extra character is for the terminating zero, which RtlInitUnicodeString needs to find
    // the length.
    SIZE_T offsetName = offsetService + (service.size() + 1) * sizeof(WCHAR);
    SIZE_T size = offsetName + (driverName.size() + 1) * sizeof(WCHAR);
    auto* base = static_cast<char*>(ObjectCreate(ObjectKind::Driver, size, kDriverTag, [](void*) {}));
    if (base == nullptr)
        return nullptr;
    auto* driver = reinterpret_cast<PDRIVER_OBJECT>(base);
    driver->Type = IO_TYPE_DRIVER;
    driver->Size = sizeof(DRIVER_OBJECT);
    driver->DriverExtension = reinterpret_cast<PDRIVER_EXTENSION>(base + offsetExtension);
    driver->DriverExtension->DriverObject = driver;
    auto* serviceBuffer = reinterpret_cast<PWSTR>(base + offsetService);
    std::memcpy(serviceBuffer, service.c_str(), (service.size() + 1) * sizeof(WCHAR));
    RtlInitUnicodeString(&driver->DriverExtension->ServiceKeyName, serviceBuffer);
    auto* nameBuffer = reinterpret_cast<PWSTR>(base + offsetName);
    std::memcpy(nameBuffer, driverName.c_str(), (driverName.size() + 1) * sizeof(WCHAR));
    RtlInitUnicodeString(&driver->DriverName, nameBuffer);
    for (auto& dispatch : driver->MajorFunction)
        dispatch = InvalidDeviceRequest;
    return driver;
}

// Ends because IoDeleteDevice unlinks the head of the driver's list on each round. Must be called
// without the I/O manager's lock, which IoDeleteDevice takes.
void DeleteDriverNames(PDRIVER_OBJECT driver) {
    while (driver->DeviceObject != nullptr) {
        DbgPrint("driver %s: deleting device %p that it left behind\n",
                 Cp1252FromUtf16(FromUnicodeString(&driver->DriverName)).c_str(),
                 static_cast<void*>(driver->DeviceObject));
        IoDeleteDevice(driver->DeviceObject);
    }
}

// Until this clears DO_DEVICE_INITIALIZING, OpenFileObject answers STATUS_NO_SUCH_DEVICE for the
// devices the driver made during its initialization.
void FinishDriverInitialization(PDRIVER_OBJECT driver) {
    std::lock_guard<std::mutex> guard(Io().lock);
    for (PDEVICE_OBJECT d = driver->DeviceObject; d != nullptr; d = d->NextDevice)
        d->Flags &= ~DO_DEVICE_INITIALIZING;
}

// Also counts files whose handle is closed but whose close request is still to be handled, because
// their record remains until then. Reading the device through the file is fine, as a file keeps
// its device referenced.
bool DriverHasOpenFiles(PDRIVER_OBJECT driver) {
    std::lock_guard<std::mutex> guard(Io().lock);
    for (const auto& [file, record] : Io().files)
        if (file->DeviceObject->DriverObject == driver)
            return true;
    return false;
}

// --- files ------------------------------------------------------------------------------------------------------

NTSTATUS OpenFileObject(const std::u16string& name, KPROCESSOR_MODE mode, ACCESS_MASK access, ULONG share,
                        PFILE_OBJECT* out) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "opening a device above PASSIVE_LEVEL");
    EnsureKernelStarted();
    std::u16string remainder;
    PDEVICE_OBJECT device = ResolveDeviceName(name, &remainder);
    if (device == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    bool exclusive = false;
    std::u16string deviceName;
    {
        std::lock_guard<std::mutex> guard(Io().lock);
        DeviceRecord* d = DeviceRecordOf(device);
        if (d->deleted)
            return STATUS_DELETE_PENDING;
        if ((device->Flags & DO_DEVICE_INITIALIZING) != 0)
            return STATUS_NO_SUCH_DEVICE;
        // Exclusive access restricts user-mode opens alone; a kernel-mode open passes even while a
        // user has the device open.
        exclusive = mode == UserMode && (device->Flags & DO_EXCLUSIVE) != 0;
        if (exclusive && d->userOpens > 0)
            return STATUS_ACCESS_DENIED;
        // Copied under the lock, because IoDeleteDevice may clear the record's name once the lock
        // is released.
        deviceName = d->name;
    }
    int lockFd = -1;
    if (exclusive) {
        // Also settles a race within the process: two threads can both see userOpens at zero
        // above, but just one of them gets the file lock.
        lockFd = TakeExclusiveLock(deviceName);
        if (lockFd < 0)
            return STATUS_ACCESS_DENIED;
    }
    auto* file = static_cast<PFILE_OBJECT>(ObjectCreate(ObjectKind::File, sizeof(FILE_OBJECT), kFileTag, DestroyFile));
    PWSTR nameBuffer = nullptr;
    if (file != nullptr && !remainder.empty()) {
        nameBuffer =
            static_cast<PWSTR>(ExAllocatePoolWithTag(NonPagedPool, (remainder.size() + 1) * sizeof(WCHAR), kNameTag));
        if (nameBuffer == nullptr) {
            // Frees the memory directly instead of dropping the reference: DestroyFile would look
            // for a file record that does not exist yet.
            ObjectFreeMemory(file);
            file = nullptr;
        }
    }
    if (file == nullptr) {
        if (lockFd >= 0)
            close(lockFd);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    file->Type = IO_TYPE_FILE;
    file->Size = sizeof(FILE_OBJECT);
    file->DeviceObject = device;
    file->ReadAccess = (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA | MAXIMUM_ALLOWED)) != 0;
    file->WriteAccess = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | MAXIMUM_ALLOWED)) != 0;
    // The bits are the Win32 share flags for read, write and delete; a share value of 3 sets
    // SharedRead and SharedWrite and leaves SharedDelete clear.
    file->SharedRead = (share & 1) != 0;
    file->SharedWrite = (share & 2) != 0;
    file->SharedDelete = (share & 4) != 0;
    if (nameBuffer != nullptr) {
        std::memcpy(nameBuffer, remainder.c_str(), (remainder.size() + 1) * sizeof(WCHAR));
        RtlInitUnicodeString(&file->FileName, nameBuffer);
    }
    KeInitializeEvent(&file->Event, NotificationEvent, FALSE);
    // Held for the file's lifetime and dropped in DestroyFileNow, so that a deleted device
    // outlives the files still open on it.
    ObfReferenceObject(device);
    {
        std::lock_guard<std::mutex> guard(Io().lock);
        auto record = std::make_unique<FileRecord>();
        record->file = file;
        record->userOpen = mode == UserMode;
        record->exclusiveLock = lockFd;
        // Entered before the create is sent, so that the record can be found if the driver acts on
        // the file object while handling it.
        Io().files[file] = std::move(record);
        device->ReferenceCount++;
        if (mode == UserMode)
            DeviceRecordOf(device)->userOpens++;
    }
    NTSTATUS status = SendFileRequest(file, IRP_MJ_CREATE, mode, access, share);
    if (!NT_SUCCESS(status)) {
        {
            std::lock_guard<std::mutex> guard(Io().lock);
            FileRecord* f = FileRecordLocked(file);
            // The user count and the exclusive lock are undone here because CloseUserFile, which
            // normally does it, is not called for a failed open.
            if (mode == UserMode)
                DeviceRecordOf(device)->userOpens--;
            if (f->exclusiveLock >= 0)
                close(f->exclusiveLock);
            f->exclusiveLock = -1;
        }
        // With `opened` still false, the destroy routine frees the file without sending cleanup or
        // close.
        ObfDereferenceObject(file);
        return status;
    }
    {
        std::lock_guard<std::mutex> guard(Io().lock);
        FileRecordLocked(file)->opened = true;
    }
    *out = file;
    return STATUS_SUCCESS;
}

// Follows the order drivers expect: cleanup at handle close, then the cancellation of leftovers,
// and the close once the last reference is gone. An IRP that stays outstanding holds its own file
// reference and so delays the close.
void CloseUserFile(PFILE_OBJECT file) {
    SendFileRequest(file, IRP_MJ_CLEANUP, UserMode, 0, 0);
    {
        std::lock_guard<std::mutex> guard(Io().lock);
        FileRecord* f = FileRecordLocked(file);
        f->cleanupSent = true;
        DeviceRecordOf(file->DeviceObject)->userOpens--;
        // Closing the descriptor releases the prefix-wide lock, so another process may open the
        // device from here on, even before the close request has been sent.
        if (f->exclusiveLock >= 0)
            close(f->exclusiveLock);
        f->exclusiveLock = -1;
    }
    // Requests still outstanding would keep the caller's memory in use after its handle is gone.
    for (PIRP irp : HoldFileIrps(file, nullptr)) {
        // Called without the I/O manager's lock, since a cancel routine normally completes the IRP
        // and FinishIrp needs that lock. The hold keeps the pointer valid if the IRP completes
        // meanwhile.
        IoCancelIrp(irp);
        ReleaseIrpHold(irp);
    }
    ObfDereferenceObject(file);
}

// The file reference taken here is dropped by FinishIrp or by FreeUnsentIrp, one of which must end
// the IRP. Null, with no reference taken, when there is no memory.
PIRP AllocateUserIrp(PFILE_OBJECT file, UCHAR major, std::shared_ptr<UserRequest> request) {
    PDEVICE_OBJECT top = IoGetRelatedDeviceObject(file);
    PIRP irp = AllocateIrpBlock(top->StackSize, IrpKind::User);
    if (irp == nullptr)
        return nullptr;
    IrpRecord* record = RecordOf(irp);
    record->user = std::move(request);
    record->file = file;
    ObfReferenceObject(file);
    irp->RequestorMode = UserMode;
    irp->Tail.Overlay.OriginalFileObject = file;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = major;
    stack->FileObject = file;
    std::lock_guard<std::mutex> guard(Io().lock);
    FileRecordLocked(file)->irps.insert(irp);
    return irp;
}

// The IRP takes over systemBuffer, which must be pool memory with kIrpBufferTag because
// ReleaseBuffers frees it with that tag. For a user request, copyBack is an address in the
// caller's memory and is not checked until completion.
void SetIrpBuffer(PIRP irp, void* systemBuffer, void* copyBack, ULONG copyBackMax) {
    IrpRecord* record = RecordOf(irp);
    record->systemBuffer = systemBuffer;
    record->copyBack = copyBack;
    record->copyBackMax = copyBackMax;
    irp->AssociatedIrp.SystemBuffer = systemBuffer;
    irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER | (copyBack != nullptr ? IRP_INPUT_OPERATION : 0);
}

// Undoes AllocateUserIrp and SetIrpBuffer without reporting to the UserRequest; the caller has to
// return the failure itself. Not for an IRP that has been given to IoCallDriver.
void FreeUnsentIrp(PIRP irp) {
    IrpRecord* record = RecordOf(irp);
    ReleaseBuffers(irp, record);
    PFILE_OBJECT file = record->file;
    if (file != nullptr) {
        std::lock_guard<std::mutex> guard(Io().lock);
        if (FileRecord* f = FileRecordLocked(file))
            f->irps.erase(irp);
    }
    ReleaseIrp(irp, record);
    if (file != nullptr)
        ObfDereferenceObject(file);
}

// Takes a hold on each matching IRP under one lock, so that none can be freed between being found
// and being held. The caller owes one ReleaseIrpHold for each entry. A null thread selects the
// file's whole set.
std::vector<PIRP> HoldFileIrps(PFILE_OBJECT file, PKTHREAD thread) {
    std::vector<PIRP> held;
    std::lock_guard<std::mutex> guard(Io().lock);
    FileRecord* f = FileRecordLocked(file);
    if (f == nullptr)
        return held;
    for (PIRP irp : f->irps) {
        IrpRecord* record = Io().irps.at(irp).get();
        if (thread != nullptr && record->thread != thread)
            continue;
        record->holds++;
        held.push_back(irp);
    }
    return held;
}

// The counterpart of ReleaseIrp. If the IRP completed while held, finished is already true and the
// last release frees it; if not, the count just falls to zero and ReleaseIrp frees it later.
void ReleaseIrpHold(PIRP irp) {
    std::lock_guard<std::mutex> guard(Io().lock);
    IrpRecord* record = Io().irps.at(irp).get();
    if (--record->holds == 0 && record->finished)
        FreeIrpMemoryLocked(irp);
}

} // namespace telvio::ntkernel::detail

using namespace telvio::ntkernel::detail;

// --- devices and links ------------------------------------------------------------------------------------------

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoCreateDevice above PASSIVE_LEVEL");
    if (DriverObject == nullptr || DeviceObject == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::u16string name;
    if (DeviceName != nullptr && DeviceName->Length != 0) {
        std::u16string raw = FromUnicodeString(DeviceName);
        // The name has to start at the root and must not end in a backslash, because
        // ResolveDeviceName cuts names just before a backslash and would not find such an entry.
        if (raw.empty() || raw[0] != u'\\' || raw.back() == u'\\')
            return STATUS_OBJECT_NAME_INVALID;
        name = CanonicalName(raw);
    }
    // The driver's extension follows the device object in the same block, at the next multiple of
    // 16.
    SIZE_T extensionOffset = (sizeof(DEVICE_OBJECT) + 15) & ~SIZE_T{15};
    IoManager& io = Io();
    // Held from the collision check to the insertion, so two drivers cannot both claim one name.
    std::lock_guard<std::mutex> guard(io.lock);
    if (!name.empty() && io.names.count(name) != 0)
        return STATUS_OBJECT_NAME_COLLISION;
    auto* device = static_cast<PDEVICE_OBJECT>(
        ObjectCreate(ObjectKind::Device, extensionOffset + DeviceExtensionSize, kDeviceTag, DestroyDevice));
    if (device == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    device->Type = IO_TYPE_DEVICE;
    device->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT) + DeviceExtensionSize);
    device->DriverObject = DriverObject;
    // The device cannot be opened yet; the flag goes in FinishDriverInitialization or when the
    // driver clears it itself.
    device->Flags = DO_DEVICE_INITIALIZING | (Exclusive ? DO_EXCLUSIVE : 0);
    device->Characteristics = DeviceCharacteristics;
    device->DeviceExtension = DeviceExtensionSize != 0 ? reinterpret_cast<char*>(device) + extensionOffset : nullptr;
    device->DeviceType = DeviceType;
    // One location for this device's own driver; attaching it above another device raises the
    // number.
    device->StackSize = 1;
    device->SectorSize = 0;
    KeInitializeEvent(&device->DeviceLock, SynchronizationEvent, TRUE);
    auto record = std::make_unique<DeviceRecord>();
    record->device = device;
    record->name = name;
    // Moving the unique_ptr into the map does not move the record, so this raw pointer stays good.
    device->DeviceObjectExtension = record.get();
    io.devices[device] = std::move(record);
    if (!name.empty())
        io.names[name] = NameEntry{device, {}};
    // New devices go to the head of the driver's list, which means DeleteDriverNames removes the
    // newest first.
    device->NextDevice = DriverObject->DeviceObject;
    DriverObject->DeviceObject = device;
    *DeviceObject = device;
    return STATUS_SUCCESS;
}

// Takes the device out of the namespace, the driver's list and the stack below it, then drops the
// creation reference. Open files keep the object and its record alive; new opens by name no longer
// find it.
void IoDeleteDevice(PDEVICE_OBJECT DeviceObject) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoDeleteDevice above PASSIVE_LEVEL");
    {
        IoManager& io = Io();
        std::lock_guard<std::mutex> guard(io.lock);
        DeviceRecord* d = DeviceRecordOf(DeviceObject);
        if (d->deleted)
            BugCheck(kInvalidDataAccessTrap, "IoDeleteDevice of a deleted device");
        d->deleted = true;
        if (!d->name.empty()) {
            auto it = io.names.find(d->name);
            if (it != io.names.end() && it->second.device == DeviceObject)
                io.names.erase(it);
            d->name.clear();
        }
        // Walks the addresses of the links, so that removing the head and removing a later device
        // are the same assignment.
        for (PDEVICE_OBJECT* link = &DeviceObject->DriverObject->DeviceObject; *link != nullptr;
             link = &(*link)->NextDevice) {
            if (*link == DeviceObject) {
                *link = DeviceObject->NextDevice;
                break;
            }
        }
        DeviceObject->NextDevice = nullptr;
        if (d->lower != nullptr) {
            d->lower->AttachedDevice = nullptr;
            d->lower = nullptr;
        }
    }
    // Outside the lock's scope, because dropping the last reference runs DestroyDevice, which
    // locks the same mutex.
    ObfDereferenceObject(DeviceObject);
}

// The target is stored as given and looked up at open time, so a link may be made before its
// device exists and does not keep the device alive.
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoCreateSymbolicLink above PASSIVE_LEVEL");
    std::u16string link = FromUnicodeString(SymbolicLinkName);
    std::u16string target = FromUnicodeString(DeviceName);
    if (link.empty() || link[0] != u'\\' || target.empty() || target[0] != u'\\')
        return STATUS_OBJECT_NAME_INVALID;
    link = CanonicalName(link);
    std::lock_guard<std::mutex> guard(Io().lock);
    if (Io().names.count(link) != 0)
        return STATUS_OBJECT_NAME_COLLISION;
    Io().names[link] = NameEntry{nullptr, target};
    return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoDeleteSymbolicLink above PASSIVE_LEVEL");
    std::u16string link = CanonicalName(FromUnicodeString(SymbolicLinkName));
    std::lock_guard<std::mutex> guard(Io().lock);
    auto it = Io().names.find(link);
    // A device's own name is refused here; that one goes with IoDeleteDevice.
    if (it == Io().names.end() || it->second.device != nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    Io().names.erase(it);
    return STATUS_SUCCESS;
}

PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT DeviceObject) {
    std::lock_guard<std::mutex> guard(Io().lock);
    PDEVICE_OBJECT top = DeviceObject;
    while (top->AttachedDevice != nullptr)
        top = top->AttachedDevice;
    return top;
}

// The caller owes an ObfDereferenceObject for the device returned.
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject) {
    PDEVICE_OBJECT top = IoGetAttachedDevice(DeviceObject);
    ObfReferenceObject(top);
    return top;
}

// Requests for a file go to the top of the stack, so filters attached after the open see them too.
// Takes the I/O manager's lock, so it must not be called with that lock held.
PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT FileObject) {
    return IoGetAttachedDevice(FileObject->DeviceObject);
}

// Puts the source on top of whatever stack the target is in and returns the device now directly
// below it, to which the source's driver passes its requests. Null when the target has been
// deleted.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice) {
    std::lock_guard<std::mutex> guard(Io().lock);
    if (DeviceRecordOf(TargetDevice)->deleted)
        return nullptr;
    PDEVICE_OBJECT top = TargetDevice;
    while (top->AttachedDevice != nullptr)
        top = top->AttachedDevice;
    top->AttachedDevice = SourceDevice;
    DeviceRecordOf(SourceDevice)->lower = top;
    // Each layer needs its own stack location: on top of a device with stack size 1 the source
    // gets 2, and IRPs allocated for it have room for both drivers.
    SourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    return top;
}

NTSTATUS IoAttachDevice(PDEVICE_OBJECT SourceDevice, PUNICODE_STRING TargetDevice, PDEVICE_OBJECT* AttachedDevice) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoAttachDevice above PASSIVE_LEVEL");
    std::u16string remainder;
    PDEVICE_OBJECT target = ResolveDeviceName(FromUnicodeString(TargetDevice), &remainder);
    // A remainder means the name goes on behind a device, so it does not name the device itself.
    if (target == nullptr || !remainder.empty())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    PDEVICE_OBJECT top = IoAttachDeviceToDeviceStack(SourceDevice, target);
    if (top == nullptr)
        return STATUS_NO_SUCH_DEVICE;
    *AttachedDevice = top;
    return STATUS_SUCCESS;
}

// Takes the lower device, the one the attach returned, and not the device that is being removed
// from above it.
void IoDetachDevice(PDEVICE_OBJECT TargetDevice) {
    std::lock_guard<std::mutex> guard(Io().lock);
    PDEVICE_OBJECT above = TargetDevice->AttachedDevice;
    if (above == nullptr) {
        DbgPrint("IoDetachDevice: nothing is attached to device %p\n", static_cast<void*>(TargetDevice));
        return;
    }
    DeviceRecordOf(above)->lower = nullptr;
    TargetDevice->AttachedDevice = nullptr;
}

// Opens the device in kernel mode and passes the file's single reference to the caller, who ends
// the use by dereferencing the file object; the close request goes out then. The device pointer
// gets no reference of its own.
NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING ObjectName, ACCESS_MASK DesiredAccess, PFILE_OBJECT* FileObject,
                                  PDEVICE_OBJECT* DeviceObject) {
    PFILE_OBJECT file = nullptr;
    NTSTATUS status = OpenFileObject(FromUnicodeString(ObjectName), KernelMode, DesiredAccess, 0, &file);
    if (!NT_SUCCESS(status))
        return status;
    // The handle of the open is closed at once; the reference stays.
    SendFileRequest(file, IRP_MJ_CLEANUP, KernelMode, 0, 0);
    {
        std::lock_guard<std::mutex> guard(Io().lock);
        // Tells DestroyFileNow that the cleanup has been sent, so that the driver does not receive
        // it twice.
        FileRecordLocked(file)->cleanupSent = true;
    }
    *FileObject = file;
    *DeviceObject = IoGetRelatedDeviceObject(file);
    return STATUS_SUCCESS;
}

// --- IRPs -------------------------------------------------------------------------------------------------------

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateIrp above DISPATCH_LEVEL");
    // The request of a test for a failed allocation is used up here and not in AllocateIrpBlock,
    // which the I/O manager's own IRPs go through directly.
    if (TakePoolFailure())
        return nullptr;
    return AllocateIrpBlock(StackSize, IrpKind::Allocated);
}

// For IRPs from IoAllocateIrp and for built ones that were not sent. Buffers and MDLs still
// attached are freed along with the IRP, which is how the builders below clean up after a failure.
void IoFreeIrp(PIRP Irp) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "IoFreeIrp above DISPATCH_LEVEL");
    IrpRecord* record = RecordOf(Irp);
    // A user request carries a file reference and a waiting caller, which FinishIrp has to serve;
    // freeing it here would skip both.
    if (record->kind == IrpKind::User)
        BugCheck(kMultipleIrpCompleteRequests, "IoFreeIrp of a user request");
    if (record->finished)
        BugCheck(kMultipleIrpCompleteRequests, "IoFreeIrp of an IRP that is gone");
    ReleaseBuffers(Irp, record);
    ReleaseIrp(Irp, record);
}

// Builds a device control IRP whose completion fills the status block, sets the event and frees
// the IRP; the caller sends it and must not free it afterwards. The transfer method in the control
// code decides how the two buffers are passed.
PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoBuildDeviceIoControlRequest above PASSIVE_LEVEL");
    PIRP irp = AllocateIrpBlock(DeviceObject->StackSize, IrpKind::Built);
    if (irp == nullptr)
        return nullptr;
    IrpRecord* record = RecordOf(irp);
    record->event = Event;
    record->iosb = IoStatusBlock;
    irp->RequestorMode = KernelMode;
    irp->UserEvent = Event;
    irp->UserIosb = IoStatusBlock;
    irp->UserBuffer = OutputBuffer;
    irp->Flags = IRP_SYNCHRONOUS_API;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    stack->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
    stack->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
    stack->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;
    ULONG method = METHOD_FROM_CTL_CODE(IoControlCode);
    if (method == METHOD_NEITHER) {
        // With METHOD_NEITHER the driver gets both caller addresses as they are, with no copy, no
        // locking and nothing to copy back.
        stack->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
        return irp;
    }
    // A buffered request uses one buffer for both directions, so it takes the larger length: 8
    // bytes in and 64 out give 64, of which the last 56 start as zeros. The direct methods buffer
    // just the input.
    ULONG bufferLength =
        method == METHOD_BUFFERED && OutputBufferLength > InputBufferLength ? OutputBufferLength : InputBufferLength;
    if (bufferLength != 0) {
        void* buffer = ExAllocatePoolWithTag(NonPagedPool, bufferLength, kIrpBufferTag);
        if (buffer == nullptr) {
            // The event and the status block are left untouched, because IoFreeIrp does not pass
            // through FinishIrp.
            IoFreeIrp(irp);
            return nullptr;
        }
        std::memset(buffer, 0, bufferLength);
        if (InputBufferLength != 0)
            std::memcpy(buffer, InputBuffer, InputBufferLength);
        SetIrpBuffer(irp, buffer, method == METHOD_BUFFERED && OutputBufferLength != 0 ? OutputBuffer : nullptr,
                     OutputBufferLength);
    }
    if (method != METHOD_BUFFERED && OutputBufferLength != 0) {
        // Passing the IRP links the MDL to MdlAddress, so that ReleaseBuffers finds it both at
        // completion and on the failure path.
        PMDL mdl = IoAllocateMdl(OutputBuffer, OutputBufferLength, FALSE, FALSE, irp);
        bool locked = mdl != nullptr;
        if (locked) {
            // MmProbeAndLockPages reports failure by raising an exception and not by a return
            // value, hence the handler.
            __try {
                // The access is named from the device's side: with METHOD_IN_DIRECT it reads the
                // second buffer, with METHOD_OUT_DIRECT it writes to it.
                MmProbeAndLockPages(mdl, KernelMode, method == METHOD_IN_DIRECT ? IoReadAccess : IoWriteAccess);
            } __except (EXCEPTION_EXECUTE_HANDLER) {
                locked = false;
            }
        }
        if (!locked) {
            IoFreeIrp(irp);
            return nullptr;
        }
    }
    return irp;
}

// The counterpart for reads, writes and requests without data, with the same ownership: completion
// frees the IRP. The device's flags choose between a system buffer, an MDL and the plain address.
PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer, ULONG Length,
                                  PLARGE_INTEGER StartingOffset, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoBuildSynchronousFsdRequest above PASSIVE_LEVEL");
    PIRP irp = AllocateIrpBlock(DeviceObject->StackSize, IrpKind::Built);
    if (irp == nullptr)
        return nullptr;
    IrpRecord* record = RecordOf(irp);
    record->event = Event;
    record->iosb = IoStatusBlock;
    irp->RequestorMode = KernelMode;
    irp->UserEvent = Event;
    irp->UserIosb = IoStatusBlock;
    irp->Flags = IRP_SYNCHRONOUS_API;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = static_cast<UCHAR>(MajorFunction);
    if (MajorFunction != IRP_MJ_READ && MajorFunction != IRP_MJ_WRITE)
        return irp;
    bool read = MajorFunction == IRP_MJ_READ;
    // Writes use this too, as the Read and Write parameters have the same layout in the union.
    // Without a starting offset the zeroed location means offset 0.
    stack->Parameters.Read.Length = Length;
    if (StartingOffset != nullptr)
        stack->Parameters.Read.ByteOffset = *StartingOffset;
    irp->UserBuffer = Buffer;
    if (Length == 0)
        return irp;
    if ((DeviceObject->Flags & DO_BUFFERED_IO) != 0) {
        void* buffer = ExAllocatePoolWithTag(NonPagedPool, Length, kIrpBufferTag);
        if (buffer == nullptr) {
            IoFreeIrp(irp);
            return nullptr;
        }
        if (read)
            std::memset(buffer, 0, Length);
        else
            std::memcpy(buffer, Buffer, Length);
        // A write has been copied in already and needs nothing back, so it passes a null copyBack.
        SetIrpBuffer(irp, buffer, read ? Buffer : nullptr, Length);
    } else if ((DeviceObject->Flags & DO_DIRECT_IO) != 0) {
        PMDL mdl = IoAllocateMdl(Buffer, Length, FALSE, FALSE, irp);
        bool locked = mdl != nullptr;
        if (locked) {
            __try {
                // A read from the device stores into the caller's memory, so the pages need write
                // access; a write needs them readable.
                MmProbeAndLockPages(mdl, KernelMode, read ? IoWriteAccess : IoReadAccess);
            } __except (EXCEPTION_EXECUTE_HANDLER) {
                locked = false;
            }
        }
        if (!locked) {
            IoFreeIrp(irp);
            return nullptr;
        }
    }
    return irp;
}

// Moves to the next stack location, which the caller must have filled in, and calls the driver's
// routine for its major function. The driver may complete and free the IRP before this returns, so
// the IRP is not looked at again after the dispatch.
NTSTATUS IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "IoCallDriver above DISPATCH_LEVEL");
    IoSetNextIrpStackLocation(Irp);
    if (Irp->CurrentLocation <= 0)
        BugCheck(kNoMoreIrpStackLocations, "IoCallDriver without a stack location left",
                 reinterpret_cast<ULONG_PTR>(Irp));
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    stack->DeviceObject = DeviceObject;
    // Read from the location and not passed in, so a driver can forward the IRP with another major
    // function by setting it in the next location.
    PDRIVER_DISPATCH dispatch = DeviceObject->DriverObject->MajorFunction[stack->MajorFunction];
    try {
        return dispatch(DeviceObject, Irp);
    } catch (const telvio::ntkernel::KernelException& e) {
        BugCheck(kKmodeExceptionNotHandled, "exception in a dispatch routine", static_cast<ULONG>(e.Code()),
                 reinterpret_cast<ULONG_PTR>(dispatch));
    }
}

// Walks the stack locations upward and calls the completion routines on the way, then hands the
// IRP to FinishIrp. With two drivers, the lower one completes at location 1, the routine the upper
// one registered runs with location 2 current, and the walk ends at 3.
void IoCompleteRequest(PIRP Irp, CCHAR) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "IoCompleteRequest above DISPATCH_LEVEL");
    // The final status must be set first, since STATUS_PENDING would tell the waiter nothing about
    // the outcome.
    if (Irp->IoStatus.Status == STATUS_PENDING)
        BugCheck(kMultipleIrpCompleteRequests, "IoCompleteRequest with STATUS_PENDING",
                 reinterpret_cast<ULONG_PTR>(Irp));
    // A cancel routine left in place could be called by IoCancelIrp for an IRP that no longer
    // belongs to the driver; it has to be taken out before completion.
    if (Irp->CancelRoutine != nullptr)
        BugCheck(kCancelStateInCompletedIrp, "IoCompleteRequest of an IRP that still has a cancel routine",
                 reinterpret_cast<ULONG_PTR>(Irp));
    if (Irp->CurrentLocation > Irp->StackCount + 1 || RecordOf(Irp)->finished)
        BugCheck(kMultipleIrpCompleteRequests, "IRP completed twice", reinterpret_cast<ULONG_PTR>(Irp));
    while (Irp->CurrentLocation <= Irp->StackCount) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
        Irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
        PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        // Everything needed is read out before the location is cleared and left behind. The
        // routine may then reuse the IRP or complete it again, and the walk resumes one location
        // higher without calling the same routine twice.
        PVOID context = stack->Context;
        UCHAR control = stack->Control;
        stack->CompletionRoutine = nullptr;
        stack->Control = 0;
        IoSkipCurrentIrpStackLocation(Irp);
        // Read again for each location, because a completion routine may have replaced the status,
        // and the routines above it are chosen by the new one.
        NTSTATUS status = Irp->IoStatus.Status;
        bool invoke = routine != nullptr && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS) != 0) ||
                                             (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR) != 0) ||
                                             (Irp->Cancel && (control & SL_INVOKE_ON_CANCEL) != 0));
        if (invoke) {
            // A routine belongs to the driver that registered it, whose device is in the location
            // above. The creator of the IRP has no location of its own, so its routine gets null.
            PDEVICE_OBJECT upper =
                Irp->CurrentLocation <= Irp->StackCount ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject : nullptr;
            if (routine(upper, Irp, context) == STATUS_MORE_PROCESSING_REQUIRED)
                return;
        } else if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) {
            // With no routine called, the pending mark is carried up here so that the driver above
            // sees it; a routine that is called has to do this itself. Past the last location
            // there is nothing left to mark.
            IoMarkIrpPending(Irp);
        }
    }
    // A count and not a flag, so that a completion nested inside FinishIrp does not clear the mark
    // of the outer one.
    t_completing++;
    FinishIrp(Irp);
    t_completing--;
}

// Sets the cancel flag and calls the cancel routine, if there is one. The caller must make sure
// that the IRP stays valid, as CloseUserFile does with a hold. FALSE means no routine was set; the
// flag remains for the driver to notice.
BOOLEAN IoCancelIrp(PIRP Irp) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    Irp->Cancel = TRUE;
    // Exchanged for null under the cancel lock, so the routine runs at most once even when two
    // threads cancel the same IRP.
    PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
    if (routine == nullptr) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    // The routine is entered with the cancel spin lock held and has to release it with this IRQL;
    // nothing here does so after the call.
    Irp->CancelIrql = irql;
    routine(IoGetCurrentIrpStackLocation(Irp)->DeviceObject, Irp);
    return TRUE;
}

void IoAcquireCancelSpinLock(PKIRQL Irql) {
    KeAcquireSpinLock(&Io().cancelLock, Irql);
}

void IoReleaseCancelSpinLock(KIRQL Irql) {
    KeReleaseSpinLock(&Io().cancelLock, Irql);
}

// --- DPCs and work items of devices -----------------------------------------------------------------------------

void IoInitializeDpcRequest(PDEVICE_OBJECT DeviceObject, PIO_DPC_ROUTINE DpcRoutine) {
    DeviceRecordOf(DeviceObject)->ioDpc = DpcRoutine;
    KeInitializeDpc(&DeviceObject->Dpc, IoDpcTrampoline, DeviceObject);
}

// A driver's handle for deferred work. Queued is accessed atomically, since drivers queue from one
// thread while the worker clears it on another.
struct _IO_WORKITEM {
    PDEVICE_OBJECT Device;
    bool Queued;
};

// The block comes zeroed, so a new item starts as not queued. The device is not referenced until
// the item is queued.
PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject) {
    auto* item =
        static_cast<PIO_WORKITEM>(ArenaAllocate(sizeof(_IO_WORKITEM), BlockKind::Pool, PoolTag("IoWk"), 16, true));
    if (item == nullptr)
        return nullptr;
    item->Device = DeviceObject;
    return item;
}

void IoFreeWorkItem(PIO_WORKITEM IoWorkItem) {
    // While the item is queued, the worker will still write to it, so freeing it then would let
    // that write hit freed memory.
    if (__atomic_load_n(&IoWorkItem->Queued, __ATOMIC_ACQUIRE))
        BugCheck(0xE4, "IoFreeWorkItem of a queued work item", reinterpret_cast<ULONG_PTR>(IoWorkItem));
    ArenaFree(IoWorkItem, nullptr);
}

// Runs the routine on the worker thread at PASSIVE_LEVEL, whatever queue type is asked for. The
// device reference lasts until the routine has returned, so the device cannot vanish under it.
void IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine, WORK_QUEUE_TYPE, PVOID Context) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "IoQueueWorkItem above DISPATCH_LEVEL");
    // The exchange tests and sets in one step, so of two threads queueing the same item at once,
    // one is sure to be caught.
    if (__atomic_exchange_n(&IoWorkItem->Queued, true, __ATOMIC_ACQ_REL))
        BugCheck(0xE4, "IoQueueWorkItem of a work item that is queued", reinterpret_cast<ULONG_PTR>(IoWorkItem));
    PDEVICE_OBJECT device = IoWorkItem->Device;
    ObfReferenceObject(device);
    QueueWork([IoWorkItem, WorkerRoutine, Context, device] {
        // Cleared before the routine runs, which allows the routine to free the item or queue it
        // again. The item is not touched after this; the device comes from the lambda's own copy.
        __atomic_store_n(&IoWorkItem->Queued, false, __ATOMIC_RELEASE);
        WorkerRoutine(device, Context);
        ObfDereferenceObject(device);
    });
}
