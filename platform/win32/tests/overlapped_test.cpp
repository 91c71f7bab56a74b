/*
 * Checks file requests that may return before they finish and report through an OVERLAPPED and its
 * event. The tests open a file in the prefix, start requests at explicit offsets and collect the
 * byte count or the error afterwards; Finish does that where a request may have completed at once
 * or still be pending. Two hooks fix the timing, one holding the workers back and one completing
 * requests on the spot, and the test that switches a hook on switches it off again. The last test
 * gives an OVERLAPPED to an ordinary synchronous handle for comparison.
 */
#include "testing/Prefix.h"
#include "win32/errors.h"
#include "win32/file.h"
#include "win32/handles.h"
#include "win32/sync.h"
#include "win32/testhooks_files.h"

#include <string>
#include <vector>

using telvio::testing::PrefixTest;

namespace {

HANDLE OpenOverlapped(const char* name, DWORD disposition) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, FILE_FLAG_OVERLAPPED, nullptr);
}

// Waits for a request that may have completed at once or be pending; returns its byte count or the error.
struct Result {
    bool ok;
    DWORD bytes;
    DWORD error;
};
Result Finish(HANDLE h, OVERLAPPED& o, BOOL started) {
    // ERROR_IO_PENDING means the request is under way, so only another error ends here. The error
    // must be read before a further call can replace it.
    if (!started && GetLastError() != ERROR_IO_PENDING)
        return {false, 0, GetLastError()};
    DWORD bytes = 0;
    // TRUE blocks until the request is done, so the OVERLAPPED of the caller may go out of scope
    // once this returns.
    BOOL ok = GetOverlappedResult(h, &o, &bytes, TRUE);
    return {ok != FALSE, bytes, ok ? 0 : GetLastError()};
}

} // namespace

TEST_F(PrefixTest, OverlappedRequestsCompleteThroughTheOverlappedAndItsEvent) {
    HANDLE h = OpenOverlapped("C:\\ov.bin", CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);

    // Many writes at their own offsets at once, each with its own OVERLAPPED.
    const int kBlocks = 16;
    std::vector<std::string> blocks;
    // Sized once and not grown afterwards: a pending request keeps the address of its OVERLAPPED.
    std::vector<OVERLAPPED> writes(kBlocks);
    std::vector<HANDLE> events;
    for (int i = 0; i < kBlocks; ++i) {
        // The vector may reallocate while earlier writes are pending. Strings of 1000 characters
        // live on the heap and are moved with their buffer, so the pointers handed to WriteFile
        // stay valid.
        blocks.push_back(std::string(1000, static_cast<char>('a' + i)));
        writes[i].Offset = static_cast<DWORD>(i * 1000);
        events.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        writes[i].hEvent = events[i];
        BOOL started = WriteFile(h, blocks[i].data(), 1000, nullptr, &writes[i]);
        EXPECT_TRUE(started || GetLastError() == ERROR_IO_PENDING);
    }
    ASSERT_EQ(WaitForMultipleObjects(kBlocks, events.data(), TRUE, 10000), WAIT_OBJECT_0);
    for (int i = 0; i < kBlocks; ++i) {
        EXPECT_TRUE(HasOverlappedIoCompleted(&writes[i]));
        EXPECT_EQ(writes[i].Internal, 0u);
        EXPECT_EQ(writes[i].InternalHigh, 1000u);
        CloseHandle(events[i]);
    }

    // A read across three of the blocks.
    std::string got(2000, '\0');
    OVERLAPPED read{};
    // Block i covers bytes i * 1000 to i * 1000 + 999, so bytes 5500 to 7499 are the last 500 of
    // 'f' (block 5), all of 'g' and the first 500 of 'h'.
    read.Offset = 5500;
    read.hEvent = event;
    Result r = Finish(h, read, ReadFile(h, got.data(), 2000, nullptr, &read));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bytes, 2000u);
    EXPECT_EQ(got, std::string(500, 'f') + std::string(1000, 'g') + std::string(500, 'h'));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

    // The end of the file, with no event: GetOverlappedResult waits on the request itself.
    OVERLAPPED eof{};
    // The 16 blocks end at byte 16000, so a read from there finds nothing and fails, while one
    // from 15995 gets the 5 bytes left and succeeds.
    eof.Offset = 16000;
    r = Finish(h, eof, ReadFile(h, got.data(), 10, nullptr, &eof));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_HANDLE_EOF));
    EXPECT_EQ(r.bytes, 0u);
    OVERLAPPED tail{};
    tail.Offset = 15995;
    r = Finish(h, tail, ReadFile(h, got.data(), 10, nullptr, &tail));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 5u);

    // An overlapped handle needs an OVERLAPPED.
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(h, got.data(), 10, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(event);
    CloseHandle(h);
}

TEST_F(PrefixTest, PendingRequestsCanBeSeenAndCancelled) {
    HANDLE h = OpenOverlapped("C:\\cancel.bin", CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr); // signalled: starting the request resets it
    // Paused before the write starts, so that the request is certain to be pending in the checks
    // that follow.
    telvio::win32::SetOverlappedWorkersPausedForTesting(true);
    char data[16] = "pending";
    OVERLAPPED o{};
    o.hEvent = event;
    EXPECT_FALSE(WriteFile(h, data, sizeof data, nullptr, &o));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_FALSE(HasOverlappedIoCompleted(&o));
    DWORD bytes = 77;
    EXPECT_FALSE(GetOverlappedResult(h, &o, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    EXPECT_TRUE(CancelIo(h));
    // The workers are still paused, so the cancellation itself has to complete the request and
    // signal the event.
    EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
    EXPECT_FALSE(GetOverlappedResult(h, &o, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(bytes, 0u);

    // A request that is not cancelled runs once the workers go on.
    OVERLAPPED o2{};
    o2.hEvent = event;
    EXPECT_FALSE(WriteFile(h, data, sizeof data, nullptr, &o2));
    // The workers must go on before the waiting call below, which would otherwise wait for a
    // request that nobody runs.
    telvio::win32::SetOverlappedWorkersPausedForTesting(false);
    EXPECT_TRUE(GetOverlappedResult(h, &o2, &bytes, TRUE));
    EXPECT_EQ(bytes, sizeof data);
    EXPECT_EQ(GetFileSize(h, nullptr), sizeof data);
    CloseHandle(event);
    CloseHandle(h);
}

TEST_F(PrefixTest, OverlappedRequestsMayCompleteAtOnce) {
    telvio::win32::SetOverlappedImmediateCompletionForTesting(true);
    HANDLE h = OpenOverlapped("C:\\now.bin", CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    OVERLAPPED o{};
    // Three bytes written at offset 10 make the file 13 bytes long, although nothing was written
    // before them.
    o.Offset = 10;
    o.hEvent = event;
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "now", 3, &n, &o));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(o.Internal, 0u);
    EXPECT_EQ(o.InternalHigh, 3u);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(GetFileSize(h, nullptr), 13u);
    // Offset 100 lies past the 13 bytes. With completion at once the end of the file is the error
    // of ReadFile itself, not ERROR_IO_PENDING followed by a later result.
    o.Offset = 100;
    char c;
    EXPECT_FALSE(ReadFile(h, &c, 1, &n, &o));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
    CloseHandle(event);
    CloseHandle(h);
    telvio::win32::SetOverlappedImmediateCompletionForTesting(false);
}

TEST_F(PrefixTest, SynchronousHandlesTakeTheOffsetOfAnOverlappedAndMoveThePointer) {
    HANDLE h = CreateFileA("C:\\sync.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED o{};
    // The write left the file pointer at 10. The read takes its position from the OVERLAPPED
    // instead and leaves the pointer behind what it read, at 3 + 3 = 6.
    o.Offset = 3;
    o.hEvent = event;
    char buf[4] = {};
    ASSERT_TRUE(ReadFile(h, buf, 3, &n, &o));
    EXPECT_EQ(std::string(buf, 3), "345");
    EXPECT_EQ(o.InternalHigh, 3u);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 6u);
    // Exactly at the end: with an OVERLAPPED this is an error, where a plain synchronous read
    // would succeed with 0 bytes.
    o.Offset = 10;
    EXPECT_FALSE(ReadFile(h, buf, 3, &n, &o));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
    CloseHandle(event);
    CloseHandle(h);
}
