/*
 * Exercises how CDispatcher and CReceiver deliver messages, keep their links to each other and
 * serialise their work through one named Windows mutex. Small receivers log names, count message
 * types or run a callback inside Receive, so order, reentry and exceptions become visible to the
 * test body. Locking is probed by taking the same mutex on another thread or in a child process,
 * with events marking when a delivery has begun and when it may end. Waits on those events are
 * bounded, so a stuck delivery shows as a failure. Trace checks read a shared debug buffer, which
 * the fixture clears before each test.
 */
#include "core/Exceptions.h"
#include "messaging/Dispatcher.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/Receiver.h"
#include "testing/ChildProcess.h"
#include "threads/Win32Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

// Must stay the name the dispatcher itself uses; with another name the probes below would lock an
// unrelated mutex and prove nothing.
const char kMutexName[] = "KESTO Dispatcher Mutex";

// The prefix is joined directly to the text, so the text has to start where the traced message
// starts; its tail may be left out.
bool Traced(const std::string& text) {
    return telvio::win32::DebugOutputForTesting().find("ERR: " + text) != std::string::npos;
}

// Unlike Traced, this matches anywhere, without the prefix. The search resumes one character after
// each hit, so overlapping matches count too.
size_t TraceCount(const std::string& text) {
    const std::string all = telvio::win32::DebugOutputForTesting();
    size_t count = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        ++count;
    return count;
}

// Records the receivers' names in delivery order.
class CRecordingReceiver : public CReceiver {
public:
    // The log is borrowed and must outlive the receiver. Sharing one log between several receivers
    // is what makes their relative order visible.
    CRecordingReceiver(std::string name, std::vector<std::string>* log) : m_name(std::move(name)), m_log(log) {}
    void Receive(CMessage*) override {
        // Logged before the callback runs, so the name is kept even if the callback throws, and
        // names from a nested delivery come after it.
        m_log->push_back(m_name);
        if (m_onReceive)
            m_onReceive();
    }
    std::function<void()> m_onReceive;

private:
    std::string m_name;
    std::vector<std::string>* m_log;
};

// Recognises two message types by exact run-time type, as every receiver of the system does.
class CMediaReceiver : public CReceiver {
public:
    void Receive(CMessage* message) override {
        // typeid on the dereferenced pointer yields the dynamic type. A dynamic_cast would also
        // accept subclasses, which must end up in m_ignored.
        if (typeid(*message) == typeid(CCommandMediaControlMsg))
            HandleMediaControl(static_cast<CCommandMediaControlMsg*>(message));
        else if (typeid(*message) == typeid(CPlaybackPositionMsg))
            ++m_positions;
        else
            ++m_ignored;
    }
    int m_mediaControls = 0;
    int m_positions = 0;
    int m_ignored = 0;

private:
    void HandleMediaControl(CCommandMediaControlMsg* message) {
        ++m_mediaControls;
        // The answer is written into the sender's own object, which the sender reads once Dispatch
        // has returned.
        message->SetAccepted();
    }
};

// Adds nothing but a different run-time type, so only the exact type comparison can tell it from
// its base.
class CDerivedMediaControlMsg : public CCommandMediaControlMsg {
public:
    CDerivedMediaControlMsg() : CCommandMediaControlMsg(CCommandMediaControlMsg::kPlay, 0, 0) {}
};

class Dispatcher : public ::testing::Test {
protected:
    // Without this, a trace left by an earlier test could satisfy Traced or raise a TraceCount
    // result.
    void SetUp() override { telvio::win32::ClearDebugOutputForTesting(); }
};

} // namespace

TEST_F(Dispatcher, DeliversInRegistrationOrderAndOnceToATwiceRegisteredReceiver) {
    std::vector<std::string> log;
    CDispatcher dispatcher;
    CRecordingReceiver first("first", &log), second("second", &log), third("third", &log);
    // Registered in another order than declared, so declaration or address order cannot pass for
    // registration order.
    second.AddToDispatcher(&dispatcher);
    first.AddToDispatcher(&dispatcher);
    third.AddToDispatcher(&dispatcher);
    // The repeat is traced, not thrown, and leaves first in second place with a single delivery.
    first.AddToDispatcher(&dispatcher);
    EXPECT_EQ(TraceCount("CReceiver::AddToDispatcher -> already registered with this dispatcher\n"), 1u);

    CTimeshiftSettingChangedMsg message;
    dispatcher.Dispatch(&message);
    EXPECT_EQ(log, (std::vector<std::string>{"second", "first", "third"}));
}

TEST_F(Dispatcher, ReceiversRecogniseExactTypesAndAnswerInTheMessage) {
    CDispatcher dispatcher;
    CMediaReceiver receiver;
    receiver.AddToDispatcher(&dispatcher);

    CCommandMediaControlMsg play(CCommandMediaControlMsg::kPlay, 0, 0);
    EXPECT_FALSE(play.IsAccepted());
    dispatcher.Dispatch(&play);
    EXPECT_TRUE(play.IsAccepted());

    CPlaybackPositionMsg position(1.5, 0);
    dispatcher.Dispatch(&position);
    // A subclass of a known type is not that type.
    CDerivedMediaControlMsg derived;
    dispatcher.Dispatch(&derived);
    EXPECT_FALSE(derived.IsAccepted());

    EXPECT_EQ(receiver.m_mediaControls, 1);
    EXPECT_EQ(receiver.m_positions, 1);
    EXPECT_EQ(receiver.m_ignored, 1);
}

TEST_F(Dispatcher, AnUnlinkedReceiverGetsNothing) {
    std::vector<std::string> log;
    CDispatcher dispatcher;
    CRecordingReceiver kept("kept", &log), gone("gone", &log), never("never", &log);
    kept.AddToDispatcher(&dispatcher);
    gone.AddToDispatcher(&dispatcher);
    gone.RemoveFromDispatcher(&dispatcher);
    // The second removal finds no link; it leaves a trace and does not throw, unlike a null
    // pointer.
    gone.RemoveFromDispatcher(&dispatcher);
    EXPECT_TRUE(Traced("CReceiver::RemoveFromDispatcher -> was not registered to this dispatcher\n"));

    CTimeshiftSettingChangedMsg message;
    dispatcher.Dispatch(&message);
    EXPECT_EQ(log, std::vector<std::string>{"kept"});
}

TEST_F(Dispatcher, EachSideUnlinksItselfWhenDestroyed) {
    std::vector<std::string> log;
    // Declared before the dispatchers, so it is destroyed after them and its destructor runs when
    // both are already gone.
    CRecordingReceiver survivor("survivor", &log);
    auto first = std::make_unique<CDispatcher>();
    auto second = std::make_unique<CDispatcher>();
    {
        CRecordingReceiver shortLived("short", &log);
        // Linked ahead of the survivor in both dispatchers; leaving the scope has to take it out
        // of each without disturbing the entry behind it.
        shortLived.AddToDispatcher(first.get());
        shortLived.AddToDispatcher(second.get());
        survivor.AddToDispatcher(first.get());
        survivor.AddToDispatcher(second.get());
    }
    CTimeshiftSettingChangedMsg message;
    first->Dispatch(&message);
    second->Dispatch(&message);
    EXPECT_EQ(log, (std::vector<std::string>{"survivor", "survivor"}));

    // The destroyed dispatcher is gone from the survivor's list: unlinking from the other one still works and
    // the survivor's destructor touches only what is left (the sanitizer build checks for dangling pointers).
    first.reset();
    survivor.RemoveFromDispatcher(second.get());
    log.clear();
    second->Dispatch(&message);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(Traced("CDispatcher::~CDispatcher -> error removing receivers from me"));
}

TEST_F(Dispatcher, NullPointersAreRefusedWithTheirTraces) {
    CDispatcher dispatcher;
    std::vector<std::string> log;
    CRecordingReceiver receiver("r", &log);
    EXPECT_THROW(receiver.AddToDispatcher(nullptr), CReceiverException);
    EXPECT_TRUE(Traced("CReceiver::AddToDispatcher -> trying to add to a null dispacther pointer\n"));
    EXPECT_THROW(receiver.RemoveFromDispatcher(nullptr), CReceiverException);
    EXPECT_TRUE(Traced("CReceiver::RemoveFromDispatcher -> trying to remove from a null dispacther pointer\n"));
    EXPECT_THROW(dispatcher.Dispatch(nullptr), CDispatcherException);
}

TEST_F(Dispatcher, AReceiverMayDispatchAndUnlinkFromInsideReceive) {
    std::vector<std::string> log;
    CDispatcher outer, inner;
    CRecordingReceiver first("first", &log), second("second", &log), nested("nested", &log);
    nested.AddToDispatcher(&inner);
    first.AddToDispatcher(&outer);
    second.AddToDispatcher(&outer);
    CTimeshiftSettingChangedMsg message;
    // Runs inside outer's delivery, while second is still waiting for its turn. Expected log:
    // "first", then "nested" from the inner dispatch, and no "second".
    first.m_onReceive = [&] {
        inner.Dispatch(&message);            // the same thread owns the mutex already
        second.RemoveFromDispatcher(&outer); // a receiver removed mid-delivery is not called afterwards
    };
    outer.Dispatch(&message);
    EXPECT_EQ(log, (std::vector<std::string>{"first", "nested"}));
}

TEST_F(Dispatcher, AnExceptionOfAReceiverReachesTheSenderAfterTheRelease) {
    std::vector<std::string> log;
    CDispatcher dispatcher;
    CRecordingReceiver thrower("thrower", &log);
    thrower.m_onReceive = [] { throw CPlayListException(); };
    thrower.AddToDispatcher(&dispatcher);
    CTimeshiftSettingChangedMsg message;
    EXPECT_THROW(dispatcher.Dispatch(&message), CPlayListException);
    bool free = false;
    // The probe needs its own thread: a Windows mutex is owned by a thread, and the owner can take
    // it again, so a wait on this thread would succeed even if the mutex had never been released.
    std::thread([&] {
        CWin32Mutex mutex{std::string(kMutexName)};
        // A zero timeout only asks whether the mutex is free now, so a mutex still held gives
        // false and no hang.
        free = mutex.Wait(0);
        if (free)
            mutex.Release();
    }).join();
    EXPECT_TRUE(free);
}

TEST_F(Dispatcher, AnAbandonedMutexIsTakenOverTracedAndReleased) {
    // Created before the thread below so that the named mutex outlives the thread's own handle;
    // otherwise the abandoned state would vanish with the last handle.
    CDispatcher dispatcher;
    std::vector<std::string> log;
    CRecordingReceiver receiver("r", &log);
    // A thread that ends while it holds the mutex leaves it abandoned.
    std::thread([] {
        CWin32Mutex mutex{std::string(kMutexName)};
        ASSERT_TRUE(mutex.Wait(INFINITE));
    }).join();
    // Windows reports the abandonment to the next taker only, so the trace carries this method's
    // name and the later Dispatch finds an ordinary mutex.
    receiver.AddToDispatcher(&dispatcher);
    EXPECT_TRUE(Traced("CReceiver::AddToDispatcher -> dispatcher mutex was abandoned by its holder, taken over\n"));

    CTimeshiftSettingChangedMsg message;
    dispatcher.Dispatch(&message);
    EXPECT_EQ(log, std::vector<std::string>{"r"});
    // Released on every path: another thread gets it at once.
    bool free = false;
    std::thread([&] {
        CWin32Mutex mutex{std::string(kMutexName)};
        free = mutex.Wait(0);
        if (free)
            mutex.Release();
    }).join();
    EXPECT_TRUE(free);
}

TEST_F(Dispatcher, RegistrationAndDestructionOnTwoThreadsDoNotDeadlock) {
    std::vector<std::string> log;
    CRecordingReceiver shared("shared", &log);
    CDispatcher steady;
    // Manual-reset, so the signal stays set even if both threads finish before the wait begins.
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> finished{0};
    auto finish = [&] {
        // The increment is atomic, so exactly one of the two threads sees 2 and sets the event.
        if (++finished == 2)
            SetEvent(done);
    };
    // One thread links and unlinks the receiver; the other destroys dispatchers the receiver is linked with,
    // which takes the mutex and then the receiver's lock.
    std::thread linker([&] {
        for (int i = 0; i < 2000; ++i) {
            shared.AddToDispatcher(&steady);
            shared.RemoveFromDispatcher(&steady);
        }
        finish();
    });
    std::thread destroyer([&] {
        for (int i = 0; i < 2000; ++i) {
            CDispatcher temporary;
            // The dispatcher dies at the end of each pass with the link still in place, so its
            // destructor must unlink the shared receiver while the other thread is changing that
            // receiver's links.
            shared.AddToDispatcher(&temporary);
        }
        finish();
    });
    // Waits on the event before joining, since a join has no timeout and would hang along with the
    // deadlocked threads.
    const DWORD result = WaitForSingleObject(done, 10000);
    if (result != WAIT_OBJECT_0) {
        ADD_FAILURE() << "deadlock between registration and destruction";
        // Leaves without running local destructors; destroying a std::thread that is still
        // joinable would call std::terminate.
        std::quick_exit(1);
    }
    linker.join();
    destroyer.join();
    CloseHandle(done);
}

// Child: delivers one message whose receiver holds the delivery until the parent says go.
TELVIO_CHILD_MAIN(dispatch_holder) {
    class CHoldingReceiver : public CReceiver {
    public:
        void Receive(CMessage*) override {
            // Creating an event under an existing name opens that event, so this child and its
            // parent share both objects whichever of them comes first.
            HANDLE holding = CreateEventA(nullptr, TRUE, FALSE, "TelvioDispatchHolding");
            HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "TelvioDispatchGo");
            SetEvent(holding);
            // Bounded so that a child whose parent has died still ends; a timeout becomes exit
            // code 2.
            m_released = WaitForSingleObject(go, 20000) == WAIT_OBJECT_0;
            CloseHandle(holding);
            CloseHandle(go);
        }
        bool m_released = false;
    };
    CDispatcher dispatcher;
    CHoldingReceiver receiver;
    receiver.AddToDispatcher(&dispatcher);
    CTimeshiftSettingChangedMsg message;
    dispatcher.Dispatch(&message);
    return receiver.m_released ? 0 : 2;
}

// Child: takes the dispatcher mutex and ends without releasing it.
TELVIO_CHILD_MAIN(dispatch_abandoner) {
    CWin32Mutex mutex{std::string(kMutexName)};
    return mutex.Wait(INFINITE) ? 0 : 2;
}

namespace {

// Returns a process handle the caller must close, which ExitCodeOf does, or null if the process
// could not be started.
HANDLE StartChild(const char* name) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Kept in a modifiable string because CreateProcess takes its command line as a non-const
    // buffer.
    std::string command = telvio::testing::ChildCommandLine(name);
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// Closes the handle, so call it once per child. The initial 99 is a code neither child returns, so
// a failed query cannot look like success.
DWORD ExitCodeOf(HANDLE process) {
    DWORD code = 99;
    EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
}

} // namespace

TEST_F(Dispatcher, DeliveriesOfTwoProcessesAreSerialised) {
    HANDLE holding = CreateEventA(nullptr, TRUE, FALSE, "TelvioDispatchHolding");
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "TelvioDispatchGo");
    HANDLE delivered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::string> log;
    CDispatcher dispatcher;
    CRecordingReceiver receiver("here", &log);
    receiver.m_onReceive = [&] { SetEvent(delivered); };
    receiver.AddToDispatcher(&dispatcher);

    HANDLE child = StartChild("dispatch_holder");
    ASSERT_NE(child, nullptr);
    // The sender may start only once the child is inside Receive; started earlier, it could win
    // the mutex and break the timeout check below.
    ASSERT_EQ(WaitForSingleObject(holding, 20000), WAIT_OBJECT_0);
    // The child is inside a delivery: this process's delivery waits until it ends.
    std::thread sender([&] {
        CTimeshiftSettingChangedMsg message;
        dispatcher.Dispatch(&message);
    });
    // Here the timeout is the expected result: for 200 ms nothing may arrive while the child holds
    // its delivery.
    EXPECT_EQ(WaitForSingleObject(delivered, 200), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(delivered, 20000), WAIT_OBJECT_0);
    sender.join();
    EXPECT_EQ(ExitCodeOf(child), 0u);
    CloseHandle(holding);
    CloseHandle(go);
    CloseHandle(delivered);
}

TEST_F(Dispatcher, AMutexAbandonedByAnEndedProcessIsTakenOver) {
    CDispatcher dispatcher; // keeps the named mutex alive while the child ends
    HANDLE child = StartChild("dispatch_abandoner");
    ASSERT_NE(child, nullptr);
    // Waiting for the exit code also ensures that the child has ended, and so abandoned the mutex,
    // before the dispatch below.
    ASSERT_EQ(ExitCodeOf(child), 0u);
    CTimeshiftSettingChangedMsg message;
    dispatcher.Dispatch(&message);
    EXPECT_TRUE(Traced("CDispatcher::Dispatch -> dispatcher mutex was abandoned by its holder, taken over\n"));
    dispatcher.Dispatch(&message); // released: a second delivery does not find it abandoned or held
    EXPECT_EQ(TraceCount("abandoned"), 1u);
}

namespace {

// A second polymorphic base in front of the receiver part, as the windows that receive have one.
class CSomeWindowBase {
public:
    // Virtual so that deleting through this base destroys the whole panel, receiver part included.
    virtual ~CSomeWindowBase() = default;
    int m_windowData = 0;
};

// Counts what it receives after its own destructor has begun: that count must stay 0.
class CClosingPanel : public CSomeWindowBase, public CReceiver {
public:
    explicit CClosingPanel(std::atomic<int>* late) : m_late(late) {}
    ~CClosingPanel() override {
        // Atomic because Receive reads it on the dispatching thread while this destructor runs on
        // the closing one.
        m_destroying = true;
        // Give a delivery that got in meanwhile time to show itself.
        std::this_thread::yield();
        // The vector has no lock of its own and Receive appends to it, so a delivery overlapping
        // this line would be a data race.
        m_positions.clear();
    }
    void Receive(CMessage*) override {
        if (m_destroying)
            ++*m_late;
        m_positions.push_back(1);
    }

private:
    std::atomic<bool> m_destroying{false};
    std::atomic<int>* m_late;
    std::vector<int> m_positions;
};

// A receiver held as a member unlinks itself first thing in its own destructor.
class CMemberReceiver : public CReceiver {
public:
    explicit CMemberReceiver(std::atomic<int>* late) : m_late(late) {}
    ~CMemberReceiver() override {
        // Has to precede the flag: deliveries up to the unlinking are legitimate and must not be
        // counted as late.
        RemoveFromAllDispatchers();
        m_destroying = true;
        std::this_thread::yield();
    }
    void Receive(CMessage*) override {
        if (m_destroying)
            ++*m_late;
    }

private:
    std::atomic<bool> m_destroying{false};
    std::atomic<int>* m_late;
};

} // namespace

TEST_F(Dispatcher, AReceiverDestroyedOnAnotherThreadGetsNothingOnceItsDestructionBegins) {
    CDispatcher dispatcher;
    std::atomic<int> late{0};
    CPlaybackPositionMsg message(0, 0);
    for (int round = 0; round < 1000; ++round) {
        // Deleted through the other base, as an owner of windows would.
        CClosingPanel* panel = new CClosingPanel(&late);
        panel->AddToDispatcher(&dispatcher);
        auto member = std::make_unique<CMemberReceiver>(&late);
        member->AddToDispatcher(&dispatcher);
        std::atomic<bool> gone{false};
        std::thread closer([&] {
            // Gives the main thread a chance to be in the middle of a dispatch when the deletions
            // start.
            std::this_thread::yield();
            delete static_cast<CSomeWindowBase*>(panel);
            member.reset();
            // Set last, so the loop below keeps dispatching through both destructions.
            gone = true;
        });
        while (!gone)
            dispatcher.Dispatch(&message);
        closer.join();
        // Both receivers are gone for certain here; a link left behind would make this call reach
        // a destroyed object.
        dispatcher.Dispatch(&message);
    }
    EXPECT_EQ(late.load(), 0);
}
