// Devices through the Win32 file functions: opening, I/O control with every buffering method, pending and
// cancelled requests, closing, driver-to-driver requests, exclusive devices and driver loading.
#include "TestDriverInterface.h"
#include "ntkernel/kernel.h"

#include "testing/ChildProcess.h"
#include "win32/clock.h"
#include "win32/prefix.h"
#include "win32/win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <thread>

using namespace telvio::ntkernel;

namespace {

// Without the escapes this is \\.\TESTDEV, the Win32 form for opening a device by its link name.
constexpr char kDevice[] = "\\\\.\\TESTDEV";

// The defaults give a synchronous handle for reading and writing. Tests of pending requests pass
// FILE_FLAG_OVERLAPPED, and access tests ask for less.
HANDLE Open(DWORD flags = 0, DWORD access = GENERIC_READ | GENERIC_WRITE, const char* name = kDevice) {
    return CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
}

// The driver's log and counters at this moment, by value. If the request fails the test is marked
// as failed but goes on with zeros.
TestStats Stats(HANDLE h) {
    TestStats s{};
    DWORD n = 0;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_TEST_STATS, nullptr, 0, &s, sizeof s, &n, nullptr));
    return s;
}

std::u16string RegistryPathOf(HANDLE h) {
    char16_t path[160] = {};
    DWORD n = 0;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_TEST_REGISTRY_PATH, nullptr, 0, path, sizeof path, &n, nullptr));
    // The driver reports its length in bytes, so the count is halved for UTF-16 and no terminator
    // is needed.
    return std::u16string(path, n / sizeof(char16_t));
}

// The event starts out signalled, so finding it unsignalled after a request proves that sending
// the request reset it. The request must be finished before this object goes, as it owns both the
// event and the OVERLAPPED.
struct Overlapped {
    Overlapped() { o.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr); }
    ~Overlapped() { CloseHandle(o.hEvent); }
    bool Signalled() const { return WaitForSingleObject(o.hEvent, 0) == WAIT_OBJECT_0; }
    OVERLAPPED o{};
};

class IoTest : public ::testing::Test {
protected:
    // Every test of the fixture starts with a freshly loaded driver, and so with an empty log and
    // zero counters.
    void SetUp() override { ASSERT_EQ(LoadDriverForTesting("tdrv", TEST_DRIVER_PATH), STATUS_SUCCESS); }
    // The next test loads the drivers afresh.
    void TearDown() override {
        // The result is ignored because only one test of the fixture loads this driver.
        UnloadDriverForTesting("tpeer");
        UnloadDriverForTesting("tdrv");
    }
};

TEST_F(IoTest, OpensByLinkNameAndReachesTheDriver) {
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The last part is the service name given to LoadDriverForTesting in the fixture.
    EXPECT_EQ(RegistryPathOf(h), u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\tdrv");

    // Opened for reading only, so this handle serves two checks: the name in lower case, and the
    // refusal of a control code that requires write access.
    HANDLE lower = Open(0, GENERIC_READ, "\\\\.\\testdev");
    EXPECT_NE(lower, INVALID_HANDLE_VALUE) << "device names are case-insensitive";
    DWORD n = 0;
    EXPECT_FALSE(DeviceIoControl(lower, IOCTL_TEST_WRITE_ACCESS, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "the code needs write access";
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_TEST_WRITE_ACCESS, nullptr, 0, nullptr, 0, &n, nullptr));
    CloseHandle(lower);

    // A control code the driver does not know: its refusal must reach the caller as
    // ERROR_INVALID_FUNCTION.
    EXPECT_FALSE(DeviceIoControl(h, CTL_CODE(kTestDeviceType, 0x8FF, METHOD_BUFFERED, FILE_ANY_ACCESS), nullptr, 0,
                                 nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));

    EXPECT_EQ(Open(0, GENERIC_READ, "\\\\.\\NOSUCHDEV"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    CloseHandle(h);
}

TEST_F(IoTest, IoControlRoundTripsForEveryBufferingMethod) {
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The same echo with three ways of passing buffers must look the same to the caller. The
    // fourth method, in direct, uses its second buffer as input and is checked on its own below.
    for (ULONG code : {IOCTL_TEST_ECHO_BUFFERED, IOCTL_TEST_ECHO_OUT_DIRECT, IOCTL_TEST_ECHO_NEITHER}) {
        SCOPED_TRACE(METHOD_FROM_CTL_CODE(code));
        // The driver adds one to each byte: a, b, c, 0x10 come back as b, c, d, 0x11. Only these
        // four bytes are reported, although the output buffer holds eight.
        char in[4] = {'a', 'b', 'c', 0x10};
        char out[8] = {};
        DWORD n = 0;
        ASSERT_TRUE(DeviceIoControl(h, code, in, sizeof in, out, sizeof out, &n, nullptr));
        EXPECT_EQ(n, 4u);
        EXPECT_EQ(std::string(out, 4), std::string("bcd\x11"));
        // Two bytes of output cannot take the four of the echo, so the request must fail.
        EXPECT_FALSE(DeviceIoControl(h, code, in, sizeof in, out, 2, &n, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    }
    // In direct: the device reads the caller's locked buffer.
    char in[] = "hello";
    char data[] = "help!";
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_TEST_COMPARE_IN_DIRECT, in, 5, data, 5, &n, nullptr));
    // The result is the number of leading bytes that agree: "hello" and "help!" share h, e and l.
    EXPECT_EQ(n, 3u);
    CloseHandle(h);
    EXPECT_EQ(PoolUsageForTesting().blocks, 0u) << "system buffers and MDLs are freed";
}

TEST_F(IoTest, BadCallerAddressesGiveAnErrorNeverACrash) {
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Two pages that fault in different ways: this one can be read but not written, the next
    // allows no access at all.
    void* readOnly = mmap(nullptr, PAGE_SIZE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    void* gone = mmap(nullptr, PAGE_SIZE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Pool memory is mapped in this process, so a stray write to it would not fault. The refusal
    // therefore has to come from a check of the address, and the fill pattern shows whether
    // anything was written.
    void* kernel = ExAllocatePoolWithTag(NonPagedPool, 64, 0x74736554);
    std::memset(kernel, 0x5A, 64);
    char good[8] = {1, 2, 3, 4};
    // Each case has one bad pointer and one good one, so the error can come only from the address
    // under test.
    struct Case {
        const char* what;
        ULONG code;
        void* in;
        void* out;
    } cases[] = {
        {"buffered input inaccessible", IOCTL_TEST_ECHO_BUFFERED, gone, good},
        {"buffered output read-only", IOCTL_TEST_ECHO_BUFFERED, good, readOnly},
        {"buffered output in kernel memory", IOCTL_TEST_ECHO_BUFFERED, good, kernel},
        {"out direct read-only", IOCTL_TEST_ECHO_OUT_DIRECT, good, readOnly},
        {"in direct inaccessible", IOCTL_TEST_COMPARE_IN_DIRECT, good, gone},
        {"neither input inaccessible", IOCTL_TEST_ECHO_NEITHER, gone, good},
        {"neither output in kernel memory", IOCTL_TEST_ECHO_NEITHER, good, kernel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD n = 0;
        EXPECT_FALSE(DeviceIoControl(h, c.code, c.in, 4, c.out, 4, &n, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
    }
    EXPECT_EQ(static_cast<unsigned char*>(kernel)[0], 0x5A) << "kernel memory was not written";
    // Freed before the pool is counted at the end, because this block would show up in the usage.
    ExFreePoolWithTag(kernel, 0x74736554);
    munmap(readOnly, PAGE_SIZE);
    munmap(gone, PAGE_SIZE);
    CloseHandle(h);
    EXPECT_EQ(PoolUsageForTesting().blocks, 0u) << "what the refused requests held is freed";
}

// The caller's VirtualAlloc blocks are copied in and out in place; one freed meanwhile, even while a request is
// under way on another thread, gives an error, never a crash or a copy from unmapped memory.
TEST_F(IoTest, VirtualAllocBlocksAreCopiedAndAFreedOneIsRefused) {
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto* in = static_cast<char*>(VirtualAlloc(nullptr, PAGE_SIZE, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    auto* out = static_cast<char*>(VirtualAlloc(nullptr, PAGE_SIZE, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    // The last four bytes of the page, so that a copy running one byte too far would leave the
    // block.
    std::memcpy(in + PAGE_SIZE - 4, "abc\x10", 4);
    DWORD n = 0;
    ASSERT_TRUE(
        DeviceIoControl(h, IOCTL_TEST_ECHO_BUFFERED, in + PAGE_SIZE - 4, 4, out + PAGE_SIZE - 4, 4, &n, nullptr));
    EXPECT_EQ(std::string(out + PAGE_SIZE - 4, 4), std::string("bcd\x11"));
    // The address was valid a moment ago, so a result remembered from the successful request would
    // be wrong now. The output block is still there; the refusal is due to the input alone.
    ASSERT_TRUE(VirtualFree(in, 0, MEM_RELEASE));
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_TEST_ECHO_BUFFERED, in, 4, out, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
    ASSERT_TRUE(VirtualFree(out, 0, MEM_RELEASE));

    // One thread frees and makes the block again and again while this one sends requests with it.
    std::atomic<char*> current{nullptr};
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            auto* b = static_cast<char*>(VirtualAlloc(nullptr, PAGE_SIZE, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
            std::memcpy(b, "abc\x10", 4);
            // Published only after it has been filled, and withdrawn before it is freed. A request
            // that picked it up in between may still meet the freed block.
            current = b;
            std::this_thread::yield();
            current = nullptr;
            VirtualFree(b, 0, MEM_RELEASE);
        }
    });
    int copied = 0, refused = 0;
    // Ends after 3000 requests, or after ten seconds of real time on a machine where the threads
    // seldom overlap.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (copied + refused < 3000 && std::chrono::steady_clock::now() < until) {
        char* b = current;
        if (b == nullptr)
            continue;
        char echo[4] = {};
        if (DeviceIoControl(h, IOCTL_TEST_ECHO_BUFFERED, b, 4, echo, 4, &n, nullptr)) {
            // The block, or a new one at its address not written yet.
            const std::string got(echo, 4);
            // A new block at the same address starts out as zeros, and the echo adds one to each,
            // so four bytes of 1 are as valid as the filled pattern. Any other content would come
            // from memory that was not the caller's block.
            EXPECT_TRUE(got == "bcd\x11" || got == std::string(4, '\x01')) << got;
            ++copied;
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
            ++refused;
        }
    }
    stop = true;
    churn.join();
    // Only the successes are required: how often a request meets a freed block depends on the
    // scheduling.
    EXPECT_GT(copied, 0);
    CloseHandle(h);
    EXPECT_EQ(PoolUsageForTesting().blocks, 0u);
}
TEST_F(IoTest, PendingRequestCompletedFromADpcSignalsItsEvent) {
    telvio::win32::clock::EnableVirtualTimeForTesting();
    HANDLE h = Open(FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Overlapped ov;
    ULONG out = 0;
    // No byte count is asked for here; it comes from GetOverlappedResult once the request is done.
    // The driver fills out only at completion, so the variable has to live until then.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_TEST_PEND_TIMER, nullptr, 0, &out, sizeof out, nullptr, &ov.o));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    // While a request is under way, Internal holds its status, and completion replaces it.
    EXPECT_EQ(ov.o.Internal, static_cast<ULONG_PTR>(STATUS_PENDING));
    EXPECT_FALSE(ov.Signalled()) << "the request reset the event";
    DWORD n = 0;
    // FALSE asks for the state without waiting, so an unfinished request fails with
    // ERROR_IO_INCOMPLETE.
    EXPECT_FALSE(GetOverlappedResult(h, &ov.o, &n, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));

    // 9 ms, one short of the driver's timer. The next step of 1 ms reaches 10 ms, where the DPC
    // completes the request.
    telvio::win32::clock::AdvanceVirtualTimeForTesting(9'000'000);
    ASSERT_TRUE(WaitForIdleForTesting());
    EXPECT_FALSE(ov.Signalled());
    telvio::win32::clock::AdvanceVirtualTimeForTesting(1'000'000);
    ASSERT_TRUE(WaitForIdleForTesting());
    EXPECT_TRUE(ov.Signalled());
    ASSERT_TRUE(GetOverlappedResult(h, &ov.o, &n, FALSE));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(out, 0x1234u);
    CloseHandle(h);
}

TEST_F(IoTest, CancelIoCancelsTheCallingThreadsRequests) {
    HANDLE h = Open(FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Overlapped ov;
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_TEST_PEND_CANCELLABLE, nullptr, 0, nullptr, 0, nullptr, &ov.o));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    // The call succeeds although this thread has no requests on the handle; there is simply
    // nothing for it to cancel.
    std::thread([h] { EXPECT_TRUE(CancelIo(h)); }).join();
    EXPECT_FALSE(ov.Signalled()) << "another thread's CancelIo leaves the request alone";

    EXPECT_TRUE(CancelIo(h));
    // Checked without waiting for idle: the cancelled request is complete by the time CancelIo
    // returns.
    EXPECT_TRUE(ov.Signalled());
    // The status is a negative 32-bit number. Going through ULONG keeps it from being
    // sign-extended: 0xC0000120 stays as it is instead of becoming 0xFFFFFFFFC0000120.
    EXPECT_EQ(ov.o.Internal, static_cast<ULONG_PTR>(static_cast<ULONG>(STATUS_CANCELLED)));
    DWORD n = 0;
    EXPECT_FALSE(GetOverlappedResult(h, &ov.o, &n, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    TestStats s = Stats(h);
    // Create, then cancel: the driver saw the cancellation once, and nothing from the other
    // thread's call.
    EXPECT_EQ(std::string(s.log), "CK");
    EXPECT_EQ(s.pending, 0u);
    CloseHandle(h);
}

TEST_F(IoTest, ClosingTheHandleSendsCleanupAndCloseAndEndsWhatIsPending) {
    // A second handle to the device, through which the driver's log can still be read once h is
    // closed. Its own opening is the first C in the log.
    HANDLE watcher = Open();
    HANDLE h = Open(FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Overlapped ov;
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_TEST_PEND_CANCELLABLE, nullptr, 0, nullptr, 0, nullptr, &ov.o));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_EQ(Stats(watcher).pending, 1u);
    CloseHandle(h);
    // The event is signalled as soon as CloseHandle returns, while the driver's close may come
    // later, which is why the log is read only after the wait below.
    EXPECT_TRUE(ov.Signalled());
    EXPECT_EQ(ov.o.Internal, static_cast<ULONG_PTR>(static_cast<ULONG>(STATUS_CANCELLED)));
    ASSERT_TRUE(WaitForIdleForTesting()) << "the close follows on the worker";
    TestStats s = Stats(watcher);
    EXPECT_EQ(std::string(s.log), "CCUKX") << "create, create, cleanup, cancel, close";
    EXPECT_EQ(s.pending, 0u);
    CloseHandle(watcher);
}

TEST_F(IoTest, ClosingTheHandleEndsASynchronousRequestOfAnotherThread) {
    HANDLE watcher = Open();
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::atomic<bool> returned{false};
    // Needs no atomic, as it is read only after the thread has been joined.
    DWORD error = 0;
    std::thread caller([&] {
        DWORD n = 0;
        EXPECT_FALSE(DeviceIoControl(h, IOCTL_TEST_PEND_CANCELLABLE, nullptr, 0, nullptr, 0, &n, nullptr));
        error = GetLastError();
        returned = true;
    });
    // Waits until the driver really holds the request. Closing the handle earlier could overtake
    // it, and the request would then fail for another reason.
    while (Stats(watcher).pending != 1u)
        std::this_thread::yield();
    EXPECT_FALSE(returned.load());
    CloseHandle(h); // cleanup cancels the request although the caller still holds the device
    caller.join();
    // The blocked call returns with the error of a cancelled request, not with that of a closed
    // handle.
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    ASSERT_TRUE(WaitForIdleForTesting());
    TestStats s = Stats(watcher);
    EXPECT_EQ(std::string(s.log), "CCUKX");
    CloseHandle(watcher);
}

TEST_F(IoTest, InternalRequestReachesThePeerDriver) {
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ULONG value = 21, answer = 0;
    DWORD n = 0;
    // The driver looks the peer up when the request arrives, not when it loads, so this fails now
    // and works on the same handle once the peer is there.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_TEST_CALL_PEER, &value, sizeof value, &answer, sizeof answer, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "no peer loaded yet";

    ASSERT_EQ(LoadDriverForTesting("tpeer", TEST_PEER_PATH), STATUS_SUCCESS);
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_TEST_CALL_PEER, &value, sizeof value, &answer, sizeof answer, &n, nullptr));
    EXPECT_EQ(n, 4u);
    // The peer doubles the value: 21 becomes 42.
    EXPECT_EQ(answer, 42u);
    HANDLE peer = Open(0, GENERIC_READ, "\\\\.\\TESTPEER");
    ASSERT_NE(peer, INVALID_HANDLE_VALUE);
    // The first three letters come from the driver's lookup during the request above, and the last
    // C is the open just made here.
    EXPECT_EQ(std::string(Stats(peer).log), "CUXC") << "the lookup opened, cleaned up and closed the peer";

    // The driver's own IRP with a completion routine, pended by the peer and completed from its DPC.
    TestQueryResult query{};
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_TEST_QUERY_PEER_INTERFACE, nullptr, 0, &query, sizeof query, &n, nullptr));
    // The call into the peer returned before the work was done; finalStatus is what the request
    // ended with. The driver waited for that, so this call could return a complete result.
    EXPECT_EQ(query.callStatus, STATUS_PENDING);
    EXPECT_EQ(query.finalStatus, STATUS_SUCCESS);
    EXPECT_EQ(query.size, sizeof(INTERFACE));
    EXPECT_EQ(query.version, 1);
    EXPECT_TRUE(query.contextIsPeer);
    // The completion routine runs in the context of whoever completes the request, here the peer's
    // DPC.
    EXPECT_EQ(query.completionRanAt, static_cast<ULONG>(DISPATCH_LEVEL));
    // A driver that makes its own IRP has no stack location in it unless it reserves one, so its
    // completion routine gets no device object.
    EXPECT_TRUE(query.completionDeviceWasNull);
    CloseHandle(peer);
    CloseHandle(h);
}

TEST_F(IoTest, UnloadWaitsForTheLastHandleAndReloads) {
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The refusal changes nothing: after the handle is closed, the same call succeeds.
    EXPECT_EQ(UnloadDriverForTesting("tdrv"), STATUS_DEVICE_BUSY);
    CloseHandle(h);
    EXPECT_EQ(UnloadDriverForTesting("tdrv"), STATUS_SUCCESS);
    // Unloading removed the link name as well, so the open fails as for a device that never
    // existed.
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The same name can be loaded again in the same process, and the driver is left loaded for
    // TearDown.
    ASSERT_EQ(LoadDriverForTesting("tdrv", TEST_DRIVER_PATH), STATUS_SUCCESS);
    h = Open();
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

// Runs in a process of its own, started by the exclusive device test. It has to load the driver
// itself, and its exit code tells the parent which step failed: 2 for loading, 3 for opening, 4
// for a wait that ran out.
TELVIO_CHILD_MAIN(exclusive_holder) {
    if (!NT_SUCCESS(LoadDriverForTesting("tdrv", TEST_DRIVER_PATH)))
        return 2;
    HANDLE device = Open(0, GENERIC_READ, "\\\\.\\TESTEXCL");
    if (device == INVALID_HANDLE_VALUE)
        return 3;
    // The parent creates both events under the same names before it starts this process, so these
    // calls open the existing ones.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "ntkernel-test-ready");
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, "ntkernel-test-release");
    // Set only after the device is open, so the parent's attempt is sure to meet a held device.
    SetEvent(ready);
    // The limit of ten seconds lets this process end by itself even if the parent stops before
    // giving the signal.
    DWORD waited = WaitForSingleObject(release, 10000);
    CloseHandle(device);
    return waited == WAIT_OBJECT_0 ? 0 : 4;
}

TEST_F(IoTest, ExclusiveDeviceTakesOneUserOpenInThePrefix) {
    HANDLE first = Open(0, GENERIC_READ, "\\\\.\\TESTEXCL");
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // The second open is refused although it comes from the same process and only wants to read.
    EXPECT_EQ(Open(0, GENERIC_READ, "\\\\.\\TESTEXCL"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(first);

    // Held by another process of the prefix.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "ntkernel-test-ready");
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, "ntkernel-test-release");
    // A std::string and not a constant, because CreateProcessA takes a buffer it may write to.
    std::string command = telvio::testing::ChildCommandLine("exclusive_holder");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(
        CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
    ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(Open(0, GENERIC_READ, "\\\\.\\TESTEXCL"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    SetEvent(release);
    // Waiting for the process to end, and not just for the signal, makes certain that the child
    // has closed the device before it is opened again.
    ASSERT_EQ(WaitForSingleObject(child.hProcess, 10000), WAIT_OBJECT_0);
    // Starts as a failure, so that an exit code which could not be read does not pass for success.
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    EXPECT_EQ(code, 0u);
    HANDLE again = Open(0, GENERIC_READ, "\\\\.\\TESTEXCL");
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    CloseHandle(ready);
    CloseHandle(release);
}

// Writes the registry entry of a driver service. It returns void because ASSERT_EQ leaves the
// function with a plain return on failure.
void SetService(const char* name, DWORD start, const std::string& hostPath) {
    HKEY key;
    std::string path = std::string("SYSTEM\\CurrentControlSet\\Services\\") + name;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD type = 1;
    std::string image = "\\??\\" + telvio::win32::WindowsPathFromHost(hostPath);
    RegSetValueExA(key, "Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type);
    RegSetValueExA(key, "Start", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&start), sizeof start);
    // The stored size includes the terminating zero, hence the + 1.
    RegSetValueExA(key, "ImagePath", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(image.c_str()),
                   static_cast<DWORD>(image.size() + 1));
    RegCloseKey(key);
}

// Deliberately not a test of the fixture: no driver may be loaded beforehand, since the open
// itself has to load it.
TEST(DriverLoading, TheFirstOpenLoadsTheServicesOfTheRegistry) {
    // A service that failed to load is not tried again in this process: each run names its own.
    static int runs = 0;
    // The counter gives TelvioBroken1, TelvioBroken2 and so on when the tests are repeated within
    // one process, so each run sees a failure of its own.
    const std::string broken = "TelvioBroken" + std::to_string(++runs);
    SetService("TelvioTest", 3, TEST_DRIVER_PATH);
    SetService("TelvioPeer", 4, TEST_PEER_PATH); // disabled
    // The image does not exist. This failure must be reported, and it must not keep the good
    // service from loading.
    SetService(broken.c_str(), 1, "/nonexistent/driver.so");
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The path carries the name of the service from the registry, which proves that the device was
    // not left over from a driver loaded as tdrv.
    EXPECT_EQ(RegistryPathOf(h), u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TelvioTest");
    EXPECT_EQ(Open(0, GENERIC_READ, "\\\\.\\TESTPEER"), INVALID_HANDLE_VALUE) << "a disabled service stays unloaded";
    // The failed service is named in the debug output, which is searched for this run's unique
    // name.
    EXPECT_NE(telvio::win32::DebugOutputForTesting().find(broken), std::string::npos);
    CloseHandle(h);

    // Stopped and gone from the registry, it leaves the device names to the tests that load it themselves.
    EXPECT_EQ(UnloadDriverForTesting("TelvioTest"), STATUS_SUCCESS);
    for (const std::string& name : {std::string("TelvioTest"), std::string("TelvioPeer"), broken})
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, ("SYSTEM\\CurrentControlSet\\Services\\" + name).c_str());
    // With the driver unloaded and the keys deleted, another open finds nothing to load.
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
}

} // namespace
