// The board-control driver through "\\.\VOVIVA2" on the simulated card: board records, configuration and
// EEPROM, decoder input and standard, tuning, field events, the memory services, bad caller addresses and what
// a closed handle releases.
#include "vt2ctrl/vt2ctrl.h"

#include "ntkernel/kernel.h"
#include "sim/clock/Scheduler.h"
#include "sim/display/Machine.h"
#include "win32/clock.h"
#include "win32/token32.h"
#include "win32/win32.h"

#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <map>
#include <optional>
#include <sys/mman.h>
#include <thread>
#include <vector>

#include "display/videoint.h"

#define IOCTL_VT2CTRL_CODE_A00 VT2CTRL_CODE(0x9301, 0xA00)
#define IOCTL_VT2CTRL_CODE_B59 VT2CTRL_CODE(0x9301, 0xB59)
#define IOCTL_VT2CTRL_CODE_B62 VT2CTRL_CODE(0x9301, 0xB62)
#define IOCTL_VT2CTRL_CODE_A5F VT2CTRL_CODE(0x9301, 0xA5F)
#define IOCTL_VT2CTRL_CODE_A61 VT2CTRL_CODE(0x9301, 0xA61)

namespace {

using namespace telvio::ntkernel;
using telvio::sim::Board;
using telvio::sim::Machine;
using telvio::sim::VideoSource;

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kField = kSecond * 1001 / 60000;

// Memory of the process below 4 GiB, as the card API's buffers are.
struct LowPages {
    explicit LowPages(size_t size, int protection = PROT_READ | PROT_WRITE) : size(size) {
        base = mmap(nullptr, size, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    }
    ~LowPages() { munmap(base, size); }
    ULONG Address(size_t offset = 0) const { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(base) + offset); }
    template <class T> T* At(size_t offset = 0) const {
        return reinterpret_cast<T*>(static_cast<char*>(base) + offset);
    }
    void* base;
    size_t size;
};

// A board's field counter and status words in low memory, and the caller's events for its even and odd fields.
struct FieldEvents {
    FieldEvents() = default;
    FieldEvents(const FieldEvents&) = delete;
    FieldEvents& operator=(const FieldEvents&) = delete;
    ~FieldEvents() {
        CloseHandle(even);
        CloseHandle(odd);
    }
    volatile ULONG* Count() const { return words.At<volatile ULONG>(0); }
    volatile ULONG* Status() const { return words.At<volatile ULONG>(4); }
    LowPages words{4096};
    HANDLE even = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE odd = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    VT2CTRL_FIELD_EVENTS on{}; // the request that switched them on
};

class Vt2ctrl : public ::testing::Test {
protected:
    virtual void Configure() {}
    void SetUp() override {
        telvio::win32::clock::EnableVirtualTimeForTesting();
        Configure();
        ASSERT_EQ(LoadDriverForTesting("pellix", PELLIX_DRIVER_PATH), STATUS_SUCCESS);
        ASSERT_EQ(LoadDriverForTesting("vtvideo", VIDEO_DRIVER_PATH), STATUS_SUCCESS);
        ASSERT_EQ(LoadDriverForTesting("vt2partners", VT2CTRL_PARTNERS_PATH), STATUS_SUCCESS);
        ASSERT_EQ(LoadDriverForTesting("vt2ctrl", VT2CTRL_DRIVER_PATH), STATUS_SUCCESS);
        machine_ = Machine::Get();
        ASSERT_NE(machine_, nullptr);
        device_ = Open();
        ASSERT_NE(device_, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        if (device_ != INVALID_HANDLE_VALUE)
            CloseHandle(device_);
    }

    static HANDLE Open(DWORD flags = 0) {
        return CreateFileA(VT2CTRL_USER_NAME, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    }
    template <class In, class Out> BOOL Ioctl(ULONG code, In* in, Out* out, DWORD* returned = nullptr) {
        DWORD n = 0;
        BOOL ok = DeviceIoControl(device_, code, in, sizeof(In), out, out != nullptr ? sizeof(Out) : 0, &n, nullptr);
        if (returned != nullptr)
            *returned = n;
        return ok;
    }
    BOOL Values(ULONG code, ULONG v1, ULONG v2 = 0, VT2CTRL_VALUES* out = nullptr) {
        VT2CTRL_VALUES r{board_, v1, v2};
        return Ioctl(code, &r, out);
    }

    VT2CTRL_NEW_BOARD BoardDescription() const {
        VT2CTRL_NEW_BOARD r{};
        const auto& display = machine_->Display().Config();
        r.Aperture0 = machine_->ApertureAddress(0);
        r.MemoryWindow = machine_->Display().FrameBufferAddress();
        r.InterruptLine = machine_->InterruptLine();
        r.BoardWords[5] = static_cast<ULONG>(display.generation);
        r.BoardWords[6] = display.featureWord1; // flag word A
        r.BoardWords[7] = display.featureWord0; // flag word B
        return r;
    }
    void RecordAndInitialize() {
        VT2CTRL_NEW_BOARD r = BoardDescription();
        ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_RECORD_NEW_BOARD, &r, &board_));
        ASSERT_NE(board_, 0u);
        ULONG handle = board_;
        ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_INITIALIZE, &handle, static_cast<ULONG*>(nullptr)));
    }
    // The request sets the board-type nibble as it answers.
    ULONG Configuration(ULONG type = 0) {
        VT2CTRL_BOARD_WORDS r{board_, 0, 0, type};
        EXPECT_TRUE(Ioctl(IOCTL_VT2CTRL_CONFIGURATION, &r, &r));
        return r.Word3;
    }
    // The board's counter words given and its field events switched on, through the handle given (this
    // fixture's by default).
    void SwitchOnFieldEvents(FieldEvents& fields, HANDLE device = nullptr) {
        auto handleWord = [](HANDLE h) { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(h)); };
        HANDLE through = device != nullptr ? device : device_;
        VT2CTRL_BOARD_WORDS counter{board_, fields.words.Address(0), fields.words.Address(4), 0};
        DWORD n = 0;
        ASSERT_TRUE(DeviceIoControl(through, IOCTL_VT2CTRL_FIELD_COUNTER, &counter, sizeof counter, &counter,
                                    sizeof counter, &n, nullptr));
        fields.on = {board_, handleWord(fields.even), handleWord(fields.odd), 0};
        ASSERT_TRUE(DeviceIoControl(through, IOCTL_VT2CTRL_FIELD_EVENTS_ON, &fields.on, sizeof fields.on, nullptr, 0,
                                    &n, nullptr));
    }
    static void Advance(std::int64_t ns) {
        telvio::sim::AdvanceSimulatedTimeForTesting(ns);
        ASSERT_TRUE(WaitForIdleForTesting());
    }

    Machine* machine_ = nullptr;
    HANDLE device_ = INVALID_HANDLE_VALUE;
    ULONG board_ = 0;
};

TEST_F(Vt2ctrl, RecordsTheBoardAndAnswersWhatItsDevicesHold) {
    ULONG size = 0, zero = 0;
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_AREA_SIZE, &zero, &size));
    EXPECT_EQ(size, 212u);
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_BOARD_AREA_SIZE, &zero, &size));
    EXPECT_EQ(size, 1060u);
    RecordAndInitialize();
    EXPECT_LT(board_, 0x1000000u) << "the board handle is a small number, not a kernel address";
    ULONG count = 0;
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_BOARD_COUNT, &zero, &count));
    EXPECT_EQ(count, 1u);

    // Decoder at D8 of variant 1, field polarity from the flag words, encoder, US tuner type 1, audio type 2.
    const ULONG config = Configuration();
    EXPECT_EQ((config >> 9) & 3, 1u);
    EXPECT_EQ((config >> 11) & 1, ((0x90u >> 4) ^ (0x08u >> 4)) & 1);
    EXPECT_EQ((config >> 13) & 7, 3u);
    EXPECT_EQ((config >> 16) & 7, 1u);
    EXPECT_EQ((config >> 19) & 7, 2u);
    EXPECT_EQ((config >> 22) & 3, 1u);

    VT2CTRL_EEPROM e{board_, 0, 0, 128, {}};
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_EEPROM_READ, &e, &e));
    const auto eeprom = machine_->GetBoard()->EepromForTesting(0);
    EXPECT_EQ(std::memcmp(e.Data, eeprom.data(), 128), 0);
    EXPECT_EQ(std::memcmp(e.Data, "VLT2", 4), 0);
    // A write in pages, read back; a record past the end is refused.
    VT2CTRL_EEPROM w{board_, 0, 7, 3, {0xA1, 0xA2, 0xA3}};
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_EEPROM_WRITE, &w, static_cast<VT2CTRL_EEPROM*>(nullptr)));
    EXPECT_EQ(machine_->GetBoard()->EepromForTesting(0)[8], 0xA2);
    VT2CTRL_EEPROM past{board_, 0, 100, 29, {}};
    EXPECT_FALSE(Ioctl(IOCTL_VT2CTRL_EEPROM_READ, &past, &past));

    // The write-back after standby keeps the audio processor in the configuration.
    ULONG handle = board_;
    EXPECT_TRUE(Ioctl(IOCTL_VT2CTRL_WRITE_BACK, &handle, static_cast<ULONG*>(nullptr)));
    EXPECT_EQ((Configuration() >> 19) & 7, 2u);

    // Lengths are exact, unknown codes and handles are refused.
    ULONG eight[2] = {};
    DWORD n = 99;
    EXPECT_FALSE(DeviceIoControl(device_, IOCTL_VT2CTRL_BOARD_COUNT, eight, 8, &count, 4, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(Ioctl(VT2CTRL_CODE(0x9301, 0x9A0), &handle, static_cast<ULONG*>(nullptr)));
    ULONG forged = board_ + 1;
    EXPECT_FALSE(Ioctl(IOCTL_VT2CTRL_INITIALIZE, &forged, static_cast<ULONG*>(nullptr)));
}

TEST_F(Vt2ctrl, InputAndStandardReachTheDecoder) {
    RecordAndInitialize();
    Board& board = *machine_->GetBoard();
    ASSERT_TRUE(Values(IOCTL_VT2CTRL_SET_STANDARD, 0));
    const struct {
        ULONG input;
        VideoSource source;
    } inputs[] = {{0, VideoSource::Composite}, {1, VideoSource::SVideo}, {2, VideoSource::Tuner}};
    for (const auto& c : inputs) {
        ASSERT_TRUE(Values(IOCTL_VT2CTRL_SET_INPUT, c.input)) << c.input;
        EXPECT_EQ(board.SelectedInputForTesting(), c.source) << c.input;
    }
    EXPECT_FALSE(Values(IOCTL_VT2CTRL_SET_INPUT, 4)); // not a multi-chip board

    // The NTSC camera on the composite socket is detected as NTSC, with horizontal lock.
    ASSERT_TRUE(Values(IOCTL_VT2CTRL_SET_INPUT, 0));
    VT2CTRL_VALUES detect{board_, 0, 0};
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_DETECT_STANDARD, &detect, &detect));
    EXPECT_EQ(detect.Value, 0u);
    VT2CTRL_VALUES status{board_, 0, 0};
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_DECODER_STATUS, &status, &status));
    EXPECT_EQ(status.Value & 0x82, 0x82u);

    // PAL set-up reaches the decoder's registers; brightness lands as a signed byte.
    ASSERT_TRUE(Values(IOCTL_VT2CTRL_SET_STANDARD, 1));
    EXPECT_EQ(board.DecoderRegisterForTesting(7), 26);
    ASSERT_TRUE(Values(IOCTL_VT2CTRL_BRIGHTNESS, 0xC000));
    EXPECT_EQ(board.DecoderRegisterForTesting(17), 0x40);
    VT2CTRL_REGISTER shadow{board_, 0, 17, 0, {}};
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_DECODER_SHADOW, &shadow, &shadow));
    EXPECT_EQ(shadow.Value, 0x40u);
    EXPECT_FALSE(Values(IOCTL_VT2CTRL_SET_STANDARD, 3));
}

TEST_F(Vt2ctrl, StandardDetectionTellsTheSourceOnTheSocket) {
    using telvio::sim::VideoStandard;
    RecordAndInitialize();
    Board& board = *machine_->GetBoard();
    const struct {
        std::optional<VideoStandard> source; // none: nothing on the socket
        ULONG standard;                      // set up before detecting
        ULONG request;
        ULONG result;
    } cases[] = {
        {VideoStandard::NtscM, 0, 0, 0},    {VideoStandard::PalBG, 1, 0, 1},
        {VideoStandard::SecamL, 2, 0, 2},   {std::nullopt, 0, 0, 5},
        {VideoStandard::PalBG, 0, 3, 1}, // found from the NTSC set-up too
        {VideoStandard::NtscM, 0, 128, 0},  {VideoStandard::PalBG, 1, 129, 1},
        {VideoStandard::SecamL, 2, 130, 2}, {VideoStandard::PalBG, 1, 128, 133},
    };
    for (const auto& c : cases) {
        if (c.source)
            board.SetSocketForTesting(VideoSource::Composite, telvio::sim::LocalSource("CAM", *c.source));
        else
            board.SetSocketForTesting(VideoSource::Composite, std::nullopt);
        ASSERT_TRUE(Values(IOCTL_VT2CTRL_SET_INPUT, 0));
        ASSERT_TRUE(Values(IOCTL_VT2CTRL_SET_STANDARD, c.standard));
        VT2CTRL_VALUES detect{board_, c.request, 0};
        ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_DETECT_STANDARD, &detect, &detect));
        EXPECT_EQ(detect.Value, c.result) << "standard " << c.standard << " request " << c.request;
    }
}

TEST_F(Vt2ctrl, TuningToAStationGivesLockAndTheAfcStepsOffIt) {
    RecordAndInitialize();
    ASSERT_TRUE(Values(IOCTL_VT2CTRL_SET_INPUT, 2));
    const std::int64_t carrier = 77'250'000, intermediate = 45'750'000;
    const struct {
        std::int64_t offset; // tuned minus carrier
        ULONG afc;
    } cases[] = {{0, 2}, {125'000, 1}, {-125'000, 3}, {500'000, 0}, {-500'000, 4}};
    for (const auto& c : cases) {
        VT2CTRL_TUNER t{};
        t.Board = board_;
        t.Frequency = static_cast<ULONG>((carrier + c.offset) / 100);
        t.IntermediateFrequency = static_cast<ULONG>(intermediate / 100);
        t.Band = 0xA0;
        ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_TUNE, &t, static_cast<VT2CTRL_TUNER*>(nullptr)));
        EXPECT_EQ(machine_->GetBoard()->TunedFrequencyForTesting(), carrier + c.offset);
        EXPECT_EQ(machine_->GetBoard()->TunerBandByteForTesting(), 0xA0);
        Advance(kSecond / 5);
        ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_TUNER_STATUS, &t, &t));
        EXPECT_EQ(t.Status & 0x40, 0x40u) << c.offset;
        EXPECT_EQ(t.Status & 7, c.afc) << c.offset;
    }
    // On the carrier the decoder locks.
    VT2CTRL_TUNER t{};
    t.Board = board_;
    t.Frequency = carrier / 100;
    t.IntermediateFrequency = intermediate / 100;
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_TUNE, &t, static_cast<VT2CTRL_TUNER*>(nullptr)));
    Advance(kSecond * 3 / 10);
    VT2CTRL_VALUES status{board_, 0, 0};
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_DECODER_STATUS, &status, &status));
    EXPECT_EQ(status.Value & 0x02, 0x02u);

    // A tuner that does not acknowledge fails the request.
    machine_->GetBoard()->RefuseTunerForTesting(1);
    EXPECT_FALSE(Ioctl(IOCTL_VT2CTRL_TUNE_ONLY, &t, static_cast<VT2CTRL_TUNER*>(nullptr)));
}

TEST_F(Vt2ctrl, FieldEventsCountEveryFieldBeforeSignallingIt) {
    RecordAndInitialize();
    FieldEvents fields;
    ASSERT_NO_FATAL_FAILURE(SwitchOnFieldEvents(fields));
    EXPECT_FALSE(Ioctl(IOCTL_VT2CTRL_FIELD_EVENTS_ON, &fields.on, static_cast<ULONG*>(nullptr))); // already on
    const HANDLE even = fields.even, odd = fields.odd;

    volatile ULONG* count = fields.Count();
    Advance(kSecond);
    EXPECT_GE(*count, 59u);
    EXPECT_LE(*count, 60u);
    EXPECT_NE(*fields.Status() & 0x10, 0u) << "the status word carries the 525-line bit";

    // Field by field: one event, parity alternating, the count already advanced when it is seen.
    int lastEven = -1;
    for (int i = 0; i < 6; ++i) {
        ResetEvent(even);
        ResetEvent(odd);
        const ULONG before = *count;
        Advance(kField);
        const bool e = WaitForSingleObject(even, 0) == WAIT_OBJECT_0;
        const bool o = WaitForSingleObject(odd, 0) == WAIT_OBJECT_0;
        ASSERT_NE(e, o) << i;
        EXPECT_EQ(*count, before + 1) << i;
        if (lastEven >= 0) {
            EXPECT_NE(static_cast<int>(e), lastEven) << i;
        }
        lastEven = e;
    }

    // Events off takes the display hook off: no more signals and no more counting.
    ULONG handle = board_;
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_FIELD_EVENTS_OFF, &handle, static_cast<ULONG*>(nullptr)));
    ResetEvent(even);
    ResetEvent(odd);
    const ULONG stopped = *count;
    Advance(kSecond / 10);
    EXPECT_EQ(WaitForSingleObject(even, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(*count, stopped);
}

TEST_F(Vt2ctrl, CaptureEngineAndRegisterWindowFollowTheirMasks) {
    RecordAndInitialize();
    Board& board = *machine_->GetBoard();
    auto reg = [&](ULONG code, ULONG offset, ULONG value) {
        VT2CTRL_REGISTER r{board_, 0, offset, value, {}};
        EXPECT_TRUE(Ioctl(code, &r, &r)) << offset;
        return r.Value;
    };
    // Offset 24 reaches one byte; the whole value is kept as the last written one.
    reg(IOCTL_VT2CTRL_ENGINE_WRITE, 24, 0x11223344);
    EXPECT_EQ(board.LatchedRegisterForTesting(0, 0x3E18, 4) & 0xFFFFFF00u, 0u);
    EXPECT_EQ(board.LatchedRegisterForTesting(0, 0x3E18, 1), 0x44u);
    EXPECT_EQ(reg(IOCTL_VT2CTRL_ENGINE_LAST, 24, 0), 0x11223344u);
    reg(IOCTL_VT2CTRL_ENGINE_WRITE, 8, 0xAABBCCDD);
    EXPECT_EQ(reg(IOCTL_VT2CTRL_ENGINE_READ, 8, 0), 0x00BBCCDDu);

    VT2CTRL_CAPTURE start{};
    start.Board = board_;
    start.Flags = 0x0012 | 2; // start only when ready
    start.Planes = 1;
    start.FirstSet[0] = 0x100;
    start.FirstSet[1] = 0x200;
    start.SecondSet[0] = 0x300;
    start.StartWords[0] = 0x1234;
    ULONG result = 99;
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_CAPTURE, &start, &result));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(board.LatchedRegisterForTesting(0, 0x3E10), 0x100u);
    EXPECT_EQ(board.LatchedRegisterForTesting(0, 0x3E14), 0x200u);
    EXPECT_EQ(board.LatchedRegisterForTesting(0, 0x3E08), 0x300u);
    EXPECT_EQ(board.LatchedRegisterForTesting(0, 0x3E00), 0x1234u);
    EXPECT_FALSE(Ioctl(IOCTL_VT2CTRL_CAPTURE, &start, &result)); // already running
    VT2CTRL_CAPTURE stop = start;
    stop.Flags = 0x0001;
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_CAPTURE, &stop, &result));
    EXPECT_EQ(board.LatchedRegisterForTesting(0, 0x3E00), 0u);
    EXPECT_EQ(board.LatchedRegisterForTesting(0, 0x3E10), 0u);
    VT2CTRL_CAPTURE unknown = start;
    unknown.Flags = 0x0042;
    EXPECT_FALSE(Ioctl(IOCTL_VT2CTRL_CAPTURE, &unknown, &result));
}

// What each plane count of a one-chip capture leaves in the engine registers, started and then stopped. The
// four-plane stop does not zero the first start word: it re-arms interrupt source 0 through 0x3E1C and keeps
// the interrupt enables as they were.
TEST_F(Vt2ctrl, ACaptureWritesThePlaneRegistersOfItsPlaneCountAndItsStopClearsThem) {
    RecordAndInitialize();
    Board& board = *machine_->GetBoard();
    const ULONG engine[] = {0x3E00, 0x3E04, 0x3E08, 0x3E0C, 0x3E10, 0x3E14, 0x3E18,
                            0x3E1C, 0x3E20, 0x3E24, 0x3E28, 0x3E2C, 0x3E3C};
    struct Case {
        ULONG flags, planes;
        std::map<ULONG, ULONG> started, stopped; // registers not named hold 0
        int rearms;
    };
    const Case cases[] = {
        {0x0012,
         1,
         {{0x3E00, 0xB1}, {0x3E04, 0xB2}, {0x3E08, 0xA5}, {0x3E0C, 0xA6}, {0x3E10, 0xA1}, {0x3E14, 0xA2}},
         {},
         0},
        {0x0022, 2, {{0x3E00, 0xB1}, {0x3E04, 0xB2}, {0x3E1C, 0xC1}}, {{0x3E1C, 0xC1}}, 0},
        {0x1112,
         4,
         {{0x3E00, 0xB1},
          {0x3E04, 0xB2},
          {0x3E08, 0xA5},
          {0x3E0C, 0xA6},
          {0x3E10, 0xA1},
          {0x3E14, 0xA2},
          {0x3E18, 0xC5},
          {0x3E1C, 0xC1},
          {0x3E20, 0xA3},
          {0x3E24, 0xA4},
          {0x3E28, 0xC2},
          {0x3E2C, 0xC3},
          {0x3E3C, 0xC4}},
         {{0x3E00, 0xB1},
          {0x3E18, 0xC5},
          {0x3E1C, 1},
          {0x3E20, 0xA3},
          {0x3E24, 0xA4},
          {0x3E28, 0xC2},
          {0x3E2C, 0xC3},
          {0x3E3C, 0xC4}},
         1},
    };
    for (const Case& c : cases) {
        for (ULONG r : engine)
            board.WriteRegister(0, r, 4, 0);
        board.WriteRegister(0, 0x3E38, 1, 0x05);
        const int rearmsBefore = board.SourceZeroRearmsForTesting(0);
        VT2CTRL_CAPTURE request{board_,
                                c.flags,
                                c.planes,
                                {0xA1, 0xA2, 0xA3, 0xA4},
                                {0xA5, 0xA6, 0xA7, 0xA8},
                                {0xB1, 0xB2},
                                {0xC1, 0xC2, 0xC3, 0xC4, 0xC5}};
        ULONG result = 99;
        ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_CAPTURE, &request, &result)) << c.planes;
        EXPECT_EQ(result, 0u);
        auto expect = [&](const std::map<ULONG, ULONG>& held, const char* when) {
            for (ULONG r : engine) {
                const auto it = held.find(r);
                EXPECT_EQ(board.LatchedRegisterForTesting(0, r), it == held.end() ? 0u : it->second)
                    << c.planes << " planes " << when << ", register " << std::hex << r;
            }
        };
        expect(c.started, "started");
        request.Flags = 0x0001;
        ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_CAPTURE, &request, &result)) << c.planes;
        expect(c.stopped, "stopped");
        EXPECT_EQ(board.SourceZeroRearmsForTesting(0) - rearmsBefore, c.rearms) << c.planes;
        EXPECT_EQ(board.LatchedRegisterForTesting(0, 0x3E38, 1), 0x05u) << c.planes;
    }
}

TEST_F(Vt2ctrl, OverlappedRequestsCompleteThroughTheirEvent) {
    HANDLE h = Open(FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    OVERLAPPED o{};
    o.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ULONG in = 0, out = 0;
    BOOL ok = DeviceIoControl(h, IOCTL_VT2CTRL_AREA_SIZE, &in, 4, &out, 4, nullptr, &o);
    ASSERT_TRUE(ok || GetLastError() == ERROR_IO_PENDING);
    ASSERT_EQ(WaitForSingleObject(o.hEvent, 1000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD n = 0;
    ASSERT_TRUE(GetOverlappedResult(h, &o, &n, FALSE));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(out, 212u);
    // Nothing of this driver stays pending, so there is nothing for CancelIo to find.
    EXPECT_TRUE(CancelIo(h));
    CloseHandle(o.hEvent);
    CloseHandle(h);
}

TEST_F(Vt2ctrl, BadCallerAddressesAndWindowsAreRefused) {
    VT2CTRL_NEW_BOARD bad = BoardDescription();
    bad.Aperture0 += 0x1000; // inside the window, not its start
    ULONG handle = 0;
    EXPECT_FALSE(Ioctl(IOCTL_VT2CTRL_RECORD_NEW_BOARD, &bad, &handle));
    bad = BoardDescription();
    bad.MemoryWindow = 0x10000;
    EXPECT_FALSE(Ioctl(IOCTL_VT2CTRL_RECORD_NEW_BOARD, &bad, &handle));
    RecordAndInitialize();

    LowPages readOnly(4096, PROT_READ);
    LowPages buffer(4096);
    const ULONG frameBufferSize = static_cast<ULONG>(machine_->Display().FrameBufferSize());
    const struct {
        ULONG buffer, offset, length;
    } copies[] = {{0, 0, 16},
                  {0x1000, 0, 16},
                  {readOnly.Address(), 0, 16},
                  {buffer.Address(), frameBufferSize - 8, 16},
                  {buffer.Address(), 0xFFFFFFF0u, 64}};
    for (const auto& c : copies) {
        VT2CTRL_COPY r{c.buffer, c.offset, c.length};
        EXPECT_FALSE(Ioctl(IOCTL_VT2CTRL_COPY_MEMORY, &r, static_cast<ULONG*>(nullptr))) << c.buffer;
    }
    std::memcpy(machine_->Display().FrameBuffer() + 64, "frame", 5);
    VT2CTRL_COPY good{buffer.Address(), 64, 5};
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_COPY_MEMORY, &good, static_cast<ULONG*>(nullptr)));
    EXPECT_EQ(std::memcmp(buffer.At<char>(), "frame", 5), 0);

    VT2CTRL_BOARD_WORDS counter{board_, 0x1000, readOnly.Address(), 0};
    EXPECT_FALSE(Ioctl(IOCTL_VT2CTRL_FIELD_COUNTER, &counter, &counter));
    VT2CTRL_FIELD_EVENTS events{board_, 0x7777, 0x7778, 0};
    EXPECT_FALSE(Ioctl(IOCTL_VT2CTRL_FIELD_EVENTS_ON, &events, static_cast<ULONG*>(nullptr)));
    // Callback addresses only from kernel mode; memory handles only those handed out.
    VT2CTRL_SUBSCRIPTION s{board_, 0x1234, 1};
    ULONG result = 0;
    EXPECT_FALSE(Ioctl(IOCTL_VT2CTRL_SUBSCRIBE, &s, &result));
    VT2CTRL_MEMORY_FREE forged{machine_->Display().FrameBufferAddress(), 4096};
    EXPECT_FALSE(Ioctl(IOCTL_VT2CTRL_FREE, &forged, static_cast<ULONG*>(nullptr)));
    VT2CTRL_MAPPING map{0x4D000101, 16, 16, 0};
    EXPECT_FALSE(Ioctl(IOCTL_VT2CTRL_MAP, &map, &map));
    VT2CTRL_REGISTER reg{board_, 0, 81, 0, {}};
    EXPECT_FALSE(Ioctl(IOCTL_VT2CTRL_ENGINE_WRITE, &reg, static_cast<ULONG*>(nullptr)));
}

TEST_F(Vt2ctrl, MemoryIsTrackedPerHandleAndFreedAtClose) {
    RecordAndInitialize();
    const PoolUsage start = PoolUsageForTesting(kVt2ctrlPoolTag);
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto call = [h](ULONG code, void* in, DWORD inLength, void* out, DWORD outLength) {
        DWORD n = 0;
        return DeviceIoControl(h, code, in, inLength, out, outLength, &n, nullptr);
    };
    ULONG request[2] = {0, 720 * 480 * 2 + 3 * 4096};
    VT2CTRL_MEMORY block{};
    ASSERT_TRUE(call(IOCTL_VT2CTRL_ALLOCATE, request, 8, &block, 12));
    EXPECT_NE(block.Handle, 0u);
    EXPECT_EQ(block.Handle, block.HandleAgain);
    EXPECT_EQ(block.Size, request[1]);
    VT2CTRL_MAPPING map{block.Handle, 720, 480, 0};
    ASSERT_TRUE(call(IOCTL_VT2CTRL_MAP, &map, 16, &map, 16));
    auto* user = reinterpret_cast<volatile UCHAR*>(static_cast<ULONG_PTR>(map.Address));
    EXPECT_EQ(user[0], 0);
    EXPECT_EQ(user[171 * 4096 - 1], 0); // 171 pages, zeroed
    user[100] = 0x5A;
    EXPECT_EQ(user[100], 0x5A);
    VT2CTRL_MAPPING tooBig{block.Handle, 720, 576, 0};
    EXPECT_FALSE(call(IOCTL_VT2CTRL_MAP, &tooBig, 16, &tooBig, 16));
    // Another handle cannot use this one's blocks.
    VT2CTRL_MEMORY_FREE other{block.Handle, block.Size};
    EXPECT_FALSE(Ioctl(IOCTL_VT2CTRL_FREE, &other, static_cast<ULONG*>(nullptr)));
    // The cap holds.
    ULONG huge[2] = {0, 65u << 20};
    VT2CTRL_MEMORY refused{};
    EXPECT_FALSE(call(IOCTL_VT2CTRL_ALLOCATE, huge, 8, &refused, 12));
    ULONG more[2] = {0, 100};
    ASSERT_TRUE(call(IOCTL_VT2CTRL_ALLOCATE, more, 8, &refused, 12));
    EXPECT_EQ(refused.Size, 100u);
    EXPECT_GT(PoolUsageForTesting(kVt2ctrlPoolTag).bytes, start.bytes);

    // Closing the handle releases the mapping and both blocks.
    CloseHandle(h);
    EXPECT_EQ(PoolUsageForTesting(kVt2ctrlPoolTag).blocks, start.blocks);
    EXPECT_EQ(PoolUsageForTesting(kVt2ctrlPoolTag).bytes, start.bytes);
}

TEST_F(Vt2ctrl, ClosingTheHandleReleasesTheBoardsEventsAndCounterWords) {
    RecordAndInitialize();
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FieldEvents fields;
    ASSERT_NO_FATAL_FAILURE(SwitchOnFieldEvents(fields, h));
    Advance(kSecond / 10);
    EXPECT_GT(*fields.Count(), 0u);

    CloseHandle(h);
    const ULONG last = *fields.Count();
    ResetEvent(fields.even);
    Advance(kSecond / 10);
    EXPECT_EQ(*fields.Count(), last);
    EXPECT_EQ(WaitForSingleObject(fields.even, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // The board itself stays for its other users, and its events can be taken again.
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_FIELD_EVENTS_ON, &fields.on, static_cast<ULONG*>(nullptr)));
    ULONG handle = board_;
    EXPECT_TRUE(Ioctl(IOCTL_VT2CTRL_CLOSE_BOARD, &handle, static_cast<ULONG*>(nullptr)));
}

class Vt2ctrlMultiChip : public Vt2ctrl {
protected:
    void Configure() override {
        ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(telvio::sim::MachineConfig::MultiChip(2)));
    }
};

TEST_F(Vt2ctrlMultiChip, ReachesTheExtraSocketsAndStartsEveryChip) {
    VT2CTRL_NEW_BOARD r = BoardDescription();
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_RECORD_NEW_BOARD, &r, &board_));
    VT2CTRL_APERTURES apertures{{machine_->ApertureAddress(1), 0, 0}, 2, 1, 0};
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_SET_APERTURES, &apertures, static_cast<ULONG*>(nullptr)));
    VT2CTRL_BOARD_WORDS type{board_, 0, 0, 5};
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_CONFIGURATION, &type, &type));
    ULONG handle = board_;
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_INITIALIZE, &handle, static_cast<ULONG*>(nullptr)));
    EXPECT_EQ(Configuration(5) & 0xF, 5u);
    EXPECT_EQ((Configuration(5) >> 16) & 0x3F, 0u) << "no tuner, no audio processor";

    Board& board = *machine_->GetBoard();
    ASSERT_TRUE(Values(IOCTL_VT2CTRL_SET_INPUT, 4));
    EXPECT_EQ(board.SelectedInputForTesting(), VideoSource::Input4);
    ASSERT_TRUE(Values(IOCTL_VT2CTRL_SET_INPUT, 5));
    EXPECT_EQ(board.SelectedInputForTesting(), VideoSource::Input5);
    EXPECT_FALSE(Values(IOCTL_VT2CTRL_SET_INPUT, 1));

    VT2CTRL_CAPTURE start{};
    start.Board = board_;
    start.Flags = 0x0022;
    start.Planes = 2;
    start.PlaneWords[0] = 0x77;
    start.StartWords[0] = 0x4321;
    ULONG result = 99;
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_CAPTURE, &start, &result));
    for (int chip = 0; chip < 2; ++chip) {
        EXPECT_EQ(board.LatchedRegisterForTesting(chip, 0x3E00), 0x4321u) << chip;
        EXPECT_EQ(board.LatchedRegisterForTesting(chip, 0x3E1C), 0x77u) << chip;
    }
    // A window that is not one of the board's is refused.
    VT2CTRL_APERTURES bad{{machine_->Display().FrameBufferAddress(), 0, 0}, 2, 1, 0};
    EXPECT_FALSE(Ioctl(IOCTL_VT2CTRL_SET_APERTURES, &bad, static_cast<ULONG*>(nullptr)));
}

// Two capture boards, each on its own display card: each record names its own card's windows, requests on a
// handle reach that board's bus, and the memory-window copy reads the newest board's window.
class Vt2ctrlTwoBoards : public Vt2ctrl {
protected:
    void Configure() override {
        telvio::sim::MachineConfig config = telvio::sim::MachineConfig::MainRoad();
        telvio::sim::SecondCardConfig second;
        second.board.interruptLine = 10;
        second.board.composite = telvio::sim::LocalSource("CAMERA 2", telvio::sim::VideoStandard::PalBG);
        config.secondCard = second;
        ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(config));
    }
    void RecordBoth(ULONG* handles) {
        for (int card = 0; card < 2; ++card) {
            VT2CTRL_NEW_BOARD r = CardDescription(card, card);
            ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_RECORD_NEW_BOARD, &r, &handles[card])) << card;
            ULONG handle = handles[card];
            ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_INITIALIZE, &handle, static_cast<ULONG*>(nullptr))) << card;
        }
        ASSERT_NE(handles[0], handles[1]);
    }
    VT2CTRL_NEW_BOARD CardDescription(int card, int windowsOf) const {
        VT2CTRL_NEW_BOARD r = BoardDescription();
        r.Aperture0 = machine_->ApertureAddress(card, 0);
        r.MemoryWindow = machine_->Card(windowsOf)->FrameBufferAddress();
        return r;
    }
};

TEST_F(Vt2ctrlTwoBoards, EachHandleReachesItsOwnBoard) {
    ASSERT_EQ(machine_->CardCount(), 2);
    // A register window of one card with the memory of the other is no board.
    for (auto [card, memory] : {std::pair{0, 1}, std::pair{1, 0}}) {
        VT2CTRL_NEW_BOARD mixed = CardDescription(card, memory);
        ULONG handle = 0;
        EXPECT_FALSE(Ioctl(IOCTL_VT2CTRL_RECORD_NEW_BOARD, &mixed, &handle)) << card;
        EXPECT_EQ(handle, 0u);
    }
    ULONG handles[2] = {};
    RecordBoth(handles);
    // The input goes to the bus of the handle's board only.
    Board& first = *machine_->BoardOf(0);
    Board& second = *machine_->BoardOf(1);
    board_ = handles[1];
    ASSERT_TRUE(Values(IOCTL_VT2CTRL_SET_INPUT, 2));
    board_ = handles[0];
    ASSERT_TRUE(Values(IOCTL_VT2CTRL_SET_INPUT, 1));
    EXPECT_EQ(second.SelectedInputForTesting(), VideoSource::Tuner);
    EXPECT_EQ(first.SelectedInputForTesting(), VideoSource::SVideo);
    VT2CTRL_EEPROM e{handles[1], 0, 0, 128, {}};
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_EEPROM_READ, &e, &e));
    EXPECT_EQ(std::memcmp(e.Data, second.EepromForTesting(0).data(), 128), 0);

    // The copy takes no handle: it reads the memory window of the board recorded last, here the second card's.
    std::uint8_t* fb[2] = {machine_->Card(0)->FrameBuffer(), machine_->Card(1)->FrameBuffer()};
    std::memcpy(fb[0] + 4096, "first", 5);
    std::memcpy(fb[1] + 4096, "other", 5);
    LowPages buffer(4096);
    VT2CTRL_COPY copy{buffer.Address(), 4096, 5};
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_COPY_MEMORY, &copy, static_cast<ULONG*>(nullptr)));
    EXPECT_EQ(std::memcmp(buffer.At<char>(), "other", 5), 0);
    VT2CTRL_COPY past{buffer.Address(), static_cast<ULONG>(machine_->Card(1)->FrameBufferSize()) - 2, 5};
    EXPECT_FALSE(Ioctl(IOCTL_VT2CTRL_COPY_MEMORY, &past, static_cast<ULONG*>(nullptr))) << "past the window";
}

// Each board's field events follow its own fields: the second card's board runs a PAL camera at 50 fields a
// second, the first an NTSC one at 59.94.
TEST_F(Vt2ctrlTwoBoards, FieldEventsFollowEachBoardsOwnFields) {
    ULONG handles[2] = {};
    RecordBoth(handles);
    FieldEvents fields[2];
    for (int b = 0; b < 2; ++b) {
        SCOPED_TRACE("board " + std::to_string(b));
        board_ = handles[b];
        ASSERT_TRUE(Values(IOCTL_VT2CTRL_SET_INPUT, 0)); // the camera on composite
        ASSERT_NO_FATAL_FAILURE(SwitchOnFieldEvents(fields[b]));
    }
    volatile ULONG* first = fields[0].Count();
    volatile ULONG* second = fields[1].Count();
    Advance(kSecond / 2); // the decoders settle on their sources
    const ULONG firstBefore = *first, secondBefore = *second;
    Advance(kSecond);
    EXPECT_NEAR(static_cast<double>(*first - firstBefore), 60.0, 1.0);
    EXPECT_NEAR(static_cast<double>(*second - secondBefore), 50.0, 1.0);
    EXPECT_EQ(*fields[0].Status() & 0x10, 0x10u) << "the first board's status: 525 lines";
    EXPECT_EQ(*fields[1].Status() & 0x10, 0u) << "the second board's status: 625 lines";
    EXPECT_EQ(WaitForSingleObject(fields[1].even, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    for (ULONG handle : handles)
        ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_FIELD_EVENTS_OFF, &handle, static_cast<ULONG*>(nullptr)));
}

// Subscribers switch the capture chip's interrupt sources; kernel-mode requests, as the partner drivers send.
NTSTATUS KernelIoctl(PDEVICE_OBJECT device, ULONG code, void* in, ULONG inLength, void* out, ULONG outLength) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io{};
    PIRP irp = IoBuildDeviceIoControlRequest(code, device, in, inLength, out, outLength, FALSE, &done, &io);
    NTSTATUS status = IoCallDriver(device, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = io.Status;
    }
    return status;
}

// A driver's device object as another driver reaches it by name; the reference goes with the holder.
struct NamedDevice {
    explicit NamedDevice(const void* deviceName) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, static_cast<PCWSTR>(deviceName));
        status = IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &file, &device);
    }
    ~NamedDevice() {
        if (file)
            ObDereferenceObject(file);
    }
    NamedDevice(const NamedDevice&) = delete;
    NamedDevice& operator=(const NamedDevice&) = delete;

    NTSTATUS status;
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
};

// A subscribe or unsubscribe as a partner driver sends it: the service's result, 1 when the request failed.
ULONG Subscription(PDEVICE_OBJECT device, ULONG code, ULONG board, ULONG callback, ULONG mask) {
    VT2CTRL_SUBSCRIPTION s{board, callback, mask};
    ULONG result = 99;
    return NT_SUCCESS(KernelIoctl(device, code, &s, 12, &result, 4)) ? result : 1u;
}

ULONG ChipInterruptEnable(Board& board) {
    return board.LatchedRegisterForTesting(0, 0x3E38, 1);
}

TEST_F(Vt2ctrl, SubscribersSwitchOnlyTheSourcesTheyReallyAddOrDrop) {
    RecordAndInitialize();
    NamedDevice service(VT2CTRL_DEVICE_NAME);
    ASSERT_EQ(service.status, STATUS_SUCCESS);
    Board& board = *machine_->GetBoard();
    auto enable = [&] { return ChipInterruptEnable(board); };
    auto call = [&](ULONG code, ULONG callback, ULONG mask) {
        return Subscription(service.device, code, board_, callback, mask);
    };
    EXPECT_EQ(call(IOCTL_VT2CTRL_SUBSCRIBE, 0x11, 0x01), 0u);
    EXPECT_EQ(call(IOCTL_VT2CTRL_SUBSCRIBE, 0x22, 0x03), 0u);
    EXPECT_EQ(enable(), 0x43u);
    EXPECT_EQ(board.SourceZeroRearmsForTesting(0), 1);
    // Dropping bits the first never had leaves the second's source 1 on.
    EXPECT_EQ(call(IOCTL_VT2CTRL_UNSUBSCRIBE, 0x11, 0x03), 0u);
    EXPECT_EQ(enable(), 0x43u);
    EXPECT_EQ(call(IOCTL_VT2CTRL_UNSUBSCRIBE, 0x11, 0x03), 0u); // no node left: nothing changes
    EXPECT_EQ(enable(), 0x43u);
    EXPECT_EQ(call(IOCTL_VT2CTRL_SUBSCRIBE, 0x22, 0x01), 0u); // already has it: counted once
    EXPECT_EQ(call(IOCTL_VT2CTRL_UNSUBSCRIBE, 0x22, 0x01), 0u);
    EXPECT_EQ(enable(), 0x42u);
    EXPECT_EQ(call(IOCTL_VT2CTRL_UNSUBSCRIBE, 0x22, 0x02), 0u);
    EXPECT_EQ(enable(), 0x40u);
    EXPECT_EQ(call(IOCTL_VT2CTRL_SUBSCRIBE, 0x33, 32), 1u);
}

// The chip raises a field only while its source is on: the display driver switches on the source its
// callbacks serve, the board service's last unsubscribe switches it off for every listener, and a subscribe
// switches it on again.
TEST_F(Vt2ctrl, AFieldSourceSwitchedOffAtTheChipDeliversNoFieldsUntilSwitchedOnAgain) {
    RecordAndInitialize();
    NamedDevice service(VT2CTRL_DEVICE_NAME);
    ASSERT_EQ(service.status, STATUS_SUCCESS);
    Board& board = *machine_->GetBoard();
    auto enable = [&] { return ChipInterruptEnable(board); };
    auto call = [&](ULONG code, ULONG mask) { return Subscription(service.device, code, board_, 0x11, mask); };
    EXPECT_EQ(enable() & 0x0F, 0u) << "nothing listens yet";
    FieldEvents listened;
    ASSERT_NO_FATAL_FAILURE(SwitchOnFieldEvents(listened));
    const HANDLE even = listened.even, odd = listened.odd;
    EXPECT_EQ(enable() & 0x0F, 0x01u) << "the display driver switched on the field source";
    volatile ULONG* count = listened.Count();
    Advance(kSecond / 2);
    EXPECT_GE(*count, 29u);

    ASSERT_EQ(call(IOCTL_VT2CTRL_SUBSCRIBE, 0x01), 0u);
    ASSERT_EQ(call(IOCTL_VT2CTRL_UNSUBSCRIBE, 0x01), 0u);
    ASSERT_EQ(enable(), 0x40u);
    const ULONG stopped = *count;
    const std::uint64_t fields = board.FieldsForTesting();
    ResetEvent(even);
    ResetEvent(odd);
    Advance(kSecond / 4);
    EXPECT_EQ(*count, stopped) << "no field reaches the callback";
    EXPECT_EQ(WaitForSingleObject(even, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(odd, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_GE(board.FieldsForTesting(), fields + 14) << "the board still runs its fields";

    ASSERT_EQ(call(IOCTL_VT2CTRL_SUBSCRIBE, 0x01), 0u);
    ASSERT_EQ(enable(), 0x41u);
    Advance(kSecond / 4);
    EXPECT_GE(*count, stopped + 14);
    EXPECT_LE(*count, stopped + 16);
    EXPECT_EQ(WaitForSingleObject(even, 0), static_cast<DWORD>(WAIT_OBJECT_0));

    // Its last listener gone, the display driver switches the source off; the service's count stays its own.
    ULONG handle = board_;
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_FIELD_EVENTS_OFF, &handle, static_cast<ULONG*>(nullptr)));
    EXPECT_EQ(enable(), 0x40u);
    ASSERT_EQ(call(IOCTL_VT2CTRL_UNSUBSCRIBE, 0x01), 0u);
}

// The partner drivers' side: the published resolver and the board service table in the record.
TEST_F(Vt2ctrl, PartnersHoldTheBoardRecordThroughItsServiceTable) {
    using telvio::win32::Token32;
    RecordAndInitialize();
    NamedDevice service(VT2CTRL_DEVICE_NAME);
    ASSERT_EQ(service.status, STATUS_SUCCESS);
    auto* published = static_cast<VT2CTRL_PUBLISHED*>(service.device->DeviceExtension);
    ASSERT_EQ(published->Mark, kVt2ctrlExtensionMark);
    auto* resolve = reinterpret_cast<VT2CTRL_RESOLVE_BOARD*>(Token32::Resolve(published->ResolveBoard));
    ASSERT_NE(resolve, nullptr);
    BOARD_RECORD* record = resolve(board_);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(resolve(board_ + 1), nullptr);
    EXPECT_NE(record->DecoderServices, 0u);
    EXPECT_NE(record->I2cServices, 0u);
    EXPECT_EQ(record->AreaE - record->AreaA, 212u + 1060u + 32u + 2396u);

    auto* table = reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(record->BoardServices));
    auto slot = [&](BoardServiceSlot s) { return Token32::Resolve(table[s]); };
    UCHAR version[4] = {};
    reinterpret_cast<VT2CTRL_VERSION*>(slot(kServiceVersion))(version);
    EXPECT_EQ(std::memcmp(version, "\x02\x02\x02\x02", 4), 0);
    const PoolUsage before = PoolUsageForTesting(kVt2ctrlPoolTag);
    PVOID block = reinterpret_cast<VT2CTRL_ALLOCATE_POOL*>(slot(kServiceAllocate))(5);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(PoolUsageForTesting(kVt2ctrlPoolTag).blocks, before.blocks + 1);
    EXPECT_GE(PoolUsageForTesting(kVt2ctrlPoolTag).bytes, before.bytes + 8);
    reinterpret_cast<VT2CTRL_FREE_POOL*>(slot(kServiceFree))(block, 5);
    EXPECT_EQ(reinterpret_cast<VT2CTRL_ALLOCATE_POOL*>(slot(kServiceAllocate))(0), nullptr);

    // Freed by request while a partner holds it: gone for new requests, kept until the partner lets go.
    auto* reference = reinterpret_cast<VT2CTRL_BOARD_USE*>(slot(kServiceReference));
    auto* release = reinterpret_cast<VT2CTRL_BOARD_USE*>(slot(kServiceRelease));
    ASSERT_EQ(reference(record), 0u);
    ULONG zero = 0;
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_FREE_BOARDS, &zero, static_cast<ULONG*>(nullptr)));
    EXPECT_EQ(resolve(board_), nullptr);
    EXPECT_FALSE(Ioctl(IOCTL_VT2CTRL_INITIALIZE, &board_, static_cast<ULONG*>(nullptr)));
    EXPECT_EQ(PoolUsageForTesting(kVt2ctrlPoolTag).blocks, before.blocks);
    EXPECT_EQ(release(record), 0u);
    EXPECT_EQ(PoolUsageForTesting(kVt2ctrlPoolTag).blocks, before.blocks - 1);
}

// Records belong to the handle that made them: handles that record a board and close leave the table usable.
TEST_F(Vt2ctrl, RecordsOfClosedHandlesAreFreedSoTheTableNeverFills) {
    const PoolUsage start = PoolUsageForTesting(kVt2ctrlPoolTag);
    VT2CTRL_NEW_BOARD r = BoardDescription();
    std::vector<HANDLE> open;
    for (int i = 0; i < 40; ++i) {
        HANDLE h = Open();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        ULONG handle = 0;
        DWORD n = 0;
        ASSERT_TRUE(DeviceIoControl(h, IOCTL_VT2CTRL_RECORD_NEW_BOARD, &r, sizeof r, &handle, 4, &n, nullptr)) << i;
        ASSERT_TRUE(DeviceIoControl(h, IOCTL_VT2CTRL_INITIALIZE, &handle, 4, nullptr, 0, &n, nullptr)) << i;
        open.push_back(h);
        // Up to three overlap; the oldest goes.
        if (open.size() > 3) {
            CloseHandle(open.front());
            open.erase(open.begin());
        }
    }
    for (HANDLE h : open)
        CloseHandle(h);
    EXPECT_EQ(PoolUsageForTesting(kVt2ctrlPoolTag).blocks, start.blocks);
    RecordAndInitialize();
    ULONG zero = 0, count = 0;
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_BOARD_COUNT, &zero, &count));
    EXPECT_EQ(count, 1u);
    // A handle of a closed owner is gone for everyone.
    HANDLE h = Open();
    ULONG old = 0;
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_VT2CTRL_RECORD_NEW_BOARD, &r, sizeof r, &old, 4, &n, nullptr));
    CloseHandle(h);
    EXPECT_FALSE(Ioctl(IOCTL_VT2CTRL_INITIALIZE, &old, static_cast<ULONG*>(nullptr)));
    EXPECT_TRUE(Ioctl(IOCTL_VT2CTRL_INITIALIZE, &board_, static_cast<ULONG*>(nullptr)));
}

// A request holds its board: freeing the list from another handle meanwhile waits for the request to end.
TEST_F(Vt2ctrl, ABoardFreedWhileAnotherHandlesRequestUsesItGoesWhenTheRequestEnds) {
    for (int round = 0; round < 5; ++round) {
        RecordAndInitialize();
        Board& board = *machine_->GetBoard();
        const ULONG marker = 0x5A00u + static_cast<ULONG>(round);
        std::thread request([&] {
            HANDLE h = Open();
            VT2CTRL_CAPTURE start{};
            start.Board = board_;
            start.Flags = 0x0012;
            start.Planes = 1;
            start.StartWords[0] = marker;
            ULONG result = 0;
            DWORD n = 0;
            // Waits for a first field that never comes (83 ms of system time), touching the board throughout.
            DeviceIoControl(h, IOCTL_VT2CTRL_CAPTURE, &start, sizeof start, &result, 4, &n, nullptr);
            CloseHandle(h);
        });
        while (board.LatchedRegisterForTesting(0, 0x3E00, 2) != (marker & 0xFFFF))
            std::this_thread::yield();
        ULONG zero = 0;
        ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_FREE_BOARDS, &zero, static_cast<ULONG*>(nullptr)));
        // Gone for new requests at once.
        EXPECT_FALSE(Ioctl(IOCTL_VT2CTRL_INITIALIZE, &board_, static_cast<ULONG*>(nullptr)));
        request.join();
    }
    WaitForIdleForTesting();
}

TEST_F(Vt2ctrl, HookOffKeepsTheInterfaceWordsAndGivesBackItsReference) {
    using telvio::win32::Token32;
    RecordAndInitialize();
    NamedDevice service(VT2CTRL_DEVICE_NAME), display(VIDEO_DEVICE_NAME);
    ASSERT_EQ(service.status, STATUS_SUCCESS);
    ASSERT_EQ(display.status, STATUS_SUCCESS);
    PDEVICE_OBJECT video = display.device;
    // The display driver's extension: its interrupt object, then the count of interface references.
    struct VideoExtension {
        void* Interrupt;
        LONG InterfaceReferences;
    };
    auto references = [&] { return static_cast<VideoExtension*>(video->DeviceExtension)->InterfaceReferences; };
    auto* published = static_cast<VT2CTRL_PUBLISHED*>(service.device->DeviceExtension);
    BOARD_RECORD* record = reinterpret_cast<VT2CTRL_RESOLVE_BOARD*>(Token32::Resolve(published->ResolveBoard))(board_);
    ASSERT_NE(record, nullptr);
    const LONG before = references();
    ULONG handle = board_;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_HOOK_ON, &handle, static_cast<ULONG*>(nullptr)));
        EXPECT_EQ(references(), before + 1);
        ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_HOOK_OFF, &handle, static_cast<ULONG*>(nullptr)));
        EXPECT_EQ(references(), before) << "every queried reference is given back";
        EXPECT_NE(record->InterruptService, 0u) << "head offset 208 stays";
        EXPECT_NE(record->InterruptContext, 0u) << "head offset 212 stays";
    }
    EXPECT_TRUE(machine_->Display().Hook().RegistrationsForTesting().empty());
}

TEST_F(Vt2ctrl, TheFieldCounterResetsWhileFieldsRun) {
    RecordAndInitialize();
    FieldEvents fields;
    ASSERT_NO_FATAL_FAILURE(SwitchOnFieldEvents(fields));
    volatile ULONG* count = fields.Count();
    for (int i = 0; i < 5; ++i) {
        std::thread fields([] { telvio::sim::AdvanceSimulatedTimeForTesting(kSecond / 2); });
        VT2CTRL_BOARD_WORDS reset{board_, 0, 0, 1};
        ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_FIELD_COUNTER, &reset, &reset));
        fields.join();
        ASSERT_TRUE(WaitForIdleForTesting());
        ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_FIELD_COUNTER, &reset, &reset));
        const ULONG zero = *count;
        Advance(10 * kField + kField / 2);
        EXPECT_GE(*count, zero + 10) << i;
        EXPECT_LE(*count, zero + 11) << i;
        EXPECT_LE(zero, 1u) << i;
    }
    ULONG handle = board_;
    ASSERT_TRUE(Ioctl(IOCTL_VT2CTRL_CLOSE_BOARD, &handle, static_cast<ULONG*>(nullptr)));
}

// Requests that write two registers write them in their order, each once, whatever the first answered.
TEST_F(Vt2ctrl, PairedRegisterWritesGoInTheirOrder) {
    RecordAndInitialize();
    Board& board = *machine_->GetBoard();
    auto writesTo = [&](std::uint8_t address) {
        std::vector<std::uint8_t> firstBytes;
        for (const auto& t : board.I2cTransfersForTesting())
            if (t.address == address && !t.written.empty())
                firstBytes.push_back(t.written[t.written.size() == 5 ? 2 : 0]);
        return firstBytes;
    };
    const struct {
        ULONG code, v1, v2;
        std::uint8_t address;
        std::vector<std::uint8_t> registers;
    } cases[] = {
        {IOCTL_VT2CTRL_CODE_A00, 2, 0x55, 0xD8, {2, 11}},
        {IOCTL_VT2CTRL_DISPLAY_PATH, 2, 0, 0xD8, {13, 30}},
        {IOCTL_VT2CTRL_STANDARD_CHANGE, 1, 0, 0xD8, {1, 3, 4}}, // register 3 is followed by register 4
        {IOCTL_VT2CTRL_CODE_B59, 0, 0, 0x84, {0x83, 0x21}},
    };
    for (const auto& c : cases) {
        board.ClearI2cTransfersForTesting();
        VT2CTRL_VALUES r{board_, c.v1, c.v2};
        Ioctl(c.code, &r, static_cast<VT2CTRL_VALUES*>(nullptr));
        EXPECT_EQ(writesTo(c.address), c.registers) << std::hex << c.code;
        // The second register is written even when the first write is refused.
        board.ClearI2cTransfersForTesting();
        board.RefuseI2cForTesting(c.address, 1);
        EXPECT_FALSE(Ioctl(c.code, &r, static_cast<VT2CTRL_VALUES*>(nullptr)));
        EXPECT_EQ(writesTo(c.address), c.registers) << std::hex << c.code;
    }
}

// Two threads drive one board's audio processor and encoder at once, as a search thread and a graph going
// down do, round by round. Each request's shadow update and its bus transfer go together: after every round
// the processor holds what the shadows hold, and neither thread's bit of a shared encoder register is lost.
TEST_F(Vt2ctrl, RequestsOfTwoThreadsToOneBoardKeepShadowsAndDevicesTogether) {
    RecordAndInitialize();
    Board& board = *machine_->GetBoard();
    constexpr int kRounds = 200;
    // Per thread: writes to shared processor indices, and its own bit of encoder register 1.
    struct Side {
        ULONG balance; // 0xB5C: index 21, low nibble
        ULONG mode;    // 0xB62: index 29, high byte
        ULONG bitCode; // encoder register 1: bit 0 (0xA5F) or bit 7 (0xA61)
        UCHAR bit;
    } sides[2] = {{3, 1, IOCTL_VT2CTRL_CODE_A5F, 0x01}, {9, 4, IOCTL_VT2CTRL_CODE_A61, 0x80}};
    // The processor's registers as the raw read gives them (index 21, 29, 66).
    const ULONG selectors[] = {0x120000, 0x120008, 0x100030};
    auto readProcessor = [&](ULONG selector) {
        VT2CTRL_REGISTER r{board_, 0, selector, 0, {}};
        EXPECT_TRUE(Ioctl(IOCTL_VT2CTRL_AUDIO_READ, &r, &r));
        return r.Value;
    };
    int round = 0, lostBits = 0, parted = 0;
    // Between rounds: the bits are as their threads last set them, and writing the shadows back changes
    // nothing on the processor.
    auto check = [&]() noexcept {
        const UCHAR set = (round & 1) != 0 ? 0x81 : 0x00;
        if ((board.EncoderRegisterForTesting(1) & 0x81) != set)
            ++lostBits;
        ULONG before[3];
        for (int k = 0; k < 3; ++k)
            before[k] = readProcessor(selectors[k]);
        ULONG handle = board_;
        EXPECT_TRUE(Ioctl(IOCTL_VT2CTRL_WRITE_BACK, &handle, static_cast<ULONG*>(nullptr)));
        for (int k = 0; k < 3; ++k)
            if (readProcessor(selectors[k]) != before[k])
                ++parted;
        ++round;
    };
    std::barrier<decltype(check)> roundDone(2, check);
    auto drive = [&](const Side& side) {
        HANDLE h = Open();
        auto send = [&](ULONG code, const void* in, DWORD size) {
            DWORD n = 0;
            return DeviceIoControl(h, code, const_cast<void*>(in), size, nullptr, 0, &n, nullptr) != FALSE;
        };
        bool ok = true;
        for (int i = 0; i < kRounds; ++i) {
            const VT2CTRL_VALUES volume{board_, side.balance, static_cast<ULONG>(i) * 97 % 65536};
            const VT2CTRL_VALUES mode{board_, side.mode, static_cast<ULONG>(i)};
            const VT2CTRL_VALUES flag{board_, 3, (side.balance ^ static_cast<ULONG>(i)) & 1};
            const VT2CTRL_VALUE bit{board_, static_cast<ULONG>(i & 1)}; // set on odd rounds, cleared on even
            ok &= send(side.bitCode, &bit, sizeof bit);
            ok &= send(IOCTL_VT2CTRL_AUDIO_VOLUME, &volume, sizeof volume);
            ok &= send(IOCTL_VT2CTRL_CODE_B62, &mode, sizeof mode);
            ok &= send(IOCTL_VT2CTRL_CODE_B59, &flag, sizeof flag);
            roundDone.arrive_and_wait();
        }
        CloseHandle(h);
        return ok;
    };
    bool ok[2] = {};
    std::thread first([&] { ok[0] = drive(sides[0]); });
    ok[1] = drive(sides[1]);
    first.join();
    EXPECT_TRUE(ok[0] && ok[1]);
    EXPECT_EQ(round, kRounds);
    EXPECT_EQ(lostBits, 0) << "rounds where one thread's encoder bit was undone by the other's";
    EXPECT_EQ(parted, 0) << "registers where the processor and its shadow parted";
    // The last round's values: one thread's volume, and the low byte both threads wrote to index 29.
    const ULONG level = (kRounds - 1) * 97 % 65536 * 2032 / 65535 * 16;
    const ULONG volume = readProcessor(selectors[0]);
    EXPECT_TRUE(volume == (level | 3) || volume == (level | 9)) << std::hex << volume;
    EXPECT_EQ(readProcessor(selectors[1]) & 0xFF, static_cast<ULONG>(kRounds - 1) & 0xFF);
}

} // namespace
