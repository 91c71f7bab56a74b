#include "testing/TestCleanup.h"

#include "testing/LeftPrograms.h"

#include "win32/clock.h"
#include "win32/prefix.h"
#include "win32/testhooks_files.h"
#include "win32/testhooks_registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace telvio::testing {
namespace {

struct Cleanup {
    std::function<void()> before, after;
};

std::mutex& CleanupsLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::vector<Cleanup>& Cleanups() {
    static auto* cleanups = new std::vector<Cleanup>;
    return *cleanups;
}

std::string WorkingFolder() {
    std::vector<char> buffer(4096);
    return ::getcwd(buffer.data(), buffer.size()) ? std::string(buffer.data()) : std::string();
}

// What the process had at a point: what a test, or a suite with its SetUpTestSuite, is to leave as it was.
struct Snapshot {
    bool virtualTime = false;
    std::string folder;
    std::string prefix;

    static Snapshot Now() { return Snapshot{win32::clock::IsVirtualTime(), WorkingFolder(), win32::PrefixRoot()}; }

    void Restore() const {
        if (!virtualTime && win32::clock::IsVirtualTime())
            win32::clock::DisableVirtualTimeForTesting();
        if (!folder.empty() && WorkingFolder() != folder && ::chdir(folder.c_str()) != 0)
            ADD_FAILURE() << "the working folder " << folder << " cannot be restored";
        if (!prefix.empty() && win32::PrefixRoot() != prefix)
            win32::SetPrefixRootForTesting(prefix);
    }
};

// The kernel's drivers and the simulated machine, where the process has them: every driver unloaded, the
// last loaded first, then the machine taken off, so that the next test loads its drivers and gets the machine it
// asks for. What stays (a handle left open) holds the machine, and a later test asking for another machine is
// told so.
void TakeTheMachineOff() {
    // The COM servers no object of which lives go first: a filter's module holds the card API, and with it
    // handles to the drivers, until it is unloaded.
    if (const auto freeUnused =
            reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "TelvioComFreeUnusedLibrariesForTesting")))
        freeUnused();
    using Entry = int (*)(char*, std::size_t);
    // Looked up each time: the machine's module comes in with the first driver.
    const auto unload = reinterpret_cast<Entry>(::dlsym(RTLD_DEFAULT, "TelvioKernelUnloadDriversForTesting"));
    const auto powerOff = reinterpret_cast<Entry>(::dlsym(RTLD_DEFAULT, "TelvioSimPowerOffForTesting"));
    char why[512] = {};
    if (unload != nullptr && unload(why, sizeof why) == 0)
        return;
    if (powerOff != nullptr)
        powerOff(why, sizeof why);
}

// Ends what a test or a suite started and left running, and names it.
void EndLeftPrograms(const RunningPrograms& before, const std::string& who) {
    const std::vector<std::string> ended = EndProgramsStartedSince(before);
    if (ended.empty())
        return;
    std::string names;
    for (const std::string& name : ended)
        names += " " + name;
    std::fprintf(stderr, "[ cleanup  ] %s left programs running, ended:%s\n", who.c_str(), names.c_str());
}

class Listener : public ::testing::EmptyTestEventListener {
public:
    void OnTestSuiteStart(const ::testing::TestSuite&) override {
        suite_ = Snapshot::Now();
        suitePrograms_ = ProgramsRunningNow();
    }
    void OnTestStart(const ::testing::TestInfo&) override {
        test_ = Snapshot::Now();
        testPrograms_ = ProgramsRunningNow();
        for (const Cleanup& c : Copy())
            if (c.before)
                c.before();
    }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        // First: a program left running may still use the windows, files and drivers the cleanups take back.
        EndLeftPrograms(testPrograms_, std::string(info.test_suite_name()) + "." + info.name());
        const std::vector<Cleanup> cleanups = Copy();
        for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it)
            if (it->after)
                it->after();
        TakeTheMachineOff();
        test_.Restore();
    }
    // The process's own switches that a suite may set for all its tests: back to their defaults after it.
    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override {
        EndLeftPrograms(suitePrograms_, suite.name());
        suite_.Restore();
        win32::SetPerformanceCounterMissingForTesting(false);
        win32::SetExecutableWindowsPathForTesting(std::string());
        win32::SetOverlappedWorkersPausedForTesting(false);
        win32::SetOverlappedImmediateCompletionForTesting(false);
        win32::SetMachineKeyReadOnlyForTesting(false);
        win32::SetValueWritesRefusedForTesting(false);
        win32::KillAfterHiveRenameForTesting(false);
    }

private:
    static std::vector<Cleanup> Copy() {
        std::lock_guard<std::mutex> guard(CleanupsLock());
        return Cleanups();
    }

    Snapshot suite_, test_;
    RunningPrograms suitePrograms_, testPrograms_;
};

} // namespace

void InstallTestCleanup() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    ::testing::UnitTest::GetInstance()->listeners().Append(new Listener);
}

void AddTestCleanup(std::function<void()> before, std::function<void()> after) {
    std::lock_guard<std::mutex> guard(CleanupsLock());
    Cleanups().push_back(Cleanup{std::move(before), std::move(after)});
}

} // namespace telvio::testing
