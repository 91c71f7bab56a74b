// Field events: the field clock at the standard's rate in virtual time, parity, the interrupt status and its
// acknowledgement, lost interrupts and the field status register.
#include "BoardTestBus.h"

#include "sim/clock/Scheduler.h"
#include "win32/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace telvio::sim {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

BoardConfig CameraBoard(VideoStandard standard) {
    BoardConfig c = DefaultBoardConfig();
    c.composite = LocalSource("CAMERA", standard);
    return c;
}

// An interrupt routine on its own thread, as the kernel's processor would run it: takes the status, then
// acknowledges once its deferred work is done.
class InterruptThread {
public:
    explicit InterruptThread(Board& board) : board_(board), thread_([this] { Run(); }) {}
    ~InterruptThread() {
        {
            std::lock_guard<std::mutex> g(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void Raise() {
        std::lock_guard<std::mutex> g(lock_);
        ++raised_;
        wake_.notify_all();
    }
    std::vector<InterruptEvent> Events() {
        std::lock_guard<std::mutex> g(lock_);
        return events_;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> g(lock_);
        for (;;) {
            wake_.wait(g, [&] { return stop_ || raised_ > handled_; });
            if (stop_)
                return;
            ++handled_;
            g.unlock();
            InterruptEvent e;
            bool took = board_.TakeInterrupt(&e);
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // the deferred routines
            // Recorded before the acknowledgement: once acknowledged, the clock may return and the test read.
            g.lock();
            if (took)
                events_.push_back(e);
            g.unlock();
            if (took)
                board_.AcknowledgeInterrupt();
            g.lock();
        }
    }

    Board& board_;
    std::mutex lock_;
    std::condition_variable wake_;
    int raised_ = 0;
    int handled_ = 0;
    bool stop_ = false;
    std::vector<InterruptEvent> events_;
    std::thread thread_;
};

TEST(BoardFields, ArriveAtTheStandardsRateEachTakenAndAcknowledgedInTurn) {
    win32::clock::EnableVirtualTimeForTesting();
    struct Case {
        VideoStandard standard;
        std::size_t perSecond;
    };
    for (Case c : {Case{VideoStandard::NtscM, 59}, Case{VideoStandard::PalBG, 50}}) {
        SCOPED_TRACE(static_cast<int>(c.standard));
        Board board(CameraBoard(c.standard));
        testing::DriverBus bus(board);
        ASSERT_TRUE(bus.DecoderWrite(2, 0x02));
        board.WriteRegister(0, CaptureChip::kInterruptEnable, 1, 0x01); // the field source, as its driver does
        InterruptThread isr(board);
        board.SetInterruptRaiser([&] {
            isr.Raise();
            return true;
        });
        board.SetInterruptConsumer(true);
        board.Start();
        AdvanceSimulatedTimeForTesting(kSecond);
        board.Stop();
        // Each field waited for the previous one's acknowledgement: none merged, none lost.
        auto events = isr.Events();
        ASSERT_EQ(events.size(), c.perSecond);
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].bits, kInterruptField);
            EXPECT_EQ(events[i].field, i + 1);
            if (i > 0) {
                EXPECT_NE(events[i].parity, events[i - 1].parity);
            }
        }
        EXPECT_EQ(board.FieldsForTesting(), c.perSecond);
    }
}

TEST(BoardFields, RateFollowsTheSourceWhenTheInputChanges) {
    win32::clock::EnableVirtualTimeForTesting();
    BoardConfig config = CameraBoard(VideoStandard::NtscM);
    config.svideo = LocalSource("DECK", VideoStandard::PalBG);
    Board board(config);
    testing::DriverBus bus(board);
    ASSERT_TRUE(bus.DecoderWrite(2, 0x02));
    board.WriteRegister(0, CaptureChip::kInterruptEnable, 1, 0x01);
    std::atomic<int> raised{0};
    board.SetInterruptRaiser([&] {
        ++raised;
        return true;
    });
    board.Start();
    AdvanceSimulatedTimeForTesting(kSecond);
    EXPECT_EQ(raised.load(), 59);
    ASSERT_TRUE(bus.DecoderWrite(2, 0x08)); // the PAL deck on the S-video socket
    AdvanceSimulatedTimeForTesting(2 * kSecond);
    EXPECT_GE(raised.load(), 59 + 99);
    EXPECT_LE(raised.load(), 59 + 101);
    board.Stop();
}

TEST(BoardFields, StatusBitsAreOredUntilTakenAndLostInterruptsLeaveThemPending) {
    Board board(CameraBoard(VideoStandard::NtscM));
    int raised = 0;
    board.SetInterruptRaiser([&] {
        ++raised;
        return true;
    });
    InterruptEvent e;
    // Switched off (as at power-on, or codec sources only), the field source raises nothing and keeps nothing.
    for (std::uint32_t enable : {0x00u, 0x40u, 0x0Eu}) {
        board.WriteRegister(0, CaptureChip::kInterruptEnable, 1, enable);
        board.RunFieldForTesting();
        EXPECT_EQ(raised, 0) << enable;
        EXPECT_FALSE(board.TakeInterrupt(&e)) << enable;
    }
    board.WriteRegister(0, CaptureChip::kInterruptEnable, 1, 0x41);
    for (int i = 0; i < 3; ++i)
        board.RunFieldForTesting();
    EXPECT_EQ(raised, 3);
    ASSERT_TRUE(board.TakeInterrupt(&e));
    EXPECT_EQ(e.bits, kInterruptField);
    EXPECT_EQ(e.field, 6u);
    EXPECT_FALSE(board.TakeInterrupt(&e)); // taken and cleared

    board.LoseInterruptsForTesting(2);
    for (int i = 0; i < 3; ++i)
        board.RunFieldForTesting();
    EXPECT_EQ(raised, 4); // two fields raised nothing
    ASSERT_TRUE(board.TakeInterrupt(&e));
    EXPECT_EQ(e.field, 9u);
}

TEST(BoardFields, FieldStatusRegisterCarriesParityLockAndCount) {
    Board board(CameraBoard(VideoStandard::NtscM));
    testing::DriverBus bus(board);
    ASSERT_TRUE(bus.DecoderWrite(2, 0x02));
    board.RunFieldForTesting();
    std::uint32_t first = board.ReadRegister(0, 0x1E20, 4);
    board.RunFieldForTesting();
    std::uint32_t second = board.ReadRegister(0, 0x1E20, 4);
    EXPECT_EQ(first >> 16, 1u);
    EXPECT_EQ(second >> 16, 2u);
    EXPECT_NE(first & 1, second & 1);
    EXPECT_EQ(second & 0x12, 0x12u);        // locked, 525 lines
    ASSERT_TRUE(bus.DecoderWrite(2, 0x01)); // the unprogrammed tuner: nothing
    board.RunFieldForTesting();
    EXPECT_EQ(board.ReadRegister(0, 0x1E20, 4) & 0x2, 0u);
    board.WriteRegister(0, 0x1E20, 4, 0); // read-only
    EXPECT_EQ(board.ReadRegister(0, 0x1E20, 4) >> 16, 3u);
}

} // namespace
} // namespace telvio::sim
