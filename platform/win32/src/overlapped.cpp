/*
 * Carries overlapped requests from submission to completion and translates between Win32 errors
 * and NTSTATUS values. A submitted request is marked pending, queued, and run by a worker, whose
 * outcome is published through the OVERLAPPED's status word. That word is the one thing waiters
 * trust: the byte count is written before it, and the condition variable and events only tell them
 * to look. Two separate locks are used, one for the pool's queue and one for publishing
 * completions, and neither is held while a request's work runs. Cancelling takes requests off the
 * queue and completes them through the same path.
 */
#include "overlapped.h"

#include "handletable.h"
#include "win32/devices.h"
#include "win32/errors.h"
#include "win32/file.h"
#include "win32/sync.h"
#include "win32/testhooks_files.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace telvio::win32::detail {
namespace {

struct StatusPair {
    DWORD error;
    DWORD status;
};

// Searched by error first, and by status only for what kStatusErrors lacks, such as 0xC000007F,
// which gives ERROR_DISK_FULL. The first match wins, so a second row for the same error would
// never be reached from NtStatusFromWin32.
constexpr StatusPair kStatusTable[] = {
    {ERROR_SUCCESS, kStatusSuccess},
    {ERROR_HANDLE_EOF, kStatusEndOfFile},
    {ERROR_OPERATION_ABORTED, kStatusCancelled},
    {ERROR_INVALID_FUNCTION, 0xC0000010}, // STATUS_INVALID_DEVICE_REQUEST
    {ERROR_FILE_NOT_FOUND, 0xC0000034},   // STATUS_OBJECT_NAME_NOT_FOUND
    {ERROR_ACCESS_DENIED, 0xC0000022},
    {ERROR_INVALID_HANDLE, 0xC0000008},
    {ERROR_NOT_ENOUGH_MEMORY, 0xC0000017}, // STATUS_NO_MEMORY
    {ERROR_NOT_READY, 0xC00000A3},         // STATUS_DEVICE_NOT_READY
    {ERROR_SHARING_VIOLATION, 0xC0000043},
    {ERROR_NOT_SUPPORTED, 0xC00000BB},
    {ERROR_INVALID_PARAMETER, 0xC000000D},
    {ERROR_DISK_FULL, 0xC000007F},
    {ERROR_INSUFFICIENT_BUFFER, 0xC0000023}, // STATUS_BUFFER_TOO_SMALL
    {ERROR_MORE_DATA, 0x80000005},           // STATUS_BUFFER_OVERFLOW
    {ERROR_BUSY, 0xC00000AE},                // STATUS_PIPE_BUSY
    {ERROR_SEM_TIMEOUT, 0xC00000B5},         // STATUS_IO_TIMEOUT
    {ERROR_GEN_FAILURE, 0xC0000001},         // STATUS_UNSUCCESSFUL
};

// Final statuses of requests and the Win32 errors they stand for.
struct StatusError {
    DWORD status;
    DWORD error;
};

// Several statuses share one error here, so this table cannot be read backwards, and a round trip
// may change the status: 0xC000000E gives ERROR_FILE_NOT_FOUND, which kStatusTable turns into
// 0xC0000034.
constexpr StatusError kStatusErrors[] = {
    {0x80000002, ERROR_NOACCESS},            // STATUS_DATATYPE_MISALIGNMENT
    {0x80000005, ERROR_MORE_DATA},           // STATUS_BUFFER_OVERFLOW
    {0x80000011, ERROR_BUSY},                // STATUS_DEVICE_BUSY
    {0x8000001A, ERROR_NO_MORE_ITEMS},       // STATUS_NO_MORE_ENTRIES
    {0xC0000001, ERROR_GEN_FAILURE},         // STATUS_UNSUCCESSFUL
    {0xC0000002, ERROR_INVALID_FUNCTION},    // STATUS_NOT_IMPLEMENTED
    {0xC0000004, ERROR_BAD_LENGTH},          // STATUS_INFO_LENGTH_MISMATCH
    {0xC0000005, ERROR_NOACCESS},            // STATUS_ACCESS_VIOLATION
    {0xC0000008, ERROR_INVALID_HANDLE},      // STATUS_INVALID_HANDLE
    {0xC000000D, ERROR_INVALID_PARAMETER},   // STATUS_INVALID_PARAMETER
    {0xC000000E, ERROR_FILE_NOT_FOUND},      // STATUS_NO_SUCH_DEVICE
    {0xC0000010, ERROR_INVALID_FUNCTION},    // STATUS_INVALID_DEVICE_REQUEST
    {0xC0000011, ERROR_HANDLE_EOF},          // STATUS_END_OF_FILE
    {0xC0000017, ERROR_NOT_ENOUGH_MEMORY},   // STATUS_NO_MEMORY
    {0xC0000022, ERROR_ACCESS_DENIED},       // STATUS_ACCESS_DENIED
    {0xC0000023, ERROR_INSUFFICIENT_BUFFER}, // STATUS_BUFFER_TOO_SMALL
    {0xC0000024, ERROR_INVALID_HANDLE},      // STATUS_OBJECT_TYPE_MISMATCH
    {0xC0000033, ERROR_INVALID_NAME},        // STATUS_OBJECT_NAME_INVALID
    {0xC0000034, ERROR_FILE_NOT_FOUND},      // STATUS_OBJECT_NAME_NOT_FOUND
    {0xC0000035, ERROR_ALREADY_EXISTS},      // STATUS_OBJECT_NAME_COLLISION
    {0xC000003A, ERROR_PATH_NOT_FOUND},      // STATUS_OBJECT_PATH_NOT_FOUND
    {0xC0000043, ERROR_SHARING_VIOLATION},   // STATUS_SHARING_VIOLATION
    {0xC0000056, ERROR_ACCESS_DENIED},       // STATUS_DELETE_PENDING
    {0xC000009A, 1450},                      // STATUS_INSUFFICIENT_RESOURCES: ERROR_NO_SYSTEM_RESOURCES
    {0xC000009D, ERROR_NOT_READY},           // STATUS_DEVICE_NOT_CONNECTED
    {0xC00000A3, ERROR_NOT_READY},           // STATUS_DEVICE_NOT_READY
    {0xC00000B5, ERROR_SEM_TIMEOUT},         // STATUS_IO_TIMEOUT
    {0xC00000BB, ERROR_NOT_SUPPORTED},       // STATUS_NOT_SUPPORTED
    {0xC00000C0, 55},                        // STATUS_DEVICE_DOES_NOT_EXIST: ERROR_DEV_NOT_EXIST
    {0xC00000E8, 1784},                      // STATUS_INVALID_USER_BUFFER: ERROR_INVALID_USER_BUFFER
    {0xC0000120, ERROR_OPERATION_ABORTED},   // STATUS_CANCELLED
    {0xC0000184, 22},                        // STATUS_INVALID_DEVICE_STATE: ERROR_BAD_COMMAND
    {0xC0000185, 1117},                      // STATUS_IO_DEVICE_ERROR: ERROR_IO_DEVICE
    {0xC0000206, 1784},                      // STATUS_INVALID_BUFFER_SIZE: ERROR_INVALID_USER_BUFFER
    {0xC0000225, ERROR_NOT_FOUND},           // STATUS_NOT_FOUND
};

// Gives atomic access to a plain field of the caller's structure. The const_cast lets the
// functions that only read the status use it too.
std::atomic_ref<ULONG_PTR> InternalOf(const OVERLAPPED* o) {
    return std::atomic_ref<ULONG_PTR>(const_cast<OVERLAPPED*>(o)->Internal);
}

// Completion waiters sleep here; every completion wakes them to look at their own OVERLAPPED.
std::mutex& CompletionLock() {
    static std::mutex lock;
    return lock;
}
std::condition_variable& CompletionSignal() {
    static std::condition_variable cv;
    return cv;
}

// For example, an hEvent of 0x1235 yields the handle 0x1234, and a value of just 1 yields null,
// which callers take as no event.
HANDLE EventOf(const OVERLAPPED* o) {
    // The low bit of hEvent only tells a completion port to stay out of it.
    return reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(o->hEvent) & ~static_cast<ULONG_PTR>(1));
}

struct Request {
    std::shared_ptr<void> owner;
    // Only compared with the key given to Cancel, never dereferenced.
    const void* key;
    HANDLE handleEvent;
    // The submitting thread, not the worker: Cancel leaves requests of other threads in the queue.
    std::thread::id thread;
    OVERLAPPED* overlapped;
    std::function<OverlappedOutcome()> work;
};

// A few worker threads serve every overlapped request of the process. The pool lives for the whole process
// (requests may still complete while static objects are destroyed), so it is never destroyed.
class WorkerPool {
public:
    static WorkerPool& Instance() {
        static WorkerPool* pool = new WorkerPool();
        return *pool;
    }

    void Submit(Request request) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            queue_.push_back(std::move(request));
            // A thread is added only when none is idle, up to kMaxThreads. It may start while this
            // lock is still held; Run then blocks on lock_ until the block ends, and finds the
            // request already queued.
            if (threads_ < kMaxThreads && idle_ == 0) {
                ++threads_;
                std::thread([this] { Run(); }).detach();
            }
        }
        signal_.notify_one();
    }

    // With requests A and C queued by this thread and B by another, all under one key, A and C are
    // completed as cancelled, B stays queued, and the result is 2. A request a worker has already
    // taken is no longer in the queue, so it runs to its end and is not counted.
    std::size_t Cancel(const void* key) {
        std::vector<Request> cancelled;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto self = std::this_thread::get_id();
            for (auto it = queue_.begin(); it != queue_.end();) {
                if (it->key == key && it->thread == self) {
                    cancelled.push_back(std::move(*it));
                    it = queue_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Completed after lock_ is released, since Finish takes the completion lock and sets
        // events, which the queue need not wait for.
        for (auto& r : cancelled)
            Finish(r, OverlappedOutcome{kStatusCancelled, 0});
        return cancelled.size();
    }

    void SetPaused(bool paused) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            paused_ = paused;
        }
        // Wakes all workers because several requests may have gathered during the pause. A pause
        // does not interrupt work that has already started.
        signal_.notify_all();
    }

    std::atomic<bool> immediate{false};

    // The handle's event comes from the request's own copy, so it can still be set after the
    // OVERLAPPED has been given back to its owner.
    static void Finish(const Request& r, const OverlappedOutcome& outcome) {
        CompleteOverlapped(r.overlapped, outcome.ntStatus, outcome.bytes);
        if (r.handleEvent)
            SetEvent(r.handleEvent);
    }

private:
    static constexpr int kMaxThreads = 4;

    void Run() {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            // Changed only under lock_, so Submit sees an exact count. Workers held back by a
            // pause count as idle too.
            ++idle_;
            signal_.wait(guard, [this] { return !paused_ && !queue_.empty(); });
            --idle_;
            Request r = std::move(queue_.front());
            queue_.pop_front();
            guard.unlock();
            Finish(r, r.work());
            // Drops the owner and whatever the work captured while the lock is free. Left to the
            // end of the loop body, they would be destroyed with lock_ held, and a destructor that
            // submits or cancels would deadlock.
            r = Request{};
            guard.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable signal_;
    std::deque<Request> queue_;
    int threads_ = 0;
    int idle_ = 0;
    bool paused_ = false;
};

} // namespace

// An error without a row becomes 0xC0000001 and its identity is lost: ERROR_PATH_NOT_FOUND comes
// back from Win32FromNtStatus as ERROR_GEN_FAILURE.
DWORD NtStatusFromWin32(DWORD error) {
    for (const auto& p : kStatusTable)
        if (p.error == error)
            return p.status;
    return 0xC0000001;
}

DWORD Win32FromNtStatus(DWORD status) {
    return devices::Win32ErrorFromNtStatus(status);
}

// The event is reset so that a signal left from an earlier use of the same OVERLAPPED does not
// pass for this request's completion.
void BeginOverlapped(OVERLAPPED* o) {
    o->InternalHigh = 0;
    InternalOf(o).store(kStatusPending, std::memory_order_release);
    if (HANDLE e = EventOf(o))
        ResetEvent(e);
}

void CompleteOverlapped(OVERLAPPED* o, DWORD ntStatus, std::size_t bytes) {
    // Read before the status is stored, because afterwards the structure may be gone.
    HANDLE e = EventOf(o);
    o->InternalHigh = bytes;
    {
        // The store is made under the lock so it cannot fall between a waiter's check of the
        // status and its going to sleep, where the notification would be missed.
        std::lock_guard<std::mutex> guard(CompletionLock());
        InternalOf(o).store(ntStatus, std::memory_order_release);
    }
    // After this the caller may reuse or free the OVERLAPPED: it is not touched again.
    CompletionSignal().notify_all();
    if (e)
        SetEvent(e);
}

bool OverlappedPending(const OVERLAPPED* o) {
    // The acquire pairs with the release in CompleteOverlapped: a thread that sees the request
    // finished also sees its InternalHigh.
    return InternalOf(o).load(std::memory_order_acquire) == kStatusPending;
}

// Returns at once if the request is already complete; otherwise it looks again at least about
// every 2 ms, with no overall time limit.
void WaitForOverlapped(const OVERLAPPED* o) {
    std::unique_lock<std::mutex> guard(CompletionLock());
    // Completions from outside this module (devices) only store the status, so the status is also polled.
    while (!CompletionSignal().wait_for(guard, std::chrono::milliseconds(2), [o] { return !OverlappedPending(o); })) {
    }
}

bool SubmitOverlapped(std::shared_ptr<void> owner, const void* key, HANDLE handleEvent, OVERLAPPED* overlapped,
                      std::function<OverlappedOutcome()> work) {
    // Must come before the request is queued, or a quick worker's final status could be
    // overwritten with pending.
    BeginOverlapped(overlapped);
    if (handleEvent)
        ResetEvent(handleEvent);
    Request request{std::move(owner), key, handleEvent, std::this_thread::get_id(), overlapped, std::move(work)};
    auto& pool = WorkerPool::Instance();
    // In this mode the work runs on the calling thread and bypasses the queue, so neither a pause
    // nor Cancel affects it.
    if (pool.immediate.load()) {
        WorkerPool::Finish(request, request.work());
        return true;
    }
    pool.Submit(std::move(request));
    return false;
}

std::size_t CancelOverlapped(const void* key) {
    return WorkerPool::Instance().Cancel(key);
}

} // namespace telvio::win32::detail

namespace telvio::win32 {

void SetOverlappedWorkersPausedForTesting(bool paused) {
    detail::WorkerPool::Instance().SetPaused(paused);
}

void SetOverlappedImmediateCompletionForTesting(bool immediate) {
    detail::WorkerPool::Instance().immediate.store(immediate);
}

} // namespace telvio::win32

namespace telvio::win32::devices {

// The top two bits are the severity: success and informational values, kStatusPending among them,
// give ERROR_SUCCESS, while warnings and errors are looked up. When neither table matches,
// 0xC0070005 has facility 7 and gives its low 16 bits, 5.
DWORD Win32ErrorFromNtStatus(DWORD status) {
    if ((status & 0xC0000000u) != 0xC0000000u && (status & 0xC0000000u) != 0x80000000u)
        return ERROR_SUCCESS;
    for (const auto& e : detail::kStatusErrors)
        if (e.status == status)
            return e.error;
    for (const auto& p : detail::kStatusTable)
        if (p.status == status)
            return p.error;
    // A Win32 error carried in a status (facility 7).
    if ((status & 0x0FFF0000u) == 0x00070000u)
        return status & 0xFFFF;
    return ERROR_GEN_FAILURE;
}

} // namespace telvio::win32::devices
