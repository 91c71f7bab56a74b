// Named sections, low memory, handles to other processes and the entry points of modules.
#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "win32/win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using telvio::testing::PrefixTest;

// Checks named file mappings, VirtualAlloc, OpenProcess and LoadLibraryA by what a caller can
// observe: memory contents, return values and the last error. The two child mains run as separate
// processes, started by name through RunChild, and answer through their exit codes. section_writer
// relies on state its parent sets up: the section must exist and hold 0x1234 in its first DWORD,
// and the parent keeps its own view open to read what the child stored. Its exit code names the
// step that failed: 2 for opening, 3 for the view or its content.
TELVIO_CHILD_MAIN(section_writer) {
    HANDLE s = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "TestSection");
    if (!s)
        return 2;
    auto* p = static_cast<DWORD*>(MapViewOfFile(s, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!p || p[0] != 0x1234)
        return 3;
    p[1] = 0x5678;
    UnmapViewOfFile(p);
    CloseHandle(s);
    return 0;
}

// Waits for the child before reading its exit code. 998 means that it could not be started, and
// pid is then left unwritten; 999 stays when the code could not be read. A child still running
// after 30 seconds is not ended: the result is then STILL_ACTIVE (259), which fails a comparison
// with 0 or 7.
DWORD RunChild(const char* name, DWORD* pid = nullptr) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Kept in a local string because CreateProcessA takes a writable command line.
    std::string cmd = telvio::testing::ChildCommandLine(name);
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 998;
    if (pid)
        *pid = pi.dwProcessId;
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 999;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return code;
}

TEST_F(PrefixTest, NamedSectionsAreOneMemoryForEveryProcess) {
    HANDLE a = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, "TestSection");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    auto* p = static_cast<DWORD*>(MapViewOfFile(a, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0u) << "zero-filled";
    p[0] = 0x1234;
    HANDLE b = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, "TestSection");
    ASSERT_NE(b, nullptr);
    // A valid handle comes back for a new section and an existing one alike, so only the last
    // error tells them apart, and it must be read before another call changes it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    auto* q = static_cast<DWORD*>(MapViewOfFile(b, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    EXPECT_EQ(q[0], 0x1234u);
    EXPECT_EQ(RunChild("section_writer"), 0u);
    EXPECT_EQ(p[1], 0x5678u) << "the other process wrote the same memory";
    // One byte past the 8192 the section was created with.
    EXPECT_EQ(MapViewOfFile(b, FILE_MAP_ALL_ACCESS, 0, 0, 8193), nullptr) << "more than the section";
    EXPECT_TRUE(UnmapViewOfFile(p));
    EXPECT_TRUE(UnmapViewOfFile(q));
    EXPECT_FALSE(UnmapViewOfFile(q)) << "no view left there";
    // The address of a local variable, where no view begins.
    EXPECT_FALSE(UnmapViewOfFile(&a));
    CloseHandle(a);
    CloseHandle(b);
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "NoSuchSection"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Without a file behind the mapping there is nothing to take a size from, so zero is refused.
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, "Empty"), nullptr);
    EXPECT_EQ(MapViewOfFile(reinterpret_cast<HANDLE>(0x7777), FILE_MAP_READ, 0, 0, 0), nullptr);
}

TEST_F(PrefixTest, VirtualAllocGivesMemoryBelowFourGigabytes) {
    auto* p = static_cast<BYTE*>(VirtualAlloc(nullptr, 10000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(p, nullptr);
    // Tests the end of the block, not just its start, so every requested byte lies below the 4 GB
    // line.
    EXPECT_LT(reinterpret_cast<ULONG_PTR>(p) + 10000, 0x100000000ull);
    EXPECT_EQ(p[9999], 0);
    p[9999] = 1;
    // MEM_RELEASE needs the base address. The refused call must also leave the block intact, since
    // the next line still releases it.
    EXPECT_FALSE(VirtualFree(p + 1, 0, MEM_RELEASE));
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));
    EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
}

TELVIO_CHILD_MAIN(quick_exit) {
    return 7;
}

TEST_F(PrefixTest, OpenProcessFollowsAProcessByItsIdentifier) {
    HANDLE self = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(self, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    CloseHandle(self);
    DWORD pid = 0;
    // RunChild has closed its process handle on return, so this test no longer holds the ended
    // process and its identifier can be reused.
    EXPECT_EQ(RunChild("quick_exit", &pid), 7u);
    HANDLE gone = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (gone) { // the identifier may already name another process; then it must not be the ended one
        EXPECT_TRUE(GetExitCodeProcess(gone, &code));
        CloseHandle(gone);
    } else {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0), nullptr);
}

TEST_F(PrefixTest, ModulesWithAnEntryPointAreToldOfAttachAndDetach) {
    HMODULE m = LoadLibraryA((std::string("Z:") + ENTRY_MODULE_PATH).c_str());
    ASSERT_NE(m, nullptr) << GetLastError();
    auto attaches = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(m, "EntryAttaches")));
    ASSERT_NE(attaches, nullptr);
    EXPECT_EQ(attaches(), 1);
    HMODULE again = LoadLibraryA((std::string("Z:") + ENTRY_MODULE_PATH).c_str());
    EXPECT_EQ(again, m);
    EXPECT_EQ(attaches(), 1) << "a second load counts a reference only";
    // Two loads gave the same handle and took two references, so two calls to FreeLibrary balance
    // them.
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_TRUE(FreeLibrary(m));
    // An entry point that returns FALSE on attach makes the whole load fail, with this error
    // rather than one about a file not found.
    EXPECT_EQ(LoadLibraryA((std::string("Z:") + ENTRY_REFUSING_MODULE_PATH).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
}

// A module's exports are its own: neither its entry point nor GetProcAddress finds a symbol of a library it
// depends on.
TEST_F(PrefixTest, ExportsAndTheEntryPointAreTheModulesOwn) {
    HMODULE m = LoadLibraryA((std::string("Z:") + ENTRY_DEPENDENT_MODULE_PATH).c_str());
    ASSERT_NE(m, nullptr) << GetLastError();
    auto attaches = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(m, "BaseAttaches")));
    ASSERT_NE(attaches, nullptr);
    EXPECT_EQ(attaches(), 0) << "the library's entry point was taken for the module's";
    // Cleared first, so the error checked below must come from the failed lookup and not from an
    // earlier call.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(m, "EntryAttaches"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(m, "CreateFileA"), nullptr);
    EXPECT_TRUE(FreeLibrary(m));
}

} // namespace
