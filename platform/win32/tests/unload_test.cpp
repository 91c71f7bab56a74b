// A module's last FreeLibrary takes it out of the process, so its next load starts from fresh statics.
#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "win32/errors.h"
#include "win32/module.h"
#include "win32/process.h"
#include "win32/sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <link.h>
#include <set>
#include <string>
#include <vector>

using telvio::testing::PrefixTest;

namespace {

bool Mapped(const std::string& path) {
    void* dl = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (dl)
        ::dlclose(dl);
    return dl != nullptr;
}

template <class F> F Export(HMODULE m, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// The objects of one folder mapped in this process now, by their real paths.
std::set<std::string> MappedUnder(const std::filesystem::path& dir) {
    struct Walk {
        std::string dir;
        std::set<std::string> found;
    } walk{std::filesystem::weakly_canonical(dir).string() + "/", {}};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* w = static_cast<Walk*>(data);
            if (info->dlpi_name && *info->dlpi_name) {
                std::error_code ec;
                std::string real = std::filesystem::weakly_canonical(info->dlpi_name, ec).string();
                if (!ec && real.compare(0, w->dir.size(), w->dir) == 0)
                    w->found.insert(real);
            }
            return 0;
        },
        &walk);
    return walk.found;
}

bool IsSharedObject(const std::filesystem::path& file) {
    Elf64_Ehdr eh{};
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(&eh), sizeof eh);
    return in && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 && eh.e_type == ET_DYN;
}

// The names a shared object links (its DT_NEEDED entries), read from its section table.
std::vector<std::string> Needed(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    if (bytes.size() < sizeof(Elf64_Ehdr))
        return names;
    Elf64_Ehdr eh;
    std::memcpy(&eh, bytes.data(), sizeof eh);
    auto section = [&](std::size_t i) {
        Elf64_Shdr sh{};
        std::size_t at = eh.e_shoff + i * sizeof sh;
        if (i < eh.e_shnum && at + sizeof sh <= bytes.size())
            std::memcpy(&sh, bytes.data() + at, sizeof sh);
        return sh;
    };
    for (std::size_t i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr dyn = section(i);
        if (dyn.sh_type != SHT_DYNAMIC || dyn.sh_offset + dyn.sh_size > bytes.size())
            continue;
        Elf64_Shdr strings = section(dyn.sh_link);
        for (std::size_t at = dyn.sh_offset; at + sizeof(Elf64_Dyn) <= dyn.sh_offset + dyn.sh_size;
             at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn d;
            std::memcpy(&d, bytes.data() + at, sizeof d);
            if (d.d_tag == DT_NEEDED && strings.sh_offset + d.d_un.d_val < bytes.size())
                names.emplace_back(bytes.c_str() + strings.sh_offset + d.d_un.d_val);
        }
    }
    return names;
}

} // namespace

TEST_F(PrefixTest, AModuleLeavesTheProcessAtItsLastFreeAndComesBackWithFreshStatics) {
    const std::string path = ENTRY_MODULE_PATH;
    const std::string name = "Z:" + path;
    ASSERT_FALSE(Mapped(path));
    for (int load = 0; load < 2; ++load) {
        HMODULE m = LoadLibraryA(name.c_str());
        ASSERT_NE(m, nullptr) << GetLastError();
        auto use = Export<int (*)()>(m, "EntryUse");
        ASSERT_NE(use, nullptr);
        EXPECT_EQ(use(), 1) << "load " << load << " saw the statics of an earlier one";
        EXPECT_EQ(use(), 2);
        EXPECT_TRUE(FreeLibrary(m));
        EXPECT_FALSE(Mapped(path)) << "still mapped after the last FreeLibrary";
    }

    // Loaded without its entry point, the module is told of the attach by the first load that wants it, once.
    HMODULE quiet = LoadLibraryExA(name.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(quiet, nullptr) << GetLastError();
    auto attaches = Export<int (*)()>(quiet, "EntryAttaches");
    ASSERT_NE(attaches, nullptr);
    EXPECT_EQ(attaches(), 0);
    HMODULE plain = LoadLibraryA(name.c_str());
    EXPECT_EQ(plain, quiet);
    EXPECT_EQ(attaches(), 1);
    EXPECT_EQ(LoadLibraryA(name.c_str()), plain);
    EXPECT_EQ(attaches(), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(FreeLibrary(plain));
    EXPECT_FALSE(Mapped(path));
}

namespace {
int g_keptGone = 0;
std::string g_keptMarker;

// Runs one of this binary's child programs to its end: its exit code, ~0u when it could not be started.
DWORD ChildExitCode(const std::string& name, const std::string& arguments = {}) {
    HANDLE child = telvio::testing::StartChild(name, arguments);
    if (!child)
        return ~0u;
    DWORD code = ~0u;
    if (WaitForSingleObject(child, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(child, &code))
        code = ~0u;
    CloseHandle(child);
    return code;
}
} // namespace

// A library's object lasts while its code does: freed with the library at the last FreeLibrary, kept through
// the exit, where other threads may still use it.
TEST_F(PrefixTest, ALibrarysObjectGoesWithTheLibraryAndStaysThroughTheExit) {
    const std::string name = std::string("Z:") + ENTRY_MODULE_PATH;
    g_keptGone = 0;
    for (int load = 1; load <= 2; ++load) {
        HMODULE m = LoadLibraryA(name.c_str());
        ASSERT_NE(m, nullptr) << GetLastError();
        auto keep = Export<void (*)(void (*)())>(m, "EntryKeep");
        ASSERT_NE(keep, nullptr);
        keep([] { ++g_keptGone; });
        EXPECT_EQ(g_keptGone, load - 1);
        EXPECT_TRUE(FreeLibrary(m));
        EXPECT_EQ(g_keptGone, load) << "not freed at the last FreeLibrary of load " << load;
    }

    const std::string marker = HostPath("freed-at-exit");
    EXPECT_EQ(ChildExitCode("keep_through_exit", marker), 0u);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "freed at the exit";
}

TELVIO_CHILD_MAIN(keep_through_exit) {
    g_keptMarker = argc > 0 ? argv[0] : "";
    HMODULE m = LoadLibraryA((std::string("Z:") + ENTRY_MODULE_PATH).c_str());
    auto keep = m ? Export<void (*)(void (*)())>(m, "EntryKeep") : nullptr;
    if (!keep)
        return 2;
    keep([] { std::ofstream(g_keptMarker) << "freed\n"; });
    return 0; // ends with the module loaded
}

// The OpenMP runtime under the media libraries cannot leave a process (its worker threads and start-up
// allocations outlive it): a module that brought it in leaves it loaded. In a child, as what it loads stays.
TELVIO_CHILD_MAIN(keep_openmp) {
    const std::string runtime = "libgomp.so.1";
    const std::filesystem::path module = std::filesystem::path(BUILD_LIBRARY_DIR) / "libZedevMpeg.so";
    if (Mapped(runtime))
        return 2;
    // The build's libraries it links come first, as in a program: loaded with it, they would bind to its
    // copies of inline statics and keep it.
    for (const std::string& name : Needed(module))
        if (std::filesystem::exists(module.parent_path() / name))
            ::dlopen((module.parent_path() / name).c_str(), RTLD_NOW | RTLD_LOCAL);
    HMODULE m = LoadLibraryExA(("Z:" + module.string()).c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!m || !Mapped(runtime))
        return 3;
    FreeLibrary(m);
    if (Mapped(module.string()))
        return 4;
    return Mapped(runtime) ? 0 : 1;
}

TEST_F(PrefixTest, TheOpenMpRuntimeAModuleBroughtInStaysWhenTheModuleGoes) {
    EXPECT_EQ(ChildExitCode("keep_openmp"), 0u)
        << "1: the runtime left with the module; 2: loaded before; 3: not brought in; 4: the "
           "module stayed";
}

// Every module the build makes (drivers, the card API, filters, codecs, display drivers) and whatever it
// brings in are gone again after its last FreeLibrary, so no module's statics outlive an unload.
//
// The libraries some object of the build links (the platform's, DirectDraw's, a codec's base) are loaded
// first, as a program that links them has them: a library that first comes in with a module's load may bind
// to that module's copies of inline and template statics (the module leads the lookup order), and one that
// then stays (a thread-local destructor pending, an outside library marked never to unload) keeps the module
// with it. Test-only objects are left out. It runs in a child, as what it loads stays in its process.
TELVIO_CHILD_MAIN(unload_every_module) {
    const std::string report = argc > 0 ? argv[0] : "";
    const std::filesystem::path dir = BUILD_LIBRARY_DIR;
    std::vector<std::filesystem::path> objects;
    std::set<std::string> linkedByAnother;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().filename().string().find("test") != std::string::npos ||
            !IsSharedObject(entry.path()))
            continue;
        objects.push_back(entry.path());
        for (const std::string& name : Needed(entry.path()))
            linkedByAnother.insert(name);
    }
    std::sort(objects.begin(), objects.end());
    std::ofstream out(report);
    std::vector<std::filesystem::path> modules;
    for (const auto& object : objects) {
        if (!linkedByAnother.count(object.filename().string()))
            modules.push_back(object);
        else if (!::dlopen(object.c_str(), RTLD_NOW | RTLD_LOCAL))
            out << "cannot load " << ::dlerror() << "\n";
    }
    out << "modules " << modules.size() << "\n";
    for (const auto& module : modules) {
        const std::set<std::string> before = MappedUnder(dir);
        HMODULE m = LoadLibraryExA(("Z:" + module.string()).c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
        if (!m) {
            out << module.filename().string() << " does not load: " << GetLastError() << "\n";
            continue;
        }
        FreeLibrary(m);
        for (const std::string& left : MappedUnder(dir))
            if (!before.count(left))
                out << module.filename().string() << " left " << std::filesystem::path(left).filename().string()
                    << "\n";
    }
    return 0;
}

TEST_F(PrefixTest, EveryModuleOfTheBuildLeavesTheProcessAtItsLastFree) {
    const std::string report = HostPath("unload.txt");
    EXPECT_EQ(ChildExitCode("unload_every_module", report), 0u);
    std::ifstream in(report);
    std::string first, faults, line;
    std::getline(in, first);
    while (std::getline(in, line))
        faults += "\n  " + line;
    std::size_t modules = 0;
    ASSERT_EQ(std::sscanf(first.c_str(), "modules %zu", &modules), 1) << first << faults;
    EXPECT_GT(modules, 20u) << "the build's modules are not in " << BUILD_LIBRARY_DIR;
    EXPECT_TRUE(faults.empty()) << "stayed mapped or did not load:" << faults;
}
