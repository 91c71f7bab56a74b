#include "testing/Prefix.h"
#include "win32/devices.h"
#include "win32/errors.h"
#include "win32/file.h"
#include "win32/handles.h"
#include "win32/sync.h"

#include <atomic>
#include <string>
#include <thread>

namespace devices = telvio::win32::devices;

namespace {

// Stands in for the kernel stand-in: keeps what is written, reads it back, completes overlapped writes later
// from another thread the way a driver does (status, count, then the event).
std::atomic<int> g_open{0};
std::atomic<int> g_cancels{0};

// Owns at most one completion thread, which is joined before another is started and before the
// device goes away.
class EchoDevice : public devices::DeviceHandle {
public:
    EchoDevice() { ++g_open; }
    ~EchoDevice() override {
        // Destroying a std::thread that is still joinable ends the program.
        if (completer_.joinable())
            completer_.join();
        --g_open;
    }
    BOOL IoControl(DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) override {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    BOOL Read(LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED) override {
        // Copies no more than was stored and doesn't use it up: after "ping", a read into 8 bytes
        // returns 4.
        DWORD n = std::min<DWORD>(size, static_cast<DWORD>(data_.size()));
        std::copy_n(data_.data(), n, static_cast<char*>(buffer));
        *read = n;
        return TRUE;
    }
    BOOL Write(LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) override {
        data_.assign(static_cast<const char*>(buffer), size);
        if (!overlapped) {
            *written = size;
            return TRUE;
        }
        // Set before the thread starts, so it can't overwrite the thread's final status.
        overlapped->Internal = devices::kStatusPending;
        if (completer_.joinable())
            completer_.join();
        completer_ = std::thread([overlapped, size] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // The count is stored before the status. The release store then guarantees that
            // whoever sees status 0 with an acquire load also sees the count.
            overlapped->InternalHigh = size;
            __atomic_store_n(&overlapped->Internal, 0, __ATOMIC_RELEASE);
            if (overlapped->hEvent)
                SetEvent(overlapped->hEvent);
        });
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    BOOL CancelIo() override {
        ++g_cancels;
        return TRUE;
    }

private:
    std::string data_;
    std::thread completer_;
};

std::unique_ptr<devices::DeviceHandle> OpenEcho(const std::string& name, DWORD, DWORD, DWORD, DWORD* error) {
    if (name == "ECHO")
        return std::make_unique<EchoDevice>();
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
}

} // namespace

TEST(DeviceHandles, FileFunctionsReachTheRegisteredDevice) {
    g_open = 0;
    g_cancels = 0;
    devices::RegisterDeviceOpener(&OpenEcho);
    EXPECT_EQ(CreateFileA("\\\\.\\NOSUCH", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    HANDLE h = CreateFileA("\\\\.\\ECHO", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(g_open.load(), 1);
    DWORD n = 0;
    // Without an OVERLAPPED the device finishes the write at once, even on a handle opened for
    // overlapped use.
    ASSERT_TRUE(WriteFile(h, "ping", 4, &n, nullptr));
    char buf[8] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "ping");

    // Completed later by the device: GetOverlappedResult waits for it, with an event or without one.
    for (bool withEvent : {true, false}) {
        OVERLAPPED o{};
        o.hEvent = withEvent ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
        EXPECT_FALSE(WriteFile(h, "pong!", 5, nullptr, &o));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        // Has to wait here, as the thread still writes to the OVERLAPPED on this stack.
        ASSERT_TRUE(GetOverlappedResult(h, &o, &n, TRUE));
        EXPECT_EQ(n, 5u);
        if (o.hEvent)
            CloseHandle(o.hEvent);
        EXPECT_TRUE(CancelIo(h));
    }
    EXPECT_EQ(g_cancels.load(), 2);
    CloseHandle(h);
    // Closing the handle destroys the device.
    EXPECT_EQ(g_open.load(), 0);
}
