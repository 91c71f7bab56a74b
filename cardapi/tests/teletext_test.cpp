// Teletext capture through the card API: a teletext decoder's buffers filled with the lines of the tuned
// station's page 100, the events of its callback, and the refusals while capture is off.
#include "VbiFixture.h"

#include "sim/signal/Teletext.h"

#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace cardapi_test;

std::mutex g_lock;
std::vector<DWORD> g_events;

void Events(DWORD event) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_events.push_back(event);
}

void Other(DWORD) {}

constexpr DWORD kData = 42 * 24 + 10; // a page's worth of lines and a remainder below one line
constexpr int kBuffers = 6;

class Teletext : public Vbi {
protected:
    void BeforeLoad() override { SelectCountry("Germany"); }
    void SetUp() override {
        Vbi::SetUp();
        if (HasFatalFailure())
            return;
        std::lock_guard<std::mutex> guard(g_lock);
        g_events.clear();
        memory_ = static_cast<BYTE*>(VirtualAlloc(nullptr, kBuffers * 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        ASSERT_NE(memory_, nullptr);
        for (HANDLE& e : events_)
            e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    void TearDown() override {
        if (h_)
            Pumped([&] { return Call("VTSetTeletextState", h_, LONG{1}, LONG{0}, LONG{0}); });
        Call("VTTTX_Uninitialize");
        for (HANDLE e : events_)
            if (e)
                CloseHandle(e);
        Vbi::TearDown();
        if (memory_)
            VirtualFree(memory_, 0, MEM_RELEASE);
    }
    LONG SetState(LONG mode, LONG check, LONG state) {
        return Pumped([&] { return Call("VTSetTeletextState", h_, mode, check, state); });
    }
    VTTeletextBuffer* Record(int i) { return reinterpret_cast<VTTeletextBuffer*>(memory_ + i * 4096); }
    BYTE* Data(int i) { return memory_ + i * 4096 + 64; }

public:
    BYTE* DataOf(int i) { return Data(i); }

protected:
    LONG Send(int i, DWORD length) {
        ResetEvent(events_[i]);
        *Record(i) = VTTeletextBuffer{static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(Data(i))),
                                      kData,
                                      static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(events_[i])),
                                      length,
                                      {},
                                      0};
        std::memset(Data(i), 0xEE, kData);
        return Call("VTTTX_SendBuffer", Record(i));
    }
    bool Filled(int i) { return WaitForSingleObject(events_[i], 0) == WAIT_OBJECT_0; }
    std::vector<DWORD> Seen() {
        std::lock_guard<std::mutex> guard(g_lock);
        return g_events;
    }

    BYTE* memory_ = nullptr;
    HANDLE events_[kBuffers] = {};
};

// The same machine with either video decoder: each fills the field buffers from a line of its own, and the
// stations send on lines 7-22 of both fields.
class TeletextOnDecoder : public Teletext, public ::testing::WithParamInterface<int> {
protected:
    void Configure() override {
        telvio::sim::MachineConfig config = telvio::sim::MachineConfig::MainRoad();
        config.board.decoderVariant = GetParam();
        config.board.description = telvio::sim::BoardDescription(config.board, "VT2-0000001");
        ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(config));
    }
};

TEST_P(TeletextOnDecoder, TheLinesOfPage100ArriveInTheDecodersBuffers) {
    SharedView shared;
    ASSERT_TRUE(shared.Valid());
    ASSERT_EQ((shared.Board(0, 4) >> 22) & 3, GetParam()) << "the library's board configuration names the decoder";
    const telvio::sim::Station& station = StationNamed("LINDEN 21");
    Tune(station, 1);
    ASSERT_EQ(Call<>("VTCheckEuropeanMode"), 1);
    ASSERT_EQ(SetState(3, 1, 1), VTAPI_OK);
    LONG on = 0;
    ASSERT_EQ(Call("VTGetTeletextState", h_, &on), VTAPI_OK);
    EXPECT_EQ(on, 1);
    ASSERT_EQ(Call("VTTTX_Initialize"), VTAPI_OK);
    ASSERT_EQ(Call("VTTTX_RegisterCallback", &Events, DWORD{15}), VTAPI_OK);
    EXPECT_EQ(Call("VTTTX_RegisterCallback", &Other, DWORD{15}), VTAPI_FAILED) << "one callback";
    EXPECT_EQ(Call("VTTTX_GetStatus"), 3) << "capture started";
    EXPECT_EQ(Call("VTTTX_GetStatus"), 1) << "nothing new";
    for (int i = 0; i < kBuffers; ++i)
        ASSERT_EQ(Send(i, 0xFFFFFFFF), VTAPI_OK) << i;
    ASSERT_TRUE(RunUntil([&] { return Filled(kBuffers - 1); }, kVbiSecond * 5));

    std::vector<telvio::sim::TeletextPacket> packets;
    for (int i = 0; i < kBuffers; ++i) {
        ASSERT_TRUE(Filled(i)) << "buffers come back in the order they were sent";
        for (DWORD at = 0; at + 42 <= kData; at += 42) {
            telvio::sim::TeletextPacket p;
            std::memcpy(p.data(), Data(i) + at, 42);
            packets.push_back(p);
        }
        EXPECT_EQ(std::count(Data(i) + 42 * 24, Data(i) + kData, 0), 10) << "cleared before it was queued";
    }
    int header = -1;
    for (std::size_t i = 0; i < packets.size() && header < 0; ++i)
        if (telvio::sim::DecodeTeletextHeaderPage(packets[i]) == 100)
            header = static_cast<int>(i);
    ASSERT_GE(header, 0) << "page 100's header";
    EXPECT_NE(telvio::sim::TeletextText(packets[header]).find("LINDEN 21"), std::string::npos);
    // Every row of the page follows its header, in order: a line the buffers leave out is a row lost.
    const telvio::sim::TeletextPage& page = station.teletext[0];
    ASSERT_LT(header + telvio::sim::kTeletextRowsPerPage + 1, static_cast<int>(packets.size()));
    for (int row = 1; row <= telvio::sim::kTeletextRowsPerPage; ++row) {
        auto address = telvio::sim::DecodeTeletextAddress(packets[header + row]);
        ASSERT_TRUE(address) << row;
        ASSERT_EQ(address->row, row) << "rows lost before it";
        EXPECT_EQ(address->magazine, 1);
        std::string want = static_cast<std::size_t>(row) <= page.rows.size() ? page.rows[row - 1] : "";
        want.resize(40, ' ');
        EXPECT_EQ(telvio::sim::TeletextText(packets[header + row]), want) << "row " << row;
    }
    EXPECT_EQ(telvio::sim::DecodeTeletextHeaderPage(packets[header + telvio::sim::kTeletextRowsPerPage + 1]), 101)
        << "the next page's header follows the last row";

    // A record whose line word selects nothing comes back at once, without a request.
    ASSERT_EQ(Send(0, 16), VTAPI_OK);
    EXPECT_TRUE(Filled(0));
    EXPECT_EQ(Data(0)[0], 0xEE) << "untouched";
    Record(1)->Event = 0;
    EXPECT_EQ(Call("VTTTX_SendBuffer", Record(1)), VTAPI_EVENT_FAILED);
    EXPECT_EQ(Call("VTTTX_SendBuffer", static_cast<VTTeletextBuffer*>(nullptr)), VTAPI_OUT_OF_RANGE);

    // Switching off completes the buffers still queued and tells the callback.
    ASSERT_EQ(Send(2, 0xFFFFFFFF), VTAPI_OK);
    ASSERT_EQ(SetState(3, 0, 0), VTAPI_OK);
    EXPECT_TRUE(Eventually([&] { return Filled(2); }));
    EXPECT_EQ(Seen(), std::vector<DWORD>{8});
    EXPECT_EQ(Call("VTTTX_GetStatus"), 0) << "off";
}

INSTANTIATE_TEST_SUITE_P(Variants, TeletextOnDecoder, ::testing::Values(0, 1));

// Whether page 100's header is among the lines the buffers brought back.
bool Page100In(Teletext* t, int buffers) {
    for (int i = 0; i < buffers; ++i)
        for (DWORD at = 0; at + 42 <= kData; at += 42) {
            telvio::sim::TeletextPacket p;
            std::memcpy(p.data(), t->DataOf(i) + at, 42);
            if (telvio::sim::DecodeTeletextHeaderPage(p) == 100)
                return true;
        }
    return false;
}

// A change of the video standard rebuilds the display: the VBI users stop and teletext comes back as it was set
// up, decoding teletext lines rather than passing raw ones.
TEST_F(Teletext, ADisplayRebuildSetsTeletextUpAgainAsItWasStarted) {
    Tune(StationNamed("LINDEN 21"), 1);
    ASSERT_EQ(SetState(3, 1, 1), VTAPI_OK);
    ASSERT_EQ(Call("VTTTX_Initialize"), VTAPI_OK);
    ASSERT_EQ(Call("VTTTX_RegisterCallback", &Events, DWORD{4 | 8}), VTAPI_OK);
    for (LONG standard : {LONG{2}, LONG{1}})
        ASSERT_EQ(Pumped([&] { return api_.SetAttribute(h_, VTATTR_STANDARD, standard); }), VTAPI_OK) << standard;
    LONG on = 0;
    ASSERT_EQ(Call("VTGetTeletextState", h_, &on), VTAPI_OK);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(Seen(), (std::vector<DWORD>{8, 4, 8, 4})) << "stopped and started again at each rebuild";
    for (int i = 0; i < kBuffers; ++i)
        ASSERT_EQ(Send(i, 0xFFFFFFFF), VTAPI_OK) << i;
    ASSERT_TRUE(RunUntil([&] { return Filled(kBuffers - 1); }, kVbiSecond * 5));
    EXPECT_TRUE(Page100In(this, kBuffers));
}

TEST_F(Teletext, AChannelChangeOnAPalInputIsToldToTheCallbackAndTheStatus) {
    Tune(StationNamed("LINDEN 21"), 1);
    ASSERT_EQ(SetState(1, 1, 1), VTAPI_OK);
    ASSERT_EQ(Call("VTTTX_RegisterCallback", &Events, DWORD{1 | 2}), VTAPI_OK);
    EXPECT_EQ(Call("VTTTX_GetStatus"), 3);
    DWORD channel = 0;
    ASSERT_EQ(Call("VTGetTVTMinChannel", LONG{0}, LONG{0}, &channel), VTAPI_OK);
    const LONG tuned = Pumped([&] { return Call("VTSetTVTChannel", h_, channel); });
    EXPECT_TRUE(tuned == VTAPI_TUNED || tuned == VTAPI_NO_SIGNAL) << tuned;
    EXPECT_EQ(Seen(), (std::vector<DWORD>{1, 2}));
    EXPECT_EQ(Call("VTTTX_GetStatus"), 2) << "channel changed";
    EXPECT_EQ(Call("VTTTX_GetStatus"), 1);
    // Uninitialising removes the callback: another may register.
    EXPECT_EQ(Call("VTTTX_Uninitialize"), VTAPI_OK);
    EXPECT_EQ(Call("VTTTX_RegisterCallback", &Other, DWORD{4}), VTAPI_OK);
}

// A teletext client in another process registers its callback and ends without uninitialising: by unloading
// the library, or dying with it loaded. Either way the callback is given back, and a later client registers.
void HoldersRoutine(DWORD) {}

TELVIO_CHILD_MAIN(cardapi_teletext_holder) {
    cardapi_test::Api api;
    if (argc < 1 || !api.Load())
        return 10;
    auto reg = api.Get<LONG(WINAPI*)(VTTeletextCallback, DWORD)>("VTTTX_RegisterCallback");
    if (reg(&HoldersRoutine, 15) != VTAPI_OK)
        return 11;
    if (std::string(argv[0]) == "die")
        ::_exit(0); // no detach: as a client that crashed
    api.Free();
    return 0;
}

class TeletextAfterAnotherClient : public Teletext, public ::testing::WithParamInterface<const char*> {};

TEST_P(TeletextAfterAnotherClient, EndsWithoutUninitialisingAndTheCallbackIsFreeAgain) {
    Tune(StationNamed("LINDEN 21"), 1);
    ASSERT_EQ(SetState(1, 1, 1), VTAPI_OK);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string cmd = telvio::testing::ChildCommandLine("cardapi_teletext_holder", GetParam());
    ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(Call("VTTTX_RegisterCallback", &Events, DWORD{15}), VTAPI_OK);
    EXPECT_EQ(Call("VTTTX_RegisterCallback", &Other, DWORD{15}), VTAPI_FAILED) << "now this process holds it";
}

INSTANTIATE_TEST_SUITE_P(Ends, TeletextAfterAnotherClient, ::testing::Values("unload", "die"));

// The installed country (USA) is no European one.
class TeletextOutsideEurope : public Teletext {
protected:
    void BeforeLoad() override {}
};

TEST_F(TeletextOutsideEurope, OffOrRefusedTheExportsAnswerTheirStatuses) {
    EXPECT_EQ(Call("VTTTX_Initialize"), VTAPI_UNAVAILABLE);
    EXPECT_EQ(Call("VTTTX_RegisterCallback", &Events, DWORD{15}), VTAPI_UNAVAILABLE);
    EXPECT_EQ(Send(0, 0xFFFFFFFF), VTAPI_UNAVAILABLE);
    EXPECT_EQ(Call("VTTTX_GetStatus"), 0);
    EXPECT_EQ(Call("VTTTX_Uninitialize"), VTAPI_OK);
    EXPECT_EQ(SetState(1, 0, 0), VTAPI_OK) << "already off";
    // Outside European mode a checked start is refused; an unchecked one starts anyway.
    ASSERT_EQ(Call<>("VTCheckEuropeanMode"), 0);
    EXPECT_EQ(SetState(1, 1, 1), VTAPI_FAILED);
    EXPECT_EQ(SetState(1, 0, 1), VTAPI_OK);
    EXPECT_EQ(SetState(1, 0, 1), VTAPI_OK) << "already on";
    LONG v = 0;
    EXPECT_EQ(Call("VTGetTeletextState", VTHANDLE{0}, &v), VTAPI_FAILED);
    EXPECT_EQ(Call("VTSetTeletextState", VTHANDLE{777}, LONG{1}, LONG{0}, LONG{1}), VTAPI_FAILED);
    EXPECT_EQ(Call("VTGetTeletextState", h_, static_cast<LONG*>(nullptr)), VTAPI_OUT_OF_RANGE);
}

} // namespace
