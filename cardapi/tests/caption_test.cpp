// Caption capture through the card API: the captioned station's line-21 bytes out of the registered callback,
// the states and fields, the refusals, and the release of a context whose captions run.
#include "VbiFixture.h"

#include "ddraw/ddraw.h"
#include "sim/signal/CaptionScript.h"
#include "sim/signal/FieldTime.h"
#include "testing/ChildProcess.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace cardapi_test;

// A mask of the enabled fields: field 1 counts 1 and field 0 counts 2, so both on reads 3. It is 0
// after a stop.
constexpr std::size_t kSelectionAt = 316; // board word: the last VBI selection sent
// Non-zero while a reader runs and 0 once it has ended. An unchanged value after a second start
// shows that the same reader still serves.
constexpr std::size_t kReaderAt = 68;     // board word: the reader thread of field 0

// The callback gets no context argument, so what it receives has to sit in a global. The reader
// thread writes it while the test thread reads it, so units and thread are touched only under the
// lock.
struct Received {
    std::mutex lock;
    std::vector<std::vector<BYTE>> units;
    // The kernel's thread id of the last caller, 0 until the first callback; it names the thread's
    // directory under /proc/self/task.
    pid_t thread = 0;
};
Received g_received;
// Atomic because a callback may run on a thread other than the one that checks the count.
std::atomic<int> g_slot1Calls{0};

// Stores one vector per call, so the boundaries between units survive for the checks. An empty
// delivery is kept as an empty vector, not dropped, and so shows up in the tests that look for
// one.
void Collect(const BYTE* buffer, DWORD count, DWORD reserved) {
    std::lock_guard<std::mutex> guard(g_received.lock);
    EXPECT_EQ(reserved, 0u);
    // Copies the bytes out during the call, so nothing here depends on the buffer after the
    // routine returns.
    g_received.units.emplace_back(buffer, buffer + count);
    g_received.thread = gettid();
}

void Slot1(const BYTE*, DWORD, DWORD) {
    ++g_slot1Calls;
}

class Captions : public Vbi {
protected:
    void SetUp() override {
        Vbi::SetUp();
        // A fatal assertion in the base SetUp leaves only that function, so without this check the
        // set-up would go on after a failure.
        if (HasFatalFailure())
            return;
        // The globals outlive each test; units left from the one before would satisfy the next
        // test's waits at once.
        std::lock_guard<std::mutex> guard(g_received.lock);
        g_received.units.clear();
        g_received.thread = 0;
        g_slot1Calls = 0;
    }
    std::size_t Units() {
        std::lock_guard<std::mutex> guard(g_received.lock);
        return g_received.units.size();
    }
    LONG FieldState(LONG field) {
        // Neither on nor off, so an export that answers OK without writing the value cannot pass
        // for a real state.
        LONG on = -1;
        EXPECT_EQ(Call("VTGetCCapFieldState", h_, field, &on), VTAPI_OK);
        return on;
    }
    LONG State() {
        LONG on = -1;
        EXPECT_EQ(Call("VTGetCCapState", h_, &on), VTAPI_OK);
        return on;
    }
    LONG Start() {
        // Gives the export's status, not the resulting state. Starting does not enable a field, so
        // units come only after VTSetCCapFieldState has switched field 0 on.
        return Pumped([&] { return Call("VTSetCCapState", h_, LONG{1}); });
    }
    LONG Stop() {
        return Pumped([&] { return Call("VTSetCCapState", h_, LONG{0}); });
    }
    LONG Register(DWORD slot, DWORD index, VTCaptionCallback routine) {
        return Call("VTRegCCapCallbackRoutines", h_, slot, index, routine);
    }
};

// What the station sends on line 21 of the first fields between two moments, parity stripped, nulls dropped.
std::vector<BYTE> Sent(const telvio::sim::Station& station, std::int64_t fromWall, std::int64_t toWall) {
    using telvio::sim::FieldTimeFromWallClock;
    using telvio::sim::VideoStandard;
    // Two fields make a frame, so halving gives the frame and 2 * f its first field: field 121
    // gives frame 60, whose first field is 120. Both end frames are included.
    const std::uint64_t first = FieldTimeFromWallClock(fromWall, VideoStandard::NtscM).field / 2;
    const std::uint64_t last = FieldTimeFromWallClock(toWall, VideoStandard::NtscM).field / 2;
    std::vector<BYTE> bytes;
    for (std::uint64_t f = first; f <= last; ++f) {
        const telvio::sim::CaptionPair p = telvio::sim::CaptionPairForField(station, {2 * f, 0});
        // Keeps the order within the pair. The top bit is parity: 0x94 becomes 0x14, while the
        // null 0x80 becomes 0 and is left out.
        for (BYTE b : {p.first, p.second})
            if ((b & 0x7F) != 0)
                bytes.push_back(b & 0x7F);
    }
    return bytes;
}

// Tells the first byte of a control pair, and only once parity is stripped: 0x14 matches, but the
// same byte with its parity bit, 0x94, does not.
bool IsControl(BYTE b) {
    return b >= 0x10 && b <= 0x1F;
}

TEST_F(Captions, TheStationsBytesComeOutOfTheCallbackInOrderAndCompleteAcrossMoreThan64Reads) {
    const telvio::sim::Station& station = StationNamed("METRO 3");
    Tune(station, 0);
    ASSERT_EQ(Register(0, 0, &Collect), VTAPI_OK);
    ASSERT_EQ(Start(), VTAPI_OK);
    EXPECT_EQ(State(), 1);
    // Set up but field 0 not enabled: the reader waits, nothing is delivered.
    ASSERT_FALSE(RunUntil([&] { return Units() > 0; }, kVbiSecond * 3));
    // Taken before the field is enabled, as the closing time is taken after the stop, so the two
    // moments enclose every delivered byte.
    const std::int64_t from = telvio::win32::clock::WallNanoseconds();
    ASSERT_EQ(Call("VTSetCCapFieldState", h_, LONG{0}, LONG{1}), VTAPI_OK);
    EXPECT_EQ(FieldState(0), 1);
    EXPECT_EQ(FieldState(1), 0);
    // More units than the 64 reads of the ring: every request has been queued again at least once.
    ASSERT_TRUE(RunUntil([&] { return Units() >= 72; }, kVbiSecond * 200)) << Units() << " units";
    ASSERT_EQ(Call("VTSetCCapFieldState", h_, LONG{0}, LONG{0}), VTAPI_OK);
    ASSERT_EQ(Stop(), VTAPI_OK);
    const std::int64_t to = telvio::win32::clock::WallNanoseconds();
    EXPECT_EQ(State(), 0);

    std::vector<BYTE> stream;
    {
        std::lock_guard<std::mutex> guard(g_received.lock);
        for (std::size_t i = 0; i < g_received.units.size(); ++i) {
            const std::vector<BYTE>& u = g_received.units[i];
            ASSERT_FALSE(u.empty()) << i;
            ASSERT_LE(u.size(), 32u) << i;
            // A unit ends full, or right after a control pair; the last may be cut by the stop.
            if (u.size() < 32 && i + 1 < g_received.units.size()) {
                // The first byte of a closing pair is the last but one of the unit: in a unit
                // ending 0x14 0x2C, the 0x14 is tested. The size is checked first because size() -
                // 2 would wrap round on a single byte.
                EXPECT_TRUE(u.size() >= 2 && IsControl(u[u.size() - 2])) << "unit " << i;
            }
            stream.insert(stream.end(), u.begin(), u.end());
        }
    }
    // The extra second at each end allows for fields near the edges. It does not loosen the check,
    // since the received bytes must still appear without a gap inside the longer stretch.
    const std::vector<BYTE> sent = Sent(station, from - kVbiSecond, to + kVbiSecond);
    EXPECT_NE(std::search(sent.begin(), sent.end(), stream.begin(), stream.end()), sent.end())
        << "the units are one unbroken stretch of what the station sent, in order";
    const std::string text(stream.begin(), stream.end());
    EXPECT_NE(text.find(station.captions[0]), std::string::npos) << text.substr(0, 300);
    EXPECT_EQ(g_slot1Calls.load(), 0);
}

TEST_F(Captions, StatesFieldsAndCallbackSlotsAnswerTheirStatuses) {
    SharedView shared;
    ASSERT_TRUE(shared.Valid());
    Tune(StationNamed("METRO 3"), 0);
    EXPECT_EQ(Call("VTSetCCapQueueSize", h_, DWORD{64}, DWORD{64}), VTAPI_FAILED) << "no VBI driver yet";
    struct Slot {
        DWORD slot, index;
        LONG expected;
    };
    // Only slots 0 and 1 with index 0 are accepted. The accepted rows come last and leave Slot1
    // and Collect registered for the rest of the test.
    for (const Slot& s : {Slot{0, 1, VTAPI_OUT_OF_RANGE}, Slot{2, 0, VTAPI_OUT_OF_RANGE},
                          Slot{0xFFFFFFFF, 0, VTAPI_OUT_OF_RANGE}, Slot{1, 0, VTAPI_OK}, Slot{0, 0, VTAPI_OK}})
        EXPECT_EQ(Register(s.slot, s.index, s.slot == 1 ? &Slot1 : &Collect), s.expected) << s.slot << "/" << s.index;
    LONG v = 0;
    for (LONG field : {LONG{-1}, LONG{2}, LONG{100}}) {
        EXPECT_EQ(Call("VTSetCCapFieldState", h_, field, LONG{1}), VTAPI_OUT_OF_RANGE) << field;
        EXPECT_EQ(Call("VTGetCCapFieldState", h_, field, &v), VTAPI_OUT_OF_RANGE) << field;
    }
    EXPECT_EQ(Call("VTGetCCapState", h_, static_cast<LONG*>(nullptr)), VTAPI_OUT_OF_RANGE);
    // A bad context answers VTAPI_FAILED, whereas a bad field or a null pointer on a good context
    // answers VTAPI_OUT_OF_RANGE.
    for (VTHANDLE bad : {VTHANDLE{0}, VTHANDLE{12345}}) {
        EXPECT_EQ(Call("VTSetCCapState", bad, LONG{1}), VTAPI_FAILED);
        EXPECT_EQ(Call("VTGetCCapState", bad, &v), VTAPI_FAILED);
        EXPECT_EQ(Call("VTRegCCapCallbackRoutines", bad, DWORD{0}, DWORD{0}, &Collect), VTAPI_FAILED);
    }

    ASSERT_EQ(Start(), VTAPI_OK);
    // Remembered so that the second start can be shown to keep this reader.
    const LONG reader = shared.Board(0, kReaderAt);
    EXPECT_NE(reader, 0);
    EXPECT_EQ(Start(), VTAPI_OK) << "already on";
    EXPECT_EQ(shared.Board(0, kReaderAt), reader) << "no second reader";
    EXPECT_EQ(Call("VTSetCCapQueueSize", h_, DWORD{64}, DWORD{64}), VTAPI_OK);
    // Field 1 alone changes the selection; no reader serves it.
    ASSERT_EQ(Call("VTSetCCapFieldState", h_, LONG{1}, LONG{1}), VTAPI_OK);
    EXPECT_EQ(shared.Board(0, kSelectionAt), 1);
    EXPECT_FALSE(RunUntil([&] { return Units() > 0; }, kVbiSecond * 2));
    ASSERT_EQ(Call("VTSetCCapFieldState", h_, LONG{0}, LONG{1}), VTAPI_OK);
    EXPECT_EQ(shared.Board(0, kSelectionAt), 3);
    EXPECT_EQ(Call("VTSetCCapFieldState", h_, LONG{0}, LONG{1}), VTAPI_OK) << "unchanged";
    EXPECT_TRUE(RunUntil([&] { return Units() >= 3; }, kVbiSecond * 20));
    // The lists made again complete the reads queued on them with no data: none is handed on, units go on.
    const std::size_t before = Units();
    // Called while field 0 is delivering, so reads are pending on the old lists. The count is
    // taken just before, so that only later units meet the wait.
    EXPECT_EQ(Call("VTSetCCapQueueSize", h_, DWORD{64}, DWORD{64}), VTAPI_OK);
    EXPECT_TRUE(RunUntil([&] { return Units() >= before + 3; }, kVbiSecond * 20));
    {
        std::lock_guard<std::mutex> guard(g_received.lock);
        for (const auto& u : g_received.units)
            EXPECT_FALSE(u.empty());
    }
    ASSERT_EQ(Call("VTSetCCapFieldState", h_, LONG{1}, LONG{0}), VTAPI_OK);
    // Taking field 1's 1 from 3 leaves 2, so field 0 stays selected.
    EXPECT_EQ(shared.Board(0, kSelectionAt), 2);
    // The stop is honoured and ends the reader; a second stop answers 0.
    ASSERT_EQ(Stop(), VTAPI_OK);
    EXPECT_EQ(shared.Board(0, kReaderAt), 0);
    // Field 0 was still enabled here: the stop itself clears the selection and the field state, so
    // a later start begins with no field on.
    EXPECT_EQ(shared.Board(0, kSelectionAt), 0);
    EXPECT_EQ(FieldState(0), 0);
    EXPECT_EQ(Stop(), VTAPI_OK);
    EXPECT_EQ(g_slot1Calls.load(), 0) << "slot 1 is stored, never called";

    // While teletext capture runs, captions are refused, but their stop is always honoured.
    ASSERT_EQ(Start(), VTAPI_OK);
    // Captions have to be started first, because a start is refused once teletext runs. The last
    // argument switches teletext on with 1 and off with 0.
    ASSERT_EQ(Pumped([&] { return Call("VTSetTeletextState", h_, LONG{1}, LONG{0}, LONG{1}); }), VTAPI_OK);
    EXPECT_EQ(Call("VTSetCCapFieldState", h_, LONG{0}, LONG{1}), VTAPI_FAILED);
    EXPECT_EQ(Call("VTSetCCapQueueSize", h_, DWORD{64}, DWORD{64}), VTAPI_FAILED);
    EXPECT_EQ(Stop(), VTAPI_OK);
    EXPECT_EQ(shared.Board(0, kReaderAt), 0);
    EXPECT_EQ(Start(), VTAPI_FAILED);
    EXPECT_EQ(Pumped([&] { return Call("VTSetTeletextState", h_, LONG{1}, LONG{0}, LONG{0}); }), VTAPI_OK);
}

TEST_F(Captions, ReleasingTheContextWhileCaptionsRunLeavesNoReaderThread) {
    SharedView shared;
    ASSERT_TRUE(shared.Valid());
    Tune(StationNamed("METRO 3"), 0);
    ASSERT_EQ(Register(0, 0, &Collect), VTAPI_OK);
    ASSERT_EQ(Start(), VTAPI_OK);
    ASSERT_EQ(Call("VTSetCCapFieldState", h_, LONG{0}, LONG{1}), VTAPI_OK);
    // Waiting for units also makes sure the callback has recorded its thread id before it is read
    // below.
    ASSERT_TRUE(RunUntil([&] { return Units() >= 5; }, kVbiSecond * 30));
    pid_t reader = 0;
    {
        std::lock_guard<std::mutex> guard(g_received.lock);
        reader = g_received.thread;
    }
    ASSERT_NE(reader, 0);
    // Linux keeps a directory here for each live thread of the process, so its disappearance
    // proves that the thread itself has ended, beyond the board word being cleared.
    const std::string task = "/proc/self/task/" + std::to_string(reader);
    ASSERT_TRUE(std::filesystem::exists(task));
    // Fields keep coming on another thread while the context goes.
    std::atomic<bool> done{false};
    // Moves time on in steps of a sixtieth of a second, so the release happens while captions are
    // still arriving.
    std::thread fields([&] {
        while (!done)
            telvio::sim::AdvanceSimulatedTimeForTesting(kVbiSecond / 60);
    });
    EXPECT_EQ(api_.Release(h_), VTAPI_OK);
    h_ = 0;
    // Must be set before the join, or the loop would never end.
    done = true;
    fields.join();
    EXPECT_EQ(shared.Board(0, kReaderAt), 0);
    EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(task); })) << "the reader thread is gone";
    const std::size_t after = Units();
    // The condition never holds, so this simply lets two seconds pass in which a late callback
    // would show.
    RunUntil([] { return false; }, kVbiSecond * 2);
    EXPECT_EQ(Units(), after) << "no callback after the release";
}

// A change of the video standard rebuilds the display: captions stop with it and come back, field 0 enabled.
TEST_F(Captions, ADisplayRebuildBringsCaptionsBack) {
    Tune(StationNamed("METRO 3"), 0);
    ASSERT_EQ(Register(0, 0, &Collect), VTAPI_OK);
    ASSERT_EQ(Start(), VTAPI_OK);
    ASSERT_EQ(Call("VTSetCCapFieldState", h_, LONG{0}, LONG{1}), VTAPI_OK);
    ASSERT_TRUE(RunUntil([&] { return Units() >= 2; }, kVbiSecond * 20));
    // Two changes in a row, 1 and then 0. Nothing below starts captions or enables the field
    // again, so the states read afterwards are what the rebuild restored.
    for (LONG standard : {LONG{1}, LONG{0}})
        ASSERT_EQ(Pumped([&] { return api_.SetAttribute(h_, VTATTR_STANDARD, standard); }), VTAPI_OK) << standard;
    EXPECT_EQ(State(), 1);
    EXPECT_EQ(FieldState(0), 1);
    // Counted after the rebuilds, so units from before them cannot satisfy the wait.
    const std::size_t before = Units();
    EXPECT_TRUE(RunUntil([&] { return Units() >= before + 2; }, kVbiSecond * 20)) << "units come again";
}

// Another user of the display memory has taken all of it: the start cannot have its VBI surfaces, answers the
// display's status and leaves nothing set up; once the memory is free again captions start and run.
TEST_F(Captions, AStartThatCannotHaveItsVbiSurfacesLeavesCaptionsOff) {
    SharedView shared;
    ASSERT_TRUE(shared.Valid());
    Tune(StationNamed("METRO 3"), 0);
    ASSERT_EQ(Register(0, 0, &Collect), VTAPI_OK);
    IDirectDraw* dd = nullptr;
    ASSERT_EQ(DirectDrawCreate(nullptr, &dd, nullptr), DD_OK);
    ASSERT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
    // Holds on to each surface, since the memory stays taken only until it is released.
    std::vector<IDirectDrawSurface*> taken;
    // Each height is repeated until it no longer fits, then a smaller one fills the rest. With
    // room for 100 lines left, 64 fits once, 8 four times and 1 four times, leaving nothing.
    for (DWORD lines : {512u, 64u, 8u, 1u}) {
        for (;;) {
            DDSURFACEDESC d{};
            d.dwSize = sizeof d;
            d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
            // Asking for video memory explicitly rules out a fallback to system memory, so
            // creation fails when the display memory is full and the loop ends.
            d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
            d.dwWidth = 704;
            d.dwHeight = lines;
            IDirectDrawSurface* s = nullptr;
            if (dd->CreateSurface(&d, &s, nullptr) != DD_OK)
                break;
            taken.push_back(s);
        }
    }
    // Had nothing been taken, the failed start below would say nothing about full memory.
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(Start(), VTAPI_SURFACE_FAILED);
    EXPECT_EQ(State(), 0);
    EXPECT_EQ(FieldState(0), 0);
    for (std::size_t at : {std::size_t{92}, std::size_t{316}, std::size_t{320}, kReaderAt})
        EXPECT_EQ(shared.Board(0, at), 0) << "board word " << at;
    for (IDirectDrawSurface* s : taken)
        s->Release();
    dd->Release();
    // The routine registered before the failed start is still used; it is not registered again.
    ASSERT_EQ(Start(), VTAPI_OK);
    ASSERT_EQ(Call("VTSetCCapFieldState", h_, LONG{0}, LONG{1}), VTAPI_OK);
    EXPECT_TRUE(RunUntil([&] { return Units() >= 2; }, kVbiSecond * 20));
}

// A routine lives in the process that registered it: another process that captures never calls it.
void NeverHere(const BYTE*, DWORD, DWORD) {
    // Ends the process at once, so a wrong call cannot pass unnoticed.
    std::abort();
}

// Each step that fails has its own exit code, 10 to 13, so the parent's check on the code shows
// how far the child came.
TELVIO_CHILD_MAIN(cardapi_caption_registrar) {
    cardapi_test::Api api;
    if (!api.Load())
        return 10;
    VTHANDLE h = 0;
    if (api.Open(0, VT_CONTEXT_VIDEO_INPUT, &h) != VTAPI_OK)
        return 11;
    auto reg = api.Get<LONG(WINAPI*)(VTHANDLE, DWORD, DWORD, VTCaptionCallback)>("VTRegCCapCallbackRoutines");
    if (reg(h, 0, 0, &NeverHere) != VTAPI_OK)
        return 12;
    // The routine is not unregistered first; the parent relies on the registration outlasting this
    // release.
    if (api.Release(h) != VTAPI_OK)
        return 13;
    api.Free();
    return 0;
}

class CaptionsAcrossProcesses : public Captions {
protected:
    // Delays opening the context, so that the child can register and leave before this process
    // opens its own.
    bool OpensAtSetUp() override { return false; }
};

TEST_F(CaptionsAcrossProcesses, ARoutineRegisteredByAnotherProcessIsNeverCalledHere) {
    SharedView shared;
    ASSERT_TRUE(shared.Valid());
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // A modifiable string, because CreateProcessA takes its command line as a writable buffer.
    std::string cmd = telvio::testing::ChildCommandLine("cardapi_caption_registrar");
    ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    // Not a code the child returns, so a failed query cannot be taken for success.
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    ASSERT_EQ(code, 0u);
    EXPECT_NE(shared.Board(0, 60), 0) << "the other process's registration is in the shared slot";

    OpenContext();
    Tune(StationNamed("METRO 3"), 0);
    ASSERT_EQ(Start(), VTAPI_OK);
    ASSERT_EQ(Call("VTSetCCapFieldState", h_, LONG{0}, LONG{1}), VTAPI_OK);
    RunUntil([] { return false; }, kVbiSecond * 6); // units complete; none goes to the other process's routine
    // Registered while captions already run: the new routine takes effect without another start.
    ASSERT_EQ(Register(0, 0, &Collect), VTAPI_OK);
    EXPECT_TRUE(RunUntil([&] { return Units() >= 2; }, kVbiSecond * 20)) << "this process's own routine is called";
}

} // namespace
