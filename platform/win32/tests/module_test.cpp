#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "win32/errors.h"
#include "win32/handles.h"
#include "win32/module.h"
#include "win32/prefix.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/sync.h"
#include "win32/testhooks_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program; it hands the parent's environment
// to the spawned child.
extern char** environ;

using telvio::testing::PrefixTest;

namespace {

// A real host shared object that the test program does not link: the JPEG library the build needs anyway.
std::string JpegLibrary() {
    // The first folder that has the file wins, so the order matters where several of them exist.
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
        std::string path = std::string(dir) + "/libjpeg.so.62";
        if (std::filesystem::exists(path))
            return path;
    }
    // Empty tells the calling test to skip itself.
    return {};
}

// Fixture whose helpers take paths relative to the prefix and turn them into host paths with
// HostPath, while the tests load the same files by Windows names.
class ModuleTest : public PrefixTest {
protected:
    // Creates missing parent folders first. create_symlink throws when the name already exists, so
    // a name can be linked once per prefix.
    void Link(const std::string& relative, const std::string& target) {
        std::filesystem::create_directories(std::filesystem::path(HostPath(relative)).parent_path());
        std::filesystem::create_symlink(target, HostPath(relative));
    }
    // Truncates an existing file and writes it in place, so a reader could see it half written;
    // tests that need a clean swap write a second file and rename it. The temporary stream closes
    // at the end of the statement, so the text can be read by the next step.
    void WriteHost(const std::string& relative, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(HostPath(relative)).parent_path());
        std::ofstream(HostPath(relative), std::ios::binary) << text;
    }
    // Builds the string from the returned length, so a failed call that returns 0 gives an empty
    // string.
    std::string FileName(HMODULE m) {
        char buf[512];
        DWORD n = GetModuleFileNameA(m, buf, sizeof buf);
        return std::string(buf, n);
    }
    // Copies the bytes by their size, so zeros inside the image are kept and the result stays
    // usable after the module is freed. A module without data gives an empty string.
    std::string Contents(HMODULE m) {
        auto image = telvio::win32::GetModuleImage(m);
        return image.data ? std::string(reinterpret_cast<const char*>(image.data), image.size) : std::string();
    }
};

} // namespace

TEST_F(ModuleTest, LoadsSharedObjectsByWindowsNameAndCountsReferences) {
    std::string jpeg = JpegLibrary();
    if (jpeg.empty())
        GTEST_SKIP() << "libjpeg.so.62 is not installed";
    Link("drive_c/WINDOWS/SYSTEM32/KJpeg.dll", jpeg);

    HMODULE a = LoadLibraryA("kjpeg"); // bare, ".dll" appended, found in the system folder
    ASSERT_NE(a, nullptr) << GetLastError();
    // The name comes back in the spelling of the link, not in that of the request, and does not
    // show the link's target.
    EXPECT_EQ(FileName(a), "C:\\WINDOWS\\SYSTEM32\\KJpeg.dll");
    EXPECT_NE(GetProcAddress(a, "jpeg_std_error"), nullptr);
    // This second load returns the same handle and adds a reference, so two FreeLibrary calls are
    // needed below. The GetModuleHandleA lookups add none.
    EXPECT_EQ(LoadLibraryExA("c:\\windows\\system32\\KJPEG.DLL", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), a);
    EXPECT_EQ(GetModuleHandleA("KJPEG.dll"), a);
    EXPECT_EQ(GetModuleHandleA("C:\\WINDOWS\\SYSTEM32\\kjpeg"), a);
    EXPECT_FALSE(telvio::win32::GetModuleImage(a).isData);

    SetLastError(0);
    EXPECT_EQ(GetProcAddress(a, "NoSuchEntryPoint"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // The Windows API reads a name pointer with a value below 0x10000 as an ordinal, so this 3
    // must not be followed as an address.
    EXPECT_EQ(GetProcAddress(a, reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(3))), nullptr); // ordinal
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_EQ(GetModuleHandleA("kjpeg.dll"), a); // one reference left
    // RTLD_NOLOAD returns a handle if the library is already in the process and loads nothing
    // otherwise. It still adds a reference, which must be given back or the library would outlive
    // the last FreeLibrary.
    void* probe = ::dlopen(jpeg.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(probe, nullptr);
    if (probe)
        ::dlclose(probe); // the probe's own reference
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_EQ(GetModuleHandleA("kjpeg.dll"), nullptr);
    EXPECT_EQ(::dlopen(jpeg.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr); // really unloaded
    // The handle is stale from here on: freeing it and looking up a name through it must both fail
    // cleanly.
    EXPECT_FALSE(FreeLibrary(a));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(a, "jpeg_std_error"), nullptr);

    // The data flag maps the same file without running it; a later plain load is a module of its own.
    HMODULE data = LoadLibraryExA("KJpeg.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(telvio::win32::GetModuleImage(data).isData);
    // The literal is split because E is a hex digit: written in one piece, the escape would run on
    // into it.
    EXPECT_EQ(Contents(data).substr(0, 4), "\x7f"
                                           "ELF");
    EXPECT_EQ(GetProcAddress(data, "jpeg_std_error"), nullptr);
    HMODULE code = LoadLibraryA("KJpeg.dll");
    EXPECT_NE(code, data);
    EXPECT_NE(GetProcAddress(code, "jpeg_std_error"), nullptr);
    EXPECT_TRUE(FreeLibrary(code));
    EXPECT_TRUE(FreeLibrary(data));
}

TEST_F(ModuleTest, AnAddressFindsItsModuleAfterTheLinkItWasLoadedThroughIsGone) {
    std::string jpeg = JpegLibrary();
    if (jpeg.empty())
        GTEST_SKIP() << "libjpeg.so.62 is not installed";
    Link("drive_c/WINDOWS/SYSTEM32/KJpeg.dll", jpeg);
    HMODULE a = LoadLibraryA("KJpeg.dll");
    ASSERT_NE(a, nullptr) << GetLastError();
    // Any address inside the module will do for the lookup; a function's own address is one that
    // surely lies in it.
    auto entry = reinterpret_cast<LPCSTR>(GetProcAddress(a, "jpeg_std_error"));
    ASSERT_NE(entry, nullptr);
    // Removes the link and leaves the library it points to, which stays mapped in the process.
    ASSERT_EQ(::unlink(HostPath("drive_c/WINDOWS/SYSTEM32/KJpeg.dll").c_str()), 0);
    HMODULE found = nullptr;
    // The lookup adds no reference because of the unchanged-refcount flag, so the one FreeLibrary
    // below balances the one load.
    ASSERT_TRUE(GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, entry, &found));
    EXPECT_EQ(found, a); // not the program, as the file's name no longer leads anywhere
    EXPECT_EQ(FileName(found), "C:\\WINDOWS\\SYSTEM32\\KJpeg.dll");
    EXPECT_TRUE(FreeLibrary(a));
}

TEST_F(ModuleTest, SearchOrderErrorsAndResourceOnlyModules) {
    // The same name lies in both folders with different text, so the contents read back show that
    // the system folder is searched before the Windows folder.
    WriteHost("drive_c/WINDOWS/SYSTEM32/Order.dll", "system");
    WriteHost("drive_c/WINDOWS/Order.dll", "windows");
    WriteHost("drive_c/WINDOWS/OnlyWin.dll", "windows only");
    WriteHost("drive_c/CwdOnly.res", "current directory"); // the current directory starts at C:\ here
    WriteHost("drive_c/Empty.dll", "");
    WriteHost("drive_c/Program Files/Vorkel/Telvio/KestoStr.dll", "strings");
    // A folder whose name fits the search must be passed over, not opened as a module.
    std::filesystem::create_directories(HostPath("drive_c/WINDOWS/Folder.dll"));

    // Cases with contents must load as data and give back that text; the others must return null
    // and set the error. For example, "onlywin" gets ".dll" appended, is missing from the system
    // folder and is then found in the Windows folder.
    struct Case {
        const char* name;
        std::string contents; // empty: must fail
        DWORD error;
    } cases[] = {
        {"order", "system", 0},
        {"ORDER.DLL", "system", 0},
        {"onlywin", "windows only", 0},
        {"CwdOnly.res", "current directory", 0},
        {"cwdonly", "", ERROR_MOD_NOT_FOUND}, // ".dll" appended: no such file
        {"C:\\Program Files\\Vorkel\\Telvio\\kestostr.dll", "strings", 0},
        {"C:\\Program Files\\Vorkel\\Telvio\\Missing.dll", "", ERROR_MOD_NOT_FOUND},
        {"C:\\Empty.dll", "", 193}, // ERROR_BAD_EXE_FORMAT
        {"Folder", "", ERROR_MOD_NOT_FOUND},
        {"", "", ERROR_MOD_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        HMODULE m = LoadLibraryA(c.name);
        if (c.contents.empty()) {
            EXPECT_EQ(m, nullptr) << c.name;
            EXPECT_EQ(GetLastError(), c.error) << c.name;
            continue;
        }
        ASSERT_NE(m, nullptr) << c.name << " error " << GetLastError();
        auto image = telvio::win32::GetModuleImage(m);
        EXPECT_TRUE(image.isData) << c.name; // not a host shared object: a resource-only module
        EXPECT_EQ(Contents(m), c.contents) << c.name;
        EXPECT_EQ(GetProcAddress(m, "DllGetClassObject"), nullptr) << c.name;
        EXPECT_TRUE(FreeLibrary(m)) << c.name;
        // The single reference is gone, so the handle no longer names a module. This also keeps
        // one case from finding a module left loaded by another.
        EXPECT_FALSE(telvio::win32::GetModuleImage(m).valid) << c.name;
    }
    HMODULE strings = LoadLibraryA("C:\\Program Files\\Vorkel\\Telvio\\KestoStr.dll");
    EXPECT_EQ(FileName(strings), "C:\\Program Files\\Vorkel\\Telvio\\KestoStr.dll");
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(LoadLibraryExA("x.dll", INVALID_HANDLE_VALUE, 0), nullptr);
    EXPECT_TRUE(FreeLibrary(strings));
}

// A module loaded again by the same full name is the file that is there now: one put in its place, none when it
// went, another prefix's own, the one a renamed folder still leads to.
TEST_F(ModuleTest, ANameLoadedAgainFindsTheFileThatIsThereNow) {
    const char* name = "C:\\Mods\\Thing.dll";
    // Writes the new text under another name and renames it over the old file, so the name leads
    // to a different file at once and is never missing or half written.
    auto replace = [&](const std::string& text) {
        WriteHost("drive_c/Mods/next.tmp", text);
        std::filesystem::rename(HostPath("drive_c/Mods/next.tmp"), HostPath("drive_c/Mods/Thing.dll"));
    };
    std::string other; // a second prefix, made by the last step
    // The steps depend on their order, since each one changes what the previous one left. The two
    // "replaced" texts both have 14 characters, so a check of the size alone would miss the second
    // change.
    struct Step {
        const char* what;
        std::function<void()> change;
        std::string contents; // empty: the load fails
    } steps[] = {
        {"first load", [&] { WriteHost("drive_c/Mods/Thing.dll", "first"); }, "first"},
        {"again, unchanged", [] {}, "first"},
        {"replaced", [&] { replace("second, longer"); }, "second, longer"},
        {"replaced by one of the same size", [&] { replace("SECOND, LONGER"); }, "SECOND, LONGER"},
        {"removed", [&] { std::filesystem::remove(HostPath("drive_c/Mods/Thing.dll")); }, ""},
        {"written again", [&] { WriteHost("drive_c/Mods/Thing.dll", "third"); }, "third"},
        {"another prefix",
         [&] {
             other = telvio::testing::MakeTemporaryPrefix();
             std::filesystem::create_directories(other + "/drive_c/Mods");
             std::ofstream(other + "/drive_c/Mods/Thing.dll", std::ios::binary) << "fourth";
         },
         "fourth"},
        {"folder renamed", [&] { std::filesystem::rename(other + "/drive_c/Mods", other + "/drive_c/MODS"); },
         "fourth"},
    };
    for (const Step& step : steps) {
        step.change();
        SetLastError(0);
        HMODULE m = LoadLibraryA(name);
        if (step.contents.empty()) {
            EXPECT_EQ(m, nullptr) << step.what;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << step.what;
            continue;
        }
        ASSERT_NE(m, nullptr) << step.what << ": error " << GetLastError();
        EXPECT_EQ(Contents(m), step.contents) << step.what;
        // Freed in every step that loads, so the next load starts from the name again and does not
        // just add a reference to a module still in use.
        EXPECT_TRUE(FreeLibrary(m)) << step.what;
    }
    // Sets the root back to the fixture's own prefix before the folders of the second one are
    // removed.
    telvio::win32::SetPrefixRootForTesting(prefix_);
    telvio::testing::RemoveTemporaryPrefix(other);
}

// Threads loading one name while its file is replaced each get a whole module of one of the two files.
TEST_F(ModuleTest, ThreadsLoadingANameWhileItsFileIsReplacedGetOneFileOrTheOther) {
    // The file exists before any thread starts, so a load that fails later is an error and not a
    // matter of timing.
    WriteHost("drive_c/Mods/Both.dll", "one");
    std::atomic<bool> stop{false};
    std::thread replacer([&] {
        // Begins with the longer text, as the file already holds "one", then alternates. The
        // rename keeps the name present throughout, so loaders should never find it missing.
        for (int i = 0; !stop; ++i) {
            WriteHost("drive_c/Mods/next.tmp", i % 2 ? "one" : "two, longer");
            std::filesystem::rename(HostPath("drive_c/Mods/next.tmp"), HostPath("drive_c/Mods/Both.dll"));
        }
    });
    std::vector<std::thread> loaders;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t)
        loaders.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                HMODULE m = LoadLibraryA("C:\\Mods\\Both.dll");
                // The bytes are copied while the reference is held. A failed load gives an empty
                // string, which matches neither text and so counts as bad.
                const std::string got = m ? Contents(m) : std::string();
                if (got != "one" && got != "two, longer")
                    ++bad;
                if (m)
                    FreeLibrary(m);
            }
        });
    for (auto& loader : loaders)
        loader.join();
    // Set after the loaders have been joined, so the file can go on being replaced during their
    // 800 loads.
    stop = true;
    replacer.join();
    EXPECT_EQ(bad, 0);
}

TEST_F(ModuleTest, TheExecutableAndLinkedModules) {
    HMODULE exe = GetModuleHandleA(nullptr);
    ASSERT_NE(exe, nullptr);
    EXPECT_EQ(FileName(exe), telvio::win32::WindowsPathFromHost(telvio::testing::SelfHostPath()));
    EXPECT_EQ(FileName(nullptr), FileName(exe));

    char small[5];
    SetLastError(0);
    // When the name does not fit, the call returns the buffer size, 5, and stores four characters
    // and a null.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 5u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(small), FileName(exe).substr(0, 4));

    // An address inside a linked shared object or the program finds its module.
    HMODULE platform = nullptr;
    // RegCloseKey lives in the platform's shared object, so its address must lead there and not to
    // the executable.
    ASSERT_TRUE(
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&RegCloseKey), &platform));
    EXPECT_NE(platform, exe);
    EXPECT_NE(FileName(platform).find("libtelvio_win32.so"), std::string::npos) << FileName(platform);
    EXPECT_TRUE(FreeLibrary(platform)); // linked modules stay
    EXPECT_EQ(telvio::win32::GetModuleImage(platform).valid, true);
    HMODULE self = nullptr;
    // Static, so that it lies in the program's own image; a local variable would be on the stack,
    // which belongs to no module.
    static int inProgram = 0;
    ASSERT_TRUE(
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&inProgram), &self));
    EXPECT_EQ(self, exe);
    EXPECT_TRUE(DisableThreadLibraryCalls(platform));
    // A trailing dot says that the name has no extension, which keeps ".dll" from being appended
    // to it.
    EXPECT_EQ(LoadLibraryA((FileName(exe) + ".").c_str()), exe); // its own file (no extension) is the program
    // The executable stays loaded however often it is freed, as the lookup after this shows.
    EXPECT_TRUE(FreeLibrary(exe));
    EXPECT_EQ(GetModuleHandleA(nullptr), exe);
    EXPECT_EQ(GetModuleHandleA("NotLoaded.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// Runs in the child and writes exactly the n bytes of the name, without a newline, so the parent
// can compare the output as it is.
TELVIO_CHILD_MAIN(print_module_file_name) {
    char buf[512];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    std::fwrite(buf, 1, n, stdout);
    return 0;
}

TEST_F(ModuleTest, AProgramStartedThroughItsLinkInThePrefixIsKnownByItsWindowsPath) {
    // The link leads to this test program, so the child runs the same code and differs in the path
    // it is started by.
    Link("drive_c/Program Files/Vorkel/Telvio/Telvio.exe", telvio::testing::SelfHostPath());
    std::string link = HostPath("drive_c/Program Files/Vorkel/Telvio/Telvio.exe");
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe. It has no use for the read
    // end, which the next action closes.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::string flag = "--telvio-child=print_module_file_name";
    char* argv[] = {link.data(), flag.data(), nullptr};
    pid_t pid = 0;
    // Starts the link's path rather than its target, which is what lets the child find its place
    // inside the prefix.
    ASSERT_EQ(::posix_spawn(&pid, link.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    // The parent has already closed its own write end, so read returns 0 once the child exits;
    // with that end open, this loop would wait forever.
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(out, "C:\\Program Files\\Vorkel\\Telvio\\Telvio.exe");
}

TEST_F(ModuleTest, ATestMayGiveTheProgramAWindowsPathAndTakeItBack) {
    char before[512];
    // Kept to show at the end that both the length and the text return to what they were.
    const DWORD n = GetModuleFileNameA(nullptr, before, sizeof before);
    ASSERT_GT(n, 0u);
    telvio::win32::SetExecutableWindowsPathForTesting("C:\\Program Files\\Vorkel\\Telvio\\Telvio.exe");
    char buf[512];
    // Here the count leaves out the terminating null: the path has 41 characters, unlike the date
    // and time calls, which count it.
    EXPECT_EQ(GetModuleFileNameA(nullptr, buf, sizeof buf), 41u);
    EXPECT_STREQ(buf, "C:\\Program Files\\Vorkel\\Telvio\\Telvio.exe");
    telvio::win32::SetExecutableWindowsPathForTesting("");
    EXPECT_EQ(GetModuleFileNameA(nullptr, buf, sizeof buf), n);
    EXPECT_STREQ(buf, before);
}

// Runs in the child and saves the name to a file. Its argv starts after the child flag, so argv[0]
// is the output path and not the program's name.
TELVIO_CHILD_MAIN(save_module_file_name) {
    char buf[512];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    std::ofstream(argv[0], std::ios::binary).write(buf, n);
    return 0;
}

TEST_F(ModuleTest, AProgramStartedByCreateProcessKnowsTheNameItWasStartedBy) {
    Link("drive_c/Program Files/Vorkel/Telvio/Telvio.exe", telvio::testing::SelfHostPath());
    // The first word is a bare name, so the full path expected below has to come from the
    // application name given to CreateProcessA. The string is not const because the call takes a
    // writable command line.
    std::string line = "Telvio.exe --telvio-child=save_module_file_name " + HostPath("name.txt");
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA("c:\\program files\\vorkel\\telvio\\telvio.exe", line.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &si, &pi))
        << GetLastError();
    // The file is read after the child has ended and returned 0, so its contents are complete by
    // then.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    std::ifstream in(HostPath("name.txt"), std::ios::binary);
    std::string name((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Lower-cased, so the check is about which path was kept and not about the spelling of its
    // letters.
    std::transform(name.begin(), name.end(), name.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_EQ(name, "c:\\program files\\vorkel\\telvio\\telvio.exe"); // the name it was given, not Z:\...
}
