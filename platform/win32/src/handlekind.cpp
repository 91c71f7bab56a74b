/*
 * Sorts a handle into a HandleKind by asking the table for a kernel object first and for a local
 * object second.
 */
#include "fileobject.h"
#include "handletable.h"
#include "objects.h"
#include "shm_segment.h"
#include "win32/handles.h"

namespace telvio::win32 {

HandleKind KindOfHandle(HANDLE handle) {
    detail::KernelRef ref;
    if (detail::LookupKernelObject(handle, ref) && ref.segment) {
        detail::SegmentLock lock(*ref.segment);
        // The lookup ran without the segment's lock, so the object may have gone since; its kind
        // counts only after this check under the lock.
        if (!detail::RefIsLive(*ref.segment, ref))
            return HandleKind::Invalid;
        switch (ref.segment->object(ref.index).kind) {
        case detail::Kind::Event:
            return HandleKind::Event;
        case detail::Kind::Mutex:
            return HandleKind::Mutex;
        case detail::Kind::Semaphore:
            return HandleKind::Semaphore;
        case detail::Kind::Thread:
            return HandleKind::Thread;
        case detail::Kind::Process:
            return HandleKind::Process;
        case detail::Kind::Free:
            return HandleKind::Invalid;
        }
        return HandleKind::Invalid;
    }
    // The pseudo handles -1 and -2 are not multiples of four, so both lookups refuse them and they
    // end as Invalid.
    if (auto local = detail::LookupLocalObject(handle))
        return dynamic_cast<detail::FileObject*>(local.get()) ? HandleKind::File : HandleKind::Other;
    return HandleKind::Invalid;
}

} // namespace telvio::win32
