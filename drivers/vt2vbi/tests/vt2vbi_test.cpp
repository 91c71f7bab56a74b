// The VBI-capture driver through "\\.\VEREZ2" on the simulated card: caption bytes of the tuned station in
// queued reads, teletext packets, the queues' limits, cancellation and close, and the buffers' lifetime.
#include "vt2vbi/vt2vbi.h"

#include "vt2ctrl/vt2ctrl.h"

#include "Lines.h"

#include "ntkernel/kernel.h"
#include "sim/clock/Scheduler.h"
#include "sim/display/Machine.h"
#include "sim/signal/CaptionScript.h"
#include "sim/signal/FieldTime.h"
#include "sim/signal/Teletext.h"
#include "sim/signal/World.h"
#include "win32/clock.h"
#include "win32/win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <vector>

namespace {

using namespace telvio::ntkernel;
using telvio::sim::Machine;

constexpr std::int64_t kSecond = 1'000'000'000;

struct LowPages {
    explicit LowPages(size_t size) : size(size) {
        base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    }
    ~LowPages() { munmap(base, size); }
    ULONG Address(size_t offset = 0) const { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(base) + offset); }
    UCHAR* At(size_t offset = 0) const { return static_cast<UCHAR*>(base) + offset; }
    void* base;
    size_t size;
};

// A read in flight: its buffer, its event and what came back.
struct Read {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped{};
    ~Read() { CloseHandle(event); }
};

class Vt2vbi : public ::testing::Test {
protected:
    virtual void Configure() {}
    void SetUp() override {
        telvio::win32::clock::EnableVirtualTimeForTesting();
        Configure();
        ASSERT_EQ(LoadDriverForTesting("pellix", PELLIX_DRIVER_PATH), STATUS_SUCCESS);
        ASSERT_EQ(LoadDriverForTesting("vtvideo", VIDEO_DRIVER_PATH), STATUS_SUCCESS);
        ASSERT_EQ(LoadDriverForTesting("vt2ctrl", VT2CTRL_DRIVER_PATH), STATUS_SUCCESS);
        ASSERT_EQ(LoadDriverForTesting("vt2mjpegstandin", MJPEG_STAND_IN_PATH), STATUS_SUCCESS);
        ASSERT_EQ(LoadDriverForTesting("vt2vbi", VT2VBI_DRIVER_PATH), STATUS_SUCCESS);
        machine_ = Machine::Get();
        ASSERT_NE(machine_, nullptr);
        control_ = CreateFileA(VT2CTRL_USER_NAME, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(control_, INVALID_HANDLE_VALUE);
        vbi_ = OpenVbi();
        ASSERT_NE(vbi_, INVALID_HANDLE_VALUE);
        // Two VBI surfaces in the display card's memory, as the display would make them.
        fieldBuffers_[0] = machine_->Display().FrameBufferAddress() + 0x800000;
        fieldBuffers_[1] = fieldBuffers_[0] + 0x8000;
        telvio::sim::VbiTargets targets{};
        targets.field[0] = {fieldBuffers_[0], kVbiFieldBufferSize};
        targets.field[1] = {fieldBuffers_[1], kVbiFieldBufferSize};
        machine_->Display().Port().SetVbiTargets(targets);
    }
    void TearDown() override {
        if (vbi_ != INVALID_HANDLE_VALUE)
            CloseHandle(vbi_);
        if (control_ != INVALID_HANDLE_VALUE)
            CloseHandle(control_);
    }

    static HANDLE OpenVbi() {
        return CreateFileA(VT2VBI_USER_NAME, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    }
    static BOOL Call(HANDLE h, ULONG code, void* in, DWORD inLength, void* out = nullptr, DWORD outLength = 0) {
        DWORD n = 0;
        OVERLAPPED o{};
        o.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        BOOL ok = DeviceIoControl(h, code, in, inLength, out, outLength, &n, &o);
        if (!ok && GetLastError() == ERROR_IO_PENDING)
            ok = GetOverlappedResult(h, &o, &n, TRUE);
        DWORD error = GetLastError();
        CloseHandle(o.hEvent);
        SetLastError(error);
        return ok;
    }
    BOOL Control(ULONG code, void* in, DWORD inLength, void* out = nullptr, DWORD outLength = 0) {
        DWORD n = 0;
        return DeviceIoControl(control_, code, in, inLength, out, outLength, &n, nullptr);
    }
    BOOL Values(ULONG code, ULONG v1, ULONG v2 = 0) {
        VT2CTRL_VALUES r{board_, v1, v2};
        return Control(code, &r, sizeof r);
    }
    BOOL Settings(ULONG code, ULONG v1, ULONG v2 = 0, ULONG v3 = 0, ULONG a0 = 0, ULONG a1 = 0) {
        VT2VBI_SETTINGS r{board_, v1, v2, v3, {a0, a1}};
        return Call(vbi_, code, &r, sizeof r);
    }
    BOOL Board(ULONG code) {
        ULONG handle = board_;
        return Call(vbi_, code, &handle, 4);
    }

    void RecordBoard() {
        VT2CTRL_NEW_BOARD r{};
        const auto& display = machine_->Display().Config();
        r.Aperture0 = machine_->ApertureAddress(0);
        r.MemoryWindow = machine_->Display().FrameBufferAddress();
        r.InterruptLine = machine_->InterruptLine();
        r.BoardWords[5] = static_cast<ULONG>(display.generation);
        r.BoardWords[6] = display.featureWord1;
        r.BoardWords[7] = display.featureWord0;
        ASSERT_TRUE(Control(IOCTL_VT2CTRL_RECORD_NEW_BOARD, &r, sizeof r, &board_, 4));
        ULONG handle = board_;
        ASSERT_TRUE(Control(IOCTL_VT2CTRL_INITIALIZE, &handle, 4));
    }
    void FieldEventsOn() {
        even_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        odd_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        VT2CTRL_FIELD_EVENTS on{board_, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(even_)),
                                static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(odd_)), 0};
        ASSERT_TRUE(Control(IOCTL_VT2CTRL_FIELD_EVENTS_ON, &on, sizeof on));
    }
    void Tune(std::int64_t carrierHz, ULONG standard, ULONG brightness = 0x8000, ULONG intermediate = 457500) {
        ASSERT_TRUE(Values(IOCTL_VT2CTRL_SET_INPUT, 2));
        ASSERT_TRUE(Values(IOCTL_VT2CTRL_SET_STANDARD, standard));
        ASSERT_TRUE(Values(IOCTL_VT2CTRL_BRIGHTNESS, brightness));
        VT2CTRL_TUNER t{};
        t.Board = board_;
        t.Frequency = static_cast<ULONG>(carrierHz / 100);
        t.IntermediateFrequency = intermediate;
        t.Band = 0xA0;
        ASSERT_TRUE(Control(IOCTL_VT2CTRL_TUNE, &t, sizeof t));
        Advance(kSecond / 2);
    }
    // Board recorded and initialised, the hook on, a station tuned, the driver attached and set up.
    void StartCaptions(std::int64_t carrierHz) {
        RecordBoard();
        FieldEventsOn();
        Tune(carrierHz, 0);
        ASSERT_TRUE(Board(IOCTL_VT2VBI_ATTACH));
        ASSERT_TRUE(Settings(IOCTL_VT2VBI_SET_BUFFERS, 0, kVbiModeCaptions, 0, fieldBuffers_[0], fieldBuffers_[1]));
        ASSERT_TRUE(Settings(IOCTL_VT2VBI_LEVEL_OFFSET, 0, 0, 0x8000));
        VT2VBI_QUEUES q{board_, {64, 64}};
        ASSERT_TRUE(Call(vbi_, IOCTL_VT2VBI_CREATE_QUEUES, &q, sizeof q));
    }
    void TeletextOfPage100(ULONG brightness, ULONG intermediate);
    static void Advance(std::int64_t ns) {
        telvio::sim::AdvanceSimulatedTimeForTesting(ns);
        ASSERT_TRUE(WaitForIdleForTesting());
    }
    // Sends a buffer read; true when it stays pending.
    bool QueueRead(Read& read, ULONG buffer, ULONG size, ULONG queue = kVbiQueue1) {
        ResetEvent(read.event);
        read.overlapped = OVERLAPPED{};
        read.overlapped.hEvent = read.event;
        VT2VBI_BUFFER_READ r{board_, buffer, size, queue};
        UCHAR scratch[33];
        BOOL ok = DeviceIoControl(vbi_, IOCTL_VT2VBI_READ_BUFFER, &r, sizeof r, scratch, sizeof scratch, nullptr,
                                  &read.overlapped);
        return !ok && GetLastError() == ERROR_IO_PENDING;
    }
    // Whether the read has completed, with its count; false while it is pending.
    bool Finished(Read& read, DWORD* count, BOOL* ok = nullptr) {
        if (WaitForSingleObject(read.event, 0) != WAIT_OBJECT_0)
            return false;
        BOOL result = GetOverlappedResult(vbi_, &read.overlapped, count, FALSE);
        if (ok != nullptr)
            *ok = result;
        return true;
    }

    Machine* machine_ = nullptr;
    HANDLE control_ = INVALID_HANDLE_VALUE;
    HANDLE vbi_ = INVALID_HANDLE_VALUE;
    HANDLE even_ = nullptr, odd_ = nullptr;
    ULONG board_ = 0;
    ULONG fieldBuffers_[2] = {};
};

// What the station sends on line 21 of the first fields, parity stripped and nulls dropped, over a stretch of
// frames around now.
std::vector<UCHAR> ExpectedCaptionBytes(const telvio::sim::Station& station, std::uint64_t fromFrame,
                                        std::uint64_t frames) {
    std::vector<UCHAR> bytes;
    for (std::uint64_t f = fromFrame; f < fromFrame + frames; ++f) {
        const telvio::sim::CaptionPair p = telvio::sim::CaptionPairForField(station, {2 * f, 0});
        for (UCHAR b : {p.first, p.second})
            if ((b & 0x7F) != 0)
                bytes.push_back(b & 0x7F);
    }
    return bytes;
}

TEST_F(Vt2vbi, QueuedCaptionReadsCarryTheTunedStationsBytesInOrderAcrossWrapsOfTheQueue) {
    const telvio::sim::Station& station = *telvio::sim::World::Default().Find("METRO 3");
    const std::uint64_t startFrame = telvio::sim::FrameOf(telvio::sim::FieldTimeFromWallClock(
        telvio::win32::clock::WallNanoseconds(), telvio::sim::VideoStandard::NtscM));
    StartCaptions(station.frequencyHz);

    // The card API's ring: 64 reads of 32 bytes, each queued again once it has been taken.
    constexpr int kReads = 64;
    LowPages buffers(kReads * 64);
    std::vector<Read> reads(kReads);
    for (int i = 0; i < kReads; ++i)
        ASSERT_TRUE(QueueRead(reads[i], buffers.Address(i * 64), 32)) << i;
    ASSERT_TRUE(Settings(IOCTL_VT2VBI_CAPTURE, 2)); // field 2: the first field of each frame

    std::vector<UCHAR> received;
    int next = 0, completed = 0;
    for (int step = 0; step < 4000 && completed < 2 * kReads + 10; ++step) {
        Advance(kSecond / 30);
        DWORD count = 0;
        BOOL ok = FALSE;
        while (Finished(reads[next], &count, &ok)) {
            ASSERT_TRUE(ok) << completed;
            ASSERT_GT(count, 0u) << completed;
            ASSERT_LE(count, 32u);
            const UCHAR* data = buffers.At(next * 64);
            received.insert(received.end(), data, data + count);
            // Reads complete in the order they were queued: none after this one may be done before it.
            std::memset(buffers.At(next * 64), 0, 64);
            ASSERT_TRUE(QueueRead(reads[next], buffers.Address(next * 64), 32));
            next = (next + 1) % kReads;
            ++completed;
        }
    }
    ASSERT_GE(completed, 2 * kReads) << "more than one wrap of the queue";
    for (UCHAR b : received) {
        ASSERT_NE(b, 0) << "nulls are dropped";
        ASSERT_EQ(b & 0x80, 0) << "parity is stripped";
    }
    const std::vector<UCHAR> expected = ExpectedCaptionBytes(station, startFrame, 4000 * 2);
    auto found = std::search(expected.begin(), expected.end(), received.begin(), received.end());
    EXPECT_NE(found, expected.end()) << "the bytes are a stretch of what the station sends, in order";
    std::string text(received.begin(), received.end());
    EXPECT_NE(text.find(station.captions[0].substr(0, 8)), std::string::npos) << text.substr(0, 200);

    // Closing the queues ends the reads still queued, with no data.
    VT2VBI_QUEUES q{board_, {0, 0}};
    ASSERT_TRUE(Call(vbi_, IOCTL_VT2VBI_RELEASE_QUEUES, &q, sizeof q));
    for (int i = 0; i < kReads; ++i) {
        DWORD count = 99;
        BOOL ok = FALSE;
        ASSERT_TRUE(Finished(reads[i], &count, &ok)) << i;
        EXPECT_TRUE(ok);
        EXPECT_EQ(count, 0u);
    }
}

TEST_F(Vt2vbi, AStationWithoutCaptionsDeliversNothing) {
    StartCaptions(telvio::sim::World::Default().Find("VALLEY 5")->frequencyHz);
    LowPages buffers(4096);
    std::vector<Read> reads(4);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(QueueRead(reads[i], buffers.Address(i * 64), 32));
    ASSERT_TRUE(Settings(IOCTL_VT2VBI_CAPTURE, 3));
    Advance(3 * kSecond);
    DWORD count = 0;
    for (auto& read : reads)
        EXPECT_FALSE(Finished(read, &count));
    EXPECT_EQ(std::count(buffers.At(), buffers.At(256), 0), 256);
    // The reads end with the handle, before their records go.
    CloseHandle(vbi_);
    vbi_ = INVALID_HANDLE_VALUE;
    for (auto& read : reads)
        EXPECT_EQ(WaitForSingleObject(read.event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST_F(Vt2vbi, QueuesHoldTheirNodeCountsAndReadsEndAtReleaseCancelAndClose) {
    RecordBoard();
    FieldEventsOn();
    ASSERT_TRUE(Board(IOCTL_VT2VBI_ATTACH));
    VT2VBI_QUEUES q{board_, {0, 0xFFFFFFFF}}; // 50 nodes, no queue 2
    ASSERT_TRUE(Call(vbi_, IOCTL_VT2VBI_CREATE_QUEUES, &q, sizeof q));
    LowPages buffers(51 * 64);
    std::vector<Read> reads(52);
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(QueueRead(reads[i], buffers.Address(i * 64), 32)) << i;
    // The 51st finds no free node, a read for the missing queue 2 none either: done at once, no data.
    DWORD count = 99;
    EXPECT_FALSE(QueueRead(reads[50], buffers.Address(50 * 64), 32));
    ASSERT_TRUE(GetOverlappedResult(vbi_, &reads[50].overlapped, &count, TRUE));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(QueueRead(reads[51], buffers.Address(50 * 64), 32, kVbiQueue2));
    ASSERT_TRUE(GetOverlappedResult(vbi_, &reads[51].overlapped, &count, TRUE));
    EXPECT_EQ(count, 0u);
    // Bad buffers and flags fail.
    Read bad;
    EXPECT_FALSE(QueueRead(bad, 0x1000, 32));
    EXPECT_FALSE(GetOverlappedResult(vbi_, &bad.overlapped, &count, TRUE));
    EXPECT_FALSE(QueueRead(bad, buffers.Address(), 32, 0));
    EXPECT_FALSE(GetOverlappedResult(vbi_, &bad.overlapped, &count, TRUE));

    // CancelIo ends this thread's reads as cancelled.
    ASSERT_TRUE(CancelIo(vbi_));
    for (int i = 0; i < 50; ++i) {
        BOOL ok = TRUE;
        ASSERT_TRUE(Finished(reads[i], &count, &ok)) << i;
        EXPECT_FALSE(ok);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    }
    // Reads queued again end at release with no data; the nodes came back.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(QueueRead(reads[i], buffers.Address(i * 64), 32)) << i;
    ASSERT_TRUE(Call(vbi_, IOCTL_VT2VBI_RELEASE_QUEUES, &q, sizeof q));
    for (int i = 0; i < 50; ++i) {
        BOOL ok = FALSE;
        ASSERT_TRUE(Finished(reads[i], &count, &ok)) << i;
        EXPECT_TRUE(ok);
        EXPECT_EQ(count, 0u);
    }

    // Reads of another handle end cancelled when it closes; this handle's stay.
    ASSERT_TRUE(Call(vbi_, IOCTL_VT2VBI_CREATE_QUEUES, &q, sizeof q));
    HANDLE other = OpenVbi();
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    Read mine, theirs;
    ASSERT_TRUE(QueueRead(mine, buffers.Address(0), 32));
    theirs.overlapped.hEvent = theirs.event;
    VT2VBI_BUFFER_READ r{board_, buffers.Address(64), 32, kVbiQueue1};
    ASSERT_FALSE(
        DeviceIoControl(other, IOCTL_VT2VBI_READ_BUFFER, &r, sizeof r, nullptr, 0, nullptr, &theirs.overlapped));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    CloseHandle(other);
    EXPECT_EQ(WaitForSingleObject(theirs.event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(theirs.overlapped.Internal, static_cast<ULONG_PTR>(static_cast<ULONG>(STATUS_CANCELLED)));
    EXPECT_FALSE(Finished(mine, &count));
    // Closing the handle that attached takes everything down; the read ends cancelled.
    CloseHandle(vbi_);
    vbi_ = INVALID_HANDLE_VALUE;
    EXPECT_EQ(WaitForSingleObject(mine.event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST_F(Vt2vbi, BuffersGivenBeforeAreReleasedOnRemapAndDetach) {
    RecordBoard();
    FieldEventsOn();
    ASSERT_TRUE(Board(IOCTL_VT2VBI_ATTACH));
    LowPages first(2 * 0x8000), second(2 * 0x8000);
    ASSERT_TRUE(Settings(IOCTL_VT2VBI_SET_BUFFERS, 0, kVbiModeRaw, 0, first.Address(0), first.Address(0x8000)));
    ASSERT_TRUE(Settings(IOCTL_VT2VBI_CAPTURE, 3));
    // The board writes into the buffers while the driver holds them locked, and no longer once they are given
    // back: the video port's transfers to them are then refused.
    telvio::sim::VbiTargets targets{};
    targets.field[0] = {first.Address(0), kVbiFieldBufferSize};
    targets.field[1] = {first.Address(0x8000), kVbiFieldBufferSize};
    machine_->Display().Port().SetVbiTargets(targets);
    const auto refusedAtStart = machine_->Display().Port().RefusedTransfersForTesting();
    Advance(kSecond / 10);
    EXPECT_EQ(machine_->Display().Port().RefusedTransfersForTesting(), refusedAtStart);
    ASSERT_TRUE(Settings(IOCTL_VT2VBI_SET_BUFFERS, 0, kVbiModeRaw, 0, second.Address(0), second.Address(0x8000)));
    Advance(kSecond / 10);
    const auto refusedAfterRemap = machine_->Display().Port().RefusedTransfersForTesting();
    EXPECT_GT(refusedAfterRemap, refusedAtStart);
    // A mode that is not known fails and keeps nothing mapped.
    EXPECT_FALSE(Settings(IOCTL_VT2VBI_SET_BUFFERS, 0, 7, 0, second.Address(0), second.Address(0x8000)));
    targets.field[0] = {second.Address(0), kVbiFieldBufferSize};
    targets.field[1] = {second.Address(0x8000), kVbiFieldBufferSize};
    machine_->Display().Port().SetVbiTargets(targets);
    ClearDmaFaultsForTesting();
    Advance(kSecond / 10);
    EXPECT_TRUE(DmaFaultsForTesting().empty()) << "the second pair is still held";
    ASSERT_TRUE(Board(IOCTL_VT2VBI_DETACH));
    Advance(kSecond / 10);
    EXPECT_FALSE(DmaFaultsForTesting().empty()) << "detach gave the buffers back";
    // A detached driver takes no request for the board.
    EXPECT_FALSE(Settings(IOCTL_VT2VBI_CAPTURE, 3));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Vt2vbi, AttachesOnlyWithTheDisplayInterfaceAfterFieldEventsOffAndOnAgain) {
    RecordBoard();
    // Before any hook the board carries no display interface.
    EXPECT_FALSE(Board(IOCTL_VT2VBI_ATTACH));
    FieldEventsOn();
    ULONG handle = board_;
    ASSERT_TRUE(Control(IOCTL_VT2CTRL_FIELD_EVENTS_OFF, &handle, 4));
    VT2CTRL_FIELD_EVENTS on{board_, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(even_)),
                            static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(odd_)), 0};
    ASSERT_TRUE(Control(IOCTL_VT2CTRL_FIELD_EVENTS_ON, &on, sizeof on));
    ASSERT_TRUE(Control(IOCTL_VT2CTRL_FIELD_EVENTS_OFF, &handle, 4));
    // Off again: the interface words stay in the record and the VBI driver registers through them.
    ASSERT_TRUE(Board(IOCTL_VT2VBI_ATTACH));
    const auto registrations = machine_->Display().Hook().RegistrationsForTesting();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_TRUE(registrations[0].enabled);
    EXPECT_EQ(registrations[0].mask, 0x10000u);
    Advance(kSecond / 10);
    EXPECT_GE(machine_->Display().Hook().RegistrationsForTesting()[0].calls, 5u);
    // A handle the board-control driver did not hand out is refused.
    ULONG forged = board_ + 1;
    EXPECT_FALSE(Call(vbi_, IOCTL_VT2VBI_ATTACH, &forged, 4));
    // A closed board has no decoder service table: nothing is called, the request fails, detach still works.
    ASSERT_TRUE(Control(IOCTL_VT2CTRL_CLOSE_BOARD, &handle, 4));
    EXPECT_FALSE(Settings(IOCTL_VT2VBI_CAPTURE, 2));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    ASSERT_TRUE(Board(IOCTL_VT2VBI_DETACH));
    EXPECT_TRUE(machine_->Display().Hook().RegistrationsForTesting().empty());
    // Lengths are exact.
    ULONG eight[2] = {board_, 0};
    EXPECT_FALSE(Call(vbi_, IOCTL_VT2VBI_ATTACH, eight, 8));
    EXPECT_EQ(GetLastError(), 1784u);
    ULONG size = 0;
    ASSERT_TRUE(Call(vbi_, IOCTL_VT2VBI_AREA_SIZE, &size, 4, &size, 4));
    EXPECT_EQ(size, 208u);
}

// Teletext through descriptor reads: the packets of page 100 as the station sends them.
void Vt2vbi::TeletextOfPage100(ULONG brightness, ULONG intermediate) {
    const telvio::sim::Station& station = *telvio::sim::World::Default().Find("LINDEN 21");
    RecordBoard();
    FieldEventsOn();
    Tune(station.frequencyHz, 1, brightness, intermediate);
    ASSERT_TRUE(Board(IOCTL_VT2VBI_ATTACH));
    ASSERT_TRUE(Settings(IOCTL_VT2VBI_LEVEL_OFFSET, 0, 0, brightness));
    ASSERT_TRUE(Settings(IOCTL_VT2VBI_SET_BUFFERS, 0, kVbiModeTeletext, 0, fieldBuffers_[0], fieldBuffers_[1]));
    VT2VBI_QUEUES q{board_, {50, 0xFFFFFFFF}};
    ASSERT_TRUE(Call(vbi_, IOCTL_VT2VBI_CREATE_QUEUES, &q, sizeof q));

    // Descriptor reads as the teletext decoder sends them: 28-byte records naming data buffers.
    constexpr int kReads = 8;
    constexpr ULONG kData = 42 * 24 + 10; // a page's worth, and a remainder below one packet
    LowPages memory(kReads * 4096);
    std::vector<Read> reads(kReads);
    for (int i = 0; i < kReads; ++i) {
        auto* d = reinterpret_cast<VT2VBI_DESCRIPTOR*>(memory.At(i * 4096));
        *d = VT2VBI_DESCRIPTOR{memory.Address(i * 4096 + 64), kData, 0, 0x003FFFC0u, {}}; // lines 7-22
        reads[i].overlapped.hEvent = reads[i].event;
        VT2VBI_DESCRIPTOR_READ r{board_, memory.Address(i * 4096), 28};
        ASSERT_FALSE(DeviceIoControl(vbi_, IOCTL_VT2VBI_READ_DESCRIPTOR, &r, sizeof r, nullptr, 0, nullptr,
                                     &reads[i].overlapped));
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    }
    ASSERT_TRUE(Settings(IOCTL_VT2VBI_CAPTURE, 3));
    Advance(kSecond);

    std::vector<telvio::sim::TeletextPacket> packets;
    for (int i = 0; i < kReads; ++i) {
        DWORD count = 0;
        BOOL ok = FALSE;
        ASSERT_TRUE(Finished(reads[i], &count, &ok)) << i;
        ASSERT_TRUE(ok);
        EXPECT_EQ(count, kData);
        for (ULONG at = 0; at + 42 <= kData; at += 42) {
            telvio::sim::TeletextPacket p;
            std::memcpy(p.data(), memory.At(i * 4096 + 64 + at), 42);
            packets.push_back(p);
        }
        EXPECT_EQ(std::count(memory.At(i * 4096 + 64 + 42 * 24), memory.At(i * 4096 + 64 + kData), 0), 10);
    }
    // Every packet has a good address; page 100's header comes with its rows as the station sends them.
    const auto pages = station.teletext;
    int header = -1;
    for (std::size_t i = 0; i < packets.size() && header < 0; ++i)
        if (telvio::sim::DecodeTeletextHeaderPage(packets[i]) == 100)
            header = static_cast<int>(i);
    ASSERT_GE(header, 0);
    EXPECT_NE(telvio::sim::TeletextText(packets[header]).find("LINDEN 21"), std::string::npos);
    int rows = 0;
    for (std::size_t i = header + 1; i < packets.size(); ++i) {
        auto address = telvio::sim::DecodeTeletextAddress(packets[i]);
        ASSERT_TRUE(address);
        if (address->row == 0)
            break;
        EXPECT_EQ(address->magazine, 1);
        std::string want = static_cast<std::size_t>(address->row) <= pages[0].rows.size()
                               ? pages[0].rows[address->row - 1]
                               : std::string();
        want.resize(40, ' ');
        EXPECT_EQ(telvio::sim::TeletextText(packets[i]), want) << address->row;
        ++rows;
    }
    EXPECT_EQ(rows, 23);
}

TEST_F(Vt2vbi, TeletextReadsReturnPacketsOfPage100) {
    TeletextOfPage100(0x8000, 457500);
}

// A variant-0 decoder on a 625-line standard stores lines 20 and on in the converted sample form, with the
// level offset of the brightness in force.
class Vt2vbiPal : public Vt2vbi {
protected:
    void Configure() override {
        ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(telvio::sim::MachineConfig::Pal()));
    }
};

TEST_F(Vt2vbiPal, TeletextComesThroughTheConvertedSampleFormAtAnyBrightness) {
    TeletextOfPage100(0xA000, 389000);
}

// The board-control driver frees its boards while this driver holds one: the record stays until the detach.
// Two handles attach and detach the one board at once: every attach finds the interface and registers with it
// (each drops the other's attachment first), and whatever the order the last detach leaves no registration behind.
TEST_F(Vt2vbi, TwoHandlesAttachingAndDetachingAtOnceNeverFailAnAttach) {
    RecordBoard();
    FieldEventsOn();
    const size_t before = machine_->Display().Hook().RegistrationsForTesting().size(); // the control driver's
    HANDLE second = OpenVbi();
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    constexpr int kRounds = 1500;
    std::atomic<int> attachFailures{0};
    auto cycle = [&](HANDLE h) {
        for (int i = 0; i < kRounds; ++i) {
            ULONG handle = board_;
            if (!Call(h, IOCTL_VT2VBI_ATTACH, &handle, 4))
                ++attachFailures;
            Call(h, IOCTL_VT2VBI_DETACH, &handle, 4); // may find the other handle's attachment gone already
        }
    };
    std::thread other(cycle, second);
    cycle(vbi_);
    other.join();
    EXPECT_EQ(attachFailures.load(), 0);
    ASSERT_TRUE(Board(IOCTL_VT2VBI_ATTACH));
    EXPECT_EQ(machine_->Display().Hook().RegistrationsForTesting().size(), before + 1);
    ASSERT_TRUE(Board(IOCTL_VT2VBI_DETACH));
    EXPECT_EQ(machine_->Display().Hook().RegistrationsForTesting().size(), before);
    CloseHandle(second);
}

TEST_F(Vt2vbi, ABoardFreedWhileAttachedGoesAtTheDetach) {
    RecordBoard();
    FieldEventsOn();
    ASSERT_TRUE(Board(IOCTL_VT2VBI_ATTACH));
    ASSERT_TRUE(Settings(IOCTL_VT2VBI_SET_BUFFERS, 0, kVbiModeCaptions, 0, fieldBuffers_[0], fieldBuffers_[1]));
    const PoolUsage attached = PoolUsageForTesting(kVt2ctrlPoolTag);
    ULONG zero = 0;
    ASSERT_TRUE(Control(IOCTL_VT2CTRL_FREE_BOARDS, &zero, 4));
    ULONG handle = board_;
    EXPECT_FALSE(Control(IOCTL_VT2CTRL_INITIALIZE, &handle, 4)) << "gone for the board-control driver";
    EXPECT_FALSE(Settings(IOCTL_VT2VBI_CAPTURE, 2)) << "and for new work here";
    Advance(kSecond / 10); // fields still reach the attached callback safely
    EXPECT_EQ(PoolUsageForTesting(kVt2ctrlPoolTag).blocks, attached.blocks) << "the record is still held";
    ASSERT_TRUE(Board(IOCTL_VT2VBI_DETACH));
    EXPECT_LT(PoolUsageForTesting(kVt2ctrlPoolTag).blocks, attached.blocks) << "the detach let it go";
    EXPECT_TRUE(machine_->Display().Hook().RegistrationsForTesting().empty());
}

// Raw lines: the wanted lines of one field land in the read's buffer, and only lines that lie wholly inside the
// mapped field buffer are produced (the 17-line buffer of a layout that starts at line 6 ends with line 22).
TEST_F(Vt2vbi, RawReadsTakeOnlyTheLinesThatLieInsideTheFieldBuffer) {
    const telvio::sim::Station& station = *telvio::sim::World::Default().Find("LINDEN 21");
    RecordBoard();
    FieldEventsOn();
    Tune(station.frequencyHz, 1);
    ASSERT_TRUE(Board(IOCTL_VT2VBI_ATTACH));
    ASSERT_TRUE(Settings(IOCTL_VT2VBI_SET_BUFFERS, 0, kVbiModeRaw, 0, fieldBuffers_[0], fieldBuffers_[1]));
    VT2VBI_QUEUES q{board_, {4, 0xFFFFFFFF}};
    ASSERT_TRUE(Call(vbi_, IOCTL_VT2VBI_CREATE_QUEUES, &q, sizeof q));
    // A teletext pause means nothing outside teletext: the mode stays raw.
    ASSERT_TRUE(Settings(IOCTL_VT2VBI_TELETEXT_PAUSE, 0, 0, 0xFFFFFFFF));

    LowPages memory(4 * 4096);
    std::memset(memory.At(), 0xEE, memory.size);
    auto* d = reinterpret_cast<VT2VBI_DESCRIPTOR*>(memory.At());
    *d = VT2VBI_DESCRIPTOR{memory.Address(4096), 4 * 1440, 0, 0x00F00000u, {}}; // lines 21-24
    Read read;
    read.overlapped.hEvent = read.event;
    VT2VBI_DESCRIPTOR_READ r{board_, memory.Address(), 28};
    ASSERT_FALSE(
        DeviceIoControl(vbi_, IOCTL_VT2VBI_READ_DESCRIPTOR, &r, sizeof r, nullptr, 0, nullptr, &read.overlapped));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    ASSERT_TRUE(Settings(IOCTL_VT2VBI_CAPTURE, 3));
    Advance(kSecond / 10);
    DWORD count = 0;
    BOOL ok = FALSE;
    ASSERT_TRUE(Finished(read, &count, &ok));
    ASSERT_TRUE(ok);
    EXPECT_EQ(count, 1440u);
    // Lines 21 and 22 carry teletext; nothing was written for lines 23 and 24.
    UCHAR packet[42];
    EXPECT_TRUE(SliceTeletextLine(memory.At(4096), packet));
    EXPECT_TRUE(SliceTeletextLine(memory.At(4096 + 1440), packet));
    EXPECT_EQ(std::count(memory.At(4096 + 2 * 1440), memory.At(4096 + 4 * 1440), 0xEE), 2 * 1440);
}

// As the install step leaves it: the kernel loads the driver from its Services key after its partners.
TEST(InstalledVt2vbi, OpensThroughItsServiceKeyAndAnswers) {
    const std::filesystem::path build = std::filesystem::path(TELVIO_SETUP_PATH).parent_path().parent_path();
    const std::string command =
        "\"" + std::string(TELVIO_SETUP_PATH) + "\" --build \"" + build.string() + "\" >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    HANDLE device = CreateFileA(VT2VBI_USER_NAME, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    ULONG size = 0;
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(device, IOCTL_VT2VBI_AREA_SIZE, &size, 4, &size, 4, &returned, nullptr));
    EXPECT_EQ(size, 208u);
    CloseHandle(device);
}

} // namespace
