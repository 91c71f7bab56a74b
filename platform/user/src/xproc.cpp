// The transport between the processes of a prefix: a Unix-domain socket per process, one connection per
// message, a receiver thread that queues posts and hands sent messages to transport threads.
#include "xproc.h"

#include "user/windowmanager.h"
#include "user/winuser.h"
#include "win32/sync.h"
#include "wndinternal.h"
#include "xproc_directory.h"
#include "xproc_shared.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef ERROR_MESSAGE_SYNC_ONLY
// Supplies the error code only where the headers lack it. PostRemote reports it for WM_COPYDATA,
// whose data block has to stay valid until the handler has run, which a post cannot promise.
#define ERROR_MESSAGE_SYNC_ONLY 1159L
#endif

namespace telvio::user::xproc {
namespace {

constexpr std::uint32_t kRequestMagic = 0x51525854; // "TXRQ"
constexpr std::uint32_t kReplyMagic = 0x50525854;   // "TXRP"
constexpr std::uint32_t kFlagCopyData = 1;
// 16 << 20 is 16777216 bytes. The sender checks WM_COPYDATA blocks against it, and the receiver
// checks the announced length again before it allocates a buffer.
constexpr std::uint32_t kMaxData = 16u << 20;
// A receiver answers a post at once; this only guards against a process that hangs inside its receiver.
constexpr int kIoTimeoutSeconds = 5;

// The values travel between processes, so keep the existing numbers when adding a kind. Numbering
// starts at 1, so a zero-filled request matches no kind. The Broadcast kinds ignore Request::hwnd
// and address the receiver's top-level windows.
enum class Kind : std::uint32_t { Post = 1, Notify, Send, BroadcastPost, BroadcastNotify, BroadcastSend };

// Sent as raw bytes, so every process of the prefix must agree on size, order and alignment. The
// fixed-width fields add up to 64 bytes without padding. If dataLength is not 0, that many payload
// bytes follow directly.
struct Request {
    std::uint32_t magic;
    Kind kind;
    std::uint64_t hwnd;
    std::uint32_t msg;
    std::uint32_t timeoutMs;
    std::uint64_t wParam;
    std::int64_t lParam;
    std::uint32_t senderPid;
    std::uint32_t flags;
    std::uint32_t dataLength;
    std::uint32_t reserved;
    std::uint64_t copyDataTag; // COPYDATASTRUCT::dwData
};

// Also raw bytes, 24 in all. error means something only when ok is 0, and result only when ok is
// 1.
struct Reply {
    std::uint32_t magic;
    std::uint32_t ok;
    std::uint32_t error;
    std::uint32_t reserved;
    std::int64_t result;
};

// The name joins pid and start time, so a process that inherits a used pid gets a different
// address. sun_path[0] stays zero, which makes the name abstract, and the length must then be
// exact because trailing zeros would count as part of it. Pid 42 with start time 1000 gives
// "telvio-user-42-1000": 19 characters plus the zero byte plus the family field.
sockaddr_un SocketAddress(std::uint32_t pid, std::uint64_t startTime, socklen_t* length) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Abstract name: nothing on disk to clean up, gone with the process.
    int n = std::snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "telvio-user-%u-%llu", pid,
                          static_cast<unsigned long long>(startTime));
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    return addr;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // A stream socket may take only part of the data, so the loop goes on from where it
        // stopped. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
        // would end the process.
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the peer closed before all the bytes came, and a negative value includes the
        // receive time-out. Either way the buffer may be partly filled, so callers must not use
        // it.
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void SetIoTimeout(int fd) {
    timeval tv{kIoTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Takes over fd and closes it in every case, so the caller must not touch it afterwards.
void SendReply(int fd, bool ok, DWORD error, LRESULT result) {
    Reply reply{kReplyMagic, ok ? 1u : 0u, ok ? 0u : static_cast<std::uint32_t>(error), 0,
                static_cast<std::int64_t>(result)};
    WriteAll(fd, &reply, sizeof reply); // a sender that gave up has closed its end: nothing to do
    ::close(fd);
}

// ---- the receiving side

struct Pending {
    int fd = -1;
    HANDLE event = nullptr;
    Reply reply{};
    bool answered = false;
};

// One instance per process serves both directions: its thread accepts requests from other
// processes and also collects replies this process waits for. Posts are handled on that thread,
// while sent messages get their own threads, so a slow window handler does not hold up the loop.
class Receiver {
public:
    static Receiver& Instance() {
        // Immortal: the receiver thread runs until the process ends.
        static Receiver* receiver = new Receiver;
        return *receiver;
    }

    bool Start() {
        // Callers on several threads may race to be first; the lock lets one of them create the
        // socket and thread. After a failure started_ stays false, so a later call tries again.
        std::lock_guard<std::mutex> guard(startLock_);
        if (started_)
            return true;
        // The listener must be non-blocking: Loop accepts until accept4 fails, and a blocking
        // socket would leave it stuck there once the queue is empty.
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listenFd_ < 0)
            return false;
        socklen_t length = 0;
        sockaddr_un addr = SocketAddress(SelfPid(), SelfStartTime(), &length);
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), length) != 0 || ::listen(listenFd_, 64) != 0) {
            ::close(listenFd_);
            listenFd_ = -1;
            return false;
        }
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::thread(&Receiver::Loop, this).detach();
        started_ = true;
        return true;
    }

    // A reply this process waits for arrives on fd; the receiver reads it and signals the event.
    void Watch(Pending* pending) {
        {
            std::lock_guard<std::mutex> guard(pendingLock_);
            pending_[pending->fd] = pending;
        }
        // The loop polls a list of descriptors it built earlier, so it must be woken to rebuild
        // the list with the new one. A reply that came in before this is not lost, because poll
        // reports data that is already waiting.
        Wake();
    }
    // Stops watching; true when the reply had arrived.
    bool Unwatch(Pending* pending) {
        // Once this returns, the receiver thread can no longer reach the Pending, so its owner may
        // close the descriptor and let the object go. Answer works under the same lock and is
        // either finished or will not find the entry.
        std::lock_guard<std::mutex> guard(pendingLock_);
        auto it = pending_.find(pending->fd);
        if (it != pending_.end() && it->second == pending)
            pending_.erase(it);
        return pending->answered;
    }

private:
    void Wake() {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }

    void Loop() {
        std::vector<pollfd> fds;
        for (;;) {
            fds.clear();
            fds.push_back(pollfd{listenFd_, POLLIN, 0});
            fds.push_back(pollfd{wakeFd_, POLLIN, 0});
            {
                // The lock covers only the copying of descriptors. Holding it during poll would
                // block Watch and Unwatch for as long as nothing arrives.
                std::lock_guard<std::mutex> guard(pendingLock_);
                for (auto& [fd, pending] : pending_)
                    fds.push_back(pollfd{fd, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[1].revents) {
                // One read resets the event counter, however many wakes piled up: after three
                // calls of Wake it returns 3 and leaves 0. Left unread, the counter would make
                // poll return at once on every round.
                std::uint64_t count = 0;
                [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
            }
            // Slots 0 and 1 are the listener and the wake descriptor, so replies start at 2. Any
            // event counts, not just POLLIN, because a hang-up must also end the wait.
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents)
                    Answer(fds[i].fd);
            }
            if (fds[0].revents & POLLIN) {
                for (;;) {
                    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (fd < 0)
                        break;
                    Handle(fd);
                }
            }
        }
    }

    void Answer(int fd) {
        std::lock_guard<std::mutex> guard(pendingLock_);
        // Looked up again because the sender may have called Unwatch between the poll and this
        // point.
        auto it = pending_.find(fd);
        if (it == pending_.end())
            return; // the sender gave up and closed it
        Pending* pending = it->second;
        Reply reply{};
        // MSG_DONTWAIT keeps the receiver thread from blocking on one peer. With nothing to read
        // the entry stays watched; a return of 0 means the peer closed without answering.
        ssize_t n = ::recv(fd, &reply, sizeof reply, MSG_DONTWAIT | MSG_WAITALL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n == static_cast<ssize_t>(sizeof reply) && reply.magic == kReplyMagic) {
            pending->reply = reply;
        } else {
            // The other process ended before it answered.
            pending->reply = Reply{kReplyMagic, 0, ERROR_INVALID_WINDOW_HANDLE, 0, 0};
        }
        pending->answered = true;
        // Removed so that the closed or drained socket is not polled again. The event is signalled
        // with the lock still held, so the waiting thread cannot get through Unwatch and close the
        // handle before SetEvent is done.
        pending_.erase(it);
        SetEvent(pending->event);
    }

    // Runs on the receiver thread and owns fd until it closes it or passes it to SendReply or
    // RunSent.
    void Handle(int fd) {
        SetIoTimeout(fd);
        ucred peer{};
        socklen_t peerLength = sizeof peer;
        Request request{};
        // The kernel supplies the peer's credentials, and a process under another uid is dropped
        // without a reply. The length limit is tested before the buffer is allocated. A dropped
        // sender sees the connection close and reports ERROR_INVALID_WINDOW_HANDLE.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peer.uid != ::getuid() ||
            !ReadAll(fd, &request, sizeof request) || request.magic != kRequestMagic || request.dataLength > kMaxData) {
            ::close(fd);
            return;
        }
        std::vector<char> data(request.dataLength);
        if (request.dataLength && !ReadAll(fd, data.data(), data.size())) {
            ::close(fd);
            return;
        }
        const HWND hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(request.hwnd));
        const WPARAM wParam = static_cast<WPARAM>(request.wParam);
        const LPARAM lParam = static_cast<LPARAM>(request.lParam);
        switch (request.kind) {
        case Kind::Post:
            SendReplyWithError(fd, DeliverPostedMessage(hwnd, request.msg, wParam, lParam));
            return;
        case Kind::Notify:
            SendReplyWithError(fd, DeliverNotifyMessage(hwnd, request.msg, wParam, lParam));
            return;
        case Kind::BroadcastPost:
        case Kind::BroadcastNotify:
            // Results for single windows are not reported: the sender gets ok even if there are no
            // top-level windows or some vanish during the loop.
            for (const WindowSnapshot& w : TopLevelWindowsInZOrder()) {
                if (request.kind == Kind::BroadcastPost)
                    DeliverPostedMessage(w.hwnd, request.msg, wParam, lParam);
                else
                    DeliverNotifyMessage(w.hwnd, request.msg, wParam, lParam);
            }
            SendReply(fd, true, 0, 0);
            return;
        case Kind::Send:
        case Kind::BroadcastSend:
            // Runs on a thread of its own: the handler may take long or send back to the sender.
            std::thread(&Receiver::RunSent, fd, request, std::move(data)).detach();
            return;
        }
        ::close(fd);
    }

    // The error is read before SendReply runs, since its socket calls come later and must not
    // influence what is reported.
    static void SendReplyWithError(int fd, bool ok) { SendReply(fd, ok, ok ? 0 : GetLastError(), 0); }

    // Takes request and data by value because Handle returns while this detached thread is still
    // running. DeliverSentMessage blocks, so it must not be called on the receiver thread.
    static void RunSent(int fd, Request request, std::vector<char> data) {
        const HWND hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(request.hwnd));
        const WPARAM wParam = static_cast<WPARAM>(request.wParam);
        LPARAM lParam = static_cast<LPARAM>(request.lParam);
        COPYDATASTRUCT copy{};
        // The sender's pointer means nothing in this process, so the structure is rebuilt around
        // the received bytes. Both copy and data belong to this call, so a handler has to copy
        // what it wants to keep.
        if (request.flags & kFlagCopyData) {
            copy.dwData = static_cast<ULONG_PTR>(request.copyDataTag);
            copy.cbData = request.dataLength;
            copy.lpData = data.empty() ? nullptr : data.data();
            lParam = reinterpret_cast<LPARAM>(&copy);
        }
        if (request.kind == Kind::BroadcastSend) {
            for (const WindowSnapshot& w : TopLevelWindowsInZOrder()) {
                LRESULT ignored = 0;
                // The time-out starts afresh for each window: with 1000 ms and three windows that
                // do not respond, this loop can take about 3000 ms.
                DeliverSentMessage(w.hwnd, request.msg, wParam, lParam, request.timeoutMs, &ignored);
            }
            SendReply(fd, true, 0, 0);
            return;
        }
        LRESULT result = 0;
        bool ok = DeliverSentMessage(hwnd, request.msg, wParam, lParam, request.timeoutMs, &result);
        SendReply(fd, ok, ok ? 0 : GetLastError(), result);
    }

    std::mutex startLock_;
    bool started_ = false;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::mutex pendingLock_;
    std::map<int, Pending*> pending_;
};

// ---- the sending side

// The start time of a live process of the prefix, 0 when it is gone (its records are dropped then).
std::uint64_t PeerStartTime(std::uint32_t pid) {
    Segment* segment = Segment::Current();
    if (!segment)
        return 0;
    SegmentLock lock(*segment);
    std::uint64_t start = segment->ProcessStartTimeLocked(pid);
    // A pid can be reused. If the table says pid 42 started at 1000 but the running process 42
    // started at 2500, the record belongs to an ended process, so it is dropped and 0 is returned.
    if (start != 0 && ProcessStartTime(pid) != start) {
        segment->DropEndedProcessesLocked();
        return 0;
    }
    return start;
}

struct Peer {
    std::uint32_t pid;
    std::uint64_t startTime;
};

// Returns copies, so the segment lock is released before the caller starts talking to sockets.
// Holding it through those waits would stall other users of the segment.
std::vector<Peer> OtherProcesses() {
    std::vector<Peer> peers;
    Segment* segment = Segment::Current();
    if (!segment)
        return peers;
    SegmentLock lock(*segment);
    segment->DropEndedProcessesLocked();
    const std::uint32_t self = SelfPid();
    for (const ProcessRecord& p : segment->header().processes) {
        if (p.inUse && p.pid != self)
            peers.push_back(Peer{p.pid, p.startTime});
    }
    return peers;
}

// Returns a connected socket the caller must close, or -1. The I/O time-out limits single sends
// and receives; the wait for a handler in ExchangeWaiting is not bound by it, as that uses an
// event.
int Connect(const Peer& peer) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    socklen_t length = 0;
    sockaddr_un addr = SocketAddress(peer.pid, peer.startTime, &length);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
        ::close(fd);
        return -1;
    }
    SetIoTimeout(fd);
    return fd;
}

// Flags, dataLength and copyDataTag stay 0, which means no payload. Transport::Send fills them in
// for WM_COPYDATA.
Request MakeRequest(Kind kind, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, DWORD timeoutMs) {
    Request r{};
    r.magic = kRequestMagic;
    r.kind = kind;
    r.hwnd = reinterpret_cast<std::uintptr_t>(hwnd);
    r.msg = msg;
    r.timeoutMs = timeoutMs;
    r.wParam = wParam;
    r.lParam = lParam;
    r.senderPid = SelfPid();
    return r;
}

// One request that the receiver answers at once (posts).
bool Exchange(const Peer& peer, const Request& request) {
    int fd = Connect(peer);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    Reply reply{};
    // A broken connection, a time-out and a reply with the wrong magic all count as not delivered
    // and are reported as a missing window.
    bool delivered =
        WriteAll(fd, &request, sizeof request) && ReadAll(fd, &reply, sizeof reply) && reply.magic == kReplyMagic;
    ::close(fd);
    if (!delivered) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (!reply.ok) {
        SetLastError(reply.error);
        return false;
    }
    return true;
}

// One request whose answer comes when the other side's handler has run; the calling thread keeps handling
// messages sent to its own windows meanwhile unless SMTO_BLOCK.
bool ExchangeWaiting(const Peer& peer, const Request& request, const std::vector<char>& data, UINT smtoFlags,
                     DWORD timeoutMs, LRESULT* result) {
    int fd = Connect(peer);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    // The payload must follow the header immediately, since the receiver reads exactly dataLength
    // bytes after it.
    if (!WriteAll(fd, &request, sizeof request) || (!data.empty() && !WriteAll(fd, data.data(), data.size()))) {
        ::close(fd);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    // The receiver thread reads the answer: it runs in every process that waits for one, windows or not.
    if (!Receiver::Instance().Start()) {
        ::close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    Pending pending;
    pending.fd = fd;
    // Manual reset and initially unsignalled: if the reply arrives before the wait below begins,
    // the event stays set and the wait returns at once.
    pending.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!pending.event) {
        ::close(fd);
        return false;
    }
    Receiver::Instance().Watch(&pending);
    // With SMTO_BLOCK the thread just sleeps. Otherwise it goes on serving messages sent to its
    // windows; without that, a handler on the other side that sends back here would leave both
    // waiting for each other.
    DWORD wait = (smtoFlags & SMTO_BLOCK) ? WaitForSingleObject(pending.event, timeoutMs)
                                          : WaitHandlingSentMessages(pending.event, timeoutMs);
    // Must come before the close. A closed descriptor number can be handed out again, and the map
    // would then still tie it to this Pending.
    const bool answered = Receiver::Instance().Unwatch(&pending);
    ::close(fd);
    CloseHandle(pending.event);
    // The flag decides, not the wait result: a reply that arrives just after the time-out but
    // before Unwatch still counts as success.
    if (!answered) {
        SetLastError(wait == WAIT_TIMEOUT ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (!pending.reply.ok) {
        SetLastError(pending.reply.error);
        return false;
    }
    if (result)
        *result = static_cast<LRESULT>(pending.reply.result);
    return true;
}

// Takes the pid from the handle: 0x2A000007 is serial 7 of process 42. Pid 0 and this process
// itself are refused. Only the process is checked here; whether the window still exists is found
// out by the receiver.
bool PeerOfWindow(HWND hwnd, Peer* peer) {
    const DWORD pid = ProcessIdFromHwnd(hwnd);
    const std::uint64_t start = pid != 0 && pid != SelfPid() ? PeerStartTime(pid) : 0;
    if (start == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    *peer = Peer{pid, start};
    return true;
}

bool PostRemote(Kind kind, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Tested ahead of CarriesPointer, which is also true for WM_COPYDATA and would give the less
    // exact ERROR_INVALID_PARAMETER.
    if (msg == WM_COPYDATA) {
        SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return false;
    }
    // An address from this process is meaningless in another one. With lParam 0 there is nothing
    // to follow, so the message may go.
    if (CarriesPointer(msg) && lParam != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    Peer peer{};
    if (!PeerOfWindow(hwnd, &peer))
        return false;
    return Exchange(peer, MakeRequest(kind, hwnd, msg, wParam, lParam, 0));
}

class Transport final : public RemoteTransport {
public:
    bool Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
        return PostRemote(Kind::Post, hwnd, msg, wParam, lParam);
    }

    bool SendNotify(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
        return PostRemote(Kind::Notify, hwnd, msg, wParam, lParam);
    }

    bool Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT smtoFlags, DWORD timeoutMs,
              LRESULT* result) override {
        Request request = MakeRequest(Kind::Send, hwnd, msg, wParam, lParam, timeoutMs);
        std::vector<char> data;
        if (msg == WM_COPYDATA) {
            const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            // An empty block may have a null lpData, but a length without a pointer is refused, as
            // is one byte more than 16777216.
            if (!copy || copy->cbData > kMaxData || (copy->cbData && !copy->lpData)) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return false;
            }
            const char* bytes = static_cast<const char*>(copy->lpData);
            data.assign(bytes, bytes + copy->cbData);
            request.flags |= kFlagCopyData;
            request.copyDataTag = copy->dwData;
            request.dataLength = copy->cbData;
            // RunSent puts the address of its own COPYDATASTRUCT here, so the local address is not
            // sent.
            request.lParam = 0;
        } else if (CarriesPointer(msg) && lParam != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        Peer peer{};
        if (!PeerOfWindow(hwnd, &peer))
            return false;
        return ExchangeWaiting(peer, request, data, smtoFlags, timeoutMs, result);
    }

    void Broadcast(UINT msg, WPARAM wParam, LPARAM lParam, bool send, DWORD timeoutMs) override {
        BroadcastToOtherProcesses(msg, wParam, lParam, send ? BroadcastMode::Send : BroadcastMode::Post, timeoutMs);
    }

    bool Exists(HWND hwnd) override { return WindowInDirectory(hwnd); }
};

// Remembers which segment this process has entered itself in, so repeated calls of EnsureAttached
// return early. The lock guards the pointer.
struct Attachment {
    std::mutex lock;
    Segment* attached = nullptr;
};

Attachment& Attached() {
    static Attachment* attachment = new Attachment;
    return *attachment;
}

// Registers the transport while this file's static objects are initialised. The object is never
// deleted, because SetRemoteTransport leaves ownership here and keeps using the pointer.
[[maybe_unused]] const bool s_registered = [] {
    static Transport* transport = new Transport;
    SetRemoteTransport(transport);
    AddWindowChangeListener(&OnWindowChange, nullptr);
    return true;
}();

} // namespace

bool EnsureAttached() {
    Segment* segment = Segment::Current();
    if (!segment)
        return false;
    Attachment& a = Attached();
    std::lock_guard<std::mutex> guard(a.lock);
    if (a.attached == segment)
        return true;
    // The socket has to listen before the process appears in the segment. Other processes pick
    // their peers from there, and a connection to a record without a listener would fail.
    if (!Receiver::Instance().Start())
        return false;
    SegmentLock lock(*segment);
    if (!segment->AttachSelfLocked())
        return false;
    // Set only after success, so a failed attempt is repeated on the next call. A different
    // current segment also leads to a new attachment.
    a.attached = segment;
    return true;
}

void BroadcastToOtherProcesses(UINT msg, WPARAM wParam, LPARAM lParam, BroadcastMode mode, DWORD timeoutMs) {
    if (CarriesPointer(msg) && lParam != 0)
        return;
    // Needed besides the test above, which lets a WM_COPYDATA with a null lParam pass.
    if (msg == WM_COPYDATA)
        return;
    // Peers are served one after another, and a failure at one does not stop the rest. In Send
    // mode each gets the full timeoutMs, so two hung processes at 1000 ms can hold the caller for
    // about 2000 ms.
    for (const Peer& peer : OtherProcesses()) {
        switch (mode) {
        case BroadcastMode::Post:
            Exchange(peer, MakeRequest(Kind::BroadcastPost, nullptr, msg, wParam, lParam, 0));
            break;
        case BroadcastMode::Notify:
            Exchange(peer, MakeRequest(Kind::BroadcastNotify, nullptr, msg, wParam, lParam, 0));
            break;
        case BroadcastMode::Send: {
            LRESULT ignored = 0;
            ExchangeWaiting(peer, MakeRequest(Kind::BroadcastSend, nullptr, msg, wParam, lParam, timeoutMs), {},
                            SMTO_NORMAL, timeoutMs, &ignored);
            break;
        }
        }
    }
}

// Says whether lParam can be an address for this message. Callers combine it with lParam != 0, so
// WM_SETTEXT with a string is refused but WM_GETDLGCODE with 0 goes through. An unlisted message
// is forwarded with lParam as a plain number, so a further message that passes a pointer must be
// added here.
bool CarriesPointer(UINT msg) {
    switch (msg) {
    case WM_CREATE:
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_WININICHANGE:
    case WM_DEVMODECHANGE:
    case WM_GETMINMAXINFO:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_DELETEITEM:
    case WM_COMPAREITEM:
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
    case WM_COPYDATA:
    case WM_NOTIFY:
    case WM_HELP:
    case WM_STYLECHANGING:
    case WM_STYLECHANGED:
    case WM_NCCREATE:
    case WM_NCCALCSIZE:
    case WM_GETDLGCODE:
    case WM_SIZING:
    case WM_MOVING:
    case WM_DEVICECHANGE:
        return true;
    default:
        return false;
    }
}

} // namespace telvio::user::xproc
