#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "win32/errors.h"
#include "win32/file.h"
#include "win32/handles.h"
#include "win32/paths.h"
#include "win32/process.h"
#include "win32/sync.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;
using telvio::testing::PrefixTest;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Security attributes and template are null in every call, so the tests vary only what decides the
// outcome: access, sharing, disposition and flags.
HANDLE Open(const char* name, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
    return CreateFileA(name, access, share, nullptr, disposition, flags, nullptr);
}

// A short write counts as a failure, and an empty text succeeds with 0 bytes written.
bool Put(HANDLE h, const std::string& text) {
    DWORD written = 0;
    return WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
}

// Reads once from the current file pointer and cuts the result to the bytes received. At the end
// of the file that is an empty string, while a failed read gives "<error N>", so the two can't be
// confused in a comparison.
std::string Get(HANDLE h, DWORD count) {
    std::string out(count, '\0');
    DWORD read = 0;
    if (!ReadFile(h, out.data(), count, &read, nullptr))
        return "<error " + std::to_string(GetLastError()) + ">";
    out.resize(read);
    return out;
}

// Replaces whatever the file held. The handle is closed even when the write fails, because an open
// left behind with share mode 0 would make later opens in the test fail with a sharing violation.
bool MakeFile(const char* name, const std::string& text) {
    HANDLE h = Open(name, GENERIC_WRITE, 0, CREATE_ALWAYS);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = Put(h, text);
    CloseHandle(h);
    return ok;
}

// Returns at most 65536 bytes. Any failed open gives "<missing>", also one refused by another
// handle's share mode, so call it when no open handle denies reading.
std::string Contents(const char* name) {
    HANDLE h = Open(name, GENERIC_READ, kShareAll, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string text = Get(h, 1 << 16);
    CloseHandle(h);
    return text;
}

// Memory from aligned_alloc has to go back through free; the default deleter of unique_ptr would
// use delete.
struct AlignedFree {
    void operator()(char* p) const { std::free(p); }
};
// The size should be a multiple of the 4096-byte alignment, as the 8192 used below is.
std::unique_ptr<char, AlignedFree> SectorBuffer(std::size_t size) {
    return std::unique_ptr<char, AlignedFree>(static_cast<char*>(std::aligned_alloc(4096, size)));
}

} // namespace

// Runs each disposition once on a missing file and once on a file of 5 bytes. The size afterwards
// tells keeping from emptying: OPEN_ALWAYS leaves 5 and CREATE_ALWAYS leaves 0, though both
// succeed with ERROR_ALREADY_EXISTS.
TEST_F(PrefixTest, CreateFileDispositionsAndTheirErrors) {
    ASSERT_TRUE(CreateDirectoryA("C:\\d", nullptr));
    struct Case {
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD error;        // last error after the call
        LONGLONG sizeAfter; // -1: no file
    } cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, 0},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, 5},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, 0},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 0},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, -1},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, 5},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, 0},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 5},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, -1},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, 0},
    };
    for (const auto& c : cases) {
        // The result is ignored because the previous case may have left no file, as OPEN_EXISTING
        // on nothing does.
        DeleteFileA("C:\\d\\f.txt");
        if (c.exists) {
            ASSERT_TRUE(MakeFile("C:\\d\\f.txt", "12345"));
        }
        // A stale value that no case expects: the successful rows then pass only if CreateFileA
        // itself resets the last error to ERROR_SUCCESS.
        SetLastError(12345);
        // The name is spelled in capitals while the file was made as f.txt, so every case on an
        // existing file also needs the lookup to ignore case.
        HANDLE h = Open("C:\\d\\F.TXT", GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
        // Saved at once, since building the message or closing the handle could change the last
        // error.
        DWORD error = GetLastError();
        std::string what = "disposition " + std::to_string(c.disposition) + (c.exists ? " on a file" : " on nothing");
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << what;
        EXPECT_EQ(error, c.error) << what;
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        WIN32_FILE_ATTRIBUTE_DATA info;
        bool present = GetFileAttributesExA("C:\\d\\f.txt", GetFileExInfoStandard, &info);
        EXPECT_EQ(present ? LONGLONG{info.nFileSizeLow} : -1, c.sizeAfter) << what;
    }
    // A missing folder on the way gives ERROR_PATH_NOT_FOUND, where a missing file in an existing
    // folder gave ERROR_FILE_NOT_FOUND above.
    EXPECT_EQ(Open("C:\\nowhere\\f.txt", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // The last case left f.txt in place, so the refusal is about the arguments: TRUNCATE_EXISTING
    // needs GENERIC_WRITE, and 0 is no disposition at all.
    EXPECT_EQ(Open("C:\\d\\f.txt", GENERIC_READ, 0, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Open("C:\\d\\f.txt", GENERIC_READ, 0, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(PrefixTest, AccessRightsAndTheReadOnlyAttributeAreEnforced) {
    ASSERT_TRUE(MakeFile("C:\\a.txt", "abc"));
    // Both handles share everything, so they can be open together and the refusals below come from
    // each handle's own access rights.
    HANDLE reader = Open("C:\\a.txt", GENERIC_READ, kShareAll, OPEN_EXISTING);
    HANDLE writer = Open("C:\\a.txt", GENERIC_WRITE, kShareAll, OPEN_EXISTING);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    char c = 'x';
    EXPECT_FALSE(WriteFile(reader, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(SetEndOfFile(reader));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(ReadFile(writer, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    FILETIME t{1, 1};
    EXPECT_FALSE(SetFileTime(reader, nullptr, nullptr, &t));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(reader);
    CloseHandle(writer);
    // No handle is opened between the close and this read, so the old value can't have been given
    // to a new object.
    EXPECT_FALSE(ReadFile(reader, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // Read-only: the creating handle writes, later opens for writing and deletion are refused.
    HANDLE ro = Open("C:\\ro.txt", GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY);
    ASSERT_NE(ro, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Put(ro, "kept"));
    CloseHandle(ro);
    // The archive attribute is reported although the test asked only for read-only.
    EXPECT_EQ(GetFileAttributesA("C:\\ro.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_FALSE(fs::status(HostPath("drive_c/ro.txt")).permissions() == fs::perms::none);
    // The attribute is kept in the host file's mode: the owner's write bit is off.
    EXPECT_EQ(fs::status(HostPath("drive_c/ro.txt")).permissions() & fs::perms::owner_write, fs::perms::none);
    // CREATE_ALWAYS and TRUNCATE_EXISTING would empty the file, so the check of the contents below
    // also proves that they were refused before anything was cut.
    for (DWORD disposition : {OPEN_EXISTING, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
        EXPECT_EQ(Open("C:\\ro.txt", GENERIC_WRITE, 0, disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    EXPECT_FALSE(DeleteFileA("C:\\ro.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Contents("C:\\ro.txt"), "kept");
    // Setting FILE_ATTRIBUTE_NORMAL clears read-only, and the archive attribute is still reported.
    // Only after this does the delete succeed.
    ASSERT_TRUE(SetFileAttributesA("C:\\ro.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesA("C:\\ro.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_TRUE(DeleteFileA("C:\\ro.txt"));
}

// Two opens can coexist only if each one's share mode allows the access of the other. The check
// runs both ways: a first handle with R | W and SR | SW permits a second one with W, but that
// second one shares only SW and so denies the reading the first already holds.
TEST_F(PrefixTest, ShareModesBetweenHandles) {
    ASSERT_TRUE(MakeFile("C:\\s.txt", "shared"));
    const DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE,
                SD = FILE_SHARE_DELETE;
    // Access and sharing of the first open, then of the second; the first is expected to succeed
    // in every row.
    struct Case {
        DWORD access1, share1, access2, share2;
        bool secondOpens;
    } cases[] = {
        {R, SR, R, SR, true},
        {R, SR, W, SR, false},          // the first does not share writing
        {R | W, SR | SW, W, SW, false}, // the second does not share the first one's reading
        {R, SR | SW, W, SR | SW, true},
        {R | W, 0, R, kShareAll, false},
        {R | W, 0, FILE_READ_ATTRIBUTES, 0, true}, // no data access: never in conflict
        {DELETE, SR, R, SR, false},
        {DELETE, kShareAll, R, SR, false}, // the second does not share the first one's deletion
        {R, SR, DELETE, kShareAll, false},
        {R, SR | SD, DELETE, kShareAll, true},
    };
    for (const auto& c : cases) {
        HANDLE first = Open("C:\\s.txt", c.access1, c.share1, OPEN_EXISTING);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        HANDLE second = Open("C:\\s.txt", c.access2, c.share2, OPEN_EXISTING);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens)
            << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2;
        if (second == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        } else {
            CloseHandle(second);
        }
        // Both handles must be gone before the next case, or they would take part in its check.
        CloseHandle(first);
    }

    // Deleting and moving need the open handles to share deletion; a duplicate keeps the file's open alive.
    HANDLE h = Open("C:\\s.txt", R, SR, OPEN_EXISTING);
    HANDLE dup = nullptr;
    // The duplicate refers to the same open, with reading as its access and as all it shares.
    // Closing the original therefore changes nothing: delete, move and a new writer are refused
    // until the duplicate is closed too.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS));
    CloseHandle(h);
    EXPECT_FALSE(DeleteFileA("C:\\s.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileA("C:\\s.txt", "C:\\t.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(Open("C:\\s.txt", W, kShareAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    CloseHandle(dup);
    // Share mode 0 conflicts with any open that has data access, so success here shows that
    // closing the last duplicate ended the open.
    HANDLE w = Open("C:\\s.txt", W, 0, OPEN_EXISTING);
    EXPECT_NE(w, INVALID_HANDLE_VALUE);
    CloseHandle(w);
    HANDLE shared = Open("C:\\s.txt", R, kShareAll, OPEN_EXISTING);
    // The delete goes through although a handle is still open, because that handle shares
    // deletion.
    EXPECT_TRUE(DeleteFileA("C:\\s.txt"));
    CloseHandle(shared);
}

// The exit code tells the parent how far the child got: 1 if the file could not be opened, 2 if an
// event was missing, 0 at the end.
TELVIO_CHILD_MAIN(files_holder) {
    // Holds C:\held.txt open without sharing until told to let go.
    HANDLE file = CreateFileA("C:\\held.txt", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    HANDLE ready = OpenEventA(EVENT_ALL_ACCESS, FALSE, "files_holder_ready");
    HANDLE release = OpenEventA(EVENT_ALL_ACCESS, FALSE, "files_holder_release");
    if (!ready || !release)
        return 2;
    // Signalled only once the file is open, so the parent can't test the share mode too early.
    SetEvent(ready);
    // The wait is limited to 10 seconds, so a child whose parent has failed doesn't stay behind
    // for good.
    WaitForSingleObject(release, 10000);
    CloseHandle(file);
    return 0;
}

// Runs the child twice, ending it once through the release event and once by killing it. Both
// times its open must block the parent while it lives and stop counting afterwards.
TEST_F(PrefixTest, ShareModesHoldAcrossProcessesAndEndWithTheProcess) {
    // Auto-reset: the wait in start uses the signal up, so the second start waits for the second
    // child and not for the first one's signal.
    HANDLE ready = CreateEventA(nullptr, FALSE, FALSE, "files_holder_ready");
    // Manual-reset: it stays set after the first child has gone, and has to be reset before the
    // second start or that child would let go at once.
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, "files_holder_release");
    ASSERT_TRUE(ready && release);
    // Returns with the child already holding the file. The caller owns the process handle and must
    // close it; the thread handle isn't needed.
    auto start = [&] {
        std::string line = telvio::testing::ChildCommandLine("files_holder");
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // Handles are not inherited, so the child reaches the events by name. They must therefore
        // exist before it starts.
        EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        EXPECT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
        CloseHandle(pi.hThread);
        return pi.hProcess;
    };

    // Released normally: the open ends when the child closes it.
    HANDLE child = start();
    EXPECT_EQ(Open("C:\\held.txt", GENERIC_READ, kShareAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(DeleteFileA("C:\\held.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    SetEvent(release);
    ASSERT_EQ(WaitForSingleObject(child, 10000), WAIT_OBJECT_0);
    // Starts at a value the child doesn't return, so a failed GetExitCodeProcess can't look like
    // success.
    DWORD code = 99;
    GetExitCodeProcess(child, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(child);
    HANDLE h = Open("C:\\held.txt", GENERIC_READ, 0, OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);

    // Killed: the dead process's open no longer counts.
    ResetEvent(release);
    child = start();
    EXPECT_EQ(Open("C:\\held.txt", GENERIC_READ, kShareAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(TerminateProcess(child, 3));
    // TerminateProcess doesn't wait for the end, so the file is opened again only once the process
    // handle is signalled.
    ASSERT_EQ(WaitForSingleObject(child, 10000), WAIT_OBJECT_0);
    CloseHandle(child);
    // Asks for both accesses and shares nothing, so any remains of the dead child's open would
    // refuse it.
    h = Open("C:\\held.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    CloseHandle(ready);
    CloseHandle(release);
}

// The cases run on one handle and build on each other: the move by -2 starts at the 6 set by the
// row before and ends at 4.
TEST_F(PrefixTest, FilePointerSizeAndEndOfFile) {
    HANDLE h = Open("C:\\p.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Put(h, "hello world"));
    struct Case {
        // With a high word the two halves form one signed 64-bit distance: low -1 with high -1 is
        // -1, before the start of the file, while low -1 with high 1 is 0x1FFFFFFFF. Without it
        // the distance is a signed 32-bit number.
        LONG distance;
        bool withHigh;
        LONG high;
        DWORD method;
        DWORD result;
        DWORD error;
        LONG highAfter;
    } cases[] = {
        {6, false, 0, FILE_BEGIN, 6, ERROR_SUCCESS, 0},
        {-2, false, 0, FILE_CURRENT, 4, ERROR_SUCCESS, 0},
        {0, false, 0, FILE_END, 11, ERROR_SUCCESS, 0},
        {-12, false, 0, FILE_END, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK, 0},
        {-1, true, -1, FILE_BEGIN, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK, -1},
        {0, false, 0, 7, INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER, 0},
        // The low word may be 0xFFFFFFFF legitimately: then the last error says it worked.
        {-1, true, 1, FILE_BEGIN, 0xFFFFFFFF, ERROR_SUCCESS, 1},
        {2, true, 0, FILE_CURRENT, 1, ERROR_SUCCESS, 2},
    };
    for (const auto& c : cases) {
        LONG high = c.high;
        // INVALID_SET_FILE_POINTER equals the low word 0xFFFFFFFF, so a caller can tell them apart
        // only by the last error. The call has to clear this value when it succeeds.
        SetLastError(12345);
        DWORD result = SetFilePointer(h, c.distance, c.withHigh ? &high : nullptr, c.method);
        EXPECT_EQ(result, c.result) << c.distance << " method " << c.method;
        EXPECT_EQ(GetLastError(), c.error) << c.distance << " method " << c.method;
        if (c.withHigh) {
            EXPECT_EQ(high, c.highAfter);
        }
    }
    // The pointer stayed at 0x200000001 after the last case; a read there finds the end of the file.
    LARGE_INTEGER pos;
    ASSERT_TRUE(SetFilePointerEx(h, LARGE_INTEGER{{0, 0}}, &pos, FILE_CURRENT));
    EXPECT_EQ(pos.QuadPart, 0x200000001ll);
    // Reading past the end is a success with 0 bytes; a failure would have come back as "<error
    // N>".
    EXPECT_EQ(Get(h, 4), "");

    // Writing past the end fills the gap with zeros; SetEndOfFile cuts or extends at the pointer.
    LARGE_INTEGER to{};
    // The text ends at 11, so writing one byte at 13 leaves zeros at 11 and 12 and makes the size
    // 14.
    to.QuadPart = 13;
    ASSERT_TRUE(SetFilePointerEx(h, to, nullptr, FILE_BEGIN));
    ASSERT_TRUE(Put(h, "!"));
    // Not zero beforehand, so the check shows that GetFileSize writes the high word.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(h, &high), 14u);
    EXPECT_EQ(high, 0u);
    ASSERT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
    // The length is given because the zeros inside would end a plain C string. Asking for 100
    // bytes returns the 14 there are.
    EXPECT_EQ(Get(h, 100), std::string("hello world\0\0!", 14));
    ASSERT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
    ASSERT_TRUE(SetEndOfFile(h));
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 5);
    to.QuadPart = 4096;
    ASSERT_TRUE(SetFilePointerEx(h, to, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 4096);
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_EQ(GetFileType(h), static_cast<DWORD>(FILE_TYPE_DISK));

    // Duplicated handles share the file pointer.
    HANDLE dup = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS));
    // The file now starts with "hello": from 1 the duplicate reads "ell", which moves the shared
    // pointer to 4.
    ASSERT_EQ(SetFilePointer(h, 1, nullptr, FILE_BEGIN), 1u);
    EXPECT_EQ(Get(dup, 3), "ell");
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 4u);
    CloseHandle(dup);
    CloseHandle(h);
}

// Buffer address, byte count and file offset must each be a multiple of 512. Each refused row
// breaks just one of them: address 1, count 100 or offset 100. A count of 0 is accepted.
TEST_F(PrefixTest, UnbufferedIoNeedsSectorAlignment) {
    // Aligned to 4096, so the bufferOffset of a case alone decides whether the address is aligned.
    auto buffer = SectorBuffer(8192);
    std::memset(buffer.get(), 'u', 8192);
    HANDLE h =
        Open("C:\\fgkf6ak4.txt", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW,
             FILE_FLAG_NO_BUFFERING | FILE_FLAG_RANDOM_ACCESS | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_WRITE_THROUGH);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    struct Case {
        std::size_t bufferOffset;
        DWORD count;
        LONG fileOffset;
        bool ok;
    } cases[] = {
        {0, 4096, 0, true}, {512, 1024, 512, true}, {1, 512, 0, false},
        {0, 100, 0, false}, {0, 512, 100, false},   {0, 0, 0, true},
    };
    // Writes come first, so the file holds the 4096 bytes that the reads then expect in full.
    for (bool write : {true, false}) {
        for (const auto& c : cases) {
            ASSERT_NE(SetFilePointer(h, c.fileOffset, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
            DWORD n = 0;
            char* at = buffer.get() + c.bufferOffset;
            BOOL ok = write ? WriteFile(h, at, c.count, &n, nullptr) : ReadFile(h, at, c.count, &n, nullptr);
            EXPECT_EQ(bool(ok), c.ok) << (write ? "write " : "read ") << c.bufferOffset << "/" << c.count << "/"
                                      << c.fileOffset;
            if (!c.ok) {
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
            } else {
                EXPECT_EQ(n, c.count);
            }
        }
    }
    // The offset of an OVERLAPPED is checked the same way.
    OVERLAPPED o{};
    // The last case left the file pointer at 0, and buffer and count are aligned, so only this
    // offset can cause the refusal.
    o.Offset = 256;
    DWORD n = 0;
    EXPECT_FALSE(WriteFile(h, buffer.get(), 512, &n, &o));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // Created new, shared with nobody, deleted on close: the pattern of the disk test file.
    EXPECT_EQ(Open("C:\\fgkf6ak4.txt", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    // CREATE_NEW fails because the name exists, before sharing matters; OPEN_EXISTING on the same
    // file gets the sharing violation.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(Open("C:\\fgkf6ak4.txt", GENERIC_READ, kShareAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(h);
    // Closing the only handle removed the file on the host as well, with no DeleteFileA.
    EXPECT_FALSE(fs::exists(HostPath("drive_c/fgkf6ak4.txt")));
    EXPECT_FALSE(DeleteFileA("C:\\fgkf6ak4.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(PrefixTest, FileTimesAreWindowsFileTimes) {
    ASSERT_TRUE(MakeFile("C:\\t.txt", "t"));
    HANDLE h = Open("C:\\t.txt", GENERIC_READ | FILE_WRITE_ATTRIBUTES, kShareAll, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME created, accessed, written;
    ASSERT_TRUE(GetFileTime(h, &created, &accessed, &written));
    // A FILETIME counts steps of 100 nanoseconds since 1601, split into two 32-bit halves.
    auto ticks = [](const FILETIME& f) { return (ULONGLONG{f.dwHighDateTime} << 32) | f.dwLowDateTime; };
    // Turns Unix seconds into the same count: ten million steps a second, plus the distance from
    // 1601 to 1970.
    ULONGLONG now = ULONGLONG(std::time(nullptr)) * 10000000ull + 116444736000000000ull;
    EXPECT_LT(std::llabs(static_cast<long long>(now - ticks(written))), 600000000ll); // within a minute
    // Allows the creation time to be up to one second later than the write time.
    EXPECT_LE(ticks(created), ticks(written) + 10000000ull);

    // 2001-02-03 04:05:06 UTC, whole seconds.
    ULONGLONG when = 12625646706ull * 10000000ull;
    FILETIME t{static_cast<DWORD>(when), static_cast<DWORD>(when >> 32)};
    // FILE_WRITE_ATTRIBUTES is enough to set times, without any right to write data. The null
    // arguments leave creation and access time alone.
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
    CloseHandle(h);
    WIN32_FILE_ATTRIBUTE_DATA info;
    ASSERT_TRUE(GetFileAttributesExA("C:\\t.txt", GetFileExInfoStandard, &info));
    EXPECT_EQ(ticks(info.ftLastWriteTime), when);
    EXPECT_EQ(info.nFileSizeLow, 1u);
    struct stat st;
    ASSERT_EQ(::stat(HostPath("drive_c/t.txt").c_str(), &st), 0);
    // The same moment in Unix time: 12625646706 - 11644473600, the seconds from 1601 to 1970, is
    // 981173106.
    EXPECT_EQ(st.st_mtime, 981173106);
}

TEST_F(PrefixTest, FoldersOpenOnlyWithBackupSemantics) {
    ASSERT_TRUE(CreateDirectoryA("C:\\dir", nullptr));
    EXPECT_EQ(Open("C:\\dir", GENERIC_READ, kShareAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The trailing backslash is accepted for a folder.
    HANDLE d = Open("C:\\dir\\", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(d, INVALID_HANDLE_VALUE);
    char c;
    DWORD n;
    EXPECT_FALSE(ReadFile(d, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    // The open handle shares reading but not deletion, so the folder can't be removed until it is
    // closed.
    EXPECT_FALSE(RemoveDirectoryA("C:\\dir"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(d);
    EXPECT_TRUE(RemoveDirectoryA("C:\\dir"));
}

TEST_F(PrefixTest, DeleteMoveCopyAndFoldersByName) {
    ASSERT_TRUE(CreateDirectoryA("C:\\src", nullptr));
    ASSERT_TRUE(MakeFile("C:\\src\\a.txt", "alpha"));
    ASSERT_TRUE(MakeFile("C:\\src\\b.txt", "beta"));

    // Each call is wrapped so that it runs inside the loop, after the last error has been cleared.
    // The codes differ between similar calls: moving onto an existing file gives
    // ERROR_ALREADY_EXISTS, copying onto it ERROR_FILE_EXISTS.
    struct Case {
        const char* what;
        std::function<BOOL()> call;
        DWORD error;
    } cases[] = {
        {"delete missing", [] { return DeleteFileA("C:\\src\\none.txt"); }, ERROR_FILE_NOT_FOUND},
        {"delete in missing folder", [] { return DeleteFileA("C:\\none\\a.txt"); }, ERROR_PATH_NOT_FOUND},
        {"delete a folder", [] { return DeleteFileA("C:\\src"); }, ERROR_ACCESS_DENIED},
        {"move onto a file", [] { return MoveFileA("C:\\src\\a.txt", "C:\\src\\B.TXT"); }, ERROR_ALREADY_EXISTS},
        {"move a missing file", [] { return MoveFileA("C:\\src\\none.txt", "C:\\src\\c.txt"); }, ERROR_FILE_NOT_FOUND},
        {"move into a missing folder", [] { return MoveFileA("C:\\src\\a.txt", "C:\\none\\a.txt"); },
         ERROR_PATH_NOT_FOUND},
        {"copy onto a file", [] { return CopyFileA("C:\\src\\a.txt", "C:\\src\\b.txt", TRUE); }, ERROR_FILE_EXISTS},
        {"copy a missing file", [] { return CopyFileA("C:\\src\\none.txt", "C:\\src\\c.txt", FALSE); },
         ERROR_FILE_NOT_FOUND},
        {"create an existing folder", [] { return CreateDirectoryA("C:\\SRC", nullptr); }, ERROR_ALREADY_EXISTS},
        {"create in a missing folder", [] { return CreateDirectoryA("C:\\none\\x", nullptr); }, ERROR_PATH_NOT_FOUND},
        {"remove a folder with files", [] { return RemoveDirectoryA("C:\\src"); }, ERROR_DIR_NOT_EMPTY},
        {"remove a file as folder", [] { return RemoveDirectoryA("C:\\src\\a.txt"); }, ERROR_DIRECTORY},
        {"remove a missing folder", [] { return RemoveDirectoryA("C:\\none"); }, ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // The refused move and copy onto b.txt must not have touched it.
    EXPECT_EQ(Contents("C:\\src\\b.txt"), "beta");

    // Successful moves and copies.
    EXPECT_TRUE(CopyFileA("C:\\src\\a.txt", "C:\\src\\b.txt", FALSE));
    EXPECT_EQ(Contents("C:\\src\\b.txt"), "alpha");
    // Puts "beta" back, so that finding "alpha" after the move can't be a leftover of the copy.
    ASSERT_TRUE(MakeFile("C:\\src\\b.txt", "beta"));
    EXPECT_TRUE(MoveFileExA("C:\\src\\a.txt", "C:\\src\\b.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Contents("C:\\src\\b.txt"), "alpha");
    EXPECT_EQ(GetFileAttributesA("C:\\src\\a.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(MoveFileA("C:\\src\\b.txt", "C:\\src\\Renamed.TXT")); // a new spelling of the same name
    // Source and target differ only in case and name the same file, which must not be refused as
    // an existing target.
    EXPECT_TRUE(MoveFileA("C:\\src\\renamed.txt", "C:\\src\\RENAMED.txt"));
    // The host path is checked for the exact spelling, since the Windows calls ignore case and
    // would find either.
    EXPECT_TRUE(fs::is_regular_file(HostPath("drive_c/src/RENAMED.txt")));
    EXPECT_FALSE(fs::exists(HostPath("drive_c/src/Renamed.TXT")));
    EXPECT_TRUE(MoveFileA("C:\\src", "C:\\dst")); // folders move with their contents
    EXPECT_EQ(Contents("C:\\dst\\renamed.txt"), "alpha");

    // A copy keeps the read-only attribute and the modification time.
    ASSERT_TRUE(SetFileAttributesA("C:\\dst\\renamed.txt", FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(CopyFileA("C:\\dst\\renamed.txt", "C:\\copy.txt", TRUE));
    EXPECT_EQ(GetFileAttributesA("C:\\copy.txt") & FILE_ATTRIBUTE_READONLY,
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(fs::last_write_time(HostPath("drive_c/copy.txt")),
              fs::last_write_time(HostPath("drive_c/dst/RENAMED.txt")));
    // Overwriting is allowed by the last argument, but the copy took over the read-only attribute
    // and that protects it, from the replacing move below too.
    EXPECT_FALSE(CopyFileA("C:\\dst\\renamed.txt", "C:\\copy.txt", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(MoveFileExA("C:\\dst\\renamed.txt", "C:\\copy.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // A read-only file can't be deleted, and a folder must be empty to be removed, so the order of
    // these steps matters.
    ASSERT_TRUE(SetFileAttributesA("C:\\dst\\renamed.txt", FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(DeleteFileA("C:\\dst\\renamed.txt"));
    EXPECT_TRUE(RemoveDirectoryA("C:\\dst"));
    EXPECT_EQ(GetFileAttributesA("C:\\dst"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesA("C:\\"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}
