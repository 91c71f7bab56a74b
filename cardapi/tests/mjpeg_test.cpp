// The MJPEG pass-through: requests reach the MJPEG driver with the caller's data, synchronously or overlapped.
#include "CardApiFixture.h"

#include "vt2mjpeg/vt2mjpeg.h"
#include "windows.h"

#include <utility>
#include <vector>

namespace {

using namespace cardapi_test;

TEST_F(CardApi, MjpegRequestsPassThroughToTheDriverAndCompleteOverlapped) {
    Load();
    SharedView shared;
    VTHANDLE h = 0, other = 0;
    ASSERT_EQ(api_.MjpgOpen(0, &h), MJPG_OK);
    EXPECT_EQ(api_.MjpgOpen(0, &other), MJPG_NO_HANDLE) << "shared only in configuration 2";

    // The caller's data lies below 4 GiB, where the driver's 32-bit address can reach it.
    auto* params = static_cast<MJPEG_PARAMS*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(params, nullptr);
    std::memset(params, 0xAB, sizeof *params);
    OVERLAPPED o{};
    o.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const LONG r = api_.MjpgCommand(h, MJPEG_GET_PARAMS, params, sizeof *params, nullptr, 0, &o);
    ASSERT_TRUE(r == MJPG_OK || r == MJPG_PENDING) << r;
    ASSERT_EQ(WaitForSingleObject(o.hEvent, 10000), WAIT_OBJECT_0) << "the caller's event is signalled";
    EXPECT_EQ(static_cast<NTSTATUS>(o.Internal), STATUS_SUCCESS);
    EXPECT_NE(params->Width, 0xABABABABu) << "the driver answered into the caller's record (its parameters)";

    // A request the driver completes later pends, and its cancellation completes it.
    MJPEG_BUFFER_DESCRIPTOR* d = reinterpret_cast<MJPEG_BUFFER_DESCRIPTOR*>(reinterpret_cast<BYTE*>(params) + 1024);
    std::memset(d, 0, sizeof *d);
    // The context's capture surface set the codec's driver up: it takes the buffer (at once or later), or refuses
    // the empty descriptor at once; the pass-through says which.
    ResetEvent(o.hEvent);
    const LONG queued = api_.MjpgCommand(h, MJPEG_QUEUE_BUFFER, d, sizeof *d, params, 512, &o);
    EXPECT_TRUE(queued == MJPG_OK || queued == MJPG_BAD_PARAMETER || queued == MJPG_FAILED || queued == MJPG_PENDING)
        << queued;

    // Synchronous requests; a code the driver does not know is a bad parameter to it.
    LONG value = 2;
    EXPECT_EQ(api_.MjpgCommand(h, MJPEG_SET_BUS_TIMING, &value, 4, nullptr, 0, nullptr), MJPG_BAD_PARAMETER)
        << "the caller's word is not below 4 GiB";
    auto* word = reinterpret_cast<LONG*>(reinterpret_cast<BYTE*>(params) + 2048);
    *word = 2;
    EXPECT_EQ(api_.MjpgCommand(h, MJPEG_SET_BUS_TIMING, word, 4, nullptr, 0, nullptr), MJPG_OK);
    EXPECT_EQ(api_.MjpgCommand(h, 0x93032FFC, word, 4, nullptr, 0, nullptr), MJPG_BAD_PARAMETER);

    // The start request records the mode of word 17; stop clears it.
    params->Mode = 1;
    api_.MjpgCommand(h, MJPEG_SET_PARAMS, params, sizeof *params, nullptr, 0, nullptr);
    EXPECT_EQ(shared.Board(0, 340), 2);
    api_.MjpgCommand(h, MJPEG_STOP, nullptr, 0, nullptr, 0, nullptr);
    EXPECT_EQ(shared.Board(0, 340), 0);

    EXPECT_EQ(api_.MjpgClose(0), MJPG_BAD_PARAMETER);
    EXPECT_EQ(api_.MjpgClose(h), MJPG_OK);
    EXPECT_EQ(api_.MjpgCommand(h, MJPEG_STOP, nullptr, 0, nullptr, 0, nullptr), MJPG_BAD_PARAMETER)
        << "a closed context";
    CloseHandle(o.hEvent);
    VirtualFree(params, 0, MEM_RELEASE);
}

// The driver's result codes reach the caller: each its own answer, and in the caller's OVERLAPPED the code itself.
TEST_F(CardApi, MjpegCommandsAnswerTheDriversResultCodes) {
    Load();
    VTHANDLE h = 0;
    ASSERT_EQ(api_.MjpgOpen(0, &h), MJPG_OK);
    constexpr int kSlots = 60;
    auto* memory = static_cast<BYTE*>(VirtualAlloc(nullptr, kSlots * 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(memory, nullptr);
    auto* params = reinterpret_cast<MJPEG_PARAMS*>(memory);
    OVERLAPPED o{};
    o.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const struct Case {
        const char* what;
        DWORD code;
        void* data;
        DWORD length;
        DWORD result; // the driver's
        LONG answer;
    } cases[] = {
        {"parameters read", MJPEG_GET_PARAMS, params, sizeof *params, 0, MJPG_OK},
        {"a record one byte short", MJPEG_SET_PARAMS, params, sizeof *params - 1, 1, MJPG_FAILED},
        {"no record", MJPEG_SET_PARAMS, nullptr, sizeof *params, 6, MJPG_BAD_PARAMETER},
        {"a flush without its word", MJPEG_FLUSH, nullptr, 4, 87, MJPG_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(api_.MjpgCommand(h, c.code, c.data, c.length, nullptr, 0, nullptr), c.answer);
        EXPECT_EQ(api_.MjpgCommand(h, c.code, c.data, c.length, nullptr, 0, &o), c.answer);
        EXPECT_EQ(o.Internal, c.result);
    }

    // A full queue is no failure of the board: the buffer may be queued again once one completes.
    std::vector<OVERLAPPED> queued(kSlots);
    auto queue = [&](int i) {
        auto* d = reinterpret_cast<MJPEG_BUFFER_DESCRIPTOR*>(memory + i * 4096);
        BYTE* buffer = memory + i * 4096 + 1024;
        *d = MJPEG_BUFFER_DESCRIPTOR{};
        d->Size = sizeof *d;
        d->One = 1;
        d->Inner = 124;
        d->Buffer = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(buffer));
        d->BufferSize = 2048;
        return api_.MjpgCommand(h, MJPEG_QUEUE_BUFFER, d, sizeof *d, buffer, 2048, &queued[i]);
    };
    for (int i = 1; i < kSlots; ++i)
        ASSERT_EQ(queue(i), MJPG_PENDING) << i;
    EXPECT_EQ(queue(0), MJPG_NO_MEMORY) << "the ring holds 59";
    EXPECT_EQ(queued[0].Internal, 9u);
    EXPECT_EQ(api_.MjpgClose(h), MJPG_OK);
    for (int i = 1; i < kSlots; ++i)
        EXPECT_EQ(static_cast<NTSTATUS>(queued[i].Internal), STATUS_CANCELLED) << "the close ends the queue";
    CloseHandle(o.hEvent);
    VirtualFree(memory, 0, MEM_RELEASE);
}

// The codec bus timing follows the display driver's clock for the clock option the library chose: the AGP
// clock ("UseAGPClock") runs the bus at timing 1, the PCI clock at 0. A capture start applies it.
class MjpegBusTiming : public CardApi, public ::testing::WithParamInterface<std::pair<DWORD, unsigned>> {};

TEST_P(MjpegBusTiming, FollowsTheDisplayClock) {
    HKEY root = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Veltrane", 0, KEY_ALL_ACCESS, &root), ERROR_SUCCESS);
    const DWORD agp = GetParam().first;
    ASSERT_EQ(RegSetValueExA(root, "UseAGPClock", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&agp), 4), ERROR_SUCCESS);
    RegCloseKey(root);
    Load();
    VTHANDLE h = 0;
    ASSERT_EQ(api_.MjpgOpen(0, &h), MJPG_OK);
    auto* params = static_cast<MJPEG_PARAMS*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(params, nullptr);
    auto* word = reinterpret_cast<DWORD*>(reinterpret_cast<BYTE*>(params) + 2048);
    *word = 0;
    ASSERT_EQ(api_.MjpgCommand(h, MJPEG_GET_PARAMS, params, sizeof *params, nullptr, 0, nullptr), MJPG_OK);
    ASSERT_EQ(params->Mode, 0u) << "compression";
    ASSERT_EQ(api_.MjpgCommand(h, MJPEG_SET_PARAMS, params, sizeof *params, nullptr, 0, nullptr), MJPG_OK);
    ASSERT_EQ(api_.MjpgCommand(h, MJPEG_INIT_CODEC, nullptr, 0, nullptr, 0, nullptr), MJPG_OK);
    ASSERT_EQ(api_.MjpgCommand(h, MJPEG_PREPARE, nullptr, 0, nullptr, 0, nullptr), MJPG_OK);
    ASSERT_EQ(api_.MjpgCommand(h, MJPEG_START, word, 4, nullptr, 0, nullptr), MJPG_OK);
    const unsigned control = telvio::sim::Machine::Get()->GetBoard()->CodecEngineControlForTesting();
    EXPECT_EQ((control >> 12) & 3, GetParam().second);
    EXPECT_EQ(api_.MjpgCommand(h, MJPEG_STOP, nullptr, 0, nullptr, 0, nullptr), MJPG_OK);
    EXPECT_EQ(api_.MjpgClose(h), MJPG_OK);
    VirtualFree(params, 0, MEM_RELEASE);
}

INSTANTIATE_TEST_SUITE_P(Clocks, MjpegBusTiming,
                         ::testing::Values(std::pair<DWORD, unsigned>{0, 0}, std::pair<DWORD, unsigned>{1, 1}));

TEST_F(CardApi, KernelMemoryComesFromTheControlDriver) {
    Load();
    auto allocate = api_.Get<LONG (*)(VTR0Memory*)>("VTAllocateR0Memory");
    auto release = api_.Get<LONG (*)(VTR0Memory*)>("VTFreeR0Memory");
    VTR0Memory m{0, 0, 0};
    EXPECT_EQ(allocate(&m), VTAPI_FAILED) << "size 0";
    m.Size = 10000;
    ASSERT_EQ(allocate(&m), VTAPI_OK);
    EXPECT_NE(m.Address0, 0u);
    EXPECT_EQ(m.Size, 10000u);
    EXPECT_EQ(release(&m), VTAPI_OK);
}

} // namespace
