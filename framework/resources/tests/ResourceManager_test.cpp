/*
 * Tests the table of numbered resource modules and the scoped selection that makes one of them
 * current. Each module carries a different string 6, so CurrentName shows which one resource
 * lookups reach. Fill sets up entries 0 to 2, a CResourceManager built with a number selects an
 * entry until it goes out of scope, and one built without a number only edits the table. Failures
 * are checked through the exception and the debug trace, and the waiting between threads runs on
 * virtual time.
 */
#include "resources/ResourceManager.h"

#include "ResourceTestSupport.h"
#include "core/Exceptions.h"
#include "testing/Prefix.h"
#include "win32/clock.h"
#include "win32/debug.h"

#include "mfc/AfxGlobals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using telvio::testing::PrefixTest;

namespace {

const char kAlpha[] = "C:\\Looks\\KestoBmpAlpha.dll";
const char kBeta[] = "C:\\Looks\\KestoBmpBeta.dll";

// String 6 of the current resource module: each module of the tests has its own.
std::string CurrentName() {
    char text[64] = "";
    // LoadStringA returns 0 when the module has no such string, which gives a name that matches no
    // module.
    if (!LoadStringA(AfxGetResourceHandle(), 6, text, sizeof text))
        return "<none>";
    return text;
}

// Searches everything traced since the last clear, so a test that expects the same message twice
// has to clear in between.
bool Traced(const std::string& text) {
    return telvio::win32::DebugOutputForTesting().find("ERR: " + text) != std::string::npos;
}

HINSTANCE HandleOf(int number) {
    CResourceManager selection(number);
    // The return value is read before the destructor of the selection puts the previous module
    // back.
    return AfxGetResourceHandle();
}

class CResourceManagerTest : public PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        telvio::win32::ClearDebugOutputForTesting();
        const std::filesystem::path looks = HostPath("drive_c/Looks");
        std::filesystem::create_directories(looks);
        for (const char* look : {"KestoBmpAlpha.dll", "KestoBmpBeta.dll"})
            std::filesystem::copy_file(std::filesystem::path(LOOKS_DIR) / look, looks / look);
        // Taken before anything is selected; teardown compares against it to catch a selection
        // that was not undone.
        program_ = AfxGetResourceHandle();
    }
    void TearDown() override {
        CResourceManager table;
        table.UnloadAllDLLs();
        // UnloadAllDLLs leaves entry 0 in place, so it is emptied separately; otherwise the next
        // Fill would find it in use.
        table.UnloadDLL(0);
        EXPECT_EQ(AfxGetResourceHandle(), program_);
        PrefixTest::TearDown();
    }
    // As the controller fills the table at start-up.
    void Fill() {
        CResourceManager table;
        table.SetResourceHandle(0, AfxGetInstanceHandle());
        table.LoadDLL(1, kBeta);
        table.LoadDLL(2, kAlpha);
    }

    HINSTANCE program_ = nullptr;
};

// Selects 2, then 1, then 0, and checks on the way out that each destructor goes back one level
// rather than straight to the program's module.
TEST_F(CResourceManagerTest, NestedSelectionsEachPutBackTheModuleTheyFound) {
    Fill();
    EXPECT_EQ(CurrentName(), "Test program");
    {
        CResourceManager outer(2);
        EXPECT_EQ(CurrentName(), "Alpha Look \t  ");
        {
            CResourceManager inner(1);
            EXPECT_EQ(CurrentName(), "Beta");
            {
                CResourceManager innermost(0);
                EXPECT_EQ(CurrentName(), "Test program");
            }
            EXPECT_EQ(CurrentName(), "Beta");
        }
        EXPECT_EQ(CurrentName(), "Alpha Look \t  ");
        {
            CResourceManager table; // a manager without a selection puts nothing back
        }
        EXPECT_EQ(CurrentName(), "Alpha Look \t  ");
    }
    EXPECT_EQ(AfxGetResourceHandle(), program_);
    EXPECT_EQ(telvio::win32::DebugOutputForTesting().find("ERR: "), std::string::npos);
}

TEST_F(CResourceManagerTest, SelectingAnEmptyEntryThrowsAndChangesNothing) {
    Fill();
    // Held through the whole loop, so that each failed selection can be shown to leave module 2
    // current.
    CResourceManager current(2);
    for (int number : {5, 3, 9, 10, -1}) {
        SCOPED_TRACE(number);
        // Without this the trace of the previous number would satisfy the check.
        telvio::win32::ClearDebugOutputForTesting();
        EXPECT_THROW(CResourceManager selection(number), CResourceManagerException);
        EXPECT_TRUE(Traced("No DLL has been assigned to this resource ID\n"));
        EXPECT_EQ(CurrentName(), "Alpha Look \t  ");
    }
}

TEST_F(CResourceManagerTest, AnEntryIsFilledOnceUntilItIsUnloaded) {
    Fill();
    CResourceManager table;
    EXPECT_THROW(table.SetResourceHandle(0, AfxGetInstanceHandle()), CResourceManagerException);
    EXPECT_TRUE(Traced("Resource handle already used\n"));
    telvio::win32::ClearDebugOutputForTesting();
    EXPECT_THROW(table.LoadDLL(2, kBeta), CResourceManagerException);
    EXPECT_TRUE(Traced("Resource handle already used\n"));

    // A look change.
    const HINSTANCE alpha = HandleOf(2);
    table.UnloadDLL(2);
    // Fill's load was the only reference to this library, so emptying the entry also removes the
    // module from the process.
    EXPECT_FALSE(telvio::win32::GetModuleImage(alpha).valid);
    EXPECT_THROW(CResourceManager selection(2), CResourceManagerException);
    table.LoadDLL(2, kBeta);
    CResourceManager selection(2);
    EXPECT_EQ(CurrentName(), "Beta");
}

TEST_F(CResourceManagerTest, UnloadAllFreesWhatTheTableLoadedAndKeepsTheProgram) {
    Fill();
    // A module the owner loaded itself: the table empties its entry but leaves it loaded.
    const HINSTANCE own = LoadLibraryA(kAlpha);
    ASSERT_NE(own, nullptr);
    CResourceManager table;
    table.SetResourceHandle(3, own);
    const HINSTANCE beta = HandleOf(1);
    const HINSTANCE alpha = HandleOf(2);
    ASSERT_EQ(alpha, own); // the same file: one module, two references

    table.UnloadAllDLLs();
    EXPECT_FALSE(telvio::win32::GetModuleImage(beta).valid);
    // Unloading entry 2 takes the count from 2 to 1. Had entry 3 been freed as well, it would be 0
    // and the module gone.
    EXPECT_TRUE(telvio::win32::GetModuleImage(own).valid);
    for (int number : {1, 2, 3})
        EXPECT_THROW(CResourceManager selection(number), CResourceManagerException) << number;
    {
        CResourceManager selection(0);
        EXPECT_EQ(CurrentName(), "Test program");
    }
    // Drops the last reference, the one this test took itself, which is why the module is gone
    // afterwards.
    EXPECT_TRUE(FreeLibrary(own));
    EXPECT_FALSE(telvio::win32::GetModuleImage(own).valid);
}

TEST_F(CResourceManagerTest, ALibraryThatDoesNotLoadShowsTheProgramsMessage101) {
    Fill();
    CResourceManager look(2); // the message still comes from the program's own strings
    // The file name is outside text: it is traced as it is, never read as a format.
    const char missing[] = "C:\\Looks\\KestoBmp%s%n%x.dll";
    {
        // Answers the message boxes and collects their texts; without an answer the failing loads
        // would not return.
        telvio::testing::MessageBoxUser user;
        CResourceManager table;
        EXPECT_THROW(table.LoadDLL(missing), CResourceManagerException);
        EXPECT_THROW(table.LoadDLL(4, missing), CResourceManagerException);
        EXPECT_EQ(user.Texts(), (std::vector<std::string>{"Unable to load a DLL.", "Unable to load a DLL."}));
    }
    EXPECT_TRUE(Traced(std::string("CResourceManager::LoadDLL -> Error loading ") + missing + "\n"));
    EXPECT_EQ(CurrentName(), "Alpha Look \t  ");
    // The failed load left entry 4 empty, so it still cannot be selected.
    EXPECT_THROW(CResourceManager selection(4), CResourceManagerException);
    CResourceManager table;
    // The form without a number hands the handle to the caller, who has to free it.
    const HINSTANCE loaded = table.LoadDLL(kBeta); // not stored
    ASSERT_NE(loaded, nullptr);
    EXPECT_THROW(CResourceManager selection(4), CResourceManagerException);
    EXPECT_TRUE(FreeLibrary(loaded));
}

// One thread holds a selection while a second asks for another. First the holder stays past the
// limit and the second thread gets an exception; then it lets go after 1000 ms and the second
// thread gets its module.
TEST_F(CResourceManagerTest, ASecondThreadWaitsForTheSelectionAtMost5000Milliseconds) {
    telvio::win32::clock::EnableVirtualTimeForTesting();
    Fill();
    struct Attempt {
        // Polled while the other thread runs, hence atomic. The plain fields are read only after
        // join.
        std::atomic<bool> done{false};
        bool selected = false;
        std::string name;
        DWORD waited = 0;
    };
    // Blocks until the other thread waits for the selection with its deadline fixed; only then does time move,
    // so the wait it measures does not depend on when it was scheduled.
    auto awaitWaiting = [](int before) {
        // Polls in real time, at most 10000 times with 1 ms sleeps, because virtual time stands
        // still here.
        for (int i = 0; i < 10000 && telvio::win32::clock::VirtualTimeWaitersForTesting() <= before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(telvio::win32::clock::VirtualTimeWaitersForTesting(), before) << "the other thread never waited";
    };
    auto advance = [](int milliseconds) {
        // Moves in steps of 50 ms, given in nanoseconds, so 4950 takes 99 steps. An amount that is
        // no multiple of 50 is rounded up.
        for (int step = 0; step < milliseconds; step += 50)
            telvio::win32::clock::AdvanceVirtualTimeForTesting(50'000'000);
    };
    auto select = [](Attempt& attempt) {
        // The tick count follows the virtual clock, so the difference is the time the test
        // advanced, not real time.
        const DWORD start = GetTickCount();
        try {
            CResourceManager selection(2);
            attempt.selected = true;
            attempt.name = CurrentName();
        } catch (const CResourceManagerException&) {
        }
        attempt.waited = GetTickCount() - start;
        attempt.done = true;
    };

    {
        CResourceManager held(1);
        Attempt attempt;
        // Counted before the thread starts, so that waiters already present are not mistaken for
        // it.
        const int before = telvio::win32::clock::VirtualTimeWaitersForTesting();
        std::thread other(select, std::ref(attempt));
        awaitWaiting(before);
        advance(4950);
        // At 4950 ms the limit has not been reached; the next step of 50 brings the total to 5000.
        EXPECT_FALSE(attempt.done);
        advance(50);
        other.join();
        EXPECT_FALSE(attempt.selected);
        EXPECT_GE(attempt.waited, 5000u);
        EXPECT_LT(attempt.waited, 5200u);
        EXPECT_TRUE(Traced("Resource manager unable to access locked resource\n"));
        // The timed-out attempt must not have disturbed the holder's selection.
        EXPECT_EQ(CurrentName(), "Beta");
    }

    // A selection that ends within the time lets the waiting thread in.
    Attempt attempt;
    // Declared outside the block so that it can be joined after the holder is gone. A join inside
    // would hang, as nothing would advance the clock to the deadline.
    std::thread other;
    {
        CResourceManager held(1);
        const int before = telvio::win32::clock::VirtualTimeWaitersForTesting();
        other = std::thread(select, std::ref(attempt));
        awaitWaiting(before);
        advance(1000);
        EXPECT_FALSE(attempt.done);
    }
    other.join(); // the selection ended: the waiting thread gets it without more time passing
    // Exact, unlike the range above: the clock moved 20 steps of 50 ms and then stood still.
    EXPECT_EQ(attempt.waited, 1000u);
    EXPECT_TRUE(attempt.selected);
    EXPECT_EQ(attempt.name, "Alpha Look \t  ");
    EXPECT_EQ(AfxGetResourceHandle(), program_);
}

} // namespace
